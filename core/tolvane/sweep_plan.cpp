// The analyser sweep plan derived from a configuration workbook.

#include <algorithm>
#include <cmath>

#include "core/support/paths.h"
#include "core/support/pyparse.h"
#include "core/support/text.h"
#include "core/tolvane/reading.h"

namespace tolvane {

namespace {

// A setting as a double: the trimmed value text parsed as a plain decimal number,
// or `fallback` when it is missing, empty or no number.
std::optional<double> _flt(const SettingsMap& settings, const QString& key, std::optional<double> fallback) {
    const QString raw = support::py_strip(settings.value(key, QString()));
    if (raw.isEmpty()) return fallback;
    std::optional<double> v = support::try_parse_float(raw, support::kPlainDecimal);
    return v ? v : fallback;
}

// The first tag in table order that occurs anywhere in the lower-cased file name decides, so a
// name with both "112g" and "50g" gives "112G". Dropping the G and adding it back makes "212" and
// "212g" give the same hint.
QString rate_hint_of(const QString& xlsx_path) {
    const QString stem = support::py_lower(support::path_stem(xlsx_path));
    static const char* const tags[] = {"212g", "212", "112g", "100g", "120g", "50g"};
    for (const char* tag : tags) {
        const QString t = QString::fromLatin1(tag);
        if (!stem.contains(t)) continue;
        QString hint = t.toUpper();
        while (hint.endsWith(QLatin1Char('G'))) hint.chop(1);
        return hint + QLatin1Char('G');
    }
    return QStringLiteral("unknown");
}

}  // namespace

std::optional<SweepPlan> read_com_sweep_params(const QString& xlsx_path, std::optional<double> vna_freq_min_hz,
                                               std::optional<double> vna_freq_max_hz) {
    const SettingsMap settings = read_com_settings(xlsx_path);
    if (settings.empty()) return std::nullopt;

    const std::optional<double> f_b = _flt(settings, QStringLiteral("f_b"), std::nullopt);
    // Written as a negation so that a NaN is refused along with zero and negative rates.
    if (!f_b || !(*f_b > 0)) return std::nullopt;
    const double f_min = *_flt(settings, QStringLiteral("f_min"), 0.05);
    const double delta_f = *_flt(settings, QStringLiteral("Delta_f"), 0.01);

    const double floor_hz = (vna_freq_min_hz && *vna_freq_min_hz > 1e7) ? *vna_freq_min_hz : 1e7;
    const double f_min_hz = f_min * 1e9;
    // With f_min at 0.05, 5e7 Hz is compared with the 1e7 floor and the sweep starts at 1e7. A
    // zero or negative f_min leaves the floor in charge.
    const double start = f_min_hz > 0 ? std::min(floor_hz, f_min_hz) : floor_hz;

    double stop = *f_b * 1.5 * 1e9;
    bool clipped = false;
    if (vna_freq_max_hz && stop > *vna_freq_max_hz) {
        stop = *vna_freq_max_hz;
        clipped = true;
    }

    int points = 2001;
    if (delta_f > 0) {
        // For f_b 53.125, start 1e7 and step 0.01, the span of 79.6775e9 over 1e7 is 7967.75,
        // which gives 7968 points. Clamping comes before the cast, so a huge or infinite count
        // becomes a limit instead of overflowing the int. A step of zero or less keeps 2001.
        const double n = std::trunc((stop - start) / (delta_f * 1e9)) + 1;
        // A count that is no number (infinite inputs) takes the fallback of 2001.
        points = std::isnan(n) ? 2001 : static_cast<int>(std::clamp(n, 801.0, 10001.0));
    }

    PortOrder order;
    try {
        order = read_port_order(xlsx_path);
    } catch (...) {
        // Stands in for a read that throws; a missing or malformed setting has already come back
        // from read_port_order as 1, 2, 3, 4.
        order = {1, 3, 2, 4};
    }
    if (order.size() != 4) order = {1, 3, 2, 4};

    SweepPlan plan;
    plan.start_hz = start;
    plan.stop_hz = stop;
    plan.points = points;
    plan.rate_hint = rate_hint_of(xlsx_path);
    plan.f_b_ghz = *f_b;
    plan.stop_clipped = clipped;
    // The order is split in halves: 1, 3, 2, 4 pairs 1 with 3 and 2 with 4.
    plan.logical_port1 = {order[0], order[1]};
    plan.logical_port2 = {order[2], order[3]};
    return plan;
}

}  // namespace tolvane

// Predicts whether a calibration run takes the engine's PSDRXCAL path.

#include <QHash>

#include <cmath>

#include "core/support/pyparse.h"
#include "core/support/text.h"
#include "core/tolvane/reading.h"

namespace tolvane {

namespace calibration_detail {

// Leading zeros and trailing points are dropped before the comparison, so "01" and "1." both
// become "1" and count as true, while "0" becomes empty and counts as false.
bool _to_bool(const QString& v) {
    if (v.isEmpty()) return false;
    QString t = support::py_lower(support::py_strip(v));
    qsizetype i = 0;
    while (i < t.size() && t[i] == QLatin1Char('0')) ++i;
    t.remove(0, i);
    qsizetype e = t.size();
    while (e > 0 && t[e - 1] == QLatin1Char('.')) --e;
    t.truncate(e);
    return t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("yes") ||
           t == QLatin1String("on");
}

// Takes the whole part of a decimal text: "3.7" gives 3 and "0.5" gives 0. Text that does not
// parse gives 0 too.
long long _to_int(const QString& v) {
    std::optional<double> d = support::try_parse_float(v, support::kPlainDecimal);
    if (!d || !std::isfinite(*d)) return 0;
    const double t = std::trunc(*d);
    // Beyond 64 bits only the sign matters to the caller (non-zero or not).
    if (t >= 9.2e18) return std::numeric_limits<long long>::max();
    // The limits lie just inside the 64-bit range, because casting a double outside it is
    // undefined.
    if (t <= -9.2e18) return std::numeric_limits<long long>::min();
    return static_cast<long long>(t);
}

}  // namespace calibration_detail

bool detect_psdrxcal_trigger(const QString& xlsx_path, std::optional<bool> rx_calibration_override) {
    using calibration_detail::_to_bool;
    using calibration_detail::_to_int;
    QHash<QString, QString> values;
    try {
        const std::vector<ComSettingRow> rows = read_all_com_settings(xlsx_path);
        if (rows.empty()) return false;
        for (const ComSettingRow& r : rows) values.insert(r.keyword, support::py_strip(r.value));
    } catch (...) {
        // Any failure to read the workbook counts as no trigger; no exception leaves this block.
        return false;
    }
    // The fallback stands in for an absent keyword only; one listed with an empty value gives that
    // empty value.
    auto get = [&](const char* key, const char* fallback) {
        auto it = values.constFind(QString::fromLatin1(key));
        return it == values.constEnd() ? QString::fromLatin1(fallback) : *it;
    };

    if (_to_bool(get("PSDRXCAL", "0"))) return true;
    // A given override replaces the sheet's RX_CALIBRATION, even when it is false, but PSDRXCAL
    // has already been decided above.
    const bool rx_cal = rx_calibration_override ? *rx_calibration_override : _to_bool(get("RX_CALIBRATION", "0"));
    if (!rx_cal) return false;

    QString method = support::py_strip(get("FFE_OPT_METHOD", "MMSE"));
    // Quotes around the name are removed, so 'mmse' in the sheet matches as well.
    method = support::py_upper(support::py_strip_chars(method, QStringLiteral("'\"")));
    if (method != QLatin1String("MMSE")) return false;

    const long long pre = _to_int(get("ffe_pre_tap_len", "0"));
    const long long post = _to_int(get("ffe_post_tap_len", "0"));
    return pre != 0 || post != 0;
}

}  // namespace tolvane

/*
 * Brings networks with differing frequency points onto one shared grid and records how much of
 * each span is lost. align_views does the work: it checks the inputs, intersects their ranges,
 * takes the grid from one input and resamples those whose points differ from it. Its result points
 * into the caller's networks, which must stay alive and in place while the view is used.
 * align_networks_with_summary copies that view into independent networks, and align_networks drops
 * the summary.
 */
#include "core/lintoria/lintoria.h"

#include "core/lintoria/spline.h"
#include "core/support/errors.h"
#include "core/support/pyformat.h"

#include <algorithm>

Q_LOGGING_CATEGORY(lintoria_log, "core.lintoria")

namespace lintoria {

using network::Complex;
using network::ComplexArray;
using network::Index;
using network::Network;

namespace {

// Every caller reads the first and last point of each input first.
void require_points(const std::vector<Network>& networks) {
    // front() and back() on an empty vector are undefined behaviour, so an empty network becomes
    // an exception that names its position.
    for (std::size_t i = 0; i < networks.size(); ++i)
        if (networks[i].n_freqs() == 0)
            throw support::IndexError(QStringLiteral("index 0 is out of bounds for axis 0 with size 0 (network ") +
                                      support::int_text(static_cast<long long>(i)) +
                                      QStringLiteral(" has no frequency points)"));
}

// Limits must be exceeded, not just reached. An input of 0-50 GHz cut to 0.05-40 GHz loses 50 MHz
// below (no reason), 10 GHz above (a reason), and 1 - 39.95 / 50 = 0.201 of its span (a reason).
InputTrim trim_entry(int i, const QString& net_name, double f0, double f1, double f_min, double f_max, double common) {
    // The given range may reach beyond this input, where nothing is cut, so negative trims become
    // zero.
    const double low = f_min - f0 > 0 ? f_min - f0 : 0.0;
    const double high = f1 - f_max > 0 ? f1 - f_max : 0.0;
    const double own = f1 - f0;
    // An input with a single point has no span; its loss is set to 0 to avoid dividing by zero.
    const double loss = own > 0 ? 1.0 - common / own : 0.0;
    QStringList reasons;
    if (low > LOW_TRIM_HZ_LIMIT) reasons << REASON_LOW_TRIM;
    if (high > HIGH_TRIM_HZ_LIMIT) reasons << REASON_HIGH_TRIM;
    if (loss > RELATIVE_LOSS_LIMIT) reasons << REASON_RELATIVE_LOSS;
    const QString name = net_name.isEmpty() ? QStringLiteral("net[") + support::int_text(i) + QStringLiteral("]") : net_name;
    return InputTrim(i, name, f0, f1, low, high, loss, reasons);
}

}  // namespace

Network interpolate_network(const Network& net, const std::vector<double>& target_freqs) {
    // The comparison is exact for every point, so a grid that differs only by rounding is
    // resampled.
    if (net.f() == target_freqs) return net.copy();
    const Index n = net.number_of_ports();
    const Index k = static_cast<Index>(target_freqs.size());
    // Each frequency point holds n * n values, so 4 ports give m = 16, and 1000 targets need 16000
    // values in s. That storage starts unset and has to be filled completely by the spline call.
    const std::size_t m = static_cast<std::size_t>(n * n);
    ComplexArray s = ComplexArray::uninitialized({k, n, n});
    spline_resample_into<Complex>(std::span<const double>(net.f()), std::span<const Complex>(net.s.values()), m,
                                  std::span<const double>(target_freqs), s.data());
    // z0_at(0, 0) below needs at least one point and one port.
    if (net.n_freqs() == 0 || n == 0)
        throw support::IndexError(std::string("index 0 is out of bounds for axis 0 with size 0"));
    const Complex z0 = net.z0_at(0, 0);
    return Network(network::Frequency::from_f(target_freqs, QStringLiteral("Hz")), std::move(s), z0);
}

TrimSummary build_trim_summary(const std::vector<Network>& networks, double f_min, double f_max) {
    require_points(networks);
    TrimSummary summary(f_min, f_max);
    for (std::size_t i = 0; i < networks.size(); ++i) {
        const Network& net = networks[i];
        summary.per_input.push_back(
            trim_entry(static_cast<int>(i), net.name, net.f().front(), net.f().back(), f_min, f_max, f_max - f_min));
        // A reason on one input is enough, and later inputs cannot clear the flag.
        summary.triggered = summary.triggered || !summary.per_input.back().reasons.isEmpty();
    }
    return summary;
}

// With the figures from trim_entry's example and the name "a", the line starts "Trim a:
// 0.000-50.000 GHz -> 0.050-40.000 GHz (low 50 MHz, high 10000 MHz, loss 20.1%)", followed by the
// reasons.
QString trim_warning_line(const InputTrim& e, double f_min, double f_max) {
    QStringList reprs;
    for (const QString& r : e.reasons) reprs << support::repr_text(r);
    return QStringLiteral("Trim ") + e.name + QStringLiteral(": ") + support::format_fixed(e.original_min / 1e9, 3) +
           QStringLiteral("-") + support::format_fixed(e.original_max / 1e9, 3) + QStringLiteral(" GHz -> ") +
           support::format_fixed(f_min / 1e9, 3) + QStringLiteral("-") + support::format_fixed(f_max / 1e9, 3) +
           QStringLiteral(" GHz (low ") + support::format_fixed(e.low_trim_hz / 1e6, 0) + QStringLiteral(" MHz, high ") +
           support::format_fixed(e.high_trim_hz / 1e6, 0) + QStringLiteral(" MHz, loss ") +
           support::format_fixed(e.relative_loss * 100, 1) + QStringLiteral("%) ") + support::repr_tuple(reprs);
}

AlignedView align_views(const std::vector<const Network*>& networks) {
    AlignedView view;
    if (networks.empty()) return view;
    for (std::size_t i = 0; i < networks.size(); ++i)
        if (networks[i]->n_freqs() == 0)
            throw support::IndexError(QStringLiteral("index 0 is out of bounds for axis 0 with size 0 (network ") +
                                      support::int_text(static_cast<long long>(i)) +
                                      QStringLiteral(" has no frequency points)"));
    const Network& first = *networks.front();
    // Equal grids return with this summary: the range is set but per_input stays empty, so callers
    // must not index it by input without checking.
    view.summary = TrimSummary(first.f().front(), first.f().back());
    bool identical = true;
    for (std::size_t i = 1; i < networks.size() && identical; ++i) identical = networks[i]->f() == first.f();
    if (identical) {
        view.nets = networks;
        return view;
    }

    double f_min = first.f().front(), f_max = first.f().back();
    for (const Network* n : networks) {
        f_min = std::max(f_min, n->f().front());
        f_max = std::min(f_max, n->f().back());
    }
    // Inputs of 0-50 and 1-40 GHz share 1-40 GHz. Ranges that only touch at one frequency are
    // refused too, since f_min then equals f_max.
    if (f_min >= f_max) throw support::InvalidValueError(QStringLiteral("网络频率范围无交集，无法对齐"));

    TrimSummary summary(f_min, f_max);
    {
        const double common = f_max - f_min;
        for (std::size_t i = 0; i < networks.size(); ++i) {
            const Network& net = *networks[i];
            const double f0 = net.f().front(), f1 = net.f().back();
            summary.per_input.push_back(trim_entry(static_cast<int>(i), net.name, f0, f1, f_min, f_max, common));
            summary.triggered = summary.triggered || !summary.per_input.back().reasons.isEmpty();
        }
    }
    if (summary.triggered)
        for (const InputTrim& e : summary.per_input)
            if (!e.reasons.isEmpty()) qCWarning(lintoria_log).noquote() << trim_warning_line(e, f_min, f_max);

    // Counts all points of an input, also those outside the common range. The strict comparison
    // lets the earlier input win a tie.
    std::size_t ref = 0;
    for (std::size_t i = 1; i < networks.size(); ++i)
        if (networks[i]->n_freqs() > networks[ref]->n_freqs()) ref = i;
    const double lo = f_min - 1e-9, hi = f_max + 1e-9;
    std::vector<double> grid;
    for (double p : networks[ref]->f())
        if (p >= lo && p <= hi) grid.push_back(p);
    // A grid without points would give networks without data, whose first point
    // every later step reads.
    if (grid.empty())
        throw support::InvalidValueError(QStringLiteral("公共频率范围内没有频率点，无法对齐（") +
                                         support::format_fixed(f_min / 1e9, 3) + QStringLiteral("-") +
                                         support::format_fixed(f_max / 1e9, 3) + QStringLiteral(" GHz）"));
    for (const Network* n : networks) {
        // An input needs no resampling only if its whole grid equals the chosen one; even the
        // reference is resampled when some of its points were cut off.
        if (n->f() == grid) {
            view.nets.push_back(n);
        } else {
            // Each network sits in its own allocation, so the pointers in nets stay valid while
            // owned grows or the view is moved.
            view.owned.push_back(std::make_unique<Network>(interpolate_network(*n, grid)));
            view.nets.push_back(view.owned.back().get());
        }
    }
    view.summary = std::move(summary);
    return view;
}

std::pair<std::vector<Network>, TrimSummary> align_networks_with_summary(const std::vector<Network>& networks) {
    std::vector<const Network*> ptrs;
    for (const Network& n : networks) ptrs.push_back(&n);
    AlignedView view = align_views(ptrs);
    std::vector<Network> out;
    out.reserve(view.nets.size());
    // The view points at the caller's inputs or at networks in view.owned, which end with this
    // function, so each one is copied before returning.
    for (const Network* n : view.nets) out.push_back(n->copy());
    return {std::move(out), std::move(view.summary)};
}

std::vector<Network> align_networks(const std::vector<Network>& networks) {
    return align_networks_with_summary(networks).first;
}

}  // namespace lintoria

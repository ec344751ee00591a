/*
 * Places axis ticks at round values and writes their labels. tick_values widens a degenerate
 * range, shifts it near zero when it lies far from the origin, picks a step from a fixed table and
 * lists its multiples around the range. Edge decides with a tolerance which multiples enclose the
 * range. tick_labels works on any finished list and derives one format for the whole of it.
 */
#include "gui/plotting/ticks.h"

#include "gui/plotting/style.h"

#include "core/support/pyformat.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plotting {

namespace {

// Floor division and remainder as Python's divmod gives them for floats.
void py_divmod(double x, double y, double& div, double& mod) {
    // fmod takes the sign of x, while the floor form needs the sign of y. For -7 and 5 it gives -2
    // and a quotient of -1, which the correction turns into 3 and -2.
    mod = std::fmod(x, y);
    div = (x - mod) / y;
    if (mod != 0.0) {
        if ((y < 0) != (mod < 0)) {
            mod += y;
            div -= 1.0;
        }
    } else {
        mod = std::copysign(0.0, y);
    }
    if (div != 0.0) {
        double fl = std::floor(div);
        // Rounding may leave the quotient just under a whole number; plain floor would then be one
        // too low.
        if (div - fl > 0.5) fl += 1.0;
        div = fl;
    } else {
        div = std::copysign(0.0, x / y);
    }
}

// Widens a range that is empty or too narrow to place ticks in, and orders it.
void widen_singular(double& lo, double& hi) {
    const double expander = 1e-13, tiny = 1e-14;
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
        lo = -expander;
        hi = expander;
        return;
    }
    // After ordering, equal ends are pushed apart in proportion to their size: 5 and 5 become 5
    // minus and plus 5e-13, which keeps the later divisions by the range width from dividing by
    // zero.
    if (hi < lo) std::swap(lo, hi);
    const double maxabs = std::max(std::abs(lo), std::abs(hi));
    if (maxabs < (1e6 / tiny) * std::numeric_limits<double>::min()) {
        lo = -expander;
        hi = expander;
    } else if (hi - lo <= maxabs * tiny) {
        if (hi == 0 && lo == 0) {
            lo = -expander;
            hi = expander;
        } else {
            lo -= expander * std::abs(lo);
            hi += expander * std::abs(hi);
        }
    }
}

// Tolerance of the edge tests: tick positions far from the origin lose digits.
struct Edge {
    double step, offset;
    bool close_to(double ms, double edge) const {
        double tol = 1e-10;
        if (offset > 0) {
            const double digits = std::log10(offset / step);
            // With an offset of 1e6 and a step of 1, digits is 6 and the tolerance 1e-6. The cap
            // of 0.4999 keeps a remainder from being near both edges at once.
            tol = std::min(0.4999, std::max(1e-10, std::pow(10.0, digits - 12)));
        }
        return std::abs(ms - edge) < tol;
    }
    // The largest multiple of step not above x, as a count; a remainder almost as large as step
    // counts as the next multiple.
    double le(double x) const {
        double d, m;
        py_divmod(x, step, d, m);
        return close_to(m / step, 1) ? d + 1 : d;
    }
    // The smallest multiple of step not below x, as a count; a tiny remainder counts as none, so
    // no surplus tick is added.
    double ge(double x) const {
        double d, m;
        py_divmod(x, step, d, m);
        return close_to(m / step, 0) ? d : d + 1;
    }
};

}  // namespace

std::vector<double> tick_values(double lo, double hi, int max_intervals, Prune prune) {
    widen_singular(lo, hi);
    const int nbins = std::max(1, max_intervals);
    // Scale and offset of the range.
    const double dv = std::abs(hi - lo);
    const double meanv = (hi + lo) / 2;
    double offset = 0;
    // The range 1000 to 1001 has a mean over 100 times its width, so 1000 is taken off and ticks
    // are computed on 0 to 1, where fewer digits are lost.
    if (std::abs(meanv) / dv >= 100)
        offset = std::copysign(std::pow(10.0, std::floor(std::log10(std::abs(meanv)))), meanv);
    const double scale = std::pow(10.0, std::floor(std::log10(dv / nbins)));
    const double v0 = lo - offset, v1 = hi - offset;
    static const double base_steps[] = {0.1, 0.2, 0.25, 0.5, 1, 2, 2.5, 5, 10, 20};
    const double raw_step = (v1 - v0) / nbins;
    // Takes the first step that is no smaller than the raw one. For 0 to 10 in 5 intervals scale
    // is 1 and the raw step 2, so the ticks are 0, 2, 4, 6, 8, 10.
    int istep = 0;
    const int nsteps = static_cast<int>(std::size(base_steps));
    while (istep < nsteps - 1 && base_steps[istep] * scale < raw_step) ++istep;
    std::vector<double> ticks;
    // Falls back to finer steps until two ticks lie inside the range. For 0.5 to 1.5 in one
    // interval, step 1 shows only the tick 1, so step 0.5 is used and gives 0.5, 1, 1.5.
    for (int s = istep; s >= 0; --s) {
        const double step = base_steps[s] * scale;
        double fd, fm;
        py_divmod(v0, step, fd, fm);
        const double best_vmin = fd * step;
        const Edge edge{step, offset};
        const double low = edge.le(v0 - best_vmin);
        const double high = edge.ge(v1 - best_vmin);
        ticks.clear();
        for (double k = low; k < high + 1; k += 1) ticks.push_back(k * step + best_vmin);
        int shown = 0;
        for (double t : ticks)
            if (t <= v1 && t >= v0) ++shown;
        if (shown >= 2) break;
    }
    for (double& t : ticks) t += offset;
    if ((prune == Prune::Lower || prune == Prune::Both) && !ticks.empty()) ticks.erase(ticks.begin());
    if ((prune == Prune::Upper || prune == Prune::Both) && !ticks.empty()) ticks.pop_back();
    return ticks;
}

int auto_intervals(double length_px, double font_px, bool horizontal) {
    if (font_px <= 0) return 9;
    const double per_tick = font_px * (horizontal ? 3.0 : 2.0);
    // A horizontal axis of 200 pixels with a 12 pixel font allows 36 pixels per tick, hence 5
    // intervals.
    const int n = static_cast<int>(std::floor(length_px / per_tick));
    return std::clamp(n, 1, 9);
}

QStringList tick_labels(const std::vector<double>& ticks) {
    QStringList out;
    if (ticks.empty()) return out;
    double maxabs = 0, step = 0;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        maxabs = std::max(maxabs, std::abs(ticks[i]));
        if (i > 0) {
            const double d = std::abs(ticks[i] - ticks[i - 1]);
            if (d > 0 && (step == 0 || d < step)) step = d;
        }
    }
    // A single tick, or ticks that are all equal, have no gap to measure by, so their magnitude
    // sets the tolerance, or 1 when they are zero.
    if (step == 0) step = maxabs > 0 ? maxabs : 1;
    const bool exponent = maxabs >= 1e6 || (maxabs > 0 && maxabs < 1e-4);
    int decimals = 0;
    if (!exponent) {
        // Formats and reads back each tick, adding decimals until all agree within a millionth of
        // the step. For 0, 0.25, 0.5 two decimals are needed; ten is the limit.
        for (; decimals < 10; ++decimals) {
            bool exact = true;
            for (double t : ticks) {
                const double shown = support::format_fixed(t, decimals).toDouble();
                if (std::abs(shown - t) > step * 1e-6) {
                    exact = false;
                    break;
                }
            }
            if (exact) break;
        }
    }
    for (double t : ticks) {
        if (std::abs(t) < step * 1e-9) t = 0.0;  // a rounding residue is no negative zero
        QString s = exponent ? support::format_general(t, 4) : support::format_fixed(t, decimals);
        // Replaces each hyphen in the text, so a negative exponent gets the typographic sign too.
        if (unicode_minus()) s.replace(QLatin1Char('-'), QChar(0x2212));
        out << s;
    }
    return out;
}

}  // namespace plotting

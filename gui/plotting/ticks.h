#pragma once
// Tick placement and tick label texts of the chart axes.
//
// The locator chooses at most `max_intervals` intervals at simple, evenly
// spaced values (steps of 1, 2, 2.5 or 5 times a power of ten) that cover the
// axis range; with pruning it drops the outermost tick of the list it made at
// the low end, the high end or both. `max_intervals` 0 asks for a count that
// suits the axis length on screen (see auto_intervals).

#include <QString>
#include <QStringList>

#include <vector>

namespace plotting {

enum class Prune { None, Lower, Upper, Both };

struct TickLocator {
    int max_intervals = 0;  // 0 = from the axis length
    Prune prune = Prune::None;
};

// Tick values for the range [lo, hi] (either order). The list may reach one
// step beyond the range at each end; what an axis shows is the part inside.
std::vector<double> tick_values(double lo, double hi, int max_intervals, Prune prune = Prune::None);

// The interval count for an axis of `length_px` pixels whose tick labels are
// `font_px` pixels high: horizontal axes leave three label heights per tick,
// vertical ones two; between 1 and 9.
int auto_intervals(double length_px, double font_px, bool horizontal);

// The texts of a set of ticks, all with the same number of decimals (the
// fewest that tell every tick apart exactly enough); very large or very small
// magnitudes in exponent form. Negative numbers use the process-wide minus
// sign (style.h).
QStringList tick_labels(const std::vector<double>& ticks);

}  // namespace plotting

#pragma once
// Dashed polylines in pixels: the dash pattern carried from segment to segment,
// and long segments clipped to the part of the picture that shows, so that a
// curve zoomed far in walks only the dashes on screen. What lies outside costs
// one step of length arithmetic however long it is.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace plotting {

// A rectangle in pixels, x0 <= x1 and y0 <= y1.
struct ClipBox {
    double x0, y0, x1, y1;
    bool contains(double x, double y) const {
        return static_cast<bool>(int(x >= x0) & int(x <= x1) & int(y >= y0) & int(y <= y1));  // no branches
    }
};

// The point at t of the way from a to b: a itself at 0 and b at 1, and no
// overflow between finite ends.
inline double along(double a, double b, double t) { return a * (1 - t) + b * t; }

// The part of a segment inside a box: from a to b, at t0 and t1 of the way
// from the segment's start to its end.
struct Clipped {
    double ax, ay, bx, by;
    double t0, t1;
};

// The part of the segment from p to q inside the box; false when no part is.
// Ends inside the box are kept exactly (t 0 and 1); ends outside are moved
// onto the box's edge, and never beyond it, whatever the magnitude of finite
// ends: far beyond the box, doubles may not say where the segment crosses
// it, but the result stays inside it.
bool clip_segment(double px, double py, double qx, double qy, const ClipBox& box, Clipped& out);

class DashWalk {
public:
    struct Phase {
        double length;  // pixels
        bool drawn;
    };
    // Where a walk is in the pattern: the phase, and what is left of it.
    // Kept by the caller (in registers over a curve's points).
    struct Place {
        std::size_t at;
        double left;
    };
    // Patterns whose whole length is below this many pixels are drawn solid:
    // their dashes could not be told apart.
    static constexpr double kShortestPeriod = 0.1;

    // The pattern, begun again at its first phase after its last. A pattern with
    // a negative or non-finite length, or too short as a whole, is not usable
    // (usable() false): the line is then drawn solid.
    explicit DashWalk(std::vector<Phase> phases = {});
    bool usable() const { return period_ > 0; }
    // The pattern's start, where a line begins or breaks.
    Place start() const { return Place{0, phases_.empty() ? 0 : phases_[0].length}; }
    // Segments up to this long are walked whole, wherever they lie: that costs
    // no more than a few dashes. Longer ones are walked only inside the box.
    static constexpr double kWalkWhole = 64;

    // Walks the segment from p to q through the pattern from `place` on, and
    // calls dash(ax, ay, bx, by) for its drawn pieces: all of them on a short
    // segment, those inside the box on a long one.
    template <class Dash>
    void segment(Place& place, double px, double py, double qx, double qy, const ClipBox& box, Dash&& dash) const;

private:
    // The part of a long segment to walk: false when none shows (and the place
    // is moved on past it); else a to b of length seg, once the place is moved
    // on to a, and the length after b.
    bool shown_part(Place& place, double px, double py, double qx, double qy, const ClipBox& box, double& ax,
                    double& ay, double& bx, double& by, double& seg, double& after) const;
    // The place a length further on, walked without drawing.
    Place skip(Place place, double length) const;
    static double length(double px, double py, double qx, double qy);

    std::vector<Phase> phases_;
    double period_ = 0;
};

template <class Dash>
void DashWalk::segment(Place& place, double px, double py, double qx, double qy, const ClipBox& box, Dash&& dash) const {
    double seg = std::sqrt((qx - px) * (qx - px) + (qy - py) * (qy - py));
    double ax = px, ay = py, after = 0;
    if (!(seg <= kWalkWhole) && !shown_part(place, px, py, qx, qy, box, ax, ay, qx, qy, seg, after)) return;
    std::size_t at = place.at;
    double left = place.left;
    const Phase* phases = phases_.data();
    const std::size_t count = phases_.size();
    while (seg > 0) {
        const double step = std::min(seg, left);
        const double bx = ax + (qx - ax) * (step / seg), by = ay + (qy - ay) * (step / seg);
        if (phases[at].drawn) dash(ax, ay, bx, by);
        ax = bx;
        ay = by;
        seg -= step;
        left -= step;
        if (left <= 1e-9) {
            at = at + 1 == count ? 0 : at + 1;
            left = phases[at].length;
        }
    }
    place = Place{at, left};
    if (after > 0) place = skip(place, after);
}

}  // namespace plotting

#pragma once
// Dashed polylines in pixels: the dash pattern carried from segment to segment,
// and each segment clipped to the part of the picture that shows, so that a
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
    // Patterns whose whole length is below this many pixels are drawn solid:
    // their dashes could not be told apart.
    static constexpr double kShortestPeriod = 0.1;

    // The pattern, begun again at its first phase after its last. A pattern with
    // a negative or non-finite length, or too short as a whole, is not usable
    // (usable() false): the line is then drawn solid.
    explicit DashWalk(std::vector<Phase> phases = {});
    bool usable() const { return period_ > 0; }
    // Back to the pattern's start, where the line breaks.
    void restart();
    // Walks the segment from p to q through the pattern and calls
    // dash(ax, ay, bx, by) for each drawn piece inside the box.
    template <class Dash>
    void segment(double px, double py, double qx, double qy, const ClipBox& box, Dash&& dash);

private:
    // Moves the pattern on by a length without drawing.
    void skip(double length);
    static double length(double px, double py, double qx, double qy);

    std::vector<Phase> phases_;
    double period_ = 0;
    std::size_t at_ = 0;  // the current phase
    double left_ = 0;     // what is left of it
};

template <class Dash>
void DashWalk::segment(double px, double py, double qx, double qy, const ClipBox& box, Dash&& dash) {
    Clipped part;
    if (!clip_segment(px, py, qx, qy, box, part)) {
        skip(length(px, py, qx, qy));
        return;
    }
    const double whole = part.t0 > 0 || part.t1 < 1 ? length(px, py, qx, qy) : 0;
    skip(whole * part.t0);
    double ax = part.ax, ay = part.ay;
    qx = part.bx;
    qy = part.by;
    double seg = std::sqrt((qx - ax) * (qx - ax) + (qy - ay) * (qy - ay));
    while (seg > 0) {
        const double step = std::min(seg, left_);
        const double bx = ax + (qx - ax) * (step / seg), by = ay + (qy - ay) * (step / seg);
        if (phases_[at_].drawn) dash(ax, ay, bx, by);
        ax = bx;
        ay = by;
        seg -= step;
        left_ -= step;
        if (left_ <= 1e-9) {
            at_ = (at_ + 1) % phases_.size();
            left_ = phases_[at_].length;
        }
    }
    skip(whole * (1 - part.t1));
}

}  // namespace plotting

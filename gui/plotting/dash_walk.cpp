#include "gui/plotting/dash_walk.h"

#include <algorithm>
#include <cmath>

namespace plotting {

bool clip_segment(double px, double py, double qx, double qy, const ClipBox& box, Clipped& out) {
    out = Clipped{px, py, qx, qy, 0, 1};
    const bool p_in = box.contains(px, py), q_in = box.contains(qx, qy);
    if (p_in && q_in) return true;
    // Each edge as p t <= q, in halves of pixels so that no difference overflows.
    const double dx = qx * 0.5 - px * 0.5, dy = qy * 0.5 - py * 0.5;
    const double pk[4] = {-dx, dx, -dy, dy};
    const double qk[4] = {px * 0.5 - box.x0 * 0.5, box.x1 * 0.5 - px * 0.5, py * 0.5 - box.y0 * 0.5,
                          box.y1 * 0.5 - py * 0.5};
    int enter = -1, leave = -1;  // the edges that set t0 and t1
    for (int k = 0; k < 4; ++k) {
        if (pk[k] == 0) {
            if (qk[k] < 0) return false;  // parallel to the edge and outside it
            continue;
        }
        const double r = qk[k] / pk[k];
        if (pk[k] < 0 && r > out.t0) {
            out.t0 = r;
            enter = k;
        } else if (pk[k] > 0 && r < out.t1) {
            out.t1 = r;
            leave = k;
        }
    }
    if (out.t0 > out.t1) return false;
    // A point moved onto an edge: on it across, and along it where the
    // segment's other coordinate says, kept to the box.
    auto onto = [&](int edge, double t, double& x, double& y) {
        x = std::clamp(along(px, qx, t), box.x0, box.x1);
        y = std::clamp(along(py, qy, t), box.y0, box.y1);
        const double at[4] = {box.x0, box.x1, box.y0, box.y1};
        (edge < 2 ? x : y) = at[edge];
    };
    if (!p_in && enter >= 0) onto(enter, out.t0, out.ax, out.ay);
    if (!q_in && leave >= 0) onto(leave, out.t1, out.bx, out.by);
    return true;
}

DashWalk::DashWalk(std::vector<Phase> phases) : phases_(std::move(phases)) {
    double period = 0;
    for (const Phase& p : phases_) {
        if (!(p.length >= 0) || !std::isfinite(p.length)) {
            period = 0;
            break;
        }
        period += p.length;
    }
    period_ = period >= kShortestPeriod && std::isfinite(period) ? period : 0;
}

double DashWalk::length(double px, double py, double qx, double qy) {
    return 2 * std::hypot(qx * 0.5 - px * 0.5, qy * 0.5 - py * 0.5);
}

bool DashWalk::shown_part(Place& place, double px, double py, double qx, double qy, const ClipBox& box, double& ax,
                          double& ay, double& bx, double& by, double& seg, double& after) const {
    const double whole = length(px, py, qx, qy);  // seg may have overflowed
    Clipped part;
    if (!clip_segment(px, py, qx, qy, box, part)) {
        place = skip(place, whole);
        return false;
    }
    place = skip(place, whole * part.t0);
    ax = part.ax;
    ay = part.ay;
    bx = part.bx;
    by = part.by;
    if (part.t0 > 0 || part.t1 < 1) seg = std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
    after = whole * (1 - part.t1);
    return true;
}

DashWalk::Place DashWalk::skip(Place place, double length) const {
    // a length beyond doubles leaves no phase to know
    if (!(length > 0) || !std::isfinite(length) || !usable()) return place;
    double pos = phases_[place.at].length - place.left;
    for (std::size_t i = 0; i < place.at; ++i) pos += phases_[i].length;
    pos = std::fmod(pos + length, period_);
    std::size_t at = 0;
    for (; at + 1 < phases_.size() && pos >= phases_[at].length; ++at) pos -= phases_[at].length;
    Place out{at, phases_[at].length - pos};
    if (out.left <= 1e-9) {  // on a phase's end, as the walk leaves it
        out.at = (at + 1) % phases_.size();
        out.left = phases_[out.at].length;
    }
    return out;
}

}  // namespace plotting

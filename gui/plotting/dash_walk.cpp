#include "gui/plotting/dash_walk.h"

#include <algorithm>
#include <cmath>

namespace plotting {

bool clip_segment(double px, double py, double qx, double qy, const ClipBox& box, Clipped& out) {
    out = Clipped{px, py, qx, qy, 0, 1};
    auto inside = [&box](double x, double y) { return x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1; };
    const bool p_in = inside(px, py), q_in = inside(qx, qy);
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
    restart();
}

void DashWalk::restart() {
    at_ = 0;
    left_ = phases_.empty() ? 0 : phases_[0].length;
}

double DashWalk::length(double px, double py, double qx, double qy) {
    return 2 * std::hypot(qx * 0.5 - px * 0.5, qy * 0.5 - py * 0.5);
}

void DashWalk::skip(double length) {
    if (!(length > 0) || !std::isfinite(length) || !usable()) return;  // a length beyond doubles leaves no phase to know
    double pos = phases_[at_].length - left_;
    for (std::size_t i = 0; i < at_; ++i) pos += phases_[i].length;
    pos = std::fmod(pos + length, period_);
    for (at_ = 0; at_ + 1 < phases_.size() && pos >= phases_[at_].length; ++at_) pos -= phases_[at_].length;
    left_ = phases_[at_].length - pos;
    if (left_ <= 1e-9) {  // on a phase's end, as the walk leaves it
        at_ = (at_ + 1) % phases_.size();
        left_ = phases_[at_].length;
    }
}

}  // namespace plotting

#include "gui/plotting/dash_walk.h"

#include <algorithm>
#include <cmath>

namespace plotting {

bool clip_segment(double px, double py, double qx, double qy, const ClipBox& box, double& t0, double& t1) {
    t0 = 0;
    t1 = 1;
    if (px >= box.x0 && px <= box.x1 && py >= box.y0 && py <= box.y1 && qx >= box.x0 && qx <= box.x1 &&
        qy >= box.y0 && qy <= box.y1)
        return true;
    // Each edge as p t <= q, in halves of pixels so that no difference overflows.
    const double dx = qx * 0.5 - px * 0.5, dy = qy * 0.5 - py * 0.5;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {px * 0.5 - box.x0 * 0.5, box.x1 * 0.5 - px * 0.5, py * 0.5 - box.y0 * 0.5,
                         box.y1 * 0.5 - py * 0.5};
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0) {
            if (q[k] < 0) return false;  // parallel to the edge and outside it
            continue;
        }
        const double r = q[k] / p[k];
        if (p[k] < 0) t0 = std::max(t0, r);
        else t1 = std::min(t1, r);
    }
    return t0 <= t1;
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

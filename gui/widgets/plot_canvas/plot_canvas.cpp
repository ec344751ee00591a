/*
 * Turns canvas mouse events into changes of panel limits and of the marker list, then asks the
 * canvas for an idle redraw. A marker entry outlives its drawn dot and label: hiding drops only
 * the pieces, and showing looks the trace up by label again and rebuilds them. For a redraw the
 * caller runs clear(), draws the new figure, hands over the lines with set_trace_lines() and then
 * calls restore_markers(), which finds nothing if the lines are not set yet. reset_view() has an
 * effect only after save_home_view().
 */
#include "gui/widgets/plot_canvas/plot_canvas.h"

#include "core/support/pyformat.h"

#include <QKeyEvent>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace plot_canvas {

namespace {

constexpr double kHitRadius = 10;   // display pixels
constexpr double kZoomPerStep = 0.8;

// Index of the sample nearest x (the lowest on a tie); -1 without samples.
long nearest_sample(const std::vector<double>& xs, double x) {
    long best = -1;
    double best_d = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double d = std::abs(xs[i] - x);
        if (d < best_d) {
            best_d = d;
            best = static_cast<long>(i);
        }
    }
    return best;
}

QString marker_text(const QString& trace, double x, double y) {
    return QString::fromUtf8("\u25b6 ") + trace + QStringLiteral("\n  ") + support::format_general(x, 6) +
           QStringLiteral(", ") + support::format_fixed(y, 2);
}

}  // namespace

PlotWidget::PlotWidget(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    canvas_ = new plotting::Canvas(nullptr, this);
    layout->addWidget(canvas_);
    // A plain QWidget takes no keyboard focus by default; this lets keyPressEvent receive the Home
    // key after a click or Tab.
    setFocusPolicy(Qt::StrongFocus);
    connect(canvas_, &plotting::Canvas::button_press_event, this, &PlotWidget::on_press);
    connect(canvas_, &plotting::Canvas::motion_notify_event, this, &PlotWidget::on_motion);
    connect(canvas_, &plotting::Canvas::button_release_event, this, &PlotWidget::on_release);
    connect(canvas_, &plotting::Canvas::scroll_event, this, &PlotWidget::on_scroll);
}

// Hiding comes first because it needs the pieces' pointers to take them off the old panels. The
// pan is dropped too, as it holds a strong pointer to an old panel.
void PlotWidget::clear() {
    for (auto& m : markers_) hide_marker(m);
    traces_.clear();
    home_.clear();
    pan_.reset();
}

void PlotWidget::draw_idle() {
    sync_marker_visibility();
    canvas_->draw_idle();
}

void PlotWidget::save_home_view() {
    home_.clear();
    for (const auto& p : fig().panels()) home_.push_back({p, p->xlim(), p->ylim()});
}

void PlotWidget::reset_view() {
    for (const auto& h : home_) {
        auto p = h.panel.lock();
        // The home view holds panels weakly, so one may be destroyed or taken off the figure since
        // it was saved.
        if (!p || !p->attached()) continue;
        p->set_xlim(h.x.first, h.x.second);
        p->set_ylim(h.y.first, h.y.second);
    }
    draw_idle();
}

void PlotWidget::set_trace_lines(const TraceLines& lines) { traces_ = lines; }

// On false the marker stays hidden but keeps its trace and x, so a later call can still place it.
bool PlotWidget::show_marker(Marker& m) {
    // Without this, showing a marker twice would lose the pointers to its first dot and label
    // while they are still drawn.
    hide_marker(m);
    const plotting::LinePtr* line = traces_.find(m.trace);
    if (!line || !*line || !(*line)->attached()) return false;
    const auto& xs = (*line)->x();
    const long i = nearest_sample(xs, m.x);
    if (i < 0) return false;
    auto panel = (*line)->panel();
    // x snaps to the sample, so the next restore searches from this value and not from the x first
    // asked for.
    m.x = xs[static_cast<std::size_t>(i)];
    m.y = (*line)->y()[static_cast<std::size_t>(i)];
    plotting::DotOptions dot;
    dot.edge = (*line)->colour();
    m.dot = panel->add_dot(m.x, m.y, dot);
    plotting::AnnotationOptions box;
    box.box_edge = (*line)->colour();
    // Labels go to the left of markers in the right quarter of the panel.
    const auto [lo, hi] = panel->xlim();
    // With limits 0 to 40, a marker at 35 gives 0.875 and its label goes left; at 30 it gives
    // exactly 0.75 and stays right. Equal limits would divide by zero.
    const double frac = hi != lo ? (m.x - lo) / (hi - lo) : 0.0;
    m.label = panel->annotate(marker_text(m.trace, m.x, m.y), m.x, m.y, frac > 0.75 ? -80 : 10, 10, box);
    m.dot->set_visible((*line)->visible());
    m.label->set_visible((*line)->visible());
    return true;
}

void PlotWidget::hide_marker(Marker& m) {
    if (m.dot) m.dot->remove();
    if (m.label) m.label->remove();
    m.dot.reset();
    m.label.reset();
}

void PlotWidget::restore_markers() {
    // The result is ignored on purpose of keeping the list whole: a marker without a trace now may
    // find one after a later redraw.
    for (auto& m : markers_) show_marker(m);
}

bool PlotWidget::add_marker(const QString& trace, double x) {
    Marker m{trace, x, 0, nullptr, nullptr};
    if (!show_marker(m)) return false;
    markers_.push_back(std::move(m));
    return true;
}

void PlotWidget::clear_markers() {
    for (auto& m : markers_) hide_marker(m);
    markers_.clear();
}

void PlotWidget::rename_traces(const QHash<QString, QString>& renamed) {
    // Each marker is looked up once by its old name, so two names can be swapped. Label text
    // already drawn changes only when the marker is shown again.
    for (auto& m : markers_) m.trace = renamed.value(m.trace, m.trace);
}

void PlotWidget::sync_marker_visibility() {
    for (auto& m : markers_) {
        if (!m.dot) continue;
        const plotting::LinePtr* line = traces_.find(m.trace);
        const bool vis = line && *line && (*line)->visible();
        m.dot->set_visible(vis);
        m.label->set_visible(vis);
    }
}

// Returns the index of the marker under the pointer, or -1. A hit inside a label box wins at once,
// in list order; otherwise the nearest dot strictly closer than kHitRadius is taken.
int PlotWidget::marker_at(const plotting::MouseEvent& ev) const {
    int best = -1;
    double best_d = kHitRadius;
    for (std::size_t i = 0; i < markers_.size(); ++i) {
        const auto& m = markers_[i];
        if (!m.dot || !m.dot->visible() || m.dot->panel() != ev.panel) continue;
        if (const auto e = m.label->window_extent(); e && e->contains(ev.x, ev.y)) return static_cast<int>(i);
        const auto p = ev.panel->to_display(m.x, m.y);
        if (!p) continue;
        const double d = std::hypot(p->x() - ev.x, p->y() - ev.y);
        if (d < best_d) {
            best_d = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

void PlotWidget::on_press(const plotting::MouseEvent& ev) {
    if (!ev.panel || !ev.xdata) return;
    if (ev.button == 1 && ev.dblclick) {
        // Ends any pan begun by the first press, so that a motion before the release cannot shift
        // the restored view.
        pan_.reset();
        reset_view();
        return;
    }
    if (ev.button == 1) {
        // Stores the limits at the press; on_motion works from these and not from the current
        // ones.
        pan_ = Pan{ev.panel, ev.x, ev.y, ev.panel->xlim(), ev.panel->ylim()};
        return;
    }
    if (ev.button != 3) return;
    if (const int hit = marker_at(ev); hit >= 0) {
        // Must come before erase, since the entry holds the pointers needed to remove the drawn
        // pieces.
        hide_marker(markers_[static_cast<std::size_t>(hit)]);
        markers_.erase(markers_.begin() + hit);
        draw_idle();
        return;
    }
    // The nearest sample on screen among the shown traces of this panel.
    QString best_trace;
    double best_x = 0, best_d = std::numeric_limits<double>::infinity();
    for (const auto& [label, line] : traces_) {
        if (!line || !line->visible() || line->panel() != ev.panel) continue;
        // Within a trace the sample is chosen by x alone; the traces are then compared by their
        // distance in display pixels, because data units of x and y cannot be mixed.
        const long i = nearest_sample(line->x(), *ev.xdata);
        if (i < 0) continue;
        const double x = line->x()[static_cast<std::size_t>(i)], y = line->y()[static_cast<std::size_t>(i)];
        if (!std::isfinite(y)) continue;
        const auto p = ev.panel->to_display(x, y);
        if (!p) continue;
        const double d = std::hypot(p->x() - ev.x, p->y() - ev.y);
        if (d < best_d) {
            best_d = d;
            best_trace = label;
            best_x = x;
        }
    }
    if (!best_trace.isEmpty() && add_marker(best_trace, best_x)) draw_idle();
}

void PlotWidget::on_motion(const plotting::MouseEvent& ev) {
    if (!pan_ || ev.button != 1) return;
    const auto area = pan_->panel->plot_area();
    // Both sizes are divisors below.
    if (!area || area->width() <= 0 || area->height() <= 0) return;
    const double fx = (ev.x - pan_->x) / area->width(), fy = (ev.y - pan_->y) / area->height();
    // The shift is the total since the press, so repeated events do not add up. With a plot area
    // 400 pixels wide and limits 0 to 10, a drag of 40 to the right gives fx 0.1 and dx 1, hence
    // limits -1 to 9.
    const double dx = fx * (pan_->xlim.second - pan_->xlim.first);
    const double dy = fy * (pan_->ylim.second - pan_->ylim.first);
    pan_->panel->set_xlim(pan_->xlim.first - dx, pan_->xlim.second - dx);
    pan_->panel->set_ylim(pan_->ylim.first - dy, pan_->ylim.second - dy);
    draw_idle();
}

void PlotWidget::on_release(const plotting::MouseEvent&) { pan_.reset(); }

void PlotWidget::on_scroll(const plotting::MouseEvent& ev) {
    if (!ev.panel || !ev.xdata || !ev.ydata || ev.step == 0) return;
    // Positive steps zoom in and negative ones out, by 0.8 and 1.25 for one step. Scaling each
    // limit's distance from the pointer keeps the value under it in place: limits 0 to 10 with the
    // pointer at 2 become 0.4 to 8.4 after one step.
    const double f = std::pow(kZoomPerStep, ev.step);
    const auto [x0, x1] = ev.panel->xlim();
    const auto [y0, y1] = ev.panel->ylim();
    const double x = *ev.xdata, y = *ev.ydata;
    ev.panel->set_xlim(x + (x0 - x) * f, x + (x1 - x) * f);
    ev.panel->set_ylim(y + (y0 - y) * f, y + (y1 - y) * f);
    draw_idle();
}

void PlotWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Home) {
        reset_view();
        return;
    }
    // The base class ignores other keys, which lets them travel on to the parent widget.
    QWidget::keyPressEvent(event);
}

}  // namespace plot_canvas

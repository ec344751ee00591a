/*
 * Hosts a figure's drawing widget and turns the raw Qt input on it into chart events. An event
 * filter on that widget catches presses, moves, releases and wheel turns; make_event adds display
 * coordinates, panel and data position, and a signal passes the result on. Immediate and deferred
 * drawing share one pending flag, so a direct draw also settles an outstanding request.
 */
#include "gui/plotting/canvas.h"

#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace plotting {

Canvas::Canvas(std::shared_ptr<Figure> fig, QWidget* parent)
    : QWidget(parent), fig_(fig ? std::move(fig) : std::make_shared<Figure>()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = fig_->widget();
    view_->setParent(this);
    // Without tracking, Qt reports moves only while a button is held, and hovering would raise no
    // motion events.
    view_->setMouseTracking(true);
    view_->installEventFilter(this);
    layout->addWidget(view_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

Canvas::~Canvas() {
    // The figure owns its drawing widget and may outlive the canvas.
    if (view_) {
        view_->removeEventFilter(this);
        // Detached because the QWidget destructor deletes remaining children, including this one.
        view_->setParent(nullptr);
    }
}

void Canvas::draw() {
    // Cleared before painting, so that a draw_idle from a drawn() handler schedules a new draw.
    pending_ = false;
    fig_->draw();
    emit drawn();
}

void Canvas::draw_idle() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, &Canvas::run_idle_draw);
}

void Canvas::run_idle_draw() {
    // After draw_idle, draw, the timer still fires but finds the flag cleared and paints nothing.
    if (pending_) draw();
}

PanelPtr Canvas::panel_at(double x, double y) const {
    // Panels without a plotting area are skipped; where areas overlap, the first in figure order
    // wins.
    for (const auto& p : fig_->panels()) {
        const auto area = p->plot_area();
        if (area && area->contains(x, y)) return p;
    }
    return nullptr;
}

MouseEvent Canvas::make_event(const QPointF& pos, Qt::MouseButton button, Qt::KeyboardModifiers mods) const {
    MouseEvent ev;
    ev.widget_pos = pos;
    ev.x = pos.x();
    // Flips the axis: in a view 400 high, widget y 100 becomes 300.
    ev.y = view_->height() - pos.y();
    ev.modifiers = mods;
    switch (button) {
        case Qt::LeftButton: ev.button = 1; break;
        case Qt::MiddleButton: ev.button = 2; break;
        case Qt::RightButton: ev.button = 3; break;
        default: ev.button = 0; break;
    }
    ev.panel = panel_at(ev.x, ev.y);
    if (ev.panel) {
        if (const auto d = ev.panel->to_data(ev.x, ev.y)) {
            ev.xdata = d->x();
            ev.ydata = d->y();
        }
    }
    return ev;
}

bool Canvas::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            auto* me = static_cast<QMouseEvent*>(event);
            MouseEvent ev = make_event(me->position(), me->button(), me->modifiers());
            ev.dblclick = event->type() == QEvent::MouseButtonDblClick;
            emit button_press_event(ev);
            break;
        }
        case QEvent::MouseMove: {
            auto* me = static_cast<QMouseEvent*>(event);
            // A move event's own button() is NoButton, so the held buttons decide: left before
            // right before middle.
            Qt::MouseButton b = Qt::NoButton;
            if (me->buttons() & Qt::LeftButton) b = Qt::LeftButton;
            else if (me->buttons() & Qt::RightButton) b = Qt::RightButton;
            else if (me->buttons() & Qt::MiddleButton) b = Qt::MiddleButton;
            emit motion_notify_event(make_event(me->position(), b, me->modifiers()));
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* me = static_cast<QMouseEvent*>(event);
            emit button_release_event(make_event(me->position(), me->button(), me->modifiers()));
            break;
        }
        case QEvent::Wheel: {
            auto* we = static_cast<QWheelEvent*>(event);
            MouseEvent ev = make_event(we->position(), Qt::NoButton, we->modifiers());
            // One usual wheel notch is 120, so a delta of 60 gives 0.5.
            ev.step = we->angleDelta().y() / 120.0;
            emit scroll_event(ev);
            // Consumed here, unlike the mouse events above, which still reach the view.
            return true;
        }
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace plotting

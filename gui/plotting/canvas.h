#pragma once
// The widget that shows a figure: synchronous and deferred drawing, and the
// mouse events of the chart with the panel and data position under the pointer.

#include "gui/plotting/figure.h"

#include <QPointF>
#include <QWidget>

#include <memory>
#include <optional>

namespace plotting {

struct MouseEvent {
    PanelPtr panel;                  // the panel whose plotting area holds the pointer; null outside all
    int button = 0;                  // 1 left, 2 middle, 3 right; 0 none
    double x = 0, y = 0;             // display coordinates (origin lower left, y up)
    QPointF widget_pos;              // widget coordinates (origin upper left, y down)
    std::optional<double> xdata;     // data coordinates in `panel`; none outside all panels
    std::optional<double> ydata;
    bool dblclick = false;           // a press that is the second click of a double click
    double step = 0;                 // wheel steps, positive away from the user (scroll events)
    Qt::KeyboardModifiers modifiers;
};

class Canvas : public QWidget {
    Q_OBJECT
public:
    // Shows `fig`, or a new figure with a white background when it is null.
    explicit Canvas(std::shared_ptr<Figure> fig = nullptr, QWidget* parent = nullptr);
    ~Canvas() override;

    Figure& figure() const { return *fig_; }
    const std::shared_ptr<Figure>& figure_ptr() const { return fig_; }

    // Lays out and paints the figure now, then emits drawn().
    void draw();
    // Asks for one draw on the event loop; returns at once. Requests made
    // before that draw runs share it.
    void draw_idle();
    bool draw_pending() const { return pending_; }

    // The panel whose plotting area holds the display point, or null.
    PanelPtr panel_at(double x, double y) const;

signals:
    void button_press_event(const plotting::MouseEvent& event);
    void motion_notify_event(const plotting::MouseEvent& event);
    void button_release_event(const plotting::MouseEvent& event);
    void scroll_event(const plotting::MouseEvent& event);
    void drawn();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MouseEvent make_event(const QPointF& widget_pos, Qt::MouseButton button, Qt::KeyboardModifiers mods) const;
    void run_idle_draw();

    std::shared_ptr<Figure> fig_;
    QWidget* view_ = nullptr;
    bool pending_ = false;
};

}  // namespace plotting

Q_DECLARE_METATYPE(plotting::MouseEvent)

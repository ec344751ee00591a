#pragma once
// gui.widgets.plot_canvas: PlotWidget, the chart widget of the network tools.
//
// It shows a figure and gives the user the means of a measurement chart:
// the wheel zooms about the pointer, a left drag pans, a double click (or the
// Home key) returns to the home view, and a right click puts a marker on the
// nearest sample of the nearest shown trace, or takes away the marker under
// the pointer. Markers belong to traces by label and survive a redraw of the
// chart: clear() drops what belongs to the old drawing, set_trace_lines()
// names the new traces, and restore_markers() puts the markers back on the
// traces of the same label at the sample nearest their frequency.

#include "gui/plotting/canvas.h"
#include "gui/plotting/figure.h"

#include "core/support/ordered_map.h"

#include <QHash>
#include <QString>
#include <QWidget>

#include <vector>

namespace plot_canvas {

using TraceLines = support::OrderedMap<QString, plotting::LinePtr>;

struct Marker {
    QString trace;  // the label of the trace it sits on
    double x = 0;   // the sample's x value
    double y = 0;   // the sample's y value when it was last placed
    plotting::DotPtr dot;          // null while not shown
    plotting::AnnotationPtr label;
};

class PlotWidget : public QWidget {
    Q_OBJECT
public:
    explicit PlotWidget(QWidget* parent = nullptr);

    plotting::Figure& fig() const { return canvas_->figure(); }
    plotting::Canvas& canvas() const { return *canvas_; }

    // Forgets the traces and drawn marker pieces of the previous drawing; the
    // markers themselves are kept for restore_markers().
    void clear();
    // One redraw at the next idle moment; markers follow their traces' visibility.
    void draw_idle();
    // The current limits of every panel become the home view.
    void save_home_view();
    // Back to the home view, for the panels that are still shown.
    void reset_view();
    void set_trace_lines(const TraceLines& lines);
    // Shows every kept marker whose trace is among the current traces, on
    // that trace's sample nearest its x value.
    void restore_markers();

    // Puts a marker on the nearest sample of the named trace; false when the
    // trace is not among the current ones or has no samples.
    bool add_marker(const QString& trace, double x);
    void clear_markers();
    // Kept markers of a trace named in `renamed` move to the trace's new
    // name (a redraw in another language names the same traces anew).
    void rename_traces(const QHash<QString, QString>& renamed);
    const std::vector<Marker>& markers() const { return markers_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void on_press(const plotting::MouseEvent& ev);
    void on_motion(const plotting::MouseEvent& ev);
    void on_release(const plotting::MouseEvent& ev);
    void on_scroll(const plotting::MouseEvent& ev);
    bool show_marker(Marker& m);
    void hide_marker(Marker& m);
    void sync_marker_visibility();
    int marker_at(const plotting::MouseEvent& ev) const;

    plotting::Canvas* canvas_ = nullptr;
    TraceLines traces_;
    std::vector<Marker> markers_;
    struct HomeView {
        std::weak_ptr<plotting::Panel> panel;
        plotting::Limits x, y;
    };
    std::vector<HomeView> home_;
    struct Pan {
        plotting::PanelPtr panel;
        double x = 0, y = 0;
        plotting::Limits xlim, ylim;
    };
    std::optional<Pan> pan_;
};

}  // namespace plot_canvas

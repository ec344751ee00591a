#include "gui/widgets/plot_canvas/plot_canvas.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QWheelEvent>

#include <cmath>

using namespace plot_canvas;
using plotting::Limits;
using plotting::LinePtr;

namespace {

std::vector<double> ramp(int n, double lo, double hi) {
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i) v[i] = lo + (hi - lo) * i / (n - 1);
    return v;
}

// One drawing as the network-tool dialogs make it: clear, one panel, traces,
// layout, draw_idle, home view, trace map, markers.
TraceLines draw_chart(PlotWidget& w, const std::vector<QString>& labels, double x_max = 10, double level = 0) {
    w.clear();
    w.fig().clear();
    auto ax = w.fig().add_panel();
    TraceLines lines;
    int k = 0;
    for (const auto& label : labels) {
        std::vector<double> x = ramp(101, 0, x_max), y(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) y[i] = level - 10.0 * k - x[i];
        lines.set(label, ax->plot(x, y, plotting::LineOptions{.label = label}));
        ++k;
    }
    w.fig().tight_layout();
    w.draw_idle();
    w.save_home_view();
    w.set_trace_lines(lines);
    w.restore_markers();
    w.canvas().draw();
    return lines;
}

struct Shown {
    PlotWidget w;
    Shown() {
        w.resize(700, 500);
        w.show();
    }
    QWidget* view() { return w.fig().widget(); }
    QPointF widget_pos(double x, double y) {
        const QPointF d = *w.fig().panels()[0]->to_display(x, y);
        return QPointF(d.x(), view()->height() - d.y());
    }
    void mouse(QEvent::Type t, QPointF pos, Qt::MouseButton b, Qt::MouseButtons held) {
        QMouseEvent ev(t, pos, view()->mapToGlobal(pos), b, held, Qt::NoModifier);
        QApplication::sendEvent(view(), &ev);
    }
    void click(QPointF pos, Qt::MouseButton b) {
        mouse(QEvent::MouseButtonPress, pos, b, b);
        mouse(QEvent::MouseButtonRelease, pos, b, Qt::NoButton);
    }
    void wheel(QPointF pos, int steps) {
        QWheelEvent ev(pos, view()->mapToGlobal(pos), QPoint(), QPoint(0, 120 * steps), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
        QApplication::sendEvent(view(), &ev);
    }
};

}  // namespace

TEST(PlotWidget, MarkersFollowTheirTraceAcrossRedraws) {
    Shown s;
    auto lines = draw_chart(s.w, {"DUT S11", "DUT S21"});
    // a right click close to S21 at x = 4.03 puts the marker on S21's sample 4.0
    s.click(s.widget_pos(4.03, -10 - 4.03 + 0.2), Qt::RightButton);
    ASSERT_EQ(s.w.markers().size(), 1u);
    const Marker& m = s.w.markers()[0];
    EXPECT_EQ(m.trace, "DUT S21");
    EXPECT_DOUBLE_EQ(m.x, 4.0);
    EXPECT_DOUBLE_EQ(m.y, -14.0);
    EXPECT_EQ(m.dot->options().edge, lines.at("DUT S21")->colour());
    EXPECT_TRUE(m.label->text().contains("DUT S21"));

    // a new drawing on a coarser grid with the same labels: back on the nearest sample
    auto before = s.w.markers()[0].dot;
    lines = draw_chart(s.w, {"DUT S11", "DUT S21"}, 20, 5);  // samples every 0.2
    ASSERT_EQ(s.w.markers().size(), 1u);
    EXPECT_FALSE(before->attached());
    ASSERT_TRUE(s.w.markers()[0].dot);
    EXPECT_TRUE(s.w.markers()[0].dot->attached());
    EXPECT_EQ(s.w.markers()[0].dot->panel(), s.w.fig().panels()[0]);
    EXPECT_DOUBLE_EQ(s.w.markers()[0].x, 4.0);
    EXPECT_DOUBLE_EQ(s.w.markers()[0].y, 5 - 10 - 4.0);

    // a drawing without that trace keeps the marker unseen; it returns with the trace
    draw_chart(s.w, {"S11"});
    ASSERT_EQ(s.w.markers().size(), 1u);
    EXPECT_FALSE(s.w.markers()[0].dot);
    EXPECT_TRUE(s.w.fig().panels()[0]->dots().empty());
    draw_chart(s.w, {"DUT S11", "DUT S21"});
    ASSERT_TRUE(s.w.markers()[0].dot);

    // a right click on the marker takes it away
    s.click(s.widget_pos(4.0, -14.0), Qt::RightButton);
    EXPECT_TRUE(s.w.markers().empty());
    EXPECT_TRUE(s.w.fig().panels()[0]->dots().empty());
    EXPECT_TRUE(s.w.fig().panels()[0]->annotations().empty());
}

TEST(PlotWidget, HiddenTraceHidesItsMarkerAndIsNotPicked) {
    Shown s;
    auto lines = draw_chart(s.w, {"S11", "S21"});
    ASSERT_TRUE(s.w.add_marker("S21", 6.0));
    EXPECT_FALSE(s.w.add_marker("S99", 1.0));
    lines.at("S21")->set_visible(false);
    s.w.draw_idle();
    EXPECT_FALSE(s.w.markers()[0].dot->visible());
    EXPECT_FALSE(s.w.markers()[0].label->visible());
    // a click right on the hidden S21 picks the shown S11 instead
    s.click(s.widget_pos(2.0, -12.0), Qt::RightButton);
    ASSERT_EQ(s.w.markers().size(), 2u);
    EXPECT_EQ(s.w.markers()[1].trace, "S11");
    lines.at("S21")->set_visible(true);
    s.w.draw_idle();
    EXPECT_TRUE(s.w.markers()[0].dot->visible());
}

TEST(PlotWidget, DrawIdleIsDeferredAndShared) {
    Shown s;
    draw_chart(s.w, {"S11"});
    QApplication::processEvents();
    QSignalSpy spy(&s.w.canvas(), &plotting::Canvas::drawn);
    s.w.draw_idle();
    s.w.draw_idle();
    s.w.draw_idle();
    EXPECT_EQ(spy.count(), 0);
    QApplication::processEvents();
    EXPECT_EQ(spy.count(), 1);
}

TEST(PlotWidget, ZoomPanAndHomeView) {
    Shown s;
    draw_chart(s.w, {"S11"});
    auto ax = s.w.fig().panels()[0];
    const Limits home_x = ax->xlim(), home_y = ax->ylim();

    // wheel forward zooms in about the pointer: the point under it stays put
    const QPointF at = s.widget_pos(3, -5);
    s.wheel(at, 1);
    const Limits zx = ax->xlim();
    EXPECT_NEAR(zx.second - zx.first, 0.8 * (home_x.second - home_x.first), 1e-9);
    EXPECT_NEAR(zx.first, 3 + (home_x.first - 3) * 0.8, 1e-9);
    s.wheel(at, -1);
    EXPECT_NEAR(ax->xlim().first, home_x.first, 1e-9);

    // a left drag by a tenth of the plotting area moves the view by a tenth of its span
    const auto area = *ax->plot_area();
    const QPointF from = s.widget_pos(5, -5);
    const QPointF to = from + QPointF(area.width() / 10, 0);
    s.mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    s.mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    s.mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    const double span = home_x.second - home_x.first;
    EXPECT_NEAR(ax->xlim().first, home_x.first - span / 10, 1e-6);
    EXPECT_NEAR(ax->ylim().first, home_y.first, 1e-6);
    // motion after the release pans no more
    s.mouse(QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
    EXPECT_NEAR(ax->xlim().first, home_x.first - span / 10, 1e-6);

    // a rescale between drawings does not move the home view; a double click goes back to it
    ax->set_ylim(-100, 100);
    s.mouse(QEvent::MouseButtonDblClick, from, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(ax->xlim(), home_x);
    EXPECT_EQ(ax->ylim(), home_y);

    // after a new drawing the home view is that drawing's
    draw_chart(s.w, {"S11"}, 50);
    auto ax2 = s.w.fig().panels()[0];
    const Limits new_home = ax2->xlim();
    ax2->set_xlim(0, 1);
    s.w.reset_view();
    EXPECT_EQ(ax2->xlim(), new_home);
    EXPECT_FALSE(ax->attached());  // the old panel is gone and untouched by the reset
}

#include "gui/plotting/canvas.h"
#include "gui/plotting/figure.h"
#include "gui/plotting/style.h"
#include "gui/plotting/ticks.h"

#include "core/support/errors.h"
#include "tests/support/limited_child.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>

#include <cmath>

using namespace plotting;

namespace {

std::vector<double> ramp(int n, double lo, double hi) {
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i) v[i] = lo + (hi - lo) * i / (n - 1);
    return v;
}

// Pixels of a pure red line.
int red_pixels(const QImage& img) {
    int red = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor px = img.pixelColor(x, y);
            if (px.red() > 230 && px.green() < 40 && px.blue() < 40) ++red;
        }
    return red;
}

void expect_values(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << "tick " << i;
}

// A shown canvas of a fixed size with one or more panels.
struct Chart {
    Canvas canvas;
    explicit Chart(int panels = 1, QSize size = QSize(800, 600)) {
        canvas.resize(size);
        canvas.show();
        canvas.figure().add_panels(panels);
    }
    Figure& fig() { return canvas.figure(); }
    PanelPtr panel(int i) { return fig().panels()[static_cast<std::size_t>(i)]; }
};

}  // namespace

TEST(Ticks, ValuesForRangesAndPruning) {
    struct Case {
        double lo, hi;
        int n;
        Prune prune;
        std::vector<double> want;  // raw list, before an axis keeps the part in range
    };
    const std::vector<Case> cases = {
        {0, 10, 8, Prune::None, {0, 2, 4, 6, 8, 10}},
        {0, 10, 8, Prune::Both, {2, 4, 6, 8}},
        {0, 10, 8, Prune::Lower, {2, 4, 6, 8, 10}},
        {10, 0, 8, Prune::Upper, {0, 2, 4, 6, 8}},  // either order
        {0, 1, 8, Prune::None, {0, 0.2, 0.4, 0.6, 0.8, 1.0}},
        // the list reaches one step beyond the range; pruning drops those ends
        {-2.5, 52.5, 8, Prune::None, {-10, 0, 10, 20, 30, 40, 50, 60}},
        {-2.5, 52.5, 8, Prune::Both, {0, 10, 20, 30, 40, 50}},
        // far from the origin the steps still start at simple values
        {1000.0, 1000.5, 4, Prune::None, {1000.0, 1000.2, 1000.4, 1000.6}},
        {-75, 5, 8, Prune::None, {-80, -70, -60, -50, -40, -30, -20, -10, 0, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi << " n=" << c.n);
        expect_values(tick_values(c.lo, c.hi, c.n, c.prune), c.want);
    }
}

TEST(Ticks, AtMostTheAskedIntervalsAtSimpleEvenSteps) {
    const double ranges[][2] = {{0, 50}, {-0.03, 0.07}, {-123.4, 177.7}, {1e-3, 2.7e-3}, {0.1, 67.3}, {-180, 180}};
    for (int n : {3, 5, 8}) {
        for (const auto& r : ranges) {
            SCOPED_TRACE(testing::Message() << r[0] << ".." << r[1] << " n=" << n);
            auto t = tick_values(r[0], r[1], n);
            std::vector<double> in;
            for (double v : t)
                if (v >= r[0] - 1e-12 && v <= r[1] + 1e-12) in.push_back(v);
            ASSERT_GE(in.size(), 2u);
            EXPECT_LE(static_cast<int>(in.size()) - 1, n);
            const double step = in[1] - in[0];
            const double mant = step / std::pow(10.0, std::floor(std::log10(step)));
            EXPECT_TRUE(std::abs(mant - 1) < 1e-9 || std::abs(mant - 2) < 1e-9 || std::abs(mant - 2.5) < 1e-9 ||
                        std::abs(mant - 5) < 1e-9)
                << "step " << step;
            for (std::size_t i = 1; i < in.size(); ++i) EXPECT_NEAR(in[i] - in[i - 1], step, step * 1e-9);
            EXPECT_NEAR(std::remainder(in[0], step), 0.0, step * 1e-9);  // ticks sit on multiples of the step
        }
    }
}

TEST(Ticks, LabelTexts) {
    struct Case {
        std::vector<double> ticks;
        QStringList want;
    };
    const std::vector<Case> cases = {
        {{0, 2.5, 5}, {"0.0", "2.5", "5.0"}},
        {{-10, 0, 10}, {"-10", "0", "10"}},
        {{0.2, 0.4, 0.6000000000000001}, {"0.2", "0.4", "0.6"}},
        {{-0.1, -1e-17, 0.1}, {"-0.1", "0.0", "0.1"}},  // no "-0.0" from a rounding residue
        {{1e9, 2e9}, {"1e+09", "2e+09"}},
    };
    for (const auto& c : cases) EXPECT_EQ(tick_labels(c.ticks), c.want);
    set_unicode_minus(true);
    EXPECT_EQ(tick_labels({-5, 0, 5}), (QStringList{QString::fromUtf8("\u22125"), "0", "5"}));
    set_unicode_minus(false);
}

TEST(Style, ColourCycleAndColourTexts) {
    const std::vector<QString> want = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                       "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
    EXPECT_EQ(colour_cycle(), want);
    Chart c(2);
    auto p = c.panel(0);
    std::vector<QString> got;
    for (int i = 0; i < 11; ++i) {
        if (i == 3) p->plot({0, 1}, {0, 1}, LineOptions{.colour = "#123456"});  // does not take a cycle colour
        got.push_back(p->plot({0, 1}, {0, 1})->colour());
    }
    for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], want[i]);
    EXPECT_EQ(got[10], want[0]);  // wraps round
    EXPECT_EQ(c.panel(1)->plot({0, 1}, {0, 1})->colour(), want[0]);  // each panel has its own cycle
    for (const auto& t : want) EXPECT_TRUE(QColor::isValidColorName(t)) << t.toStdString();

    EXPECT_EQ(parse_colour("#ffffffcc").alpha(), 0xcc);
    EXPECT_EQ(parse_colour("#ffffffcc").rgb() & 0xffffff, 0xffffffu);
    EXPECT_EQ(parse_colour("#2196f3"), QColor(0x21, 0x96, 0xf3));
    for (const char* bad : {"", "#12345", "#ggffff", "nocolour", "#1234567"})
        EXPECT_THROW(parse_colour(bad), support::InvalidValueError) << bad;
}

TEST(Panel, LimitsAsSetFollowDataOrWiden) {
    Chart c;
    auto p = c.panel(0);
    EXPECT_EQ(p->xlim(), (Limits{0, 1}));  // no data yet
    p->plot(ramp(11, 0, 10), ramp(11, -20, 0));
    EXPECT_EQ(p->xlim(), (Limits{-0.5, 10.5}));  // data with a 5% margin
    EXPECT_EQ(p->ylim(), (Limits{-21, 1}));
    p->set_xlim(8, 2);  // lower above upper: kept in that order
    EXPECT_EQ(p->xlim(), (Limits{8, 2}));
    p->set_ylim(3, 3);
    EXPECT_NEAR(p->ylim().first, 2.85, 1e-12);
    EXPECT_NEAR(p->ylim().second, 3.15, 1e-12);
    EXPECT_THROW(p->set_xlim(0, std::nan("")), support::InvalidValueError);
    EXPECT_THROW(p->set_ylim(-INFINITY, 0), support::InvalidValueError);
    EXPECT_EQ(p->xlim(), (Limits{8, 2}));  // a refused limit changes nothing

    c.canvas.draw();
    // the turned axis draws 8 left of 2
    EXPECT_LT(p->to_display(8, 3)->x(), p->to_display(2, 3)->x());
    p->autoscale();
    EXPECT_EQ(p->xlim(), (Limits{-0.5, 10.5}));
}

TEST(Panel, TransformIsYUpAndMatchesPlotArea) {
    Chart c(2);
    auto top = c.panel(0), bottom = c.panel(1);
    EXPECT_FALSE(top->to_display(0, 0));  // no layout before the first draw
    EXPECT_FALSE(top->plot_area());
    top->set_xlim(0, 10);
    top->set_ylim(-40, 0);
    bottom->set_xlim(0, 10);
    bottom->set_ylim(0, 1);
    c.canvas.draw();
    const Bbox a = *top->plot_area(), b = *bottom->plot_area();
    EXPECT_GT(a.y0, b.y1);  // the first panel is the upper one
    EXPECT_GT(a.width(), 500);
    const QPointF lo = *top->to_display(0, -40), hi = *top->to_display(10, 0);
    EXPECT_NEAR(lo.x(), a.x0, 1.0);
    EXPECT_NEAR(lo.y(), a.y0, 1.0);
    EXPECT_NEAR(hi.x(), a.x1, 1.0);
    EXPECT_NEAR(hi.y(), a.y1, 1.0);
    const QPointF back = *top->to_data(lo.x(), lo.y());
    EXPECT_NEAR(back.x(), 0, 1e-9);
    EXPECT_NEAR(back.y(), -40, 1e-9);
    // panels share the left and right edges of their plotting areas
    EXPECT_EQ(a.x0, b.x0);
    EXPECT_EQ(a.x1, b.x1);
    // ticks of an 8-interval locator that drops the outer ticks
    top->set_x_locator({8, Prune::Both});
    expect_values(top->x_ticks(), {2, 4, 6, 8});
}

TEST(Annotation, ExtentAfterDrawFollowsChanges) {
    Chart c;
    auto p = c.panel(0);
    p->set_xlim(0, 10);
    p->set_ylim(0, 10);
    auto ann = p->annotate(QString::fromUtf8("\u25b6 Thru SDD21\n  12.89 GHz, -15.3 dB"), 5, 5, 10, 10);
    EXPECT_FALSE(ann->window_extent());  // nothing laid out yet
    c.canvas.draw();
    const auto e = ann->window_extent();
    ASSERT_TRUE(e);
    const QPointF anchor = *p->to_display(5, 5);
    const double pad = 0.3 * 7 * 96 / 72;
    EXPECT_NEAR(e->x0, anchor.x() + 10 * 96.0 / 72 - pad, 1.0);  // offset in points, y up
    EXPECT_NEAR(e->y0, anchor.y() + 10 * 96.0 / 72 - pad, 1.0);
    EXPECT_GT(e->width(), 40);
    EXPECT_GT(e->height(), 18);  // two lines

    ann->set_offset(-80, -18);  // measured for the new offset without another draw
    const auto moved = *ann->window_extent();
    EXPECT_NEAR(moved.x0 - e->x0, -90 * 96.0 / 72, 1.0);
    EXPECT_NEAR(moved.y0 - e->y0, -28 * 96.0 / 72, 1.0);
    ann->set_text("x");
    EXPECT_LT(ann->window_extent()->width(), e->width());
    ann->set_anchor(20, 5);  // anchor outside the plotting area: not drawn, no extent
    EXPECT_FALSE(ann->window_extent());
    ann->set_anchor(5, 5);
    ann->set_visible(false);
    EXPECT_FALSE(ann->window_extent());
    ann->set_visible(true);
    ann->remove();
    EXPECT_FALSE(ann->attached());
    EXPECT_FALSE(ann->window_extent());
    EXPECT_TRUE(p->annotations().empty());
}

TEST(Canvas, DeferredDrawsShareOneDraw) {
    Chart c;
    c.panel(0)->plot({0, 1}, {0, 1});
    QSignalSpy spy(&c.canvas, &Canvas::drawn);
    for (int i = 0; i < 5; ++i) c.canvas.draw_idle();
    EXPECT_EQ(spy.count(), 0);  // returns at once
    EXPECT_TRUE(c.canvas.draw_pending());
    QApplication::processEvents();
    EXPECT_EQ(spy.count(), 1);
    QApplication::processEvents();
    EXPECT_EQ(spy.count(), 1);
    c.canvas.draw_idle();
    c.canvas.draw();  // a draw meanwhile serves the request
    QApplication::processEvents();
    EXPECT_EQ(spy.count(), 2);
}

TEST(Canvas, MouseEventsCarryPanelAndDataPosition) {
    Chart c(2);
    for (auto& p : c.fig().panels()) {
        p->set_xlim(0, 10);
        p->set_ylim(-1, 1);
    }
    c.fig().set_suptitle("chart");
    c.canvas.draw();
    QWidget* view = c.fig().widget();
    const double h = view->height();
    auto widget_pos = [&](const PanelPtr& p, double x, double y) {
        const QPointF d = *p->to_display(x, y);
        return QPointF(d.x(), h - d.y());
    };
    QSignalSpy press(&c.canvas, &Canvas::button_press_event);
    QSignalSpy motion(&c.canvas, &Canvas::motion_notify_event);
    QSignalSpy release(&c.canvas, &Canvas::button_release_event);
    auto send = [&](QEvent::Type t, QPointF pos, Qt::MouseButton b, Qt::MouseButtons held) {
        QMouseEvent ev(t, pos, view->mapToGlobal(pos), b, held, Qt::NoModifier);
        QApplication::sendEvent(view, &ev);
    };
    struct Case {
        int panel;  // -1: outside every panel
        QPointF pos;
        Qt::MouseButton button;
        int want_button;
    };
    const std::vector<Case> cases = {
        {1, widget_pos(c.panel(1), 3, 0.5), Qt::RightButton, 3},
        {0, widget_pos(c.panel(0), 7.5, -0.25), Qt::LeftButton, 1},
        {0, widget_pos(c.panel(0), 1, 0.9), Qt::MiddleButton, 2},
        {-1, QPointF(2, 2), Qt::LeftButton, 1},  // the figure's corner
        {-1, widget_pos(c.panel(1), -0.5, 0), Qt::LeftButton, 1},  // left of the plotting area, in the tick labels
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& k = cases[i];
        SCOPED_TRACE(i);
        send(QEvent::MouseButtonPress, k.pos, k.button, k.button);
        send(QEvent::MouseMove, k.pos, Qt::NoButton, k.button);
        send(QEvent::MouseButtonRelease, k.pos, k.button, Qt::NoButton);
        ASSERT_EQ(press.count(), static_cast<int>(i + 1));
        const auto ev = press.last()[0].value<MouseEvent>();
        EXPECT_EQ(ev.button, k.want_button);
        EXPECT_NEAR(ev.x, k.pos.x(), 1e-9);
        EXPECT_NEAR(ev.y, h - k.pos.y(), 1e-9);
        for (const auto& e : {ev, motion.last()[0].value<MouseEvent>(), release.last()[0].value<MouseEvent>()}) {
            if (k.panel < 0) {
                EXPECT_EQ(e.panel, nullptr);
                EXPECT_FALSE(e.xdata);
            } else {
                EXPECT_EQ(e.panel, c.panel(k.panel));
                const QPointF want = *c.panel(k.panel)->to_data(e.x, e.y);
                ASSERT_TRUE(e.xdata && e.ydata);
                EXPECT_NEAR(*e.xdata, want.x(), 1e-9);
                EXPECT_NEAR(*e.ydata, want.y(), 1e-9);
            }
        }
    }
    EXPECT_NEAR(*press.at(0)[0].value<MouseEvent>().xdata, 3, 0.02);
    EXPECT_NEAR(*press.at(0)[0].value<MouseEvent>().ydata, 0.5, 0.01);
}

TEST(Figure, PngSizeCropAndFreshState) {
    Chart c(4, QSize(800, 600));
    c.fig().set_suptitle(QString::fromUtf8("通道 thru.s4p"), "#222222", 10);
    for (auto& p : c.fig().panels()) {
        p->plot(ramp(100, 0, 50), ramp(100, -40, 0));
        p->set_title("SDD21 (dB)", 8, 4);
        p->set_xlabel("Frequency (GHz)", 8);
    }
    c.canvas.draw();

    const QByteArray full = c.fig().to_png(150, false);
    QImage img;
    ASSERT_TRUE(img.loadFromData(full, "PNG"));
    EXPECT_EQ(img.width(), 1250);  // 800 × 150/96
    EXPECT_EQ(img.height(), 938);
    EXPECT_NEAR(img.dotsPerMeterX() * 0.0254, 150, 0.5);

    QImage tight;
    ASSERT_TRUE(tight.loadFromData(c.fig().to_png(150), "PNG"));
    EXPECT_LE(tight.width(), 1250);
    EXPECT_LE(tight.height(), 938);
    EXPECT_GT(tight.width(), 1100);  // the crop takes only the empty border
    EXPECT_GT(tight.height(), 800);

    // a change made just before the image is in it, without a draw in between
    auto red = c.panel(0)->plot({0, 50}, {-20, -20}, LineOptions{.colour = "#ff0000", .width_pt = 6});
    auto count_red = [](const QImage& im) {
        int n = 0;
        for (int y = 0; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x) {
                const QColor px = im.pixelColor(x, y);
                if (px.red() > 240 && px.green() < 30 && px.blue() < 30) ++n;
            }
        return n;
    };
    QImage with_red;
    ASSERT_TRUE(with_red.loadFromData(c.fig().to_png(150), "PNG"));
    EXPECT_GT(count_red(with_red), 1000);
    red->set_visible(false);
    QImage without_red;
    ASSERT_TRUE(without_red.loadFromData(c.fig().to_png(150), "PNG"));
    EXPECT_EQ(count_red(without_red), 0);
}

// Out of memory part way through an image: the image is refused as a whole,
// never given without some of its curves. The limits step from too little
// for the image itself to enough for everything, through the ones where only
// the lines' own memory is missing.
TEST(Figure, PngOutOfMemoryIsAFailureNotAnImageWithoutCurves) {
    if (const std::string why = test_support::limited_child_unavailable(); !why.empty()) GTEST_SKIP() << why;
    Chart c(1, QSize(800, 600));
    for (int i = 0; i < 400; ++i)
        c.panel(0)->plot(ramp(2000, 0, 50), ramp(2000, -40 + 0.01 * i, -i * 0.01),
                         LineOptions{.colour = "#ff0000", .width_pt = 2});
    int refused = 0, whole = 0;
    for (long spare_mb = 2; spare_mb <= 40; spare_mb += 2) {
        SCOPED_TRACE(spare_mb);
        const int code = test_support::run_limited(spare_mb, [&] {
            try {
                QImage img;
                if (!img.loadFromData(c.fig().to_png(150, false), "PNG")) return 3;
                return red_pixels(img) > 10000 ? 0 : 1;
            } catch (const support::OSError&) {
                return 2;
            } catch (const std::bad_alloc&) {
                return 4;
            }
        });
        EXPECT_NE(code, 1) << "an image without its curves";
        refused += code == 2;
        whole += code == 0;
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(whole, 0);
}

namespace {

// The tick marks drawn on the bottom and left edges of the lowest panel of an
// image: the frame lines are the longest dark runs, the ticks hang outside them.
struct DrawnTicks {
    int x = 0, y = 0;
};

DrawnTicks count_drawn_ticks(const QImage& img) {
    auto dark = [&img](int x, int y) { return qGray(img.pixel(x, y)) < 100; };
    auto longest_run = [&](bool rows, int line) {
        int best = 0, run = 0;
        const int n = rows ? img.width() : img.height();
        for (int i = 0; i < n; ++i) {
            run = (rows ? dark(i, line) : dark(line, i)) ? run + 1 : 0;
            best = std::max(best, run);
        }
        return best;
    };
    int bottom = -1, left = -1;
    for (int y = img.height() - 1; y >= 0 && bottom < 0; --y)
        if (longest_run(true, y) > img.width() / 2) bottom = y;
    for (int x = 0; x < img.width() && left < 0; ++x)
        if (longest_run(false, x) > img.height() / 4) left = x;
    DrawnTicks t;
    if (bottom < 0 || left < 0) return t;
    auto runs = [&](bool rows, int line, int from, int to) {
        int n = 0;
        bool in = false;
        for (int i = from; i < to; ++i) {
            const bool d = rows ? dark(i, line) : dark(line, i);
            if (d && !in) ++n;
            in = d;
        }
        return n;
    };
    t.x = runs(true, bottom + 3, left - 1, img.width());
    // the left edge up to the lowest panel's top: its frame run ends there
    int top = bottom;
    while (top > 0 && dark(left, top - 1)) --top;
    t.y = runs(false, left - 3, top - 1, bottom + 2);
    return t;
}

}  // namespace

TEST(Figure, EveryDrawingHasTheTicksOfItsRealSize) {
    auto build = [](Figure& fig) {
        fig.clear();
        auto p = fig.add_panel();
        p->plot({0, 50}, {-100, 0});
        p->set_xlim(0, 50);
        p->set_ylim(-100, 0);
        return p;
    };
    Chart c(0, QSize(800, 600));
    for (int drawing = 0; drawing < 3; ++drawing) {
        SCOPED_TRACE(drawing);
        auto p = build(c.fig());  // a full redraw: new panels each time
        c.canvas.draw();
        const DrawnTicks t = count_drawn_ticks(c.fig().widget()->grab().toImage());
        EXPECT_EQ(t.x, 6);  // 0, 10, … 50, not only the ends
        EXPECT_EQ(t.y, 6);  // -100, -80, … 0
        EXPECT_EQ(static_cast<int>(p->x_ticks().size()), t.x);
        EXPECT_EQ(static_cast<int>(p->y_ticks().size()), t.y);
    }
    // An image of a figure never drawn, at a size other than the widget's.
    Canvas unshown;
    build(unshown.figure());
    unshown.figure().resize(QSize(150, 40));
    QImage img;
    ASSERT_TRUE(img.loadFromData(unshown.figure().to_png(96, false), "PNG"));
    const DrawnTicks t = count_drawn_ticks(img);
    EXPECT_EQ(t.x, 6);
    EXPECT_EQ(t.y, 6);
}

TEST(Figure, PngOfAFigureNeverShownHasAFigureSize) {
    Canvas canvas;
    canvas.figure().add_panels(4);
    for (auto& p : canvas.figure().panels()) p->plot(ramp(100, 0, 50), ramp(100, -40, 0));
    QImage img;
    // Never shown and never squeezed: the figure's own size.
    ASSERT_TRUE(img.loadFromData(canvas.figure().to_png(150, false), "PNG"));
    EXPECT_EQ(img.size(), canvas.figure().size() * 150 / 96);
    // A chart in a tab not yet opened, which the tab's layout gave a few pixels.
    canvas.figure().resize(QSize(150, 40));
    ASSERT_TRUE(img.loadFromData(canvas.figure().to_png(150, false), "PNG"));
    EXPECT_EQ(img.width(), 1500);  // 960 × 150/96
    EXPECT_EQ(img.height(), 1125);
    EXPECT_EQ(canvas.figure().size(), QSize(150, 40));  // the widget itself is left alone
}

TEST(Figure, ClearDetachesEverything) {
    Chart c(2);
    auto p = c.panel(0);
    auto line = p->plot({0, 1}, {0, 1}, LineOptions{.label = "Thru SDD21"});
    auto dot = p->add_dot(0.5, 0.5);
    auto ann = p->annotate("m", 0.5, 0.5, 10, 10);
    c.fig().set_suptitle("t");
    c.canvas.draw();
    c.fig().clear();
    EXPECT_TRUE(c.fig().panels().empty());
    EXPECT_TRUE(c.fig().suptitle().isEmpty());
    EXPECT_FALSE(p->attached());
    for (bool a : {line->attached(), dot->attached(), ann->attached()}) EXPECT_FALSE(a);
    EXPECT_EQ(line->panel(), nullptr);
    // a detached piece keeps its state and takes changes without harm
    line->set_visible(false);
    line->set_data({1, 2, 3}, {4, 5, 6});
    EXPECT_EQ(line->label(), "Thru SDD21");
    EXPECT_EQ(line->x().size(), 3u);
    line->remove();
    EXPECT_FALSE(p->to_display(0, 0));
    c.canvas.draw();  // an empty figure draws
    auto fresh = c.fig().add_panel();
    EXPECT_NE(fresh, p);
    EXPECT_EQ(c.fig().panels().size(), 1u);
}

TEST(Line, SortedAndUnsortedDataAreBothDrawn) {
    // Sorted x goes through the line raster, x that turns back through the
    // drawing library's own graph; either way the line is on the image.
    struct Case {
        const char* name;
        std::vector<double> x, y;
    };
    const std::vector<Case> cases = {
        {"rising", {0, 2, 4, 6, 8, 10}, {1, 3, 2, 5, 4, 6}},
        {"falling", {10, 8, 6, 4, 2, 0}, {1, 3, 2, 5, 4, 6}},
        {"turning back", {0, 10, 5, 0}, {0, 0, 8, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Chart c;
        auto p = c.panel(0);
        p->set_xlim(-1, 11);
        p->set_ylim(-1, 9);
        p->plot(k.x, k.y, LineOptions{.colour = "#ff0000", .width_pt = 3});
        c.canvas.draw();
        const QImage img = c.fig().widget()->grab().toImage();
        const int red = red_pixels(img);
        EXPECT_GT(red, 1500);  // a few hundred pixels of path, four pixels wide
    }
}

TEST(Line, DataVisibilityRemoval) {
    Chart c;
    auto p = c.panel(0);
    auto a = p->plot({0, 1, 2}, {1, 2, 3}, LineOptions{.colour = "#2196f3", .style = LineStyle::Dashed, .alpha = 0.85});
    auto b = p->plot({0, 1}, {0, 0});
    EXPECT_EQ(a->colour(), "#2196f3");
    EXPECT_EQ(a->style(), LineStyle::Dashed);
    EXPECT_EQ(a->panel(), p);
    EXPECT_THROW(a->set_data({0, 1}, {1}), support::InvalidValueError);
    EXPECT_EQ(a->x().size(), 3u);  // refused data leaves the old data
    a->set_data({0, 100}, {std::nan(""), 7});
    EXPECT_EQ(p->xlim(), (Limits{-5, 105}));  // the point with a non-finite value takes no part
    b->remove();
    EXPECT_EQ(p->xlim(), (Limits{94.5, 105.5}));  // one point: widened by 5%, then the margin
    a->set_visible(false);
    EXPECT_FALSE(a->visible());
    a->remove();
    EXPECT_TRUE(p->lines().empty());
    EXPECT_EQ(a->panel(), nullptr);
    EXPECT_THROW(p->plot({0}, {0}, LineOptions{.colour = "blurple"}), support::InvalidValueError);
    EXPECT_TRUE(p->lines().empty());
}

TEST(Figure, OutlivesItsCanvasAndHandlesOutliveTheFigure) {
    auto fig = std::make_shared<Figure>("#f8f8f8");
    LinePtr line;
    AnnotationPtr ann;
    {
        Canvas canvas(fig);
        canvas.resize(400, 300);
        canvas.show();
        auto ax = fig->add_panel();
        line = ax->plot({0, 1}, {0, 1});
        ann = ax->annotate("m", 0.5, 0.5, 10, 10);
        canvas.draw();
        canvas.draw_idle();  // a request left pending when the canvas goes
    }
    QApplication::processEvents();
    QImage img;
    ASSERT_TRUE(img.loadFromData(fig->to_png(96, false), "PNG"));  // the figure still renders
    EXPECT_EQ(img.size(), QSize(400, 300));
    fig.reset();
    EXPECT_FALSE(line->attached());
    EXPECT_FALSE(ann->window_extent());
    line->set_visible(false);
    ann->set_text("still safe");
}

TEST(Line, DashedLinesZoomedFarInEndAndShow) {
    // Zoomed a billion times in on a point of each line: sorted data goes
    // through the line raster, data that turns back through the drawing
    // library's graph and our dashes. Both end, on screen and as an image, and
    // show their dashes through the middle.
    struct Case {
        const char* name;
        std::vector<double> x, y;
    };
    const std::vector<Case> cases = {
        {"sorted", {0, 10}, {8, 0}},
        {"turning back", {0, 10, 5, 0}, {0, 0, 8, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Chart c;
        auto p = c.panel(0);
        p->plot(k.x, k.y, LineOptions{.colour = "#ff0000", .width_pt = 3, .style = LineStyle::Dashed});
        p->set_xlim(7.5 - 1e-9, 7.5 + 1e-9);  // (7.5, 2) and (7.5, 4) lie on the lines
        const double ym = k.y.size() == 2 ? 2 : 4;
        p->set_ylim(ym - 1e-9, ym + 1e-9);
        c.canvas.draw();
        const QImage img = c.fig().widget()->grab().toImage();
        const int red = red_pixels(img);
        EXPECT_GT(red, 300);
        EXPECT_FALSE(c.fig().to_png(100).isEmpty());
    }
}

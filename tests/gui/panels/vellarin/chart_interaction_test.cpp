// Axis range, mouse events through the canvas, remote chart operations, the
// chart image and the marker list.

#include "chart_test_helpers.h"

#include "gui/widgets/helpers/dialogs.h"

#include <QAction>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QImage>
#include <QMenu>
#include <QTest>
#include <cmath>

using namespace chart_testing;
using vellarin::ChartMarkerPtr;

namespace {

// Turns a level in dB into an amplitude ratio: 0 dB gives 1, and -20 dB gives 0.1.
double from_db(double db) { return std::pow(10.0, db / 20.0); }

// Draws one thru and one FEXT whose levels fall evenly, so positions can be worked out by hand. At
// f GHz the thru lies at -f dB and the FEXT at -(8 + 2f) dB: at 3 GHz that is -3 and -14.
class InteractionTest : public ChartTest {
protected:
    void SetUp() override {
        ChartTest::SetUp();
        thru = flat_net(grid, [](int k) { return from_db(-(k + 1.0)); });
        fext = flat_net(grid, [](int k) { return from_db(-(10.0 + 2 * k)); });
        draw(thru, {{"f", fext}});
        // The first subplot, SDD21. It is held by shared pointer, so after another draw() it still
        // refers to the subplot of the earlier drawing.
        ax = panels()[0];
    }
    ChartMarkerPtr marker(std::size_t i) const { return panel->_markers.at(i); }
    QWidget* view() const { return panel->_fig->widget(); }
    // The widget position of a data point of a subplot.
    QPoint at(const vellarin::ChartSubplot& p, double x, double y) const {
        const QPointF d = *p->to_display(x, y);
        // Display coordinates count y upwards from the bottom edge, widget coordinates downwards
        // from the top. In a view 400 pixels high, a display y of 100 becomes 300.
        return QPoint(qRound(d.x()), qRound(view()->height() - d.y()));
    }
    // A mouse event of the facility at a display point.
    plotting::MouseEvent event_at(const vellarin::ChartSubplot& p, double dx, double dy, int button = 1) const {
        plotting::MouseEvent ev;
        ev.panel = p;
        ev.button = button;
        ev.x = dx;
        ev.y = dy;
        // Data and display coordinates must describe the same point, so the data side is computed
        // from the display side.
        const QPointF d = *p->to_data(dx, dy);
        ev.xdata = d.x();
        ev.ydata = d.y();
        return ev;
    }

    // Frequencies in GHz. The index is the frequency less one, so 5 GHz has index 4.
    std::vector<double> grid{1, 2, 3, 4, 5, 6, 7, 8};
    std::shared_ptr<const network::Network> thru, fext;
    vellarin::ChartSubplot ax;
};

TEST_F(InteractionTest, AxisRangeDialogAndReset) {
    widget_helpers::FakeDialogs fake;
    std::vector<double> shown;
    std::optional<std::vector<double>> typed;
    bool ok = true;
    // Runs in place of the modal dialog, which would wait for a user. It captures shown, typed and
    // ok by reference, so each step below sets them and then opens the dialog.
    fake.on_exec = [&](QDialog* d) {
        shown.clear();
        // The boxes are used in the order they are found: low x, high x, low y, high y. Reordering
        // them in the dialog would mix up the values typed here.
        const auto boxes = d->findChildren<QDoubleSpinBox*>();
        for (auto* b : boxes) shown.push_back(b->value());
        if (typed)
            for (int i = 0; i < 4; ++i) boxes.at(i)->setValue((*typed)[std::size_t(i)]);
        return ok ? int(QDialog::Accepted) : int(QDialog::Rejected);
    };
    const auto initial_x = ax->xlim(), initial_y = ax->ylim();
    const auto other_y = panels()[1]->ylim();

    // Values are typed and then refused, so unchanged limits show that the boxes take effect on
    // acceptance alone.
    ok = false;
    typed = std::vector<double>{0, 1, 2, 3};
    panel->_set_axis_range_dialog(ax);
    EXPECT_EQ(ax->xlim(), initial_x);
    EXPECT_EQ(ax->ylim(), initial_y);

    ok = true;
    typed = std::vector<double>{9.0, 2.123456, -50.0, 5.0};  // low above high stays so
    panel->_set_axis_range_dialog(ax);
    EXPECT_EQ(shown.size(), 4u);
    EXPECT_NEAR(shown[0], std::round(initial_x.first * 1e4) / 1e4, 1e-12);
    // The boxes hold four decimals, so the typed 2.123456 arrives as 2.1235.
    EXPECT_EQ(ax->xlim(), (plotting::Limits{9.0, 2.1235}));
    EXPECT_EQ(ax->ylim(), (plotting::Limits{-50.0, 5.0}));
    typed.reset();
    panel->_set_axis_range_dialog(ax);  // a second opening shows the changed limits
    EXPECT_EQ(shown, (std::vector<double>{9.0, 2.1235, -50.0, 5.0}));

    // After an autoscale too, reset goes back to the limits of the last redraw.
    panel->_on_curve_toggle(ax.get(), 1, false);
    panel->_reset_axis_range(ax);
    EXPECT_EQ(ax->xlim(), initial_x);
    EXPECT_EQ(ax->ylim(), initial_y);
    EXPECT_EQ(panels()[1]->ylim(), other_y);
    const auto old = ax;
    draw(thru);
    // Lets the draw requested by the new drawing run first, so that a pending draw afterwards can
    // come from the reset call alone.
    QApplication::processEvents();
    panel->_reset_axis_range(old);  // a subplot of an earlier drawing: no entry, no change
    EXPECT_TRUE(panel->_canvas->draw_pending());
}

TEST_F(InteractionTest, HitTestPrefersLabelsThenTheNearestDotWithin15Pixels) {
    panel->_add_marker(ax, 3.0, -3.0);
    panel->_add_marker(ax, 6.0, -6.0);
    // Labels have to be drawn once before their extent on screen is known.
    panel->_canvas->draw();
    QPointF d0 = *ax->to_display(3.0, -3.0);
    // The dots alone first: labels out of the way.
    marker(0)->ann->set_visible(false);
    marker(1)->ann->set_visible(false);
    struct Case {
        double dx, dy;
        int expected;  // marker index or -1
    };
    // The reach is a true distance and excludes 15 itself. Diagonally, 10.6 pixels each way make
    // 14.99, a hit, while 10.7 each way make 15.13, a miss.
    const Case cases[] = {
        {0, 0, 0}, {14.9, 0, 0}, {15.0, 0, -1}, {0, -10, 0}, {-10.6, -10.6, 0}, {-10.7, -10.7, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dx);
        const auto hit = panel->_hit_marker(ax, event_at(ax, d0.x() + c.dx, d0.y() + c.dy));
        EXPECT_EQ(hit, c.expected < 0 ? nullptr : marker(std::size_t(c.expected)));
    }
    // Inside the second label, however near the first dot.
    marker(0)->ann->set_visible(true);
    marker(1)->ann->set_visible(true);
    marker(1)->ann->set_anchor(3.0, -3.0);
    marker(1)->ann->set_offset(-5, -5);
    panel->_canvas->draw();
    // The click lies exactly on the first dot but also inside the second marker's label, and the
    // label wins.
    EXPECT_EQ(panel->_hit_marker(ax, event_at(ax, d0.x(), d0.y())), marker(1));
    const plotting::Bbox bb = *marker(1)->ann->window_extent();
    // The corner of the label box still counts as inside.
    EXPECT_EQ(panel->_hit_marker(ax, event_at(ax, bb.x0, bb.y0)), marker(1));
    // Hidden label: not hit through it, its dot still is.
    panel->_on_curve_toggle(ax.get(), 0, false);
    panel->_canvas->draw();
    const QPointF d1 = *ax->to_display(6.0, -6.0);
    // A box without size, used as a point 100 pixels to the right of the second dot and so well
    // out of its reach.
    const plotting::Bbox far{d1.x() + 100, d1.y(), d1.x() + 100, d1.y()};
    EXPECT_EQ(panel->_hit_marker(ax, event_at(ax, far.x0, far.y0)), nullptr);
    EXPECT_EQ(panel->_hit_marker(ax, event_at(ax, d1.x() + 3, d1.y())), marker(1));
}

TEST_F(InteractionTest, DragThroughTheCanvasFollowsTheOwnCurve) {
    panel->_add_marker(ax, 2.0, -2.0);  // on the thru
    panel->_canvas->draw();
    const auto m = marker(0);
    QTest::mousePress(view(), Qt::LeftButton, {}, at(ax, 2.0, -2.0));
    ASSERT_EQ(panel->_dragging_marker, m);
    // Right over FEXT 1 at 5 GHz: the marker stays on the thru.
    QTest::mouseMove(view(), at(ax, 5.2, -18.0));
    // The pointer at 5.2 GHz snaps to the grid point at 5. The level then comes from the marker's
    // own curve, -5 dB, and not from the pointer at -18.
    EXPECT_DOUBLE_EQ(m->freq, 5.0);
    EXPECT_EQ(m->idx, 4);
    EXPECT_NEAR(m->db, -5.0, 1e-9);
    EXPECT_EQ(m->curve_idx, 0);
    EXPECT_DOUBLE_EQ(m->line->x(), 5.0);
    EXPECT_EQ(m->ann->text(), panel->_marker_label(0, ax, 5.0, m->db));
    // Moving only requests a draw, so many mouse moves in a row need not each redraw the chart.
    EXPECT_TRUE(panel->_canvas->draw_pending());
    // Into another subplot: nothing moves.
    QTest::mouseMove(view(), at(panels()[1], 7.0, 0.0));
    EXPECT_DOUBLE_EQ(m->freq, 5.0);
    QTest::mouseRelease(view(), Qt::LeftButton, {}, at(panels()[1], 7.0, 0.0));
    // The release ends the drag even though it happens over another subplot. Otherwise the marker
    // would stick to the pointer.
    EXPECT_EQ(panel->_dragging_marker, nullptr);
    QTest::mouseMove(view(), at(ax, 7.0, -7.0));
    EXPECT_DOUBLE_EQ(m->freq, 5.0);
    // Middle button and presses outside every subplot do nothing.
    QTest::mousePress(view(), Qt::MiddleButton, {}, at(ax, 5.0, -5.0));
    QTest::mousePress(view(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(panel->_dragging_marker, nullptr);
}

TEST_F(InteractionTest, ContextMenuEntriesAndTheirActions) {
    std::vector<bool> enabled;
    // Position of the entry to pick, with separators left out of the count. -1 closes the menu
    // without a choice.
    int choose = -1;
    // Takes the place of running the menu, which would wait for a user. The returned action is
    // what the panel then carries out, with nullptr for a dismissed menu.
    panel->_exec_chart_menu = [&](QMenu* menu) -> QAction* {
        enabled.clear();
        QList<QAction*> entries;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) entries << a;
        for (QAction* a : entries) enabled.push_back(a->isEnabled());
        return choose < 0 ? nullptr : entries.at(choose);
    };
    const auto right_click = [&](const vellarin::ChartSubplot& p, double x, double y) {
        QTest::mousePress(view(), Qt::RightButton, {}, at(p, x, y));
        QTest::mouseRelease(view(), Qt::RightButton, {}, at(p, x, y));
    };
    right_click(ax, 3.0, -3.0);
    // Entries 2 to 4 need a marker to work on and are disabled while there is none.
    EXPECT_EQ(enabled, (std::vector<bool>{true, true, false, false, false, true, true}));
    EXPECT_TRUE(panel->_markers.empty());

    choose = 0;  // add at the click, on the curve nearest in level
    right_click(ax, 3.0, -13.0);
    ASSERT_EQ(panel->_markers.size(), 1u);
    // At 3 GHz the click at -13 dB is 10 dB away from the thru but 1 dB from the FEXT at -14, so
    // curve 1 gets the marker.
    EXPECT_EQ(marker(0)->curve_idx, 1);
    EXPECT_DOUBLE_EQ(marker(0)->freq, 3.0);
    panel->_canvas->draw();

    choose = 1;  // on every visible curve of every subplot
    right_click(panels()[1], 6.1, -240.0);
    // Two curves in each of four subplots add eight markers to the first one.
    EXPECT_EQ(panel->_markers.size(), 9u);

    // Delete nearest on a marker passes that marker's frequency.
    choose = 2;
    panel->_canvas->draw();
    right_click(ax, 3.0, -14.0);  // on the first marker's dot
    EXPECT_EQ(panel->_markers.size(), 8u);
    // The survivors all lie at 6 GHz, so the one removed was the marker under the pointer at 3
    // GHz.
    for (const auto& m : panel->_markers) EXPECT_DOUBLE_EQ(m->freq, 6.0);

    choose = 3;  // clear this subplot
    right_click(ax, 1.0, -1.0);
    EXPECT_EQ(panel->_markers.size(), 6u);

    choose = 6;  // reset range
    // The narrowed range makes the reset visible and still contains the point clicked next.
    ax->set_xlim(2, 3);
    right_click(ax, 2.5, -2.5);
    EXPECT_EQ(ax->xlim(), panel->_initial_limits.at(ax.get()).first);
    // Six markers remain in other subplots, yet the entry is disabled: what counts is the subplot
    // that was clicked.
    EXPECT_EQ(enabled[2], false);
}

TEST_F(InteractionTest, SubplotKeywordsResolveByTitle) {
    // Turns the resolved subplots into their positions in the drawing, which are easier to compare
    // than pointers.
    const auto sub = [&](const QString& k) {
        QList<int> out;
        for (const auto& p : panel->_resolve_subplot_axes(k))
            out << int(std::find(panels().begin(), panels().end(), p) - panels().begin());
        return out;
    };
    struct Case {
        QString key;
        QList<int> expected;
    };
    // A keyword must match as a whole: " 1" is not trimmed and "12" does not mean 1 and 2. The
    // fourth subplot has no keyword of its own, so "SDD12" finds nothing, and it is reached
    // through "0" or "all".
    const Case cases[] = {
        {"s21", {0}}, {"Sdd21", {0}}, {"1", {0}}, {"SDD11", {1}}, {"2", {1}}, {"s22", {2}}, {"3", {2}},
        {"0", {0, 1, 2, 3}}, {"all", {0, 1, 2, 3}}, {"SDD12", {}}, {"12", {}}, {" 1", {}}, {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(sub(c.key), c.expected) << c.key.toStdString();
    // The FEXT is drawn in all four subplots but listed once, at its first place.
    EXPECT_EQ(panel->get_chart_curve_names(), (QStringList{"Thru SDD21", "FEXT 1", "Thru SDD11", "Thru SDD22",
                                                           "Thru SDD12"}));
    EXPECT_EQ(panel->get_chart_curve_names("S11"), (QStringList{"Thru SDD11", "FEXT 1"}));
    EXPECT_TRUE(panel->get_chart_curve_names("SDD12").isEmpty());

    panel->_subplot_radios.at("sdd11")->click();
    // With a single subplot on display, keywords search what is drawn now: SDD21 is gone and "ALL"
    // finds one.
    EXPECT_EQ(sub("SDD21"), QList<int>{});
    EXPECT_EQ(sub("ALL"), QList<int>{0});
    // Two-port subplots: reached by "all" only, their titles hold no SDD term.
    draw(make_net({1, 2}, 2, [](int, int, int) { return Complex(0.1, 0); }));
    EXPECT_EQ(sub("0"), (QList<int>{0, 1}));
    EXPECT_EQ(sub("SDD21"), QList<int>{});
}

TEST_F(InteractionTest, RemoteVisibilityClearAndTab) {
    panel->_add_marker(ax, 2.0, -12.0);  // on FEXT 1 of SDD21
    panel->_add_marker(panels()[1], 2.0, 0.0);
    panel->scpi_set_curve_visible("ALL", "fext 1", false);  // letter case counts
    for (std::size_t p = 0; p < 4; ++p) EXPECT_TRUE(curves(p)[1].line->visible());
    panel->scpi_set_curve_visible("ALL", "FEXT 1", false);
    for (std::size_t p = 0; p < 4; ++p) EXPECT_FALSE(curves(p)[1].line->visible());
    EXPECT_FALSE(marker(0)->ann->visible());
    // The check boxes keep their state when curves are hidden remotely, so they do not tell
    // whether a curve is visible.
    for (auto* b : panel->_toggle_container->findChildren<QCheckBox*>()) EXPECT_TRUE(b->isChecked());
    EXPECT_EQ(panel->get_marker_info().front().curve, "FEXT 1");  // hidden, still listed
    panel->scpi_set_curve_visible("S21", "FEXT 1", true);
    EXPECT_TRUE(curves(0)[1].line->visible());
    EXPECT_FALSE(curves(1)[1].line->visible());
    EXPECT_TRUE(marker(0)->ann->visible());

    // Clears the pending draws, so the check below shows that a keyword matching no subplot still
    // requests one.
    QApplication::processEvents();
    panel->scpi_clear_markers_subplot("nothing");
    EXPECT_EQ(panel->_markers.size(), 2u);
    EXPECT_TRUE(panel->_canvas->draw_pending());
    panel->scpi_clear_markers_subplot("sdd11");
    ASSERT_EQ(panel->_markers.size(), 1u);
    EXPECT_EQ(marker(0)->ax, ax);

    struct Case {
        QString name;
        int index;
    };
    // A tab is chosen by name, in any of the letter cases tried here, or by its index counted from
    // zero.
    const Case tabs[] = {{"chart", 2}, {"2", 2}, {"CHARTS", 2}, {"Log", 4}, {"summary", 0}, {"report", 3}};
    for (const Case& c : tabs) {
        panel->scpi_set_active_tab(c.name);
        EXPECT_EQ(panel->_tabs->currentIndex(), c.index) << c.name.toStdString();
    }

    // Export with a path and no records: no dialog, no message.
    widget_helpers::FakeDialogs fake;
    panel->scpi_export_pdf("/tmp/never_written.pdf");
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(InteractionTest, PngAt150DpiAndMarkerList) {
    panel->_add_marker(ax, 2.0, -2.0);
    panel->_add_marker(ax, 2.0, -2.0);
    // 9 GHz lies beyond the end of the grid, so the marker settles on the last point, 8 GHz.
    panel->_add_marker(panels()[1], 9.0, 0.0);
    panel->_chart_lines.at(ax.get()).resize(1);  // a marker whose curve is gone
    panel->_add_marker(ax, 1.0, -11.0);
    // Index 3 is past the shortened curve list. The marker must still be listed, with an empty
    // curve name.
    panel->_markers.back()->curve_idx = 3;
    const auto info = panel->get_marker_info();
    ASSERT_EQ(info.size(), 4);
    EXPECT_EQ(info[0], (vellarin::MarkerInfo{titles()[0], "Thru SDD21", 2.0, marker(0)->db}));
    EXPECT_EQ(info[1], info[0]);
    EXPECT_EQ(info[2].subplot, titles()[1]);
    EXPECT_DOUBLE_EQ(info[2].freq_ghz, 8.0);
    EXPECT_EQ(info[3].curve, "");
    EXPECT_EQ(panel->get_marker_info(), info);

    const auto png = panel->get_chart_png();
    ASSERT_TRUE(png.has_value());
    EXPECT_TRUE(png->startsWith("\x89PNG"));
    QImage img;
    ASSERT_TRUE(img.loadFromData(*png, "PNG"));
    const QSize fig = panel->_fig->size();
    // Scales from 96 to 150 dots per inch, a factor of 1.5625. A figure 800 pixels wide may thus
    // give at most 1251 pixels and must give more than 1000.
    const double scale = 150.0 / 96.0;
    EXPECT_LE(img.width(), qRound(fig.width() * scale) + 1);
    EXPECT_LE(img.height(), qRound(fig.height() * scale) + 1);
    EXPECT_GT(img.width(), fig.width() * scale * 0.8);
    EXPECT_GT(img.height(), fig.height() * scale * 0.8);

    // Every curve hidden: still an image.
    for (std::size_t p = 0; p < panels().size(); ++p)
        for (std::size_t c = 0; c < curves(p).size(); ++c) panel->_on_curve_toggle(panels()[p].get(), int(c), false);
    EXPECT_TRUE(panel->get_chart_png().has_value());
}

}  // namespace

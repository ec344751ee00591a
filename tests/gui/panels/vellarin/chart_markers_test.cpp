// Marker snapping, pieces, label placement, the marker set across redraws and
// marker editing.

#include "chart_test_helpers.h"

#include "gui/widgets/helpers/dialogs.h"

#include <QDialog>
#include <QDoubleSpinBox>
#include <QRadioButton>
#include <cmath>

using namespace chart_testing;
using vellarin::ChartMarkerPtr;
using vellarin::SnapResult;

namespace {

double from_db(double db) { return std::pow(10.0, db / 20.0); }

// Thru SDD21 at -1, -2, -3, -4 dB and FEXT 1 at -10, -12, -14, -16 dB on 1..4 GHz.
class MarkerTest : public ChartTest {
protected:
    void SetUp() override {
        ChartTest::SetUp();
        thru = flat_net(grid, [](int k) { return from_db(-(k + 1.0)); });
        fext = flat_net(grid, [](int k) { return from_db(-(10.0 + 2 * k)); });
        draw(thru, {{"f", fext}});
        ax = panels()[0];
    }
    ChartMarkerPtr marker(std::size_t i) const { return panel->_markers.at(i); }

    std::vector<double> grid{1, 2, 3, 4};
    std::shared_ptr<const network::Network> thru, fext;
    vellarin::ChartSubplot ax;
};

TEST_F(MarkerTest, SnapToCurveTakesTheNearestSampleOfThatCurve) {
    struct Case {
        double target;
        std::optional<int> curve;
        SnapResult expected;
    };
    const Case cases[] = {
        {1.5, 0, {0, 0, 1.0, -1.0}},      // halfway: the lower index
        {1.51, 0, {0, 1, 2.0, -2.0}},
        {-7.0, 1, {1, 0, 1.0, -10.0}},    // below the grid
        {99.0, 1, {1, 3, 4.0, -16.0}},    // above it
        {2.9, std::nullopt, {0, 2, 3.0, -3.0}},  // same grid: the earlier curve
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const SnapResult r = panel->_snap_to_curve(ax, c.target, c.curve);
        EXPECT_EQ(r.curve_idx, c.expected.curve_idx);
        EXPECT_EQ(r.idx, c.expected.idx);
        EXPECT_DOUBLE_EQ(r.freq, c.expected.freq);
        EXPECT_NEAR(r.value, c.expected.value, 1e-9);
    }
    // A hidden curve snaps when named; without a name only visible ones count.
    panel->_on_curve_toggle(ax.get(), 0, false);
    EXPECT_EQ(panel->_snap_to_curve(ax, 2.0, 0).idx, 1);
    EXPECT_EQ(panel->_snap_to_curve(ax, 2.0).curve_idx, 1);
    panel->_on_curve_toggle(ax.get(), 1, false);
    EXPECT_EQ(panel->_snap_to_curve(ax, 2.0), (SnapResult{0, 0, 0.0, 0.0}));
    // Unknown subplots and curves are errors of the caller.
    EXPECT_ANY_THROW(panel->_snap_to_curve(nullptr, 2.0));
    EXPECT_ANY_THROW(panel->_snap_to_curve(ax, 2.0, 5));
}

TEST_F(MarkerTest, SnapToNearestVisibleChoosesTheCurveByLevel) {
    struct Case {
        double x, y;
        int curve, idx;
    };
    const Case cases[] = {
        {2.2, -11.0, 1, 1},  // nearer FEXT 1 at 2 GHz
        {2.2, -6.0, 0, 1},   // nearer the thru
        {3.4, 50.0, 0, 2},   // far above: the highest curve there
        {3.6, -200.0, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        const SnapResult r = panel->_snap_to_nearest_visible(ax, c.x, c.y);
        EXPECT_EQ(r.curve_idx, c.curve);
        EXPECT_EQ(r.idx, c.idx);
        EXPECT_DOUBLE_EQ(r.freq, grid[std::size_t(c.idx)]);  // the sample, not the click
    }
    // Equal level distance: the earlier curve.
    draw(thru, {{"same", thru}});
    ax = panels()[0];
    EXPECT_EQ(panel->_snap_to_nearest_visible(ax, 2.0, -7.0).curve_idx, 0);
    // A click right on a hidden curve goes to the nearest visible one.
    panel->_on_curve_toggle(ax.get(), 1, false);
    EXPECT_EQ(panel->_snap_to_nearest_visible(ax, 2.0, -12.0).curve_idx, 0);
    panel->_on_curve_toggle(ax.get(), 0, false);
    EXPECT_EQ(panel->_snap_to_nearest_visible(ax, 2.0, -12.0), (SnapResult{0, 0, 0.0, 0.0}));
    EXPECT_EQ(panel->_snap_to_nearest_visible(nullptr, 2.0, -12.0), (SnapResult{0, 0, 0.0, 0.0}));
}

TEST_F(MarkerTest, LabelTextAndColour) {
    struct Case {
        const char* mode;
        int curve;
        double f, v;
        QString text;
    };
    const Case cases[] = {
        {"mag", 0, 12.8906, -15.27, QString::fromUtf8("\u25B6 Thru SDD21\n  12.89 GHz, -15.3 dB")},
        {"mag", 1, 1.0, -0.04, QString::fromUtf8("\u25B6 FEXT 1\n  1.00 GHz, -0.0 dB")},
        {"mag", 9, 3.0, 0.25, QString::fromUtf8("\u25B6 \n  3.00 GHz, 0.2 dB")},
        // A phase is in degrees.
        {"phase", 1, 2.125, -123.46, QString::fromUtf8("\u25B6 FEXT 1\n  2.12 GHz, -123.5\u00B0")},
        {"phase", 0, 1.0, 180.0, QString::fromUtf8("\u25B6 Thru SDD21\n  1.00 GHz, 180.0\u00B0")},
    };
    for (const Case& c : cases) {
        panel->_chart_metric_mode = c.mode;
        EXPECT_EQ(panel->_marker_label(c.curve, ax, c.f, c.v), c.text);
    }
    panel->_chart_metric_mode = "mag";
    EXPECT_EQ(panel->_curve_color(ax, 0), "#2196f3");
    EXPECT_EQ(panel->_curve_color(ax, 1), "#2ca02c");
    EXPECT_EQ(panel->_curve_color(ax, 2), "#d32f2f");
    EXPECT_EQ(panel->_curve_color(nullptr, 0), "#d32f2f");

    panel->_add_marker(ax, 3.0, -14.0);
    const auto m = marker(0);
    EXPECT_EQ(m->line->options().edge, "#2ca02c");
    EXPECT_EQ(m->ann->options().box_edge, "#2ca02c");
    EXPECT_EQ(m->ann->options().box_face, "#ffffffcc");
    EXPECT_EQ(m->ann->text(), panel->_marker_label(1, ax, 3.0, m->db));
    EXPECT_EQ(m->idx, 2);
    EXPECT_NEAR(m->db, -14.0, 1e-9);
}

TEST_F(MarkerTest, LabelOffsetKeepsLabelsInsideTheSubplot) {
    panel->_subplot_radios.at("sdd21")->click();  // one large subplot
    ax = panels()[0];
    const plotting::Bbox area = *ax->plot_area();
    const double mid_x = (area.x0 + area.x1) / 2, mid_y = (area.y0 + area.y1) / 2;
    struct Case {
        double x, y;
        std::pair<int, int> offset;
    };
    const Case cases[] = {
        {mid_x, mid_y, {10, 10}},
        {area.x1 - 40, mid_y, {-80, 10}},
        {mid_x, area.y1 - 20, {10, -18}},
        {area.x1 - 40, area.y1 - 20, {-80, -18}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        const QPointF d = *ax->to_data(c.x, c.y);
        EXPECT_EQ(panel->_best_ann_offset(ax, d.x(), d.y()), c.offset);
    }
}

TEST_F(MarkerTest, SecondLabelOnTheSameSampleMovesAside) {
    panel->_add_marker(ax, 2.0, -2.0);
    panel->_add_marker(ax, 2.0, -2.0);  // two markers on one sample
    ASSERT_EQ(panel->_markers.size(), 2u);
    EXPECT_EQ(marker(0)->ann->offset(), QPointF(10, 10));
    EXPECT_EQ(marker(1)->ann->offset(), QPointF(-80, 10));
    const auto a = marker(0)->ann->window_extent(), b = marker(1)->ann->window_extent();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->overlaps(*b));

    // Hidden labels keep their place through a re-placement.
    panel->_on_curve_toggle(ax.get(), 0, false);
    panel->_add_marker(ax, 2.0, -12.0);
    panel->_reposition_annotations(ax);
    EXPECT_EQ(marker(0)->ann->offset(), QPointF(10, 10));
    EXPECT_EQ(marker(1)->ann->offset(), QPointF(-80, 10));
}

TEST_F(MarkerTest, RedrawCarriesMarkersToTheSameCurve) {
    panel->_add_marker(ax, 2.2, -11.0);  // FEXT 1, 2 GHz
    panel->_add_marker(panels()[1], 3.1, 0.0);
    ASSERT_EQ(panel->_markers.size(), 2u);
    const auto old_ax = ax;
    // A new FEXT set on another grid: the marker takes its nearest new sample.
    const auto fext2 = flat_net({1.5, 2.5}, [](int k) { return from_db(-20.0 - k); });
    draw(thru, {{"g", fext2}});
    ASSERT_EQ(panel->_markers.size(), 2u);
    EXPECT_NE(marker(0)->ax, old_ax);
    EXPECT_EQ(marker(0)->ax, panels()[0]);
    EXPECT_EQ(marker(0)->curve_idx, 1);
    EXPECT_DOUBLE_EQ(marker(0)->freq, 1.5);  // 2.0 is halfway: the lower index
    EXPECT_NEAR(marker(0)->db, -20.0, 1e-9);
    EXPECT_EQ(marker(0)->idx, 0);
    EXPECT_EQ(panel->_dragging_marker, nullptr);

    // No FEXT at all: not restored, and dropped at the next redraw of its subplot.
    draw(thru);
    EXPECT_EQ(panel->_markers.size(), 1u);
    draw(thru, {{"g", fext2}});
    EXPECT_EQ(panel->_markers.size(), 1u);
}

TEST_F(MarkerTest, MarkersWaitForTheirSubplotAcrossModes) {
    const auto sdd11 = panels()[1];
    panel->_add_marker(sdd11, 2.0, -300.0);
    panel->_add_marker(ax, 4.0, -4.0);
    panel->_subplot_radios.at("sdd21")->click();
    ASSERT_EQ(panels().size(), 1u);
    ASSERT_EQ(panel->_markers.size(), 1u);
    EXPECT_DOUBLE_EQ(marker(0)->freq, 4.0);
    panel->_add_marker(panels()[0], 1.0, -1.0);
    panel->_subplot_all_rb->click();
    ASSERT_EQ(panel->_markers.size(), 3u);
    // First what was not shown, then SDD21's markers in their order.
    EXPECT_EQ(marker(0)->ax, panels()[1]);
    EXPECT_DOUBLE_EQ(marker(0)->freq, 2.0);
    EXPECT_DOUBLE_EQ(marker(1)->freq, 4.0);
    EXPECT_DOUBLE_EQ(marker(2)->freq, 1.0);

    // Phase titles differ ("(deg)"): markers wait in the saved list.
    panel->_combo_metric->setCurrentIndex(1);
    EXPECT_TRUE(panel->_markers.empty());
    EXPECT_EQ(panel->_persistent_markers.size(), 3u);
    panel->_add_marker(panels()[0], 1.0, 0.0);
    panel->_combo_metric->setCurrentIndex(0);
    EXPECT_EQ(panel->_markers.size(), 3u);
    EXPECT_EQ(panel->_persistent_markers.size(), 4u);
    panel->_combo_metric->setCurrentIndex(1);
    ASSERT_EQ(panel->_markers.size(), 1u);
    EXPECT_EQ(panel->get_marker_info().front().subplot, titles()[0]);
    EXPECT_TRUE(titles()[0].contains("(deg)"));
}

TEST_F(MarkerTest, AddAllRemoveNearestAndClear) {
    panel->_on_curve_toggle(panels()[2].get(), 0, false);
    panel->_on_curve_toggle(panels()[2].get(), 1, false);
    panel->_add_all_markers(panels()[3], 2.6);
    // Two curves on three subplots; none on the hidden one.
    ASSERT_EQ(panel->_markers.size(), 6u);
    for (const auto& m : panel->_markers) {
        EXPECT_NE(m->ax, panels()[2]);
        EXPECT_DOUBLE_EQ(m->freq, 3.0);
    }
    QApplication::processEvents();

    // Nearest removal: a tie takes the one made first.
    draw(thru, {{"f", fext}});
    ax = panels()[0];
    for (const auto& p : panels()) panel->_clear_markers_on_ax(p);
    panel->_add_marker(ax, 1.0, -1.0);
    panel->_add_marker(ax, 3.0, -3.0);
    panel->_add_marker(panels()[1], 2.0, 0.0);
    const auto first = marker(0), second = marker(1);
    QApplication::processEvents();
    panel->_remove_nearest_marker(ax, 2.0);
    EXPECT_EQ(panel->_markers.size(), 2u);
    EXPECT_EQ(marker(0), second);
    EXPECT_FALSE(first->line->attached());
    EXPECT_FALSE(first->ann->attached());
    EXPECT_TRUE(panel->_canvas->draw_pending());
    QApplication::processEvents();

    panel->_clear_markers_on_ax(ax);
    EXPECT_EQ(panel->_markers.size(), 1u);
    EXPECT_EQ(marker(0)->ax, panels()[1]);
    QApplication::processEvents();
    panel->_clear_markers_on_ax(ax);
    panel->_remove_nearest_marker(ax, 1.0);
    EXPECT_FALSE(panel->_canvas->draw_pending());  // nothing to do, no redraw

    // No visible curve: no marker.
    panel->_on_curve_toggle(ax.get(), 0, false);
    panel->_on_curve_toggle(ax.get(), 1, false);
    panel->_add_marker(ax, 1.0, -1.0);
    EXPECT_EQ(panel->_markers.size(), 1u);
}

// Fills the edit dialog's two boxes and answers it.
struct EditAnswer {
    std::optional<double> freq, level;
    bool ok = true;
    double shown_freq = 0, shown_level = 0;
};

TEST_F(MarkerTest, EditDialogMovesByLevelOrFrequency) {
    widget_helpers::FakeDialogs fake;
    EditAnswer answer;
    fake.on_exec = [&answer](QDialog* d) {
        const auto boxes = d->findChildren<QDoubleSpinBox*>();
        answer.shown_freq = boxes.at(0)->value();
        answer.shown_level = boxes.at(1)->value();
        if (answer.freq) boxes.at(0)->setValue(*answer.freq);
        if (answer.level) boxes.at(1)->setValue(*answer.level);
        return answer.ok ? int(QDialog::Accepted) : int(QDialog::Rejected);
    };
    // A curve whose levels are not on the 0.01 grid.
    const auto odd = flat_net(grid, [](int k) { return from_db(std::vector<double>{-3.4567, -3.4611, -5, -7}[k]); });
    draw(odd);
    ax = panels()[0];
    panel->_add_marker(ax, 1.0, -3.0);
    const auto m = marker(0);
    ASSERT_NEAR(m->db, -3.4567, 1e-9);

    // No dialog on a subplot without markers.
    panel->_edit_marker_dialog(panels()[1], 1.0);
    EXPECT_TRUE(fake.calls.empty());

    // OK without edits: the level box shows -3.46, which lies nearer the
    // sample at -3.4611; the marker stays on its own sample all the same, and
    // no redraw is asked for.
    QApplication::processEvents();
    panel->_edit_marker_dialog(ax, 1.0);
    EXPECT_DOUBLE_EQ(answer.shown_level, -3.46);
    EXPECT_DOUBLE_EQ(answer.shown_freq, 1.0);
    EXPECT_EQ(m->idx, 0);
    EXPECT_NEAR(m->db, -3.4567, 1e-9);
    EXPECT_FALSE(panel->_canvas->draw_pending());

    // Only the level typed, as the box rounds it: moves by level.
    answer.level = -3.46;
    panel->_edit_marker_dialog(ax, 1.0);
    EXPECT_EQ(m->idx, 0);  // -3.46 is what the box showed: unchanged
    answer.level = -3.47;
    panel->_edit_marker_dialog(ax, 1.0);
    EXPECT_EQ(m->idx, 1);  // -3.4611 is the nearest value
    // Only the frequency typed, with a level off the 0.01 grid: the shown
    // level is no edit, so the typed frequency decides.
    answer.level.reset();
    answer.freq = 3.2;
    panel->_edit_marker_dialog(ax, 1.0);
    EXPECT_EQ(m->idx, 2);
    EXPECT_DOUBLE_EQ(m->freq, 3.0);

    // Both typed: the level decides. A level above every value: the highest.
    answer.freq = 4.0;
    answer.level = 10.0;
    panel->_edit_marker_dialog(ax, 0.0);
    EXPECT_EQ(m->idx, 0);
    EXPECT_DOUBLE_EQ(m->freq, 1.0);
    EXPECT_EQ(m->ann->anchor(), QPointF(1.0, m->db));
    EXPECT_EQ(m->ann->text(), panel->_marker_label(0, ax, 1.0, m->db));

    // Only the frequency typed, at a level on the grid: moves by frequency.
    const auto even = flat_net(grid, [](int k) { return from_db(-(k + 1.0)); });
    draw(even);
    ax = panels()[0];
    const auto m2 = marker(0);
    answer.freq = 3.2;
    answer.level.reset();
    panel->_edit_marker_dialog(ax, 1.0);
    EXPECT_EQ(m2->idx, 2);
    EXPECT_EQ(m2->line->x(), 3.0);
    EXPECT_NEAR(m2->line->y(), -3.0, 1e-9);

    // Cancel changes nothing and asks for no redraw.
    QApplication::processEvents();
    answer.ok = false;
    answer.freq = 1.0;
    panel->_edit_marker_dialog(ax, 1.0);
    EXPECT_EQ(m2->idx, 2);
    EXPECT_FALSE(panel->_canvas->draw_pending());
}

TEST_F(MarkerTest, RemoteEditMovesOneMarkerPerSubplot) {
    panel->_add_marker(ax, 1.0, -1.0);
    panel->_add_marker(ax, 4.0, -4.0);
    panel->_add_marker(panels()[1], 1.0, 0.0);
    panel->_add_marker(panels()[2], 1.0, 0.0);
    // Every subplot: the marker nearest 1.2 moves to 3 GHz on its own curve.
    panel->scpi_edit_marker("all", 1.2, 3.1, QVariant());
    EXPECT_DOUBLE_EQ(marker(0)->freq, 3.0);
    EXPECT_DOUBLE_EQ(marker(1)->freq, 4.0);
    EXPECT_DOUBLE_EQ(marker(2)->freq, 3.0);
    EXPECT_DOUBLE_EQ(marker(3)->freq, 3.0);
    // By level, even when equal to the current one; far from every marker.
    panel->scpi_edit_marker("S21", 100.0, 1.0, -2.0);
    EXPECT_DOUBLE_EQ(marker(1)->freq, 2.0);
    panel->scpi_edit_marker("SDD21", 100.0, 1.0, QString("-1.0"));  // now 3.0 is the nearer one
    EXPECT_DOUBLE_EQ(marker(0)->freq, 1.0);
    EXPECT_DOUBLE_EQ(marker(1)->freq, 2.0);
    // A level that is no number moves nothing; an unknown subplot neither.
    panel->scpi_edit_marker("SDD21", 1.0, 4.0, QString("loud"));
    EXPECT_DOUBLE_EQ(marker(0)->freq, 1.0);
    QApplication::processEvents();
    panel->scpi_edit_marker("SDD12", 1.0, 4.0, QVariant());
    EXPECT_TRUE(panel->_canvas->draw_pending());
    EXPECT_DOUBLE_EQ(marker(0)->freq, 1.0);
}

}  // namespace

/*
 * Drives the real de-embedding dialog as a user or the remote control would, and checks its state,
 * texts, chart and exported files. A fixture counts as in use when its box is checked and its file
 * is loaded. Choosing a DUT with no fixture in use gives a result at once; otherwise the result
 * waits for the de-embed button, and it then feeds the mixed-mode options, the preview and the
 * export. Message boxes and file dialogs go to a fake that records them, and a fake server records
 * what the dialog reports. The tests read the dialog's members directly, and they share the global
 * language setting, which has to be back at "zh" after each of them.
 */
#include "gui/dialogs/ostrapel/deembed_dialog.h"

#include "core/quorrent/quorrent.h"
#include "core/support/errors.h"
#include "core/trillock/trillock.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/file_selector/file_selector.h"
#include "gui/widgets/helpers/dialogs.h"
#include "gui/widgets/helpers/start_folder.h"
#include "tests/core/network/oracle.h"
#include "tests/support/reentrant_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSplitter>
#include <QTemporaryDir>

#include <QDir>
#include <gtest/gtest.h>

#include <cmath>

using network::Network;
using ostrapel::DeembedDialog;
using widget_helpers::DialogKind;
using widget_helpers::FakeDialogs;

namespace {

QString fixture(const char* name) { return QStringLiteral(VANTREL_FIXTURES_DIR "/ostrapel/") + name; }

// Reads a fixture without going through the dialog, so a test has an independent network to
// compare with.
Network load(const char* name) { return ostrapel::load_network(fixture(name)); }

// Looks the text up in the language that is set at the moment of the call, so an expectation
// written after a language change is already in the new language.
QString T(const char* key, const i18n::Args& args = {}) { return i18n::T(QString::fromLatin1(key), args); }

QStringList combo_texts(const QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    return out;
}

// The labels come in the order in which the dialog holds its lines. Tests compare whole lists, so
// they check the drawing order as well as which traces exist.
QStringList trace_labels(const DeembedDialog& d) {
    QStringList out;
    for (const auto& [label, line] : d._trace_lines) out << label;
    return out;
}

QStringList group_labels(const DeembedDialog& d) {
    QStringList out;
    for (const auto& [group, labels] : d._trace_groups) out << group;
    return out;
}

// The check boxes of the legend rows that are still in the layout, row by row.
std::vector<std::vector<QCheckBox*>> legend_boxes(const DeembedDialog& d) {
    std::vector<std::vector<QCheckBox*>> rows;
    for (int i = 0; i < d._legend_layout->count(); ++i) {
        QWidget* row = d._legend_layout->itemAt(i)->widget();
        // Layout items such as spacers have no widget. They are skipped, so an index into the
        // returned rows counts legend rows only.
        if (!row) continue;
        std::vector<QCheckBox*> boxes;
        for (int k = 0; k < row->layout()->count(); ++k)
            if (auto* b = qobject_cast<QCheckBox*>(row->layout()->itemAt(k)->widget())) boxes.push_back(b);
        rows.push_back(boxes);
    }
    return rows;
}

// The row here is a position in the layout, unlike in legend_boxes, which skips items without a
// widget. Within a row, index 0 is the button that shows the whole group and index 1 the one that
// hides it; the check boxes come in the same row.
QPushButton* legend_button(const DeembedDialog& d, int row, int index) {
    QWidget* w = d._legend_layout->itemAt(row)->widget();
    return qobject_cast<QPushButton*>(w->layout()->itemAt(index)->widget());
}

void choose(file_selector::SingleFileSelector* sel, const QString& path) {
    // Setting the path does not count as a user's choice, so the signal is emitted by hand. The
    // tests on the server side rely on exactly one report per choice.
    sel->set_path(path);
    emit sel->file_changed(path);
}

// The server side as tests see it: every notification in order.
class FakeServer : public ostrapel::DeembedServer {
public:
    std::vector<std::pair<QString, QString>> calls;
    bool fail = false;
    void update_spar_deembed(const QString& name, const QString& value) override {
        // Recorded before the throw, so a test can still count the attempt when the server fails.
        calls.emplace_back(name, value);
        if (fail) throw support::OSError("socket closed");
    }
};

// A fixed 3-port network written with our own writer.
QString write_three_port(const QTemporaryDir& dir) {
    const Network n = oracle::random_network(3, oracle::grid(1e9, 5e9, 5), 7);
    const QString path = dir.filePath("three.s3p");
    // The file lives in the caller's temporary directory and disappears with it, so the directory
    // must exist until the file has been loaded.
    ostrapel::save_network(n, path);
    return path;
}

// Sets the language for one scope. The end of the scope always goes back to "zh", not to the
// language that was set before, so an inner guard would also end the effect of an outer one.
class Language {
public:
    explicit Language(const char* lang) { i18n::set_language(QString::fromLatin1(lang)); }
    ~Language() { i18n::set_language(QStringLiteral("zh")); }
};

}  // namespace

// ---------------------------------------------------------------- construction

TEST(DeembedDialogFrame, StateAfterConstruction) {
    DeembedDialog d;
    EXPECT_EQ(d.parent(), nullptr);
    EXPECT_EQ(d.size(), QSize(1100, 700));
    EXPECT_TRUE(d.isSizeGripEnabled());
    EXPECT_FALSE(d.isModal());
    EXPECT_EQ(d.windowTitle(), T("deembed_dlg.title"));

    // Ports are counted from 1 here: inputs 1 and 3, outputs 2 and 4. The custom pairing boxes
    // checked next count from 0.
    EXPECT_EQ((std::vector<int>{d._spin_in1->value(), d._spin_in2->value(), d._spin_out1->value(),
                                d._spin_out2->value()}),
              (std::vector<int>{1, 3, 2, 4}));
    EXPECT_EQ((std::vector<int>{d._spin_p1p->value(), d._spin_p1n->value(), d._spin_p2p->value(),
                                d._spin_p2n->value()}),
              (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(d._reorder_warn->text().isEmpty());
    // QSpinBox pulls a value outside its range to the nearest limit, so 0 turning into 1 and 9
    // into 4 proves a range of 1 to 4.
    for (QSpinBox* s : {d._spin_in1, d._spin_in2, d._spin_out1, d._spin_out2}) {
        s->setValue(0);
        EXPECT_EQ(s->value(), 1);
        s->setValue(9);
        EXPECT_EQ(s->value(), 4);
    }
    // The same probe for the first and the last pairing box, whose range is 0 to 3.
    for (QSpinBox* s : {d._spin_p1p, d._spin_p2n}) {
        s->setValue(-1);
        EXPECT_EQ(s->value(), 0);
        s->setValue(4);
        EXPECT_EQ(s->value(), 3);
    }
    // The dialog is never shown, so isVisible would be false for each child. isHidden tells
    // whether the widget itself was hidden, which is what matters here.
    EXPECT_TRUE(d._custom_pairing_widget->isHidden());
    for (QGroupBox* g : {d._reorder_group, d._diff_group}) {
        EXPECT_TRUE(g->isCheckable());
        EXPECT_FALSE(g->isChecked());
        EXPECT_FALSE(g->isEnabled());
    }
    EXPECT_EQ(d._diff_group->toolTip(), T("common.diff.tooltip_available_after"));
    // With no result yet the output box already holds the five entries meant for 4 ports; a 2-port
    // result replaces them with two.
    EXPECT_EQ(combo_texts(d._combo_diff_output).size(), 5);
    EXPECT_EQ(combo_texts(d._combo_pairing).size(), 4);
    EXPECT_EQ(combo_texts(d._combo_plot_type), (QStringList{T("common.plot.magnitude_db"), T("common.plot.phase_deg")}));
    EXPECT_EQ(d._lbl_diff_info->text(), T("common.diff.hint_full"));
    EXPECT_EQ(d._lbl_dut_info->text(), T("deembed.file.dut_info_default"));
    // Nothing can be run, previewed or exported before a DUT is chosen, and each fixture selector
    // waits for its check box.
    for (QWidget* w : std::initializer_list<QWidget*>{d._btn_deembed, d._btn_preview, d._btn_export,
                                                      d._left_selector, d._right_selector})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_FALSE(d._chk_left->isChecked());
    EXPECT_FALSE(d._chk_right->isChecked());
    EXPECT_TRUE(d._btn_export->property("secondary").toBool());
    EXPECT_EQ(d._legend_layout->count(), 0);
    EXPECT_TRUE(d._plot_widget->fig().panels().empty());

    // Frame layout: the splitter's panes, the legend's height and the control column's order.
    EXPECT_EQ(d._splitter->count(), 2);
    EXPECT_EQ(d._splitter->widget(0), d._left_scroll);
    EXPECT_FALSE(d._splitter->childrenCollapsible());
    EXPECT_EQ(d._legend_scroll->maximumHeight(), 80);
    EXPECT_EQ(d._legend_scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QLayout* column = d._left_scroll->widget()->layout();
    std::vector<QWidget*> order;
    // Collects widgets only, so stretches or nested layouts in the column do not disturb the
    // comparison of the order.
    for (int i = 0; i < column->count(); ++i)
        if (QWidget* w = column->itemAt(i)->widget()) order.push_back(w);
    EXPECT_EQ(order, (std::vector<QWidget*>{d._dut_selector, d._lbl_dut_info, d._fixture_group, d._reorder_group,
                                            d._btn_deembed, d._diff_group}));
}

TEST(DeembedDialogFrame, ControlColumnWidthFollowsTheEventLoopAndTheLanguage) {
    DeembedDialog d;
    EXPECT_EQ(d._left_scroll->minimumWidth(), 0);  // not measured inside the constructor
    // The measurement is queued by the constructor and runs on this pass.
    QCoreApplication::processEvents();
    // The content's minimum width plus 18, but at least 200. A content width of 150 gives max(168,
    // 200) = 200, and one of 300 gives 318.
    const int expected = std::max(d._left_scroll->widget()->minimumSizeHint().width() + 18, 200);
    EXPECT_EQ(d._left_scroll->minimumWidth(), expected);

    // A language change measures again, on the next pass of the event loop.
    d._left_scroll->setMinimumWidth(1);
    {
        Language en("en");
        // The marker value 1 is still there directly after the switch, which shows that the new
        // measurement is queued and not done inside the language change.
        EXPECT_EQ(d._left_scroll->minimumWidth(), 1);
        QCoreApplication::processEvents();
        EXPECT_EQ(d._left_scroll->minimumWidth(),
                  std::max(d._left_scroll->widget()->minimumSizeHint().width() + 18, 200));
    }
}

// ---------------------------------------------------------------- loading and running

TEST(DeembedDialogRun, DutWithoutFixturesGivesItsCopyAtOnce) {
    DeembedDialog d;
    choose(d._dut_selector, fixture("dut_2p.s2p"));
    ASSERT_TRUE(d._dut_network && d._result);
    // With no fixture to remove, the result has to equal the DUT exactly, so no tolerance is used.
    EXPECT_EQ(d._result->s, d._dut_network->s);
    EXPECT_EQ(d._lbl_dut_info->text(),
              T("deembed.file.dut_info_loaded", {{"n", "2"}, {"points", "11"}}) + " | 1 GHz ~ 10 GHz");
    EXPECT_TRUE(d._btn_export->isEnabled());
    EXPECT_TRUE(d._btn_preview->isEnabled());
    EXPECT_TRUE(d._btn_deembed->isEnabled());
    EXPECT_TRUE(d._diff_group->isEnabled());
    EXPECT_TRUE(d._diff_group->toolTip().isEmpty());
    EXPECT_FALSE(d._reorder_group->isEnabled());  // 2 ports: no permutation
    // 2-port result: the two 2-port outputs, the second current, no pairing controls.
    EXPECT_EQ(d._combo_diff_output->count(), 2);
    // The second output, Sdd and Sdc, is the default for 2 ports. For 4 ports the default is row
    // 0.
    EXPECT_EQ(d._combo_diff_output->currentIndex(), 1);
    EXPECT_EQ(d._lbl_diff_info->text(), T("common.diff.hint_2p_sdd_sdc"));
    EXPECT_TRUE(d._combo_pairing->isHidden());
    EXPECT_TRUE(d._lbl_pairing->isHidden());

    const QString before = T("deembed.plot.group_before"), after = T("deembed.plot.group_after");
    EXPECT_EQ(group_labels(d), (QStringList{before, after}));
    // Each group lists the matrix row by row, and the "before" group is drawn first.
    EXPECT_EQ(trace_labels(d), (QStringList{before + " S11", before + " S12", before + " S21", before + " S22",
                                            after + " S11", after + " S12", after + " S21", after + " S22"}));
    const auto& ax = *d._plot_widget->fig().panels().at(0);
    EXPECT_EQ(ax.title(), T("deembed.plot.title_comparison"));
    EXPECT_EQ(ax.xlabel(), T("common.plot.axis_freq", {{"unit", "GHz"}}));
    EXPECT_EQ(ax.ylabel(), T("common.plot.magnitude_db"));
    const auto& dashed = *d._trace_lines.at(before + " S21");
    EXPECT_EQ(dashed.style(), plotting::LineStyle::Dashed);
    EXPECT_DOUBLE_EQ(dashed.alpha(), 0.45);
    EXPECT_DOUBLE_EQ(d._trace_lines.at(after + " S21")->width_pt(), 2.0);
    // Values: x in GHz, y in dB of |S21|.
    const auto& s21 = *d._trace_lines.at(after + " S21");
    // The file runs from 1 GHz to 10 GHz, and the chart's x values are already scaled to the unit
    // named on the axis.
    EXPECT_DOUBLE_EQ(s21.x().front(), 1.0);
    EXPECT_DOUBLE_EQ(s21.x().back(), 10.0);
    // The indices are frequency, row and column, all from 0, so s(0, 1, 0) is S21 at the first
    // point.
    EXPECT_NEAR(s21.y().front(), 20 * std::log10(std::abs(d._result->s(0, 1, 0))), 1e-12);
}

TEST(DeembedDialogRun, BothFixturesRecoverTheMiddleOfTheChain) {
    for (const char* ports : {"2", "4"}) {
        SCOPED_TRACE(ports);
        // QString::arg replaces every %1 with the same value, so "4" gives "_4p.s4p".
        const QString ext = QStringLiteral("_%1p.s%1p").arg(ports);
        DeembedDialog d;
        d._chk_left->setChecked(true);
        d._chk_right->setChecked(true);
        EXPECT_TRUE(d._left_selector->isEnabled());
        // The fixtures are loaded before the DUT. In the other order the DUT would find no fixture
        // in use and a result would appear at once.
        choose(d._left_selector, fixture("left") + ext);
        choose(d._right_selector, fixture("right") + ext);
        EXPECT_FALSE(d._btn_deembed->isEnabled());  // no DUT yet
        choose(d._dut_selector, fixture("measured") + ext);
        // Fixtures in use: the DUT is drawn alone and nothing runs yet.
        EXPECT_FALSE(d._result);
        EXPECT_FALSE(d._btn_export->isEnabled());
        EXPECT_EQ(group_labels(d), QStringList{T("deembed.plot.group_dut_fixture")});
        EXPECT_EQ(d._plot_widget->fig().panels().at(0)->title(), T("deembed.plot.title_dut"));
        // A click on a disabled button does nothing, so the test stops here instead of failing
        // later on a result that was never computed.
        ASSERT_TRUE(d._btn_deembed->isEnabled());
        if (QString(ports) == "4") {
            // The files put ports 1 and 2 on the input side: say so in the port group.
            EXPECT_TRUE(d._reorder_group->isEnabled());
            d._reorder_group->setChecked(true);
            // From the defaults 1, 3, 2, 4 these two changes give 1, 2, 3, 4, which is inputs on
            // ports 1 and 2 and outputs on 3 and 4. The 2-port round needs no assignment.
            d._spin_in2->setValue(2);
            d._spin_out1->setValue(3);
        }
        d._btn_deembed->click();
        ASSERT_TRUE(d._result);
        const Network b = ostrapel::load_network(fixture("dut") + ext);
        // The measured file is the chain left, DUT, right, so removing both ends must give back
        // the separate DUT file up to rounding.
        EXPECT_LT(oracle::max_relative_error(d._result->s, b.s), 1e-9);
        EXPECT_EQ(d._result->f(), b.f());
        EXPECT_EQ(d._result->name, "deembed_result");
    }
}

TEST(DeembedDialogRun, PortAssignmentDecidesTheResult) {
    DeembedDialog d;
    d._chk_left->setChecked(true);
    d._chk_right->setChecked(true);
    choose(d._left_selector, fixture("left_4p.s4p"));
    choose(d._right_selector, fixture("right_4p.s4p"));
    choose(d._dut_selector, fixture("measured_4p.s4p"));
    const Network b = load("dut_4p.s4p");

    // Unchecked group: no permutation, the math's default order [0, 2, 1, 3].
    EXPECT_FALSE(d._get_wcm_perm());
    d._btn_deembed->click();
    ASSERT_TRUE(d._result);
    const Network default_order = *d._result;
    // The default order must give a clearly different result for these files. If both orders
    // agreed, the checks below could not tell whether the assignment is used.
    EXPECT_GT(oracle::max_relative_error(default_order.s, b.s), 1e-2);

    // The group with untouched spin boxes names the same order: same result.
    d._reorder_group->setChecked(true);
    // The spin boxes hold 1, 3, 2, 4 and the permutation counts from 0, so each number drops by
    // one to 0, 2, 1, 3.
    EXPECT_EQ(d._get_wcm_perm(), (ristavel::Perm{0, 2, 1, 3}));
    d._btn_deembed->click();
    EXPECT_LT(oracle::max_relative_error(d._result->s, default_order.s), 1e-12);

    // Inputs on ports 1 and 2, outputs on 3 and 4, as the files are built.
    d._spin_in2->setValue(2);
    d._spin_out1->setValue(3);
    // With in2 at 2 and out1 at 3 the boxes read 1, 2, 3, 4, which becomes 0, 1, 2, 3.
    EXPECT_EQ(d._get_wcm_perm(), (ristavel::Perm{0, 1, 2, 3}));
    d._btn_deembed->click();
    EXPECT_LT(oracle::max_relative_error(d._result->s, b.s), 1e-9);

    // Unchecking the group drops the assignment again.
    d._reorder_group->setChecked(false);
    // The spin boxes still hold 1, 2, 3, 4, but an unchecked group is ignored, so the result
    // returns to the default order.
    d._btn_deembed->click();
    EXPECT_LT(oracle::max_relative_error(d._result->s, default_order.s), 1e-12);
}

TEST(DeembedDialogRun, FixtureUseFollowsBoxAndLoad) {
    // A checked box without a loaded fixture, or a loaded fixture whose box is
    // unchecked, counts as no fixture.
    DeembedDialog d;
    // The left box is checked while nothing is loaded for it, so the DUT chosen next still counts
    // as having no fixture.
    d._chk_left->setChecked(true);
    choose(d._dut_selector, fixture("measured_2p.s2p"));
    ASSERT_TRUE(d._result);  // ran at once
    EXPECT_EQ(d._result->s, d._dut_network->s);

    choose(d._left_selector, fixture("left_2p.s2p"));
    EXPECT_EQ(d._result->s, d._dut_network->s);  // loading a fixture runs nothing
    EXPECT_TRUE(d._chk_left->isChecked());
    // The network stays loaded while the box is off, which is why checking it again further down
    // needs no second load.
    d._chk_left->setChecked(false);
    d._btn_deembed->click();
    EXPECT_EQ(d._result->s, d._dut_network->s);  // unchecked: not used
    d._chk_left->setChecked(true);
    d._btn_deembed->click();
    // Only the left fixture removed: what is left is the DUT followed by the right fixture.
    const Network right = load("right_2p.s2p");
    // The null pointer leaves out the left side, so this step removes the right fixture alone and
    // what remains must be the plain DUT.
    EXPECT_LT(oracle::max_relative_error(trillock::deembed(*d._result, nullptr, &right).s, load("dut_2p.s2p").s),
              1e-9);
}

TEST(DeembedDialogRun, FailuresShowTheirTextsAndKeepWhatTheyMust) {
    FakeDialogs fake;
    DeembedDialog d;
    choose(d._dut_selector, fixture("dut_4p.s4p"));
    ASSERT_TRUE(d._result);
    EXPECT_TRUE(d._reorder_group->isEnabled());
    d._reorder_group->setChecked(true);

    // A DUT that does not exist: box with the reader's text; the earlier result stays exportable.
    const QString missing = fixture("absent.s4p");
    choose(d._dut_selector, missing);
    // The list holds each critical box since the fake was created, so the counts in this test grow
    // from 1 to 2 to 3 and the newest box is the last one.
    auto boxes = fake.calls_of(DialogKind::Critical);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].parent, &d);
    EXPECT_EQ(boxes[0].caption, T("common.msg.load_failed_title"));
    EXPECT_EQ(boxes[0].text, T("deembed.msg.load_dut_failed", {{"error", "File not found: " + missing}}));
    EXPECT_FALSE(d._dut_network);
    EXPECT_EQ(d._lbl_dut_info->text(), T("deembed.file.dut_info_failed"));
    EXPECT_FALSE(d._reorder_group->isChecked());
    EXPECT_FALSE(d._reorder_group->isEnabled());
    EXPECT_FALSE(d._btn_deembed->isEnabled());
    // A failed load drops the DUT and the port group but not the result. A failed run, further
    // down, drops the result as well.
    EXPECT_TRUE(d._result);
    EXPECT_TRUE(d._btn_export->isEnabled());

    // A fixture whose port count differs: the math's own text, then no result.
    choose(d._dut_selector, fixture("dut_2p.s2p"));
    // The 2-port DUT was chosen while this box was off, so it has already run and a result exists
    // for the failing run to remove.
    d._chk_left->setChecked(true);
    // Loading a 4-port fixture beside a 2-port DUT is accepted without a box; the port counts are
    // compared when the run starts.
    choose(d._left_selector, fixture("left_4p.s4p"));
    // The title and the labels are kept from before the click, so the checks after it can show
    // that a failed run leaves the old chart standing.
    const QString chart_title = d._plot_widget->fig().panels().at(0)->title();
    const QStringList labels = trace_labels(d);
    d._btn_deembed->click();
    boxes = fake.calls_of(DialogKind::Critical);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].caption, T("deembed.msg.deembed_failed_title"));
    EXPECT_EQ(boxes[1].text,
              T("deembed.msg.deembed_failed_body", {{"error", QStringLiteral("左侧夹具端口数 (4) 与被测件 (2) 不一致")}}));
    // The old result goes, and with it the export, the preview and the mixed-mode group, so
    // nothing can be exported that does not match the current inputs.
    EXPECT_FALSE(d._result);
    EXPECT_FALSE(d._btn_export->isEnabled());
    EXPECT_FALSE(d._btn_preview->isEnabled());
    EXPECT_FALSE(d._diff_group->isEnabled());
    EXPECT_EQ(d._plot_widget->fig().panels().at(0)->title(), chart_title);  // chart not redrawn
    EXPECT_EQ(trace_labels(d), labels);

    // A fixture file that does not load.
    choose(d._right_selector, fixture("absent_right.s2p"));
    boxes = fake.calls_of(DialogKind::Critical);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].text, T("deembed.msg.load_right_failed",
                               {{"error", "File not found: " + fixture("absent_right.s2p")}}));
    // A failed fixture load leaves that side empty, so it can no longer count as a fixture in use.
    EXPECT_FALSE(d._right_network);
}

TEST(DeembedDialogRun, ResultsOfOtherPortCountsHaveNoMixedMode) {
    QTemporaryDir dir;
    DeembedDialog d;
    // Index 3 is the custom pairing. It is selected before any result exists, so its rows have to
    // appear when the 4-port result arrives.
    d._combo_pairing->setCurrentIndex(3);
    choose(d._dut_selector, fixture("dut_4p.s4p"));
    // 4 ports: five outputs on row 0, pairing shown, the custom rows as the combo says.
    EXPECT_EQ(d._combo_diff_output->count(), 5);
    // The refilled output box starts on the full matrix.
    EXPECT_EQ(d._combo_diff_output->currentIndex(), 0);
    EXPECT_FALSE(d._combo_pairing->isHidden());
    EXPECT_FALSE(d._custom_pairing_widget->isHidden());

    // Checked on purpose: the 3-port result has to clear this check mark as well as disable the
    // group, or a conversion would stay switched on that cannot be done.
    d._diff_group->setChecked(true);
    choose(d._dut_selector, write_three_port(dir));
    ASSERT_TRUE(d._result);
    EXPECT_EQ(d._combo_diff_output->count(), 0);
    EXPECT_FALSE(d._diff_group->isEnabled());
    EXPECT_FALSE(d._diff_group->isChecked());
    EXPECT_EQ(d._diff_group->toolTip(), T("common.diff.tooltip_4port_only"));
    EXPECT_TRUE(d._combo_pairing->isHidden());
    EXPECT_TRUE(d._custom_pairing_widget->isHidden());
    // Two groups of 3 x 3 traces.
    EXPECT_EQ(trace_labels(d).size(), 18);  // 9 before, 9 after
    // The conversion leaves a 3-port network alone; the export writes an s3p.
    EXPECT_EQ(d._apply_diff_conversion(*d._result).s, d._result->s);
}

// ---------------------------------------------------------------- mixed mode and export

TEST(DeembedDialogMixedMode, OptionsChooseTheConversion) {
    DeembedDialog d;
    choose(d._dut_selector, fixture("dut_4p.s4p"));
    // A copy, so the expected values do not depend on what the dialog does with its own result
    // afterwards.
    const Network r = *d._result;
    EXPECT_EQ(d._apply_diff_conversion(r).s, r.s);  // group unchecked
    d._diff_group->setChecked(true);

    // pairing and output are rows of the two combo boxes. custom holds the four port numbers from
    // 0 and is filled only for pairing 3. p1 and p2 are the pairs that these settings should lead
    // to.
    struct Case {
        int pairing;
        std::vector<int> custom;
        int output;
        quorrent::PortPair p1, p2;
        const char* block;  // nullptr: the whole matrix
        QStringList labels;
    };
    // Each row uses another pairing together with another output. In the second, pairing 2 joins
    // ports 0 and 3 and ports 1 and 2, and output 3 picks the "dc" block, so four Sdc labels are
    // expected instead of sixteen.
    const std::vector<Case> cases = {
        {0, {}, 0, {0, 1}, {2, 3}, nullptr, {"Sdd11", "Sdd12", "Sdd21", "Sdd22", "Scc11", "Scc12", "Scc21", "Scc22",
                                             "Sdc11", "Sdc12", "Sdc21", "Sdc22", "Scd11", "Scd12", "Scd21", "Scd22"}},
        {2, {}, 3, {0, 3}, {1, 2}, "dc", {"Sdc11", "Sdc12", "Sdc21", "Sdc22"}},
        {1, {}, 1, {0, 2}, {1, 3}, "dd", {"Sdd11", "Sdd12", "Sdd21", "Sdd22"}},
        {3, {2, 3, 0, 1}, 2, {2, 3}, {0, 1}, "cc", {"Scc11", "Scc12", "Scc21", "Scc22"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        d._combo_pairing->setCurrentIndex(c.pairing);
        // The values are set one at a time, so after the first step the boxes read 2, 1, 2, 3,
        // with 2 twice. The conversion is asked for after all four are in place.
        if (!c.custom.empty()) {
            d._spin_p1p->setValue(c.custom[0]);
            d._spin_p1n->setValue(c.custom[1]);
            d._spin_p2p->setValue(c.custom[2]);
            d._spin_p2n->setValue(c.custom[3]);
        }
        d._combo_diff_output->setCurrentIndex(c.output);
        // The expectation is computed directly with the quorrent functions: the whole mixed-mode
        // matrix first, then one block cut out of it when the row names one.
        Network expected = quorrent::se4p_to_mixedmode(r, c.p1, c.p2);
        if (c.block) expected = quorrent::extract_mm_block(expected, c.block);
        EXPECT_EQ(d._apply_diff_conversion(r).s, expected.s);
        QStringList labels;
        // The index pairs give the order in which traces are drawn, and the label is made from
        // each pair, so this checks both at once.
        for (const auto& [i, j] : d._diff_ij_pairs()) labels << d._make_diff_label(i, j);
        EXPECT_EQ(labels, c.labels);
    }
    // Repeated custom ports: the conversion refuses, the preview says why.
    FakeDialogs fake;
    // The last table row left the custom pairing selected, which is what makes these boxes count.
    // At the end they read 0, 0, 2, 3, the list quoted in the error text.
    d._spin_p1n->setValue(0);
    d._spin_p1p->setValue(0);
    d._spin_p2p->setValue(2);
    d._spin_p2n->setValue(3);
    d._btn_preview->click();
    ASSERT_EQ(fake.calls_of(DialogKind::Critical).size(), 1u);
    EXPECT_EQ(fake.calls_of(DialogKind::Critical)[0].text,
              T("common.msg.preview_failed_body", {{"error", QStringLiteral("端口索引不能重复: [0, 0, 2, 3]")}}));
    // A preview that fails is not entered, so the button keeps offering it.
    EXPECT_FALSE(d._previewing);
    EXPECT_EQ(d._btn_preview->text(), T("common.btn.preview"));
}

TEST(DeembedDialogMixedMode, TwoPortOutputs) {
    DeembedDialog d;
    choose(d._dut_selector, fixture("dut_2p.s2p"));
    d._diff_group->setChecked(true);
    const Network r = *d._result;
    ASSERT_EQ(d._combo_diff_output->currentIndex(), 1);
    // The two ports form one pair, (0, 1), so there is a single mixed-mode port and the labels
    // below are Sdd11 and Sdc11.
    EXPECT_EQ(d._apply_diff_conversion(r).s, quorrent::se2p_to_mixedmode(r, {0, 1}).s);
    QStringList labels;
    for (const auto& [i, j] : d._diff_ij_pairs()) labels << d._make_diff_label(i, j);
    EXPECT_EQ(labels, (QStringList{"Sdd11", "Sdc11"}));
    // Output 0 is the single-ended choice. The group stays checked, yet the conversion hands the
    // network back as it is.
    d._combo_diff_output->setCurrentIndex(0);
    EXPECT_EQ(d._lbl_diff_info->text(), T("common.diff.hint_2p_se"));
    EXPECT_EQ(d._apply_diff_conversion(r).s, r.s);
    // The list still holds the mixed-mode labels from above.
    labels.clear();
    for (const auto& [i, j] : d._diff_ij_pairs()) labels << d._make_diff_label(i, j);
    EXPECT_EQ(labels, (QStringList{"S11", "S12", "S21", "S22"}));
}

TEST(DeembedDialogExport, WritesExactlyTheFileAsked) {
    QTemporaryDir dir;
    FakeDialogs fake;
    // The dialog proposes its file names inside this folder. The setting is shared by the whole
    // process and is therefore reset after the loop.
    widget_helpers::set_start_folder(dir.path());
    DeembedDialog d;
    choose(d._dut_selector, fixture("dut_4p.s4p"));
    const Network r = *d._result;

    // file is the path the user picks, relative to the temporary directory. proposed is the name
    // that the save dialog has to start with; its extension follows the ports of the converted
    // network, so the full 4 x 4 matrix stays s4p and the 2 x 2 Sdd block becomes s2p.
    struct Case {
        bool diff;
        int output;
        const char* file;
        const char* proposed;
    };
    const std::vector<Case> cases = {
        {false, 0, "se/out.s4p", "deembedded.s4p"},
        {true, 0, "mm/full.s4p", "deembedded.s4p"},
        {true, 1, "mm/new/sdd.s2p", "deembedded.s2p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        d._diff_group->setChecked(c.diff);
        d._combo_diff_output->setCurrentIndex(c.output);
        const QString path = dir.filePath(c.file);
        // The fake answers the next file dialog with this path. The subfolders do not exist yet,
        // so the export has to create them.
        fake.files.push_back(path);
        // Only the record of calls is emptied; the path queued above stays.
        fake.calls.clear();
        d._btn_export->click();
        const auto saves = fake.calls_of(DialogKind::SaveFile);
        ASSERT_EQ(saves.size(), 1u);
        EXPECT_EQ(saves[0].caption, T("deembed.msg.export_dialog_title"));
        EXPECT_EQ(saves[0].dir, QDir::toNativeSeparators(dir.filePath(c.proposed)));
        // Takes everything after the first dot, so "deembedded.s4p" gives "s4p".
        const QString ext = QString(c.proposed).section('.', 1);
        EXPECT_EQ(saves[0].filter, T("common.touchstone_filter", {{"ext", ext}}));
        ASSERT_TRUE(QFileInfo::exists(path));
        const Network back = ostrapel::load_network(path);
        // Reading the file back checks what was really written. The small tolerance leaves room
        // for the numbers passing through text, while the frequencies must match exactly.
        EXPECT_LT(oracle::max_relative_error(back.s, d._apply_diff_conversion(r).s), 1e-12);
        EXPECT_EQ(back.f(), r.f());
        const auto infos = fake.calls_of(DialogKind::AutocloseInfo);
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_EQ(infos[0].text, T("common.msg.export_success_body", {{"path", path}}));
    }
    // The listing covers the top folder only. All three exports went into subfolders, so any file
    // found here would be an unwanted extra.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 0);  // nothing beside the files asked for
    widget_helpers::set_start_folder(QString());

    // Cancelled: nothing written, nothing shown.
    fake.calls.clear();
    // No path is queued any more, which the fake treats as a cancelled dialog. The single recorded
    // call is the save dialog itself.
    d._btn_export->click();
    EXPECT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].kind, DialogKind::SaveFile);

    // A failing conversion: the failure box, and no file dialog.
    d._diff_group->setChecked(true);
    d._combo_diff_output->setCurrentIndex(0);
    d._combo_pairing->setCurrentIndex(3);
    // p1p is still at its default 0, so this makes the custom ports 0, 0, 2, 3.
    d._spin_p1n->setValue(0);
    fake.calls.clear();
    // The conversion comes before the question for a file name, so the user is not asked for a
    // path that could not be used.
    d._btn_export->click();
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].kind, DialogKind::Critical);
    EXPECT_EQ(fake.calls[0].caption, T("common.msg.export_failed_title"));
    EXPECT_EQ(fake.calls[0].text,
              T("common.msg.export_failed_body", {{"error", QStringLiteral("端口索引不能重复: [0, 0, 2, 3]")}}));

    // A path that cannot be written: the writer's error in the failure box.
    d._diff_group->setChecked(false);
    // The first table row wrote se/out.s4p, so no folder of that name can be created.
    fake.files.push_back(dir.filePath("se/out.s4p/inside.s4p"));  // a file where a folder must be
    fake.calls.clear();
    d._btn_export->click();
    // The save dialog is recorded too in this case, so only the critical boxes are counted.
    EXPECT_EQ(fake.calls_of(DialogKind::Critical).size(), 1u);
}

// ---------------------------------------------------------------- preview and chart

TEST(DeembedDialogPreview, ToggleAndPlotType) {
    DeembedDialog d;
    choose(d._dut_selector, fixture("dut_2p.s2p"));
    // Kept to check that leaving the preview brings back the same before and after traces.
    const QStringList comparison = trace_labels(d);

    d._btn_preview->click();
    EXPECT_TRUE(d._previewing);
    EXPECT_EQ(d._btn_preview->text(), T("common.btn.cancel_preview"));
    // The preview shows just the network that an export would write, so there is one group and the
    // labels carry no group name.
    EXPECT_EQ(trace_labels(d), (QStringList{"S11", "S12", "S21", "S22"}));
    EXPECT_EQ(group_labels(d), QStringList{T("common.btn.preview")});
    EXPECT_EQ(d._plot_widget->fig().panels().at(0)->title(), T("common.plot.preview_export"));
    EXPECT_DOUBLE_EQ(d._trace_lines.at("S21")->width_pt(), 1.5);
    // Boxes follow the trace order S11, S12, S21, S22, so index 2 is S21.
    EXPECT_EQ(legend_boxes(d).at(0).at(2)->text(), "S21");

    // Phase while previewing: the same preview, in degrees; the mode stays.
    d._combo_plot_type->setCurrentIndex(1);
    EXPECT_TRUE(d._previewing);
    EXPECT_EQ(trace_labels(d), (QStringList{"S11", "S12", "S21", "S22"}));
    const auto& s21 = *d._trace_lines.at("S21");
    const auto v = d._result->s(3, 1, 0);
    // The expected phase is the plain angle of S21 at the fourth frequency point, turned from
    // radians into degrees.
    EXPECT_NEAR(s21.y()[3], std::atan2(v.imag(), v.real()) * 180 / M_PI, 1e-12);
    EXPECT_EQ(d._plot_widget->fig().panels().at(0)->ylabel(), T("common.plot.phase_deg"));

    d._btn_preview->click();
    EXPECT_FALSE(d._previewing);
    EXPECT_EQ(d._btn_preview->text(), T("common.btn.preview"));
    EXPECT_EQ(trace_labels(d), comparison);

    // Differential preview: both groups with mixed-mode labels.
    d._diff_group->setChecked(true);
    // For 2 ports the current output is Sdd and Sdc, so each of the two groups shrinks from four
    // traces to two.
    d._btn_preview->click();
    const QString before = T("deembed.plot.group_before"), after = T("deembed.plot.group_after");
    EXPECT_EQ(trace_labels(d), (QStringList{before + " Sdd11", before + " Sdc11", after + " Sdd11", after + " Sdc11"}));
    EXPECT_EQ(d._plot_widget->fig().panels().at(0)->title(), T("common.plot.preview_diff"));
    // Changing the output while previewing redraws with it, then leaves the mode.
    d._combo_diff_output->setCurrentIndex(0);
    // Output 0 is single-ended, so the redraw shows four traces per group even though the
    // mixed-mode group is still checked.
    EXPECT_FALSE(d._previewing);
    EXPECT_EQ(trace_labels(d), (QStringList{before + " S11", before + " S12", before + " S21", before + " S22",
                                            after + " S11", after + " S12", after + " S21", after + " S22"}));
    // Toggling a group or a port spin box leaves the preview without drawing.
    for (auto leave : std::vector<std::function<void()>>{[&] { d._diff_group->setChecked(false); },
                                                         [&] { d._spin_in1->setValue(2); }}) {
        // Each round has to enter the preview again, because the step before left it. In the
        // second round the mixed-mode group is already off, so the plain preview is the one being
        // left.
        d._btn_preview->click();
        ASSERT_TRUE(d._previewing);
        const QStringList shown = trace_labels(d);
        leave();
        EXPECT_FALSE(d._previewing);
        // The prepared network is dropped together with the mode, although the chart still shows
        // its traces.
        EXPECT_FALSE(d._preview_network);
        EXPECT_EQ(trace_labels(d), shown);
    }
}

TEST(DeembedDialogPreview, PlotTypeRedrawsWhatTheStateHolds) {
    DeembedDialog d;
    d._combo_plot_type->setCurrentIndex(1);  // nothing loaded: nothing drawn
    EXPECT_TRUE(d._plot_widget->fig().panels().empty());
    d._chk_left->setChecked(true);
    // The left fixture is in use before the DUT arrives, so there is a DUT but no result, and
    // changing the plot type has to redraw the DUT alone.
    choose(d._left_selector, fixture("left_2p.s2p"));
    choose(d._dut_selector, fixture("measured_2p.s2p"));
    d._combo_plot_type->setCurrentIndex(0);
    EXPECT_EQ(group_labels(d), QStringList{T("deembed.plot.group_dut_fixture")});
    EXPECT_EQ(d._plot_widget->fig().panels().at(0)->ylabel(), T("common.plot.magnitude_db"));
}

TEST(DeembedDialogChart, TogglesKeepVisibilityAndRescale) {
    DeembedDialog d;
    choose(d._dut_selector, fixture("dut_2p.s2p"));
    // These are pointers to the boxes of the current drawing. A redraw builds new ones, so the
    // rows are fetched again after the plot type changes.
    auto rows = legend_boxes(d);
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[0].size(), 4u);
    EXPECT_EQ(rows[0][1]->text(), "S12");
    for (const auto& row : rows)
        for (QCheckBox* b : row) EXPECT_TRUE(b->isChecked());
    // A box is written in the colour of its line, which is how the legend identifies the traces.
    EXPECT_TRUE(rows[0][0]->styleSheet().startsWith(
        "QCheckBox { color: " + d._trace_lines.at(T("deembed.plot.group_before") + " S11")->colour() + ";"));

    // Hide one trace by its box: the line goes and the axes fit the others.
    const QString after = T("deembed.plot.group_after");
    rows[1][1]->setChecked(false);
    EXPECT_FALSE(d._trace_lines.at(after + " S12")->visible());

    // Select none on the first group: its boxes unticked, its lines hidden, the others kept.
    legend_button(d, 0, 1)->click();
    for (QCheckBox* b : rows[0]) EXPECT_FALSE(b->isChecked());
    EXPECT_TRUE(rows[1][0]->isChecked());
    // The y range now spans the three visible "after" traces with a 5% margin.
    double lo = 1e300, hi = -1e300;
    // Gathers the range from the line data itself. If it were -40 to 0, the margin would be 0.05 *
    // 40 = 2 and the axis would run from -42 to 2.
    for (const char* p : {" S11", " S21", " S22"})
        for (double y : d._trace_lines.at(after + p)->y()) lo = std::min(lo, y), hi = std::max(hi, y);
    const auto ylim = d._plot_widget->fig().panels().at(0)->ylim();
    EXPECT_NEAR(ylim.first, lo - 0.05 * (hi - lo), 1e-9);
    EXPECT_NEAR(ylim.second, hi + 0.05 * (hi - lo), 1e-9);
    // The x axis gets no margin and starts at the first frequency, 1 GHz.
    EXPECT_DOUBLE_EQ(d._plot_widget->fig().panels().at(0)->xlim().first, 1.0);

    // Phase: same labels, the hidden traces stay hidden.
    d._combo_plot_type->setCurrentIndex(1);
    // Changing the plot type creates new lines, so the hidden state has to be carried over by
    // label and not by line.
    EXPECT_FALSE(d._trace_lines.at(after + " S12")->visible());
    EXPECT_FALSE(d._trace_lines.at(T("deembed.plot.group_before") + " S22")->visible());
    EXPECT_TRUE(d._trace_lines.at(after + " S21")->visible());
    rows = legend_boxes(d);
    EXPECT_FALSE(rows[1][1]->isChecked());
    // The rows of the previous drawing, waiting for deletion, are no longer shown.
    int in_layout = 0, shown = 0;
    // Old rows stay children of the container until the event loop deletes them, so the children
    // outnumber the layout's rows. Counting those not hidden tells whether an old row is still
    // displayed.
    for (QWidget* w : d._legend_container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        shown += !w->isHidden();
    for (int i = 0; i < d._legend_layout->count(); ++i) in_layout += d._legend_layout->itemAt(i)->widget() != nullptr;
    EXPECT_EQ(shown, in_layout);
    EXPECT_EQ(in_layout, 2);
    // Select all shows the group again.
    legend_button(d, 0, 0)->click();
    // Fetched again after the click, so the check reads the boxes that are in the legend now.
    rows = legend_boxes(d);
    for (QCheckBox* b : rows[0]) EXPECT_TRUE(b->isChecked());

    // Hiding everything leaves the ranges as they were.
    const auto before_hide = d._plot_widget->fig().panels().at(0)->ylim();
    // The two clicks hide both groups. With no visible trace there is nothing to fit, so the last
    // limits have to stay.
    legend_button(d, 0, 1)->click();
    legend_button(d, 1, 1)->click();
    EXPECT_EQ(d._plot_widget->fig().panels().at(0)->ylim(), before_hide);

    // The preview's labels are new: all its traces start visible.
    d._btn_preview->click();
    // All eight comparison traces are hidden at this point. The preview's labels have no group
    // name in front, so no remembered state applies to them.
    for (const auto& [label, line] : d._trace_lines) EXPECT_TRUE(line->visible()) << label.toStdString();
}

// From 10 ports on, "S" + row + column would run together (S1,11 and S11,1
// both "S111"): every label stays unique and each box drives its own line.
TEST(DeembedDialogChart, TwelvePortLabelsSelectNoneAndRescale) {
    QTemporaryDir dir;
    const QString path = dir.filePath("twelve.s12p");
    ostrapel::save_network(oracle::random_network(12, oracle::grid(1e9, 5e9, 5), 12), path);
    DeembedDialog d;
    choose(d._dut_selector, path);  // no fixture: the copy is the result, before and after drawn
    ASSERT_TRUE(d._result);
    // Two groups of 12 x 12 traces, 2 * 144 = 288. Labels that ran together would share an entry
    // and make this number smaller.
    EXPECT_EQ(d._trace_lines.size(), 288u);
    QStringList all;
    for (const auto& [group, labels] : d._trace_groups) all += labels;
    EXPECT_EQ(all.size(), 288);
    // A set drops duplicates, so an equal size means that no label occurs twice.
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), 288);
    const QString before = T("deembed.plot.group_before"), after = T("deembed.plot.group_after");
    EXPECT_TRUE(d._trace_lines.contains(before + " S1_11"));
    EXPECT_TRUE(d._trace_lines.contains(before + " S11_1"));
    EXPECT_TRUE(d._trace_lines.contains(after + " S12_12"));

    auto rows = legend_boxes(d);
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[0].size(), 144u);
    // The boxes go row by row, so row r and column c sit at (r - 1) * 12 + (c - 1). S1_11 is at 0
    // * 12 + 10 = 10 and S11_1 at 10 * 12 + 0 = 120.
    EXPECT_EQ(rows[0][10]->text(), "S1_11");
    EXPECT_EQ(rows[0][120]->text(), "S11_1");
    // One box, one line.
    rows[0][10]->setChecked(false);
    EXPECT_FALSE(d._trace_lines.at(before + " S1_11")->visible());
    EXPECT_TRUE(d._trace_lines.at(before + " S11_1")->visible());
    // Shown again, so that the count of visible "before" lines further down is the full 144.
    rows[0][10]->setChecked(true);

    // Select none on the "after" group hides all of its 144 lines, and the
    // axes fit the "before" traces alone.
    legend_button(d, 1, 1)->click();
    int shown = 0;
    double lo = 1e300, hi = -1e300;
    for (const auto& [label, line] : d._trace_lines) {
        // Hidden lines are left out of the count and of the range, just as the rescaling has to
        // leave them out.
        if (!line->visible()) continue;
        ++shown;
        EXPECT_TRUE(label.startsWith(before)) << label.toStdString();
        for (double y : line->y()) lo = std::min(lo, y), hi = std::max(hi, y);
    }
    EXPECT_EQ(shown, 144);
    const auto ylim = d._plot_widget->fig().panels().at(0)->ylim();
    EXPECT_NEAR(ylim.first, lo - 0.05 * (hi - lo), 1e-9);
    EXPECT_NEAR(ylim.second, hi + 0.05 * (hi - lo), 1e-9);
    // And on both: nothing is left on the chart.
    legend_button(d, 0, 1)->click();
    for (const auto& [label, line] : d._trace_lines) EXPECT_FALSE(line->visible()) << label.toStdString();

    // Up to 9 ports the short form stays.
    const QString nine = dir.filePath("nine.s9p");
    // The 9-port file replaces the DUT in the same dialog, so the label form has to follow the new
    // port count.
    ostrapel::save_network(oracle::random_network(9, oracle::grid(1e9, 5e9, 5), 9), nine);
    choose(d._dut_selector, nine);
    EXPECT_TRUE(d._trace_lines.contains(before + " S19"));
    EXPECT_TRUE(d._trace_lines.contains(after + " S91"));
}

TEST(NetworkToolHelpers, SmartFreqAndRescaleMargins) {
    using Tool = quindle::NetworkToolDialog;
    // last is the final x value after scaling to the unit.
    struct Case {
        std::vector<double> f;
        const char* unit;
        double last;
    };
    // The unit follows the upper end of the range: 1 kHz to 1 MHz is given in MHz and ends at 1.0.
    // The limits are inclusive, so exactly 1e6 is already MHz and exactly 1e9 already GHz. An
    // empty list gives GHz and no values.
    const std::vector<Case> cases = {{{}, "GHz", 0}, {{10, 999}, "Hz", 999}, {{1e3, 1e6}, "MHz", 1.0},
                                     {{1e6, 999e6}, "MHz", 999}, {{1e9}, "GHz", 1.0}, {{5e3, 2e4}, "kHz", 20}};
    for (const Case& c : cases) {
        const auto [x, unit] = Tool::_smart_freq(c.f);
        EXPECT_EQ(unit, c.unit);
        EXPECT_EQ(x.size(), c.f.size());
        if (!x.empty()) {
            EXPECT_DOUBLE_EQ(x.back(), c.last);
        }
    }

    // Equal y values: a margin of 1; non-finite values do not count, their x does.
    DeembedDialog d;
    d._rescale_to_visible();  // no axes: nothing at all
    EXPECT_TRUE(d._plot_widget->fig().panels().empty());
    auto ax = d._plot_widget->fig().add_panel();
    // Lines are put straight into the dialog's table, so the rescaling can be tested with values
    // that no fixture file would supply.
    d._trace_lines.set("a", ax->plot({1, 2, 3}, {-5, NAN, -5}));
    d._trace_lines.set("b", ax->plot({0.5, 4}, {INFINITY, -5}));
    d._rescale_to_visible();
    // The finite y values are all -5, so the span is zero and a margin of 1 on each side gives -6
    // to -4.
    EXPECT_EQ(ax->ylim(), (plotting::Limits{-6, -4}));
    // The lower limit 0.5 belongs to the point whose y is infinite.
    EXPECT_EQ(ax->xlim(), (plotting::Limits{0.5, 4}));
    // Only non-finite values left visible: ranges unchanged.
    d._trace_lines.at("a")->set_visible(false);
    d._trace_lines.set("c", ax->plot({9, 10}, {NAN, NAN}));
    d._trace_lines.at("b")->set_visible(false);
    d._rescale_to_visible();
    // Only "c" is visible now. Its x values 9 and 10 would widen the axis, but with no finite y
    // the rescaling changes neither range.
    EXPECT_EQ(ax->xlim(), (plotting::Limits{0.5, 4}));
}

TEST(NetworkToolHelpers, OptionTablesFollowTheLanguage) {
    // An empty key stands for the full matrix. The 2-port table has no such entry, and the lookup
    // then gives an empty text.
    EXPECT_EQ(quindle::hint_key_for(ostrapel::DIFF_HINT_KEYS(), std::nullopt), "common.diff.hint_full");
    EXPECT_EQ(quindle::hint_key_for(ostrapel::DIFF_HINT_KEYS_2P(), std::nullopt), "");
    EXPECT_EQ(quindle::hint_key_for(ostrapel::DIFF_HINT_KEYS_2P(), QString("sdd_sdc")), "common.diff.hint_2p_sdd_sdc");
    const auto zh = ostrapel::port_pairing_options();
    ASSERT_EQ(zh.size(), 4u);
    // The last entry is the custom pairing. It has no ports of its own because they come from the
    // spin boxes.
    EXPECT_FALSE(zh.back().pair1);
    EXPECT_EQ(zh[2].pair1, (quindle::PortPair{0, 3}));
    Language en("en");
    const auto now = ostrapel::port_pairing_options();
    EXPECT_NE(now[0].label, zh[0].label);  // a new call: the new language
    // The keys are independent of the language; only the labels are translated.
    EXPECT_EQ(ostrapel::diff_output_options()[3].key, QString("dc"));
    EXPECT_EQ(ostrapel::diff_output_options_2p()[1].label, T("common.diff.output_2p_sdd_sdc"));
}

// ---------------------------------------------------------------- remote control

TEST(DeembedDialogRemote, RemoteValuesAreNotReportedBackUserChoicesAre) {
    // The server is declared before the dialog so that it outlives it: the callback below keeps a
    // reference to it.
    FakeServer server;
    FakeDialogs fake;
    // The dialog gets a function that returns the server, not the server itself, and asks it when
    // there is something to report.
    DeembedDialog d(nullptr, [&server]() -> ostrapel::DeembedServer* { return &server; });

    // Remote DUT while a checked left fixture is loaded: loads, clears, no run, no report.
    d._chk_left->setChecked(true);
    choose(d._left_selector, fixture("left_2p.s2p"));
    ASSERT_EQ(server.calls.size(), 1u);
    EXPECT_EQ(server.calls[0], (std::pair<QString, QString>{"left", fixture("left_2p.s2p")}));
    // Drops the report of the user's own choice, so any entry found later must come from the
    // remote calls.
    server.calls.clear();
    d.set_dut(fixture("measured_2p.s2p"));
    EXPECT_EQ(d._dut_selector->get_path(), fixture("measured_2p.s2p"));
    EXPECT_TRUE(d._dut_network);
    EXPECT_FALSE(d._result);
    EXPECT_FALSE(d._syncing_from_scpi);
    EXPECT_TRUE(server.calls.empty());

    // Remote right fixture: its box gets checked, the selector enabled, nothing runs or is reported.
    d.set_right(fixture("right_2p.s2p"));
    // A remote fixture is meant to be used, so the setter also checks the box that a user would
    // have to check by hand.
    EXPECT_TRUE(d._chk_right->isChecked());
    EXPECT_TRUE(d._right_selector->isEnabled());
    EXPECT_TRUE(d._right_network);
    EXPECT_FALSE(d._result);
    EXPECT_TRUE(server.calls.empty());
    // The click is the user's, and it finds both fixtures in use, so the result must be the plain
    // DUT.
    d._btn_deembed->click();
    EXPECT_LT(oracle::max_relative_error(d._result->s, load("dut_2p.s2p").s), 1e-9);

    // Remote left path that does not exist: box checked, load box shown, no report.
    d._chk_left->setChecked(false);
    // The box was just unchecked, so finding it checked afterwards is the setter's doing, even
    // though the file fails to load.
    d.set_left(fixture("none.s2p"));
    EXPECT_TRUE(d._chk_left->isChecked());
    EXPECT_FALSE(d._left_network);
    EXPECT_EQ(fake.calls_of(DialogKind::Critical).size(), 1u);
    EXPECT_TRUE(server.calls.empty());

    // Remote empty DUT path: only the selector's text goes.
    const Network kept = *d._dut_network;
    // An empty path clears the text but loads nothing and drops nothing, so the network and the
    // result from the earlier click both remain.
    d.set_dut(QString());
    EXPECT_TRUE(d._dut_selector->get_path().isEmpty());
    EXPECT_EQ(d._dut_network->s, kept.s);
    EXPECT_TRUE(d._result);

    // The user's DUT choice is reported, whatever its outcome.
    choose(d._dut_selector, fixture("nothing.s2p"));
    // The load fails here and the choice is still reported, with the path as the user gave it.
    ASSERT_EQ(server.calls.size(), 1u);
    EXPECT_EQ(server.calls[0], (std::pair<QString, QString>{"dut", fixture("nothing.s2p")}));

    // Port spin boxes: each user change reports the four numbers, duplicates included.
    server.calls.clear();
    // Each step sets a value that differs from the one before, since QSpinBox signals only real
    // changes. The texts list in1, in2, out1 and out2, so the first change gives 1,4,2,4 and the
    // second, with port 1 twice, 1,1,2,4.
    d._spin_in2->setValue(4);
    d._spin_in2->setValue(1);
    d._spin_in2->setValue(3);
    ASSERT_EQ(server.calls.size(), 3u);
    EXPECT_EQ(server.calls[0].second, "1,4,2,4");
    EXPECT_EQ(server.calls[1].second, "1,1,2,4");
    EXPECT_EQ(server.calls[2], (std::pair<QString, QString>{"perm", "1,3,2,4"}));
    // The last step made all four ports distinct again, which has to clear the duplicate warning.
    EXPECT_TRUE(d._reorder_warn->text().isEmpty());

    // A failing server changes nothing and says nothing.
    server.fail = true;
    // The server now throws on each report. The exception must not leave the dialog's handler or
    // stop the rest of its work.
    server.calls.clear();
    fake.calls.clear();
    d._spin_out1->setValue(1);
    EXPECT_EQ(server.calls.size(), 1u);
    // Output 1 now shares port 1 with input 1. The warning appears although the report failed.
    EXPECT_EQ(d._reorder_warn->text(), T("common.port_io.duplicate_warn"));
    EXPECT_TRUE(fake.calls.empty());
}

// A remote value that arrives while the box of a failed step is open (its
// event loop delivers the queued signal) stays: the outer failure path does not
// undo it and does not report the remote path back.
TEST(DeembedDialogRemote, RemoteLoadDuringAFailureBoxIsNotUndone) {
    FakeServer server;
    // Runs during_message while a message box is open, which imitates a remote signal delivered by
    // the event loop of a modal box.
    testsupport::ReentrantDialogs boxes;
    DeembedDialog d(nullptr, [&server]() -> ostrapel::DeembedServer* { return &server; });

    // The user's DUT fails to load; the remote DUT arrives in the error box.
    boxes.during_message = [&] { d.set_dut(fixture("measured_2p.s2p")); };
    // The order is: the user's path is set, the load fails, the box opens, the remote DUT loads
    // inside it, and only then does the user's failed step continue. It has to notice that the
    // selector and the network have since moved on.
    choose(d._dut_selector, fixture("none.s2p"));
    ASSERT_EQ(boxes.calls_of(DialogKind::Critical).size(), 1u);
    EXPECT_EQ(d._dut_selector->get_path(), fixture("measured_2p.s2p"));
    ASSERT_TRUE(d._dut_network);
    EXPECT_TRUE(d._lbl_dut_info->text().startsWith(
        T("deembed.file.dut_info_loaded", {{"n", "2"}, {"points", QString::number(d._dut_network->n_freqs())}})));
    ASSERT_TRUE(d._result);  // no fixture in use: the remote DUT ran at once
    EXPECT_EQ(d._result->s, d._dut_network->s);
    EXPECT_TRUE(d._btn_export->isEnabled());
    EXPECT_TRUE(d._btn_deembed->isEnabled());
    EXPECT_FALSE(d._syncing_from_scpi);
    // A user's failed choice is normally reported. Here the selector already holds the remote path
    // when the outer step gets that far, so nothing is sent.
    EXPECT_TRUE(server.calls.empty());

    // The same for a fixture: the remote left fixture loaded in the box stays.
    d._chk_left->setChecked(true);
    boxes.during_message = [&] { d.set_left(fixture("left_2p.s2p")); };
    choose(d._left_selector, fixture("none.s2p"));
    EXPECT_EQ(d._left_selector->get_path(), fixture("left_2p.s2p"));
    // The network loaded inside the box must survive the rest of the failed load, which would
    // otherwise leave the left side empty.
    EXPECT_TRUE(d._left_network);
    EXPECT_TRUE(server.calls.empty());

    // A failed run whose box lets a new DUT in keeps that DUT's result.
    d._chk_left->setChecked(false);
    Network one_way = load("left_2p.s2p");
    // Zero S12 at each frequency leaves the fixture's transfer matrix without an inverse, so
    // removing this fixture has to fail.
    for (network::Index k = 0; k < one_way.n_freqs(); ++k) one_way.s(k, 0, 1) = 0.0;
    // Assigned directly, because the aim is a failing run and not a failing load.
    d._left_network = one_way;
    d._chk_left->setChecked(true);
    boxes.during_message = [&] {
        // Unchecked first, so the DUT set on the next line finds no fixture in use and gets its
        // result while the box is still open.
        d._chk_left->setChecked(false);
        d.set_dut(fixture("dut_2p.s2p"));
    };
    d._btn_deembed->click();
    // A failed run normally clears the result. This one belongs to the newer DUT and has to stay,
    // exactly equal to its file.
    ASSERT_TRUE(d._result);
    EXPECT_EQ(d._result->s, load("dut_2p.s2p").s);
    EXPECT_TRUE(d._btn_export->isEnabled());
}

// A remote setter run inside another (from the event loop of its message box)
// must leave the outer one's echo guard set.
TEST(DeembedDialogRemote, NestedRemoteSettersSendNothingBack) {
    FakeServer server;
    testsupport::ReentrantDialogs boxes;
    DeembedDialog d(nullptr, [&server]() -> ostrapel::DeembedServer* { return &server; });
    // Each outer setter names a file that does not exist, so each of them opens a message box and
    // gives the inner setter its chance to run.
    const std::vector<std::pair<const char*, std::function<void()>>> outer = {
        {"dut", [&] { d.set_dut(fixture("none.s2p")); }},
        {"left", [&] { d.set_left(fixture("none.s2p")); }},
        {"right", [&] { d.set_right(fixture("none.s2p")); }},
    };
    for (const auto& [name, call] : outer) {
        SCOPED_TRACE(name);
        // The inner setter must put the guard back to the value it found. If it simply cleared it,
        // the rest of the outer setter would count as the user's work and be reported.
        boxes.during_message = [&] { d.set_perm("2,1,4,3"); };
        call();
        EXPECT_EQ(d._perm_text(), QStringLiteral("2,1,4,3"));
        EXPECT_TRUE(server.calls.empty());
        EXPECT_FALSE(d._syncing_from_scpi);
        // Back to other numbers, so that the next round's "2,1,4,3" is a real change again.
        d.set_perm("1,3,2,4");
    }
    // The guard is down again for the user.
    d._spin_in1->setValue(2);
    // in1 goes from 1 to 2 by the user's hand, and exactly one report shows that no guard was left
    // set.
    EXPECT_EQ(server.calls.size(), 1u);
}

TEST(DeembedDialogRemote, SetPermParsesFourNumbersOrNothing) {
    FakeServer server;
    DeembedDialog d(nullptr, [&server]() -> ostrapel::DeembedServer* { return &server; });
    // in1 is 1 as well, so the duplicate warning is now showing. The change counts as the user's
    // and is reported, which is why the record is cleared next.
    d._spin_in2->setValue(1);  // a warning that set_perm must leave alone
    server.calls.clear();
    struct Case {
        const char* text;
        std::vector<int> spins;  // empty: unchanged
    };
    // Blanks around a number and a sign are accepted. Numbers outside 1 to 4 are pulled to the
    // nearest limit, so 0 and -1 become 1, and 9 and 99999999999 become 4. Any other count than
    // four, or a part that is not a number, changes nothing at all: "1,x,2,4" does not even set
    // its valid parts.
    const std::vector<Case> cases = {
        {"2,4,1,3", {2, 4, 1, 3}}, {" 1 , 3 ,\t2, 4 ", {1, 3, 2, 4}}, {"0,9,2,4", {1, 4, 2, 4}},
        {"+2,-1,3,4", {2, 1, 3, 4}}, {"1,3,2", {}}, {"1,3,2,4,", {}}, {"1,x,2,4", {}}, {"1,,2,4", {}}, {"", {}},
        {"99999999999,1,2,3", {4, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // All ones is a state that no accepted row leads to, so finding it afterwards means that
        // the text was refused.
        d._spin_in1->setValue(1), d._spin_in2->setValue(1), d._spin_out1->setValue(1), d._spin_out2->setValue(1);
        const QString warn = d._reorder_warn->text();
        // Setting the boxes directly counts as the user's work and has just been reported.
        server.calls.clear();
        d.set_perm(QString::fromUtf8(c.text));
        const std::vector<int> now{d._spin_in1->value(), d._spin_in2->value(), d._spin_out1->value(),
                                   d._spin_out2->value()};
        EXPECT_EQ(now, (c.spins.empty() ? std::vector<int>{1, 1, 1, 1} : c.spins));
        EXPECT_TRUE(server.calls.empty());
        // The warning stays as it was, even in the rows where the four new ports are all
        // different.
        EXPECT_EQ(d._reorder_warn->text(), warn);
        EXPECT_FALSE(d._syncing_from_scpi);
    }
    d.set_perm("2,4,1,3");
    EXPECT_FALSE(d._get_wcm_perm());  // set_perm neither checks nor enables the group
    // A 4-port DUT enables the port group, so the numbers set earlier can now take effect.
    choose(d._dut_selector, fixture("dut_4p.s4p"));
    d._reorder_group->setChecked(true);
    // 2, 4, 1, 3 with one taken off each number.
    EXPECT_EQ(d._get_wcm_perm(), (ristavel::Perm{1, 3, 0, 2}));
}

TEST(DeembedDialogRemote, WithoutServerNothingIsCalled) {
    // Counts how often the dialog asks for its server.
    int asked = 0;
    DeembedDialog none(nullptr, [&asked]() -> ostrapel::DeembedServer* {
        ++asked;
        return nullptr;
    });
    choose(none._dut_selector, fixture("dut_2p.s2p"));
    none._spin_in1->setValue(2);
    // One question for the DUT and one for the spin box. The server is asked for anew at each
    // report, so a null answer is not remembered.
    EXPECT_EQ(asked, 2);
    none.set_dut(fixture("dut_2p.s2p"));
    EXPECT_EQ(asked, 2);  // a remote value does not even ask
    // Here there is no function to ask at all, and the user's choice must still load and run.
    DeembedDialog bare;
    choose(bare._dut_selector, fixture("dut_2p.s2p"));
    EXPECT_TRUE(bare._result);
}

TEST(DeembedDialogRemote, RunCompletedShowsTheOutcomeOnly) {
    FakeDialogs fake;
    DeembedDialog d;
    // A successful run with notes opens two boxes in a set order: first the warning with one
    // bullet per note, then the success message that closes by itself.
    d.show_run_completed("/out/x.s4p", true, QString(), {QString("a"), QString("b")});
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0].kind, DialogKind::Warning);
    EXPECT_EQ(fake.calls[0].caption, T("sparam.warn.trim_title"));
    EXPECT_EQ(fake.calls[0].text,
              T("sparam.warn.trim_summary_body", {{"details", QString::fromUtf8("\u2022 a\n\u2022 b")}}));
    EXPECT_EQ(fake.calls[1].kind, DialogKind::AutocloseInfo);
    EXPECT_EQ(fake.calls[1].text, T("common.msg.export_success_body", {{"path", "/out/x.s4p"}}));

    fake.calls.clear();
    d.show_run_completed("/out/y.s2p", true, QString());
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].kind, DialogKind::AutocloseInfo);

    fake.calls.clear();
    // A failed run shows its error only, and the notes passed along with it are dropped.
    d.show_run_completed("/out/z.s2p", false, "boom", {QString("ignored")});
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].kind, DialogKind::Critical);
    EXPECT_EQ(fake.calls[0].text, T("deembed.msg.deembed_failed_body", {{"error", "boom"}}));
    // The message is about a run made elsewhere. The dialog loads nothing from the path and keeps
    // its own state.
    EXPECT_FALSE(d._result);
    EXPECT_FALSE(d._dut_network);
}

// ---------------------------------------------------------------- language

TEST(DeembedDialogTexts, EveryTextFollowsTheLanguage) {
    DeembedDialog d;
    choose(d._dut_selector, fixture("dut_2p.s2p"));  // 2-port result, second output current
    d._btn_preview->click();
    ASSERT_TRUE(d._previewing);
    // The line and the labels are kept in the first language, to be compared during and after the
    // switch.
    const QString dut_line = d._lbl_dut_info->text();
    const QStringList shown = trace_labels(d);
    // Counts index changes of the plot type box. Refilling its entries in another language must
    // not look like a user's choice, which would redraw the chart.
    QSignalSpy plot_spy(d._combo_plot_type, &QComboBox::currentIndexChanged);

    using Getter = std::function<QString()>;
    // key and args say which text is expected, and get reads the widget at the time of the call,
    // so the same rows serve before, during and after the switch.
    struct Row {
        const char* key;
        Getter get;
        i18n::Args args;
    };
    const std::vector<Row> rows = {
        {"deembed_dlg.title", [&] { return d.windowTitle(); }, {}},
        {"deembed.file.dut_label", [&] { return d._dut_selector->_label->text(); }, {}},
        {"deembed.fixture.group_title", [&] { return d._fixture_group->title(); }, {}},
        {"common.port_io.group_title", [&] { return d._reorder_group->title(); }, {}},
        {"common.port_io.hint", [&] { return d._reorder_hint->text(); }, {}},
        {"common.port_io.input_port", [&] { return d._lbl_in1->text(); }, {{"n", "1"}}},
        {"common.port_io.input_port", [&] { return d._lbl_in2->text(); }, {{"n", "2"}}},
        {"common.port_io.output_port", [&] { return d._lbl_out1->text(); }, {{"n", "1"}}},
        {"common.port_io.output_port", [&] { return d._lbl_out2->text(); }, {{"n", "2"}}},
        {"deembed.fixture.left_check", [&] { return d._chk_left->text(); }, {}},
        {"deembed.fixture.left_label", [&] { return d._left_selector->_label->text(); }, {}},
        {"deembed.fixture.right_check", [&] { return d._chk_right->text(); }, {}},
        {"deembed.fixture.right_label", [&] { return d._right_selector->_label->text(); }, {}},
        {"deembed.btn.deembed", [&] { return d._btn_deembed->text(); }, {}},
        {"common.diff.group_title", [&] { return d._diff_group->title(); }, {}},
        {"common.diff.pairing_label", [&] { return d._lbl_pairing->text(); }, {}},
        {"common.diff.output_label", [&] { return d._lbl_output->text(); }, {}},
        {"common.plot.display_label", [&] { return d._lbl_display->text(); }, {}},
        {"common.port.diff1_pos", [&] { return d._custom_pairing_labels[0]->text(); }, {}},
        {"common.port.diff1_neg", [&] { return d._custom_pairing_labels[1]->text(); }, {}},
        {"common.port.diff2_pos", [&] { return d._custom_pairing_labels[2]->text(); }, {}},
        {"common.port.diff2_neg", [&] { return d._custom_pairing_labels[3]->text(); }, {}},
        {"common.btn.cancel_preview", [&] { return d._btn_preview->text(); }, {}},
        {"common.btn.export_result", [&] { return d._btn_export->text(); }, {}},
        {"common.diff.hint_2p_sdd_sdc", [&] { return d._lbl_diff_info->text(); }, {}},
        {"common.diff.output_2p_sdd_sdc", [&] { return d._combo_diff_output->currentText(); }, {}},
        {"common.port.sequential", [&] { return d._combo_pairing->currentText(); }, {}},
        {"common.plot.magnitude_db", [&] { return d._combo_plot_type->currentText(); }, {}},
    };
    for (const Row& r : rows) EXPECT_EQ(r.get(), T(r.key, r.args)) << r.key;
    {
        Language en("en");
        for (const Row& r : rows) {
            EXPECT_EQ(r.get(), T(r.key, r.args)) << r.key;
            // The comparison above would also pass if both sides fell back on the same text, so
            // the key itself has to exist in English.
            EXPECT_TRUE(i18n::has_text("en", r.key)) << r.key;
        }
        EXPECT_EQ(d._combo_diff_output->count(), 2);
        // The entries are replaced by the switch, but the chosen row has to be kept.
        EXPECT_EQ(d._combo_diff_output->currentIndex(), 1);
        EXPECT_TRUE(d._previewing);  // no handler ran
        EXPECT_EQ(trace_labels(d), shown);
        EXPECT_EQ(plot_spy.count(), 0);
        // a loaded DUT's line is worded anew: same counts and range
        const QString points = dut_line.section(QStringLiteral(", "), 1).section(QLatin1Char(' '), 0, 0);
        // The number of points is cut out of the earlier line: the part after the first comma, up
        // to the next blank. The frequency range from " | " onwards carries no words and has to
        // reappear unchanged.
        EXPECT_EQ(d._lbl_dut_info->text(), T("deembed.file.dut_info_loaded", {{"n", "2"}, {"points", points}}) +
                                               dut_line.mid(dut_line.indexOf(QStringLiteral(" | "))));
        EXPECT_NE(d._lbl_dut_info->text(), dut_line);
        EXPECT_TRUE(d._custom_pairing_widget->isHidden());
    }
    // The guard's scope has ended, so the same rows are now checked after the way back to "zh".
    for (const Row& r : rows) EXPECT_EQ(r.get(), T(r.key, r.args)) << r.key;
    EXPECT_EQ(d._lbl_dut_info->text(), dut_line);
}

TEST(DeembedDialogTexts, StateDependentTextsAfterALanguageChange) {
    DeembedDialog d;
    {
        // Ends with the inner block, so the failed load below happens in "zh" and its text is the
        // one compared there.
        Language en("en");
        // Before any result the group is disabled: the "available after" tooltip.
        EXPECT_EQ(d._diff_group->toolTip(), T("common.diff.tooltip_available_after"));
        EXPECT_EQ(d._lbl_dut_info->text(), T("deembed.file.dut_info_default"));
        EXPECT_EQ(d._lbl_diff_info->text(), T("common.diff.hint_full"));
        EXPECT_EQ(combo_texts(d._combo_diff_output).size(), 5);
        EXPECT_EQ(d._btn_preview->text(), T("common.btn.preview"));
    }
    // After a failed load the line shows the default text of the new language.
    FakeDialogs fake;
    choose(d._dut_selector, fixture("absent.s2p"));
    EXPECT_EQ(d._lbl_dut_info->text(), T("deembed.file.dut_info_failed"));
    Language en("en");
    // The failure text does not survive the switch, because with no DUT loaded the line is written
    // as if nothing had been tried.
    EXPECT_EQ(d._lbl_dut_info->text(), T("deembed.file.dut_info_default"));
    // A 3-port result: empty output box; the refresh gives the five entries, none current.
    QTemporaryDir dir;
    // This load takes place in English and leaves the output box without entries, since 3 ports
    // have no mixed-mode form.
    choose(d._dut_selector, write_three_port(dir));
    ASSERT_EQ(d._combo_diff_output->count(), 0);
    // Set directly while the guard above is still alive. Its end sets "zh" once more, which
    // changes nothing.
    i18n::set_language("zh");
    EXPECT_EQ(d._combo_diff_output->count(), 5);
    // The refresh keeps the earlier position, and an empty box has none, so the five entries come
    // back with no row chosen. The hint then falls back to the one for the full matrix.
    EXPECT_EQ(d._combo_diff_output->currentIndex(), -1);
    EXPECT_EQ(d._lbl_diff_info->text(), T("common.diff.hint_full"));
    // The tooltip follows the state and not just the language: there is a result, but of 3 ports,
    // so the reason differs from the one shown before any result.
    EXPECT_EQ(d._diff_group->toolTip(), T("common.diff.tooltip_4port_only"));
}

// Widget tests of the cascade dialog, offscreen: the list and its loading, the
// cascade against the network math, the three chart views, the trace legend,
// the export read back from disk, the remote-control exchange and the texts of
// both languages.

#include "gui/dialogs/quindle/cascade_dialog.h"

#include "core/network/network.h"
#include "core/quorrent/quorrent.h"
#include "core/ristavel/ristavel.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/file_selector/file_selector.h"
#include "gui/widgets/helpers/dialogs.h"
#include "gui/widgets/helpers/start_folder.h"
#include "tests/core/network/oracle.h"
#include "tests/support/reentrant_dialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace {

using quindle::CascadeDialog;
using widget_helpers::DialogKind;
using widget_helpers::FakeDialogs;
using i18n::T;

// VANTREL_FIXTURES_DIR has to expand to a string literal, because QStringLiteral joins it with the
// subfolder at compile time. Nothing here checks that the file exists, which MISSING relies on.
QString fixture(const char* name) {
    return QStringLiteral(VANTREL_FIXTURES_DIR "/quindle/") + QString::fromUtf8(name);
}

// The LINE files hold four ports and the THRU files two. Many counts below follow from that: a
// LINE network draws 4 x 4 = 16 traces, a THRU network 2 x 2 = 4.
const QString LINE_A = fixture("line_a.s4p");
const QString LINE_B = fixture("line_b.s4p");
const QString LINE_C = fixture("line_c.s4p");
const QString THRU_A = fixture("thru_a.s2p");
const QString THRU_B = fixture("thru_b.s2p");
// Shares no frequency range with THRU_A. Both load without a warning, and the clash shows up only
// when the cascade runs.
const QString THRU_HIGH = fixture("thru_high.s2p");
const QString BROKEN = fixture("broken.s2p");
const QString MISSING = fixture("no_such_file.s2p");

// Records every notification; can be told to throw.
class FakeServer : public quindle::CascadeServer {
public:
    std::vector<std::pair<QString, QVariant>> calls;
    bool fail = false;
    // The call is recorded before the throw, so a failing server still shows how many reports were
    // attempted.
    void update_spar_cascade(const QString& name, const QVariant& value) override {
        calls.emplace_back(name, value);
        if (fail) throw std::runtime_error("server gone");
    }
};

using testsupport::ReentrantDialogs;

// The sizes are asserted first so that the loops stay in range. A failed ASSERT leaves only this
// helper, and the calling test goes on. Frequencies may differ by one part in a million; the S
// values are reduced to one worst difference, which gives a single failure instead of one for each
// entry. A tol of 0.0 asks for equal values.
void expect_same_network(const network::Network& got, const network::Network& want, double tol = 1e-12) {
    ASSERT_EQ(got.number_of_ports(), want.number_of_ports());
    ASSERT_EQ(got.f().size(), want.f().size());
    for (std::size_t k = 0; k < want.f().size(); ++k) EXPECT_NEAR(got.f()[k], want.f()[k], 1e-6 * want.f()[k]);
    const int n = want.number_of_ports();
    double worst = 0;
    for (network::Index k = 0; k < want.s.dim(0); ++k)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) worst = std::max(worst, std::abs(got.s(k, i, j) - want.s(k, i, j)));
    EXPECT_LE(worst, tol);
}

// Keeps the order of the paths, which matters because the networks are chained in that order. A
// file that cannot be read throws out of the helper.
std::vector<network::Network> load_all(const QStringList& paths) {
    std::vector<network::Network> out;
    for (const QString& p : paths) out.push_back(network::Network::from_file(p));
    return out;
}

// A network of n ports over 1..5 GHz whose S matrix is s_value * identity
// off the thru paths and zero elsewhere; written as a Touchstone file.
QString write_network(const QString& path, int n_ports, double f_lo = 1e9, double f_hi = 5e9) {
    std::vector<double> f;
    // Evaluated from left to right in double, so k / 4 is never an integer division. With the
    // default band, k = 1 gives 1e9 + 4e9 * 1 / 4 = 2 GHz, and the five points are 1, 2, 3, 4 and
    // 5 GHz.
    for (int k = 0; k < 5; ++k) f.push_back(f_lo + (f_hi - f_lo) * k / 4);
    network::ComplexArray s = network::ComplexArray::stack(5, n_ports);
    const int half = n_ports / 2;
    for (network::Index k = 0; k < 5; ++k)
        for (int p = 0; p < half; ++p) {
            // Port p is joined to port p + half in both directions. With six ports, half is 3, so
            // 1 pairs with 4, 2 with 5 and 3 with 6: S14 is 0.9 - 0.1j while S21 stays zero, which
            // the magnitude test needs. The next line adds a small reflection at both ends.
            s(k, p, p + half) = s(k, p + half, p) = network::Complex(0.9, -0.1);
            s(k, p, p) = s(k, p + half, p + half) = network::Complex(0.05, 0.0);
        }
    network::Network(network::Frequency::from_f(f), s, network::Complex(50, 0), QStringLiteral("gen")).write_touchstone(path);
    return path;
}

// Gives each test a new dialog together with the recorders around it. Tests act through user_sets,
// the dialog's widgets or its remote setters, then read the dialog's members, the recorded boxes
// and the recorded server calls.
class CascadeDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        i18n::set_language(QStringLiteral("zh"));
        // The getter reads server_on whenever it is called, so a test can take the server away or
        // bring it back after the dialog has been built.
        dlg = std::make_unique<CascadeDialog>(nullptr, [this]() -> quindle::CascadeServer* {
            return server_on ? &server : nullptr;
        });
    }
    void TearDown() override {
        // The dialog goes before the language is set back, so it is not relabelled on its way out.
        // The language belongs to the process and would otherwise carry over into the next test.
        dlg.reset();
        i18n::set_language(QStringLiteral("zh"));
    }

    // The list as the user leaves it in the selector.
    void user_sets(const QStringList& paths) {
        dlg->_file_selector->set_paths(paths);
        // The signal is raised by hand once the selector holds the paths. Tests count one
        // list_paths report for each call of this helper, so setting the paths must not cause a
        // second one.
        emit dlg->_file_selector->files_changed(paths);
    }
    QStringList info_lines() const {
        QStringList out;
        for (int i = 0; i < dlg->_info_list->count(); ++i) out << dlg->_info_list->item(i)->text();
        return out;
    }
    QStringList group_labels() const {
        QStringList out;
        for (const auto& [g, labels] : dlg->_trace_groups) out << g;
        return out;
    }
    QString panel_title() const { return dlg->_plot_widget->fig().panels().front()->title(); }
    QStringList calls_named(const QString& name) const {
        QStringList out;
        // Each report becomes one string, with lists joined by a bar: two paths give "a|b", a port
        // order stays "2,2,3,4". An empty list still gives one entry, an empty string.
        for (const auto& [n, v] : server.calls)
            if (n == name) out << (v.typeId() == QMetaType::QStringList ? v.toStringList().join("|") : v.toString());
        return out;
    }

    // Records message and file boxes so that no test waits on one. A file box answers with the
    // path queued in files, where an empty string means cancelled.
    FakeDialogs fake;
    FakeServer server;
    bool server_on = true;
    // Declared last, so it is destroyed before the recorders. Its getter reaches server and
    // server_on through this fixture, which must outlive the dialog.
    std::unique_ptr<CascadeDialog> dlg;
};

// ---------------------------------------------------------------- frame

TEST_F(CascadeDialogTest, NewDialogStartsWithoutResultAndCallsNoHandler) {
    EXPECT_EQ(dlg->size(), QSize(1100, 700));
    EXPECT_EQ(dlg->windowTitle(), T("cascade_dlg.title"));
    EXPECT_FALSE(dlg->isModal());
    EXPECT_TRUE(dlg->isSizeGripEnabled());
    for (QGroupBox* g : {dlg->_reorder_group, dlg->_diff_group}) {
        EXPECT_TRUE(g->isCheckable());
        EXPECT_FALSE(g->isChecked());
        EXPECT_FALSE(g->isEnabled());
    }
    EXPECT_EQ(dlg->_diff_group->toolTip(), T("cascade.diff.tooltip"));
    for (QPushButton* b : {dlg->_btn_cascade, dlg->_btn_preview, dlg->_btn_export}) EXPECT_FALSE(b->isEnabled());
    // isHidden() is asked because the dialog is never shown: isVisible() would be false for every
    // child, whether or not it was hidden on purpose.
    EXPECT_TRUE(dlg->_custom_pairing_widget->isHidden());
    EXPECT_EQ(dlg->_combo_pairing->count(), 4);
    EXPECT_EQ(dlg->_combo_diff_output->count(), 5);
    for (QComboBox* c : {dlg->_combo_pairing, dlg->_combo_diff_output, dlg->_combo_plot_type})
        EXPECT_EQ(c->currentIndex(), 0);
    const QSpinBox* ports[] = {dlg->_spin_in1, dlg->_spin_in2, dlg->_spin_out1, dlg->_spin_out2};
    // The boxes are read as in1, in2, out1, out2, so the default takes ports 1 and 3 as inputs and
    // 2 and 4 as outputs.
    const int port_values[] = {1, 3, 2, 4};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ports[i]->value(), port_values[i]);
        EXPECT_EQ(ports[i]->minimum(), 1);
        EXPECT_EQ(ports[i]->maximum(), 4);
    }
    const QSpinBox* pairs[] = {dlg->_spin_p1p, dlg->_spin_p1n, dlg->_spin_p2p, dlg->_spin_p2n};
    for (int i = 0; i < 4; ++i) {
        // The pairing boxes count from 0, unlike the port boxes above, which count from 1. Mixing
        // the two would shift the chosen ports by one.
        EXPECT_EQ(pairs[i]->value(), i);
        EXPECT_EQ(pairs[i]->maximum(), 3);
    }
    EXPECT_EQ(dlg->_info_list->maximumHeight(), 160);
    EXPECT_TRUE(dlg->_reorder_warn->text().isEmpty());
    // Filling the boxes with their start values must not look like a change made by the user, or
    // opening the dialog would already send a report.
    EXPECT_TRUE(server.calls.empty());
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(dlg->_trace_lines.empty());
    // The left pane gets its width from work done in the event loop, so pending events have to run
    // before it is measured.
    QApplication::processEvents();
    EXPECT_GE(dlg->_left_scroll->minimumWidth(), 200);
}

// ---------------------------------------------------------------- cascade through the dialog

TEST_F(CascadeDialogTest, CascadesTwoAndThreeNetworksLikeTheNetworkMath) {
    for (const QStringList& paths : {QStringList{LINE_A, LINE_B}, QStringList{LINE_A, LINE_B, LINE_C}}) {
        SCOPED_TRACE(paths.size());
        // One dialog serves both rounds. The second round starts with the first round's result, so
        // the check for no result also shows that a new list drops the old one.
        server.calls.clear();
        user_sets(paths);
        EXPECT_TRUE(dlg->_btn_cascade->isEnabled());
        EXPECT_TRUE(dlg->_reorder_group->isEnabled());
        EXPECT_FALSE(dlg->_result.has_value());  // more than one network: the user starts the run
        EXPECT_EQ(panel_title(), T("cascade.plot.title_individual"));
        dlg->_btn_cascade->click();
        ASSERT_TRUE(dlg->_result.has_value());
        // The expected network comes from the same cascade function, fed with freshly read files.
        // What is tested is that the dialog hands over the right networks in list order and adds
        // no port order of its own, not the arithmetic.
        expect_same_network(*dlg->_result, ristavel::cascade_networks(load_all(paths)));
        EXPECT_EQ(dlg->_result->name, QStringLiteral("cascade_result"));
        EXPECT_TRUE(dlg->_btn_export->isEnabled());
        EXPECT_TRUE(dlg->_btn_preview->isEnabled());
        EXPECT_TRUE(dlg->_diff_group->isEnabled());
        EXPECT_TRUE(dlg->_diff_group->toolTip().isEmpty());
        EXPECT_EQ(dlg->_lbl_diff_info->text(), T("common.diff.hint_full"));
        EXPECT_EQ(panel_title(), T("cascade.plot.title_comparison"));
        QStringList groups;
        for (int k = 1; k <= paths.size(); ++k) groups << QStringLiteral("N%1").arg(k);
        groups << T("cascade.plot.group_cascade");
        EXPECT_EQ(group_labels(), groups);
        // A four-port network gives 16 traces, and the result is drawn beside the inputs: two
        // inputs make 16 * 3 = 48 lines, three make 64.
        EXPECT_EQ(dlg->_trace_lines.size(), static_cast<std::size_t>(16 * (paths.size() + 1)));
        const auto* n1s21 = dlg->_trace_lines.find(QStringLiteral("N1 S21"));
        ASSERT_NE(n1s21, nullptr);
        // In the comparison the inputs are dashed and faint so that the result, drawn 2 points
        // wide, stands out.
        EXPECT_EQ((*n1s21)->style(), plotting::LineStyle::Dashed);
        EXPECT_DOUBLE_EQ((*n1s21)->alpha(), 0.45);
        const auto* res = dlg->_trace_lines.find(T("cascade.plot.group_cascade") + QStringLiteral(" S21"));
        ASSERT_NE(res, nullptr);
        EXPECT_DOUBLE_EQ((*res)->width_pt(), 2.0);
        // The list went to the server once, as the selector holds it; the run itself is not reported.
        EXPECT_EQ(calls_named("list_paths"), QStringList{paths.join("|")});
        EXPECT_EQ(server.calls.size(), 1u);
    }
}

TEST_F(CascadeDialogTest, CheckedPortGroupPassesItsPermutation) {
    user_sets({LINE_A, LINE_B});
    dlg->_reorder_group->setChecked(true);
    // Between this line and the next the ports read 1, 2, 2, 4. Such a passing duplicate must not
    // be refused yet, since a user can change only one box at a time.
    dlg->_spin_in2->setValue(2);
    dlg->_spin_out1->setValue(3);  // 1, 2, 3, 4: ports 1 and 2 form the input side
    dlg->_on_cascade();
    ASSERT_TRUE(dlg->_result.has_value());
    const auto inputs = load_all({LINE_A, LINE_B});
    // The permutation counts from 0, so the boxes 1, 2, 3, 4 become {0, 1, 2, 3}.
    expect_same_network(*dlg->_result, ristavel::cascade_networks(inputs, ristavel::Perm{0, 1, 2, 3}));
    // ... which differs from the default order that an unchecked group leaves to the math.
    dlg->_reorder_group->setChecked(false);
    dlg->_on_cascade();
    expect_same_network(*dlg->_result, ristavel::cascade_networks(inputs));
    // If both port orders gave the same S21, the two comparisons above would prove nothing. This
    // makes sure the line fixtures tell them apart.
    EXPECT_GT(std::abs(ristavel::cascade_networks(inputs).s(5, 1, 0) -
                       ristavel::cascade_networks(inputs, ristavel::Perm{0, 1, 2, 3}).s(5, 1, 0)),
              1e-3);
}

TEST_F(CascadeDialogTest, RepeatedPortIsRefusedBeforeTheProduct) {
    user_sets({LINE_A, LINE_B});
    dlg->_reorder_group->setChecked(true);
    dlg->_spin_in2->setValue(1);  // 1, 1, 2, 4
    EXPECT_EQ(dlg->_reorder_warn->text(), T("common.port_io.duplicate_warn"));
    // The warning text does not stop the user from pressing the button. The refusal happens in the
    // run, which puts the same text into the error box and leaves no result to export.
    dlg->_btn_cascade->click();
    const auto boxes = fake.calls_of(DialogKind::Critical);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, T("cascade.msg.cascade_failed_title"));
    EXPECT_EQ(boxes[0].text, T("cascade.msg.cascade_failed_body", {{"error", T("common.port_io.duplicate_warn")}}));
    EXPECT_FALSE(dlg->_result.has_value());
    EXPECT_FALSE(dlg->_btn_export->isEnabled());
}

TEST_F(CascadeDialogTest, TwoPortResultSetsTheTwoPortControls) {
    user_sets({THRU_A, THRU_B});
    // Port order applies to four-port networks only, so two-port inputs leave the group disabled
    // while the cascade itself still works.
    EXPECT_FALSE(dlg->_reorder_group->isEnabled());
    dlg->_btn_cascade->click();
    ASSERT_TRUE(dlg->_result.has_value());
    expect_same_network(*dlg->_result, ristavel::cascade_networks(load_all({THRU_A, THRU_B})));
    EXPECT_TRUE(dlg->_diff_group->isEnabled());
    EXPECT_TRUE(dlg->_lbl_pairing->isHidden());
    EXPECT_TRUE(dlg->_combo_pairing->isHidden());
    EXPECT_TRUE(dlg->_custom_pairing_widget->isHidden());
    EXPECT_EQ(dlg->_combo_diff_output->count(), 2);
    // A two-port result offers two outputs and starts on the second, the mixed-mode one; the first
    // would pass the single-ended values on unchanged. Pairing has nothing to choose with only two
    // ports, so its controls are hidden.
    EXPECT_EQ(dlg->_combo_diff_output->currentIndex(), 1);
    EXPECT_EQ(dlg->_lbl_diff_info->text(), T("common.diff.hint_2p_sdd_sdc"));
}

TEST_F(CascadeDialogTest, OneNetworkIsCascadedAtOnceAsACopy) {
    // What counts is the number of networks loaded, not of paths given: three paths with one good
    // file behave like a list of one.
    user_sets({MISSING, LINE_A, BROKEN});  // two fail, one loads
    ASSERT_EQ(fake.calls_of(DialogKind::Warning).size(), 2u);
    ASSERT_TRUE(dlg->_result.has_value());
    // A tolerance of 0.0 fits a copy, which is not put through the cascade. For the same reason
    // the name stays that of the file and does not become cascade_result.
    expect_same_network(*dlg->_result, network::Network::from_file(LINE_A), 0.0);
    EXPECT_EQ(dlg->_result->name, network::Network::from_file(LINE_A).name);
    EXPECT_TRUE(dlg->_btn_export->isEnabled());
    EXPECT_TRUE(dlg->_diff_group->isEnabled());
    EXPECT_EQ(info_lines(), QStringList{QStringLiteral("line_a.s4p  |  4P  |  10 MHz ~ 20 GHz")});
}

// ---------------------------------------------------------------- the list

TEST_F(CascadeDialogTest, LoadFailuresWarnPerFileInOrderAndEndWithoutResult) {
    user_sets({LINE_A});  // a result and a chart to lose
    const std::size_t traces_before = dlg->_trace_lines.size();
    server.calls.clear();
    user_sets({MISSING, BROKEN});
    const auto boxes = fake.calls_of(DialogKind::Warning);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, T("cascade.msg.load_warn_title"));
    // The path and the loader's own message both go into the text. The boxes must follow the order
    // of the list, so MISSING is expected first.
    EXPECT_EQ(boxes[0].text, T("cascade.msg.load_warn_body",
                               {{"path", MISSING}, {"error", QStringLiteral("File not found: ") + MISSING}}));
    EXPECT_TRUE(boxes[1].text.contains(BROKEN));
    for (const auto& b : boxes) EXPECT_EQ(b.parent, dlg.get());
    // The same end state as an empty list.
    EXPECT_TRUE(dlg->_networks.empty());
    EXPECT_EQ(dlg->_info_list->count(), 0);
    EXPECT_FALSE(dlg->_result.has_value());
    // The element type is spelled out because buttons and group boxes have different pointer
    // types, from which the compiler cannot deduce a common one.
    for (QWidget* w : std::initializer_list<QWidget*>{dlg->_btn_cascade, dlg->_btn_export, dlg->_btn_preview,
                                                       dlg->_reorder_group, dlg->_diff_group})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_FALSE(dlg->_reorder_group->isChecked());
    EXPECT_EQ(dlg->_trace_lines.size(), traces_before);  // the chart is left as it was
    EXPECT_EQ(calls_named("list_paths"), QStringList{MISSING + "|" + BROKEN});
}

TEST_F(CascadeDialogTest, EmptyListIsStillReported) {
    // Clearing the list is a change too. The server has to hear of it, or it would go on holding
    // the former paths.
    user_sets({});
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(server.calls.size(), 1u);
    EXPECT_EQ(server.calls[0].first, QStringLiteral("list_paths"));
    EXPECT_TRUE(server.calls[0].second.toStringList().isEmpty());
}

TEST_F(CascadeDialogTest, SameFileTwiceIsLoadedTwice) {
    // Equal paths are not merged, since chaining a part with itself is a valid cascade. The N
    // numbers keep the two sets of labels apart.
    user_sets({THRU_A, THRU_A});
    EXPECT_EQ(dlg->_networks.size(), 2u);
    EXPECT_EQ(info_lines(), QStringList(2, QStringLiteral("thru_a.s2p  |  2P  |  10 MHz ~ 20 GHz")));
    EXPECT_EQ(group_labels(), (QStringList{"N1", "N2"}));
}

TEST_F(CascadeDialogTest, RunFailuresShowTheMathsMessage) {
    struct Case {
        QStringList paths;
        QString message;
    };
    // The messages are written out in full, so a changed wording in the cascade code shows here.
    // Positions in the text count from 1: the first file has 2 ports and the second 4.
    const Case cases[] = {
        {{THRU_A, LINE_A}, QStringLiteral("所有网络必须具有相同端口数，第 1 个为 2 端口，第 2 个为 4 端口")},
        {{THRU_A, THRU_HIGH}, QStringLiteral("网络频率范围无交集，无法对齐")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        user_sets({LINE_A});  // start from a result
        ASSERT_TRUE(dlg->_result.has_value());
        user_sets(c.paths);
        // Both files load, so the button is enabled. Differing port counts or bands are found only
        // by the run, which is what the rest of the loop checks.
        EXPECT_TRUE(dlg->_btn_cascade->isEnabled());
        EXPECT_FALSE(dlg->_reorder_group->isEnabled());
        fake.calls.clear();
        dlg->_btn_cascade->click();
        const auto boxes = fake.calls_of(DialogKind::Critical);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, T("cascade.msg.cascade_failed_body", {{"error", c.message}}));
        EXPECT_FALSE(dlg->_result.has_value());
        EXPECT_FALSE(dlg->_btn_export->isEnabled());
        EXPECT_FALSE(dlg->_btn_preview->isEnabled());
        EXPECT_FALSE(dlg->_diff_group->isEnabled());
        EXPECT_EQ(panel_title(), T("cascade.plot.title_individual"));  // the inputs stay on the chart
    }
}

TEST_F(CascadeDialogTest, FirstFourPortNetworkKeepsTheCheckedPortGroup) {
    user_sets({LINE_A, LINE_B});
    dlg->_reorder_group->setChecked(true);
    user_sets({LINE_B, LINE_C});
    EXPECT_TRUE(dlg->_reorder_group->isEnabled());
    EXPECT_TRUE(dlg->_reorder_group->isChecked());
    // The check mark lasts as long as the first network has four ports. A two-port list removes
    // it, so a port order cannot stay switched on where it has no meaning.
    user_sets({THRU_A});
    EXPECT_FALSE(dlg->_reorder_group->isChecked());
}

TEST_F(CascadeDialogTest, NetworkWithoutNameIsUnnamedInItsRecord) {
    network::Network n = network::Network::from_file(THRU_A);
    const auto named = quindle::get_network_info(n);
    // The order of the keys is checked as well as the set, so a new field changes this expectation
    // wherever it is added.
    EXPECT_EQ(named.keys(), (std::vector<QString>{"name", "n_ports", "n_freqs", "freq_start", "freq_stop"}));
    EXPECT_EQ(named.at("n_freqs").toLongLong(), 21);
    EXPECT_DOUBLE_EQ(named.at("freq_stop").toDouble(), 20e9);
    n.name.clear();
    EXPECT_EQ(quindle::get_network_info(n).at("name").toString(), QStringLiteral("(unnamed)"));
}

TEST_F(CascadeDialogTest, ListChangedDuringAWarningBoxIsNotMixedWithTheOldOne) {
    ReentrantDialogs reentrant;  // replaces the fixture's seam for this test
    // The hook runs while a message box is open, as a remote command could from the box's event
    // loop. The new list holds only good files, so it opens no further box and the hook is not
    // entered again.
    reentrant.during_message = [this] { dlg->set_cascade_list({THRU_A, THRU_B}); };
    // The first file fails and its box lets the remote list in. When the box closes, the older
    // load must notice that it was overtaken and drop LINE_A and LINE_B; carrying on would leave a
    // list of four networks from two sources.
    user_sets({MISSING, LINE_A, LINE_B});
    // The remote list, loaded while the box of the first file was open, is what remains.
    EXPECT_EQ(dlg->_networks.size(), 2u);
    EXPECT_EQ(dlg->_networks.front().number_of_ports(), 2);
    EXPECT_EQ(info_lines().size(), 2);
    EXPECT_TRUE(info_lines().front().startsWith("thru_a.s2p"));
    EXPECT_EQ(group_labels(), (QStringList{"N1", "N2"}));
    EXPECT_FALSE(dlg->_reorder_group->isEnabled());
    EXPECT_FALSE(dlg->_syncing_from_scpi);
    EXPECT_TRUE(server.calls.empty());  // the overtaken user list is not reported either
}

TEST_F(CascadeDialogTest, ListChangedDuringAFailedRunsBoxKeepsTheNewResult) {
    ReentrantDialogs reentrant;
    user_sets({THRU_A, LINE_A});
    // The run fails on 2 against 4 ports. While its box is open, a one-file list loads and makes a
    // result at once, so nothing done after the box closes may clear the result or disable the
    // controls.
    reentrant.during_message = [this] { dlg->set_cascade_list({LINE_B}); };
    dlg->_btn_cascade->click();
    ASSERT_EQ(reentrant.calls_of(DialogKind::Critical).size(), 1u);
    ASSERT_TRUE(dlg->_result.has_value());  // the one-network run of the remote list
    expect_same_network(*dlg->_result, network::Network::from_file(LINE_B), 0.0);
    EXPECT_TRUE(dlg->_btn_export->isEnabled());
    EXPECT_TRUE(dlg->_diff_group->isEnabled());
}

// ---------------------------------------------------------------- views

TEST_F(CascadeDialogTest, InputViewOfEveryNetworkWithItsOwnPortCount) {
    user_sets({THRU_A, LINE_A});
    EXPECT_EQ(group_labels(), (QStringList{"N1", "N2"}));
    EXPECT_EQ(dlg->_trace_groups[0].second,
              (QStringList{"N1 S11", "N1 S12", "N1 S21", "N1 S22"}));
    EXPECT_EQ(dlg->_trace_groups[1].second.size(), 16);
    // Labels run row by row, so in a four-port group index 4 is the first entry of row 2, S21.
    EXPECT_EQ(dlg->_trace_groups[1].second.at(4), QStringLiteral("N2 S21"));
    const auto& line = *dlg->_trace_lines.find("N1 S21");
    EXPECT_DOUBLE_EQ(line->alpha(), 0.8);
    EXPECT_EQ(line->style(), plotting::LineStyle::Solid);
    // x in GHz, y = 20 log10 |S21|.
    const network::Network a = network::Network::from_file(THRU_A);
    EXPECT_DOUBLE_EQ(line->x().back(), 20.0);
    // Array indices count from 0 and are frequency, row, column: s(0, 1, 0) is S21 at the first
    // point.
    EXPECT_NEAR(line->y().front(), 20 * std::log10(std::abs(a.s(0, 1, 0))), 1e-12);
}

TEST_F(CascadeDialogTest, ZeroValuesAndPhaseStayFiniteAndWrapped) {
    QTemporaryDir dir;
    const QString six = write_network(dir.filePath("six.s6p"), 6);
    user_sets({six});
    ASSERT_TRUE(dlg->_result.has_value());
    // A six-port result: no differential view.
    EXPECT_FALSE(dlg->_diff_group->isEnabled());
    EXPECT_FALSE(dlg->_diff_group->isChecked());
    EXPECT_EQ(dlg->_diff_group->toolTip(), T("common.diff.tooltip_4port_only"));
    EXPECT_EQ(dlg->_combo_diff_output->count(), 0);
    const QString group = T("cascade.plot.group_cascade");
    // write_network leaves S21 at zero, whose logarithm would be minus infinity. A floor of 1e-30
    // gives 20 * log10(1e-30) = -600 dB, so the line can be drawn and the axis limits stay finite.
    for (double y : (*dlg->_trace_lines.find(group + " S21"))->y()) EXPECT_NEAR(y, -600.0, 1e-9);
    dlg->_combo_plot_type->setCurrentIndex(1);
    EXPECT_EQ(dlg->_plot_widget->fig().panels().front()->ylabel(), T("common.plot.phase_deg"));
    const auto& s14 = (*dlg->_trace_lines.find(group + " S14"))->y();
    // Ports 1 and 4 are joined in the six-port file, so S14 is 0.9 - 0.1j at each point, about
    // -6.34 degrees.
    for (double y : s14) EXPECT_NEAR(y, std::atan2(-0.1, 0.9) * 180 / std::numbers::pi, 1e-9);
    // The phase is the principal value: a 75 ps line up to 20 GHz turns more than once, unwrapped it would not fit.
    user_sets({LINE_B});
    double lo = 0, hi = 0;
    for (double y : (*dlg->_trace_lines.find("N1 S21"))->y()) {
        lo = std::min(lo, y);
        hi = std::max(hi, y);
    }
    EXPECT_GE(lo, -180.0);
    EXPECT_LE(hi, 180.0);
    // A phase that only stayed small would pass the two limits above as well. A spread of more
    // than 300 degrees shows that the line does jump between the ends of the range.
    EXPECT_GT(hi - lo, 300.0);
}

TEST_F(CascadeDialogTest, PlotTypeRedrawsTheCurrentViewAndKeepsHiddenTraces) {
    dlg->_on_plot_type_changed();  // nothing loaded: nothing drawn
    EXPECT_TRUE(dlg->_trace_lines.empty());
    user_sets({LINE_A, LINE_B});
    dlg->_on_cascade();
    (*dlg->_trace_lines.find("N2 S21"))->set_visible(false);
    // The redraw finds hidden traces again by their label, so a trace stays hidden as long as the
    // new chart uses the same label.
    dlg->_combo_plot_type->setCurrentIndex(1);
    EXPECT_EQ(panel_title(), T("cascade.plot.title_comparison"));
    EXPECT_FALSE((*dlg->_trace_lines.find("N2 S21"))->visible());
    EXPECT_TRUE((*dlg->_trace_lines.find("N1 S21"))->visible());
    // The preview flag without a preview network falls through to the comparison.
    dlg->_previewing = true;
    // Moving the box back to magnitude triggers the redraw that meets the hand-set flag. The view
    // is chosen by what there is to draw, not by the flag alone.
    dlg->_combo_plot_type->setCurrentIndex(0);
    EXPECT_EQ(panel_title(), T("cascade.plot.title_comparison"));
    dlg->_previewing = false;
}

TEST_F(CascadeDialogTest, ExportPreviewFormsAndLabels) {
    user_sets({LINE_A, LINE_B});
    dlg->_on_cascade();
    // Without the differential output: the result alone, one group named like the button.
    dlg->_btn_preview->click();
    // Asserted, because the group and label checks that follow index into what only the preview
    // draws.
    ASSERT_TRUE(dlg->_previewing);
    EXPECT_EQ(dlg->_btn_preview->text(), T("common.btn.cancel_preview"));
    EXPECT_EQ(panel_title(), T("common.plot.preview_export"));
    ASSERT_EQ(dlg->_trace_groups.size(), 1u);
    EXPECT_EQ(dlg->_trace_groups[0].first, T("common.btn.preview"));
    EXPECT_EQ(dlg->_trace_groups[0].second.size(), 16);
    EXPECT_EQ(dlg->_trace_groups[0].second.front(), QStringLiteral("S11"));
    EXPECT_EQ(dlg->_trace_groups[0].second.back(), QStringLiteral("S44"));
    EXPECT_DOUBLE_EQ((*dlg->_trace_lines.find("S21"))->width_pt(), 1.5);
    // Back to the comparison.
    dlg->_btn_preview->click();
    EXPECT_FALSE(dlg->_previewing);
    EXPECT_EQ(panel_title(), T("cascade.plot.title_comparison"));

    // Full mixed mode: inputs converted as dashed references, the result last.
    dlg->_diff_group->setChecked(true);
    dlg->_btn_preview->click();
    ASSERT_TRUE(dlg->_previewing);
    EXPECT_EQ(panel_title(), T("common.plot.preview_diff"));
    const QString cascade = T("cascade.plot.group_cascade");
    EXPECT_EQ(group_labels(), (QStringList{"N1", "N2", cascade}));
    // Labels run block by block: all four Sdd entries come before the first Scc one. This is not
    // the row order of the mixed-mode matrix itself.
    EXPECT_EQ(dlg->_trace_groups[0].second.mid(0, 5),
              (QStringList{"N1 Sdd11", "N1 Sdd12", "N1 Sdd21", "N1 Sdd22", "N1 Scc11"}));
    EXPECT_EQ(dlg->_trace_groups[2].second.size(), 16);
    // The pairs count from 0. The first pairing option joins ports 1 and 2 into one differential
    // port and 3 and 4 into the other.
    const network::Network mm = quorrent::se4p_to_mixedmode(*dlg->_result, {0, 1}, {2, 3});
    const auto& sdd21 = *dlg->_trace_lines.find(cascade + " Sdd21");
    // Sdd21 sits at row 2, column 0 of the mixed-mode matrix, because the second differential port
    // has index 2, not 1. The added 1e-30 is the floor the chart uses, so both sides are computed
    // alike.
    EXPECT_NEAR(sdd21->y()[7], 20 * std::log10(std::abs(mm.s(7, 2, 0)) + 1e-30), 1e-12);
    EXPECT_EQ((*dlg->_trace_lines.find("N2 Sdd21"))->style(), plotting::LineStyle::Dashed);

    // Switching magnitude to phase redraws the preview and keeps hidden traces hidden.
    (*dlg->_trace_lines.find("N1 Scc11"))->set_visible(false);
    dlg->_combo_plot_type->setCurrentIndex(1);
    EXPECT_EQ(panel_title(), T("common.plot.preview_diff"));
    EXPECT_FALSE((*dlg->_trace_lines.find("N1 Scc11"))->visible());

    // A block option: four traces per group, labelled by the block key.
    dlg->_combo_diff_output->setCurrentIndex(1);  // dd
    EXPECT_FALSE(dlg->_previewing);  // an output change leaves the preview
    // The output change ended the preview, so the button has to be pressed again before the
    // block's traces can be checked.
    dlg->_btn_preview->click();
    ASSERT_TRUE(dlg->_previewing);
    EXPECT_EQ(dlg->_trace_groups[2].second,
              (QStringList{cascade + " Sdd11", cascade + " Sdd12", cascade + " Sdd21", cascade + " Sdd22"}));
}

TEST_F(CascadeDialogTest, TwoPortRawOptionDrawsTheDifferentialFormUnconverted) {
    user_sets({THRU_A, THRU_B});
    dlg->_on_cascade();
    dlg->_diff_group->setChecked(true);
    dlg->_combo_diff_output->setCurrentIndex(0);  // single-ended, unchanged
    dlg->_btn_preview->click();
    EXPECT_EQ(panel_title(), T("common.plot.preview_diff"));
    // The group is checked, so the view still compares inputs and result, yet this option converts
    // nothing and the labels stay plain S instead of Sdd.
    EXPECT_EQ(dlg->_trace_groups[0].second, (QStringList{"N1 S11", "N1 S12", "N1 S21", "N1 S22"}));
    EXPECT_DOUBLE_EQ((*dlg->_trace_lines.find(T("cascade.plot.group_cascade") + " S21"))->width_pt(), 2.0);
}

// ---------------------------------------------------------------- trace toggles

TEST_F(CascadeDialogTest, LegendRowsToggleTheirOwnTracesOnly) {
    user_sets({LINE_A, LINE_B});
    dlg->_on_cascade();
    // The second run has the first run's rows to replace, which is the case where leftover widgets
    // would show.
    dlg->_on_cascade();  // two rebuilds in a row leave one set of rows
    QApplication::processEvents();
    // Replaced rows are removed with a deferred delete, which processEvents() does not deliver
    // here. Without this call findChildren would still return rows of earlier builds and the count
    // of three would fail.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Direct children only: a deeper search would also return the labels, boxes and buttons inside
    // each row.
    const auto rows = dlg->_legend_container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(rows.size(), 3);
    // The rows take layout items 0 to 2, and the item behind them is the spacer that closes the
    // list.
    EXPECT_TRUE(dlg->_legend_layout->itemAt(3)->spacerItem() != nullptr);

    const auto boxes_of = [](QWidget* row) { return row->findChildren<QCheckBox*>(); };
    // The buttons come in creation order, so the tests below use index 0 for select all and index
    // 1 for select none.
    const auto buttons_of = [](QWidget* row) { return row->findChildren<QPushButton*>(); };
    // Row 2 (N2): the box texts lose the group prefix and carry the line's colour.
    const auto n2_boxes = boxes_of(rows[1]);
    ASSERT_EQ(n2_boxes.size(), 16);
    EXPECT_EQ(n2_boxes[4]->text(), QStringLiteral("S21"));
    const auto n2s21 = *dlg->_trace_lines.find("N2 S21");
    EXPECT_TRUE(n2_boxes[4]->styleSheet().startsWith("QCheckBox { color: " + n2s21->colour() + ";"));

    // One box: its line only, and the axes fit the traces still shown.
    n2_boxes[4]->setChecked(false);
    // The box hides the line itself, so the chart and the map of traces agree without a rebuild.
    // The same label in the N1 group must not react.
    EXPECT_FALSE(n2s21->visible());
    EXPECT_TRUE((*dlg->_trace_lines.find("N1 S21"))->visible());

    // Select none on row 1: every N1 trace hidden, N2's other traces untouched.
    buttons_of(rows[0])[1]->click();
    for (const QString& l : dlg->_trace_groups[0].second) EXPECT_FALSE((*dlg->_trace_lines.find(l))->visible());
    for (QCheckBox* b : boxes_of(rows[0])) EXPECT_FALSE(b->isChecked());
    EXPECT_TRUE((*dlg->_trace_lines.find("N2 S11"))->visible());
    // The y range now fits the shown traces (N2 without S21, and the result), 5 % beyond them.
    double ymin = 1e300, ymax = -1e300;
    for (const auto& [label, line] : dlg->_trace_lines)
        if (line->visible())
            for (double y : line->y()) {
                ymin = std::min(ymin, y);
                ymax = std::max(ymax, y);
            }
    // The margin is a share of the visible span. Traces running from -40 to 0 dB would give limits
    // of -42 and 2. Hidden traces are left out of ymin and ymax above, so an axis that still
    // counted them would fail here.
    const auto lim = dlg->_plot_widget->fig().panels().front()->ylim();
    EXPECT_NEAR(lim.first, ymin - 0.05 * (ymax - ymin), 1e-9);
    EXPECT_NEAR(lim.second, ymax + 0.05 * (ymax - ymin), 1e-9);

    // Select all on row 2 shows S21 again and checks its box.
    buttons_of(rows[1])[0]->click();
    EXPECT_TRUE(n2s21->visible());
    EXPECT_TRUE(n2_boxes[4]->isChecked());

    // The hidden state survives a redraw of the same labels.
    dlg->_combo_plot_type->setCurrentIndex(1);
    // The lines are looked up again by label, because the state has to hold for whatever the
    // redraw put under that label.
    EXPECT_FALSE((*dlg->_trace_lines.find("N1 S11"))->visible());
    EXPECT_TRUE((*dlg->_trace_lines.find("N2 S21"))->visible());
}

// From 10 ports on every label stays unique ("S1_11", "S11_1"), so each box
// drives its own line and "select none" leaves nothing of its group drawn.
TEST_F(CascadeDialogTest, TwelvePortLabelsSelectNoneAndRescale) {
    QTemporaryDir dir;
    const QString a = write_network(dir.filePath("a.s12p"), 12), b = write_network(dir.filePath("b.s12p"), 12);
    user_sets({a, b});
    dlg->_on_cascade();
    ASSERT_TRUE(dlg->_result.has_value());
    // Two inputs and the result with 12 * 12 = 144 traces each make 432 lines.
    EXPECT_EQ(dlg->_trace_lines.size(), 3u * 144u);
    QStringList all;
    for (const auto& [group, labels] : dlg->_trace_groups) all += labels;
    // A set drops repeats, so its size matches the list only if each label is used once. A
    // repeated label would leave two boxes steering one line.
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), 3 * 144);
    // Without the underscore, row 1 column 11 and row 11 column 1 would both read S111.
    EXPECT_TRUE(dlg->_trace_lines.contains("N1 S1_11"));
    EXPECT_TRUE(dlg->_trace_lines.contains("N1 S11_1"));
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto rows = dlg->_legend_container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(rows.size(), 3);
    for (QWidget* row : {rows[0], rows[1]}) row->findChildren<QPushButton*>()[1]->click();  // select none on N1, N2
    const QString result_group = T("cascade.plot.group_cascade");
    int shown = 0;
    double lo = 1e300, hi = -1e300;
    for (const auto& [label, line] : dlg->_trace_lines) {
        if (!line->visible()) continue;
        ++shown;
        EXPECT_TRUE(label.startsWith(result_group)) << label.toStdString();
        for (double y : line->y()) lo = std::min(lo, y), hi = std::max(hi, y);
    }
    // The 288 input traces are hidden, and exactly the result's 144 remain.
    EXPECT_EQ(shown, 144);
    const auto lim = dlg->_plot_widget->fig().panels().front()->ylim();
    EXPECT_NEAR(lim.first, lo - 0.05 * (hi - lo), 1e-9);
    EXPECT_NEAR(lim.second, hi + 0.05 * (hi - lo), 1e-9);
}

// ---------------------------------------------------------------- export

TEST_F(CascadeDialogTest, ExportWritesTheExportFormUnderTheChosenName) {
    QTemporaryDir dir;
    // The start folder is shared by the whole process. It is set so that the offered path can be
    // predicted, and it is emptied again at the end of the test.
    widget_helpers::set_start_folder(dir.path());
    struct Case {
        QStringList inputs;
        bool diff;
        int output;  // index of the output option
        QString offered;
        // Computes the wanted file content from the dialog's own result, so an error in the
        // cascade itself would not show up here.
        std::function<network::Network(const network::Network&)> expected;
    };
    const auto same = [](const network::Network& r) { return r; };
    const Case cases[] = {
        {{LINE_A, LINE_B}, false, 0, "cascaded.s4p", same},
        {{THRU_A, THRU_B}, false, 1, "cascaded.s2p", same},
        {{LINE_A, LINE_B}, true, 0, "cascaded.s4p",
         [](const network::Network& r) { return quorrent::se4p_to_mixedmode(r, {0, 1}, {2, 3}); }},
        {{LINE_A, LINE_B}, true, 1, "cascaded.s2p",
         [](const network::Network& r) {
             // The full four-port conversion comes first and the block is cut from it. The dd
             // block has two ports, which is why the offered name ends in s2p although the result
             // has four.
             return quorrent::extract_mm_block(quorrent::se4p_to_mixedmode(r, {0, 1}, {2, 3}), "dd");
         }},
        {{THRU_A, THRU_B}, true, 1, "cascaded.s2p",
         [](const network::Network& r) { return quorrent::se2p_to_mixedmode(r, {0, 1}); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        user_sets(c.inputs);
        dlg->_on_cascade();
        dlg->_diff_group->setChecked(c.diff);
        // The option is set after the run because a new result can refill the list and choose its
        // own default: two-port results start on index 1. An earlier choice could be lost.
        dlg->_combo_diff_output->setCurrentIndex(c.output);
        // Each round gets a folder that does not exist yet, so the export has to create it, and no
        // round can read a file left by another.
        const QString path = dir.filePath(QStringLiteral("new/folder%1/%2").arg(n++).arg(c.offered));
        fake.calls.clear();
        fake.files.push_back(path);
        dlg->_btn_export->click();
        const auto asked = fake.calls_of(DialogKind::SaveFile);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].caption, T("cascade.msg.export_dialog_title"));
        EXPECT_EQ(asked[0].dir, QDir::toNativeSeparators(dir.filePath(c.offered)));
        // mid(9) cuts off "cascaded." with its nine characters and leaves the extension:
        // cascaded.s4p gives s4p.
        EXPECT_EQ(asked[0].filter, T("common.touchstone_filter", {{"ext", c.offered.mid(9)}}));
        ASSERT_TRUE(QFile::exists(path));
        const network::Network back = network::Network::from_file(path), expected = c.expected(*dlg->_result);
        expect_same_network(back, expected, 1e-9);
        EXPECT_EQ(*back.z0, *expected.z0);  // mixed modes read back at 2 Z0 and Z0 / 2
        const auto info = fake.calls_of(DialogKind::AutocloseInfo);
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(info[0].text, T("common.msg.export_success_body", {{"path", path}}));
    }
    widget_helpers::set_start_folder(QString());
}

// A mode-conversion block is written as a 2-port file of the block's values,
// referred to its rows' references, with a first line that states the rows'
// and the columns' references; scikit-rf reads the same values back.
TEST_F(CascadeDialogTest, ModeConversionBlocksAreExportedWithTheirReferences) {
    QTemporaryDir dir;
    user_sets({LINE_A, LINE_B});
    dlg->_on_cascade();
    dlg->_diff_group->setChecked(true);
    dlg->_combo_pairing->setCurrentIndex(1);  // pairs (1, 3) and (2, 4)
    // The same pairs counted from 0: ports 1 and 3 are {0, 2}, and 2 and 4 are {1, 3}.
    const network::Network mm = quorrent::se4p_to_mixedmode(*dlg->_result, {0, 2}, {1, 3});
    struct Case {
        int output;
        const char* block;
        const char* comment;
        // A Touchstone port has one reference impedance, but rows and columns of these blocks
        // differ. The file takes the rows' value: with 50 ohm ports that is 2 * 50 = 100 for
        // differential rows and 50 / 2 = 25 for common ones.
        double row_ref;
    } cases[] = {
        {3, "dc",
         "! Sdc block of a mixed-mode network: rows D1, D2 referred to 100.0, 100.0 ohm (the port references of this "
         "file), columns C1, C2 referred to 25.0, 25.0 ohm",
         100.0},
        {4, "cd",
         "! Scd block of a mixed-mode network: rows C1, C2 referred to 25.0, 25.0 ohm (the port references of this "
         "file), columns D1, D2 referred to 100.0, 100.0 ohm",
         25.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        dlg->_combo_diff_output->setCurrentIndex(c.output);
        const QString path = dir.filePath(QStringLiteral("%1.s2p").arg(QLatin1String(c.block)));
        fake.calls.clear();
        fake.files.push_back(path);
        dlg->_btn_export->click();
        EXPECT_TRUE(fake.calls_of(DialogKind::Critical).empty());
        const auto asked = fake.calls_of(DialogKind::SaveFile);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].dir, widget_helpers::in_start_folder(QStringLiteral("cascaded.s2p")));
        // Empties the queue of answers, so the next round cannot be given this round's path.
        fake.files.clear();
        ASSERT_TRUE(QFile::exists(path));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // trimmed() takes off the line ending, so the comparison covers the comment text alone.
        EXPECT_EQ(file.readLine().trimmed().toStdString(), c.comment);

        const network::Network expected = quorrent::extract_mm_block(mm, c.block);
        const network::Network back = network::Network::from_file(path);
        expect_same_network(back, expected, 1e-12);
        // The reference is checked at each frequency and for both ports, since a value that is
        // right only at the first point would still distort the rest.
        for (network::Index k = 0; k < back.n_freqs(); ++k)
            for (int p = 0; p < 2; ++p) EXPECT_EQ(back.z0_at(k, p), network::Complex(c.row_ref, 0));
        // The outside reader may not be installed. In that case only this second reading is
        // skipped, after the dialog's own round trip has been checked.
        if (!oracle::available()) continue;
        const QString raw = dir.filePath(QStringLiteral("%1.raw").arg(QLatin1String(c.block)));
        ASSERT_TRUE(oracle::run({"read", path, raw}));
        const network::Network theirs = oracle::load(raw);
        expect_same_network(theirs, expected, 1e-12);
        EXPECT_EQ(theirs.z0_at(0, 1), network::Complex(c.row_ref, 0));
    }
}

TEST_F(CascadeDialogTest, ExportOfASixPortResultAndTheFailurePaths) {
    QTemporaryDir dir;
    user_sets({write_network(dir.filePath("six.s6p"), 6)});
    // An empty answer is what the file box gives on cancel. The export must then end quietly: no
    // file, no error, no success message.
    fake.files.push_back(QString());  // cancelled
    widget_helpers::set_start_folder(dir.path());
    dlg->_btn_export->click();
    widget_helpers::set_start_folder(QString());
    EXPECT_EQ(fake.calls_of(DialogKind::SaveFile).at(0).dir, QDir::toNativeSeparators(dir.filePath("cascaded.s6p")));
    EXPECT_EQ(fake.calls.size(), 1u);  // no message

    // A path that cannot be written: a failure box, the result stays.
    QFile blocker(dir.filePath("plain_file"));
    // An ordinary file takes the place of the folder, so creating the folder must fail whatever
    // rights the user running the test has.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    fake.calls.clear();
    fake.files.push_back(dir.filePath("plain_file/out.s6p"));
    dlg->_btn_export->click();
    const auto boxes = fake.calls_of(DialogKind::Critical);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, T("common.msg.export_failed_title"));
    EXPECT_TRUE(fake.calls_of(DialogKind::AutocloseInfo).empty());
    EXPECT_TRUE(dlg->_result.has_value());
    EXPECT_TRUE(dlg->_btn_export->isEnabled());

    // Written unchanged.
    const QString out = dir.filePath("ok/out.s6p");
    fake.files.push_back(out);
    dlg->_btn_export->click();
    // A six-port result has no differential form, so the file must hold the result as it is.
    expect_same_network(network::Network::from_file(out), *dlg->_result, 1e-9);
}

TEST_F(CascadeDialogTest, ExportDuringThePreviewLeavesThePreviewOnScreen) {
    QTemporaryDir dir;
    user_sets({LINE_A, LINE_B});
    dlg->_on_cascade();
    dlg->_btn_preview->click();
    ASSERT_TRUE(dlg->_previewing);
    fake.files.push_back(dir.filePath("p.s4p"));
    dlg->_btn_export->click();
    // Exporting reads the result but must not redraw the chart or leave the preview.
    EXPECT_TRUE(dlg->_previewing);
    EXPECT_EQ(panel_title(), T("common.plot.preview_export"));
    EXPECT_TRUE(server.calls.size() == 1u);  // the list only; an export is not reported
}

// ---------------------------------------------------------------- remote control

TEST_F(CascadeDialogTest, RemoteListIsLoadedButNotReportedBack) {
    dlg->set_cascade_list({LINE_A, LINE_B});
    // The selector must show the remote list as well, although this path skips the report to the
    // server. Sending the list back would only echo what the server asked for.
    EXPECT_EQ(dlg->_file_selector->get_paths(), (QStringList{LINE_A, LINE_B}));
    EXPECT_EQ(dlg->_networks.size(), 2u);
    EXPECT_EQ(group_labels(), (QStringList{"N1", "N2"}));
    EXPECT_FALSE(dlg->_syncing_from_scpi);
    EXPECT_TRUE(server.calls.empty());
    // The same list again reloads all the same.
    dlg->_on_cascade();
    dlg->set_cascade_list({LINE_A, LINE_B});
    // The path list is unchanged, but the two-network result from the line before is gone. That
    // shows the files were really loaded again and not skipped as already known.
    EXPECT_FALSE(dlg->_result.has_value());
    // An empty remote list empties the selector and sends nothing.
    dlg->set_cascade_list({});
    EXPECT_TRUE(dlg->_file_selector->get_paths().isEmpty());
    EXPECT_TRUE(server.calls.empty());
    // The user's next change sends the whole list.
    user_sets({THRU_A, THRU_B});
    EXPECT_EQ(calls_named("list_paths"), QStringList{THRU_A + "|" + THRU_B});
}

// A remote setter run inside another (from the event loop of its warning box)
// must leave the outer one's echo guard set.
TEST_F(CascadeDialogTest, NestedRemoteSettersSendNothingBack) {
    ReentrantDialogs reentrant;
    // The inner setter starts and ends while the outer one waits on its box. If it simply cleared
    // the guard on leaving, the rest of the outer load would be reported to the server as a user's
    // change.
    reentrant.during_message = [this] { dlg->set_perm("2,1,4,3"); };
    dlg->set_cascade_list({MISSING, LINE_A});
    ASSERT_EQ(reentrant.calls_of(DialogKind::Warning).size(), 1u);
    EXPECT_EQ(dlg->_perm_text(), QStringLiteral("2,1,4,3"));
    // Only MISSING failed. Setting the port order does not count as a newer list, so the
    // interrupted load goes on and takes LINE_A.
    EXPECT_EQ(dlg->_networks.size(), 1u);
    EXPECT_TRUE(server.calls.empty());
    EXPECT_FALSE(dlg->_syncing_from_scpi);
    user_sets({LINE_A, LINE_B});
    // The guard has to be released as well: after the nested calls, a user's list is reported once
    // again.
    EXPECT_EQ(calls_named("list_paths").size(), 1);
}

TEST_F(CascadeDialogTest, PortNumbersGoToTheServerAsTheUserSetsThem) {
    // Each changed box sends the whole order, duplicates included: 2,3,2,4, then 2,2,2,4, then
    // 2,2,3,4. The warning is for the user and does not hold the report back.
    dlg->_spin_in1->setValue(2);
    dlg->_spin_in2->setValue(2);
    dlg->_spin_out1->setValue(3);  // 2, 2, 3, 4
    ASSERT_EQ(calls_named("perm").size(), 3);
    EXPECT_EQ(calls_named("perm").back(), QStringLiteral("2,2,3,4"));
    EXPECT_EQ(dlg->_reorder_warn->text(), T("common.port_io.duplicate_warn"));

    // A remote permutation is applied silently: no report, no warning check, no preview change.
    server.calls.clear();
    user_sets({LINE_A, LINE_B});
    dlg->_on_cascade();
    dlg->_btn_preview->click();
    // Cleared once more after the user's list, so that the check below covers the remote setter
    // alone.
    server.calls.clear();
    dlg->set_perm(QStringLiteral(" 1, 2 ,3,4"));
    EXPECT_EQ(dlg->_perm_text(), QStringLiteral("1,2,3,4"));
    EXPECT_TRUE(server.calls.empty());
    EXPECT_TRUE(dlg->_previewing);
    // The text dates from 2,2,3,4 and stays although 1,2,3,4 has no repeat: the check runs on user
    // changes only.
    EXPECT_EQ(dlg->_reorder_warn->text(), T("common.port_io.duplicate_warn"));
    // Too few numbers, a part that is no number, too many numbers and an empty text. Each is
    // refused as a whole; "1,2,3,x" must not set the first three boxes.
    for (const char* bad : {"1,2,3", "1,2,3,x", "1,2,3,4,1", ""}) {
        dlg->set_perm(QString::fromLatin1(bad));
        EXPECT_EQ(dlg->_perm_text(), QStringLiteral("1,2,3,4")) << bad;
    }
    EXPECT_FALSE(dlg->_syncing_from_scpi);
}

TEST_F(CascadeDialogTest, NoServerOrAFailingServerChangesNothing) {
    server_on = false;
    user_sets({THRU_A});
    dlg->_spin_in1->setValue(2);
    EXPECT_TRUE(server.calls.empty());
    EXPECT_TRUE(fake.calls.empty());

    server_on = true;
    server.fail = true;
    user_sets({THRU_A, THRU_B});
    // The box already holds 2, and a spin box does not signal a value it has, so 3 is needed to
    // cause the second report.
    dlg->_spin_in1->setValue(3);
    // One for the list and one for the port order. The first exception must neither reach the user
    // nor stop later reports.
    EXPECT_EQ(server.calls.size(), 2u);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(dlg->_networks.size(), 2u);

    CascadeDialog without_remote;  // no getter at all
    without_remote._spin_in1->setValue(2);
    without_remote.set_cascade_list({THRU_A});
    // A list of one network is cascaded at once, so a result shows that the load ran to its end
    // without any server getter.
    EXPECT_TRUE(without_remote._result.has_value());
}

TEST_F(CascadeDialogTest, RemoteRunOutcome) {
    // Failure: the critical box only, the warnings are not shown.
    dlg->show_run_completed("/x/out.s4p", false, "boom", {"w1"});
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].kind, DialogKind::Critical);
    EXPECT_EQ(fake.calls[0].caption, T("cascade.msg.cascade_failed_title"));
    EXPECT_EQ(fake.calls[0].text, T("cascade.msg.cascade_failed_body", {{"error", "boom"}}));

    // Success with two warnings: a warning box with one bulleted line each, then the info box.
    fake.calls.clear();
    dlg->show_run_completed("/x/out.s4p", true, QString(), {"trimmed a", "trimmed b"});
    // The order counts: the warnings come first, so the user reads what was trimmed before the
    // success box appears.
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0].kind, DialogKind::Warning);
    EXPECT_EQ(fake.calls[0].caption, T("sparam.warn.trim_title"));
    EXPECT_EQ(fake.calls[0].text,
              T("sparam.warn.trim_summary_body", {{"details", QString::fromUtf8("• trimmed a\n• trimmed b")}}));
    EXPECT_EQ(fake.calls[1].kind, DialogKind::AutocloseInfo);
    EXPECT_EQ(fake.calls[1].text, T("common.msg.export_success_body", {{"path", "/x/out.s4p"}}));

    // Success without warnings: only the info box.
    fake.calls.clear();
    dlg->show_run_completed("/x/out.s4p", true, QString());
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].kind, DialogKind::AutocloseInfo);
    // A remote run only reports its outcome here; it does not put a result into the dialog.
    EXPECT_FALSE(dlg->_result.has_value());
}

// ---------------------------------------------------------------- texts

TEST_F(CascadeDialogTest, ChartFollowsTheLanguageKeepingShownTracesAndMarkers) {
    user_sets({LINE_A, LINE_B});
    dlg->_on_cascade();
    ASSERT_EQ(panel_title(), T("cascade.plot.title_comparison"));
    const QString group_zh = T("cascade.plot.group_cascade");
    // The last trace belongs to the result group, whose name is translated, so its label changes
    // with the language. The first trace belongs to N1 and keeps its label. The test needs one of
    // each.
    const QString marked = std::prev(dlg->_trace_lines.end())->first;
    ASSERT_TRUE(marked.startsWith(group_zh));
    // Hidden traces are carried over a redraw, and this one has to stay hidden when the language
    // changes.
    dlg->_trace_lines.begin()->second->set_visible(false);
    ASSERT_TRUE(dlg->_plot_widget->add_marker(marked, 10.0));
    const std::size_t traces = dlg->_trace_lines.size();

    i18n::set_language("en");
    const QString group_en = T("cascade.plot.group_cascade");
    // Were both names equal, the label checks below would pass without any relabelling.
    ASSERT_NE(group_en, group_zh);
    EXPECT_EQ(panel_title(), T("cascade.plot.title_comparison"));
    EXPECT_EQ(dlg->_plot_widget->fig().panels().front()->ylabel(), T("common.plot.magnitude_db"));
    ASSERT_EQ(dlg->_trace_lines.size(), traces);
    for (const auto& [label, line] : dlg->_trace_lines) EXPECT_FALSE(label.startsWith(group_zh));
    EXPECT_FALSE(dlg->_trace_lines.begin()->second->visible());  // still hidden
    const auto& markers = dlg->_plot_widget->markers();
    ASSERT_EQ(markers.size(), 1u);
    // A marker refers to its trace by label, so it has to be moved to the translated one. Left
    // with the old label it would point at a trace that no longer exists.
    EXPECT_EQ(markers[0].trace, std::prev(dlg->_trace_lines.end())->first);
    EXPECT_TRUE(markers[0].trace.startsWith(group_en + " ")) << markers[0].trace.toStdString();
    ASSERT_TRUE(markers[0].label);
    EXPECT_TRUE(markers[0].label->text().contains(group_en));
    // the legend's group names follow too (the old rows are deleted later)
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList legend;
    for (QLabel* l : dlg->_legend_container->findChildren<QLabel*>()) legend << l->text();
    EXPECT_TRUE(legend.contains(group_en));
    EXPECT_FALSE(legend.contains(group_zh));
    i18n::set_language("zh");
}

TEST_F(CascadeDialogTest, EveryTextFollowsTheLanguage) {
    ASSERT_TRUE(i18n::languages().contains("en"));
    user_sets({LINE_A, LINE_B});
    dlg->_on_cascade();
    dlg->_combo_pairing->setCurrentIndex(3);  // custom
    dlg->_combo_diff_output->setCurrentIndex(3);  // dc
    dlg->_btn_preview->click();
    ASSERT_TRUE(dlg->_previewing);
    // With signals blocked the box moves to phase without a redraw, so the chart on screen is
    // still the one drawn before. The language change has to keep this selection.
    dlg->_combo_plot_type->blockSignals(true);
    dlg->_combo_plot_type->setCurrentIndex(1);
    dlg->_combo_plot_type->blockSignals(false);
    server.calls.clear();
    const QString title_before = panel_title();
    const std::size_t traces_before = dlg->_trace_lines.size();

    // Reads the texts in one fixed order, so entry i belongs to the same widget before and after
    // the switch. A new label in the dialog has to be added here to be covered.
    const auto texts = [this] {
        QStringList t{dlg->windowTitle(), dlg->_file_selector->_label->text(), dlg->_info_group->title(),
                      dlg->_reorder_group->title(), dlg->_reorder_hint->text(), dlg->_lbl_in1->text(),
                      dlg->_lbl_in2->text(), dlg->_lbl_out1->text(), dlg->_lbl_out2->text(),
                      dlg->_btn_cascade->text(), dlg->_diff_group->title(), dlg->_lbl_pairing->text(),
                      dlg->_lbl_output->text(), dlg->_lbl_display->text(), dlg->_btn_preview->text(),
                      dlg->_btn_export->text(), dlg->_lbl_diff_info->text()};
        for (QLabel* l : dlg->_custom_pairing_labels) t << l->text();
        for (QComboBox* c : {dlg->_combo_pairing, dlg->_combo_diff_output, dlg->_combo_plot_type})
            for (int i = 0; i < c->count(); ++i) t << c->itemText(i);
        return t;
    };
    const QStringList zh = texts();
    i18n::set_language("en");
    const QStringList en = texts();
    ASSERT_EQ(zh.size(), en.size());
    // Each text must change, so a widget the relabelling forgets fails with its index. A text that
    // reads the same in both languages therefore cannot join the list.
    for (int i = 0; i < zh.size(); ++i) EXPECT_NE(zh[i], en[i]) << i << " " << en[i].toStdString();
    EXPECT_EQ(dlg->windowTitle(), T("cascade_dlg.title"));
    EXPECT_EQ(dlg->_lbl_out2->text(), T("common.port_io.output_port", {{"n", "2"}}));
    // The preview is running, so the button must keep its cancel text in the new language and not
    // fall back to the plain preview label.
    EXPECT_EQ(dlg->_btn_preview->text(), T("common.btn.cancel_preview"));
    EXPECT_EQ(dlg->_lbl_diff_info->text(), T("common.diff.hint_dc"));
    // Selections, the custom row, the preview and the chart stay; nothing is reported.
    EXPECT_EQ(dlg->_combo_pairing->currentIndex(), 3);
    EXPECT_EQ(dlg->_combo_diff_output->currentIndex(), 3);
    EXPECT_EQ(dlg->_combo_plot_type->currentIndex(), 1);
    EXPECT_FALSE(dlg->_custom_pairing_widget->isHidden());
    EXPECT_TRUE(dlg->_previewing);
    // The preview is drawn again with the new texts.
    EXPECT_EQ(panel_title(), T("common.plot.preview_export"));
    EXPECT_NE(panel_title(), title_before);
    EXPECT_EQ(dlg->_trace_lines.size(), traces_before);
    EXPECT_TRUE(dlg->_diff_group->toolTip().isEmpty());  // enabled: untouched
    EXPECT_TRUE(server.calls.empty());
    // The left pane is fitted again after the texts changed.
    dlg->_left_scroll->setMinimumWidth(0);
    QApplication::processEvents();
    EXPECT_GE(dlg->_left_scroll->minimumWidth(), 200);
}

TEST_F(CascadeDialogTest, LanguageChangeRefillsTheOutputOptionsOfTheResult) {
    struct Case {
        const char* what;
        std::function<void()> setup;
        int count;
        // The selection expected after the refill, where -1 means none.
        int index;
        QString hint_key;
        QString tooltip_key;  // empty: no tooltip
    };
    QTemporaryDir dir;
    const QString six = write_network(dir.filePath("six.s6p"), 6);
    // A refill keeps the index. After a two-port result the box stands on 1 of 2; with four-port
    // inputs and no result it gets all five options, and index 1 then means dd. A six-port result
    // has emptied the box, so it gets five options with nothing selected.
    const Case cases[] = {
        {"2-port, sdd_sdc", [&] { user_sets({THRU_A, THRU_B}); dlg->_on_cascade(); }, 2, 1,
         "common.diff.hint_2p_sdd_sdc", ""},
        {"no result after a 2-port one",
         [&] {
             user_sets({THRU_A, THRU_B});
             dlg->_on_cascade();
             user_sets({LINE_A, LINE_B});
         },
         5, 1, "common.diff.hint_dd", "cascade.diff.tooltip"},
        {"6-port result", [&] { user_sets({six}); }, 5, -1, "common.diff.hint_full", "cascade.diff.tooltip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set for each row because the row before ended in English. Without it the later switch
        // would change nothing and cause no refill.
        i18n::set_language("zh");
        c.setup();
        i18n::set_language("en");
        EXPECT_EQ(dlg->_combo_diff_output->count(), c.count);
        EXPECT_EQ(dlg->_combo_diff_output->currentIndex(), c.index);
        EXPECT_EQ(dlg->_lbl_diff_info->text(), T(c.hint_key));
        EXPECT_EQ(dlg->_diff_group->toolTip(), c.tooltip_key.isEmpty() ? QString() : T(c.tooltip_key));
    }
}

}  // namespace

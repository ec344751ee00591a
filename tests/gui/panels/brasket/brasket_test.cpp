/*
 * Drives a FilePanel through its setters, its widgets and scripted file dialogs, then checks the
 * signals in order, the widget state and the stored settings. A panel reads the store while it is
 * constructed, so tests of restoring fill the store before calling make(). Events logs from the
 * moment it is created and take() empties the log, so a check sees just what happened since the
 * previous one. A scripted dialog hands out queued answers, and an empty queue means the user
 * cancelled.
 */
#include "gui/panels/brasket/brasket.h"

#include "core/gorsand/gorsand.h"
#include "core/tolvane/reading.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/helpers/dialogs.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <utility>

using brasket::FilePanel;
using gorsand::SettingsManager;
using i18n::T;
using testing::ElementsAre;
using widget_helpers::DialogKind;
using widget_helpers::FakeDialogs;

// Makes gtest print a QString as text. Lookup goes by the argument's namespace, so moving this
// into the unnamed namespace below would hide it from gtest.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The macro must expand to a string literal, since the compiler joins it with "/brasket". The two
// paths below are built from this constant and rely on being defined after it.
const QString kFixtures = QStringLiteral(VANTREL_FIXTURES_DIR "/brasket");
const QString kOneCase = kFixtures + QStringLiteral("/one_case.xlsx");
const QString kThreeCases = kFixtures + QStringLiteral("/three_cases.xlsx");

// A settings store in a private INI file; reopen() is what the next start sees.
class Store {
public:
    // On this first call no manager exists yet, which is why reopen() tests the pointer before it
    // syncs.
    Store() { reopen(); }
    SettingsManager& sm() { return *_sm; }
    // Acts as a restart: pending writes go to the file, the old manager is destroyed and a new one
    // reads the file. References from earlier sm() or reopen() calls are invalid afterwards, so a
    // panel made from the old manager should be gone by then.
    SettingsManager& reopen() {
        if (_sm)
            _sm->store().sync();
        // Without this the old manager would live until the assignment below had already opened
        // the new one, and the two would overlap.
        _sm.reset();
        _sm = std::make_unique<SettingsManager>(
            std::make_unique<QSettings>(_dir.filePath("settings.ini"), QSettings::IniFormat));
        return *_sm;
    }
    QString get(const char* key) { return _sm->get(key); }
    // What another reader of the store's file sees now.
    QString on_disk(const char* key) {
        // QSettings may hold writes back, so they are flushed before a second object reads the
        // value through the same path and format.
        _sm->store().sync();
        return QSettings(_dir.filePath("settings.ini"), QSettings::IniFormat).value(key).toString();
    }
    void put(const char* key, const QString& value) { _sm->set(key, value); }
    // Forms a name inside the temporary folder without creating anything, so tests can also use it
    // for files that must be missing.
    QString path(const QString& name) const { return _dir.filePath(name); }

private:
    // Declared before the manager and so destroyed after it: the settings can still write their
    // last changes while the folder exists.
    QTemporaryDir _dir;
    std::unique_ptr<SettingsManager> _sm;
};

// Creates missing parent folders first, then a file of one byte. Returning the path lets a test
// create a file and name it in one expression.
QString touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
    return path;
}

// Every signal of the panel as one line, in emission order.
class Events {
public:
    // The lambdas hold `this`, so the object must stay at its address while the panel can emit.
    // Tests that prepare a panel create this after the preparation, to keep those signals out of
    // the log.
    explicit Events(FilePanel& p) {
        QObject::connect(&p, &FilePanel::files_changed, [this] { log << "files"; });
        QObject::connect(&p, &FilePanel::config_file_changed,
                         [this](const QString& path) { log << "config:" + path; });
        // Flattens the list into one string so that ElementsAre can compare it: cases 1 and 3 are
        // logged as "cases:[1,3]", and no case as "cases:[]".
        QObject::connect(&p, &FilePanel::case_selection_changed, [this](const QList<int>& c) {
            QStringList n;
            for (int i : c)
                n << QString::number(i);
            log << "cases:[" + n.join(',') + "]";
        });
        QObject::connect(&p, &FilePanel::calibration_toggled,
                         [this](bool on) { log << (on ? "calibration:1" : "calibration:0"); });
        QObject::connect(&p, &FilePanel::amplitude_changed, [this](const QString& k, const QString& v) {
            log << "amp:" + k + "=" + v;
        });
        QObject::connect(&p, &FilePanel::override_field_changed,
                         [this](const QString& k, const QString& v) { log << "field:" + k + "=" + v; });
    }
    // Hands over the log and leaves it empty in one step.
    QStringList take() { return std::exchange(log, {}); }
    QStringList log;
};

// The store and the dialogs are members, so they outlive the panels, which are locals of a test.
// Panels made one after another in the same test share the same store.
class FilePanelTest : public ::testing::Test {
protected:
    // The language belongs to the process and not to a panel. It is set before a test and again
    // after it, so a test that stops early in English does not affect the next one.
    void SetUp() override { i18n::set_language("zh"); }
    void TearDown() override { i18n::set_language("zh"); }
    std::unique_ptr<FilePanel> make() { return std::make_unique<FilePanel>(store.sm()); }
    Store store;
    FakeDialogs dialogs;
};

// ---------------------------------------------------------------- construction and layout

TEST_F(FilePanelTest, NewPanelOverEmptyStoreIsEmptyWithFextShown) {
    auto p = make();
    // The getters for single files return an empty optional when nothing is chosen, unlike the
    // text getters below, which return empty text.
    EXPECT_FALSE(p->get_config_file());
    EXPECT_FALSE(p->get_thru_file());
    EXPECT_FALSE(p->get_noise_file());
    for (const QString& s : {p->get_result_dir(), p->get_av(), p->get_afe(), p->get_ane(),
                             p->get_calibration_step(), p->get_pass_threshold()})
        EXPECT_EQ(s, "");
    EXPECT_TRUE(p->get_fext_files().isEmpty());
    EXPECT_TRUE(p->get_next_files().isEmpty());
    EXPECT_EQ(p->_active_xtalk_list(), p->_fext_list);
    EXPECT_EQ(p->_xtalk_stack->currentIndex(), 0);
    EXPECT_EQ(p->_xtalk_count_label->text(), T("brasket.xtalk_count", {{"n", "0"}}));
    EXPECT_EQ(p->_thru_group->title(), T("brasket.group.thru"));
    EXPECT_FALSE(p->is_calibration_mode());
}

TEST_F(FilePanelTest, LayoutSizesStylesAndStartVisibility) {
    auto p = make();
    // isVisible() is false for children of a window that is not shown, so the checks for visible
    // widgets at the end would fail without this.
    p->show();
    struct Width {
        QWidget* w;
        int width;
    };
    // Equal minimum and maximum make a width fixed. The result folder field is checked apart, as
    // just its minimum of 180 is required.
    for (const auto& [w, width] : {Width{p->_config_edit, 520}, Width{p->_thru_edit, 520},
                                   Width{p->_xtalk_stack, 520}, Width{p->_noise_edit, 440},
                                   Width{p->_config_btn, 70}, Width{p->_noise_clear_btn, 50},
                                   Width{p->_cal_step_edit, 80}, Width{p->_pass_threshold_edit, 60},
                                   Width{p->_av_edit, 65}, Width{p->_fext_tab_btn, 60}}) {
        SCOPED_TRACE(w->metaObject()->className());
        EXPECT_EQ(w->minimumWidth(), width);
        EXPECT_EQ(w->maximumWidth(), width);
    }
    EXPECT_EQ(p->_result_dir_edit->minimumWidth(), 180);
    EXPECT_TRUE(p->_config_edit->isReadOnly());
    EXPECT_TRUE(p->_noise_edit->isReadOnly());
    EXPECT_FALSE(p->_result_dir_edit->isReadOnly());

    EXPECT_EQ(p->_fext_tab_btn->styleSheet(),
              "QPushButton{font-weight:bold; background:#1976d2; color:white; border:1px solid #1565c0; "
              "padding:2px 10px; border-radius:3px;}");
    EXPECT_EQ(p->_next_tab_btn->styleSheet(),
              "QPushButton{background:#e0e0e0; color:#616161; border:1px solid #bdbdbd; padding:2px 10px; "
              "border-radius:3px;}");
    EXPECT_EQ(p->_calibration_hint->styleSheet(), "color:#1565c0; font-size:11px; margin-left:20px;");
    EXPECT_EQ(p->_case_info_label->styleSheet(), "QLabel{font-size:11px; margin-left:2px;}");
    EXPECT_EQ(p->_afe_label->styleSheet(), "QLabel{font-size:11px; margin-left:4px;}");
    EXPECT_EQ(p->_cal_step_edit->placeholderText(), "0.01");
    EXPECT_EQ(p->_pass_threshold_edit->placeholderText(), "3.0");
    EXPECT_EQ(p->_ane_edit->placeholderText(), "V");

    // The casts give the entries one common type, which the braced list needs before the loop can
    // deduce its element type.
    for (QWidget* hidden : {(QWidget*)p->_case_info_label, (QWidget*)p->_case_cb_container,
                            (QWidget*)p->_cal_step_label, (QWidget*)p->_cal_step_edit,
                            (QWidget*)p->_pass_threshold_edit, (QWidget*)p->_calibration_hint,
                            (QWidget*)p->_noise_label, (QWidget*)p->_noise_edit, (QWidget*)p->_noise_btn,
                            (QWidget*)p->_noise_clear_btn})
        EXPECT_FALSE(hidden->isVisible()) << hidden->metaObject()->className();
    for (QWidget* shown : {(QWidget*)p->_result_dir_edit, (QWidget*)p->_calibration_cb,
                           (QWidget*)p->_av_edit, (QWidget*)p->_afe_edit, (QWidget*)p->_ane_edit})
        EXPECT_TRUE(shown->isVisible());
}

// ---------------------------------------------------------------- text setters

struct TextField {
    // Describes one text field by the functions that set and read it and by its line edit, so that
    // one loop covers six fields. The setter and getter are pointers to members, which
    // std::function calls with the panel as first argument.
    const char* name;
    std::function<void(FilePanel&, const QString&)> set;
    std::function<QString(const FilePanel&)> get;
    std::function<QLineEdit*(FilePanel&)> edit;
    // The log line up to the value, so the expected event is this prefix followed by the raw text.
    QString event_prefix;
};

// The signal carries the text as given, " 0.45 " with its blanks, while the getter returns "0.45".
// Setting the same text again is no change and stays silent, but clearing a filled field is
// reported with an empty value.
TEST_F(FilePanelTest, TextSettersEmitOnlyOnRealChangeUntrimmedAndGettersTrim) {
    const std::vector<TextField> fields{
        {"av", &FilePanel::set_av, &FilePanel::get_av, [](FilePanel& p) { return p._av_edit; }, "amp:A_v="},
        {"afe", &FilePanel::set_afe, &FilePanel::get_afe, [](FilePanel& p) { return p._afe_edit; }, "amp:A_fe="},
        {"ane", &FilePanel::set_ane, &FilePanel::get_ane, [](FilePanel& p) { return p._ane_edit; }, "amp:A_ne="},
        {"result", &FilePanel::set_result_dir, &FilePanel::get_result_dir,
         [](FilePanel& p) { return p._result_dir_edit; }, "field:RESULT_DIR="},
        {"step", &FilePanel::set_calibration_step, &FilePanel::get_calibration_step,
         [](FilePanel& p) { return p._cal_step_edit; }, "field:Sigma BBN step="},
        {"threshold", &FilePanel::set_pass_threshold, &FilePanel::get_pass_threshold,
         [](FilePanel& p) { return p._pass_threshold_edit; }, "field:COM Pass threshold="},
    };
    auto p = make();
    Events ev(*p);
    for (const TextField& f : fields) {
        SCOPED_TRACE(f.name);
        f.set(*p, " 0.45 ");
        EXPECT_THAT(ev.take(), ElementsAre(f.event_prefix + " 0.45 "));  // never files_changed
        EXPECT_EQ(f.get(*p), "0.45");
        f.set(*p, " 0.45 ");
        EXPECT_TRUE(ev.take().isEmpty());
        f.set(*p, "");
        EXPECT_THAT(ev.take(), ElementsAre(f.event_prefix));
        EXPECT_EQ(f.get(*p), "");
        // Typing reports every keystroke with the text so far.
        QTest::keyClicks(f.edit(*p), "1.5");
        EXPECT_THAT(ev.take(), ElementsAre(f.event_prefix + "1", f.event_prefix + "1.", f.event_prefix + "1.5"));
        // Leaves the field empty and drops that event, so the next row starts from a silent log.
        f.set(*p, "");
        ev.take();
    }
    // The end of an edit in the result folder (Return) reports files_changed once.
    QTest::keyClicks(p->_result_dir_edit, "ab");
    // Drops the two keystroke events, so the check below sees what Return alone causes.
    ev.take();
    QTest::keyClick(p->_result_dir_edit, Qt::Key_Return);
    EXPECT_THAT(ev.take(), ElementsAre("files"));
}

// ---------------------------------------------------------------- path setters

TEST_F(FilePanelTest, SetConfigFileStoresAtOnceAndEmitsBothSignalsEveryTime) {
    auto p = make();
    Events ev(*p);
    QSignalSpy config_spy(p.get(), &FilePanel::config_file_changed);
    // The doubled slash and the "." part are removed before the path is stored or sent:
    // "wb//sub/./demo.xlsx" becomes "wb/sub/demo.xlsx".
    const QString path = store.path("wb//sub/./demo.xlsx");  // not on disk: nothing is tested
    const QString clean = store.path("wb/sub/demo.xlsx");
    // The second round sets the same path again. Unlike the text fields, a path setter emits even
    // when nothing changed, with files_changed before config_file_changed.
    for (int round = 0; round < 2; ++round) {
        p->set_config_file(path);
        EXPECT_THAT(ev.take(), ElementsAre("files", "config:" + clean));
    }
    EXPECT_EQ(config_spy.count(), 2);
    EXPECT_EQ(p->get_config_file(), clean);
    EXPECT_EQ(p->_config_edit->text(), "demo.xlsx");
    EXPECT_EQ(p->_config_edit->toolTip(), clean);
    // The path is in the file although save_to_settings() was not called, so the setter itself
    // stores it.
    EXPECT_EQ(store.on_disk(SettingsManager::KEY_LAST_CONFIG), clean);

    p->set_thru_file(store.path("thru.s4p"));
    EXPECT_THAT(ev.take(), ElementsAre("files"));
    EXPECT_EQ(p->_thru_edit->text(), "thru.s4p");
}

// The list setters take entries as they come, with repeats and missing files. The filter for
// missing files applies when a panel is restored from the store, and the filter for repeats when
// files are added through the dialog.
TEST_F(FilePanelTest, SetCrosstalkListsKeepsEntriesOneForOneAndWritesBothLists) {
    auto p = make();
    QSignalSpy files(p.get(), &FilePanel::files_changed);
    const QString a = store.path("a.s4p"), b = store.path("b.s4p");
    p->set_next_files({b});
    p->set_fext_files({a, a, store.path("gone.s4p")});
    // One signal for each list set. Two more calls further down bring the count to 4.
    EXPECT_EQ(files.count(), 2);
    EXPECT_EQ(p->get_fext_files(), QStringList({a, a, store.path("gone.s4p")}));
    EXPECT_EQ(p->_fext_list->item(0)->text(), "a.s4p");
    EXPECT_EQ(p->_fext_list->item(0)->toolTip(), a);
    // The list is stored as one text with a newline between paths and none at the end.
    EXPECT_EQ(store.get(SettingsManager::KEY_LAST_FEXT_FILES), a + "\n" + a + "\n" + store.path("gone.s4p"));
    EXPECT_EQ(store.get(SettingsManager::KEY_LAST_NEXT_FILES), b);
    // The count follows the list on display (FEXT), not the list just set.
    p->set_next_files({b, a});
    EXPECT_EQ(p->_xtalk_count_label->text(), T("brasket.xtalk_count", {{"n", "3"}}));

    p->set_fext_files({});
    EXPECT_TRUE(p->get_fext_files().isEmpty());
    EXPECT_EQ(store.get(SettingsManager::KEY_LAST_FEXT_FILES), "");
    EXPECT_EQ(store.get(SettingsManager::KEY_LAST_NEXT_FILES), b + "\n" + a);
    EXPECT_EQ(files.count(), 4);
}

// ---------------------------------------------------------------- titles, tabs, language

TEST_F(FilePanelTest, PortOrderSuffixInThruAndCrosstalkTitles) {
    auto p = make();
    const QString suffix = "    Port Order: [1,3,2,4]  (Tx+,Tx-,Rx+,Rx-)";
    // The suffix appears for exactly four ports. It belongs to the two group titles that concern
    // port files, so the workbook group stays plain.
    p->set_port_order_label({1, 3, 2, 4});
    EXPECT_EQ(p->_thru_group->title(), T("brasket.group.thru") + suffix);
    EXPECT_EQ(p->_xtalk_group->title(), T("brasket.group.xtalk") + suffix);
    EXPECT_EQ(p->_config_group->title(), T("brasket.group.config"));

    // A language switch builds the titles anew, and the suffix has to be added again to survive
    // it.
    i18n::set_language("en");
    EXPECT_EQ(p->_thru_group->title(), T("brasket.group.thru") + suffix);
    EXPECT_NE(T("brasket.group.thru"), p->_thru_group->title().left(2));

    // Lists of three, five or no ports give the plain title, yet the panel still remembers the
    // list it was given.
    for (const QList<int>& other : {QList<int>{1, 2, 3}, QList<int>{1, 2, 3, 4, 5}, QList<int>{}}) {
        p->set_port_order_label(other);
        EXPECT_EQ(p->_thru_group->title(), T("brasket.group.thru"));
        EXPECT_EQ(p->_xtalk_group->title(), T("brasket.group.xtalk"));
        EXPECT_EQ(p->_port_order, other);
    }
    // Reset leaves the suffix in place.
    p->set_port_order_label({4, 3, 2, 1});
    p->clear_all();
    EXPECT_TRUE(p->_thru_group->title().endsWith("[4,3,2,1]  (Tx+,Tx-,Rx+,Rx-)"));
}

TEST_F(FilePanelTest, CrosstalkTabsRouteButtonsAndSurviveLanguageSwitch) {
    auto p = make();
    const QString a = store.path("a.s4p"), b = store.path("b.s4p");
    p->set_fext_files({a});
    // From here the add and clear buttons work on the NEXT list, because they act on the page that
    // is shown.
    p->_next_tab_btn->click();
    EXPECT_EQ(p->_xtalk_stack->currentIndex(), 1);
    EXPECT_EQ(p->_next_tab_btn->styleSheet(), p->_xtalk_active_style);
    EXPECT_EQ(p->_fext_tab_btn->styleSheet(), p->_xtalk_inactive_style);

    // Queues the answer for the next dialog that picks several files. It must be queued before the
    // click, as the dialog is answered during it.
    dialogs.file_lists.push_back({b});
    p->_xtalk_add_btn->click();
    EXPECT_EQ(p->get_next_files(), QStringList{b});
    EXPECT_EQ(p->get_fext_files(), QStringList{a});

    // The switch must keep the count and the highlighted tab of the page on display, and not fall
    // back to FEXT.
    i18n::set_language("en");
    EXPECT_EQ(p->_xtalk_count_label->text(), T("brasket.xtalk_count", {{"n", "1"}}));
    EXPECT_EQ(p->_next_tab_btn->styleSheet(), p->_xtalk_active_style);

    p->_xtalk_clear_btn->click();
    EXPECT_TRUE(p->get_next_files().isEmpty());
    EXPECT_EQ(p->get_fext_files(), QStringList{a});

    // Any mode other than "fext" is the NEXT page.
    p->_switch_xtalk_tab("other");
    EXPECT_EQ(p->_active_xtalk_list(), p->_next_list);
    EXPECT_EQ(p->_xtalk_stack->currentIndex(), 1);
    p->_fext_tab_btn->click();
    // The 1 is file a in the FEXT list. The NEXT list was emptied above, so a count taken from the
    // wrong page would be 0.
    EXPECT_EQ(p->_xtalk_count_label->text(), T("brasket.xtalk_count", {{"n", "1"}}));
}

TEST_F(FilePanelTest, LanguageSwitchRelabelsStateDependentTexts) {
    auto p = make();
    p->show();
    p->update_case_info(1, {1});
    p->set_noise_file(store.path("noise.s4p"));
    p->set_config_file(store.path("wb.xlsx"));
    // The labels depend on state, so the panel has to work out again which text applies and not
    // just translate a fixed key. The workbook's tooltip is a path and stays.
    i18n::set_language("en");
    EXPECT_EQ(p->_case_info_label->text(), T("brasket.case.single"));
    EXPECT_EQ(p->_noise_edit->toolTip(), T("brasket.noise_tooltip"));  // replaces the full path
    EXPECT_EQ(p->_config_edit->toolTip(), store.path("wb.xlsx"));
    EXPECT_EQ(p->_calibration_hint->text(), T("brasket.cal_hint"));  // box off: general hint
    EXPECT_EQ(p->_config_btn->text(), T("common.btn.browse"));

    // The label counts the selected cases and does not show their numbers: the selection {2} out
    // of 3 gives "selected" 1.
    p->update_case_info(3, {2});
    i18n::set_language("zh");
    EXPECT_EQ(p->_case_info_label->text(), T("brasket.case.some_selected", {{"total", "3"}, {"selected", "1"}}));
}

// ---------------------------------------------------------------- case selection

struct CaseRow {
    // `selected` is the input and `checked` the expected outcome. They differ when the input names
    // cases outside 1 to `total`.
    int total;
    QList<int> selected;
    int boxes;
    QList<int> checked;
    QString key;  // label text key, "" when the label is hidden
    QString colour;
};

// A single case gets a label but no boxes. Numbers outside the range are dropped before the colour
// is chosen: {1, 2, 3, 5} of 3 leaves three checked and counts as all selected, and {0, 7} of 2
// leaves none.
TEST_F(FilePanelTest, UpdateCaseInfoBuildsBoxesAndColouredLabelWithoutSignals) {
    const std::vector<CaseRow> rows{
        {1, {1}, 0, {}, "brasket.case.single", "#27ae60"},
        {3, {1, 3}, 3, {1, 3}, "brasket.case.some_selected", "#e67e22"},
        {3, {}, 3, {}, "brasket.case.none_selected", "#c0392b"},
        {3, {1, 2, 3, 5}, 3, {1, 2, 3}, "brasket.case.all_selected", "#27ae60"},
        {2, {0, 7}, 2, {}, "brasket.case.none_selected", "#c0392b"},
    };
    for (const CaseRow& r : rows) {
        SCOPED_TRACE(r.total);
        auto p = make();
        p->show();
        Events ev(*p);
        p->update_case_info(r.total, r.selected);
        EXPECT_TRUE(ev.take().isEmpty());
        ASSERT_EQ(static_cast<int>(p->_case_checkboxes.size()), r.boxes);
        for (int k = 0; k < r.boxes; ++k) {
            // Cases are numbered from 1 and boxes from 0, so box k stands for case k + 1.
            EXPECT_EQ(p->_case_checkboxes[k]->text(), QString("Case %1").arg(k + 1));
            EXPECT_EQ(p->_case_checkboxes[k]->styleSheet(), "QCheckBox{font-size:11px;}");
        }
        EXPECT_EQ(p->get_selected_cases(), r.checked);
        EXPECT_EQ(p->_case_cb_container->isVisible(), r.boxes > 0);
        EXPECT_TRUE(p->_case_info_label->isVisible());
        const QString total = QString::number(r.total);
        // Counts the boxes that end up checked and not the numbers passed in. In the fourth row
        // that is 3, although four were given.
        const QString sel = QString::number(r.checked.size());
        EXPECT_EQ(p->_case_info_label->text(), T(r.key, {{"total", total}, {"selected", sel}}));
        EXPECT_EQ(p->_case_info_label->styleSheet(),
                  "QLabel{font-size:11px; margin-left:2px; color:" + r.colour + "; font-weight:bold;}");
    }
}

TEST_F(FilePanelTest, UserTogglesReportSelectionThenZpSelect) {
    auto p = make();
    p->show();
    p->update_case_info(3, {1, 3});
    Events ev(*p);
    // Box 1 is case 2, so the selection {1, 3} becomes {1, 2, 3}. A click sends the list first and
    // then the same selection as field text, with blanks between the numbers.
    p->_case_checkboxes[1]->click();
    EXPECT_THAT(ev.take(), ElementsAre("cases:[1,2,3]", "field:z_p select=[1 2 3]"));
    EXPECT_TRUE(p->_case_info_label->styleSheet().contains("#27ae60"));
    p->_case_checkboxes[0]->click();
    p->_case_checkboxes[1]->click();
    // After these two clicks just case 3 is left, and the next click clears it. An empty selection
    // is sent as empty field text, not as "[]".
    ev.take();
    p->_case_checkboxes[2]->click();
    EXPECT_THAT(ev.take(), ElementsAre("cases:[]", "field:z_p select="));
    EXPECT_TRUE(p->_case_info_label->styleSheet().contains("#c0392b"));
}

TEST_F(FilePanelTest, SetSelectedCasesEmitsOnceAndLeavesLabel) {
    auto p = make();
    p->update_case_info(3, {1});
    const QString label = p->_case_info_label->text();
    Events ev(*p);
    QSignalSpy spy(p.get(), &FilePanel::case_selection_changed);
    // An empty list selects all cases here, whereas update_case_info() takes an empty list as no
    // selection.
    p->set_selected_cases({});
    EXPECT_THAT(ev.take(), ElementsAre("cases:[1,2,3]"));
    EXPECT_EQ(p->_case_info_label->text(), label);
    p->set_selected_cases({2, 7});
    // Going from {1, 2, 3} to {2} changes two boxes but gives one signal, and 7 is ignored. No
    // "z_p select" line follows, unlike after a click by the user.
    EXPECT_THAT(ev.take(), ElementsAre("cases:[2]"));
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).value<QList<int>>(), QList<int>{2});

    // Total 0 hides the row but keeps the boxes.
    p->show();
    p->update_case_info(0, {});
    EXPECT_FALSE(p->_case_info_label->isVisible());
    EXPECT_FALSE(p->_case_cb_container->isVisible());
    EXPECT_EQ(p->get_selected_cases(), QList<int>{2});

    // Unlike a total of 0, this removes the boxes, so the selection becomes empty.
    p->clear_case_info();
    EXPECT_TRUE(p->get_selected_cases().isEmpty());
    // With no boxes, set_selected_cases() has nothing to select and emits nothing. The same holds
    // for the workbook with one case below, which has a label but no boxes.
    p->set_selected_cases({1});
    p->update_case_info(1, {1});
    p->set_selected_cases({1});
    // Covers everything since the last take(): hiding, clearing and rebuilding the row are silent
    // too.
    EXPECT_TRUE(ev.take().isEmpty());
}

TEST_F(FilePanelTest, CaseRowFromWorkbooksWithOneAndManyCases) {
    auto p = make();
    p->show();
    // The reader returns the number of cases and the selected ones. The selection is copied into a
    // QList, the type the panel takes.
    const auto [one_total, one_sel] = tolvane::read_case_info(kOneCase);
    p->update_case_info(one_total, QList<int>(one_sel.begin(), one_sel.end()));
    EXPECT_TRUE(p->_case_checkboxes.empty());
    EXPECT_EQ(p->_case_info_label->text(), T("brasket.case.single"));

    const auto [total, sel] = tolvane::read_case_info(kThreeCases);
    p->update_case_info(total, QList<int>(sel.begin(), sel.end()));
    ASSERT_EQ(p->_case_checkboxes.size(), 3u);
    EXPECT_EQ(p->get_selected_cases(), QList<int>({1, 3}));
}

// ---------------------------------------------------------------- calibration and noise

TEST_F(FilePanelTest, CalibrationModeHintFollowsWorkbook) {
    struct Row {
        const char* name;
        // Empty means that no workbook is set at all, while the "missing" row sets a path that
        // cannot be read. Both must end with the legacy hint and no noise row.
        std::optional<QString> workbook;
        bool psdrxcal;
    };
    for (const Row& r : {Row{"none", std::nullopt, false}, Row{"missing", QString("/nonexistent/wb.xlsx"), false},
                         Row{"legacy", kOneCase, false}, Row{"psdrxcal", kThreeCases, true}}) {
        SCOPED_TRACE(r.name);
        auto p = make();
        p->show();
        if (r.workbook)
            p->set_config_file(*r.workbook);
        Events ev(*p);
        bool hint_shown_at_signal = false;
        // Records what a receiver sees during the signal. The hint has to be visible by then,
        // which fails if the panel emits before it updates its widgets.
        QObject::connect(p.get(), &FilePanel::calibration_toggled,
                         [&] { hint_shown_at_signal = p->_calibration_hint->isVisible(); });
        p->set_calibration_mode(true);
        EXPECT_THAT(ev.take(), ElementsAre("calibration:1"));
        EXPECT_TRUE(hint_shown_at_signal);
        EXPECT_EQ(p->_calibration_hint->text(),
                  T(r.psdrxcal ? "brasket.cal_hint.psdrxcal" : "brasket.cal_hint.rx_cal_legacy"));
        EXPECT_EQ(p->_noise_btn->isVisible(), r.psdrxcal);
        EXPECT_TRUE(p->_cal_step_edit->isVisible());
        // Switching on what is already on emits nothing.
        p->set_calibration_mode(true);
        EXPECT_TRUE(ev.take().isEmpty());

        p->set_noise_file(store.path("n.s4p"));
        // Switching off hides the noise row but keeps the chosen file, so the getter still returns
        // it.
        p->set_calibration_mode(false);
        EXPECT_THAT(ev.take(), ElementsAre("files", "calibration:0"));
        EXPECT_FALSE(p->_noise_btn->isVisible());
        EXPECT_FALSE(p->_pass_threshold_edit->isVisible());
        EXPECT_EQ(p->get_noise_file(), store.path("n.s4p"));
    }
}

// The workbook is examined at two moments: when the mode is switched on, and when the workbook
// changes while the mode is on. A change made while it is off leaves the old hint until the next
// switch.
TEST_F(FilePanelTest, WorkbookChangedWhileOffDecidesAtNextSwitchOn) {
    auto p = make();
    p->show();
    p->set_config_file(kOneCase);
    p->set_calibration_mode(true);
    EXPECT_FALSE(p->_noise_btn->isVisible());
    p->set_config_file(kThreeCases);  // while on: decided at once
    EXPECT_TRUE(p->_noise_btn->isVisible());
    p->set_calibration_mode(false);
    p->set_config_file(kOneCase);
    EXPECT_EQ(p->_calibration_hint->text(), T("brasket.cal_hint.psdrxcal"));  // untouched while off
    p->set_calibration_mode(true);
    EXPECT_EQ(p->_calibration_hint->text(), T("brasket.cal_hint.rx_cal_legacy"));
    p->set_config_file(kThreeCases);
    // The language switch has to keep the variant of the hint that the workbook called for, and
    // the noise row with it.
    i18n::set_language("en");
    EXPECT_EQ(p->_calibration_hint->text(), T("brasket.cal_hint.psdrxcal"));
    EXPECT_TRUE(p->_noise_btn->isVisible());
}

TEST_F(FilePanelTest, NoiseFileClearKeepsStoreAndDialogStartFolder) {
    auto p = make();
    const QString noise = touch(store.path("noise/n.s4p"));
    p->set_noise_file(noise);
    EXPECT_EQ(p->_noise_edit->text(), "n.s4p");
    EXPECT_EQ(p->_noise_edit->toolTip(), noise);
    Events ev(*p);
    // The clear button empties the panel but not the stored key. The stored path still decides
    // where the next dialog opens.
    p->_noise_clear_btn->click();
    EXPECT_THAT(ev.take(), ElementsAre("files"));
    EXPECT_FALSE(p->get_noise_file());
    EXPECT_EQ(p->_noise_edit->text(), "");
    EXPECT_EQ(p->_noise_edit->toolTip(), "");
    EXPECT_EQ(store.get(SettingsManager::KEY_LAST_NOISE), noise);

    // Start folder: stored noise file's folder; a stored noise file whose folder has
    // gone goes to the default even when a thru file is stored; else the thru folder.
    const QString thru = touch(store.path("thru/t.s4p"));
    struct Row {
        QString noise_key, thru_key, start;
    };
    for (const Row& r : {Row{noise, thru, store.path("noise")},
                         Row{store.path("gone/n.s4p"), thru, brasket::default_snp_dir()},
                         Row{"", thru, store.path("thru")}, Row{"", "", brasket::default_snp_dir()}}) {
        store.put(SettingsManager::KEY_LAST_NOISE, r.noise_key);
        store.put(SettingsManager::KEY_LAST_THRU, r.thru_key);
        // Forgets earlier dialogs, so that calls[0] below belongs to this row.
        dialogs.calls.clear();
        p->_browse_noise();  // cancelled
        ASSERT_EQ(dialogs.calls.size(), 1u);
        EXPECT_EQ(dialogs.calls[0].dir, r.start);
        EXPECT_EQ(dialogs.calls[0].caption, T("brasket.dlg.select_noise"));
        EXPECT_EQ(dialogs.calls[0].filter, T("brasket.filter.snp"));
    }
    // The four cancelled dialogs changed nothing and so emitted nothing.
    EXPECT_TRUE(ev.take().isEmpty());
    dialogs.files.push_back(noise);
    p->_browse_noise();
    EXPECT_THAT(ev.take(), ElementsAre("files"));
    EXPECT_EQ(p->get_noise_file(), noise);
}

// ---------------------------------------------------------------- file dialogs

TEST_F(FilePanelTest, ResolveStartDir) {
    const QString dir = store.path("d");
    // Creating the file also creates the folder d, which the "folder" and "gone file" rows need on
    // disk. The folder "gone" is not created.
    const QString file = touch(store.path("d/f.s4p"));
    struct Row {
        const char* name;
        std::optional<QString> saved;
        QString expected;
    };
    // A saved path is used directly if it is a folder. Otherwise its parent folder is used, even
    // when the file itself has been deleted, and the fallback applies when that folder is missing
    // too.
    for (const Row& r : {Row{"none", std::nullopt, "DEFAULT"}, Row{"folder", dir, dir}, Row{"file", file, dir},
                         Row{"gone file", store.path("d/gone.s4p"), dir},
                         Row{"gone folder", store.path("gone/f.s4p"), "DEFAULT"}}) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(FilePanel::_resolve_start_dir(r.saved, "DEFAULT"), r.expected);
    }
}

TEST_F(FilePanelTest, WorkbookAndThruDialogs) {
    auto p = make();
    Events ev(*p);
    // No answers are queued, so these three dialogs count as cancelled, and their calls are
    // recorded in click order.
    p->_config_btn->click();
    p->_thru_btn->click();
    p->_xtalk_add_btn->click();
    ASSERT_EQ(dialogs.calls.size(), 3u);
    EXPECT_EQ(dialogs.calls[0].dir, brasket::default_config_dir());
    EXPECT_TRUE(brasket::default_config_dir().endsWith("resources/ExcelConfigFiles"));
    EXPECT_EQ(dialogs.calls[0].caption, T("brasket.dlg.select_config"));
    EXPECT_EQ(dialogs.calls[0].filter, T("brasket.filter.config"));
    EXPECT_EQ(dialogs.calls[1].dir, brasket::default_snp_dir());
    EXPECT_EQ(dialogs.calls[2].kind, DialogKind::OpenFiles);
    EXPECT_EQ(dialogs.calls[2].dir, brasket::default_snp_dir());
    // Cancelled workbook and thru dialogs emit nothing; a cancelled crosstalk dialog still reports.
    EXPECT_THAT(ev.take(), ElementsAre("files"));

    const QString answer = store.path("x//wb.xlsx");
    // Choosing the same workbook again still emits both signals, so a file edited on disk can be
    // read again by choosing it once more.
    for (int round = 0; round < 2; ++round) {
        dialogs.files.push_back(answer);
        p->_config_btn->click();
        EXPECT_THAT(ev.take(), ElementsAre("files", "config:" + store.path("x/wb.xlsx")));
    }
    EXPECT_EQ(p->_config_edit->toolTip(), answer);  // as the dialog returned it
    EXPECT_EQ(p->get_config_file(), store.path("x/wb.xlsx"));
    EXPECT_EQ(store.get(SettingsManager::KEY_LAST_CONFIG), store.path("x/wb.xlsx"));

    const QString thru = touch(store.path("s/t.s4p"));
    dialogs.files.push_back(thru);
    p->_thru_btn->click();
    EXPECT_THAT(ev.take(), ElementsAre("files"));
    EXPECT_EQ(store.get(SettingsManager::KEY_LAST_THRU), thru);
    dialogs.calls.clear();
    // With no answer queued this click just shows the start folder, which now comes from the thru
    // path stored a moment ago.
    p->_thru_btn->click();
    EXPECT_EQ(dialogs.calls.at(0).dir, store.path("s"));
}

TEST_F(FilePanelTest, ResultFolderDialogStartAndSignals) {
    auto p = make();
    Events ev(*p);
    const QString dir = store.path("out");
    QDir().mkpath(dir);
    // Opens the dialog without an answer and returns the folder it would start in. The old calls
    // are cleared first, so at(0) is the new one.
    auto start = [&] {
        dialogs.calls.clear();
        p->_result_dir_btn->click();
        return dialogs.calls.at(0).dir;
    };
    EXPECT_EQ(start(), "");  // no text, no workbook: the platform's default
    p->set_config_file(kOneCase);
    EXPECT_EQ(start(), kFixtures);
    // The text in the field comes first, with its outer blanks removed. If it names no existing
    // folder, as in the next step, the folder of the workbook is used.
    p->set_result_dir(" " + dir + " ");
    EXPECT_EQ(start(), dir);
    p->set_result_dir("/nonexistent/out");
    EXPECT_EQ(start(), kFixtures);
    ev.take();

    dialogs.files.push_back(dir);
    p->_result_dir_btn->click();
    EXPECT_THAT(ev.take(), ElementsAre("field:RESULT_DIR=" + dir, "files"));
    // The same folder again leaves the text unchanged, so the field signal is missing, but
    // files_changed still reports the choice.
    dialogs.files.push_back(dir);
    p->_result_dir_btn->click();
    EXPECT_THAT(ev.take(), ElementsAre("files"));
}

TEST_F(FilePanelTest, AddingCrosstalkFilesSkipsListedFilesAndRemembersFolder) {
    auto p = make();
    const QString a = store.path("s/a.s4p"), b = store.path("s/b.s4p"), c = store.path("s/c.s4p");
    p->set_fext_files({a});
    p->set_next_files({c});
    Events ev(*p);
    // Of {b, a, c}, a is already listed and is skipped, and the others are appended in the order
    // of the answer. That gives a, b, c.
    dialogs.file_lists.push_back({b, a, c});  // c is in the other list: it may be added here
    p->_xtalk_add_btn->click();
    EXPECT_EQ(p->get_fext_files(), QStringList({a, b, c}));
    EXPECT_EQ(store.get(SettingsManager::KEY_LAST_FEXT_DIR), store.path("s"));
    EXPECT_EQ(store.get(SettingsManager::KEY_LAST_FEXT_FILES), QStringList({a, b, c}).join('\n'));
    EXPECT_THAT(ev.take(), ElementsAre("files"));

    // Only listed files: nothing added, but the folder, count and lists are written.
    store.put(SettingsManager::KEY_LAST_FEXT_DIR, "");
    dialogs.file_lists.push_back({b, b});
    p->_xtalk_add_btn->click();
    EXPECT_EQ(p->get_fext_files().size(), 3);
    EXPECT_EQ(store.get(SettingsManager::KEY_LAST_FEXT_DIR), store.path("s"));
    EXPECT_THAT(ev.take(), ElementsAre("files"));

    // The NEXT dialog opens where the FEXT choice was made, and writes the shared key.
    QDir().mkpath(store.path("s"));
    dialogs.calls.clear();
    p->_switch_xtalk_tab("next");
    p->_xtalk_add_btn->click();
    EXPECT_EQ(dialogs.calls.at(0).dir, store.path("s"));
}

TEST_F(FilePanelTest, SameFileInAnotherWrittenFormIsNotAddedTwice) {
    // A row written by an earlier start and the dialog's answer for the same file.
    const QString dir = store.path("s");
    const QString file = touch(dir + "/a.s4p");
    // Stored before make(), because the panel reads its lists while it is constructed.
    store.put(SettingsManager::KEY_LAST_FEXT_FILES, dir + "//./a.s4p");
    auto p = make();
    ASSERT_EQ(p->_fext_list->count(), 1);
    dialogs.file_lists.push_back({file});
    p->_xtalk_add_btn->click();
    // The list still has one entry, and the getter returns it in the clean form although it was
    // stored with "//./".
    EXPECT_EQ(p->get_fext_files(), QStringList{file});

    struct Row {
        QString a, b;
        bool same;
    };
    // Doubled slashes and "." parts are ignored in the comparison, but ".." is not resolved. If y
    // is a symbolic link, "/x/y/../a.s4p" can be another file than "/x/a.s4p".
    std::vector<Row> rows{{"/x/y/a.s4p", "/x//y/./a.s4p", true}, {"/x/y/a.s4p", "/x/y/b.s4p", false},
                          {"/x/y/../a.s4p", "/x/a.s4p", false}};
#ifdef _WIN32
    // On Windows neither letter case nor the kind of slash makes two paths different.
    rows.push_back({"C:\\x\\A.s4p", "c:/x/a.s4p", true});
#else
    // Elsewhere, names that differ just in case can be two files, so they must not be merged.
    rows.push_back({"/x/A.s4p", "/x/a.s4p", false});
    rows.push_back({"/x\\a.s4p", "/x/a.s4p", false});  // "\" is part of a name here
#endif
    for (const Row& r : rows)
        EXPECT_EQ(brasket::same_file_key(r.a) == brasket::same_file_key(r.b), r.same) << r.a.toStdString();
}

TEST_F(FilePanelTest, DeleteAndClearAlwaysReport) {
    auto p = make();
    const QString a = store.path("a.s4p"), b = store.path("b.s4p"), c = store.path("c.s4p");
    p->set_fext_files({a, b, c});
    // In this mode selecting the third row leaves the first one selected, so the delete button has
    // two rows to remove at once.
    p->_fext_list->setSelectionMode(QAbstractItemView::MultiSelection);
    p->_fext_list->item(0)->setSelected(true);
    p->_fext_list->item(2)->setSelected(true);
    Events ev(*p);
    p->_xtalk_del_btn->click();
    EXPECT_EQ(p->get_fext_files(), QStringList{b});
    EXPECT_EQ(store.get(SettingsManager::KEY_LAST_FEXT_FILES), b);
    EXPECT_EQ(p->_xtalk_count_label->text(), T("brasket.xtalk_count", {{"n", "1"}}));
    // From here nothing is selected, yet delete still reports. The four events below are a delete
    // of two rows, a delete of none, a clear and a clear of an empty list.
    p->_fext_list->clearSelection();
    p->_xtalk_del_btn->click();
    p->_xtalk_clear_btn->click();
    p->_xtalk_clear_btn->click();
    EXPECT_THAT(ev.take(), ElementsAre("files", "files", "files", "files"));
    EXPECT_EQ(store.get(SettingsManager::KEY_LAST_FEXT_FILES), "");
}

// ---------------------------------------------------------------- persistence and reset

TEST_F(FilePanelTest, RestartRestoresExistingFilesOnlyAndKeepsMissingSingles) {
    const QString wb = touch(store.path("w/wb.xlsx"));
    const QString f1 = touch(store.path("x/f1.s4p")), f2 = touch(store.path("x/f2.s4p"));
    const QString noise_dir = store.path("noisedir");
    QDir().mkpath(noise_dir);
    {
        // The inner block destroys this panel before reopen() destroys the manager it was made
        // from.
        auto p = make();
        p->set_config_file(wb);
        p->set_thru_file(touch(store.path("t/thru.s4p")));
        p->set_noise_file(noise_dir);  // a folder is restored like a file
    }
    // The path stays in the store while the file is gone, as when a user deletes it between two
    // starts.
    QFile::remove(store.path("t/thru.s4p"));
    // Both line endings and a trailing newline have to be accepted. The missing file between f1
    // and f2 must be left out without ending the list.
    store.put(SettingsManager::KEY_LAST_FEXT_FILES, f1 + "\r\n" + store.path("x/gone.s4p") + "\r\n" + f2 + "\n");
    // Repeated entries are kept on restoring: both rows for f1 come back.
    store.put(SettingsManager::KEY_LAST_NEXT_FILES, f1 + "\n" + f1);
    store.reopen();

    auto p = make();
    Events ev(*p);
    EXPECT_EQ(p->get_config_file(), wb);
    EXPECT_EQ(p->_config_edit->text(), "wb.xlsx");
    EXPECT_EQ(p->_config_edit->toolTip(), wb);
    EXPECT_FALSE(p->get_thru_file());
    EXPECT_EQ(p->_thru_edit->text(), "");
    EXPECT_EQ(p->get_noise_file(), noise_dir);
    EXPECT_EQ(p->_noise_edit->text(), "noisedir");
    EXPECT_EQ(p->get_fext_files(), QStringList({f1, f2}));
    EXPECT_EQ(p->get_next_files(), QStringList({f1, f1}));
    EXPECT_EQ(p->_xtalk_count_label->text(), T("brasket.xtalk_count", {{"n", "2"}}));
    // The panel has not been shown, so isVisible() would be false in any case. isVisibleTo() tells
    // whether the button would appear along with the panel.
    EXPECT_FALSE(p->_noise_btn->isVisibleTo(p.get()));

    p->save_to_settings();
    EXPECT_TRUE(ev.take().isEmpty());
    // Saving keeps the stored path of a missing single file, so it can return when the file does.
    // The lists are written as shown, so the missing crosstalk file is dropped from the store.
    EXPECT_EQ(store.get(SettingsManager::KEY_LAST_THRU), store.path("t/thru.s4p"));
    EXPECT_EQ(store.get(SettingsManager::KEY_LAST_FEXT_FILES), f1 + "\n" + f2);
}

// An empty stored text counts as no file. It must not come back as a chosen workbook with an empty
// path.
TEST_F(FilePanelTest, EmptyStoredWorkbookRestoresNothing) {
    store.put(SettingsManager::KEY_LAST_CONFIG, "");
    auto p = make();
    EXPECT_FALSE(p->get_config_file());
    EXPECT_EQ(p->_config_edit->text(), "");
    p->save_to_settings();
    EXPECT_EQ(store.get(SettingsManager::KEY_LAST_FEXT_FILES), "");
    EXPECT_EQ(store.get(SettingsManager::KEY_LAST_NEXT_FILES), "");
}

TEST_F(FilePanelTest, ClearAllResetsInOrder) {
    auto p = make();
    p->show();
    p->set_config_file(kThreeCases);
    p->set_thru_file(store.path("t.s4p"));
    p->set_noise_file(store.path("n.s4p"));
    p->set_fext_files({store.path("a.s4p")});
    p->set_next_files({store.path("b.s4p")});
    p->update_case_info(3, {1});
    p->set_calibration_mode(true);
    p->set_av("0.4");
    p->set_result_dir("out");
    p->_switch_xtalk_tab("next");
    // Created after the set-up, so the log holds nothing but the signals of clear_all().
    Events ev(*p);
    p->clear_all();
    // Just the filled text fields report, as the others were empty already. The workbook, the
    // single files, both lists and the cases share one files_changed at the end, when a receiver
    // can read the panel in its cleared state.
    EXPECT_THAT(ev.take(), ElementsAre("amp:A_v=", "field:RESULT_DIR=", "calibration:0", "files"));
    for (const char* key : {SettingsManager::KEY_LAST_CONFIG, SettingsManager::KEY_LAST_THRU,
                            SettingsManager::KEY_LAST_NOISE, SettingsManager::KEY_LAST_FEXT_FILES,
                            SettingsManager::KEY_LAST_NEXT_FILES})
        EXPECT_EQ(store.get(key), "") << key;
    EXPECT_FALSE(p->get_config_file());
    EXPECT_FALSE(p->get_noise_file());
    EXPECT_EQ(p->_thru_edit->toolTip(), "");
    EXPECT_TRUE(p->_case_checkboxes.empty());
    EXPECT_FALSE(p->_case_info_label->isVisible());
    EXPECT_FALSE(p->_noise_btn->isVisible());
    // Resetting keeps the page on display, so the count below is that of the emptied NEXT list.
    EXPECT_EQ(p->_active_xtalk_list(), p->_next_list);
    EXPECT_EQ(p->_xtalk_count_label->text(), T("brasket.xtalk_count", {{"n", "0"}}));

    // On a panel that is already empty no field changes and the mode is off, which leaves
    // files_changed alone.
    p->clear_all();
    EXPECT_THAT(ev.take(), ElementsAre("files"));
}

}  // namespace

/*
 * Drives a ConfigPanel over a throwaway INI store and checks what it shows, saves, reports and
 * asks of the file dialogs. Values reach the panel from stored settings, from clicks and widget
 * changes as a user would make them, or through the set_ methods used by remote control. Two
 * listeners show the effect: the callback given to set_scpi_callback and the config_changed
 * signal. User changes of mode, paths and most options go to the callback, mode and path changes
 * also raise the signal, and the set_ methods stay silent on both. Nothing enters the store until
 * save_to_settings runs, so the restart test saves, reopens the store and builds a second panel.
 */
#include "gui/panels/selbrin/selbrin.h"

#include "core/gorsand/gorsand.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/helpers/dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>

using gorsand::SettingsManager;
using selbrin::ConfigPanel;
using widget_helpers::DialogKind;
using widget_helpers::FakeDialogs;

// GoogleTest finds PrintTo by argument-dependent lookup, that is, in the global namespace where
// QString and QVariant live. Moved into the anonymous namespace below, these overloads would no
// longer be found, and failed comparisons would not show plain text.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
// Prints the type beside the text, so that a number and a text that look alike can be told apart
// in a failure, as in int(120) against QString(120).
void PrintTo(const QVariant& v, std::ostream* os) {
    *os << v.typeName() << '(' << v.toString().toStdString() << ')';
}

namespace {

// A settings store in a private INI file (texts for every value, as on Linux).
class Store {
public:
    // Opens the store at once, so a test can put values into it before it builds the panel that
    // reads them.
    Store() { reopen(); }
    // The reference is good until the next reopen(), which destroys the manager behind it. A panel
    // built on it must not be used after that.
    SettingsManager& sm() { return *_sm; }
    // A new SettingsManager over the same file: what the next start of the program sees.
    SettingsManager& reopen() {
        // The constructor comes through here with no manager yet, hence the test. On later calls
        // the pending values are written out to the file first.
        if (_sm)
            _sm->store().sync();
        // The old manager has to go before the new one is built. With the assignment alone, the
        // right-hand side would be constructed while the old QSettings object still had the same
        // file open.
        _sm.reset();
        _sm = std::make_unique<SettingsManager>(
            std::make_unique<QSettings>(_dir.filePath("settings.ini"), QSettings::IniFormat));
        return *_sm;
    }
    // Writes straight to the store, past the panel and its limits, so tests can plant values that
    // the panel itself would not save, such as "abc" for a number.
    void put(const QString& key, const QVariant& value) { _sm->store().setValue(key, value); }
    // Reads without defaults or bounds: a key that was not written comes back as an invalid
    // QVariant, whose text is empty.
    QVariant raw(const QString& key) { return _sm->store().value(key); }
    QString path(const QString& name) const { return _dir.filePath(name); }

private:
    // Declared before _sm on purpose: members are destroyed in reverse order, so the settings
    // object is closed while its folder still exists.
    QTemporaryDir _dir;
    std::unique_ptr<SettingsManager> _sm;
};

// Creates a small file, for rules that ask whether a path exists. ASSERT_TRUE needs a function
// returning void, and on failure it leaves just this function: the calling test is marked as
// failed but goes on.
void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

// Keeps the reported field names and values in the order they arrived, so tests can check both the
// order and the number of reports.
struct Recorder {
    std::vector<std::pair<QString, QVariant>> calls;
    // The returned callback holds a pointer to this Recorder, so the object must stay at its
    // address and alive for as long as a panel may call it.
    selbrin::ConfigSyncCallback callback() {
        return [this](const QString& field, const QVariant& value) { calls.emplace_back(field, value); };
    }
};

class ConfigPanelTest : public ::testing::Test {
protected:
    // The language is shared by the whole process. It is set both before and after each test,
    // because a test that switches to English may leave early on a failed ASSERT and would
    // otherwise pass its language on.
    void SetUp() override { i18n::set_language("zh"); }
    void TearDown() override { i18n::set_language("zh"); }
    // GoogleTest builds a new fixture object for each test, so each one starts with an empty store
    // in a folder of its own.
    Store store;
};

}  // namespace

TEST_F(ConfigPanelTest, EmptyStoreGivesDefaultsAndTheBuiltWidgets) {
    ConfigPanel panel(store.sm());
    EXPECT_TRUE(panel._mode_exe_radio->isChecked());
    EXPECT_FALSE(panel._mode_matlab_radio->isChecked());
    EXPECT_TRUE(panel._exe_group_box->isEnabled());
    EXPECT_FALSE(panel._matlab_group_box->isEnabled());
    // The ids tell the two modes apart within the group: 0 is the executable, 1 is MATLAB.
    // QButtonGroup hands out negative ids when none are given, so these have to be set explicitly.
    EXPECT_EQ(panel._mode_group->id(panel._mode_exe_radio), 0);
    EXPECT_EQ(panel._mode_group->id(panel._mode_matlab_radio), 1);
    EXPECT_TRUE(panel._mode_group->exclusive());
    // Read-only edits mean a path cannot be typed in: it comes from a browse dialog, a set_ method
    // or the stored settings. The placeholder is what an empty edit displays.
    for (QLineEdit* e : {panel._exe_edit, panel._mcr_edit, panel._matlab_edit, panel._script_edit}) {
        EXPECT_TRUE(e->text().isEmpty());
        EXPECT_TRUE(e->isReadOnly());
        EXPECT_FALSE(e->placeholderText().isEmpty());
    }
    // Equal minimum and maximum widths pin the buttons at 70 pixels, whatever the length of the
    // translated caption.
    for (QPushButton* b : {panel._exe_btn, panel._mcr_btn, panel._matlab_btn, panel._script_btn}) {
        EXPECT_EQ(b->minimumWidth(), 70);
        EXPECT_EQ(b->maximumWidth(), 70);
        EXPECT_EQ(b->text(), i18n::T("common.btn.browse"));
    }
    EXPECT_TRUE(panel.get_close_figures());
    EXPECT_TRUE(panel._clear_results_cb->isChecked());
    EXPECT_EQ(panel.get_quiet_seconds(), 120);
    EXPECT_FALSE(panel._scpi_autostart_cb->isChecked());
    EXPECT_EQ(panel._scpi_port_spin->value(), 5026);
    EXPECT_EQ(panel.get_parallel_cases(), 1);
    EXPECT_EQ(panel.get_exec_mode(), "exe");
    // An empty edit is handed out as nullopt and not as an empty text, so callers can test for "no
    // path" directly.
    EXPECT_EQ(panel.get_exe_path(), std::nullopt);
    EXPECT_EQ(panel.get_script_file(), std::nullopt);

    // Both bounds are inclusive. The clamping tests further down rest on them: a quiet time of 5
    // ends up as 10, and 40 parallel cases as 16.
    struct Range { QSpinBox* spin; int lo, hi; };
    for (const Range& r : {Range{panel._quiet_spin, 10, 600}, Range{panel._scpi_port_spin, 1024, 65535},
                           Range{panel._parallel_spin, 1, 16}}) {
        EXPECT_EQ(r.spin->minimum(), r.lo);
        EXPECT_EQ(r.spin->maximum(), r.hi);
        EXPECT_EQ(r.spin->width(), 100);
    }
    EXPECT_EQ(panel._parallel_hint_label->styleSheet(), "QLabel{color:#666; font-size:11px;}");
    EXPECT_TRUE(panel._quiet_hint_label->styleSheet().isEmpty());
    EXPECT_TRUE(panel._scpi_port_spin->suffix().isEmpty());
    EXPECT_EQ(panel._quiet_spin->suffix(), i18n::T("selbrin.suffix.seconds"));
    // The guard must be down once construction is over, since a raised guard would keep later user
    // changes from being reported.
    EXPECT_FALSE(panel._syncing_from_scpi);
}

// The stored text is compared exactly, with letter case and spaces counting, and whatever else is
// found means mode A. This is the reverse of set_exec_mode, which takes an unknown word such as
// "b" as mode B.
TEST_F(ConfigPanelTest, StoredModeSelectsModeBOnlyForExactlyMatlab) {
    const std::vector<std::pair<QString, bool>> cases = {
        {"matlab", true}, {"MATLAB", false}, {"Matlab", false}, {" matlab", false},
        {"exe", false},   {"", false},       {"b", false},
    };
    for (const auto& [stored, mode_b] : cases) {
        SCOPED_TRACE(stored.toStdString());
        // Each case gets its own store in place of the fixture's, so no value is left over from
        // the case before.
        Store s;
        s.put("run/exec_mode", stored);
        ConfigPanel panel(s.sm());
        EXPECT_EQ(panel._mode_matlab_radio->isChecked(), mode_b);
        EXPECT_EQ(panel._mode_exe_radio->isChecked(), !mode_b);
        EXPECT_EQ(panel._matlab_group_box->isEnabled(), mode_b);
        // The groups are checked together because exactly one of them may be enabled: the one that
        // belongs to the selected mode.
        EXPECT_EQ(panel._exe_group_box->isEnabled(), !mode_b);
        EXPECT_EQ(panel.get_exec_mode(), mode_b ? "matlab" : "exe");
    }
}

// Two kinds of bad number are told apart: text that is not a whole number gives the default, while
// a number outside the range moves to the nearest bound.
TEST_F(ConfigPanelTest, StoredNumbersAndTruthTextsAreReadAndBounded) {
    struct Case {
        const char* key;
        QVariant stored;
        int expected;
    };
    // "2.5" counts as unreadable and gives the default 120, not 2. "99999999999" does not fit a
    // 32-bit int, yet still lands on the upper bound 65535 and not on the default port 5026.
    // Spaces around a number are accepted, as " 300 " shows.
    const std::vector<Case> numbers = {
        {"run/quiet_seconds", "abc", 120},     {"run/quiet_seconds", "2.5", 120},
        {"run/quiet_seconds", 5, 10},          {"run/quiet_seconds", 1000, 600},
        {"run/quiet_seconds", " 300 ", 300},   {"run/parallel_cases", 0, 1},
        {"run/parallel_cases", 40, 16},        {"run/scpi_port", 80, 1024},
        {"run/scpi_port", "99999999999", 65535}, {"run/scpi_port", "-99999999999", 1024},
    };
    for (const Case& c : numbers) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.stored.toString().toStdString());
        Store s;
        s.put(c.key, c.stored);
        ConfigPanel panel(s.sm());
        const QString key = c.key;
        // Picks the spin box by the end of the key. Whatever matches neither ending is taken for
        // the port, so a row with a new key needs a branch of its own here.
        QSpinBox* spin = key.endsWith("quiet_seconds") ? panel._quiet_spin
                         : key.endsWith("parallel_cases") ? panel._parallel_spin
                                                          : panel._scpi_port_spin;
        EXPECT_EQ(spin->value(), c.expected);
    }

    // "true", "1" and "yes" switch an option on, with letter case ignored. Unknown texts such as
    // "tru" mean off; they do not bring back the default, which would be on for close_figures and
    // clear_results.
    const std::vector<std::pair<QString, bool>> truths = {
        {"true", true}, {"TRUE", true}, {"1", true}, {"yes", true}, {"Yes", true},
        {"y", false},   {"tru", false}, {"0", false}, {"no", false}, {"false", false},
    };
    for (const auto& [text, expected] : truths) {
        SCOPED_TRACE(text.toStdString());
        Store s;
        // One text goes to all three keys, so a single panel shows that the three options share
        // the same reading rule.
        s.put("run/close_figures", text);
        s.put("run/clear_results", text);
        s.put("run/scpi_autostart", text);
        ConfigPanel panel(s.sm());
        EXPECT_EQ(panel._close_figures_cb->isChecked(), expected);
        EXPECT_EQ(panel._clear_results_cb->isChecked(), expected);
        EXPECT_EQ(panel._scpi_autostart_cb->isChecked(), expected);
    }
}

// The stored script entry may name a folder or a file. A folder is searched for the script with
// the fixed name, a file is taken as it is, and if nothing is found on disk the edit stays empty.
TEST_F(ConfigPanelTest, ScriptRuleAndMissingPaths) {
    QTemporaryDir tmp;
    const QString with_script = tmp.filePath("with");
    const QString without_script = tmp.filePath("without");
    QDir().mkpath(with_script);
    QDir().mkpath(without_script);
    // Just one of the two folders gets the script, so the other shows what happens when a folder
    // exists but has nothing to offer.
    touch(with_script + "/com_ieee8023_4p14p0.m");
    touch(tmp.filePath("engine.m"));

    struct Case {
        QString stored;
        QString shown;
    };
    // The first two rows differ by a trailing slash and must show the same text, so joining folder
    // and file name may not leave a double separator.
    const std::vector<Case> cases = {
        {with_script, QDir::toNativeSeparators(with_script + "/com_ieee8023_4p14p0.m")},
        {with_script + "/", QDir::toNativeSeparators(with_script + "/com_ieee8023_4p14p0.m")},
        {without_script, ""},
        {tmp.filePath("engine.m"), QDir::toNativeSeparators(tmp.filePath("engine.m"))},
        {tmp.filePath("deleted.m"), ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        Store s;
        s.put("paths/script_dir", c.stored);
        // Neither this file nor its folder exists, which makes the contrast with the script check
        // as strong as possible.
        s.put("paths/exe_path", tmp.filePath("gone/engine.exe"));
        ConfigPanel panel(s.sm());
        EXPECT_EQ(panel._script_edit->text(), c.shown);
        // Only the script is examined: a missing engine executable is still shown.
        EXPECT_EQ(panel._exe_edit->text(), QDir::toNativeSeparators(tmp.filePath("gone/engine.exe")));
    }
}

// Follows the values through the whole round: widgets and set_ methods, save, the raw store, then
// a new manager and a new panel over the same file.
TEST_F(ConfigPanelTest, SaveWritesElevenKeysAndARestartRestoresThem) {
    QTemporaryDir tmp;
    const QString script = tmp.filePath("engine.m");
    touch(script);
    {
        // The inner scope ends this panel before reopen() below destroys the settings manager it
        // was built on.
        ConfigPanel panel(store.sm());
        panel._mode_matlab_radio->click();
        // The surplus slash, the "." step and the final slash all vanish on saving:
        // "//bin/./engine.exe/" becomes "/bin/engine.exe". Mode B is selected here, so this also
        // shows that the path of the disabled group is saved too.
        panel.set_exe_path(tmp.path() + "//bin/./engine.exe/");
        panel.set_mcr_path("   ");
        // The blanks around this path are trimmed on saving, as the check of paths/matlab_exe
        // below shows.
        panel.set_matlab_exe(" " + tmp.filePath("matlab") + " ");
        panel.set_script_file(script);
        panel._close_figures_cb->setChecked(false);
        panel._clear_results_cb->setChecked(false);
        panel._quiet_spin->setValue(333);
        panel._scpi_autostart_cb->setChecked(true);
        panel._scpi_port_spin->setValue(6000);
        panel._parallel_spin->setValue(4);
        panel.save_to_settings();
        panel.save_to_settings();  // saving twice changes nothing
    }
    const QString exe = QDir::toNativeSeparators(tmp.path() + "/bin/engine.exe");
    EXPECT_EQ(store.raw("run/exec_mode").toString(), "matlab");
    EXPECT_EQ(store.raw("paths/exe_path").toString(), exe);
    EXPECT_EQ(store.raw("paths/mcr_path").toString(), "");  // spaces only: none, stored as ""
    EXPECT_EQ(store.raw("paths/matlab_exe").toString(), QDir::toNativeSeparators(tmp.filePath("matlab")));
    EXPECT_EQ(store.raw("paths/script_dir").toString(), QDir::toNativeSeparators(script));
    // Comparing by text works whether the store still holds a bool or already its written form,
    // since a false QVariant also turns into "false".
    EXPECT_EQ(store.raw("run/close_figures").toString(), "false");
    EXPECT_EQ(store.raw("run/clear_results").toString(), "false");
    EXPECT_EQ(store.raw("run/quiet_seconds").toInt(), 333);
    EXPECT_EQ(store.raw("run/scpi_autostart").toString(), "true");
    EXPECT_EQ(store.raw("run/scpi_port").toInt(), 6000);
    EXPECT_EQ(store.raw("run/parallel_cases").toInt(), 4);
    // The keys checked above are exactly eleven, so this count fails as soon as saving writes a
    // key that the test does not know.
    EXPECT_EQ(store.sm().store().allKeys().size(), 11);

    // The values now come back from the file, where they are texts. Numbers and flags therefore
    // have to survive the conversion in both directions.
    ConfigPanel restarted(store.reopen());
    EXPECT_EQ(restarted.get_exec_mode(), "matlab");
    EXPECT_TRUE(restarted._matlab_group_box->isEnabled());
    EXPECT_FALSE(restarted._exe_group_box->isEnabled());
    EXPECT_EQ(restarted.get_exe_path(), exe);
    EXPECT_EQ(restarted._exe_edit->text(), exe);
    // The empty text stored for a blank path returns as nullopt, so "no path" keeps its meaning
    // across a restart.
    EXPECT_EQ(restarted.get_mcr_path(), std::nullopt);
    EXPECT_EQ(restarted._mcr_edit->text(), "");
    EXPECT_EQ(restarted.get_matlab_exe(), QDir::toNativeSeparators(tmp.filePath("matlab")));
    EXPECT_EQ(restarted.get_script_file(), QDir::toNativeSeparators(script));
    EXPECT_FALSE(restarted.get_close_figures());
    EXPECT_FALSE(restarted._clear_results_cb->isChecked());
    EXPECT_EQ(restarted.get_quiet_seconds(), 333);
    EXPECT_TRUE(restarted._scpi_autostart_cb->isChecked());
    EXPECT_EQ(restarted._scpi_port_spin->value(), 6000);
    EXPECT_EQ(restarted.get_parallel_cases(), 4);

    // Clearing a path and saving clears the stored path too.
    restarted.set_exe_path("");
    // Saving has to overwrite the old entry even though the edit is empty. If empty paths were
    // skipped, the next start would bring the removed path back.
    restarted.save_to_settings();
    EXPECT_EQ(store.raw("paths/exe_path").toString(), "");
}

// Calls _restore_from_settings a second time on a finished panel, because the first run happens in
// the constructor, before a listener can be attached.
TEST_F(ConfigPanelTest, RestoreRaisesNoConfigChangedAndNeverReportsTheMode) {
    store.put("run/exec_mode", "matlab");
    store.put("run/quiet_seconds", 300);
    store.put("run/scpi_port", 6000);
    ConfigPanel panel(store.sm());
    ASSERT_EQ(panel.get_exec_mode(), "matlab");
    // Undo the restored values, then restore again with listeners attached.
    panel.set_exec_mode("exe");
    // Qt widgets signal only when their value really changes. Without this step the restore would
    // put 300 over 300, stay silent, and the checks below would prove nothing.
    panel.set_quiet_seconds(10);
    panel._scpi_port_spin->setValue(1024);
    Recorder rec;
    panel.set_scpi_callback(rec.callback());
    // Attached after the values were undone, so the spy counts the restore alone.
    QSignalSpy changed(&panel, &ConfigPanel::config_changed);
    panel._restore_from_settings();
    EXPECT_EQ(panel.get_exec_mode(), "matlab");
    EXPECT_TRUE(panel._matlab_group_box->isEnabled());
    EXPECT_EQ(panel.get_quiet_seconds(), 300);
    EXPECT_EQ(panel._scpi_port_spin->value(), 6000);
    EXPECT_EQ(changed.count(), 0);
    // Only the wired option widgets report (in the constructor no callback is
    // registered yet, so nothing reaches remote control there).
    ASSERT_EQ(rec.calls.size(), 1u);
    // Of the reporting options just the quiet time differs from the store, going from 10 to 300.
    // The check boxes and the parallel count already hold their restored values. The port does
    // change, from 1024 to 6000, but is not reported, and neither is the mode.
    EXPECT_EQ(rec.calls[0].first, "quiet_seconds");
    EXPECT_EQ(rec.calls[0].second, QVariant(300));
}

// Repeated slashes, "." steps and a final slash are dropped, while ".." is kept, since resolving
// it as text could lead elsewhere when a folder is a symbolic link. Exactly two leading slashes
// stay, as in "//srv/x", but three shrink to one. A lone "." remains, because nothing would be
// left of the path otherwise.
TEST_F(ConfigPanelTest, PathTextIsThePathObjectForm) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"/a/b", "/a/b"},   {"/a//b/", "/a/b"}, {"/a/./b/.", "/a/b"}, {"a/../b", "a/../b"},
        {"./x", "x"},       {".", "."},         {"///a", "/a"},       {"//srv/x", "//srv/x"},
        {"rel", "rel"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(selbrin::path_text(in), QDir::toNativeSeparators(out)) << in.toStdString();
}

TEST_F(ConfigPanelTest, UserChangesAreReportedAndOnlyModeAndPathsRaiseConfigChanged) {
    ConfigPanel panel(store.sm());
    Recorder rec;
    panel.set_scpi_callback(rec.callback());
    QSignalSpy changed(&panel, &ConfigPanel::config_changed);

    // The callback runs before the host's config_changed slot.
    std::vector<QString> order;
    // Registering again replaces the first callback. If both were kept, each change would be
    // recorded twice and the exact count further down would fail.
    panel.set_scpi_callback([&](const QString& f, const QVariant& v) {
        order.push_back("callback");
        rec.calls.emplace_back(f, v);
    });
    QObject::connect(&panel, &ConfigPanel::config_changed, [&] { order.push_back("signal"); });

    panel._mode_matlab_radio->click();
    // The order matters to a host that reads remote state in its config_changed slot: by then the
    // callback has already been told of the new value.
    EXPECT_EQ(order, (std::vector<QString>{"callback", "signal"}));
    EXPECT_FALSE(panel._exe_group_box->isEnabled());
    EXPECT_TRUE(panel._matlab_group_box->isEnabled());
    panel._mode_matlab_radio->click();  // the radio already selected reports again
    panel._mode_exe_radio->click();
    EXPECT_EQ(changed.count(), 3);

    // The box starts checked, so two clicks report false and then true.
    panel._close_figures_cb->click();
    panel._close_figures_cb->click();
    panel._clear_results_cb->click();
    // Calling setValue on the spin box itself counts as a user change and is reported, unlike
    // set_quiet_seconds, which is the silent way in.
    panel._quiet_spin->setValue(121);
    panel._quiet_spin->setValue(122);
    panel._parallel_spin->setValue(2);
    panel._scpi_autostart_cb->click();  // start-up options are never reported
    panel._scpi_port_spin->setValue(7000);
    // Still the three mode clicks: the options changed since then went to the callback at most.
    EXPECT_EQ(changed.count(), 3);

    // Modes are reported as "MATLAB" and "EXE" in capitals, whereas get_exec_mode and the store
    // use small letters. Code that compares the two has to allow for this.
    const std::vector<std::pair<QString, QVariant>> expected = {
        {"mode", "MATLAB"},         {"mode", "MATLAB"},          {"mode", "EXE"},
        {"close_figures", false},   {"close_figures", true},     {"clear_results", false},
        {"quiet_seconds", 121},     {"quiet_seconds", 122},      {"parallel_cases", 2},
    };
    ASSERT_EQ(rec.calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rec.calls[i].first, expected[i].first) << i;
        EXPECT_EQ(rec.calls[i].second, expected[i].second) << i;
        // QVariant comparison may convert between number types, so equal values do not prove equal
        // types. The type is checked separately because the receiver gets the QVariant as it is.
        EXPECT_EQ(rec.calls[i].second.typeId(), expected[i].second.typeId()) << i;
    }

    // Without a callback, user changes still raise config_changed.
    panel.set_scpi_callback(nullptr);
    rec.calls.clear();
    panel._mode_matlab_radio->click();
    panel._close_figures_cb->click();
    EXPECT_TRUE(rec.calls.empty());
    // One more than before: the mode click raises the signal, the check box click does not.
    EXPECT_EQ(changed.count(), 4);
}

// An exception from the callback must be caught inside the panel, as Qt does not support
// exceptions travelling through its signal delivery.
TEST_F(ConfigPanelTest, AFailingCallbackDoesNotDisturbThePanel) {
    ConfigPanel panel(store.sm());
    int calls = 0;
    panel.set_scpi_callback([&](const QString&, const QVariant&) {
        ++calls;
        throw std::runtime_error("server gone");
    });
    QSignalSpy changed(&panel, &ConfigPanel::config_changed);
    panel._mode_matlab_radio->click();
    panel._quiet_spin->setValue(200);
    // Both changes reached the callback, so a failure does not unregister it.
    EXPECT_EQ(calls, 2);
    // The signal comes after the callback, yet is still raised for the mode change when the
    // callback throws. The quiet time adds nothing to this count.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(panel.get_exec_mode(), "matlab");
    EXPECT_TRUE(panel._matlab_group_box->isEnabled());
    EXPECT_EQ(panel.get_quiet_seconds(), 200);
}

// The text is trimmed and compared without regard to letter case. "exe", "a" and an empty text
// mean mode A, all other words mode B. The whole word has to match: "exe1" and "a." start like
// mode A but give mode B.
TEST_F(ConfigPanelTest, RemoteModeSetterTable) {
    const std::vector<std::pair<QString, bool>> cases = {
        {"exe", true},    {"EXE", true},   {"  eXe \t", true}, {"a", true},     {"A", true},
        {"", true},       {"   ", true},   {"matlab", false},  {"MATLAB", false}, {"b", false},
        {"exe1", false},  {"e xe", false}, {"xa", false},      {"a.", false},
    };
    ConfigPanel panel(store.sm());
    Recorder rec;
    panel.set_scpi_callback(rec.callback());
    QSignalSpy changed(&panel, &ConfigPanel::config_changed);
    for (const auto& [mode, is_a] : cases) {
        SCOPED_TRACE(mode.toStdString());
        // Start from the other mode, so each case really switches.
        panel.set_exec_mode(is_a ? "matlab" : "exe");
        panel.set_exec_mode(mode);
        EXPECT_EQ(panel._mode_exe_radio->isChecked(), is_a);
        EXPECT_EQ(panel._mode_matlab_radio->isChecked(), !is_a);
        EXPECT_EQ(panel._exe_group_box->isEnabled(), is_a);
        EXPECT_EQ(panel._matlab_group_box->isEnabled(), !is_a);
        EXPECT_EQ(panel.get_exec_mode(), is_a ? "exe" : "matlab");
        // Checked after every switch, because a guard left raised would silence the user changes
        // that follow.
        EXPECT_FALSE(panel._syncing_from_scpi);
    }
    // Two calls in each of 14 cases make 28 remote mode changes, and not one is reported back to
    // the side that asked for it.
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(ConfigPanelTest, RemoteValueSettersApplyBoundedValuesSilently) {
    ConfigPanel panel(store.sm());
    Recorder rec;
    panel.set_scpi_callback(rec.callback());
    QSignalSpy changed(&panel, &ConfigPanel::config_changed);
    // Watches the edit itself. Its text does change below, so a count of zero shows that
    // set_exe_path keeps the edit's own signals blocked while it writes.
    QSignalSpy edit_changed(panel._exe_edit, &QLineEdit::textChanged);

    // Pairs a setter call with a way to read the result back as a QVariant, so that numbers, flags
    // and texts fit into one table.
    struct Case {
        std::function<void()> apply;
        std::function<QVariant()> read;
        QVariant expected;
        const char* what;
    };
    // The rows share one panel and build on each other, so their order counts. "closefig on"
    // proves something because the row before switched the option off, and "exe empty" because a
    // path was set before. The "mcr" row keeps its final slash: edits show the given text, and the
    // clean-up happens later, on saving.
    const std::vector<Case> cases = {
        {[&] { panel.set_parallel_cases(0); }, [&] { return panel.get_parallel_cases(); }, 1, "parallel 0"},
        {[&] { panel.set_parallel_cases(-3); }, [&] { return panel.get_parallel_cases(); }, 1, "parallel -3"},
        {[&] { panel.set_parallel_cases(40); }, [&] { return panel.get_parallel_cases(); }, 16, "parallel 40"},
        {[&] { panel.set_parallel_cases(5); }, [&] { return panel.get_parallel_cases(); }, 5, "parallel 5"},
        {[&] { panel.set_quiet_seconds(5); }, [&] { return panel.get_quiet_seconds(); }, 10, "quiet 5"},
        {[&] { panel.set_quiet_seconds(1000); }, [&] { return panel.get_quiet_seconds(); }, 600, "quiet 1000"},
        {[&] { panel.set_close_figures(false); }, [&] { return panel.get_close_figures(); }, false, "closefig off"},
        {[&] { panel.set_close_figures(true); }, [&] { return panel.get_close_figures(); }, true, "closefig on"},
        {[&] { panel.set_clear_results(false); }, [&] { return panel._clear_results_cb->isChecked(); }, false, "clearres"},
        {[&] { panel.set_exe_path("/no/such/engine"); }, [&] { return panel._exe_edit->text(); }, "/no/such/engine", "exe path"},
        {[&] { panel.set_exe_path(""); }, [&] { return panel._exe_edit->text(); }, "", "exe empty"},
        {[&] { panel.set_exe_path("C:/x"); panel.set_exe_path(QString()); }, [&] { return panel._exe_edit->text(); }, "", "exe none"},
        {[&] { panel.set_mcr_path("C:/rt/"); }, [&] { return panel._mcr_edit->text(); }, "C:/rt/", "mcr shown unchanged"},
        {[&] { panel.set_matlab_exe("m"); }, [&] { return panel._matlab_edit->text(); }, "m", "matlab"},
        {[&] { panel.set_script_file("s.m"); }, [&] { return panel._script_edit->text(); }, "s.m", "script"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.apply();
        EXPECT_EQ(c.read(), c.expected);
        EXPECT_FALSE(panel._syncing_from_scpi);
    }
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(edit_changed.count(), 0);
    EXPECT_TRUE(panel._exe_edit->text().isEmpty());  // placeholder shows again

    // The guard is cleared: a later user toggle is reported again.
    panel._close_figures_cb->click();
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].first, "close_figures");
    // The last setter call left the box checked, so the click turns it off and false is the value
    // to expect.
    EXPECT_EQ(rec.calls[0].second, QVariant(false));
}

// Sends the reported values back in, as a remote client might do with what it was told. "MATLAB"
// and "EXE" must be accepted in their capitals.
TEST_F(ConfigPanelTest, ReportedModeValuesComeBackAsTheSameMode) {
    ConfigPanel panel(store.sm());
    Recorder rec;
    panel.set_scpi_callback(rec.callback());
    panel._mode_matlab_radio->click();
    panel._mode_exe_radio->click();
    ASSERT_EQ(rec.calls.size(), 2u);
    panel.set_exec_mode(rec.calls[0].second.toString());
    EXPECT_EQ(panel.get_exec_mode(), "matlab");
    panel.set_exec_mode(rec.calls[1].second.toString());
    EXPECT_EQ(panel.get_exec_mode(), "exe");
    // Still the two reports of the clicks. If setting a mode reported it again, panel and remote
    // side could keep answering each other.
    EXPECT_EQ(rec.calls.size(), 2u);
}

TEST_F(ConfigPanelTest, BrowseButtonsOpenTheirDialogsWhereExpected) {
    QTemporaryDir tmp;
    const QString engine = tmp.filePath("engine.exe");
    touch(engine);
    ConfigPanel panel(store.sm());
    // With no answer queued the fake acts as if each dialog was cancelled. The clicks below
    // therefore record how the dialogs were opened and leave the edits as they are.
    FakeDialogs fake;

    panel._exe_btn->click();
    panel._mcr_btn->click();
    panel._matlab_btn->click();  // disabled in mode A: no dialog
    panel.set_exec_mode("matlab");
    panel._matlab_btn->click();
    panel._script_btn->click();
    // Five clicks, but four dialogs: the first click on the MATLAB button falls in mode A, where
    // its group is disabled and click() has no effect.
    ASSERT_EQ(fake.calls.size(), 4u);
    std::swap(fake.calls[1], fake.calls[2]);  // exe, matlab, mcr, script
    EXPECT_EQ(fake.calls[0].kind, DialogKind::OpenFile);
    EXPECT_EQ(fake.calls[0].dir, selbrin::resources_dir());
    EXPECT_EQ(fake.calls[0].caption, i18n::T("selbrin.dlg.select_exe"));
    EXPECT_EQ(fake.calls[0].filter, i18n::T("selbrin.filter.exe"));
    EXPECT_EQ(fake.calls[0].parent, &panel);
    // The MATLAB edit is empty and has no folder of its own to suggest, so the dialog opens in the
    // home folder.
    EXPECT_EQ(fake.calls[1].dir, QDir::toNativeSeparators(QDir::homePath()));
    EXPECT_EQ(fake.calls[1].filter, i18n::T("selbrin.filter.exe"));
    EXPECT_EQ(fake.calls[2].kind, DialogKind::ExistingDir);
    // This start folder is passed on without a check that it exists, so the test does not need
    // MATLAB on the machine.
    EXPECT_EQ(fake.calls[2].dir, "C:/Program Files/MATLAB/MATLAB Runtime");
    EXPECT_EQ(fake.calls[2].caption, i18n::T("selbrin.dlg.select_mcr"));
    EXPECT_EQ(fake.calls[3].dir, selbrin::resources_dir());
    EXPECT_EQ(fake.calls[3].filter, i18n::T("selbrin.filter.matlab_script"));

    // An edit holding an existing file opens in its folder; a folder opens itself.
    panel.set_exec_mode("exe");
    panel.set_exe_path(engine);
    panel.set_mcr_path(tmp.path());
    fake.calls.clear();
    panel._exe_btn->click();
    panel._mcr_btn->click();
    // The exe edit names a file, so the dialog gets the folder around it. The mcr edit names a
    // folder and gets that folder.
    EXPECT_EQ(fake.calls[0].dir, QDir::toNativeSeparators(tmp.path()));
    EXPECT_EQ(fake.calls[1].dir, QDir::toNativeSeparators(tmp.path()));

    // The captions follow the language current at the click.
    i18n::set_language("en");
    panel.set_exec_mode("matlab");
    fake.calls.clear();
    panel._script_btn->click();
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].caption, i18n::T("selbrin.dlg.select_script_dir"));
    // The line above would also pass if the language had not switched at all, since both sides
    // would then be Chinese. This one rules that out.
    EXPECT_NE(fake.calls[0].caption, QString("选择 COM 引擎脚本"));
}

TEST_F(ConfigPanelTest, ChoosingAPathReportsItAndCancelLeavesEverything) {
    ConfigPanel panel(store.sm());
    Recorder rec;
    panel.set_scpi_callback(rec.callback());
    QSignalSpy changed(&panel, &ConfigPanel::config_changed);
    FakeDialogs fake;

    struct Case { QPushButton* button; QLineEdit* edit; QString field; };
    const std::vector<Case> cases = {
        {panel._exe_btn, panel._exe_edit, "exe_path"},
        {panel._mcr_btn, panel._mcr_edit, "mcr_path"},
        {panel._matlab_btn, panel._matlab_edit, "matlab_exe"},
        {panel._script_btn, panel._script_edit, "script_file"},
    };
    // Running total of expected signals. It goes up by two for each field, for the first choice
    // and the repeated one, and ends at eight.
    int emitted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field.toStdString());
        // A button works only in its own mode, so the mode is set to fit the field. set_exec_mode
        // is silent and does not disturb the counts.
        const bool mode_b = c.field == "matlab_exe" || c.field == "script_file";
        panel.set_exec_mode(mode_b ? "matlab" : "exe");
        // The field name is part of the path, so a choice that landed in the wrong edit would show
        // up.
        const QString chosen = "D:/engine/" + c.field + ".x";
        // Queues one answer, which the next dialog uses up.
        fake.files.push_back(chosen);
        c.button->click();
        EXPECT_EQ(c.edit->text(), chosen);  // exactly as the dialog returned it
        ASSERT_FALSE(rec.calls.empty());
        EXPECT_EQ(rec.calls.back().first, c.field);
        EXPECT_EQ(rec.calls.back().second, QVariant(chosen));
        EXPECT_EQ(changed.count(), ++emitted);
        // The lookup from edit to field name is what gives a browse its name in the report, so the
        // two must agree for all four edits.
        EXPECT_EQ(panel._field_for_edit(c.edit), c.field);

        // The same path again is still reported.
        fake.files.push_back(chosen);
        c.button->click();
        EXPECT_EQ(changed.count(), ++emitted);

        // Cancel: nothing changes, nothing is reported.
        const size_t reports = rec.calls.size();
        c.button->click();  // empty queue answers "cancelled"
        EXPECT_EQ(c.edit->text(), chosen);
        EXPECT_EQ(rec.calls.size(), reports);
        EXPECT_EQ(changed.count(), emitted);
    }
    QLineEdit other;
    // An edit that is not one of the panel's four has no field name and gives nullopt.
    EXPECT_EQ(panel._field_for_edit(&other), std::nullopt);
    // A browse only changes the edit: the store is written on save alone.
    EXPECT_TRUE(store.sm().store().allKeys().isEmpty());
}

// Tries the text itself, then the folder it lies in, then the default, then the home folder. The
// default is not tested for existence, as "/not/tested" shows.
TEST_F(ConfigPanelTest, ResolveStartTable) {
    QTemporaryDir tmp;
    const QString file = tmp.filePath("f.exe");
    touch(file);
    const QString home = QDir::toNativeSeparators(QDir::homePath());
    const QString native_tmp = QDir::toNativeSeparators(tmp.path());
    struct Case { QString text, def, expected; };
    // For "gone/deeper/x.exe" just the direct parent is tried. The search does not climb further,
    // or it would end in the temporary folder, which does exist.
    const std::vector<Case> cases = {
        {file, "/default", native_tmp},                        // existing file: its folder
        {tmp.path(), "/default", native_tmp},                  // existing folder: itself
        {tmp.path() + "/", "/default", native_tmp},
        {tmp.filePath("missing.exe"), "/default", native_tmp}, // missing file, folder exists
        {tmp.filePath("gone/deeper/x.exe"), "/default", "/default"},
        {tmp.filePath("gone/deeper/x.exe"), "", home},
        {"engine.exe", "/default", "."},                       // bare name: the working folder
        {"", "/not/tested", "/not/tested"},
        {"", "", home},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConfigPanel::_resolve_start(c.text, c.def), c.expected) << c.text.toStdString();
}

TEST_F(ConfigPanelTest, LanguageSwitchRelabelsEveryWidgetAndChangesNothingElse) {
    ConfigPanel panel(store.sm());
    // The mode, quiet time and path are moved away from their defaults, so a language switch that
    // rebuilt or reset the widgets would be noticed.
    panel.set_exec_mode("matlab");
    panel.set_quiet_seconds(250);
    panel.set_exe_path("/x/engine");

    using Getter = std::function<QString()>;
    // Pairs each translation key with a function that reads the widget anew on every call, so the
    // same table serves before and after the switch. A new label on the panel needs a row here to
    // be covered.
    const std::vector<std::tuple<const char*, Getter>> texts = {
        {"selbrin.group.mode", [&] { return panel._mode_group_box->title(); }},
        {"selbrin.radio.mode_a", [&] { return panel._mode_exe_radio->text(); }},
        {"selbrin.radio.mode_b", [&] { return panel._mode_matlab_radio->text(); }},
        {"selbrin.group.mode_a", [&] { return panel._exe_group_box->title(); }},
        {"selbrin.label.exe", [&] { return panel._exe_label->text(); }},
        {"selbrin.placeholder.exe", [&] { return panel._exe_edit->placeholderText(); }},
        {"selbrin.label.mcr", [&] { return panel._mcr_label->text(); }},
        {"selbrin.placeholder.mcr", [&] { return panel._mcr_edit->placeholderText(); }},
        {"selbrin.group.mode_b", [&] { return panel._matlab_group_box->title(); }},
        {"selbrin.label.matlab", [&] { return panel._matlab_label->text(); }},
        {"selbrin.placeholder.matlab", [&] { return panel._matlab_edit->placeholderText(); }},
        {"selbrin.label.script_dir", [&] { return panel._script_label->text(); }},
        {"selbrin.placeholder.script_dir", [&] { return panel._script_edit->placeholderText(); }},
        {"selbrin.group.general", [&] { return panel._general_group_box->title(); }},
        {"selbrin.cb.close_figures", [&] { return panel._close_figures_cb->text(); }},
        {"selbrin.cb.clear_results", [&] { return panel._clear_results_cb->text(); }},
        {"selbrin.label.quiet_time", [&] { return panel._quiet_time_label->text(); }},
        {"selbrin.suffix.seconds", [&] { return panel._quiet_spin->suffix(); }},
        {"selbrin.quiet_hint", [&] { return panel._quiet_hint_label->text(); }},
        {"selbrin.cb.scpi_autostart", [&] { return panel._scpi_autostart_cb->text(); }},
        {"selbrin.label.scpi_port", [&] { return panel._scpi_port_label->text(); }},
        {"selbrin.label.parallel", [&] { return panel._parallel_label->text(); }},
        {"selbrin.parallel_hint", [&] { return panel._parallel_hint_label->text(); }},
        {"common.btn.browse", [&] { return panel._exe_btn->text(); }},
        {"common.btn.browse", [&] { return panel._mcr_btn->text(); }},
        {"common.btn.browse", [&] { return panel._matlab_btn->text(); }},
        {"common.btn.browse", [&] { return panel._script_btn->text(); }},
    };
    // The Chinese texts are kept for two purposes: to show that English differs from them and to
    // compare again after switching back.
    std::vector<QString> before;
    for (const auto& [key, get] : texts) {
        EXPECT_EQ(get(), i18n::T(key)) << key;
        before.push_back(get());
    }
    i18n::set_language("en");
    for (size_t i = 0; i < texts.size(); ++i) {
        const auto& [key, get] = texts[i];
        EXPECT_EQ(get(), i18n::T(key)) << key;
        // Requires each key to have different texts in the two languages. Without it, a key whose
        // translation was never switched could pass the line above.
        EXPECT_NE(get(), before[i]) << key;
    }
    EXPECT_EQ(panel.get_exec_mode(), "matlab");
    EXPECT_TRUE(panel._matlab_group_box->isEnabled());
    EXPECT_FALSE(panel._exe_group_box->isEnabled());
    EXPECT_EQ(panel.get_quiet_seconds(), 250);
    EXPECT_EQ(panel._exe_edit->text(), "/x/engine");
    i18n::set_language("zh");
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(std::get<1>(texts[i])(), before[i]) << std::get<0>(texts[i]);
}

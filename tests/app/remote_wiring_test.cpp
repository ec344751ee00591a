// The host's remote-control wiring: bridge signals emitted on a server thread
// reach the panels, dialogs and result view on the GUI thread; user changes
// reach the server stand-in's state and remote values are not echoed; the
// Tools menu opens each network-tool dialog once.

#include "app/main_window.h"
#include "app/scpi_instrument.h"

#include "core/gorsand/gorsand.h"
#include "core/support/errors.h"
#include "gui/dialogs/ostrapel/deembed_dialog.h"
#include "gui/dialogs/quindle/cascade_dialog.h"
#include "gui/faskerel/faskerel.h"
#include "gui/i18n/i18n.h"
#include "gui/panels/brasket/brasket.h"
#include "gui/panels/marrowick/marrowick.h"
#include "gui/panels/selbrin/selbrin.h"
#include "gui/panels/vellarin/vellarin.h"
#include "gui/widgets/file_selector/file_selector.h"
#include "gui/widgets/helpers/dialogs.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

// Drives a real main window through its bridge: handlers are called on a separate thread, then the
// test pumps the GUI event loop until a panel, dialog, chart or log line shows the effect. The
// fixture builds a fresh window per test on a temporary settings file and records message boxes
// instead of showing them. The largest test runs a table of rows on one window, so later rows rely
// on dialogs and state left by earlier ones. Other tests cover refused values, the way back from
// widgets to the server's state, the menu, and chart queries. PrintTo stays at global scope, where
// GoogleTest finds it by argument-dependent lookup on QString.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using faskerel::ScpiBridge;
using widget_helpers::DialogKind;

// The folder macro must expand to a string literal, because QStringLiteral builds its data at
// compile time.
QString fixture(const QString& rel) { return QDir(QStringLiteral(VANTREL_FIXTURES_DIR)).filePath(rel); }
// The same join against the source folder, so callers write the leading "resources/" themselves.
QString resource(const QString& rel) { return QDir(QStringLiteral(VANTREL_SOURCE_DIR)).filePath(rel); }

// Runs the event loop until `done` holds or about five seconds have passed.
bool settle(const std::function<bool()>& done) {
    // The condition is tested before the clock, so one that already holds returns without any
    // event being processed.
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more, so a condition met by the last batch of events still counts when the time
    // is up. As `done` is called again and again, it must have no side effects.
    return done();
}

// The window is built on *settings, so `settings` is declared before it. Members are destroyed in
// reverse order, which keeps the settings, the dialog recorder and the temporary folder alive
// longer than the window.
class RemoteWiring : public ::testing::Test {
protected:
    // The language is set before the window is built, so its first texts are already English. It
    // is state of the whole process, not of the window.
    void SetUp() override {
        i18n::set_language(QStringLiteral("en"));
        // An INI file in the temporary folder backs the settings, so a test neither reads nor
        // changes the settings of the user who runs it.
        settings = std::make_unique<gorsand::SettingsManager>(
            std::make_unique<QSettings>(dir.filePath("s.ini"), QSettings::IniFormat));
        window = std::make_unique<MainWindow>(*settings, StartOptions{});
        // Tests load this copy, which keeps the fixture file itself out of reach of whatever the
        // window does with a workbook.
        QFile::copy(fixture("brasket/three_cases.xlsx"), workbook());
    }
    // The window goes first, so the language switch that follows has no live window to reword.
    void TearDown() override {
        window.reset();
        // Leaves Chinese as the language for the next test in this process.
        i18n::set_language(QStringLiteral("zh"));
    }

    QString workbook() const { return dir.filePath("three_cases.xlsx"); }

    // Calls the bridge on a thread of its own, as the server's socket threads do.
    void from_server(const std::function<void(ScpiBridge&)>& call) {
        // The pointer is fetched on the test's own thread; the new thread runs nothing but `call`.
        ScpiBridge* bridge = window->scpi_bridge();
        std::thread server([&] { call(*bridge); });
        // After the join the signals have been emitted, but receivers on the GUI thread have not
        // run yet. Callers use that moment to check that nothing has changed. The join also keeps
        // the captured references valid for as long as the thread uses them. An exception leaving
        // `call` would end the process.
        server.join();
    }

    // Pending events are drained after loading, so late effects of the load are not taken for
    // effects of the remote call that follows.
    void load_workbook() {
        window->file_panel()->set_config_file(workbook());
        QCoreApplication::processEvents();
    }

    // Searches the whole log for a part of a line, so a text logged earlier in the same test also
    // counts. Callers must look for something not logged before, or compare line counts.
    bool log_has(const QString& text) const {
        for (const QString& line : window->result_panel()->_full_log)
            if (line.contains(text)) return true;
        return false;
    }

    // Declared first and so removed last, after the settings and the window that use files in it.
    QTemporaryDir dir;
    widget_helpers::FakeDialogs fake;  // no box blocks; every box is recorded
    std::unique_ptr<gorsand::SettingsManager> settings;
    std::unique_ptr<MainWindow> window;
};

// One row of the table. `applied` must be false after `arrange`, still false when `call` has
// returned, and true once the GUI thread has run its events.
struct RemoteCase {
    const char* name;
    // Puts the window in a state where the remote value makes a visible difference, such as
    // calibration mode off before it is switched on.
    std::function<void()> arrange;  // may be empty
    std::function<void(ScpiBridge&)> call;
    // Polled on the GUI thread, first before the call is made, so it must cope with a dialog that
    // does not exist yet and must change nothing.
    std::function<bool()> applied;
};

// The rows run top to bottom on one window and their order matters. The row for the left file
// reads the de-embed dialog without a null check, because the row for the DUT file has already
// made it; the cascade permutation row relies on the cascade list row in the same way.
TEST_F(RemoteWiring, EverySignalReachesItsReceiverOnTheGuiThread) {
    MainWindow& w = *window;
    brasket::FilePanel* files = w.file_panel();
    selbrin::ConfigPanel* config = w.config_panel();
    marrowick::ParamOverridePanel* params = w.params_panel();
    vellarin::ResultPanel* results = w.result_panel();
    const QString thru = resource("resources/Sparameters/backplane_thru.s4p");
    const QString fext1 = resource("resources/Sparameters/backplane_fext1.s4p");
    const QString fext2 = resource("resources/Sparameters/backplane_fext2.s4p");
    const QString next1 = resource("resources/Sparameters/backplane_next1.s4p");
    const QString dut = fixture("ostrapel/dut_4p.s4p");
    const QString left = fixture("ostrapel/left_4p.s4p");
    const QString right = fixture("ostrapel/right_4p.s4p");
    const QString line_a = fixture("quindle/line_a.s4p");
    const QString line_b = fixture("quindle/line_b.s4p");
    const QString pdf = dir.filePath("report.pdf");
    // Counts recorded boxes by kind and parent, so a box raised by some other widget is not taken
    // for the dialog's own.
    const auto boxes = [this](DialogKind kind, QWidget* parent) {
        int n = 0;
        for (const auto& c : fake.calls_of(kind)) n += (c.parent == parent);
        return n;
    };
    // A baseline taken before any row runs, so a critical box from start-up cannot satisfy the row
    // that expects a new one.
    const int criticals_before = static_cast<int>(fake.calls_of(DialogKind::Critical).size());
    // Gives the chart rows a common start: a fresh plot with markers at 10.0. The edit row then
    // moves the SDD21 marker from 10 to 5, and the clear row has other subplots' markers left to
    // find.
    const auto plot = [results, thru] {
        results->plot_s4p(thru);
        results->_add_all_markers({}, 10.0);
    };
    const auto sdd21_markers = [results] {
        int n = 0;
        for (const auto& m : results->get_marker_info()) n += m.subplot.contains(QLatin1String("SDD21"));
        return n;
    };

    // Many values come in an unusual form on purpose, to cover the conversions: " FEXT " with
    // spaces and capitals, the text "45" for 45, 4.0 for 4, and the list "2", 3 for cases 2 and 3.
    // For param_enable_all an empty text means false and a non-empty one means true, even "0". The
    // lambdas capture locals by reference, so the table must not outlive this test.
    const std::vector<RemoteCase> cases = {
        // ---- inputs ----
        {"file_changed config", {}, [&](ScpiBridge& b) { b.on_file_changed("config", {workbook()}); },
         [&] { return files->get_config_file() == workbook() && files->_case_checkboxes.size() == 3; }},
        {"file_changed thru", {}, [&](ScpiBridge& b) { b.on_file_changed("thru", {thru, fext1}); },
         [&] { return files->get_thru_file() == thru; }},
        {"file_changed fext", {}, [&](ScpiBridge& b) { b.on_file_changed(" FEXT ", {fext1, fext2}); },
         [&] { return files->get_fext_files() == QStringList{fext1, fext2}; }},
        {"file_changed next", {}, [&](ScpiBridge& b) { b.on_file_changed("next", {next1}); },
         [&] { return files->get_next_files() == QStringList{next1}; }},
        {"file_changed noise", {}, [&](ScpiBridge& b) { b.on_file_changed("noise", {fext2}); },
         [&] { return files->get_noise_file() == fext2; }},
        {"file_changed noise without a path", [&] { files->set_noise_file(fext2); },
         [&](ScpiBridge& b) { b.on_file_changed("noise", {}); }, [&] { return !files->get_noise_file(); }},
        {"calibration_mode_changed", [&] { files->set_calibration_mode(false); },
         [&](ScpiBridge& b) { b.on_calibration_mode_changed(true); }, [&] { return files->is_calibration_mode(); }},
        {"case_selection_changed", [&] { load_workbook(); },
         [&](ScpiBridge& b) { b.on_case_selection_changed(QVariantList{QStringLiteral("2"), 3}); },
         [&] { return files->get_selected_cases() == QList<int>{2, 3}; }},
        {"case_selection_changed empty selects all", [&] { files->set_selected_cases({1}); },
         [&](ScpiBridge& b) { b.on_case_selection_changed(QVariantList{}); },
         [&] { return files->get_selected_cases() == QList<int>{1, 2, 3}; }},
        {"result_dir_changed", {}, [&](ScpiBridge& b) { b.on_result_dir_changed("out/{date}"); },
         [&] { return files->get_result_dir() == "out/{date}"; }},
        {"cal_step_changed", {}, [&](ScpiBridge& b) { b.on_cal_step_changed(1); },
         [&] { return files->get_calibration_step() == "1.0"; }},
        {"cal_threshold_changed", {}, [&](ScpiBridge& b) { b.on_cal_threshold_changed(QStringLiteral("2.75")); },
         [&] { return files->get_pass_threshold() == "2.75"; }},
        {"initialize", [&] { files->set_thru_file(thru); }, [&](ScpiBridge& b) { b.on_initialize(); },
         [&] { return !files->get_thru_file() && files->get_fext_files().isEmpty(); }},

        // ---- overrides ----
        {"param_changed", [&] { load_workbook(); },
         [&](ScpiBridge& b) { b.on_param_changed(faskerel::TextMap{{"f_b", "56.25"}}); },
         [&] { return params->get_overrides() == marrowick::OverridePairs{{"f_b", "56.25"}}; }},
        {"param_enable_all false", {}, [&](ScpiBridge& b) { b.on_param_enable_all(QString()); },
         [&] { return params->get_checked_details().empty(); }},
        {"param_enable_all true", {}, [&](ScpiBridge& b) { b.on_param_enable_all(QStringLiteral("0")); },
         [&] { return params->get_checked_details().size() == params->_params_info.size(); }},

        // ---- a run ordered remotely ----
        {"run_started", {}, [&](ScpiBridge& b) { b.on_run_started(); },
         [&] { return log_has(i18n::T("app.remote.run_started")); }},
        {"log_line", {}, [&](ScpiBridge& b) { b.on_log_line("COM case 1 of 3"); },
         [&] { return log_has("COM case 1 of 3"); }},
        {"run_finished",
         {},
         [&](ScpiBridge& b) {
             // The run is reported as failed although it brings a COM of 3.25 and two cases. The
             // row thus shows that results are still displayed while the status gives the failure
             // instead of a verdict.
             faskerel::MetricMap metrics{{"COM", 3.25}};
             faskerel::CaseList list{{"Case 1", {{"COM_dB", "3.25"}}}, {"Case 2", {{"COM_dB", "4.5"}}}};
             b.on_run_finished(false, metrics, list);
         },
         [&] {
             // A failed remote run passes nothing: the status says it failed.
             return results->_case_table->rowCount() == 2 && results->_com_value_label->text().contains("3.25") &&
                    results->_com_status_label->text() == i18n::T("vellarin.failure.remote") &&
                    log_has(i18n::T("app.remote.run_failed"));
         }},
        {"reset", {}, [&](ScpiBridge& b) { b.on_reset(); }, [&] { return log_has(i18n::T("app.remote.reset")); }},
        {"update_install", {}, [&](ScpiBridge& b) { b.on_update_install(); },
         [&] { return log_has(i18n::T("app.remote.update_install")); }},

        // ---- engine options ----
        {"mode_changed", [&] { config->set_exec_mode("exe"); },
         [&](ScpiBridge& b) { b.on_mode_changed(QStringLiteral("MATLAB")); },
         [&] { return config->get_exec_mode() == "matlab"; }},
        {"path_changed exe_path", {}, [&](ScpiBridge& b) { b.on_path_changed("exe_path", "/opt/com/engine"); },
         [&] { return config->get_exe_path() == "/opt/com/engine"; }},
        {"path_changed mcr_path", {}, [&](ScpiBridge& b) { b.on_path_changed("mcr_path", "/opt/mcr"); },
         [&] { return config->get_mcr_path() == "/opt/mcr"; }},
        {"path_changed matlab_exe", {}, [&](ScpiBridge& b) { b.on_path_changed("matlab_exe", "/opt/matlab/bin/matlab"); },
         [&] { return config->get_matlab_exe() == "/opt/matlab/bin/matlab"; }},
        {"path_changed script_file", {}, [&](ScpiBridge& b) { b.on_path_changed("script_file", "/opt/com/com.m"); },
         [&] { return config->get_script_file() == "/opt/com/com.m"; }},
        {"gen_closefig_changed", [&] { config->set_close_figures(false); },
         [&](ScpiBridge& b) { b.on_gen_closefig_changed(1); }, [&] { return config->get_close_figures(); }},
        {"gen_quiet_changed", {}, [&](ScpiBridge& b) { b.on_gen_quiet_changed(QStringLiteral("45")); },
         [&] { return config->get_quiet_seconds() == 45; }},
        {"gen_clearres_changed", [&] { config->set_clear_results(false); },
         [&](ScpiBridge& b) { b.on_gen_clearres_changed(true); }, [&] { return config->_clear_results_cb->isChecked(); }},
        {"parallel_cases_changed", {}, [&](ScpiBridge& b) { b.on_parallel_cases_changed(4.0); },
         [&] { return config->get_parallel_cases() == 4; }},

        // ---- network tools: the dialogs are made on demand, not shown ----
        {"spar_deembed_dut_changed", {}, [&](ScpiBridge& b) { b.on_spar_deembed_dut_changed(dut); },
         [&] {
             // The dialog does not exist until this row's call has been handled, so the pointer is
             // tested first. The path alone would not prove that the file was read; the loaded
             // network does.
             auto* d = w.deembed_dialog();
             return d && !d->isVisible() && d->_dut_selector->get_path() == dut && d->_dut_network.has_value();
         }},
        {"spar_deembed_left_changed", {}, [&](ScpiBridge& b) { b.on_spar_deembed_left_changed(left); },
         [&] { return w.deembed_dialog()->_chk_left->isChecked() && w.deembed_dialog()->_left_network.has_value(); }},
        {"spar_deembed_right_changed", {}, [&](ScpiBridge& b) { b.on_spar_deembed_right_changed(right); },
         [&] { return w.deembed_dialog()->_chk_right->isChecked() && w.deembed_dialog()->_right_network.has_value(); }},
        {"spar_deembed_perm_changed", {}, [&](ScpiBridge& b) { b.on_spar_deembed_perm_changed("1,4,2,3"); },
         [&] { return w.deembed_dialog()->_perm_text() == "1,4,2,3"; }},
        {"spar_deembed_run_completed", {},
         [&](ScpiBridge& b) { b.on_spar_deembed_run_completed("", 0, "disk full"); },
         [&] {
             // The size check comes first: being above the baseline means the list has at least
             // one entry, so back() is valid.
             const auto calls = fake.calls_of(DialogKind::Critical);
             return static_cast<int>(calls.size()) > criticals_before &&
                    calls.back().parent == w.deembed_dialog() && calls.back().text.contains("disk full");
         }},
        {"spar_cascade_list_changed", {},
         [&](ScpiBridge& b) { b.on_spar_cascade_list_changed(QStringList{line_a, line_b}); },
         [&] {
             // Null until the list arrives. Two networks mean that both listed files were loaded.
             auto* c = w.cascade_dialog();
             return c && !c->isVisible() && c->_networks.size() == 2;
         }},
        {"spar_cascade_perm_changed", {}, [&](ScpiBridge& b) { b.on_spar_cascade_perm_changed("2,1,4,3"); },
         [&] { return w.cascade_dialog()->_perm_text() == "2,1,4,3"; }},
        {"spar_cascade_run_completed", {},
         [&](ScpiBridge& b) { b.on_spar_cascade_run_completed("/tmp/out.s4p", true, ""); },
         [&] { return boxes(DialogKind::AutocloseInfo, w.cascade_dialog()) == 1; }},

        // ---- report, chart and display ----
        {"report_clear", [&] { results->add_report_entry({{"timestamp", "now"}}); },
         [&](ScpiBridge& b) { b.on_report_clear(); }, [&] { return results->_report_entries.empty(); }},
        {"report_export", [&] { results->add_report_entry({{"timestamp", "now"}}); },
         [&](ScpiBridge& b) { b.on_report_export(pdf); }, [&] { return QFileInfo(pdf).size() > 0; }},
        {"display_tab", [&] { results->_tabs->setCurrentIndex(0); },
         [&](ScpiBridge& b) { b.on_display_tab("LOG"); }, [&] { return results->_tabs->currentIndex() == 4; }},
        {"chart_marker_edit", plot,
         [&](ScpiBridge& b) { b.on_chart_marker_edit("SDD21", QStringLiteral("10"), 5.0, QVariant()); },
         [&] {
             // The marker need not land on 5.0 exactly, hence the tolerance of 0.2. The starting
             // marker at 10.0 is 5 away and cannot match.
             for (const auto& m : results->get_marker_info())
                 if (m.subplot.contains(QLatin1String("SDD21")) && std::abs(m.freq_ghz - 5.0) < 0.2) return true;
             return false;
         }},
        {"chart_marker_clear_subplot", plot, [&](ScpiBridge& b) { b.on_chart_marker_clear_subplot("SDD21"); },
         [&] { return sdd21_markers() == 0 && !results->get_marker_info().isEmpty(); }},
        {"chart_curve_visible", plot,
         [&](ScpiBridge& b) { b.on_chart_curve_visible("SDD21", results->get_chart_curve_names("SDD21").value(0), false); },
         [&] {
             // One hidden line in any subplot is enough, since the fresh plot before the call
             // starts with none hidden.
             for (const auto& [ax, curves] : results->_chart_lines)
                 for (const auto& c : curves)
                     if (!c.line->visible()) return true;
             return false;
         }},
    };

    for (const RemoteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Calling an empty std::function would throw, so rows without preparation are skipped
        // here.
        if (c.arrange) c.arrange();
        // Events queued by the preparation run now; otherwise the call could be credited with
        // their effect.
        QCoreApplication::processEvents();
        // Stops the whole test, not just the row: a condition that already holds would pass
        // without the remote call, and later rows build on this one.
        ASSERT_FALSE(c.applied()) << "the case shows nothing new";
        from_server(c.call);
        // Queued: nothing has changed until the GUI thread runs its events.
        EXPECT_FALSE(c.applied());
        // A receiver that never acts costs about five seconds here, and the remaining rows still
        // run.
        EXPECT_TRUE(settle(c.applied));
    }
    // No receiver failed on the way.
    const QString failure = i18n::T("app.remote.failed", {{"command", "\x01"}, {"error", ""}}).section('\x01', 1);
    // The message is built with a control character in place of the command, and what follows that
    // character is the fixed wording to search for. An empty remainder would be contained in any
    // log line, so the search would mean nothing.
    ASSERT_FALSE(failure.isEmpty());
    EXPECT_FALSE(log_has(failure));
}

// The status of a failed remote run is worded in the language of the moment.
TEST_F(RemoteWiring, AFailedRemoteRunSaysSoInTheCurrentLanguage) {
    // Chinese is chosen before the remote run ends, so the status is first worded in a language
    // other than the one set up by the fixture.
    vellarin::ResultPanel* results = window->result_panel();
    i18n::set_language(QStringLiteral("zh"));
    // Empty metrics and an empty case list: the failure text must appear without any result to go
    // with it.
    from_server([](ScpiBridge& b) { b.on_run_finished(false, {}, {}); });
    ASSERT_TRUE(settle([&] { return results->_com_status_label->text() == QString::fromUtf8("远程运行失败"); }));
    i18n::set_language(QStringLiteral("en"));
    // No events are processed after the switch, so the label must be reworded within set_language
    // itself. A status kept as finished text could not follow.
    EXPECT_EQ(results->_com_status_label->text(), QStringLiteral("Remote run failed"));
}

// Each refused call must add a log line naming its command. The panel values are compared once at
// the end, so a change made by any of the calls would show.
TEST_F(RemoteWiring, RemoteValuesThatCannotBeAppliedAreLoggedAndChangeNothing) {
    brasket::FilePanel* files = window->file_panel();
    const QString thru = resource("resources/Sparameters/backplane_thru.s4p");
    // A thru file is set first so that an empty path list has something to lose. For "noise" an
    // empty list clears the file; for "thru" it is refused.
    files->set_thru_file(thru);
    load_workbook();
    const QList<int> selected = files->get_selected_cases();
    // The optional may be empty; the comparison at the end holds for that too.
    const std::optional<QString> exe = window->config_panel()->get_exe_path();

    // The rows cover an unknown file kind, a missing path, an empty path, a list with one entry
    // that is no number, and an unknown path name. In the list row the valid 1 must not be applied
    // on its own.
    const std::vector<std::pair<const char*, std::function<void(ScpiBridge&)>>> cases = {
        {"file_changed", [](ScpiBridge& b) { b.on_file_changed("s4p", {"/x.s4p"}); }},
        {"file_changed", [](ScpiBridge& b) { b.on_file_changed("thru", {}); }},
        {"file_changed", [](ScpiBridge& b) { b.on_file_changed("config", {""}); }},
        {"case_selection_changed", [](ScpiBridge& b) { b.on_case_selection_changed(QVariantList{1, "two"}); }},
        {"path_changed", [](ScpiBridge& b) { b.on_path_changed("engine", "/opt/x"); }},
    };
    for (const auto& [command, call] : cases) {
        SCOPED_TRACE(command);
        // Counted before the call, so the wait is for a new line and not for one left by the
        // previous row.
        const qsizetype lines = window->result_panel()->_full_log.size();
        from_server(call);
        // Must hold before last() is read, or the line checked below would belong to an earlier
        // row.
        ASSERT_TRUE(settle([&] { return window->result_panel()->_full_log.size() > lines; }));
        const QString last = window->result_panel()->_full_log.last();
        EXPECT_TRUE(last.contains(QLatin1String(command))) << last.toStdString();
    }
    EXPECT_EQ(files->get_thru_file(), thru);
    EXPECT_EQ(files->get_config_file(), workbook());
    EXPECT_EQ(files->get_selected_cases(), selected);
    EXPECT_EQ(window->config_panel()->get_exe_path(), exe);
}

TEST_F(RemoteWiring, UserChangesReachTheServerAndRemoteValuesAreNotEchoed) {
    MainWindow& w = *window;
    ScpiInstrument* server = w.scpi_instrument();
    ASSERT_NE(server, nullptr);
    // The server reports its changes to the same bridge that the tests call directly.
    EXPECT_EQ(server->listener(), w.scpi_bridge());
    const QString dut = fixture("ostrapel/dut_4p.s4p");
    const QString line_a = fixture("quindle/line_a.s4p");
    const QString line_b = fixture("quindle/line_b.s4p");

    // Remote values, through the bridge from a server thread.
    from_server([&](ScpiBridge& b) {
        // These values are chosen to differ from the user changes made later. A spin box emits
        // nothing when it is set to the value it already has, so an equal number would leave the
        // later step without a signal.
        b.on_mode_changed("matlab");
        b.on_gen_closefig_changed(true);
        b.on_gen_clearres_changed(true);
        b.on_gen_quiet_changed(120);
        b.on_parallel_cases_changed(3);
        b.on_path_changed("exe_path", "/opt/engine");
        b.on_spar_deembed_dut_changed(dut);
        b.on_spar_deembed_left_changed(fixture("ostrapel/left_4p.s4p"));
        b.on_spar_deembed_perm_changed("1,2,3,4");
        b.on_spar_cascade_list_changed(QStringList{line_a, line_b});
        b.on_spar_cascade_perm_changed("1,2,3,4");
    });
    // Queued calls for one thread are delivered in the order they were sent, so once the cascade
    // list is loaded the values sent before it have been handled as well.
    ASSERT_TRUE(settle([&] { return w.cascade_dialog() && w.cascade_dialog()->_networks.size() == 2; }));
    ASSERT_EQ(w.config_panel()->get_parallel_cases(), 3);
    ASSERT_EQ(w.deembed_dialog()->_perm_text(), "1,2,3,4");
    // Has to be checked before the user changes below, which fill the state.
    EXPECT_TRUE(server->state().empty()) << "a remote value was sent back to the server";

    // User changes, in the panel and in both dialogs.
    selbrin::ConfigPanel* config = w.config_panel();
    // click() goes through the button's own click handling and its signals, as a mouse click
    // would.
    config->_mode_exe_radio->click();
    // Toggles the box from the remote value true, which is why false is expected in the state.
    config->_close_figures_cb->click();
    config->_quiet_spin->setValue(30);
    config->_parallel_spin->setValue(5);
    ostrapel::DeembedDialog* deembed = w.deembed_dialog();
    deembed->_dut_selector->set_path(fixture("ostrapel/measured_4p.s4p"));
    // The signal is emitted by hand after the path is set, standing for the user's choice in the
    // selector.
    emit deembed->_dut_selector->file_changed(fixture("ostrapel/measured_4p.s4p"));
    // Changes the second entry of the remote order 1,2,3,4, giving "1,4,3,4". The port 4 now
    // stands there twice, and the text is sent on as it is.
    deembed->_spin_in2->setValue(4);
    quindle::CascadeDialog* cascade = w.cascade_dialog();
    cascade->_file_selector->set_paths({line_b});
    emit cascade->_file_selector->files_changed({line_b});
    // The first output is the third entry, so 1,2,3,4 becomes "1,2,4,4".
    cascade->_spin_out1->setValue(4);

    const ScpiInstrument::State state = server->state();
    QStringList keys;
    for (const auto& [key, value] : state) keys << key;
    // The whole list is compared in the order of the changes, so it also proves absence: the
    // remote values the user did not touch, such as the engine path and the left file, have no
    // key.
    EXPECT_EQ(keys, (QStringList{"config.mode", "config.close_figures", "config.quiet_seconds", "config.parallel_cases",
                                 "spar_deembed.dut", "spar_deembed.perm", "spar_cascade.list_paths",
                                 "spar_cascade.perm"}));
    // The server gets the mode in capitals, while the panel's own getter and setter use lower
    // case.
    EXPECT_EQ(server->value("config.mode"), QVariant(QStringLiteral("EXE")));
    EXPECT_EQ(server->value("config.close_figures"), QVariant(false));
    EXPECT_EQ(server->value("config.quiet_seconds"), QVariant(30));
    EXPECT_EQ(server->value("config.parallel_cases"), QVariant(5));
    EXPECT_EQ(server->value("spar_deembed.dut"), QVariant(fixture("ostrapel/measured_4p.s4p")));
    EXPECT_EQ(server->value("spar_deembed.perm"), QVariant(QStringLiteral("1,4,3,4")));
    EXPECT_EQ(server->value("spar_cascade.list_paths"), QVariant(QStringList{line_b}));
    EXPECT_EQ(server->value("spar_cascade.perm"), QVariant(QStringLiteral("1,2,4,4")));

    // A remote value after a user change replaces nothing in the server's state.
    from_server([](ScpiBridge& b) { b.on_gen_quiet_changed(200); });
    ASSERT_TRUE(settle([&] { return config->get_quiet_seconds() == 200; }));
    // The panel now shows 200 but the state still holds the user's 30: a remote value neither adds
    // to the state nor overwrites it.
    EXPECT_EQ(server->value("config.quiet_seconds"), QVariant(30));
}

TEST_F(RemoteWiring, ToolsMenuOpensEachDialogOnceModeless) {
    MainWindow& w = *window;
    QMenu* tools = w.tools_menu();
    ASSERT_NE(tools, nullptr);
    // Exactly two, because the rows below pick the actions by position.
    ASSERT_EQ(tools->actions().size(), 2);
    EXPECT_TRUE(w.menuBar()->actions().contains(tools->menuAction()));
    // Neither dialog exists before its action is triggered, so the first trigger has to build it.
    EXPECT_EQ(w.deembed_dialog(), nullptr);
    EXPECT_EQ(w.cascade_dialog(), nullptr);
    w.show();

    // The dialog is fetched through a function because its pointer is null when the table is
    // built. The lambdas' return type turns two different dialog classes into QDialog*.
    struct Row {
        QAction* action;
        std::function<QDialog*()> dialog;
    };
    const std::vector<Row> rows = {
        {tools->actions()[0], [&]() -> QDialog* { return w.deembed_dialog(); }},
        {tools->actions()[1], [&]() -> QDialog* { return w.cascade_dialog(); }},
    };
    for (const Row& row : rows) {
        row.action->trigger();
        QDialog* first = row.dialog();
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(first->isVisible());
        EXPECT_FALSE(first->isModal());
        // As a child of the window, the dialog is deleted with it and can be counted by
        // findChildren below.
        EXPECT_EQ(first->parentWidget(), &w);
        // Closing must only hide the dialog: the pointer is used again afterwards and must still
        // be the one shown by the second trigger.
        first->close();
        EXPECT_FALSE(first->isVisible());
        row.action->trigger();
        EXPECT_EQ(row.dialog(), first);
        EXPECT_TRUE(first->isVisible());
    }
    // Counts through the object tree, since the getter returns a single pointer and would not
    // reveal a second dialog.
    EXPECT_EQ(w.findChildren<ostrapel::DeembedDialog*>().size(), 1);
    EXPECT_EQ(w.findChildren<quindle::CascadeDialog*>().size(), 1);

    // The menu follows the language.
    const QString title_en = tools->title();
    const QString item_en = tools->actions()[0]->text();
    i18n::set_language(QStringLiteral("zh"));
    // Differs from the English title first, so the comparison with the current translation below
    // cannot pass on an unchanged text.
    EXPECT_NE(tools->title(), title_en);
    EXPECT_NE(tools->actions()[0]->text(), item_en);
    EXPECT_EQ(tools->title(), i18n::T("app.menu.tools"));
}

TEST_F(RemoteWiring, ChartQueriesFromAServerThreadAreAnsweredByTheResultView) {
    window->result_panel()->plot_s4p(resource("resources/Sparameters/backplane_thru.s4p"));
    // Read on the GUI thread before the server thread starts, as the reference for the queried
    // names.
    const QStringList expected = window->result_panel()->get_chart_curve_names("SDD21");
    // Without this, two empty lists would compare equal and the test would prove nothing.
    ASSERT_FALSE(expected.isEmpty());

    std::atomic<bool> done{false};
    QStringList curves;
    std::optional<QByteArray> png;
    ScpiBridge* bridge = window->scpi_bridge();
    // from_server does not fit here: it joins at once, and the GUI thread would not run its events
    // while the queries wait for the result view's answer.
    std::thread server([&] {
        curves = bridge->query_chart_curves(QStringLiteral("SDD21"));
        png = bridge->query_chart_png();
        done = true;
    });
    settle([&] { return done.load(); });
    // The join comes before the results are read, so the thread has finished writing them.
    server.join();
    EXPECT_EQ(curves, expected);
    ASSERT_TRUE(png.has_value());
    // The PNG signature starts with byte 0x89 and the letters PNG. The hex escape ends before P,
    // which is no hex digit.
    EXPECT_TRUE(png->startsWith("\x89PNG"));
}

TEST(ScpiInstrumentState, RejectsUnknownNamesAndListsThatAreNoPathTexts) {
    ScpiInstrument server(nullptr);
    EXPECT_EQ(server.listener(), nullptr);
    EXPECT_THROW(server.update_spar_deembed("fixture", "/a.s2p"), support::InvalidValueError);
    EXPECT_THROW(server.update_spar_cascade("list", QStringList{"/a.s2p"}), support::InvalidValueError);
    // One entry that is no text refuses the whole list, including the valid path before it.
    EXPECT_THROW(server.update_spar_cascade("list_paths", QVariantList{"/a.s2p", 3}), support::InvalidValueError);
    // QVariant could turn a single text into a list of one, so this must be refused by an explicit
    // check of the type.
    EXPECT_THROW(server.update_spar_cascade("list_paths", QString("/a.s2p")), support::InvalidValueError);
    EXPECT_THROW(server.update_config("", true), support::InvalidValueError);
    // A refused update leaves no entry behind, not even an empty one.
    EXPECT_TRUE(server.state().empty());

    server.update_spar_cascade("list_paths", QVariantList{"/a.s2p", "/b.s2p"});
    server.update_spar_deembed("perm", "1,3,2,4");
    server.update_spar_cascade("list_paths", QStringList{"/c.s2p"});
    const ScpiInstrument::State state = server.state();
    // Three updates give two entries, because the second list replaces the first under the same
    // key.
    ASSERT_EQ(state.size(), 2u);
    EXPECT_EQ(state.begin()->first, "spar_cascade.list_paths");  // a key keeps its first place
    EXPECT_EQ(server.value("spar_cascade.list_paths"), QVariant(QStringList{"/c.s2p"}));
    EXPECT_EQ(server.value("spar_deembed.perm"), QVariant(QStringLiteral("1,3,2,4")));
    // An unset name gives an empty optional, which differs from a stored value that is blank.
    EXPECT_FALSE(server.value("spar_deembed.dut").has_value());
}

}  // namespace

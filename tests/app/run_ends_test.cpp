// How a run leaves the result view: whatever road a run ends by, the case
// table and the detail tabs show that run's cases and nothing of an earlier
// run; "clear earlier results" decides whether the report keeps earlier runs.

#include "tests/app/demo_host.h"

#include "gui/faskerel/faskerel.h"
#include "gui/i18n/i18n.h"
#include "gui/panels/selbrin/selbrin.h"
#include "gui/panels/vellarin/vellarin.h"

#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <functional>
#include <gtest/gtest.h>

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using namespace demo_host;

class RunEnds : public ::testing::Test {
protected:
    DemoHost host;
    MainWindow& w = *host.window;
    vellarin::ResultPanel* view = w.result_panel();

    void run_to_end() {
        w.run_button()->click();
        ASSERT_TRUE(w.is_running());
        ASSERT_TRUE(wait_until_idle(w, 90000));
    }
    void run_script(const QByteArray& text) {
        EngineScript script(host.dir, text);
        run_to_end();
    }
    // The demo's two cases, both in the table and in the detail tabs.
    void sound_run() {
        run_to_end();
        ASSERT_EQ(view->_case_table->rowCount(), 2) << view->_full_log.join('\n').toStdString();
        ASSERT_EQ(view->_detail_tabs->count(), 2);
    }
    void keep_earlier_results(bool keep) { w.config_panel()->_clear_results_cb->setChecked(!keep); }
    // The result view shows no case at all.
    void expect_no_cases() {
        EXPECT_EQ(view->_case_table->rowCount(), 0);
        EXPECT_TRUE(view->_case_table->isHidden());
        EXPECT_FALSE(view->_no_cases_label->isHidden());
        EXPECT_EQ(view->_detail_tabs->count(), 0);
        EXPECT_TRUE(view->_detail_tabs->isHidden());
        EXPECT_FALSE(view->_csv_no_data_label->isHidden());
        EXPECT_FALSE(view->_com_status_label->text().contains("PASS"));
    }
};

// After a sound run, every road by which a run ends without cases leaves no
// row, no pass colour and no detail tab of the sound run. Earlier results are
// kept, so nothing is emptied when the run starts.
TEST_F(RunEnds, EveryRoadWithoutCasesShowsNoCaseOfTheEarlierRun) {
    keep_earlier_results(true);
    const QString not_an_engine = host.dir.filePath("not_an_engine");
    {
        QFile f(not_an_engine);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("no program\n");
    }
    const struct {
        const char* road;
        std::function<void()> end;
    } roads[] = {
        {"prints nothing, exits 1", [&] { run_script("exit 1\n"); }},
        {"prints nothing, exits 0", [&] { run_script("exit 0\n"); }},
        {"cannot be started",
         [&] {
             const QString engine = w.config_panel()->get_exe_path().value_or("");
             w.config_panel()->set_exe_path(not_an_engine);
             run_to_end();
             w.config_panel()->set_exe_path(engine);
             // The error road: the record has no exit code.
             EXPECT_FALSE(view->_report_entries.back().contains("exit_code"));
         }},
        {"stopped",
         [&] {
             EngineScript script(host.dir, "hang\n");
             w.run_button()->click();
             ASSERT_TRUE(w.is_running());
             w.stop_button()->click();
             ASSERT_TRUE(wait_until_idle(w, 30000));
         }},
        {"remote run that failed",
         [&] {
             w.scpi_bridge()->on_run_started();
             w.scpi_bridge()->on_run_finished(false, {}, {});
             const QString failed = i18n::T("app.remote.run_failed");
             QElapsedTimer t;
             t.start();
             while (!view->_full_log.contains(failed) && t.elapsed() < 5000) QTest::qWait(20);
             ASSERT_TRUE(view->_full_log.contains(failed));
         }},
    };
    size_t records = 0;
    for (const auto& r : roads) {
        SCOPED_TRACE(r.road);
        sound_run();
        // The sound run's green cell is there to be removed.
        bool green = false;
        for (int row = 0; row < 2; ++row)
            green = green || view->_case_table->item(row, 1)->foreground().color() == QColor(vellarin::PASS_COLOR);
        EXPECT_TRUE(green);
        r.end();
        expect_no_cases();
        records = view->_report_entries.size();
    }
    // Nothing was cleared at a start: every local run is still in the report.
    EXPECT_EQ(records, 9u);
}

// "Clear earlier results" on (the default): each start, local or remote,
// empties every result display and the report; the run's own record follows.
TEST_F(RunEnds, ClearingOnEmptiesEveryResultDisplayAsARunStarts) {
    ASSERT_TRUE(w.config_panel()->_clear_results_cb->isChecked());
    sound_run();
    sound_run();
    EXPECT_EQ(view->_report_entries.size(), 1u);

    {
        EngineScript script(host.dir, "hang\n");
        w.run_button()->click();
        ASSERT_TRUE(w.is_running());
        // Emptied at the start, before the engine has said anything.
        expect_no_cases();
        EXPECT_EQ(view->_com_status_label->text(), i18n::T("vellarin.status.waiting"));
        EXPECT_TRUE(view->_report_entries.empty());
        w.stop_button()->click();
        ASSERT_TRUE(wait_until_idle(w, 30000));
    }
    EXPECT_EQ(view->_report_entries.size(), 1u);

    w.scpi_bridge()->on_run_started();
    QElapsedTimer t;
    t.start();
    while (!view->_report_entries.empty() && t.elapsed() < 5000) QTest::qWait(20);
    EXPECT_TRUE(view->_report_entries.empty());
}

// "Clear earlier results" off: the report keeps every run, while the case
// table and the detail tabs show only the newest run's cases.
TEST_F(RunEnds, ClearingOffKeepsTheReportButShowsOnlyTheNewestCases) {
    keep_earlier_results(true);
    sound_run();
    run_script("engine 1\nexit 1\n");
    EXPECT_EQ(view->_case_table->rowCount(), 1);
    EXPECT_EQ(view->_detail_tabs->count(), 1);
    EXPECT_EQ(view->_report_entries.size(), 2u);

    w.scpi_bridge()->on_run_started();
    QTest::qWait(100);
    EXPECT_EQ(view->_report_entries.size(), 2u);
    EXPECT_EQ(view->_case_table->rowCount(), 1);
}

}  // namespace

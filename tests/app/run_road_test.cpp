// The host's road of one engine run, end to end: the shipped demo scenario run
// through the stand-in engine, and a run refused by the input checks.

#include "app/main_window.h"

#include "core/gorsand/gorsand.h"
#include "core/tolvane/reading.h"
#include "gui/i18n/i18n.h"
#include "gui/panels/brasket/brasket.h"
#include "gui/panels/selbrin/selbrin.h"
#include "gui/panels/vellarin/vellarin.h"
#include "gui/widgets/helpers/dialogs.h"
#include "tools/standin_engine/standin.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// A private copy of the shipped resources and demo folders, so that a run
// writes into its own workbook, and the application root pointed at it.
class DemoRoot {
public:
    DemoRoot() {
        namespace fs = std::filesystem;
        const fs::path src(VANTREL_SOURCE_DIR);
        const fs::path dst(_dir.path().toStdString());
        for (const char* sub : {"resources", "demo"})
            fs::copy(src / sub, dst / sub, fs::copy_options::recursive);
        qputenv("VANTREL_APP_ROOT", _dir.path().toUtf8());
    }
    ~DemoRoot() { qunsetenv("VANTREL_APP_ROOT"); }
    QString workbook() const {
        return _dir.filePath("resources/ExcelConfigFiles/config_com_100G_KR_53p125GBd.xlsx");
    }
    QString path(const QString& rel) const { return _dir.filePath(rel); }

private:
    QTemporaryDir _dir;
};

std::unique_ptr<gorsand::SettingsManager> store_in(const QTemporaryDir& dir) {
    return std::make_unique<gorsand::SettingsManager>(
        std::make_unique<QSettings>(dir.filePath("s.ini"), QSettings::IniFormat));
}

QByteArray digest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

bool wait_until_idle(const MainWindow& w, int msec) {
    QElapsedTimer t;
    t.start();
    while (w.is_running() && t.elapsed() < msec) QTest::qWait(50);
    return !w.is_running();
}

}  // namespace

TEST(RunRoad, DemoRunShowsTheVerdictAndTheCases) {
    DemoRoot root;
    QTemporaryDir settings_dir;
    auto settings = store_in(settings_dir);
    i18n::set_language("zh");
    MainWindow w(*settings, StartOptions{true});
    QCoreApplication::processEvents();  // the demo opens once the event loop runs
    vellarin::ResultPanel* view = w.result_panel();
    ASSERT_NE(view, nullptr);

    // The demo road: the scenario's files, the stand-in engine, the workbook's
    // threshold (3 dB) handed to the result view.
    ASSERT_EQ(w.file_panel()->get_config_file().value_or(""), QDir::toNativeSeparators(root.workbook()));
    ASSERT_TRUE(w.config_panel()->get_exe_path().has_value());
    EXPECT_TRUE(QFileInfo(*w.config_panel()->get_exe_path()).isExecutable());
    EXPECT_EQ(view->pass_threshold(), 3.0);
    EXPECT_EQ(view->_port_order, (QList<int>{1, 3, 2, 4}));

    w.run_button()->click();
    ASSERT_TRUE(w.is_running());
    EXPECT_FALSE(w.run_button()->isEnabled());
    EXPECT_TRUE(w.stop_button()->isEnabled());
    EXPECT_FALSE(w.progress_label()->text().isEmpty());
    ASSERT_TRUE(wait_until_idle(w, 90000));

    // The stand-in's figures for the demo's two cases, computed independently.
    standin::EngineCall call;
    call.thru = root.path("resources/Sparameters/backplane_thru.s4p");
    call.num_fext = 2;
    call.num_next = 2;
    const double com1 = standin::figures_for(call, 1).com_db;
    const double com2 = standin::figures_for(call, 2).com_db;
    const double worst = std::min(com1, com2);

    QTableWidget* table = view->_case_table;
    ASSERT_EQ(table->rowCount(), 2) << view->_full_log.join('\n').toStdString();
    EXPECT_FALSE(table->isHidden());
    EXPECT_DOUBLE_EQ(table->item(0, 1)->text().toDouble(), com1);
    EXPECT_DOUBLE_EQ(table->item(1, 1)->text().toDouble(), com2);
    EXPECT_EQ(view->_com_value_label->text(), vellarin::com_value_text(worst));
    EXPECT_EQ(view->_com_status_label->text(), worst >= 3.0 ? "PASS ✓" : "FAIL ✗");
    EXPECT_EQ(view->_detail_tabs->count(), 2);
    EXPECT_EQ(view->_tabs->currentIndex(), 0);

    // Every output line reached the log; the run's end is logged as a success.
    EXPECT_TRUE(std::any_of(view->_full_log.begin(), view->_full_log.end(),
                            [](const QString& l) { return l.startsWith("[diag]"); }));
    EXPECT_EQ(view->_full_log.last(), i18n::T("app.run.finished", {{"code", "0"}}));
    EXPECT_TRUE(w.run_button()->isEnabled());
    EXPECT_FALSE(w.stop_button()->isEnabled());
    EXPECT_TRUE(w.progress_label()->text().isEmpty());

    // The run is in the report with its cases, and the chart shows its channel.
    ASSERT_EQ(view->_report_entries.size(), 1u);
    const vellarin::ReportEntry& record = view->_report_entries.front();
    EXPECT_EQ(vellarin::record_cases(record, "cases").size(), 2u);
    EXPECT_EQ(record.at("exit_code").toInt(), 0);
    EXPECT_FALSE(record.at("timestamp").toString().isEmpty());
    // The chart tab was never opened; its image still has a figure's size.
    const std::optional<QByteArray> png = view->get_chart_png();
    ASSERT_TRUE(png.has_value());
    QImage chart;
    ASSERT_TRUE(chart.loadFromData(*png, "PNG"));
    EXPECT_GT(chart.width(), 800);
    EXPECT_GT(chart.height(), 600);

    // The workbook keeps its "{date}" template; the results lie in the folder it
    // names today, beside the workbook.
    EXPECT_EQ(tolvane::get_result_dir(root.workbook()).value_or(""), "results/{date}/");
    const QString dated = tolvane::expand_result_dir("results/{date}/", root.workbook(), QDate::currentDate());
    EXPECT_EQ(QDir(dated).entryList({"*_results.csv"}, QDir::Files).size(), 2);
}

TEST(RunRoad, InputErrorsStopTheRunBeforeTheWorkbookIsWritten) {
    DemoRoot root;
    QTemporaryDir settings_dir;
    auto settings = store_in(settings_dir);
    MainWindow w(*settings, StartOptions{true});
    QCoreApplication::processEvents();
    widget_helpers::FakeDialogs fake;
    const QByteArray before = digest(root.workbook());
    ASSERT_FALSE(before.isEmpty());

    w.file_panel()->set_thru_file(root.path("resources/Sparameters/missing.s4p"));
    w.run_button()->click();

    EXPECT_FALSE(w.is_running());
    const auto warnings = fake.calls_of(widget_helpers::DialogKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].text.contains("missing.s4p")) << warnings[0].text.toStdString();
    EXPECT_EQ(digest(root.workbook()), before);
    EXPECT_FALSE(QFileInfo::exists(root.path("resources/ExcelConfigFiles/config_com_100G_KR_53p125GBd.xlsx.bak")));
    EXPECT_TRUE(w.result_panel()->_full_log.isEmpty());

    // No engine program: refused the same way.
    w.file_panel()->set_thru_file(root.path("resources/Sparameters/backplane_thru.s4p"));
    w.config_panel()->set_exe_path("");
    w.run_button()->click();
    EXPECT_FALSE(w.is_running());
    ASSERT_EQ(fake.calls_of(widget_helpers::DialogKind::Warning).size(), 2u);
    EXPECT_EQ(fake.calls_of(widget_helpers::DialogKind::Warning)[1].text, i18n::T("app.run.no_engine"));
    EXPECT_EQ(digest(root.workbook()), before);
}

TEST(RunRoad, StopEndsAHangingEngine) {
    DemoRoot root;
    const QString scenario = root.path("hang.txt");
    {
        QFile f(scenario);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("line engine started\nhang\n");
    }
    qputenv("VANTREL_STANDIN_SCENARIO", scenario.toUtf8());
    QTemporaryDir settings_dir;
    auto settings = store_in(settings_dir);
    MainWindow w(*settings, StartOptions{true});
    QCoreApplication::processEvents();
    w.run_button()->click();
    ASSERT_TRUE(w.is_running());
    const QStringList& log = w.result_panel()->_full_log;
    QElapsedTimer t;
    t.start();
    while (!log.contains("engine started") && t.elapsed() < 30000) QTest::qWait(50);
    qunsetenv("VANTREL_STANDIN_SCENARIO");
    ASSERT_TRUE(log.contains("engine started")) << log.join('\n').toStdString();
    ASSERT_TRUE(w.is_running());

    w.stop_button()->click();
    ASSERT_TRUE(wait_until_idle(w, 30000));
    EXPECT_TRUE(w.run_button()->isEnabled());
    EXPECT_FALSE(w.stop_button()->isEnabled());
    EXPECT_TRUE(log.last().startsWith(">>> ")) << log.last().toStdString();
    EXPECT_EQ(w.result_panel()->_case_table->rowCount(), 0);
}

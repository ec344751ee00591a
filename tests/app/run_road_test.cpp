// The host's road of one engine run, end to end: the shipped demo scenario run
// through the stand-in engine (twice, on the user's copy of the shipped data),
// a run refused by the input checks, a run that fails or is stopped (no PASS
// anywhere, the reason said), and a chosen file that is no workbook.

#include "app/main_window.h"

#include "app/demo_copy.h"
#include "tests/app/demo_host.h"

#include "core/gorsand/gorsand.h"
#include "core/support/pyformat.h"
#include "core/tolvane/reading.h"
#include "core/tolvane/writing.h"
#include "gui/i18n/i18n.h"
#include "gui/panels/brasket/brasket.h"
#include "gui/panels/marrowick/marrowick.h"
#include "gui/panels/selbrin/selbrin.h"
#include "gui/panels/vellarin/pdf_report.h"
#include "gui/panels/vellarin/run_failure.h"
#include "gui/panels/vellarin/vellarin.h"
#include "gui/widgets/helpers/dialogs.h"
#include "tests/core/ambrecht/run_fixture.h"
#include "tests/gui/panels/vellarin/pdf_test_tools.h"
#include "tools/standin_engine/standin.h"
#include "utils/app_paths/app_paths.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>
#include <QMap>
#include <QRegularExpression>
#include <algorithm>
#include <map>
#include <variant>
#include <functional>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using namespace demo_host;

// Every file under the folders, by path, with its digest.
QMap<QString, QByteArray> tree_digests(const QString& root, const QStringList& folders) {
    QMap<QString, QByteArray> out;
    for (const QString& folder : folders) {
        QDirIterator it(QDir(root).filePath(folder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            out.insert(QDir(root).relativeFilePath(file), digest(file));
        }
    }
    return out;
}

// The texts of every item of the tree, both columns.
QStringList tree_texts(const QTreeWidget* tree) {
    QStringList out;
    std::function<void(const QTreeWidgetItem*)> walk = [&](const QTreeWidgetItem* item) {
        out << item->text(0) << item->text(1);
        for (int i = 0; i < item->childCount(); ++i) walk(item->child(i));
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i));
    return out;
}

// The report tree's COM item of the newest run.
const QTreeWidgetItem* newest_com_item(const QTreeWidget* tree) {
    const QTreeWidgetItem* run = tree->topLevelItem(tree->topLevelItemCount() - 1);
    const QTreeWidgetItem* results = run->child(1);
    for (int i = 0; i < results->childCount(); ++i)
        if (results->child(i)->text(0) == i18n::T("vellarin.report.com_value")) return results->child(i);
    return nullptr;
}

// The newest record's results.
vellarin::ReportResults newest_results(const vellarin::ResultPanel* view) {
    return vellarin::record_map(view->_report_entries.back(), "results");
}

// The PDF case table's colours of the COM column and of the case column, by row.
struct CaseTableColours {
    std::map<int, QColor> com, label;
};
CaseTableColours pdf_case_colours(const vellarin::ReportEntry& record) {
    const vellarin::ReportStory story(vellarin::ReportFonts{});
    vellarin::pdf::Story out;
    story.add_case_sections(out, record);
    CaseTableColours colours;
    for (const auto& e : out)
        if (const auto* table = std::get_if<vellarin::pdf::Table>(&e)) {
            for (const auto& c : table->style)
                if (c.kind == vellarin::pdf::Cmd::TextColor && c.from.row > 0 && c.from.col <= 1)
                    (c.from.col == 1 ? colours.com : colours.label)[c.from.row] = c.color;
            break;
        }
    return colours;
}

// Pixels of the pass colour on the PDF page of the newest run's case table.
int pass_pixels_on_case_page(const QString& pdf) {
    const QList<int> pages = pdf_test::pages_with(pdf, "COM (dB)");
    if (pages.isEmpty()) {
        ADD_FAILURE() << "no case table in " << pdf.toStdString();
        return -1;
    }
    const QImage image = pdf_test::page_image(pdf, pages.last());
    EXPECT_FALSE(image.isNull());
    return pdf_test::pixels_of(image, QColor(vellarin::PASS_COLOR));
}

// The stand-in's COM of a demo case, computed independently of the run.
double demo_com(int case_number) {
    standin::EngineCall call;
    call.thru = "backplane_thru.s4p";
    call.num_fext = 2;
    call.num_next = 2;
    return standin::figures_for(call, case_number).com_db;
}

}  // namespace

// The demo as a user runs it: the application root is the build tree, whose
// resources and demo folders are the shipped ones. Two runs, each writing its
// overrides, backup and results; the shipped files stay as they were.
TEST(RunRoad, DemoRunsTwiceOnItsOwnCopyAndLeavesTheShippedFilesAlone) {
    UserData data;
    const QString root = app_paths::get_app_root();
    const QMap<QString, QByteArray> shipped = tree_digests(root, {"resources", "demo"});
    ASSERT_FALSE(shipped.isEmpty());
    QTemporaryDir settings_dir;
    auto settings = store_in(settings_dir);
    i18n::set_language("zh");
    MainWindow w(*settings, StartOptions{true});
    QCoreApplication::processEvents();  // the demo opens once the event loop runs
    vellarin::ResultPanel* view = w.result_panel();
    ASSERT_NE(view, nullptr);

    // The demo road: the copies of the scenario's files, the stand-in engine,
    // the workbook's threshold (3 dB) handed to the result view.
    const QString workbook = UserData::workbook();
    ASSERT_EQ(w.file_panel()->get_config_file().value_or(""), QDir::toNativeSeparators(workbook));
    ASSERT_EQ(w.file_panel()->get_thru_file().value_or(""),
              QDir::toNativeSeparators(UserData::copy_of("resources/Sparameters/backplane_thru.s4p")));
    for (const QString& f : w.file_panel()->get_fext_files() + w.file_panel()->get_next_files())
        EXPECT_TRUE(f.startsWith(QDir::toNativeSeparators(demo_copy::copy_root()))) << f.toStdString();
    ASSERT_TRUE(w.config_panel()->get_exe_path().has_value());
    EXPECT_TRUE(QFileInfo(*w.config_panel()->get_exe_path()).isExecutable());
    EXPECT_EQ(view->pass_threshold(), 3.0);
    EXPECT_EQ(view->_port_order, (QList<int>{1, 3, 2, 4}));

    // An override for the first run; after each run's write the table shows
    // what the workbook holds.
    marrowick::ParamOverridePanel* params = w.params_panel();
    auto current_value = [params](const QString& keyword) {
        for (int r = 0; r < params->_table->rowCount(); ++r)
            if (params->_table->item(r, marrowick::COL_VAR)->text() == keyword)
                return params->_table->item(r, marrowick::COL_EXCEL_VAL)->text();
        return QString("(no row)");
    };
    const QString n_b = current_value("N_b");
    ASSERT_EQ(n_b, tolvane::read_com_settings(workbook).value("N_b", ""));
    params->set_override_value("N_b", "14");

    const double com1 = demo_com(1);
    const double com2 = demo_com(2);
    const double worst = std::min(com1, com2);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        w.run_button()->click();
        ASSERT_TRUE(w.is_running());
        EXPECT_FALSE(w.run_button()->isEnabled());
        EXPECT_TRUE(w.stop_button()->isEnabled());
        EXPECT_FALSE(w.progress_label()->text().isEmpty());
        ASSERT_TRUE(wait_until_idle(w, 90000));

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

        // The run is in the report with its cases and its verdict; earlier
        // results were cleared as it started (the default).
        ASSERT_EQ(view->_report_entries.size(), 1u);
        const vellarin::ReportEntry& record = view->_report_entries.back();
        EXPECT_EQ(vellarin::record_cases(record, "cases").size(), 2u);
        EXPECT_EQ(record.at("exit_code").toInt(), 0);
        EXPECT_FALSE(record.at("timestamp").toString().isEmpty());
        const vellarin::ReportResults results = vellarin::record_map(record, "results");
        EXPECT_EQ(vellarin::record_value(results, "pass").toBool(), worst >= 3.0);
        EXPECT_FALSE(results.contains("failure"));

        const QString written = tolvane::read_com_settings(workbook).value("N_b", "");
        EXPECT_EQ(written.toDouble(), 14.0) << written.toStdString();
        EXPECT_EQ(current_value("N_b"), written);
        // The record keeps the value the workbook held before the run's write.
        const auto details = vellarin::record_details(vellarin::record_map(record, "config"), "override_details");
        ASSERT_EQ(details.size(), 1);
        EXPECT_EQ(vellarin::record_text(details[0], "excel_val"), run == 1 ? n_b : written);
        EXPECT_EQ(vellarin::record_text(details[0], "override_val"), "14");
    }
    // The chart tab was never opened; its image still has a figure's size.
    const std::optional<QByteArray> png = view->get_chart_png();
    ASSERT_TRUE(png.has_value());
    QImage chart;
    ASSERT_TRUE(chart.loadFromData(*png, "PNG"));
    EXPECT_GT(chart.width(), 800);
    EXPECT_GT(chart.height(), 600);

    // The copy keeps its "{date}" template and took the backup; the results lie
    // in the folder it names today, beside the copy.
    EXPECT_EQ(tolvane::get_result_dir(workbook).value_or(""), "results/{date}/");
    EXPECT_TRUE(QFileInfo::exists(workbook + ".bak"));
    const QString dated = tolvane::expand_result_dir("results/{date}/", workbook, QDate::currentDate());
    EXPECT_EQ(QDir(dated).entryList({"*_results.csv"}, QDir::Files).size(), 2);

    // Nothing of the shipped tree changed, and nothing was added to it.
    EXPECT_EQ(tree_digests(root, {"resources", "demo"}), shipped);
}

TEST(RunRoad, InputErrorsStopTheRunBeforeTheWorkbookIsWritten) {
    DemoHost host;
    const DemoRoot& root = host.root;
    MainWindow& w = *host.window;
    widget_helpers::FakeDialogs fake;
    const QByteArray before = digest(UserData::workbook());
    ASSERT_FALSE(before.isEmpty());

    w.file_panel()->set_thru_file(root.path("resources/Sparameters/missing.s4p"));
    w.run_button()->click();

    EXPECT_FALSE(w.is_running());
    const auto warnings = fake.calls_of(widget_helpers::DialogKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].text.contains("missing.s4p")) << warnings[0].text.toStdString();
    EXPECT_EQ(digest(UserData::workbook()), before);
    EXPECT_FALSE(QFileInfo::exists(UserData::workbook() + ".bak"));
    EXPECT_TRUE(w.result_panel()->_full_log.isEmpty());

    // No engine program: refused the same way.
    w.file_panel()->set_thru_file(root.path("resources/Sparameters/backplane_thru.s4p"));
    w.config_panel()->set_exe_path("");
    w.run_button()->click();
    EXPECT_FALSE(w.is_running());
    ASSERT_EQ(fake.calls_of(widget_helpers::DialogKind::Warning).size(), 2u);
    EXPECT_EQ(fake.calls_of(widget_helpers::DialogKind::Warning)[1].text, i18n::T("app.run.no_engine"));
    EXPECT_EQ(digest(UserData::workbook()), before);
}

// An engine that finishes case 1 of 2 and then exits with code 1: what it
// produced is shown, but no PASS anywhere, and the status says why.
TEST(RunRoad, AFailedRunShowsNoPassAnywhereAndSaysWhy) {
    i18n::set_language("zh");
    DemoHost host;
    const QTemporaryDir& dir = host.dir;
    MainWindow& w = *host.window;
    vellarin::ResultPanel* view = w.result_panel();
    const double com1 = demo_com(1);
    ASSERT_GE(com1, view->pass_threshold());  // case 1 alone would pass
    {
        EngineScript script(dir, "engine 1\nexit 1\n");
        w.run_button()->click();
        ASSERT_TRUE(wait_until_idle(w, 90000));
    }
    const QString reason = "运行失败：退出码 1，仅有 1/2 个用例的结果";

    // The COM box: case 1's COM without a verdict, and the reason.
    EXPECT_EQ(view->_com_value_label->text(), vellarin::com_value_text(com1));
    EXPECT_EQ(view->_com_status_label->text(), reason);
    EXPECT_TRUE(view->_com_value_label->styleSheet().contains(vellarin::PEND_COLOR));
    // The case table: the one case, its COM not in the pass colour.
    ASSERT_EQ(view->_case_table->rowCount(), 1);
    EXPECT_DOUBLE_EQ(view->_case_table->item(0, 1)->text().toDouble(), com1);
    EXPECT_NE(view->_case_table->item(0, 1)->foreground().color(), QColor(vellarin::PASS_COLOR));
    // The log says so.
    EXPECT_TRUE(view->_full_log.contains(i18n::T("app.run.finished", {{"code", "1"}})));
    EXPECT_EQ(view->_full_log.last(), i18n::T("app.run.no_verdict", {{"reason", reason}}));

    // The record: exit code 1, no verdict, the reason.
    ASSERT_EQ(view->_report_entries.size(), 1u);
    const vellarin::ReportEntry& record = view->_report_entries.front();
    EXPECT_EQ(record.at("exit_code").toInt(), 1);
    const vellarin::ReportResults results = vellarin::record_map(record, "results");
    EXPECT_TRUE(vellarin::is_none(vellarin::record_value(results, "pass")));
    // The reason as data, worded when shown.
    vellarin::RunFailure failed;
    failed.exit_code = 1;
    failed.cases_short = std::pair{1, 2};
    EXPECT_EQ(vellarin::run_failure_from(vellarin::record_value(results, "failure")), failed);
    EXPECT_EQ(vellarin::record_verdict(results).text, reason);
    // The report tree and the PDF show the reason, and PASS nowhere.
    const QTreeWidgetItem* com_item = newest_com_item(view->_report_tree);
    ASSERT_NE(com_item, nullptr);
    EXPECT_EQ(com_item->text(1), support::format_fixed(com1, 4, true) + " dB (" + reason + ")");
    for (const QString& t : tree_texts(view->_report_tree)) EXPECT_FALSE(t.contains("PASS")) << t.toStdString();
    if (pdf_test::have_poppler()) {
        widget_helpers::FakeDialogs fake;
        const QString pdf = dir.filePath("report.pdf");
        view->_export_pdf(false, pdf);
        const QString text = pdf_test::text(pdf);
        ASSERT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.contains("PASS")) << text.toStdString();
        EXPECT_TRUE(pdf_test::squeeze(text).contains(pdf_test::squeeze(reason))) << text.toStdString();
        // Case 1 passes on its own, but nothing of this run is drawn in the pass colour.
        EXPECT_EQ(pass_pixels_on_case_page(pdf), 0);
    }

    // Another language words the reason and the total time anew everywhere.
    i18n::set_language("en");
    const QString english = "Run failed: exit code 1, results for only 1 of 2 cases";
    EXPECT_EQ(view->_com_status_label->text(), english);
    const QTreeWidgetItem* en_item = newest_com_item(view->_report_tree);
    ASSERT_NE(en_item, nullptr);
    EXPECT_EQ(en_item->text(1), support::format_fixed(com1, 4, true) + " dB (" + english + ")");
    const QStringList en_tree = tree_texts(view->_report_tree);
    EXPECT_TRUE(std::any_of(en_tree.begin(), en_tree.end(), [](const QString& t) {
        return QRegularExpression("^\\d+ min \\d+ s$").match(t).hasMatch();
    })) << en_tree.join('|').toStdString();
    for (const QString& t : en_tree) EXPECT_FALSE(t.contains("运行") || t.contains(" 分 ")) << t.toStdString();
    if (pdf_test::have_poppler()) {
        widget_helpers::FakeDialogs fake;
        const QString pdf = dir.filePath("report_en.pdf");
        view->_export_pdf(false, pdf);
        const QString text = pdf_test::squeeze(pdf_test::text(pdf));
        EXPECT_TRUE(text.contains(pdf_test::squeeze(english))) << text.toStdString();
        EXPECT_FALSE(text.contains(pdf_test::squeeze(reason))) << text.toStdString();
    }
    i18n::set_language("zh");
    EXPECT_EQ(view->_com_status_label->text(), reason);

    // A sound run after it gives its verdict again.
    w.run_button()->click();
    ASSERT_TRUE(wait_until_idle(w, 90000));
    EXPECT_EQ(view->_case_table->rowCount(), 2);
    const double worst = std::min(com1, demo_com(2));
    EXPECT_EQ(view->_com_status_label->text(), worst >= 3.0 ? "PASS ✓" : "FAIL ✗");
    EXPECT_FALSE(view->run_failure().has_value());
    // The PDF colours each case by the run's threshold, as the table on screen does.
    const CaseTableColours colours = pdf_case_colours(view->_report_entries.back());
    for (int c = 1; c <= 2; ++c) {
        const QColor shown = view->_case_table->item(c - 1, 1)->foreground().color();
        EXPECT_EQ(shown, QColor(demo_com(c) >= 3.0 ? vellarin::PASS_COLOR : vellarin::FAIL_COLOR)) << c;
        EXPECT_EQ(colours.com.at(c), shown) << c;
    }
    if (pdf_test::have_poppler()) {
        widget_helpers::FakeDialogs fake;
        const QString pdf = dir.filePath("report_sound.pdf");
        view->_export_pdf(false, pdf);
        EXPECT_GT(pass_pixels_on_case_page(pdf), 0);  // case 1 passes
    }
}

// An exit code 0 with fewer cases than expected, and a non-zero exit code with
// every case: each withholds the verdict with its own reason.
TEST(RunRoad, MissingCasesOrANonZeroExitCodeAloneWithholdTheVerdict) {
    DemoHost host;
    const QTemporaryDir& dir = host.dir;
    MainWindow& w = *host.window;
    vellarin::ResultPanel* view = w.result_panel();
    // A second result file of case 1 beside the first is still one case.
    const std::optional<QString> result_dir = tolvane::resolve_result_dir(demo_host::UserData::workbook());
    ASSERT_TRUE(result_dir);
    const QByteArray case1_twice =
        "engine 1\ncsv " + QDir(*result_dir).filePath(QStringLiteral("again_case1_results.csv")).toUtf8() + "\n";
    const struct {
        QByteArray script;
        QString reason;
    } cases[] = {
        {"engine 1\n", "运行未完成：仅有 1/2 个用例的结果"},
        {case1_twice, "运行未完成：仅有 1/2 个用例的结果"},
        {"engine\nexit 3\n", "运行失败：退出码 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script.toStdString());
        {
            EngineScript script(dir, c.script);
            w.run_button()->click();
            ASSERT_TRUE(wait_until_idle(w, 90000));
        }
        EXPECT_EQ(view->_com_status_label->text(), c.reason);
        EXPECT_EQ(vellarin::record_verdict(newest_results(view)).text, c.reason);
        for (int r = 0; r < view->_case_table->rowCount(); ++r)
            EXPECT_NE(view->_case_table->item(r, 1)->foreground().color(), QColor(vellarin::PASS_COLOR));
    }
}

TEST(RunRoad, AStoppedRunSaysItWasStopped) {
    DemoHost host;
    const QTemporaryDir& dir = host.dir;
    MainWindow& w = *host.window;
    const QStringList& log = w.result_panel()->_full_log;
    {
        EngineScript script(dir, "line engine started\nhang\n");
        w.run_button()->click();
        ASSERT_TRUE(w.is_running());
        QElapsedTimer t;
        t.start();
        while (!log.contains("engine started") && t.elapsed() < 30000) QTest::qWait(50);
    }
    ASSERT_TRUE(log.contains("engine started")) << log.join('\n').toStdString();
    ASSERT_TRUE(w.is_running());

    w.stop_button()->click();
    ASSERT_TRUE(wait_until_idle(w, 30000));
    EXPECT_TRUE(w.run_button()->isEnabled());
    EXPECT_FALSE(w.stop_button()->isEnabled());
    vellarin::ResultPanel* view = w.result_panel();
    EXPECT_EQ(view->_case_table->rowCount(), 0);

    // The log, the summary status and the record say stopped, not a parse failure.
    const QString stopped = i18n::T("vellarin.failure.stopped");
    EXPECT_EQ(log.last(), i18n::T("app.run.stopped"));
    EXPECT_EQ(view->_com_value_label->text(), "N/A");
    EXPECT_EQ(view->_com_status_label->text(), stopped);
    EXPECT_NE(view->_com_status_label->text(), i18n::T("vellarin.status.parse_fail"));
    ASSERT_EQ(view->_report_entries.size(), 1u);
    const vellarin::ReportResults results = vellarin::record_map(view->_report_entries.front(), "results");
    EXPECT_EQ(vellarin::record_verdict(results).text, stopped);
    const QTreeWidgetItem* com_item = newest_com_item(view->_report_tree);
    ASSERT_NE(com_item, nullptr);
    EXPECT_EQ(com_item->text(1), "N/A (" + stopped + ")");
}

// A parallel run in which cases fail: the good cases stay shown, every failed
// case is marked in the case table, and the COM box, the record and the PDF
// name it with its engine's own exit code; the run's own code stays -1.
TEST(RunRoad, AParallelRunNamesEachFailedCaseWithItsOwnExitCode) {
    i18n::set_language("en");
    DemoHost host;
    MainWindow& w = *host.window;
    vellarin::ResultPanel* view = w.result_panel();
    runfix::Folder engines;  // an engine that follows a scenario of its own per case
    w.config_panel()->set_exe_path(engines.engine);
    w.config_panel()->set_parallel_cases(3);
    using Failed = std::vector<vellarin::FailedCase>;
    const struct {
        const char* what;
        int case_count;
        std::map<int, QString> scenarios;
        QString reason;
        Failed failed;
        QStringList rows;      // case column of the table
        QStringList com_cells; // COM column of the table; "" where the case's own COM stands
    } runs[] = {
        {"case 2 fails before its file", 2, {{2, "exit 2\n"}},
         "Run failed: case 2 exit code 2, results for only 1 of 2 cases", {{2, 2, std::nullopt}},
         {"Case 1", "Case 2"}, {"", "exit code 2"}},
        {"case 2 fails after its file", 2, {{2, "engine\nexit 2\n"}}, "Run failed: case 2 exit code 2",
         {{2, 2, std::nullopt}}, {"Case 1", "Case 2"},
         {"", ""}},
        {"every case exits 1", 3, {{1, "exit 1\n"}, {2, "exit 1\n"}, {3, "exit 1\n"}},
         "Run failed: case 1 exit code 1; case 2 exit code 1; case 3 exit code 1, results for only 0 of 3 cases",
         {{1, 1, std::nullopt}, {2, 1, std::nullopt}, {3, 1, std::nullopt}}, {"Case 1", "Case 2", "Case 3"},
         {"exit code 1", "exit code 1", "exit code 1"}},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.what);
        if (r.case_count == 3) {
            // A third case in the workbook, chosen with the others.
            tolvane::UpdateMap three;
            three.insert_or_assign(QStringLiteral("z_p (TX)"), QStringLiteral("[12 31 20; 1.8 1.8 1.8]"));
            tolvane::write_com_settings(UserData::workbook(), three);
            w.file_panel()->set_config_file(UserData::workbook());
            w.file_panel()->set_selected_cases({1, 2, 3});
        }
        for (int n = 1; n <= 3; ++n) QFile::remove(QDir(engines.root).filePath(QStringLiteral("scenario_case%1.txt").arg(n)));
        for (const auto& [n, text] : r.scenarios) engines.case_scenario(n, text);
        w.run_button()->click();
        ASSERT_TRUE(wait_until_idle(w, 90000));

        EXPECT_EQ(view->_com_status_label->text(), r.reason);
        const vellarin::ReportEntry& record = view->_report_entries.back();
        EXPECT_EQ(record.at("exit_code").toInt(), -1);
        const std::optional<vellarin::RunFailure> failure =
            vellarin::run_failure_from(vellarin::record_value(newest_results(view), "failure"));
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->cases, r.failed);
        EXPECT_EQ(vellarin::record_verdict(newest_results(view)).text, r.reason);

        // The table: every case, the failed ones in the fail colour saying how.
        ASSERT_EQ(view->_case_table->rowCount(), r.rows.size());
        for (int row = 0; row < r.rows.size(); ++row) {
            const QTableWidgetItem* label = view->_case_table->item(row, 0);
            EXPECT_EQ(label->text(), r.rows[row]);
            const QString com = view->_case_table->item(row, 1)->text();
            if (r.com_cells[row].isEmpty())
                EXPECT_NEAR(com.toDouble(), demo_com(row + 1), 1e-9) << com.toStdString();
            else
                EXPECT_EQ(com, r.com_cells[row]);
            const bool failed = std::any_of(r.failed.begin(), r.failed.end(), [&](const vellarin::FailedCase& f) {
                return r.rows[row] == QStringLiteral("Case %1").arg(f.case_number);
            });
            EXPECT_EQ(label->foreground().color() == QColor(vellarin::FAIL_COLOR), failed) << row;
            for (int col = 1; col < view->_case_table->columnCount(); ++col)
                EXPECT_NE(view->_case_table->item(row, col)->foreground().color(), QColor(vellarin::PASS_COLOR));
        }
        // The PDF: the reason in the verdict's place, the failed case marked.
        const CaseTableColours colours = pdf_case_colours(record);
        const vellarin::CaseList cases = vellarin::record_cases(record, "cases");
        for (int row = 1; row <= static_cast<int>(cases.size()); ++row)
            EXPECT_EQ(colours.label.count(row) == 1, vellarin::failed_case_of(*failure, cases[row - 1].label) != nullptr)
                << row;
        // Another language words the failed cases anew.
        i18n::set_language("zh");
        for (int row = 0; row < r.rows.size(); ++row)
            if (!r.com_cells[row].isEmpty())
                EXPECT_EQ(view->_case_table->item(row, 1)->text(), QString(r.com_cells[row]).replace("exit code", "退出码"));
        EXPECT_TRUE(view->_com_status_label->text().startsWith("运行失败：用例"));
        i18n::set_language("en");
        if (pdf_test::have_poppler()) {
            widget_helpers::FakeDialogs fake;
            const QString pdf = host.dir.filePath("parallel.pdf");
            view->_export_pdf(false, pdf);
            EXPECT_TRUE(pdf_test::squeeze(pdf_test::text(pdf)).contains(pdf_test::squeeze(r.reason)));
        }
    }
    i18n::set_language("zh");
}

// A calibration run's box is its result: the noise an engine prints when it
// ends soundly; no calibrated value, only the reason, when it prints its noise
// and then fails or is stopped.
TEST(RunRoad, ACalibrationRunThatFailsOrIsStoppedHasNoCalibratedValue) {
    i18n::set_language("en");
    DemoHost host;
    MainWindow& w = *host.window;
    vellarin::ResultPanel* view = w.result_panel();
    w.file_panel()->set_calibration_mode(true);
    const QByteArray noise = "line Set calibration noise (sigma_bn)rms voltage to 0.4200 mV\n";
    const struct {
        const char* what;
        QByteArray script;
        bool stop;
        QString value;
        QString status;  // "" for a sound run
    } runs[] = {
        {"sound", noise, false, "0.42 mV", ""},
        {"exit 1", noise + "exit 1\n", false, "—", "Run failed: exit code 1"},
        {"stopped", noise + "hang\n", true, "—", "Run stopped by the user"},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.what);
        {
            EngineScript script(host.dir, r.script);
            w.run_button()->click();
            ASSERT_TRUE(w.is_running());
            if (r.stop) {
                QElapsedTimer t;
                t.start();
                while (!view->_full_log.join('\n').contains("0.4200 mV") && t.elapsed() < 30000) QTest::qWait(50);
                w.stop_button()->click();
            }
            ASSERT_TRUE(wait_until_idle(w, 90000));
        }
        EXPECT_TRUE(view->_calibration_box->isVisibleTo(view));
        EXPECT_EQ(view->_cal_value_label->text(), r.value);
        if (r.status.isEmpty()) {
            EXPECT_EQ(view->_cal_status_label->text(), i18n::T("vellarin.cal_done"));
            EXPECT_EQ(view->_cal_status_label->styleSheet(), "color:#1565c0;");
            continue;
        }
        EXPECT_EQ(view->_cal_status_label->text(), r.status);
        EXPECT_EQ(view->_cal_status_label->styleSheet(), "color:" + vellarin::FAIL_COLOR + ";");
        EXPECT_EQ(view->_com_status_label->text(), r.status);
        // Reworded with the language.
        i18n::set_language("zh");
        EXPECT_EQ(view->_cal_status_label->text(), view->_com_status_label->text());
        EXPECT_NE(view->_cal_status_label->text(), r.status);
        i18n::set_language("en");
    }
    i18n::set_language("zh");
}

// Files that are no readable workbook: each is refused with a message when it
// is chosen, the panels show nothing of the previous workbook, and no run
// writes or backs up anything.
TEST(RunRoad, AFileThatIsNoWorkbookIsRefusedWhenChosenAndNeverWritten) {
    DemoHost host;
    const QTemporaryDir& dir = host.dir;
    MainWindow& w = *host.window;
    ASSERT_GT(w.params_panel()->_table->rowCount(), 0);
    ASSERT_TRUE(w.file_panel()->_case_cb_container->isVisibleTo(w.file_panel()));

    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    };
    QFile real(UserData::workbook());
    ASSERT_TRUE(real.open(QIODevice::ReadOnly));
    const QByteArray book = real.readAll();
    QByteArray noise(4096, '\0');
    for (int i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
    QFile::copy(VANTREL_FIXTURES_DIR "/ambrecht/no_settings.xlsx", dir.filePath("no_settings.xlsx"));
    const QStringList bad{
        write("notes.xlsx", "just some text\n"),
        write("noise.xlsx", noise),
        write("truncated.xlsx", book.left(book.size() / 2)),
        dir.filePath("no_settings.xlsx"),
    };
    for (const QString& path : bad) {
        SCOPED_TRACE(path.toStdString());
        // The previous workbook's state first, so that clearing shows.
        w.file_panel()->set_config_file(UserData::workbook());
        ASSERT_GT(w.params_panel()->_table->rowCount(), 0);
        const QByteArray before = digest(path);

        widget_helpers::FakeDialogs fake;
        w.file_panel()->set_config_file(path);
        const auto warnings = fake.calls_of(widget_helpers::DialogKind::Warning);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].caption, i18n::T("app.dlg.workbook_title"));
        EXPECT_TRUE(warnings[0].text.contains(path)) << warnings[0].text.toStdString();
        EXPECT_EQ(w.params_panel()->_table->rowCount(), 0);
        EXPECT_FALSE(w.params_panel()->_xlsx_path.has_value());
        EXPECT_FALSE(w.file_panel()->_case_cb_container->isVisibleTo(w.file_panel()));
        EXPECT_TRUE(w.file_panel()->get_selected_cases().isEmpty());
        EXPECT_FALSE(w.file_panel()->_thru_group->title().contains("Port Order"));
        EXPECT_TRUE(w.file_panel()->get_result_dir().isEmpty());
        EXPECT_TRUE(w.file_panel()->get_pass_threshold().isEmpty());

        // A run is refused before anything is written.
        w.run_button()->click();
        EXPECT_FALSE(w.is_running());
        ASSERT_EQ(fake.calls_of(widget_helpers::DialogKind::Warning).size(), 2u);
        EXPECT_TRUE(fake.calls_of(widget_helpers::DialogKind::Warning)[1].text.contains(path));
        EXPECT_EQ(digest(path), before);
    }
    // No backup anywhere.
    for (const QString& folder : {dir.path(), host.root.path(""), demo_copy::copy_root()}) {
        QDirIterator it(folder, {"*.bak"}, QDir::Files, QDirIterator::Subdirectories);
        EXPECT_FALSE(it.hasNext()) << it.next().toStdString();
    }
}

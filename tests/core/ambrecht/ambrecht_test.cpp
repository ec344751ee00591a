// The parallel multi-case runner: pool size, per-case copies, merging (with
// fake sub-runs), and whole runs of the stand-in engine (real processes, a few
// seconds each).

#include "tests/support/eventually.h"
#include <gtest/gtest.h>

#include "tests/core/ambrecht/run_fixture.h"
#include "tests/core/drovana/fake_processes.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <map>
#include <stdexcept>

#include "core/ambrecht/ambrecht.h"
#include "core/harlowen/harlowen.h"
#include "core/tolvane/reading.h"

namespace {

using ambrecht::ComMultiRunner;
using models::RunConfig;

// Tests the runner that splits a multi-case run into one sub-run per case, from the small parts
// upward: names and pool size, then _prepare_case_configs(), which gives a case its own folder
// with a workbook copy, then _aggregate() fed with finished fakes, and last run(), stop() and
// force_finish() with real processes. The fixtures share a runfix::Folder that holds workbooks,
// case folders and merged files. In whole runs a scenario text can set what the engine does for a
// case, and the outcome is read from the log, the case failures and the merged results.
const QString THREE = QStringLiteral(VANTREL_FIXTURES_DIR "/drovana/three_cases.xlsx");
const QString EIGHT = QStringLiteral(VANTREL_FIXTURES_DIR "/ambrecht/eight_cases.xlsx");
const QString NO_SETTINGS = QStringLiteral(VANTREL_FIXTURES_DIR "/ambrecht/no_settings.xlsx");
const QString NO_SELECT = QStringLiteral(VANTREL_FIXTURES_DIR "/ambrecht/no_select.xlsx");
const QString SELECT_WITHOUT_VALUE = QStringLiteral(VANTREL_FIXTURES_DIR "/ambrecht/select_without_value.xlsx");

// Compares workbooks by raw bytes, so even a change that leaves the cell values alone can show. A
// file that cannot be opened reads as empty.
QByteArray read_all(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QStringList names(const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths) out << QFileInfo(p).fileName();
    return out;
}

// Keeps the order of the entries. A case appears once for each of its files that gave an entry, so
// the list shows both the case order and which case a file was credited to.
QStringList labels(const std::vector<harlowen::CaseResult>& cases) {
    QStringList out;
    for (const auto& c : cases) out << c.label;
    return out;
}

// Each "_case<n>" in the name is replaced, not just the last: with case 4, a_case12_b_case1
// becomes a_case4_b_case4. The underscore belongs to the tag, so "case1_results.csv" counts as
// untagged and gets "_case5" before "_results.csv". That ending is found regardless of letter case
// and kept as written.
TEST(CaseResultName, TagsAreReplacedOrAdded) {
    struct Row {
        const char* name;
        int case_idx;
        const char* merged;
    } rows[] = {
        {"x_case1_results.csv", 4, "x_case4_results.csv"},
        {"a_case12_b_case1_results.csv", 4, "a_case4_b_case4_results.csv"},
        {"thru_case3_results.csv", 3, "thru_case3_results.csv"},
        // no tag: one is added, so two cases' "x_results.csv" stay apart
        {"x_results.csv", 4, "x_case4_results.csv"},
        {"_results.csv", 2, "_case2_results.csv"},
        {"x_RESULTS.CSV", 2, "x_case2_RESULTS.CSV"},
        {"case1_results.csv", 5, "case1_case5_results.csv"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ambrecht::case_result_name(QString::fromUtf8(r.name), r.case_idx), QString::fromUtf8(r.merged))
            << r.name;
    }
}

// The pool is max_parallel cut to the number of cases, and at least 1: two cases with 4 allowed
// give 2, four cases with 3 allowed give 3, and a limit of 0 or -2 or an empty case list gives 1.
TEST(ComMultiRunner, PoolSizeAndFreshFields) {
    struct Row {
        std::vector<int> cases;
        int max_parallel;
        int pool;
    } rows[] = {{{1, 2}, 4, 2}, {{1, 2, 3}, 0, 1}, {{1, 2, 3}, -2, 1}, {{}, 3, 1}, {{1, 2, 3, 4}, 3, 3}};
    for (const Row& r : rows) {
        RunConfig cfg;
        ComMultiRunner m(cfg, r.cases, r.max_parallel);
        EXPECT_EQ(m.max_parallel(), r.pool) << r.cases.size() << " cases, max " << r.max_parallel;
    }
    // The runner must hold its own copy in the given order: the 7 added afterwards may not show
    // up, and 3, 1 may not be sorted.
    std::vector<int> given{3, 1};
    ComMultiRunner m(RunConfig{}, given, 2);
    given.push_back(7);
    EXPECT_EQ(m.case_numbers(), (std::vector<int>{3, 1}));
    // Until a run has ended there is no exit code at all, so a runner that was not started cannot
    // be mistaken for one that returned 0.
    EXPECT_EQ(m.exit_code, std::nullopt);
    EXPECT_TRUE(m.results.empty());
    EXPECT_TRUE(m.stdout_lines().isEmpty());
    EXPECT_TRUE(m.cases.empty());
    EXPECT_TRUE(m.csv_paths.isEmpty());
    EXPECT_EQ(m.run_time_min, 0.0);
    EXPECT_FALSE(m.aborted);
    EXPECT_EQ(m.error_msg, std::nullopt);
}

// install_parallel_runner() comes first so that create_runner() has the parallel runner to choose.
// Three workers are allowed but two cases are selected, hence a pool of 2.
TEST(ComMultiRunner, CreateRunnerChoosesTheParallelRunner) {
    ambrecht::install_parallel_runner();
    RunConfig cfg;
    cfg.parallel = 3;
    cfg.selected_cases = {1, 3};
    auto runner = drovana::create_runner(cfg);
    auto* multi = dynamic_cast<ComMultiRunner*>(runner.get());
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(multi->case_numbers(), (std::vector<int>{1, 3}));
    EXPECT_EQ(multi->max_parallel(), 2);
    // Calibration takes precedence: with the same cases and the same parallel value, the run is no
    // longer split.
    cfg.calibration_mode = true;
    EXPECT_EQ(dynamic_cast<ComMultiRunner*>(drovana::create_runner(cfg).get()), nullptr);
}

// Tests that call _prepare_case_configs() directly can look into the case folders, which a whole
// run normally removes at its end. They therefore have to call _cleanup_tmpdirs() themselves.
class Prepare : public ::testing::Test {
protected:
    runfix::Folder folder;
};

TEST_F(Prepare, CaseFolderHoldsARewrittenCopyAndAnEmptyResultsFolder) {
    const QString wb = folder.workbook(THREE, QStringLiteral("work"), QStringLiteral("cfg.xlsx"));
    const QByteArray before = read_all(wb);
    RunConfig base = folder.config(wb);
    base.result_dir = QDir(folder.root).filePath(QStringLiteral("merged"));
    base.expected_cases = 3;
    base.parallel = 2;
    // Neither sorted nor counted from 1, so mixing up position and case number shows: index 0
    // belongs to case 5, in the prepared pairs and in tmpdirs() alike.
    base.selected_cases = {5, 2, 3};
    base.fext_files = {QStringLiteral("/x/f1.s4p"), QStringLiteral("/x/f2.s4p")};
    base.quiet_seconds = 7;
    ComMultiRunner m(base, {5, 2, 3}, 2);

    const auto prepared = m._prepare_case_configs();
    ASSERT_EQ(prepared.size(), 3u);
    EXPECT_EQ(prepared[0].first, 5);
    EXPECT_EQ(prepared[1].first, 2);
    EXPECT_EQ(prepared[2].first, 3);
    ASSERT_EQ(m.tmpdirs().size(), 3);

    for (std::size_t k = 0; k < prepared.size(); ++k) {
        const int i = prepared[k].first;
        const RunConfig& c = prepared[k].second;
        const QString dir = m.tmpdirs()[static_cast<qsizetype>(k)];
        EXPECT_TRUE(QFileInfo(dir).fileName().startsWith(QStringLiteral("com_case_%1_").arg(i))) << dir.toStdString();
        EXPECT_EQ(QFileInfo(dir).absolutePath(), QFileInfo(folder.tmpdir).absoluteFilePath());
        // The list is exact, so a backup or temporary file left over from rewriting the copy would
        // fail here.
        EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  (QStringList{QStringLiteral("cfg.xlsx"), QStringLiteral("results")}));
        EXPECT_TRUE(QDir(QDir(dir).filePath(QStringLiteral("results"))).isEmpty());

        const QString copy = QDir(dir).filePath(QStringLiteral("cfg.xlsx"));
        const auto settings = tolvane::read_com_settings(copy);
        EXPECT_EQ(settings.get(QStringLiteral("z_p select")), QStringLiteral("[%1]").arg(i));
        // The workbook setting carries a trailing slash, while result_dir of the sub-run's config
        // below names the same folder without one.
        EXPECT_EQ(settings.get(QStringLiteral("RESULT_DIR")), QDir(dir).filePath(QStringLiteral("results")) + "/");
        EXPECT_EQ(settings.get(QStringLiteral("f_b")), QStringLiteral("53.125"));

        // Starting from base and changing five fields makes the comparison cover the rest too:
        // fext_files, quiet_seconds and the others must be passed on as they are. What comes out
        // is a plain single-case run, with parallel at 1 so there is nothing left to split.
        RunConfig expected = base;
        expected.config_file = copy;
        expected.result_dir = QDir(dir).filePath(QStringLiteral("results"));
        expected.expected_cases = 1;
        expected.parallel = 1;
        expected.selected_cases = {i};
        EXPECT_EQ(c, expected) << "case " << i;
    }
    // The user's workbook must stay the same byte for byte, and rewriting the copies may leave no
    // backup beside it or in the temporary folder.
    EXPECT_EQ(read_all(wb), before);
    EXPECT_EQ(QDir(QFileInfo(wb).absolutePath()).entryList({QStringLiteral("*.bak")}, QDir::Files), QStringList{});
    EXPECT_EQ(QDir(folder.tmpdir).entryList({QStringLiteral("*.bak")}, QDir::Files), QStringList{});

    m._cleanup_tmpdirs();
    EXPECT_TRUE(m.tmpdirs().isEmpty());
    EXPECT_TRUE(folder.case_folders().isEmpty());
    m._cleanup_tmpdirs();  // nothing left: nothing happens
    EXPECT_TRUE(m.tmpdirs().isEmpty());
}

TEST_F(Prepare, ACopyWithoutCaseSelectionGetsTheKeywordInserted) {
    const QString wb = folder.workbook(NO_SELECT);
    const QByteArray before = read_all(wb);
    ComMultiRunner m(folder.config(wb), {3, 1}, 2);
    const auto prepared = m._prepare_case_configs();
    ASSERT_EQ(prepared.size(), 2u);
    for (const auto& [i, c] : prepared) {
        // Fetches the whole row because the column matters as well as the value: an inserted
        // keyword has its value in USER_INSERT_VAL_COL.
        std::optional<tolvane::ComSettingRow> select;
        for (const auto& row : tolvane::read_all_com_settings(c.config_file))
            if (row.keyword == QStringLiteral("z_p select")) select = row;
        ASSERT_TRUE(select.has_value()) << i;
        EXPECT_EQ(select->value, QStringLiteral("[%1]").arg(i));
        EXPECT_EQ(select->col_val, tolvane::USER_INSERT_VAL_COL);
        // the rest of the copy is the original's
        EXPECT_EQ(tolvane::read_com_settings(c.config_file).get(QStringLiteral("z_p (TX)")),
                  QStringLiteral("[12 30 45; 1.8 1.8 1.8]"));
        EXPECT_EQ(QDir(QFileInfo(c.config_file).absolutePath()).entryList({QStringLiteral("*.bak")}, QDir::Files),
                  QStringList{});
    }
    EXPECT_EQ(read_all(wb), before);
    m._cleanup_tmpdirs();
}

// Without an exe but with a MATLAB path the mode is matlab. The default script has to be looked
// for beside the original workbook, because config_file of a sub-run points into a case folder
// that holds no script. A script given by the caller is passed on unchanged.
TEST_F(Prepare, ModeBWithoutScriptUsesTheDefaultScriptBesideTheOriginalWorkbook) {
    const QString wb = folder.workbook(THREE);
    RunConfig base = folder.config(wb);
    base.exe_path.reset();
    base.matlab_exe = QStringLiteral("/opt/matlab/bin/matlab");
    ComMultiRunner m(base, {1, 2}, 2);
    const auto prepared = m._prepare_case_configs();
    for (const auto& [i, c] : prepared) {
        EXPECT_EQ(c.mode(), QStringLiteral("matlab"));
        EXPECT_EQ(c.script_file, QDir(QFileInfo(wb).absolutePath()).filePath(QStringLiteral("com_ieee8023_4p14p0.m")));
    }
    base.script_file = QStringLiteral("/scripts/my_engine.m");
    ComMultiRunner given(base, {1}, 1);
    EXPECT_EQ(given._prepare_case_configs()[0].second.script_file, QStringLiteral("/scripts/my_engine.m"));
    m._cleanup_tmpdirs();
    given._cleanup_tmpdirs();
}

TEST_F(Prepare, FailuresEndTheRunBeforeAnyCaseStarts) {
    // All three rows fail while the copies are prepared. run() then returns -1 with error_msg set
    // and leaves exit_code empty, which tells this apart from a run whose cases failed: there
    // exit_code is -1 and error_msg stays empty.
    struct Row {
        QString workbook;
        QString message_start;
    } rows[] = {
        {QDir(folder.root).filePath(QStringLiteral("absent/cfg.xlsx")), QStringLiteral("准备并行配置失败: No such file")},
        {folder.workbook(NO_SETTINGS), QStringLiteral("准备并行配置失败: Excel 文件中未找到 COM_Settings 工作表")},
        // a selection the copy cannot take would run the engine's default case in every copy
        {folder.workbook(SELECT_WITHOUT_VALUE, QStringLiteral("unset")),
         QStringLiteral("准备并行配置失败: 工作簿副本的 \"z_p select\" 无法设为 [1]")},
    };
    for (const Row& r : rows) {
        runfix::Log log;
        std::atomic<int> progress_calls{0};
        ComMultiRunner m(folder.config(r.workbook), {1, 2}, 2);
        m.on_log_line = [&](const QString& l) { log.add(l); };
        m.on_progress = [&](int, double) { ++progress_calls; };
        EXPECT_EQ(m.run(), -1);
        ASSERT_TRUE(m.error_msg.has_value());
        EXPECT_TRUE(m.error_msg->startsWith(r.message_start)) << m.error_msg->toStdString();
        // Exactly two lines: the start and the error. There is no outcome per case and no closing
        // line with time and exit code.
        EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("[multi] 2 个 case 并行启动，max_parallel=2"),
                                            QStringLiteral("[multi] ERROR: ") + *m.error_msg}));
        EXPECT_EQ(m.exit_code, std::nullopt);
        EXPECT_EQ(m.run_time_min, 0.0);
        EXPECT_FALSE(m.aborted);
        EXPECT_EQ(progress_calls.load(), 0);
        // The last row fails on a copy that has already been made, so the case folders must be
        // removed on this path too.
        EXPECT_TRUE(folder.case_folders().isEmpty()) << folder.case_folders().join(' ').toStdString();
    }
}

// A finished sub-run as merging sees it.
class FakeRun : public drovana::EngineRunner {
public:
    // The overrides do nothing because _aggregate() takes runs that have already ended. The tests
    // fill in lines, csv_paths and incomplete by hand to describe how such a run went.
    int run() override { return 0; }
    void stop() override {}
    void force_finish() override {}
    QStringList stdout_lines() const override { return lines; }
    QStringList lines;
};

class Merge : public ::testing::Test {
protected:
    // Writes a CSV whose COM_dB value is its own file name, so an entry still tells which source
    // file it came from after merging has renamed that file. Without with_row only the header is
    // written: such a file is moved like the others but gives no entry.
    QString result_file(const QString& case_dir, const QString& name, bool with_row = true) {
        const QString path = QDir(QDir(folder.root).filePath(case_dir)).filePath(name);
        runfix::write_file(path, with_row ? QByteArray("COM_dB,ERL\n") + name.toUtf8() + ",11\n" : QByteArray("COM_dB,ERL\n"));
        return path;
    }
    runfix::Folder folder;
};

TEST_F(Merge, CasesInOrderWithDistinctNamesInTheResultFolder) {
    FakeRun r1, r2;
    r1.lines = {QStringLiteral("COM = 1.5 dB"), QStringLiteral("one")};
    r2.lines = {QStringLiteral("COM = 2.5 dB"), QStringLiteral("two")};
    const QString dup = result_file("c1/results", "thru_case1_results.csv");
    // Five paths that must end as three files: the repeated one counts once, and the one that was
    // never written is left out.
    r1.csv_paths = {dup,
                    result_file("c1/results", "x_results.csv"),
                    dup,  // the same file found twice
                    result_file("c1/results", "empty_case1_results.csv", false),
                    QDir(folder.root).filePath(QStringLiteral("c1/results/gone_results.csv"))};
    // Both x files want the same merged name. x_results.csv comes first and becomes
    // x_case2_results.csv, so the file that already had that name moves aside to
    // x_2_case2_results.csv. thru_case7 becomes thru_case2, because the number in the source name
    // does not count, only the case the sub-run was for.
    r2.csv_paths = {result_file("c2/results", "x_results.csv"), result_file("c2/results", "thru_case7_results.csv"),
                    result_file("c2/results", "x_case2_results.csv")};
    r2.incomplete = true;  // its quiet period ended it short of its case

    const QString merged = QDir(folder.root).filePath(QStringLiteral("out/merged"));
    RunConfig base;
    base.result_dir = merged;
    ComMultiRunner m(base, {2, 1}, 2);
    // Case 2 is handed over first, yet lines, files and entries must come out with case 1 first.
    m._aggregate({{2, &r2}, {1, &r1}});

    EXPECT_EQ(m.stdout_lines(), (QStringList{QStringLiteral("COM = 1.5 dB"), QStringLiteral("one"),
                                             QStringLiteral("COM = 2.5 dB"), QStringLiteral("two")}));
    // Both sub-runs print a COM value, 1.5 and then 2.5 in case order; the later one stays.
    EXPECT_EQ(m.results.get(QStringLiteral("COM")), 2.5);
    // One incomplete sub-run is enough to mark the whole merge, although r1 has no such mark.
    EXPECT_TRUE(m.incomplete);
    EXPECT_EQ(names(m.csv_paths),
              (QStringList{"thru_case1_results.csv", "x_case1_results.csv", "empty_case1_results.csv",
                           "x_case2_results.csv", "thru_case2_results.csv", "x_2_case2_results.csv"}));
    for (const QString& p : m.csv_paths) {
        EXPECT_EQ(QFileInfo(p).absolutePath(), QFileInfo(merged).absoluteFilePath());
        EXPECT_TRUE(QFileInfo(p).isFile()) << p.toStdString();
    }
    // every readable file of a case is one entry, labelled by its own case
    EXPECT_EQ(labels(m.cases), (QStringList{"Case 1", "Case 1", "Case 2", "Case 2", "Case 2"}));
    ASSERT_EQ(m.cases.size(), 5u);
    EXPECT_EQ(m.cases[2].fields.get(QStringLiteral("COM_dB")), QStringLiteral("x_results.csv"));
    EXPECT_EQ(m.cases[3].fields.get(QStringLiteral("COM_dB")), QStringLiteral("thru_case7_results.csv"));
    EXPECT_EQ(m.cases[4].fields.get(QStringLiteral("COM_dB")), QStringLiteral("x_case2_results.csv"));
    // Merging moves the files, so the source is gone from the case folder.
    EXPECT_FALSE(QFileInfo(dup).exists());
}

TEST_F(Merge, WithoutAResultFolderFilesGoBesideTheWorkbook) {
    // The case folders are removed after merging: the files must not stay in
    // them. They go where the result search of a single run on the original
    // workbook looks first, its folder's "results".
    FakeRun r3;
    const QString a = result_file("c3/results", "thru_case1_results.csv");
    const QString b = result_file("c3/results", "x_results.csv");
    r3.csv_paths = {a, b};
    RunConfig base;
    base.config_file = QDir(folder.root).filePath(QStringLiteral("work/setup.xlsx"));
    ComMultiRunner m(base, {3}, 1);
    // The first file's tag says case 1, but the sub-run was for case 3, so both files and both
    // labels must say 3.
    m._aggregate({{3, &r3}});
    const QString kept = QDir(folder.root).filePath(QStringLiteral("work/results"));
    EXPECT_EQ(m.csv_paths, (QStringList{QDir(kept).filePath(QStringLiteral("thru_case3_results.csv")),
                                        QDir(kept).filePath(QStringLiteral("x_case3_results.csv"))}));
    for (const QString& p : m.csv_paths) EXPECT_TRUE(QFileInfo(p).isFile()) << p.toStdString();
    EXPECT_EQ(labels(m.cases), (QStringList{"Case 3", "Case 3"}));
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_FALSE(m.incomplete);
}

// A plain file stands where the parent folder would have to be, so making the result folder fails
// for certain. A folder the caller asked for is binding and the failure is thrown; when none was
// asked for, a blocked folder beside the workbook is tolerated, as
// WithoutAResultFolderEveryReportedFileOutlastsTheRun shows.
TEST_F(Merge, AResultFolderThatCannotBeMadeEndsMerging) {
    runfix::write_file(QDir(folder.root).filePath(QStringLiteral("blocker")), "file, not folder");
    RunConfig base;
    base.result_dir = QDir(folder.root).filePath(QStringLiteral("blocker/merged"));
    FakeRun r1;
    r1.lines = {QStringLiteral("one")};
    ComMultiRunner m(base, {1}, 1);
    EXPECT_THROW(m._aggregate({{1, &r1}}), support::OSError);
    EXPECT_TRUE(m.results.empty());
}

// Whole runs with the stand-in engine.
class ParallelRun : public ::testing::Test {
protected:
    // A fatal failure in SetUp skips the test body, so an engine that is absent or not executable
    // gives one clear failure instead of many misleading ones.
    void SetUp() override { ASSERT_TRUE(QFileInfo(runfix::standin_path()).isExecutable()); }
    // Connects both callbacks to the fixture's records. Cases run side by side, so reports may
    // come from different threads and each push into progress takes progress_mutex. The lambdas
    // hold this, which is fine as long as the runner is a local of the test and goes before the
    // fixture does.
    void attach(ComMultiRunner& m) {
        m.on_log_line = [this](const QString& l) { log.add(l); };
        m.on_progress = [this](int done, double ts) {
            std::lock_guard<std::mutex> g(progress_mutex);
            progress.push_back({done, ts});
        };
    }
    // Picks the lines of the parallel runner itself; lines from a case start with "[case" instead.
    // A run that got past preparation logs one start line, one outcome per case and one closing
    // line, which is why the tests take the outcomes with mid(1, n).
    QStringList multi_lines() const { return log.starting_with(QStringLiteral("[multi]")); }

    runfix::Folder folder;
    runfix::Log log;
    std::mutex progress_mutex;
    std::vector<std::pair<int, double>> progress;
};

TEST_F(ParallelRun, ThreeCasesOnTwoWorkersOneExitingWithCode2) {
    // cases 1 and 3 keep running after their results, until the run ends them
    folder.case_scenario(1, QStringLiteral("engine\nsleep 1.5\n"));
    folder.case_scenario(2, QStringLiteral("line case two gives up\nexit 2\n"));
    folder.case_scenario(3, QStringLiteral("engine\nsleep 1.5\n"));
    RunConfig base = folder.config(folder.workbook(THREE));
    const QString merged = QDir(folder.root).filePath(QStringLiteral("merged"));
    base.result_dir = merged;
    base.parallel = 2;
    base.selected_cases = {1, 2, 3};
    ComMultiRunner m(base, {1, 2, 3}, 2);
    attach(m);

    // A single failed case turns the whole result into -1. The engine's own code 2 is kept in
    // case_failures, and error_msg stays empty because the run itself did not fail.
    EXPECT_EQ(m.run(), -1);
    EXPECT_EQ(m.exit_code, -1);
    EXPECT_EQ(m.error_msg, std::nullopt);
    EXPECT_FALSE(m.aborted);
    EXPECT_GT(m.run_time_min, 0.0);

    const QStringList multi = multi_lines();
    ASSERT_EQ(multi.size(), 5) << multi.join('\n').toStdString();
    EXPECT_EQ(multi.first(), QStringLiteral("[multi] 3 个 case 并行启动，max_parallel=2"));
    QStringList outcomes = multi.mid(1, 3);
    // Outcomes are logged as the cases end, an order that can differ from run to run, so they are
    // sorted before comparing.
    outcomes.sort();
    EXPECT_EQ(outcomes, (QStringList{"[multi] case 1 OK", "[multi] case 2 FAIL exit=2 err=None", "[multi] case 3 OK"}));
    EXPECT_EQ(m.case_failures, (std::vector<ambrecht::CaseFailure>{{2, 2, std::nullopt}}));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\[multi\] 全部完成 elapsed=\d+\.\ds exit_code=-1$)"))
                    .match(multi.last())
                    .hasMatch())
        << multi.last().toStdString();

    // each case's lines carry its prefix; the merged engine lines do not
    EXPECT_TRUE(log.lines().contains(QStringLiteral("[case 2] case two gives up")));
    for (int i = 1; i <= 3; ++i) {
        EXPECT_FALSE(log.starting_with(QStringLiteral("[case %1] [diag] cmd_line=").arg(i)).isEmpty()) << i;
    }
    // Merged lines go by case number, not by time: case 2 gives up without waiting for anything,
    // yet its line has to stand between those of cases 1 and 3.
    const QStringList out = m.stdout_lines();
    const qsizetype c1 = out.indexOf(QStringLiteral("Case 1 of 3"));
    const qsizetype c2 = out.indexOf(QStringLiteral("case two gives up"));
    const qsizetype c3 = out.indexOf(QStringLiteral("Case 3 of 3"));
    EXPECT_TRUE(c1 >= 0 && c1 < c2 && c2 < c3) << out.join('\n').toStdString();
    for (const QString& l : out) EXPECT_FALSE(l.startsWith(QStringLiteral("[case"))) << l.toStdString();

    // Case 2 wrote no file and so has no entry, which puts case 3 at index 1. Its "case" field
    // comes from the CSV and confirms that the copy really selected case 3.
    EXPECT_EQ(labels(m.cases), (QStringList{"Case 1", "Case 3"}));
    EXPECT_EQ(m.cases[1].fields.get(QStringLiteral("case")), QStringLiteral("3"));
    EXPECT_EQ(names(m.csv_paths), (QStringList{"thru_case1_results.csv", "thru_case3_results.csv"}));
    for (const QString& p : m.csv_paths) EXPECT_EQ(QFileInfo(p).absolutePath(), QFileInfo(merged).absoluteFilePath());
    EXPECT_TRUE(m.results.at(QStringLiteral("COM")).has_value());

    // one report per returned case with the count so far, non-decreasing times
    std::lock_guard<std::mutex> g(progress_mutex);
    ASSERT_FALSE(progress.empty());
    // The count is of cases that have ended, not of those that succeeded: it reaches 3 although
    // case 2 failed.
    EXPECT_EQ(progress.back().first, 3);
    std::set<int> counts;
    for (std::size_t k = 0; k < progress.size(); ++k) {
        counts.insert(progress[k].first);
        if (k) {
            EXPECT_GE(progress[k].first, progress[k - 1].first);
            EXPECT_GE(progress[k].second, progress[k - 1].second);
        }
    }
    // Neighbouring reports may be equal, so a count can come more than once, but none of the three
    // may be skipped.
    EXPECT_TRUE(counts.count(1) && counts.count(2) && counts.count(3));
    EXPECT_GT(progress.back().second, 0.0);
    EXPECT_TRUE(folder.case_folders().isEmpty());
}

// Which case failed and with what code, beside the run's own -1: a case that
// fails after writing its file (still merged), and every case failing.
TEST_F(ParallelRun, EachFailedCaseIsKeptWithItsOwnExitCode) {
    // Cases without a scenario run the engine's default behaviour and succeed, so in the first row
    // only case 2 fails. It appears both as a failure and as a merged entry, because it wrote its
    // file before exiting with 2.
    const struct {
        std::map<int, QString> scenarios;
        std::vector<ambrecht::CaseFailure> failures;
        QStringList merged;
    } runs[] = {
        {{{2, QStringLiteral("engine\nexit 2\n")}}, {{2, 2, std::nullopt}}, {"Case 1", "Case 2", "Case 3"}},
        {{{1, QStringLiteral("exit 1\n")}, {2, QStringLiteral("exit 1\n")}, {3, QStringLiteral("exit 1\n")}},
         {{1, 1, std::nullopt}, {2, 1, std::nullopt}, {3, 1, std::nullopt}},
         {}},
    };
    for (const auto& r : runs) {
        // Each row gets a folder of its own instead of the fixture's, so scenarios and merged
        // files of the first row cannot reach the second.
        runfix::Folder f;
        for (const auto& [n, text] : r.scenarios) f.case_scenario(n, text);
        RunConfig base = f.config(f.workbook(THREE));
        base.result_dir = QDir(f.root).filePath(QStringLiteral("merged"));
        // The cases are given as 3, 1, 2, while failures and entries are expected by case number.
        ComMultiRunner m(base, {3, 1, 2}, 3);
        EXPECT_EQ(m.run(), -1);
        EXPECT_EQ(m.exit_code, -1);
        EXPECT_EQ(m.error_msg, std::nullopt);
        EXPECT_EQ(m.case_failures, r.failures);
        EXPECT_EQ(labels(m.cases), r.merged);
    }
}

TEST_F(ParallelRun, TheAutomationSpreadsheetOfTheRunGoesOnceEveryCaseHasEnded) {
    // While the cases run, the COM launcher (900) starts a spreadsheet for one
    // of them. The user's own spreadsheet (100) and an automation one from
    // before the run (120) stay.
    const std::string automation = R"("C:\Office\EXCEL.EXE" /automation -Embedding)";
    // Shared with the runner, so the test can still read the recorded kills after the run.
    auto machine = std::make_shared<drovana_test::FakeProcesses>();
    machine->table = {{"EXCEL.EXE", 100}, {"EXCEL.EXE", 120, 900, 1.0, automation}};
    // Adds process 150 when it is neither in the table nor already killed, so it appears once and
    // does not come back. It has the same parent and command line as 120; what sets it apart is
    // its start time, the present moment against 1.0.
    machine->before_table = [&automation](drovana_test::FakeProcesses& m) {
        if (std::any_of(m.table.begin(), m.table.end(), [](const drovana_test::Proc& p) { return p.pid == 150; }) ||
            std::count(m.killed.begin(), m.killed.end(), 150) > 0)
            return;
        const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
        m.table.push_back({"EXCEL.EXE", 150, 900, now, automation});
    };
    // Case 2 starts its work a second later, so case 1 can be done while the other case may still
    // need the spreadsheet.
    folder.case_scenario(2, QStringLiteral("sleep 1\nengine\n"));
    RunConfig base = folder.config(folder.workbook(THREE));
    base.result_dir = QDir(folder.root).filePath(QStringLiteral("merged"));
    ComMultiRunner m(base, {1, 2}, 2, machine);
    EXPECT_EQ(m.run(), 0);
    const std::vector<drovana::Pid> kills = machine->sorted_kills();
    // Exactly one kill: the two sub-runs must not each end it on their own account.
    EXPECT_EQ(std::count(kills.begin(), kills.end(), 150), 1);
    EXPECT_EQ(std::count(kills.begin(), kills.end(), 100), 0);
    EXPECT_EQ(std::count(kills.begin(), kills.end(), 120), 0);
}

TEST_F(ParallelRun, AllCasesSucceedWhateverTheCallbacksThrow) {
    RunConfig base = folder.config(folder.workbook(THREE));
    base.result_dir = QDir(folder.root).filePath(QStringLiteral("merged"));
    ComMultiRunner m(base, {3, 1, 2}, 3);
    std::atomic<int> progress_calls{0};
    // The line is recorded before the throw, so the log can still be checked. An exception from
    // either callback must not reach the run: all cases succeed, and progress keeps being reported
    // after the first throw.
    m.on_log_line = [this](const QString& l) {
        log.add(l);
        throw std::runtime_error("log consumer broke");
    };
    m.on_progress = [&](int, double) {
        ++progress_calls;
        throw std::runtime_error("progress consumer broke");
    };
    EXPECT_EQ(m.run(), 0);
    EXPECT_EQ(m.exit_code, 0);
    EXPECT_EQ(m.error_msg, std::nullopt);
    const QStringList multi = multi_lines();
    ASSERT_EQ(multi.size(), 5);
    EXPECT_EQ(multi.first(), QStringLiteral("[multi] 3 个 case 并行启动，max_parallel=3"));
    EXPECT_TRUE(multi.last().endsWith(QStringLiteral("s exit_code=0")));
    EXPECT_EQ(labels(m.cases), (QStringList{"Case 1", "Case 2", "Case 3"}));
    EXPECT_TRUE(m.case_failures.empty());
    EXPECT_GE(progress_calls.load(), 3);
    EXPECT_TRUE(folder.case_folders().isEmpty());
}

TEST_F(ParallelRun, StopDuringTheRunEndsRunningCasesAndStartsNoOther) {
    for (int i = 1; i <= 4; ++i) {
        // The process writes its pid file and then hangs, so it does not end by itself within the
        // test, and the file shows that the case was started at all.
        folder.case_scenario(i, QStringLiteral("pidfile %1\nline waiting\nhang\n").arg(folder.pid_file(i)));
    }
    RunConfig base = folder.config(folder.workbook(EIGHT));
    ComMultiRunner m(base, {1, 2, 3, 4}, 2);
    attach(m);
    int ret = 0;
    std::thread t([&] { ret = m.run(); });
    // Waits until both workers are busy, with cases 3 and 4 still queued. A stop before that could
    // catch case 1 or 2 ahead of its launch and change the expected outcomes.
    ASSERT_TRUE(runfix::wait_until([&] { return folder.read_pid(1) > 0 && folder.read_pid(2) > 0; }, 20));
    const long p1 = folder.read_pid(1), p2 = folder.read_pid(2);
    const auto stop_at = std::chrono::steady_clock::now();
    m.stop();
    t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stop_at, std::chrono::seconds(8));

    EXPECT_EQ(ret, -1);
    EXPECT_EQ(m.exit_code, -1);
    EXPECT_TRUE(m.aborted);
    EXPECT_EQ(m.error_msg, std::nullopt);
    QStringList outcomes = multi_lines().mid(1, 4);
    outcomes.sort();
    // Two ways to end: a running case is cut off and reports exit -1 without an error text, while
    // a queued one gets no process and reports the reason instead of a code.
    EXPECT_EQ(outcomes, (QStringList{"[multi] case 1 FAIL exit=-1 err=None", "[multi] case 2 FAIL exit=-1 err=None",
                                     "[multi] case 3 EXCEPTION: Stopped before launch",
                                     "[multi] case 4 EXCEPTION: Stopped before launch"}));
    EXPECT_FALSE(QFileInfo::exists(folder.pid_file(3)));
    EXPECT_FALSE(QFileInfo::exists(folder.pid_file(4)));
    // The system may take a moment to remove an ended process, so this polls instead of looking
    // once.
    EXPECT_TRUE(testsupport::eventually([&] { return !runfix::process_alive(p1); }));
    EXPECT_TRUE(testsupport::eventually([&] { return !runfix::process_alive(p2); }));
    EXPECT_TRUE(multi_lines().last().endsWith(QStringLiteral("s exit_code=-1")));
    EXPECT_TRUE(folder.case_folders().isEmpty());
}

TEST_F(ParallelRun, StopBeforeTheRunStartsNoCase) {
    ComMultiRunner m(folder.config(folder.workbook(THREE)), {1, 2}, 2);
    attach(m);
    // A stop that comes before run() has to be remembered; if run() cleared it on entry, both
    // cases would start.
    m.stop();
    EXPECT_EQ(m.run(), -1);
    EXPECT_TRUE(m.aborted);
    QStringList outcomes = multi_lines().mid(1, 2);
    outcomes.sort();
    EXPECT_EQ(outcomes, (QStringList{"[multi] case 1 EXCEPTION: Stopped before launch",
                                     "[multi] case 2 EXCEPTION: Stopped before launch"}));
    // The start line, two outcomes and the closing line: a stopped run is still logged from start
    // to end.
    EXPECT_EQ(multi_lines().size(), 4);
    const std::optional<QString> stopped = QStringLiteral("Stopped before launch");
    // No process means no exit code, so the failure holds nullopt and a text, the reverse of a
    // case that ran and exited with an error.
    EXPECT_EQ(m.case_failures, (std::vector<ambrecht::CaseFailure>{{1, std::nullopt, stopped}, {2, std::nullopt, stopped}}));
    EXPECT_TRUE(m.cases.empty());
    EXPECT_TRUE(m.stdout_lines().isEmpty());
    EXPECT_TRUE(log.starting_with(QStringLiteral("[case")).isEmpty());
    EXPECT_TRUE(folder.case_folders().isEmpty());
}

TEST_F(ParallelRun, ForceFinishKeepsWhatIsDoneAndLaterCasesStillRun) {
    // case 1 writes its results and keeps running (figures left open); case 2
    // starts on the same worker afterwards
    folder.case_scenario(1, QStringLiteral("pidfile %1\nengine\nhang\n").arg(folder.pid_file(1)));
    RunConfig base = folder.config(folder.workbook(THREE));
    base.result_dir = QDir(folder.root).filePath(QStringLiteral("merged"));
    // With a single worker, case 2 can only start once case 1 has ended, and that takes
    // force_finish(), since case 1 hangs.
    ComMultiRunner m(base, {1, 2}, 1);
    attach(m);
    int ret = 0;
    std::thread t([&] { ret = m.run(); });
    ASSERT_TRUE(runfix::wait_until([&] { return folder.read_pid(1) > 0; }, 20));
    // The pid file is written before the results, so this call may come while the engine is still
    // at work. Case 1 must have its entry all the same.
    m.force_finish();
    t.join();
    // Unlike stop(), force_finish() counts as success: the result is 0, aborted stays false and
    // the queued case still runs.
    EXPECT_EQ(ret, 0);
    EXPECT_FALSE(m.aborted);
    EXPECT_EQ(labels(m.cases), (QStringList{"Case 1", "Case 2"}));
    EXPECT_TRUE(testsupport::eventually([&] { return !runfix::process_alive(folder.read_pid(1)); }));
}

TEST_F(ParallelRun, ACaseNeverCountsOrCollectsItsSiblingsFiles) {
    // The result search also walks the process's current folder; here that
    // folder holds every case folder. Case 1 is done long before case 2.
    const QString here = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.tmpdir));
    // Leaves case 2 without a file of its own for at least 2.5 seconds. If its search took the
    // file of case 1 for its own, it could end too early and report the wrong figures.
    folder.case_scenario(2, QStringLiteral("sleep 2.5\nengine\n"));
    RunConfig base = folder.config(folder.workbook(THREE));
    base.result_dir = QDir(folder.root).filePath(QStringLiteral("merged"));
    ComMultiRunner m(base, {1, 2}, 2);
    attach(m);
    const int ret = m.run();
    // Put back before the checks, because a failing ASSERT leaves the test at once and later tests
    // would then run in this folder.
    QDir::setCurrent(here);
    EXPECT_EQ(ret, 0) << multi_lines().join('\n').toStdString();
    EXPECT_EQ(labels(m.cases), (QStringList{"Case 1", "Case 2"}));
    ASSERT_EQ(m.cases.size(), 2u);
    EXPECT_EQ(m.cases[1].fields.get(QStringLiteral("case")), QStringLiteral("2"));
    EXPECT_EQ(names(m.csv_paths), (QStringList{"thru_case1_results.csv", "thru_case2_results.csv"}));
    EXPECT_TRUE(m.stdout_lines().contains(QStringLiteral("Case 2 of 3")));
}

TEST_F(ParallelRun, WithoutAResultFolderEveryReportedFileOutlastsTheRun) {
    struct Row {
        const char* name;
        bool blocked;  // a file named "results" beside the workbook: nothing can be moved there
    } rows[] = {{"kept beside the workbook", false}, {"left in the case folders", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The workbook folder is named after the row. In a shared one, the "results" folder made
        // by the first row would stand where the second needs to put its blocking file.
        const QString wb = folder.workbook(THREE, QString::fromLatin1(r.name).replace(' ', '_'));
        const QString beside = QDir(QFileInfo(wb).absolutePath()).filePath(QStringLiteral("results"));
        if (r.blocked) runfix::write_file(beside, "not a folder");
        RunConfig base = folder.config(wb);
        ASSERT_FALSE(base.result_dir.has_value());
        ComMultiRunner m(base, {1, 2, 3}, 3);
        attach(m);
        // Files that cannot be moved are no failure: the run still returns 0, and csv_paths then
        // points into the case folders, which have to stay.
        EXPECT_EQ(m.run(), 0);
        EXPECT_EQ(labels(m.cases), (QStringList{"Case 1", "Case 2", "Case 3"}));
        ASSERT_EQ(names(m.csv_paths),
                  (QStringList{"thru_case1_results.csv", "thru_case2_results.csv", "thru_case3_results.csv"}));
        for (const QString& p : m.csv_paths) {
            EXPECT_TRUE(QFileInfo(p).isFile()) << p.toStdString();
            EXPECT_EQ(harlowen::parse_csv(p).empty(), false) << p.toStdString();
            if (!r.blocked) EXPECT_EQ(QFileInfo(p).absolutePath(), QFileInfo(beside).absoluteFilePath());
        }
        // only the folders that still hold a reported file are left
        EXPECT_EQ(folder.case_folders().size(), r.blocked ? 3 : 0);
        // Clears away the folders that the blocked row leaves behind on purpose.
        for (const QString& d : folder.case_folders()) QDir(QDir(folder.tmpdir).filePath(d)).removeRecursively();
    }
}

TEST_F(ParallelRun, AWorkbookWithoutCaseSelectionGivesEachCaseItsOwnFigures) {
    // Without "z_p select" the engine runs its default case: each copy gets the
    // keyword, the original workbook stays as it was.
    const QString wb = folder.workbook(NO_SELECT);
    const QByteArray before = read_all(wb);
    RunConfig base = folder.config(wb);
    base.result_dir = QDir(folder.root).filePath(QStringLiteral("merged"));
    ComMultiRunner m(base, {1, 2, 3}, 3);
    attach(m);
    EXPECT_EQ(m.run(), 0) << log.lines().join('\n').toStdString();
    ASSERT_EQ(labels(m.cases), (QStringList{"Case 1", "Case 2", "Case 3"}));
    // Three different COM values show that each copy ran its own case. Had the inserted keyword
    // been ignored, all copies would have run the default case and the set would hold one value.
    QSet<QString> coms;
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(m.cases[k].fields.get(QStringLiteral("case")), QString::number(k + 1));
        coms.insert(m.cases[k].fields.get(QStringLiteral("COM_dB")).value_or(QString()));
    }
    EXPECT_EQ(coms.size(), 3);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(m.stdout_lines().contains(QStringLiteral("Case %1 of 3").arg(i))) << i;
    }
    EXPECT_EQ(read_all(wb), before);
    EXPECT_EQ(QDir(QFileInfo(wb).absolutePath()).entryList({QStringLiteral("*.bak")}, QDir::Files), QStringList{});
}

TEST_F(ParallelRun, ModeBWithoutScriptFileRunsTheScriptBesideTheWorkbook) {
    const QString wb = folder.workbook(THREE);
    // Only the original workbook's folder gets the script. The sub-runs work on copies elsewhere,
    // so they succeed only if the default script is looked up from the original place.
    runfix::write_file(QDir(QFileInfo(wb).absolutePath()).filePath(QStringLiteral("com_ieee8023_4p14p0.m")),
                       "function com_ieee8023_4p14p0(varargin)\nend\n");
    RunConfig base = folder.config(wb);
    base.exe_path.reset();
    base.matlab_exe = runfix::standin_path();
    base.result_dir = QDir(folder.root).filePath(QStringLiteral("merged"));
    ComMultiRunner m(base, {1, 2}, 2);
    attach(m);
    EXPECT_EQ(m.run(), 0) << log.lines().join('\n').toStdString();
    EXPECT_EQ(labels(m.cases), (QStringList{"Case 1", "Case 2"}));
}

}  // namespace

// Snapshot-and-compare of auxiliary processes against a fake process table,
// tasklist's output, and the runner choice.

#include <gtest/gtest.h>

#include "tests/core/drovana/qt_print.h"

#include <algorithm>
#include <map>
#include <vector>

#include "core/drovana/cleanup.h"
#include "core/drovana/com_runner.h"
#include "core/drovana/engine_runner.h"
#include "tests/core/drovana/fake_processes.h"

namespace {

using drovana::OrphanSnapshot;
using drovana::Pid;
using drovana::PidSet;
using drovana_test::FakeProcesses;
using drovana_test::Proc;

// The engine of a run: started at 10 s, listed as process 50.
constexpr drovana::EngineProcess ENGINE{50, 10.0};
const Proc ENGINE_PROC{"matlab.exe", 50, 1, 10.5};

TEST(TasklistOutput, IdsFromTheSecondFieldNoticeSkippedBadIdFailsAll) {
    struct Case {
        QString text;
        std::optional<PidSet> expected;
    };
    const std::vector<Case> cases = {
        {"\"EXCEL.EXE\",\"4242\",\"Console\",\"1\",\"80,112 K\"\r\n\"EXCEL.EXE\",\"17\",\"Console\",\"1\",\"1 K\"\r\n",
         PidSet{17, 4242}},
        {"INFO: No tasks are running which match the specified criteria.\r\n", PidSet{}},
        {"", PidSet{}},
        {"\"EXCEL.EXE\",\"12\",\"x\"\n\"EXCEL.EXE\",\"abc\",\"x\"\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(drovana::parse_tasklist_csv(c.text), c.expected);
    }
}

TEST(OrphanCleanup, OnlyTheEnginesOwnNewHelpersAreKilled) {
    FakeProcesses fake;
    fake.table = {{"EXCEL.EXE", 100}, {"conhost.exe", 200}, {"notepad.exe", 300}};
    const OrphanSnapshot before = drovana::snapshot_orphan_pids(fake);
    ASSERT_EQ(before.keys(), (std::vector<QString>{"EXCEL.EXE", "conhost.exe"}));
    EXPECT_EQ(before.at("EXCEL.EXE"), PidSet{100});
    EXPECT_EQ(before.at("conhost.exe"), PidSet{200});

    // During the run: the engine opens a spreadsheet and a console host, the
    // spreadsheet a console host of its own; the user opens another workbook and
    // the engine starts an unrelated program.
    fake.table.push_back(ENGINE_PROC);
    fake.table.push_back({"EXCEL.EXE", 101, 50, 11});
    fake.table.push_back({"conhost.exe", 201, 50, 11});
    fake.table.push_back({"conhost.exe", 203, 101, 12});
    fake.table.push_back({"EXCEL.EXE", 102, 1, 12});
    fake.table.push_back({"notepad.exe", 301, 50, 13});
    drovana::kill_orphan_pids(before, ENGINE, fake);
    EXPECT_EQ(fake.sorted_kills(), (std::vector<Pid>{101, 201, 203}));

    // A second clean-up against the same snapshot kills only what is new and
    // alive; the user's spreadsheet still survives.
    fake.killed.clear();
    fake.table.push_back({"conhost.exe", 202, 50, 14});
    drovana::kill_orphan_pids(before, ENGINE, fake);
    EXPECT_EQ(fake.killed, (std::vector<Pid>{202}));
    std::vector<Pid> left;
    for (const Proc& p : fake.table) left.push_back(p.pid);
    EXPECT_EQ(left, (std::vector<Pid>{100, 200, 300, 50, 102, 301}));
}

TEST(OrphanCleanup, NoSnapshotOrAPartialOneKillsNothingUnlisted) {
    FakeProcesses fake;
    fake.table = {ENGINE_PROC, {"EXCEL.EXE", 100, 50, 11}, {"conhost.exe", 200, 50, 11}};
    drovana::kill_orphan_pids(OrphanSnapshot{}, ENGINE, fake);
    EXPECT_TRUE(fake.killed.empty());
    EXPECT_EQ(fake.tasklist_calls, 0);

    OrphanSnapshot only_console;
    only_console.insert_or_assign("conhost.exe", PidSet{});
    drovana::kill_orphan_pids(only_console, ENGINE, fake);
    EXPECT_EQ(fake.killed, std::vector<Pid>{200});
    EXPECT_EQ(fake.tasklist_calls, 1);  // no command for the image without an entry
}

TEST(OrphanCleanup, ASnapshotThatFailsKillsNothing) {
    // tasklist fails for all images or for one: processes of before the run are
    // missing from the snapshot and would otherwise look new.
    for (const QString& fail : {QStringLiteral("*"), QStringLiteral("conhost.exe")}) {
        SCOPED_TRACE(fail.toStdString());
        FakeProcesses fake;
        fake.table = {{"EXCEL.EXE", 100}, {"conhost.exe", 200}};
        fake.fail_tasklist = fail == QStringLiteral("*");
        fake.fail_image = fail;
        const OrphanSnapshot before = drovana::snapshot_orphan_pids(fake);
        EXPECT_TRUE(before.empty());
        fake.fail_tasklist = false;
        fake.fail_image.clear();
        fake.table.push_back(ENGINE_PROC);
        fake.table.push_back({"EXCEL.EXE", 101, 50, 11});
        drovana::kill_orphan_pids(before, ENGINE, fake);
        EXPECT_TRUE(fake.killed.empty());
    }
}

TEST(OrphanCleanup, WithoutAProcessTableNothingIsKilled) {
    FakeProcesses fake;
    const OrphanSnapshot before = drovana::snapshot_orphan_pids(fake);
    fake.table = {ENGINE_PROC, {"EXCEL.EXE", 101, 50, 11}};
    fake.fail_table = true;
    drovana::kill_orphan_pids(before, ENGINE, fake);
    EXPECT_TRUE(fake.killed.empty());
}

TEST(OrphanCleanup, TwoParallelCasesNeverEndEachOthersHelpers) {
    // One snapshot for the whole parallel run; both engines have ended by the
    // time their cases clean up, their helpers still name them.
    FakeProcesses fake;
    fake.table = {{"EXCEL.EXE", 100}};
    const OrphanSnapshot before = drovana::snapshot_orphan_pids(fake);
    const drovana::EngineProcess a{50, 10.0}, b{60, 10.2};
    fake.table.push_back({"EXCEL.EXE", 101, 50, 11});
    fake.table.push_back({"conhost.exe", 201, 60, 11});
    fake.table.push_back({"EXCEL.EXE", 102, 60, 12});
    drovana::kill_orphan_pids(before, a, fake);  // case A ends first
    EXPECT_EQ(fake.sorted_kills(), (std::vector<Pid>{101}));
    fake.killed.clear();
    drovana::kill_orphan_pids(before, b, fake);
    EXPECT_EQ(fake.sorted_kills(), (std::vector<Pid>{102, 201}));
    ASSERT_EQ(fake.table.size(), 1u);
    EXPECT_EQ(fake.table[0].pid, 100);
}

TEST(OrphanCleanup, AReusedPidIsNotTakenForAChild) {
    // Another program (id 70) opened a spreadsheet at 10.8 s and ended; the
    // engine's helper process started at 11 s got the id 70. The spreadsheet
    // names 70 as its parent but is older than the engine's process 70.
    FakeProcesses fake;
    const OrphanSnapshot before = drovana::snapshot_orphan_pids(fake);
    fake.table = {ENGINE_PROC, {"EXCEL.EXE", 101, 70, 10.8}, {"java.exe", 70, 50, 11}, {"EXCEL.EXE", 102, 70, 12}};
    drovana::kill_orphan_pids(before, ENGINE, fake);
    EXPECT_EQ(fake.killed, (std::vector<Pid>{102}));
}

TEST(AutomationCommandLine, BothFlagsAsArgumentsOfTheProgram) {
    const std::string office = R"("C:\Program Files\Microsoft Office\root\Office16\EXCEL.EXE")";
    struct Case {
        std::optional<std::string> line;
        bool automation;
    };
    const std::vector<Case> cases = {
        {office + " /automation -Embedding", true},
        {R"(EXCEL.EXE /AUTOMATION   -embedding)", true},
        {office + "\t-Embedding\t/automation", true},
        {office, false},
        {office + R"( "D:\work\setup.xlsx")", false},
        {office + " /automation", false},
        {office + " -Embedding", false},
        {office + R"( "D:\x\ /automation -Embedding.xlsx")", false},  // one quoted argument
        {R"("C:\odd /automation -Embedding\EXCEL.EXE" /e)", false},  // inside the program's path
        {office + R"( /automation "-Embedding)", true},                // an unclosed quote ends the line
        {std::string(), false},
        {std::nullopt, false},  // the command line could not be read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.value_or("(none)"));
        EXPECT_EQ(drovana::is_automation_command_line(c.line), c.automation);
    }
}

TEST(AutomationSpreadsheet, OnlyTheOneThisRunStartedIsEnded) {
    // The run went from 10 s to 20 s. The COM launcher (900) starts automation
    // spreadsheets; none of them descends from the engine.
    const std::string automation = R"("C:\Office\EXCEL.EXE" /automation -Embedding)";
    const std::string by_user = R"("C:\Office\EXCEL.EXE" "D:\book.xlsx")";
    FakeProcesses fake;
    fake.table = {{"EXCEL.EXE", 100, 900, 5.0, automation}};  // an automation spreadsheet of before the run
    const OrphanSnapshot before = drovana::snapshot_orphan_pids(fake);
    fake.table.push_back({"EXCEL.EXE", 101, 900, 12.0, automation});   // this run's: ended
    fake.table.push_back({"excel.exe", 102, 900, 13.0, automation});   // image name in any letter case
    fake.table.push_back({"EXCEL.EXE", 103, 1, 12.0, by_user});        // the user's own workbook
    fake.table.push_back({"EXCEL.EXE", 104, 900, 9.0, automation});    // older than the run, not listed
    fake.table.push_back({"EXCEL.EXE", 105, 900, 12.0});               // command line unknown
    fake.table.push_back({"EXCEL.EXE", 106, 900, 0.0, automation});    // creation time unknown
    fake.table.push_back({"EXCEL.EXE", 107, 900, 21.0, automation});   // after the run had ended
    fake.table.push_back({"conhost.exe", 201, 900, 12.0, automation}); // no spreadsheet
    drovana::kill_automation_excel(before, 10.0, 20.0, fake);
    EXPECT_EQ(fake.sorted_kills(), (std::vector<Pid>{101, 102}));

    fake.killed.clear();
    drovana::kill_automation_excel(OrphanSnapshot{}, 10.0, 20.0, fake);  // no snapshot: nothing is new
    EXPECT_TRUE(fake.killed.empty());
}

TEST(ProcessTreeEnd, DescendantsByTheTableAndNotAReusedParentId) {
    // The engine (50) started at 10 s. Process 80 names 50 as its parent but is
    // older: its parent was another process 50, which ended before the engine
    // took its id. 81 and its child 82 are the engine's; 83 is unrelated.
    FakeProcesses fake;
    fake.table = {ENGINE_PROC,
                  {"conhost.exe", 80, 50, 9.0},
                  {"java.exe", 81, 50, 11.0},
                  {"EXCEL.EXE", 82, 81, 12.0},
                  {"notepad.exe", 83, 1, 12.0}};
    int root_ended = 0;
    drovana::end_process_tree(50, 10.0, fake, [&] { ++root_ended; });
    EXPECT_EQ(root_ended, 1);
    EXPECT_EQ(fake.sorted_kills(), (std::vector<Pid>{81, 82}));

    // The root's own creation time unknown: the start of the run stands in.
    fake.killed.clear();
    fake.table = {{"matlab.exe", 50, 1, 0.0}, {"conhost.exe", 80, 50, 9.0}, {"java.exe", 81, 50, 11.0}};
    drovana::end_process_tree(50, 10.0, fake, [&] { ++root_ended; });
    EXPECT_EQ(fake.killed, (std::vector<Pid>{81}));

    // Without a table the root alone is ended.
    fake.killed.clear();
    fake.fail_table = true;
    drovana::end_process_tree(50, 10.0, fake, [&] { ++root_ended; });
    EXPECT_EQ(root_ended, 3);
    EXPECT_TRUE(fake.killed.empty());
}

TEST(OrphanCleanup, AFailedListingIsAnEmptySet) {
    FakeProcesses fake;
    fake.table = {{"EXCEL.EXE", 100}};
    fake.fail_tasklist = true;
    EXPECT_EQ(drovana::_snapshot_pids("EXCEL.EXE", fake), PidSet{});
}

TEST(SystemServices, OffWindowsNothingIsLookedForOrKilled) {
#ifndef _WIN32
    EXPECT_FALSE(drovana::is_excel_installed());
    const OrphanSnapshot snap = drovana::snapshot_orphan_pids();
    EXPECT_EQ(snap.keys(), (std::vector<QString>{"EXCEL.EXE", "conhost.exe"}));
    EXPECT_TRUE(snap.at("EXCEL.EXE").empty());
    EXPECT_TRUE(snap.at("conhost.exe").empty());
#endif
}

TEST(CreateRunner, ParallelOnlyForSeveralCasesOutsideCalibration) {
    struct Seen {
        std::vector<int> cases;
        int max_parallel = 0;
    };
    auto seen = std::make_shared<Seen>();
    class Marker : public drovana::ComRunner {
    public:
        using ComRunner::ComRunner;
    };
    drovana::set_parallel_runner_factory([seen](const models::RunConfig& c, std::vector<int> cases, int max) {
        seen->cases = cases;
        seen->max_parallel = max;
        return std::unique_ptr<drovana::EngineRunner>(new Marker(c));
    });
    struct Case {
        int parallel;
        bool calibration;
        std::vector<int> cases;
        bool parallel_runner;
    };
    const std::vector<Case> cases = {
        {4, false, {2}, false},         {1, false, {1, 2, 3}, false}, {2, true, {1, 2}, false},
        {3, false, {1, 3}, true},       {4, false, {}, false},
    };
    for (const auto& c : cases) {
        models::RunConfig cfg;
        cfg.parallel = c.parallel;
        cfg.calibration_mode = c.calibration;
        cfg.selected_cases = c.cases;
        auto runner = drovana::create_runner(cfg);
        EXPECT_EQ(dynamic_cast<Marker*>(runner.get()) != nullptr, c.parallel_runner);
        EXPECT_NE(dynamic_cast<drovana::ComRunner*>(runner.get()), nullptr);
        if (c.parallel_runner) {
            cfg.selected_cases.push_back(9);  // later changes do not reach the runner's list
            EXPECT_EQ(seen->cases, (std::vector<int>{1, 3}));
            EXPECT_EQ(seen->max_parallel, 3);
        }
    }
    drovana::set_parallel_runner_factory({});
    models::RunConfig cfg;
    cfg.parallel = 3;
    cfg.selected_cases = {1, 3};
    EXPECT_EQ(dynamic_cast<Marker*>(drovana::create_runner(cfg).get()), nullptr);
}

TEST(CreateRunner, ANewRunnerHoldsNothing) {
    drovana::ComRunner r(models::RunConfig{});
    EXPECT_EQ(r.exit_code, std::nullopt);
    EXPECT_TRUE(r.results.empty());
    EXPECT_TRUE(r.stdout_lines().isEmpty());
    EXPECT_TRUE(r.cases.empty());
    EXPECT_TRUE(r.csv_paths.isEmpty());
    EXPECT_EQ(r.run_time_min, 0.0);
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(r.error_msg, std::nullopt);
    r.on_log_line(QStringLiteral("x"));
    r.on_progress(1, 2.0);
    EXPECT_EQ(r.process(), nullptr);
}

}  // namespace

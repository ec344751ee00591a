// Snapshot-and-compare of auxiliary processes against a fake process table,
// tasklist's output, and the runner choice.

#include <gtest/gtest.h>

#include "tests/core/drovana/qt_print.h"

#include <map>
#include <vector>

#include "core/drovana/cleanup.h"
#include "core/drovana/com_runner.h"
#include "core/drovana/engine_runner.h"

namespace {

using drovana::OrphanSnapshot;
using drovana::Pid;
using drovana::PidSet;

// A process table of image names and ids that answers as tasklist would.
class FakeProcesses : public drovana::ProcessServices {
public:
    std::vector<std::pair<QString, Pid>> table;
    std::vector<Pid> killed;
    std::vector<Pid> tree_killed;
    int tasklist_calls = 0;
    bool fail_tasklist = false;
    bool excel = false;

    bool orphan_cleanup_supported() override { return true; }
    std::optional<QString> tasklist_csv(const QString& image) override {
        ++tasklist_calls;
        if (fail_tasklist) return std::nullopt;
        QString out;
        for (const auto& [name, pid] : table) {
            if (name.compare(image, Qt::CaseInsensitive) == 0)
                out += QStringLiteral("\"%1\",\"%2\",\"Console\",\"1\",\"12,345 K\"\r\n").arg(name).arg(pid);
        }
        if (out.isEmpty()) out = QStringLiteral("INFO: No tasks are running which match the specified criteria.\r\n");
        return out;
    }
    void taskkill_pid(Pid pid) override {
        killed.push_back(pid);
        std::erase_if(table, [&](const auto& e) { return e.second == pid; });
    }
    void taskkill_tree(Pid pid) override { tree_killed.push_back(pid); }
    bool excel_registered() override { return excel; }
};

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

TEST(OrphanCleanup, OnlyProcessesThatAppearedSinceTheSnapshotAreKilled) {
    FakeProcesses fake;
    fake.table = {{"EXCEL.EXE", 100}, {"conhost.exe", 200}, {"notepad.exe", 300}};
    const OrphanSnapshot before = drovana::snapshot_orphan_pids(fake);
    ASSERT_EQ(before.keys(), (std::vector<QString>{"EXCEL.EXE", "conhost.exe"}));
    EXPECT_EQ(before.at("EXCEL.EXE"), PidSet{100});
    EXPECT_EQ(before.at("conhost.exe"), PidSet{200});

    // During the run: the engine opens a spreadsheet and a console host, someone
    // else starts another spreadsheet, and an unrelated program starts.
    fake.table.push_back({"EXCEL.EXE", 101});
    fake.table.push_back({"conhost.exe", 201});
    fake.table.push_back({"EXCEL.EXE", 102});
    fake.table.push_back({"notepad.exe", 301});
    drovana::kill_orphan_pids(before, fake);
    std::sort(fake.killed.begin(), fake.killed.end());
    EXPECT_EQ(fake.killed, (std::vector<Pid>{101, 102, 201}));

    // A second clean-up against the same snapshot kills only what is new and alive.
    fake.killed.clear();
    fake.table.push_back({"conhost.exe", 202});
    drovana::kill_orphan_pids(before, fake);
    EXPECT_EQ(fake.killed, (std::vector<Pid>{202}));
    EXPECT_EQ(fake.table.size(), 4u);  // 100, 200, 300, 301 survive
}

TEST(OrphanCleanup, NoSnapshotOrAPartialOneKillsNothingUnlisted) {
    FakeProcesses fake;
    fake.table = {{"EXCEL.EXE", 100}, {"conhost.exe", 200}};
    drovana::kill_orphan_pids(OrphanSnapshot{}, fake);
    EXPECT_TRUE(fake.killed.empty());
    EXPECT_EQ(fake.tasklist_calls, 0);

    OrphanSnapshot only_console;
    only_console.insert_or_assign("conhost.exe", PidSet{});
    drovana::kill_orphan_pids(only_console, fake);
    EXPECT_EQ(fake.killed, std::vector<Pid>{200});
    EXPECT_EQ(fake.tasklist_calls, 1);  // no command for the image without an entry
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

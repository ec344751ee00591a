// The single engine run against the stand-in engine: real processes, bounded
// times (quiet periods of one second).

#include "tests/support/eventually.h"
#include <gtest/gtest.h>

#include "tests/core/drovana/fake_console.h"
#include "tests/core/drovana/qt_print.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/drovana/com_runner.h"
#include "core/drovana/result_folders.h"
#include "tests/core/drovana/fake_processes.h"

namespace {

using drovana::ComRunner;
using models::RunConfig;

// The environment variable wins over the engine in the build folder, so the tests can run against
// one that lies elsewhere.
QString standin_path() {
    const QString env = qEnvironmentVariable("VANTREL_STANDIN_ENGINE");
    return env.isEmpty() ? QStringLiteral(VANTREL_BINARY_DIR "/bin/vantrel_standin_engine") : env;
}

// Every line the runner hands to on_log_line, from whichever thread.
class Log {
public:
    void add(const QString& l) {
        std::lock_guard<std::mutex> g(m_);
        lines_ << l;
    }
    QStringList lines() const {
        std::lock_guard<std::mutex> g(m_);
        return QStringList(lines_.cbegin(), lines_.cend());  // unshared: add() may grow lines_ in place
    }
    // Compares whole lines, not parts of them, and looks every 10 ms. False means the line did not
    // come in time; the controllers in the tests then leave the runner alone.
    bool wait_for(const QString& text, double seconds) const {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (lines().contains(text)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Works on the copy that lines() returns, so the lock is not held during the search.
    QStringList starting_with(const QString& prefix) const {
        QStringList out;
        for (const QString& l : lines())
            if (l.startsWith(prefix)) out << l;
        return out;
    }

private:
    mutable std::mutex m_;
    QStringList lines_;
};

class EngineRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFileInfo(standin_path()).isExecutable()) << standin_path().toStdString();
        folder = tmp.path();
        // The engine inherits this process's environment, so a scenario left over from elsewhere
        // would change what it does.
        qunsetenv("VANTREL_STANDIN_SCENARIO");
    }
    void TearDown() override { qunsetenv("VANTREL_STANDIN_SCENARIO"); }

    // The workbook (three cases, result folder "results") in `sub` of the temp folder.
    RunConfig config(const QString& sub = QString()) {
        const QString dir = sub.isEmpty() ? folder : QDir(folder).filePath(sub);
        QDir().mkpath(dir);
        const QString wb = QDir(dir).filePath(QStringLiteral("setup.xlsx"));
        // QFile::copy doesn't overwrite: a second call for the same folder keeps the first
        // workbook.
        QFile::copy(QStringLiteral(VANTREL_FIXTURES_DIR "/drovana/three_cases.xlsx"), wb);
        RunConfig c;
        c.config_file = wb;
        // The channel files are only named here, not created.
        c.thru_s4p = QDir(dir).filePath(QStringLiteral("thru.s4p"));
        c.fext_files = {QDir(dir).filePath(QStringLiteral("fext1.s4p"))};
        c.exe_path = standin_path();
        // Long enough that silence doesn't end a run by accident; tests about the quiet period set
        // a short one.
        c.quiet_seconds = 60;
        c.close_figures = true;
        return c;
    }
    RunConfig mode_b(RunConfig c) {
        c.exe_path.reset();
        c.matlab_exe = standin_path();
        QFile f(QDir(QFileInfo(c.config_file).absolutePath()).filePath(QStringLiteral("com_ieee8023_4p14p0.m")));
        f.open(QIODevice::WriteOnly);
        f.write("function com_ieee8023_4p14p0(varargin)\nend\n");
        return c;
    }
    // Call it before run(), as the engine reads the variable from the environment it is started
    // with. A second call replaces the scenario, which the tests with several rows rely on.
    void scenario(const QString& text) {
        const QString path = QDir(folder).filePath(QStringLiteral("scenario.txt"));
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text.toUtf8());
        f.close();
        qputenv("VANTREL_STANDIN_SCENARIO", path.toUtf8());
    }
    void attach(ComRunner& r) {
        r.on_log_line = [this](const QString& l) { log.add(l); };
        r.on_progress = [this](int done, double ts) {
            // The progress list has its own lock, so a test that reads it takes progress_mutex as
            // well.
            std::lock_guard<std::mutex> g(progress_mutex);
            progress.push_back({done, ts});
        };
    }
    // Waits up to 5 s (500 tries of 10 ms) for a process to write its id, and gives 0 if none
    // comes. The name is relative to the temporary folder, also when the run uses a subfolder.
    long read_pid(const QString& name) {
        long pid = 0;
        for (int i = 0; i < 500 && pid == 0; ++i) {
            std::ifstream f(QDir(folder).filePath(name).toStdString());
            f >> pid;
            if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return pid;
    }

    QTemporaryDir tmp;
    QString folder;
    Log log;
    std::mutex progress_mutex;
    std::vector<std::pair<int, double>> progress;
};

TEST_F(EngineRun, ModeAEndToEnd) {
    RunConfig cfg = config();
    ComRunner r(cfg);
    attach(r);
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.error_msg, std::nullopt);
    EXPECT_FALSE(r.aborted);
    EXPECT_GT(r.run_time_min, 0.0);

    ASSERT_EQ(r.cases.size(), 3u);
    EXPECT_EQ(r.cases[0].label, QStringLiteral("Case 1"));
    EXPECT_EQ(r.cases[2].label, QStringLiteral("Case 3"));
    EXPECT_EQ(r.csv_paths.size(), 3);
    EXPECT_EQ(r.cases[2].fields.value("COM_dB", ""), QStringLiteral("3.9862"));
    // The metrics are those of the case printed last.
    ASSERT_TRUE(r.results.value("COM", std::nullopt).has_value());
    EXPECT_DOUBLE_EQ(*r.results.value("COM", std::nullopt), 3.9862);

    const QStringList lines = log.lines();
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("[diag] cmd_line=") + standin_path() + QLatin1Char(' ') + cfg.config_file +
                            QStringLiteral(" 1 0 ") + cfg.thru_s4p + QLatin1Char(' ') + cfg.fext_files[0]);
    EXPECT_EQ(lines[1], QStringLiteral("[diag] cwd=") + folder);
    EXPECT_EQ(lines[2], QStringLiteral("[diag] Excel 未检测到 — MATLAB 用 'basic' 模式 (Apache POI, MCR 内置)"));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("[Mode A] MCR 进程已启动 (PID=") +
                                    QString::number(r.process()->pid()) + QLatin1Char(')')));
    EXPECT_EQ(log.starting_with(QStringLiteral("[diag] 进程退出码=")), QStringList{QStringLiteral("[diag] 进程退出码=0")});

    const QStringList out = r.stdout_lines();
    EXPECT_TRUE(out.first().startsWith(QStringLiteral("Vantrel stand-in engine")));
    // Diagnostic lines go to the log callback but not into the engine's own output, so they can't
    // be mistaken for something it printed.
    for (const QString& l : out) EXPECT_FALSE(l.startsWith(QStringLiteral("[diag]")));
    // One completion line per case; these are the lines the poll counts besides the files.
    EXPECT_EQ(out.filter(drovana::completion_pattern()).size(), 3);
}

TEST_F(EngineRun, ModeBEndToEndWithItsOwnExitCode) {
    RunConfig cfg = mode_b(config());
    scenario(QStringLiteral("record rec.txt\nengine\nexit 3\n"));
    ComRunner r(cfg);
    attach(r);
    EXPECT_EQ(r.run(), 3);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(r.cases.size(), 3u);  // a non-zero code is no failure
    EXPECT_TRUE(log.lines().contains(QStringLiteral("[diag] 进程退出码=3")));
    EXPECT_TRUE(log.starting_with(QStringLiteral("[Mode A]")).isEmpty());

    // The engine received the statement as one argument and ran in the workbook's folder.
    QFile rec(QDir(folder).filePath(QStringLiteral("rec.txt")));
    ASSERT_TRUE(rec.open(QIODevice::ReadOnly));
    const QStringList recorded = QString::fromUtf8(rec.readAll()).split(QLatin1Char('\n'));
    // Three arguments in all: the program, -batch and the statement. A statement split at its
    // spaces would give more.
    EXPECT_EQ(recorded.filter(QRegularExpression(QStringLiteral("^argv "))).size(), 3);
    EXPECT_EQ(recorded[1], QStringLiteral("argv -batch"));
    EXPECT_TRUE(recorded[2].startsWith(QStringLiteral("argv addpath('") + folder + QStringLiteral("'); cd('")));
    EXPECT_TRUE(recorded.contains(QStringLiteral("cwd ") + folder));
}

// Each pair of mode and code has a folder of its own, m0_0 to m1_3. In a shared folder, files of
// the pair before would lie beside the new ones.
TEST_F(EngineRun, TheEnginesOwnExitCodeInBothModes) {
    for (const bool b : {false, true}) {
        for (const int code : {0, 3}) {
            SCOPED_TRACE(std::string(b ? "mode B, exit " : "mode A, exit ") + std::to_string(code));
            RunConfig cfg = config(QStringLiteral("m%1_%2").arg(b).arg(code));
            if (b) cfg = mode_b(cfg);
            scenario(QStringLiteral("engine\nexit %1\n").arg(code));
            ComRunner r(cfg);
            EXPECT_EQ(r.run(), code);
            EXPECT_EQ(r.exit_code, code);
            EXPECT_EQ(r.error_msg, std::nullopt);
            EXPECT_EQ(r.cases.size(), 3u);
        }
    }
}

// The script lies in a folder named "resources", which the runner avoids by copying it to a
// temporary folder. The path is taken from the log line, since nothing else gives it to the test;
// after run() it must no longer exist.
TEST_F(EngineRun, ModeBScriptFromAResourcesFolderRunsFromACopyThatIsRemovedAfterwards) {
    RunConfig cfg = mode_b(config());
    const QString res = QDir(folder).filePath(QStringLiteral("resources"));
    QDir().mkpath(res);
    QFile s(QDir(res).filePath(QStringLiteral("my_engine.m")));
    s.open(QIODevice::WriteOnly);
    s.write("function my_engine(varargin)\nend\n");
    s.close();
    cfg.script_file = s.fileName();
    ComRunner r(cfg);
    attach(r);
    EXPECT_EQ(r.run(), 0);
    const QStringList copied = log.starting_with(QStringLiteral("[diag] .m 复制到临时目录避开 'resources' 保留名: "));
    ASSERT_EQ(copied.size(), 1);
    // Takes what follows the first ": ", which is where the message ends and the path begins.
    const QString tmpdir = copied[0].section(QStringLiteral(": "), 1);
    EXPECT_TRUE(tmpdir.contains(QStringLiteral("vantrel_matlab_")));
    EXPECT_FALSE(QFileInfo::exists(tmpdir));
    EXPECT_EQ(r.cases.size(), 3u);
    // The builder's line comes before the command line.
    EXPECT_EQ(log.lines().indexOf(copied[0]), 0);
}

// Taking away the file that mode_b() wrote leaves the statement without its function. The engine
// then starts normally and ends with code 1, which is its own result and not a start failure.
TEST_F(EngineRun, ModeBUnknownFunctionFailsTheWayMatlabDoes) {
    RunConfig cfg = mode_b(config());
    QFile::remove(QDir(folder).filePath(QStringLiteral("com_ieee8023_4p14p0.m")));
    ComRunner r(cfg);
    attach(r);
    EXPECT_EQ(r.run(), 1);
    EXPECT_TRUE(r.stdout_lines().contains(
        QStringLiteral("Undefined function 'com_ieee8023_4p14p0' for input arguments of type 'char'.")));
}

TEST_F(EngineRun, ExpectedCasesWithFigureClosingEndsTheEngine) {
    // The scenario hangs after its three cases, so only the runner can end it. The result is 0
    // although the engine is killed: reaching the expected count is a success, whatever signal
    // ended the process.
    RunConfig cfg = config();
    cfg.expected_cases = 3;
    scenario(QStringLiteral("engine\ngrandchild gc.pid\nhang\n"));
    ComRunner r(cfg);
    attach(r);
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.cases.size(), 3u);
    EXPECT_TRUE(testsupport::eventually([&] { return !platform::process_alive(r.process()->pid()); }));
    // The grandchild has to go too. It could otherwise hold the output pipe open, and the reader
    // would wait for an end that doesn't come.
    EXPECT_TRUE(testsupport::eventually([&] { return !platform::process_alive(read_pid(QStringLiteral("gc.pid"))); }));
    EXPECT_TRUE(r.wait_reader(5.0));
    EXPECT_TRUE(log.starting_with(QStringLiteral("[diag] WARNING")).isEmpty());
}

TEST_F(EngineRun, AResultFileStillBeingWrittenIsNotAFinishedCase) {
    // Case 2's file holds only its header row for 3 s; the engine then keeps
    // its figures open. Closing it on the second file's mere existence would
    // cut that file short.
    RunConfig cfg = config();
    cfg.expected_cases = 2;
    // The count of finished cases has to stay at 1 during the slow write. If a file counted once
    // it exists, the engine would be killed within those 3 s.
    scenario(QStringLiteral("csv results/a_case1_results.csv\n"
                            "csv_slow results/a_case2_results.csv 3\n"
                            "hang\n"));
    ComRunner r(cfg);
    attach(r);
    EXPECT_EQ(r.run(), 0);
    EXPECT_FALSE(r.incomplete);
    ASSERT_EQ(r.cases.size(), 2u);
    EXPECT_EQ(r.cases[1].label, QStringLiteral("Case 2"));
    // The value stands in the data row, so it proves that the file was complete when it was
    // gathered.
    EXPECT_EQ(r.cases[1].fields.value(QStringLiteral("COM_dB"), QString()), QStringLiteral("1.5"));
    EXPECT_TRUE(testsupport::eventually([&] { return !platform::process_alive(r.process()->pid()); }));
}

TEST_F(EngineRun, ExpectedCasesWithoutFigureClosingLeavesTheEngineRunningAndItIsStillReaped) {
    RunConfig cfg = config();
    cfg.expected_cases = 3;
    cfg.close_figures = false;
    // The pause of 12.5 s is longer than the 10 s that run() waits for the reader, so run()
    // returns with the warning while the engine is still alive and has a line to print.
    scenario(QStringLiteral("engine\nsleep 12.5\nline late line\nexit 0\n"));
    ComRunner r(cfg);
    attach(r);
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.cases.size(), 3u);
    EXPECT_TRUE(log.lines().contains(QStringLiteral("[diag] WARNING: reader 线程 join 超时(10s)")));
    const auto pid = r.process()->pid();
    EXPECT_TRUE(platform::process_alive(pid));
    // The reader outlives run and still delivers what the engine prints.
    EXPECT_TRUE(r.wait_reader(20.0));
    EXPECT_TRUE(r.stdout_lines().contains(QStringLiteral("late line")));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("late line")));
    // Nobody polls it any more, yet no zombie remains.
    bool gone = false;
    // Up to 3 s. A zombie keeps its entry under /proc, so the entry's disappearance shows that the
    // process was waited for and not merely that it ended.
    for (int i = 0; i < 300 && !gone; ++i) {
        gone = !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}

TEST_F(EngineRun, ARunnerDestroyedWhileItsEngineStillPrintsCallsNothingMore) {
    RunConfig cfg = config();
    cfg.expected_cases = 3;
    cfg.close_figures = false;
    scenario(QStringLiteral("engine\nhang_print 0.02 tick\n"));
    // The lambda holds the counter by shared pointer, so even a call after the runner's end would
    // reach valid memory and be counted.
    auto calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<platform::ChildProcess> engine;
    {
        ComRunner r(cfg);
        r.on_log_line = [calls](const QString&) { ++*calls; };
        EXPECT_EQ(r.run(), 0);
        // Keeps the process object beyond the runner's life; without it the test could not end the
        // engine afterwards.
        engine = r.process();
        EXPECT_FALSE(r.reader_finished());
    }
    const int after = calls->load();
    // The engine prints every 0.02 s, so about 15 lines fall into this wait. One callback among
    // them would change the number.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(calls->load(), after);
    ASSERT_NE(engine, nullptr);
    // The destroyed runner left the engine running, so the test has to end it. -SIGTERM shows that
    // it lived until this call.
    EXPECT_TRUE(engine->kill_group(1.0));
    EXPECT_EQ(engine->wait(5.0), -SIGTERM);
}

TEST_F(EngineRun, QuietPeriodAfterTheFirstResult) {
    RunConfig cfg = config();
    cfg.quiet_seconds = 1;
    // The first silence lasts 1.5 s against a quiet period of 1 s. Only the hang after the results
    // may be ended by silence.
    scenario(QStringLiteral("line warming up\nsleep 1.5\nline still busy\nengine\nhang\n"));
    ComRunner r(cfg);
    attach(r);
    EXPECT_EQ(r.run(), 0);
    // Silence before the first result never ends the run: everything was written.
    EXPECT_EQ(r.cases.size(), 3u);
    EXPECT_TRUE(testsupport::eventually([&] { return !platform::process_alive(r.process()->pid()); }));
    // Locked although run() is over, because the callback writes the list under this mutex.
    std::lock_guard<std::mutex> g(progress_mutex);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().first, 3);
    EXPECT_GT(progress.back().second, 0.0);
}

TEST_F(EngineRun, OutputKeepsARunAliveWhileItsResultFilesStopGrowing) {
    // Case 1's file comes at once; case 2 takes four seconds of output, longer
    // than the quiet period, before its file.
    RunConfig cfg = config();
    cfg.quiet_seconds = 2;
    cfg.expected_cases = 2;
    QString text = QStringLiteral("csv results/a_case1_results.csv\nline run time = 0.1 min\n");
    // Eight pauses of 0.5 s make 4 s without a new file, twice the quiet period, but no gap
    // between two lines comes near 2 s. If file growth alone were activity, the run would end with
    // one case.
    for (int k = 0; k < 8; ++k) text += QStringLiteral("sleep 0.5\nline case 2 working\n");
    text += QStringLiteral("csv results/a_case2_results.csv\nline run time = 0.1 min\n");
    scenario(text);
    ComRunner r(cfg);
    attach(r);
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.cases.size(), 2u);
    EXPECT_FALSE(r.incomplete);
    EXPECT_EQ(r.stdout_lines().filter(QStringLiteral("case 2 working")).size(), 8);
}

// Both rows run the same scenario, and only the console differs. With a moving cursor the run
// lasts until case 2 is there; with a still one it ends about 2 s after case 1 and is incomplete,
// 1 of 2.
TEST_F(EngineRun, ModeAEngineWritingToTheConsoleIsNotEndedByTheQuietPeriod) {
    // The engine is silent on its pipe for 5 s between its two cases (a mode A
    // engine prints into the console it shares with us); the quiet period is 2 s.
    struct Row {
        const char* name;
        bool console_moves;
        std::size_t cases;
        bool incomplete;
    } rows[] = {{"console output goes on", true, 2, false}, {"console silent too", false, 1, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunConfig cfg = config(QString::fromLatin1(row.name).replace(' ', '_'));
        cfg.quiet_seconds = 2;
        cfg.expected_cases = 2;
        scenario(QStringLiteral("csv results/a_case1_results.csv\nsleep 5\ncsv results/a_case2_results.csv\nhang\n"));
        auto console = std::make_shared<drovana_test::FakeConsole>();
        ComRunner r(cfg);
        // Set before run(), so that the poll looks at the fake console from the start.
        r.set_console(console);
        std::atomic<bool> done{false};
        // Moves the cursor every 250 ms, well inside the quiet period of 2 s. It runs in both
        // rows, so the two differ in the movement alone.
        std::thread writer([&] {
            while (!done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                if (row.console_moves) ++console->row;
            }
        });
        EXPECT_EQ(r.run(), 0);
        // Clear the loop's condition before the join, or the join would wait forever.
        done = true;
        writer.join();
        EXPECT_EQ(r.cases.size(), row.cases);
        EXPECT_EQ(r.incomplete, row.incomplete);
    }
}

// Both rows end by silence after one case with code 0 and no error message. Being incomplete needs
// a number to compare with: 1 of 3 is short, while an expected count of 0 says nothing about what
// is left.
TEST_F(EngineRun, ARunEndedByTheQuietPeriodShortOfItsCasesIsIncomplete) {
    struct Row {
        const char* name;
        int expected;
        bool incomplete;
    } rows[] = {{"one of three cases", 3, true}, {"no number of cases known", 0, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunConfig cfg = config(QString::fromLatin1(row.name).replace(' ', '_'));
        cfg.quiet_seconds = 1;
        cfg.expected_cases = row.expected;
        scenario(QStringLiteral("csv results/a_case1_results.csv\nline run time = 0.1 min\nhang\n"));
        ComRunner r(cfg);
        // A log per row, since the fixture's log would carry the first row's message into the
        // second row's count.
        Log own;
        r.on_log_line = [&](const QString& l) { own.add(l); };
        EXPECT_EQ(r.run(), 0);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.error_msg, std::nullopt);
        EXPECT_EQ(r.cases.size(), 1u);
        EXPECT_EQ(r.incomplete, row.incomplete);
        EXPECT_EQ(own.starting_with(QStringLiteral("[diag] 运行不完整")).size(), row.incomplete ? 1 : 0);
    }
}

TEST_F(EngineRun, ForceFinishBeforeTheFirstResultWaitsForIt) {
    RunConfig cfg = config();
    scenario(QStringLiteral("sleep 1.5\ncsv results/early_case1_results.csv\nsleep 0.2\nhang\n"));
    ComRunner r(cfg);
    attach(r);
    // Asked for before the engine exists. The request has to outlast the start and then wait 1.5 s
    // for the first file; with a quiet period of 60 s, it is what ends the hang.
    r.force_finish();
    EXPECT_EQ(r.run(), 0);
    ASSERT_EQ(r.cases.size(), 1u);
    EXPECT_EQ(r.cases[0].label, QStringLiteral("Case 1"));
}

TEST_F(EngineRun, ForceFinishAfterTheFirstResultKeepsWhatIsDone) {
    RunConfig cfg = config();
    // The engine prints every 0.2 s without end, so the quiet period can't be what ends this run.
    scenario(QStringLiteral("csv results/a_case1_results.csv\nline run time = 0.1 min\nhang_print 0.2 working\n"));
    ComRunner r(cfg);
    attach(r);
    // A second thread is needed because run() blocks. It waits for the completion line, so the
    // request comes when one case is done.
    std::thread controller([&] {
        if (log.wait_for(QStringLiteral("run time = 0.1 min"), 20.0)) r.force_finish();
    });
    EXPECT_EQ(r.run(), 0);
    controller.join();
    EXPECT_EQ(r.cases.size(), 1u);
    EXPECT_FALSE(r.aborted);
}

// A stop gives -1 and `aborted` but no error message, because it is the user's choice and not a
// failure.
TEST_F(EngineRun, StopDuringAHangEndsTheWholeTree) {
    RunConfig cfg = config();
    // The engine ignores SIGTERM, and its child keeps the output pipe open.
    scenario(QStringLiteral("ignore_term\ngrandchild gc.pid\ncsv results/a_case1_results.csv\nline started\nhang\n"));
    ComRunner r(cfg);
    attach(r);
    std::thread controller([&] {
        if (log.wait_for(QStringLiteral("started"), 20.0)) r.stop();
    });
    EXPECT_EQ(r.run(), -1);
    controller.join();
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.error_msg, std::nullopt);
    EXPECT_EQ(r.cases.size(), 1u);  // what was written until the stop is still gathered
    EXPECT_TRUE(log.lines().contains(QStringLiteral("[diag] 进程退出码=-1")));
    EXPECT_TRUE(testsupport::eventually([&] { return !platform::process_alive(r.process()->pid()); }));
    EXPECT_TRUE(testsupport::eventually([&] { return !platform::process_alive(read_pid(QStringLiteral("gc.pid"))); }));
    // The reader ends only when the last holder of the pipe is gone, here the grandchild.
    EXPECT_TRUE(r.wait_reader(5.0));
    r.stop();  // a second stop after the end is harmless
}

TEST_F(EngineRun, StopBeforeRunStillStartsAndEndsAtTheFirstPoll) {
    RunConfig cfg = config();
    scenario(QStringLiteral("pidfile engine.pid\nhang\n"));
    ComRunner r(cfg);
    attach(r);
    // The stop is kept and not cleared by run(). The engine is still started, so process() is set,
    // and the poll then sees the stop before anything else.
    r.stop();
    EXPECT_EQ(r.run(), -1);
    EXPECT_TRUE(r.aborted);
    ASSERT_NE(r.process(), nullptr);
    EXPECT_TRUE(testsupport::eventually([&] { return !platform::process_alive(r.process()->pid()); }));
}

// Two kinds of failure: a path the system can't start from, and a configuration that gives no
// command at all. Both return -1 and leave exit_code empty, which sets them apart from a stop,
// where exit_code is -1 as well.
TEST_F(EngineRun, StartFailures) {
    struct Case {
        const char* name;
        std::function<void(RunConfig&)> change;
        QString error_start;
        QString names;
    };
    const std::vector<Case> cases = {
        {"missing executable", [](RunConfig& c) { c.exe_path = QStringLiteral("/nonexistent/engine"); },
         QStringLiteral("找不到可执行文件: "), QStringLiteral("'/nonexistent/engine'")},
        {"missing working folder",
         [this](RunConfig& c) { c.config_file = QDir(folder).filePath(QStringLiteral("gone/setup.xlsx")); },
         QStringLiteral("找不到可执行文件: "), QStringLiteral("gone'")},
        {"no executable path", [](RunConfig& c) { c.exe_path.reset(); }, QStringLiteral("Mode A 需要 exe_path"), ""},
        {"mode B without a MATLAB path",
         [](RunConfig& c) {
             c.exe_path.reset();
             // With neither path set, the mode can't be told from the paths; the row above shows
             // that it is then mode A. Asking for it by name leads to the mode B message.
             c.asked_mode = QStringLiteral("matlab");
         },
         QStringLiteral("Mode B 需要 matlab_exe"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new config per row, so that one row's change doesn't reach the next.
        RunConfig cfg = config();
        c.change(cfg);
        ComRunner r(cfg);
        Log own;
        r.on_log_line = [&](const QString& l) { own.add(l); };
        EXPECT_EQ(r.run(), -1);
        ASSERT_TRUE(r.error_msg.has_value());
        EXPECT_TRUE(r.error_msg->startsWith(c.error_start)) << r.error_msg->toStdString();
        // An empty `names` matches any ending, so the configuration errors are judged by their
        // beginning only. For a missing working folder the message names the folder, not the
        // executable.
        EXPECT_TRUE(r.error_msg->endsWith(c.names)) << r.error_msg->toStdString();
        EXPECT_EQ(r.exit_code, std::nullopt);
        EXPECT_TRUE(r.results.empty());
        EXPECT_FALSE(r.aborted);
        EXPECT_TRUE(own.starting_with(QStringLiteral("[diag] 进程退出码")).isEmpty());
        // Three diagnostic lines come before a start is tried: the command line, the working
        // folder and the spreadsheet check. A configuration error comes before them, so its log is
        // empty.
        EXPECT_EQ(own.lines().size(), c.names.isEmpty() ? 0 : 3);
    }
}

TEST_F(EngineRun, ACrashIsMinusTheSignal) {
    // abort raises SIGABRT, which is signal 6 on Linux. The run reports it as -6 and sets no error
    // message, because the engine did start.
    scenario(QStringLiteral("line about to crash\nabort\n"));
    ComRunner r(config());
    attach(r);
    EXPECT_EQ(r.run(), -6);
    EXPECT_EQ(r.exit_code, -6);
    EXPECT_EQ(r.error_msg, std::nullopt);
}

// Twelve lines are expected. Three are completion lines: "Run Time = 12.5 min", "RUNTIME=.5MIN"
// and the line with two matches, which counts once. The line without a number and the one with a
// colon don't count. The final sleep keeps the engine alive for a poll that can report 3, as the
// cycle that sees the exit reports nothing.
TEST_F(EngineRun, OutputLinesAsTheEngineWritesThem) {
    // stdout and stderr interleaved, LF / CRLF / lone CR, white space, invalid
    // UTF-8, a long line, a last line without LF; completion lines per the table.
    scenario(QStringLiteral(
        "out first\\n\n"
        "err \\x20\\x20\\tvalue = 3\\r\\n\n"
        "out a\\rb\\rc\\n\n"
        "out \\n\n"
        "out caf\\xc3\\xa9 \\xff\\xfeend\\n\n"
        "line Run Time = 12.5 min\n"
        "line RUNTIME=.5MIN\n"
        "line total run time = 3 min, run time = 4 min\n"
        "line run time = min\n"
        "line run time: 3 min\n"
        "repeat 100000 x\n"
        "out \\nno final newline  \n"
        "sleep 1.5\n"));
    // The folder's name appears in the logged command line and working folder, so those diagnostic
    // lines match the completion pattern. Counting them would push the result above 3.
    RunConfig cfg = config(QStringLiteral("run time = 1 min"));  // a diagnostic line that matches counts nothing
    ComRunner r(cfg);
    // Throws on each line. The reader has to carry on, or later lines would be lost.
    r.on_log_line = [](const QString&) { throw std::runtime_error("holder failed"); };
    std::vector<int> done;
    r.on_progress = [&](int d, double) { done.push_back(d); };
    EXPECT_EQ(r.run(), 0);
    const QStringList out = r.stdout_lines();
    ASSERT_EQ(out.size(), 12);
    EXPECT_EQ(out[0], QStringLiteral("first"));
    // White space at the start is kept, and the carriage return before the line feed goes. The
    // last line shows that spaces at the end are dropped.
    EXPECT_EQ(out[1], QStringLiteral("  \tvalue = 3"));
    // A lone carriage return does not end a line.
    EXPECT_EQ(out[2], QStringLiteral("a\rb\rc"));
    EXPECT_EQ(out[3], QString());
    EXPECT_EQ(out[4], QStringLiteral("café \uFFFD\uFFFDend"));
    EXPECT_EQ(out[10], QString(100000, QLatin1Char('x')));
    EXPECT_EQ(out[11], QStringLiteral("no final newline"));
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back(), 3);
}

TEST_F(EngineRun, TheCleanUpEndsOnlyTheEnginesOwnHelpers) {
    // A scripted machine: by the time the run cleans up, the engine (by its real
    // id) has opened a spreadsheet, which opened a console host, and the user
    // has opened a workbook of their own; another one was open before the run.
    auto machine = std::make_shared<drovana_test::FakeProcesses>();
    // Spreadsheet 100 is in the table before the run, so it belongs to the user.
    machine->table = {{"EXCEL.EXE", 100}};
    ComRunner r(config(), machine);
    machine->before_table = [&r](drovana_test::FakeProcesses& m) {
        // The hook runs before each table is handed out; this keeps it from adding the three
        // processes twice.
        if (m.table.size() > 1) return;
        // The real id is known only once the engine has started, so it is read here and not when
        // the test sets up the table.
        const auto engine = r.process()->pid();
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        m.table.push_back({"EXCEL.EXE", 101, engine, now});
        m.table.push_back({"conhost.exe", 201, 101, now});
        m.table.push_back({"EXCEL.EXE", 102, 1, now});
    };
    EXPECT_EQ(r.run(), 0);
    // 101 is a child of the engine and 201 a child of 101. 102 is just as new, but its parent is
    // the desktop (1), and 100 was there before. Sorted, since the order of the kills is not part
    // of the rule.
    EXPECT_EQ(machine->sorted_kills(), (std::vector<drovana::Pid>{101, 201}));
}

// The spreadsheet's parent is the launcher and not the engine, so following parents from the
// engine would not find it. Its command line marks it as started for automation. Whether it may be
// ended depends on who owns the snapshot.
TEST_F(EngineRun, TheAutomationSpreadsheetGoesWithTheRunThatOwnsIt) {
    // While the engine runs, the COM launcher (900) starts a spreadsheet for
    // it. A run of its own ends it, also when it is stopped; a run whose holder
    // runs engines side by side (and shares its snapshot) leaves it to the holder.
    struct Row {
        const char* name;
        bool stop;
        bool shared_snapshot;
        bool ended;
    } rows[] = {{"engine ends by itself", false, false, true},
                {"run stopped", true, false, true},
                {"one case of a parallel run", false, true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto machine = std::make_shared<drovana_test::FakeProcesses>();
        machine->table = {{"EXCEL.EXE", 100}};
        const RunConfig cfg = config(QString::fromLatin1(row.name).replace(' ', '_'));
        scenario(row.stop ? QStringLiteral("hang\n") : QStringLiteral("engine\n"));
        ComRunner r(cfg, machine);
        // Taken before the run, so it holds 100 and not the spreadsheet that appears later.
        // Handing it in tells the runner that others share it.
        if (row.shared_snapshot) r.set_orphan_snapshot(drovana::snapshot_orphan_pids(*machine));
        machine->before_table = [](drovana_test::FakeProcesses& m) {
            if (m.table.size() > 1) return;
            const double now =
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
            m.table.push_back({"EXCEL.EXE", 150, 900, now, R"("C:\Office\EXCEL.EXE" /automation -Embedding)"});
        };
        std::thread stopper;
        if (row.stop) {
            stopper = std::thread([&r] {
                // Waits until there is a process to stop. A failed ASSERT here leaves only this
                // thread's function, and run() goes on.
                ASSERT_TRUE(testsupport::eventually([&] { return r.process() != nullptr; }));
                r.stop();
            });
        }
        // The return value differs between the rows (a stop gives -1) and is not what this test is
        // about.
        r.run();
        if (stopper.joinable()) stopper.join();
        const std::vector<drovana::Pid> kills = machine->sorted_kills();
        // 150 may be ended more than once, as a stop and the run can both clean up; the check asks
        // only whether it was.
        EXPECT_EQ(std::count(kills.begin(), kills.end(), 150) > 0, row.ended);
        EXPECT_EQ(std::count(kills.begin(), kills.end(), 100), 0);
    }
}

TEST_F(EngineRun, OutputBytesAreDecodedOnceEachUnderBothFallbacks) {
    // Byte streams as the engine writes them, read by the runner's own reader,
    // under a UTF-8 and a GBK system encoding. Strict UTF-8 keeps its
    // byte-order mark; each invalid sequence gives one U+FFFD; an unfinished
    // sequence at the end of the last line (no line feed) is not lost.
    struct Stream {
        const char* bytes;  // as the scenario escapes them
        const char16_t* utf8;
        const char16_t* gbk;
    };
    // A line is decoded as a whole: as UTF-8 if it is valid, otherwise with the system encoding.
    // In GBK the mark before c4 e3 is therefore read as text too: ef bb, bf c4 and a lone e3 give
    // two characters and one U+FFFD. In UTF-8, c4 e3 ba c3 gives three U+FFFD, because e3 ba is
    // one unfinished sequence between two lone lead bytes. The stream without a line feed has to
    // stay last, or the next one would join it.
    const std::vector<Stream> streams = {
        {"\\xef\\xbb\\xbfabc\\n", u"\ufeffabc", u"\ufeffabc"},
        {"a\\xf0\\xbaz\\n", u"a\ufffdz", u"a\u9e37z"},
        {"\\xc4\\xe3\\xba\\xc3\\n", u"\ufffd\ufffd\ufffd", u"\u4f60\u597d"},
        {"\\xef\\xbb\\xbf\\xc4\\xe3\\n", u"\ufeff\ufffd\ufffd", u"\u9518\u78d5\ufffd"},
        {"\\xed\\xa0\\x80!\\n", u"\ufffd\ufffd\ufffd!", u"\u980e\u20ac!"},  // 0x80 is the euro sign in code page 936
        {"ok\\xe4\\xbd\\n", u"ok\ufffd", u"ok\u6d63"},
        {"x\\xf0\\x9f\\x98", u"x\ufffd", u"x\u9983\ufffd"},  // the last line, unfinished
    };
    // A marker: what the engine prints before it is skipped when the lines are compared.
    QString text = QStringLiteral("line begin\n");
    for (const Stream& s : streams) text += QStringLiteral("out ") + QString::fromLatin1(s.bytes) + QLatin1Char('\n');
    scenario(text);
    for (const char* locale : {"C.UTF-8", "zh_CN.GBK"}) {
        SCOPED_TRACE(locale);
        // A null value means that the variable was not set, which differs from set but empty and
        // is restored differently.
        const QByteArray saved = qgetenv("LC_ALL");
        qputenv("LC_ALL", locale);
        ComRunner r(config());
        const int rc = r.run();
        // Restored before the first check, as a failed ASSERT leaves the test at once and would
        // pass the encoding on to later tests.
        if (saved.isNull()) qunsetenv("LC_ALL"); else qputenv("LC_ALL", saved);
        EXPECT_EQ(rc, 0);
        const QStringList out = r.stdout_lines();
        // A missing marker gives -1 + 1 = 0, which the next check catches.
        const qsizetype first = out.indexOf(QStringLiteral("begin")) + 1;
        ASSERT_GT(first, 0);
        ASSERT_EQ(out.size() - first, static_cast<qsizetype>(streams.size()));
        const bool gbk = QByteArray(locale).endsWith("GBK");
        for (std::size_t i = 0; i < streams.size(); ++i) {
            SCOPED_TRACE(streams[i].bytes);
            const char16_t* expected = gbk ? streams[i].gbk : streams[i].utf8;
            // Not fromUtf16, which would take a leading U+FEFF for a byte-order mark.
            EXPECT_EQ(out[first + static_cast<qsizetype>(i)],
                      QString(reinterpret_cast<const QChar*>(expected),
                              static_cast<qsizetype>(std::char_traits<char16_t>::length(expected))));
        }
    }
}

TEST_F(EngineRun, EveryLineOfAFloodArrivesInOrder) {
    scenario(QStringLiteral("flood 200000\n"));
    ComRunner r(config());
    // The callback can run on the reader's thread, so the counter and the flag are atomic.
    std::atomic<int> seen{0};
    std::atomic<bool> in_order{true};
    r.on_log_line = [&](const QString& l) {
        if (!l.startsWith(QStringLiteral("flood line "))) return;
        // "flood line " has 11 characters; the number follows. Each number must equal the count of
        // lines seen so far, so a lost, doubled or swapped line clears the flag.
        const int i = l.mid(11).toInt();
        if (i != seen.load()) in_order = false;
        ++seen;
    };
    EXPECT_EQ(r.run(), 0);
    const QStringList out = r.stdout_lines();
    // The stored output is checked apart from the callback: both have to hold all 200000 lines.
    ASSERT_EQ(out.size(), 200000);
    EXPECT_EQ(out.front(), QStringLiteral("flood line 0"));
    EXPECT_EQ(out.back(), QStringLiteral("flood line 199999"));
    EXPECT_EQ(seen.load(), 200000);
    EXPECT_TRUE(in_order.load());
}

TEST_F(EngineRun, OnlyThisRunsResultFilesAreCollectedAndABadMetricLineLosesNothing) {
    RunConfig cfg = config();
    // A file of an earlier run in the same result folder, five seconds old.
    const QString old = QDir(folder).filePath(QStringLiteral("results/old_case7_results.csv"));
    QDir().mkpath(QFileInfo(old).absolutePath());
    QFile f(old);
    f.open(QIODevice::WriteOnly);
    f.write("COM_dB\n9.9\n");
    f.close();
    namespace fs = std::filesystem;
    // Set after the close. The file lies in the folder that is searched, so its time alone keeps
    // it out of this run.
    fs::last_write_time(fs::path(old.toStdString()), fs::file_time_type::clock::now() - std::chrono::seconds(5));
    // An empty result file is listed but is no case.
    scenario(QStringLiteral("engine\nout \\n\nline run time = 1.2.3 min\nout \\n\n"));
    QFile empty(QDir(folder).filePath(QStringLiteral("results/empty_results.csv")));
    ComRunner r(cfg);
    // Creates the file 300 ms later from another thread, so that its time lies after the start of
    // the run.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        empty.open(QIODevice::WriteOnly);
        empty.close();
    });
    EXPECT_EQ(r.run(), 0);
    writer.join();
    EXPECT_EQ(r.cases.size(), 3u);
    // Three case files and the empty one. The empty file has no row to make a case from, so there
    // are still 3 cases.
    EXPECT_EQ(r.csv_paths.size(), 4);
    for (const QString& p : r.csv_paths) EXPECT_FALSE(p.endsWith(QStringLiteral("old_case7_results.csv")));
    // The fallback of 1.0 is not returned, so the key is there with no value: the bad line cleared
    // the figure instead of leaving it out.
    EXPECT_EQ(r.results.value("run_time_min", 1.0), std::nullopt);
    EXPECT_TRUE(r.results.value("COM", std::nullopt).has_value());
}

}  // namespace

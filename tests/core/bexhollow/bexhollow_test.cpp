// The runner thread against the stand-in engine: end signals, their order and
// thread, and the object's life against a running engine.

#include "tests/support/eventually.h"
#include <gtest/gtest.h>

#include "tests/core/ambrecht/run_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <csignal>
#include <stdexcept>

#include "core/ambrecht/ambrecht.h"
#include "core/bexhollow/bexhollow.h"
#include "core/drovana/com_runner.h"

namespace {

using bexhollow::MatlabRunner;
using models::RunConfig;

// Source workbook for the tests. It reaches a run only through folder.workbook(), which copies it
// into the test's temporary folder.
const QString THREE = QStringLiteral(VANTREL_FIXTURES_DIR "/drovana/three_cases.xlsx");

// What reached the GUI thread, in the order of arrival, and on which thread.
struct Seen {
    QStringList events;  // "out:<line>", "progress:<n>", "finished:<code>", "error:<text>"
    // Starts true and can only turn false, so one slot call on a wrong thread is enough to fail
    // the check, however many correct calls follow.
    bool all_on_gui_thread = true;
    // Counts finished and error_occurred together, so a wait for "the run has ended" need not know
    // which of the two will come.
    int ends = 0;

    // The slots capture `this`, so this object has to stay at its address while the runner can
    // emit. Resetting with `seen = Seen{}` keeps the address. `context` lives on the test's
    // thread, so a signal emitted on another thread is queued and its slot runs only when the test
    // pumps the event loop.
    void attach(MatlabRunner& r, QObject* context) {
        auto note = [this](const QString& e) {
            if (QThread::currentThread() != qApp->thread()) all_on_gui_thread = false;
            events << e;
        };
        QObject::connect(&r, &MatlabRunner::output_received, context,
                         [note](const QString& l) { note(QStringLiteral("out:") + l); });
        // The second argument is dropped to keep the entries exact strings: on_progress(1, 2.5) is
        // recorded as "progress:1".
        QObject::connect(&r, &MatlabRunner::progress_updated, context,
                         [note](int n, double) { note(QStringLiteral("progress:%1").arg(n)); });
        QObject::connect(&r, &MatlabRunner::finished, context, [this, note](int c) {
            ++ends;
            note(QStringLiteral("finished:%1").arg(c));
        });
        QObject::connect(&r, &MatlabRunner::error_occurred, context, [this, note](const QString& e) {
            ++ends;
            note(QStringLiteral("error:") + e);
        });
    }
    // Filters by prefix and keeps arrival order, so a comparison with a one-element list checks
    // the kind of end, its code or text, and that no second end came.
    QStringList ends_seen() const {
        QStringList out;
        for (const QString& e : events)
            if (e.startsWith(QStringLiteral("finished:")) || e.startsWith(QStringLiteral("error:"))) out << e;
        return out;
    }
};

// Runs the event loop until `cond` holds or `seconds` have passed.
bool spin_until(const std::function<bool()>& cond, double seconds) {
    QElapsedTimer t;
    t.start();
    // The condition is tested before the clock, so one that already holds returns at once. With a
    // condition that is always false the loop simply delivers events for the whole time.
    while (!cond() && t.elapsed() < seconds * 1000) {
        // Queued signals reach their slots here, on the calling thread. A plain sleep in place of
        // this call would leave `seen` unchanged until the time ran out.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // Asked once more, because the last round of events may have made it true just as the time ran
    // out.
    return cond();
}

// A new object is built for each test, so the folder, TMPDIR and the recorded events start afresh.
// Runners are locals of the test bodies and are therefore destroyed before `seen` and `context`,
// which their connections refer to.
class RunnerThread : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QFileInfo(runfix::standin_path()).isExecutable()); }
    // Runs to the end signal and a little beyond it (nothing must follow).
    void run_to_end(MatlabRunner& r) {
        r.start();
        // An ASSERT leaves only this helper, not the test that called it. Callers therefore still
        // check ends_seen() themselves.
        ASSERT_TRUE(spin_until([&] { return seen.ends > 0; }, 30));
        // The end signal can arrive while the thread is still winding up. This wait blocks without
        // delivering events, so anything emitted late stays queued until the spin below, where a
        // second end would be recorded.
        ASSERT_TRUE(r.wait(10000));
        spin_until([] { return false; }, 0.2);
    }
    runfix::Folder folder;
    QObject context;
    Seen seen;
};

// Each row gives a configuration, an engine scenario and the single end expected from them. An
// error text leads to error_occurred; without one the exit code goes out through finished, even
// when it is not zero, as with "exit 3" and "finished:3".
TEST_F(RunnerThread, EndSignalByErrorTextOrExitCode) {
    struct Row {
        const char* what;
        std::function<void(RunConfig&)> change;
        QString scenario;
        QString end_start;     // the one end event, or its beginning
        bool diag_lines_first;  // diagnostic lines arrive before the end
    } rows[] = {
        {"mode A without executable", [](RunConfig& c) { c.exe_path.reset(); c.matlab_exe.reset(); }, {},
         QStringLiteral("error:Mode A 需要 exe_path"), false},
        {"missing executable", [this](RunConfig& c) { c.exe_path = QDir(folder.root).filePath(QStringLiteral("none/engine")); },
         {}, QStringLiteral("error:找不到可执行文件: "), true},
        {"engine exits with 3", [](RunConfig&) {}, QStringLiteral("line bye\nexit 3\n"), QStringLiteral("finished:3"), true},
        {"judged complete early", [](RunConfig& c) { c.expected_cases = 1; }, QStringLiteral("engine\nhang\n"),
         QStringLiteral("finished:0"), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        seen = Seen{};
        // The variable belongs to the whole process, so a row without a scenario has to clear what
        // the row before it set.
        if (!row.scenario.isEmpty()) {
            runfix::write_file(QDir(folder.root).filePath(QStringLiteral("scenario.txt")), row.scenario.toUtf8());
            qputenv("VANTREL_STANDIN_SCENARIO", QDir(folder.root).filePath(QStringLiteral("scenario.txt")).toUtf8());
        } else {
            qunsetenv("VANTREL_STANDIN_SCENARIO");
        }
        RunConfig cfg = folder.config(folder.workbook(THREE));
        cfg.exe_path = runfix::standin_path();
        row.change(cfg);
        {
            MatlabRunner r(cfg);
            seen.attach(r, &context);
            run_to_end(r);
            // Fatal on purpose: the next lines read element 0.
            ASSERT_EQ(seen.ends_seen().size(), 1) << seen.events.join('\n').toStdString();
            EXPECT_TRUE(seen.ends_seen()[0].startsWith(row.end_start)) << seen.ends_seen()[0].toStdString();
            EXPECT_TRUE(seen.all_on_gui_thread);
            const bool error = row.end_start.startsWith(QStringLiteral("error:"));
            EXPECT_EQ(r.runner().error_msg.has_value(), error);
            if (row.diag_lines_first) {
                // A regular expression given to indexOf has to match the whole entry, hence the
                // trailing ".*". It returns -1 when nothing matches, which EXPECT_GE catches
                // before the order is compared.
                const qsizetype diag = seen.events.indexOf(QRegularExpression(QStringLiteral("^out:\\[diag\\] cmd_line=.*")));
                EXPECT_GE(diag, 0);
                EXPECT_LT(diag, seen.events.indexOf(seen.ends_seen()[0]));
            } else {
                // Here the run ends before any diagnostic line, so the error is the only event.
                EXPECT_EQ(seen.events.size(), 1) << seen.events.join('\n').toStdString();
            }
        }
    }
    qunsetenv("VANTREL_STANDIN_SCENARIO");
}

// Covers both moments of a stop request. In each case the run must end with exactly one
// finished(-1), without an error, and leave `aborted` set.
TEST_F(RunnerThread, StopDuringTheRunAndBeforeTheStart) {
    runfix::write_file(QDir(folder.root).filePath(QStringLiteral("scenario.txt")), "line waiting\nhang\n");
    qputenv("VANTREL_STANDIN_SCENARIO", QDir(folder.root).filePath(QStringLiteral("scenario.txt")).toUtf8());
    const RunConfig cfg = folder.config(folder.workbook(THREE));
    {
        MatlabRunner r(cfg);
        seen.attach(r, &context);
        r.start();
        // Waits for an output line and a progress report, so the stop hits a run that is well
        // under way and has already delivered both kinds of signal.
        ASSERT_TRUE(spin_until([&] {
            return seen.events.contains(QStringLiteral("out:waiting")) &&
                   !seen.events.filter(QRegularExpression(QStringLiteral("^progress:"))).isEmpty();
        }, 20));
        r.stop();
        ASSERT_TRUE(spin_until([&] { return seen.ends > 0; }, 10));
        r.wait(5000);
        spin_until([] { return false; }, 0.2);
        EXPECT_EQ(seen.ends_seen(), QStringList{QStringLiteral("finished:-1")});
        EXPECT_TRUE(r.runner().aborted);
    }
    seen = Seen{};
    {
        MatlabRunner r(cfg);
        seen.attach(r, &context);
        // The request comes before the thread exists and must not be lost when run_to_end() calls
        // start().
        r.stop();
        run_to_end(r);
        EXPECT_EQ(seen.ends_seen(), QStringList{QStringLiteral("finished:-1")});
        EXPECT_TRUE(r.runner().aborted);
    }
    qunsetenv("VANTREL_STANDIN_SCENARIO");
}

TEST_F(RunnerThread, ParallelRunWithAFailingCaseEndsWithMinusOne) {
    // Only case 2 gets a scenario file. The wrapper script reads the case number from the folder
    // name in its argument, so case 1 finds no file and runs without a scenario.
    folder.case_scenario(2, QStringLiteral("exit 2\n"));
    RunConfig cfg = folder.config(folder.workbook(THREE));
    cfg.parallel = 2;
    cfg.selected_cases = {1, 2};
    MatlabRunner r(cfg);
    // Two workers and two selected cases must make the runner choose the parallel implementation;
    // otherwise the checks below would test the wrong class.
    EXPECT_NE(dynamic_cast<ambrecht::ComMultiRunner*>(&r.runner()), nullptr);
    seen.attach(r, &context);
    run_to_end(r);
    // The overall code is -1, not the 2 of the failing case. That 2 appears only in the "[multi]"
    // line checked below.
    EXPECT_EQ(seen.ends_seen(), QStringList{QStringLiteral("finished:-1")});
    EXPECT_TRUE(seen.all_on_gui_thread);
    EXPECT_TRUE(seen.events.contains(QStringLiteral("out:[multi] case 2 FAIL exit=2 err=None")));
    EXPECT_FALSE(seen.events.filter(QRegularExpression(QStringLiteral("^out:\\[case 1\\] "))).isEmpty());
    EXPECT_TRUE(seen.events.contains(QStringLiteral("progress:2")));
}

// A runner that a test scripts through the parallel factory.
class ScriptedRunner : public drovana::EngineRunner {
public:
    // The body receives the runner itself, so a script can send log lines and progress, set
    // error_msg, return a code or throw.
    explicit ScriptedRunner(std::function<int(ScriptedRunner&)> body) : body_(std::move(body)) {}
    int run() override { return body_(*this); }
    void stop() override {}
    void force_finish() override {}
    QStringList stdout_lines() const override { return {}; }

private:
    std::function<int(ScriptedRunner&)> body_;
};

TEST_F(RunnerThread, EmptyErrorTextAndAnErrorLeavingTheRunAreErrors) {
    struct Row {
        const char* what;
        std::function<int(ScriptedRunner&)> body;
        QStringList events;
    } rows[] = {
        {"empty error text",
         [](ScriptedRunner& r) {
             r.on_log_line(QStringLiteral("a line"));
             // The optional now holds a value, though an empty one. That alone makes the end an
             // error: the expected event is "error:" and the returned 5 is not reported.
             r.error_msg = QString();
             return 5;
         },
         {QStringLiteral("out:a line"), QStringLiteral("error:")}},
        {"error thrown by run", [](ScriptedRunner&) -> int { throw support::OSError("磁盘已满"); },
         {QStringLiteral("error:磁盘已满")}},
        {"non-zero code without error text",
         [](ScriptedRunner& r) {
             r.on_progress(1, 2.5);
             return 7;
         },
         {QStringLiteral("progress:1"), QStringLiteral("finished:7")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        seen = Seen{};
        // The factory is global and captures `row` by reference. It is called only within this
        // pass, and it is replaced in the next pass or cleared after the loop.
        drovana::set_parallel_runner_factory([&](const RunConfig&, std::vector<int>, int) {
            return std::make_unique<ScriptedRunner>(row.body);
        });
        RunConfig cfg;
        cfg.parallel = 2;
        cfg.selected_cases = {1, 2};
        MatlabRunner r(cfg);
        seen.attach(r, &context);
        run_to_end(r);
        // Compares the complete list, so an extra event or a changed order fails as well.
        EXPECT_EQ(seen.events, row.events);
    }
    // Removes the scripted factory and then installs the real one, since later tests in this
    // process, such as a parallel run, would otherwise get a ScriptedRunner.
    drovana::set_parallel_runner_factory({});
    ambrecht::install_parallel_runner();
}

TEST_F(RunnerThread, DestroyedDuringARun) {
    // prints all the time; the object goes while the engine runs
    runfix::write_file(QDir(folder.root).filePath(QStringLiteral("scenario.txt")),
                       QStringLiteral("pidfile %1\nhang_print 0.01 tick\n").arg(folder.pid_file(1)).toUtf8());
    qputenv("VANTREL_STANDIN_SCENARIO", QDir(folder.root).filePath(QStringLiteral("scenario.txt")).toUtf8());
    auto r = std::make_unique<MatlabRunner>(folder.config(folder.workbook(THREE)));
    seen.attach(*r, &context);
    r->start();
    // More than five ticks show that the engine is alive and printing at the moment of
    // destruction.
    ASSERT_TRUE(spin_until([&] { return seen.events.count(QStringLiteral("out:tick")) > 5; }, 20));
    r.reset();
    // Handles signals that were still queued when the runner went; they must not need the
    // destroyed object.
    spin_until([] { return false; }, 0.3);
    // Destroying the runner mid-run has to take the engine with it. The process may need a moment
    // to disappear, so the check is repeated.
    EXPECT_TRUE(testsupport::eventually([&] { return !runfix::process_alive(folder.read_pid(1)); }));
    qunsetenv("VANTREL_STANDIN_SCENARIO");
}

TEST_F(RunnerThread, DestroyedAfterTheEndWhileTheEngineStillPrints) {
    // judged complete with figure closing off: the engine stays and prints on
    runfix::write_file(QDir(folder.root).filePath(QStringLiteral("scenario.txt")),
                       QStringLiteral("pidfile %1\nengine\nhang_print 0.01 tick\n").arg(folder.pid_file(1)).toUtf8());
    qputenv("VANTREL_STANDIN_SCENARIO", QDir(folder.root).filePath(QStringLiteral("scenario.txt")).toUtf8());
    RunConfig cfg = folder.config(folder.workbook(THREE));
    cfg.expected_cases = 3;
    cfg.close_figures = false;
    auto r = std::make_unique<MatlabRunner>(cfg);
    seen.attach(*r, &context);
    r->start();
    ASSERT_TRUE(spin_until([&] { return seen.ends > 0; }, 30));
    EXPECT_EQ(seen.ends_seen(), QStringList{QStringLiteral("finished:0")});
    // Kept for the SIGKILL at the end, because this engine is expected to outlive its runner.
    const long pid = folder.read_pid(1);
    // Also guards that kill: read_pid() gives 0 when there is no pid file, and kill(0, ...) would
    // signal the test's own process group.
    ASSERT_TRUE(runfix::process_alive(pid));
    const qsizetype at_end = seen.events.size();
    // Output must keep arriving after finished(0), so that the reset below destroys a runner whose
    // engine is still sending lines.
    ASSERT_TRUE(spin_until([&] { return seen.events.size() > at_end + 5; }, 5));  // lines after the end
    r.reset();
    spin_until([] { return false; }, 0.3);  // the engine goes on printing into nothing
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    qunsetenv("VANTREL_STANDIN_SCENARIO");
}

}  // namespace

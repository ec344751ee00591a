/*
 * Drives EngineDialogCloser against a fake window system and a fake process table; only the last
 * test uses the real platform. A sweep takes a process snapshot, works out the tree below pid 100,
 * filters the windows by owner, visibility and class, then posts WM_CLOSE, counts the window and
 * reports its title. The sweep tests call sweep() on the test's own thread, which makes order and
 * counts exact. The thread tests use start() and stop() and watch the loop through the counters of
 * the fakes. Fakes are held by shared_ptr because the closer's thread may outlive the closer.
 */
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/cobbrane/cobbrane.h"
#include "tests/core/cobbrane/fakes.h"

using cobbrane::EngineDialogCloser;
using cobbrane_test::FakeProcessTable;
using cobbrane_test::FakeWindow;
using cobbrane_test::FakeWindowSystem;
using platform::WindowHandle;

namespace {

// The engine (100) with a child (101) and a grandchild (102); 200 is the
// user's own MATLAB desktop, 1 the parent of both; each created after its parent.
std::shared_ptr<FakeProcessTable> engine_processes() {
    // Creation times rise from parent to child because the closer compares them: a process older
    // than its supposed parent is not taken into the tree. Each call returns a new table, so
    // processes added by one test do not reach another.
    return std::make_shared<FakeProcessTable>(std::vector<platform::ProcessRecord>{
        {1, 0, "explorer.exe", 1.0},
        {100, 1, "matlab.exe", 2.0},
        {101, 100, "java.exe", 3.0},
        {102, 101, "conhost.exe", 4.0},
        {200, 1, "matlab.exe", 5.0},
    });
}

// Collects what on_close reports, from whichever thread calls it.
struct Reports {
    // Guards both lists below, since the callback may run on the closer's thread while the test
    // reads.
    std::mutex mutex;
    QStringList titles;
    std::vector<std::thread::id> threads;

    // The returned function holds a bare `this`, so the Reports object must live as long as any
    // thread that may still call it.
    EngineDialogCloser::OnClose callback() {
        return [this](const QString& title) {
            std::lock_guard<std::mutex> lock(mutex);
            titles << title;
            threads.push_back(std::this_thread::get_id());
        };
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    QStringList snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return titles;
    }
};

// Polls by sleeping, with no event loop, because the closer calls its callback directly. The
// condition is tested again after every sleep before the deadline is looked at, so a change during
// the last sleep still counts.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

#ifdef __linux__
// Linux lists one directory entry here per live thread of the process, the calling one included.
long thread_count() {
    long n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}
#endif

// One window list with the result of a single first sweep. The length of `reported` also serves as
// the expected return value and the expected closed_count().
struct SweepCase {
    const char* name;
    std::vector<FakeWindow> windows;
    QStringList reported;                 // on_close titles, in enumeration order
    std::vector<WindowHandle> posted;     // handles posted WM_CLOSE
};

}  // namespace

TEST(DialogCloserSweep, ClosesVisibleNonConsoleWindowsOfTheTreeOnly) {
    const std::u16string long_title(300, u'x');
    // The reported title is the trimmed text, or the class in angle brackets when no text is left:
    // " " with class SunAwtFrame gives "<SunAwtFrame>", and with neither readable it is "<>".
    // Class names are compared with exact letter case, so "consolewindowclass" is not taken for a
    // console. The explicit length 5 in the NUL row keeps "cd" in the string; without it the
    // literal would already end at "ab" and the row would prove nothing.
    const std::vector<SweepCase> cases = {
        {"engine box: class SunAwtFrame, title one space",
         {{1, 100, true, u"SunAwtFrame", u" "}}, {"<SunAwtFrame>"}, {1}},
        {"title with blanks around it is trimmed",
         {{1, 101, true, u"#32770", u"  Check signal_RJ \t"}}, {"Check signal_RJ"}, {1}},
        {"window of a grandchild",
         {{1, 102, true, u"SunAwtFrame", u"Noise"}}, {"Noise"}, {1}},
        {"console classes are never closed",
         {{1, 100, true, u"ConsoleWindowClass", u"log"},
          {2, 101, true, u"PseudoConsoleWindow", u""},
          {3, 102, true, u"CASCADIA_HOSTING_WINDOW_CLASS", u"Terminal"}},
         {}, {}},
        {"console class in other letter case is closed",
         {{1, 100, true, u"consolewindowclass", u""}, {2, 100, true, u"CONSOLEWINDOWCLASS", u"b"}},
         {"<consolewindowclass>", "b"}, {1, 2}},
        {"invisible window is left alone",
         {{1, 100, false, u"SunAwtFrame", u" "}}, {}, {}},
        {"windows outside the tree are never touched, whatever their title",
         {{1, 200, true, u"SunAwtFrame", u" "}, {2, 1, true, u"#32770", u"MATLAB R2023b"}},
         {}, {}},
        {"two boxes in one sweep, in enumeration order",
         {{7, 101, true, u"SunAwtFrame", u"second"}, {3, 100, true, u"SunAwtFrame", u"first"}},
         {"second", "first"}, {7, 3}},
        {"neither text nor class readable",
         {{1, 100, true, u"", u""}}, {"<>"}, {1}},
        {"text cut at its first NUL",
         {{1, 100, true, u"SunAwtFrame", std::u16string(u"ab\0cd", 5)}}, {"ab"}, {1}},
        {"text longer than the buffer keeps 255 units",
         {{1, 100, true, u"SunAwtFrame", long_title}}, {QString(255, QChar('x'))}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto windows = std::make_shared<FakeWindowSystem>(c.windows);
        // Declared before the closer and therefore destroyed after it, as the callback points into
        // it.
        Reports reports;
        EngineDialogCloser closer(100, reports.callback(), windows, engine_processes());
        // In a first sweep the number newly closed equals the running total, so both are checked
        // against the same length.
        EXPECT_EQ(closer.sweep(), c.reported.size());
        EXPECT_EQ(closer.closed_count(), c.reported.size());
        EXPECT_EQ(reports.snapshot(), c.reported);
        EXPECT_EQ(windows->posted(), c.posted);
    }
}

// Pins the order of the questions: owner, visibility, class, text, close. A window that fails one
// step is asked nothing further, so window 1 stops after its pid and window 2 after its
// visibility.
TEST(DialogCloserSweep, AsksOnlyWhatEachStepNeeds) {
    auto windows = std::make_shared<FakeWindowSystem>(std::vector<FakeWindow>{
        {1, 200, true, u"SunAwtFrame", u"desktop"},  // outside the tree
        {2, 100, false, u"SunAwtFrame", u" "},       // invisible
        {3, 100, true, u"SunAwtFrame", u"box"},
    });
    EngineDialogCloser closer(100, {}, windows, engine_processes());
    EXPECT_EQ(closer.sweep(), 1);
    const std::vector<std::string> expected = {
        "pid:1",
        "pid:2", "visible:2",
        "pid:3", "visible:3", "class:3", "text:3", "close:3",
    };
    EXPECT_EQ(windows->queries(), expected);
}

TEST(DialogCloserSweep, FollowsWindowsAndProcessesAcrossSweeps) {
    auto windows = std::make_shared<FakeWindowSystem>();
    auto processes = engine_processes();
    Reports reports;
    EngineDialogCloser closer(100, reports.callback(), windows, processes);

    // A box that ignores WM_CLOSE is posted to and reported once only.
    windows->add({1, 100, true, u"SunAwtFrame", u" ", false});
    // The closer remembers the handle. The window is still open and visible in the second sweep,
    // yet it is neither posted to nor counted again.
    EXPECT_EQ(closer.sweep(), 1);
    EXPECT_EQ(closer.sweep(), 0);
    EXPECT_EQ(windows->posted(), (std::vector<WindowHandle>{1}));

    // An invisible window is closed by the first sweep after it shows.
    windows->add({2, 101, false, u"SunAwtFrame", u"later"});
    // Being skipped while invisible does not mark the handle as done, otherwise the sweep after
    // set_visible() would miss it.
    EXPECT_EQ(closer.sweep(), 0);
    windows->set_visible(2, true);
    EXPECT_EQ(closer.sweep(), 1);

    // A process the engine starts after the closer did is in the next sweep's tree.
    windows->add({3, 150, true, u"SunAwtFrame", u"new child"});
    EXPECT_EQ(closer.sweep(), 0);
    // The parent 102 is itself a grandchild of the engine, so the tree has to be followed to any
    // depth and not just to direct children.
    processes->add(150, 102);
    EXPECT_EQ(closer.sweep(), 1);

    // A process that names a tree member as its parent but is older than it
    // holds a reused id: its box belongs to another program and stays open.
    windows->add({4, 160, true, u"SunAwtFrame", u"not ours"});
    // Created at 2.5, while its parent 101 was created at 3.0, so it cannot really be a child of
    // it.
    processes->add(160, 101, "EXCEL.EXE", 2.5);
    EXPECT_EQ(closer.sweep(), 0);

    EXPECT_EQ(reports.snapshot(), (QStringList{"<SunAwtFrame>", "later", "new child"}));
    EXPECT_EQ(closer.closed_count(), 3);
    // Two sweeps for each of the first three windows and one for the last make seven.
    EXPECT_EQ(processes->snapshots(), 7);  // a fresh snapshot in every sweep
}

TEST(DialogCloserSweep, WindowsThatVanishDuringTheSweep) {
    // Window 2 is destroyed while window 1 is looked at; window 3 right after
    // its visibility was read, so class and text come back empty.
    auto windows = std::make_shared<FakeWindowSystem>(std::vector<FakeWindow>{
        {1, 100, true, u"SunAwtFrame", u"one"},
        {2, 100, true, u"SunAwtFrame", u"two"},
        {3, 101, true, u"SunAwtFrame", u"three"},
    });
    // The hook runs inside the sweep, after the window list was taken. Handle 2 is therefore still
    // in that list when its window is already gone.
    windows->on_after_visible([&](WindowHandle h) {
        if (h == 1) windows->remove(2);
        if (h == 3) windows->remove(3);
    });
    Reports reports;
    EngineDialogCloser closer(100, reports.callback(), windows, engine_processes());
    // Window 2 now has no owner and is skipped; window 3 still counts, with
    // the brackets alone as its title, and is never posted to again.
    EXPECT_EQ(closer.sweep(), 2);
    EXPECT_EQ(reports.snapshot(), (QStringList{"one", "<>"}));
    // Handle 3 was posted to although its window had gone: once visibility is confirmed, empty
    // answers for class and text do not end the handling.
    EXPECT_EQ(windows->posted(), (std::vector<WindowHandle>{1, 3}));
    EXPECT_EQ(closer.sweep(), 0);
    EXPECT_EQ(closer.closed_count(), 2);
}

TEST(DialogCloserSweep, ThrowingCallbackDoesNotStopTheSweep) {
    auto windows = std::make_shared<FakeWindowSystem>(std::vector<FakeWindow>{
        {1, 100, true, u"SunAwtFrame", u"first"},
        {2, 101, true, u"SunAwtFrame", u"second"},
    });
    // Needs no lock, because sweep() runs the callback on this same thread.
    QStringList seen;
    EngineDialogCloser closer(
        100,
        [&](const QString& title) {
            seen << title;
            if (title == "first") throw std::runtime_error("log is gone");
        },
        windows, engine_processes());
    // The exception stays inside the sweep. The first window still counts as closed and the second
    // is still handled.
    EXPECT_EQ(closer.sweep(), 2);
    EXPECT_EQ(seen, (QStringList{"first", "second"}));
    EXPECT_EQ(windows->posted(), (std::vector<WindowHandle>{1, 2}));
    // The first handle was recorded in spite of the exception, so it is not reported a second
    // time.
    EXPECT_EQ(closer.sweep(), 0);
    EXPECT_EQ(closer.closed_count(), 2);
}

TEST(DialogCloserSweep, WithoutCallbackWindowsAreStillClosedAndCounted) {
    auto windows = std::make_shared<FakeWindowSystem>(
        std::vector<FakeWindow>{{1, 100, true, u"SunAwtFrame", u" "}});
    // An empty std::function throws when called, so the closer has to work without calling it.
    EngineDialogCloser closer(100, {}, windows, engine_processes());
    EXPECT_EQ(closer.sweep(), 1);
    EXPECT_EQ(closer.closed_count(), 1);
    EXPECT_EQ(windows->posted(), (std::vector<WindowHandle>{1}));
}

TEST(DialogCloserThread, SweepsOnItsOwnThreadUntilStopped) {
    auto windows = std::make_shared<FakeWindowSystem>();
    auto processes = engine_processes();
    processes->fail_next(1);  // the first sweep fails; the loop goes on
    Reports reports;
    EngineDialogCloser closer(100, reports.callback(), windows, processes);
    closer.start();
    EXPECT_TRUE(closer.has_thread());
    // Added while the thread is already running. As the first snapshot fails, only a later sweep
    // can close this window.
    windows->add({1, 101, true, u"SunAwtFrame", u" "});
    // The total is read here while the other thread raises it, so closed_count() has to work
    // across threads.
    ASSERT_TRUE(wait_until([&] { return closer.closed_count() == 1; }));
    closer.stop();
    EXPECT_FALSE(closer.has_thread());
    // The failed snapshot and the one that led to the close.
    EXPECT_GE(processes->snapshots(), 2);
    // Locks directly because `threads` is read too. Calling snapshot() under this lock would block
    // for good, as std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(reports.mutex);
    EXPECT_EQ(reports.titles, QStringList{"<SunAwtFrame>"});
    ASSERT_EQ(reports.threads.size(), 1u);
    EXPECT_NE(reports.threads[0], std::this_thread::get_id());
}

// Shows that the loop waits before it sweeps, and that a stop is final: a later start() gives the
// closer a thread again but no further sweeps.
TEST(DialogCloserThread, StopBeforeTheFirstPeriodAndStartAfterStopSweepNothing) {
    auto windows = std::make_shared<FakeWindowSystem>(
        std::vector<FakeWindow>{{1, 100, true, u"SunAwtFrame", u" "}});
    auto processes = engine_processes();
    EngineDialogCloser closer(100, {}, windows, processes);
    closer.start();
    closer.start();  // holds a thread already: nothing happens
    closer.stop();
    EXPECT_FALSE(closer.has_thread());
    closer.start();  // a stopped closer: its thread ends at its first wait
    EXPECT_TRUE(closer.has_thread());
    // Leaves time for a sweep to show up if the new thread ignored the earlier stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    closer.stop();
    // The window in the list would have been closed by any sweep, so zero snapshots, enumerations
    // and closes together show that none took place.
    EXPECT_EQ(processes->snapshots(), 0);
    EXPECT_EQ(windows->enumerations(), 0);
    EXPECT_EQ(closer.closed_count(), 0);
}

TEST(DialogCloserThread, StopGivesUpOnABusyThreadWhichThenEndsSafely) {
    auto windows = std::make_shared<FakeWindowSystem>(
        std::vector<FakeWindow>{{1, 100, true, u"SunAwtFrame", u"late"}});
    // Holds the thread inside the enumeration, so stop() meets a sweep that cannot end in time.
    windows->block_enumeration(true);
    // Shared with the callback, which captures the pointer by value. The thread reports after the
    // closer has left its scope, and a plain local captured by reference would tie its life to the
    // test body.
    auto reports = std::make_shared<Reports>();
    {
        EngineDialogCloser closer(
            100, [reports](const QString& t) { reports->callback()(t); }, windows,
            engine_processes());
        closer.start();
        // Without this wait stop() could reach the thread before its first sweep, and it would end
        // at once without testing the busy case.
        ASSERT_TRUE(windows->wait_until_blocked());
        closer.stop();  // gives up after its wait; the sweep is still under way
        // has_thread() turns false although the thread still runs: the closer has let go of it,
        // and blocked() confirms that the sweep is unfinished.
        EXPECT_FALSE(closer.has_thread());
        EXPECT_TRUE(windows->blocked());
    }
    // The closer is gone; the thread finishes its sweep on shared state and ends.
    windows->block_enumeration(false);
    ASSERT_TRUE(wait_until([&] { return windows->enumerations_done() == 1; }));
    // The interrupted sweep was completed, not dropped: its window is reported after the closer
    // has been destroyed.
    EXPECT_EQ(reports->snapshot(), QStringList{"late"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(windows->enumerations(), 1);  // it saw the stop flag and swept no more
}

// Scope starts the closer when it is built and stops it when it is left, here by stack unwinding.
// The exception must pass through unchanged, so an error in the guarded run is not hidden.
TEST(DialogCloserThread, ScopeStartsAndStopsAndLetsErrorsThrough) {
    auto windows = std::make_shared<FakeWindowSystem>();
    EngineDialogCloser closer(100, {}, windows, engine_processes());
    EXPECT_THROW(
        {
            EngineDialogCloser::Scope scope(closer);
            EXPECT_TRUE(scope.closer().has_thread());
            throw std::runtime_error("run failed");
        },
        std::runtime_error);
    EXPECT_FALSE(closer.has_thread());
}

#ifndef _WIN32
// No fakes are handed over, so the closer uses what the platform provides, and outside Windows
// that must amount to doing nothing. start(), sweep() and stop() all remain callable.
TEST(DialogCloserThread, OffWindowsStartsNoThreadAndSweepsNothing) {
#ifdef __linux__
    // Taken before the closer is built, so a thread started by the constructor would be noticed as
    // well.
    const long before = thread_count();
#endif
    int calls = 0;
    EngineDialogCloser closer(static_cast<cobbrane::Pid>(getpid()), [&](const QString&) { ++calls; });
    closer.start();
    EXPECT_FALSE(closer.has_thread());
#ifdef __linux__
    // Asks the system and not the closer, since has_thread() only tells what the object holds.
    EXPECT_EQ(thread_count(), before);
#endif
    EXPECT_EQ(closer.sweep(), 0);
    closer.stop();
    EXPECT_EQ(closer.closed_count(), 0);
    EXPECT_EQ(calls, 0);
}
#endif

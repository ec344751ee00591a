/*
 * Tests the object that polls a console on a worker thread and reports finished lines through a Qt
 * signal. It covers the poll period, the buffer growth at start, the refusal to start without a
 * console, the thread on which lines arrive, and stopping, even while the worker hangs. The
 * FakeConsole is shared with the capture object, so a test can feed text in and watch the worker
 * through call counts and the reference count. Where a receiver object is connected, its slot runs
 * only while the test pumps the event loop.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "core/dembrisk/dembrisk.h"
#include "tests/core/dembrisk/fake_console.h"

using dembrisk::ConsoleCaptureThread;
using dembrisk_test::FakeConsole;

namespace {

// Runs the event loop on the calling thread until the predicate holds, so queued signals are
// delivered during the wait. The predicate is tested before the deadline, so a condition that
// already holds succeeds even with a limit of zero.
template <class Pred>
bool pump_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

#ifdef __linux__
long thread_count() {
    long n = 0;
    // Linux keeps one directory here for each thread of the process.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}
#endif

}  // namespace

TEST(ConsoleCapture, PollPeriodNeverBelowTwentyMilliseconds) {
    // Periods under 20 ms are raised to 0.02 s, zero and negative ones included; 25 ms passes
    // through as 0.025.
    const std::vector<std::pair<int, double>> cases = {
        {80, 0.08}, {1000, 1.0}, {25, 0.025}, {20, 0.02}, {10, 0.02}, {0, 0.02}, {-5, 0.02},
    };
    for (const auto& [ms, seconds] : cases) {
        SCOPED_TRACE(ms);
        EXPECT_DOUBLE_EQ(ConsoleCaptureThread(ms).poll_s(), seconds);
    }
    EXPECT_DOUBLE_EQ(ConsoleCaptureThread().poll_s(), 0.08);
}

TEST(ConsoleCapture, StartGrowsTheBufferToAtLeast9999Rows) {
    const std::vector<std::pair<int, int>> cases = {{300, 9999}, {9999, 9999}, {12000, 12000}};
    for (const auto& [height, expected] : cases) {
        SCOPED_TRACE(height);
        auto console = std::make_shared<FakeConsole>(120, height);
        ConsoleCaptureThread capture(20, console);
        ASSERT_TRUE(capture.start());
        capture.stop();
        // The width stays at 120. One resize is expected even when the buffer is already tall
        // enough: 12000 rows are set to 12000 again, not cut to 9999.
        EXPECT_EQ(console->resizes(), (std::vector<std::pair<int, int>>{{120, expected}}));
        EXPECT_EQ(console->height(), expected);
    }
}

TEST(ConsoleCapture, NoConsoleMeansNoWorker) {
    auto without_handle = std::make_shared<FakeConsole>(80, 300);
    without_handle->remove_handle();
    auto unreadable = std::make_shared<FakeConsole>(80, 300);
    // Far more than one failure, so that both the check and start() meet unreadable buffer
    // information.
    unreadable->fail_info(100);
    for (const auto& console : {without_handle, unreadable}) {
        EXPECT_FALSE(dembrisk::_has_console(*console));
        ConsoleCaptureThread capture(20, console);
        EXPECT_FALSE(capture.start());
        EXPECT_FALSE(capture.has_worker());
        EXPECT_TRUE(console->resizes().empty());
        // Must return although no worker was ever started.
        capture.stop();
    }
}

#ifndef _WIN32
TEST(ConsoleCapture, OffWindowsStartsNoThread) {
#ifdef __linux__
    // Taken before the first call, so a thread left running by any call up to the comparison
    // raises the count.
    const long before = thread_count();
#endif
    EXPECT_FALSE(dembrisk::_has_console());
    ConsoleCaptureThread capture;
    EXPECT_FALSE(capture.start());
    EXPECT_FALSE(capture.has_worker());
#ifdef __linux__
    EXPECT_EQ(thread_count(), before);
#endif
    capture.stop();
}
#endif

TEST(ConsoleCapture, LinesAreEmittedOnTheWorkerAndQueuedToTheReceiver) {
    auto console = std::make_shared<FakeConsole>(80, 300);
    console->write(u"before start\n");
    ConsoleCaptureThread capture(20, console);

    QObject receiver;
    QStringList received;
    std::vector<QThread*> receiving_threads;
    std::mutex emit_mutex;
    std::vector<std::thread::id> emitting_threads;
    // The receiver lives in the test's thread and the signal comes from the worker, so Qt queues
    // the call. The slot therefore runs on the test's thread and its lists need no lock.
    QObject::connect(&capture, &ConsoleCaptureThread::line, &receiver, [&](const QString& text) {
        received << text;
        receiving_threads.push_back(QThread::currentThread());
    });
    // Without a receiver object the lambda runs directly on the emitting thread, hence the mutex.
    QObject::connect(&capture, &ConsoleCaptureThread::line, [&](const QString&) {
        std::lock_guard<std::mutex> lock(emit_mutex);
        emitting_threads.push_back(std::this_thread::get_id());
    });

    const int calls_before_start = console->info_calls();
    ASSERT_TRUE(capture.start());
    EXPECT_TRUE(capture.has_worker());
    // The worker takes its starting point on its own thread: wait for its
    // first poll (the start itself reads the buffer information once).
    ASSERT_TRUE(pump_until([&] { return console->info_calls() >= calls_before_start + 4; }));
    // Four line feeds give three lines: the blanks after "beta" are dropped, the empty row yields
    // nothing, and "gam" and "ma" share one row. A poll that falls between the two writes must
    // hold "gam" back.
    console->write(u"alpha\nbeta  \n\ngam");
    console->write(u"ma\n");
    ASSERT_TRUE(pump_until([&] { return received.size() >= 3; }));
    capture.stop();
    // Delivers whatever is still queued, so a surplus line would show up in the comparison.
    QCoreApplication::processEvents();

    EXPECT_EQ(received, (QStringList{"alpha", "beta", "gamma"}));
    for (QThread* t : receiving_threads) EXPECT_EQ(t, QThread::currentThread());
    std::lock_guard<std::mutex> lock(emit_mutex);
    ASSERT_EQ(emitting_threads.size(), 3u);
    for (const auto& id : emitting_threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(ConsoleCapture, StartAfterStopEmitsNothing) {
    auto console = std::make_shared<FakeConsole>(80, 300);
    ConsoleCaptureThread capture(20, console);
    QStringList received;
    QObject::connect(&capture, &ConsoleCaptureThread::line,
                     [&](const QString& text) { received << text; });
    // A stop that comes before the start is remembered: start() still returns true, but no row is
    // read.
    capture.stop();
    EXPECT_TRUE(capture.start());
    console->write(u"one\ntwo\n");
    // Ten poll periods of 20 ms, time enough for a running worker to have read the rows.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    capture.stop();
    QCoreApplication::processEvents();
    EXPECT_TRUE(received.isEmpty());
    EXPECT_TRUE(console->reads().empty());
}

TEST(ConsoleCapture, StopGivesUpOnABusyWorkerWhichThenEndsSafely) {
    auto console = std::make_shared<FakeConsole>(80, 300);
    // Declared outside the block because the lambda refers to it and must not outlive it.
    QStringList received;
    {
        ConsoleCaptureThread capture(20, console);
        QObject::connect(&capture, &ConsoleCaptureThread::line,
                         [&](const QString& text) { received << text; });
        ASSERT_TRUE(capture.start());
        console->block_info(true);  // the next poll hangs in the console call
        // Ensures the worker is inside the console call before the line is written and stop() is
        // called.
        ASSERT_TRUE(console->wait_until_blocked());
        console->write(u"late line\n");
        capture.stop();  // gives up after its wait
        // Shows that stop() returned while the worker was still hanging, not after it had
        // finished.
        EXPECT_TRUE(console->blocked());
    }
    // The object is gone; the worker finishes its poll on shared state,
    // emits nothing and ends, letting go of the console.
    console->block_info(false);
    // A count of 1 means that only the test's own pointer is left.
    ASSERT_TRUE(pump_until([&] { return console.use_count() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(received.isEmpty());
}

/*
 * Checks a stop flag that stays set and a thread wrapper: joins with a time limit, a thread that
 * outlives the object that started it, a body that throws and, on Linux, the name the system
 * shows. Bodies report back through an atomic or through a variable read only after the join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/support/daemon_thread.h"

using support::DaemonThread;
using support::StopEvent;

TEST(StopEvent, StaysSetOnceSet) {
    StopEvent event;
    EXPECT_FALSE(event.wait_for(0.01));
    EXPECT_FALSE(event.wait_for(-1.0));
    event.set();
    EXPECT_TRUE(event.is_set());
    EXPECT_TRUE(event.wait_for(0.0));
    EXPECT_TRUE(event.wait_for(10.0));
}

TEST(DaemonThread, TimedJoinGivesUpAndTheThreadRunsOnAfterItsOwnerIsGone) {
    // Both are shared and captured by value, since the body goes on using them after the block has
    // destroyed the thread object.
    auto release = std::make_shared<StopEvent>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    {
        DaemonThread thread("held", [release, finished] {
            release->wait_for(30.0);
            finished->store(true);
        });
        EXPECT_FALSE(thread.join_for(0.05));
        EXPECT_FALSE(thread.finished());
    }  // let go while running: no terminate
    release->set();
    // No thread object is left to join, so the flag is polled.
    for (int i = 0; i < 1000 && !finished->load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(finished->load());
}

TEST(DaemonThread, ThrowingBodyEndsTheThreadQuietly) {
    DaemonThread thread("thrower", [] { throw std::runtime_error("boom"); });
    EXPECT_TRUE(thread.join_for(10.0));
    EXPECT_TRUE(thread.finished());
    EXPECT_TRUE(thread.join_for(0.0));  // a second join is harmless
}

#ifdef __linux__
TEST(DaemonThread, CarriesItsName) {
    std::string seen;
    DaemonThread thread("console-mirror", [&seen] {
        // The name has 14 characters; Linux keeps at most 15, so it reads back whole.
        std::ifstream comm("/proc/thread-self/comm");
        std::getline(comm, seen);
    });
    ASSERT_TRUE(thread.join_for(10.0));
    EXPECT_EQ(seen, "console-mirror");
}
#endif

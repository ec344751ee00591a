#include "core/support/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// While above zero, counts allocations down; the one that reaches zero fails.
std::atomic<long> fail_in{0};

}  // namespace

// Every allocation of this test program goes through here, so that one can be
// made to fail where running out of memory would make it fail.
void* operator new(std::size_t size) {
    if (fail_in.load(std::memory_order_relaxed) > 0 && fail_in.fetch_sub(1) == 1) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Runs an index exactly once each: counts how often each ran.
struct Tally {
    explicit Tally(std::size_t n) : runs(n) {}
    std::vector<std::atomic<int>> runs;
    bool each_once() const {
        for (const auto& r : runs)
            if (r.load() != 1) return false;
        return true;
    }
};

}  // namespace

TEST(ShareWork, HelpersThatCannotStartOrNeverRunLeaveTheirShareToTheCaller) {
    // A start that throws (a thread that cannot be had) after k helpers, and a
    // start that keeps its task without running it (a pool whose thread did not
    // start): every index runs once, and the call ends.
    constexpr std::ptrdiff_t n = 64;
    for (int k : {0, 1, 3}) {
        SCOPED_TRACE(k);
        Tally tally(n);
        std::vector<std::thread> threads;
        int started = 0;
        support::share_work(
            n, 7,
            [&](std::function<void()> task) {
                if (started++ == k) throw std::bad_alloc();
                threads.emplace_back(std::move(task));
            },
            [&](std::ptrdiff_t i) { ++tally.runs[static_cast<std::size_t>(i)]; });
        for (auto& t : threads) t.join();
        EXPECT_TRUE(tally.each_once());
    }
    std::vector<std::function<void()>> kept;
    Tally tally(n);
    support::share_work(
        n, 7, [&](std::function<void()> task) { kept.push_back(std::move(task)); },
        [&](std::ptrdiff_t i) { ++tally.runs[static_cast<std::size_t>(i)]; });
    EXPECT_TRUE(tally.each_once());
    for (auto& task : kept) task();  // run late, after the call: they do nothing
    EXPECT_TRUE(tally.each_once());
}

TEST(ShareWork, FirstExceptionComesBackAfterEveryIndexRan) {
    Tally tally(200);
    std::vector<std::thread> threads;
    threads.reserve(4);
    EXPECT_THROW(support::share_work(
                     200, 4, [&](std::function<void()> task) { threads.emplace_back(std::move(task)); },
                     [&](std::ptrdiff_t i) {
                         ++tally.runs[static_cast<std::size_t>(i)];
                         if (i % 50 == 7) throw std::runtime_error("part failed");
                     }),
                 std::runtime_error);
    for (auto& t : threads) t.join();
    EXPECT_TRUE(tally.each_once());
}

TEST(ParallelFor, RunningOutOfMemoryAnywhereIsAnErrorOrNoneNeverTheEnd) {
    // Each allocation of a call in turn fails (the thread starts among them):
    // the call either completes with every item done once, or gives bad_alloc
    // before doing any, and the program goes on.
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: parallel_for starts no thread";
    constexpr std::ptrdiff_t n = 4096;
    bool failed_some = false, completed_some = false;
    for (long at = 1; at <= 64; ++at) {
        SCOPED_TRACE(at);
        Tally tally(n);
        bool threw = false;
        fail_in = at;
        try {
            support::parallel_for(n, 16, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
                for (std::ptrdiff_t i = b; i < e; ++i) ++tally.runs[static_cast<std::size_t>(i)];
            });
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        const bool untouched = fail_in.exchange(0) > 0;  // the count never reached its failure
        (threw ? failed_some : completed_some) = true;
        if (threw) {
            for (const auto& r : tally.runs) ASSERT_EQ(r.load(), 0);
        } else {
            EXPECT_TRUE(tally.each_once());
        }
        if (untouched) break;  // past the call's last allocation
    }
    EXPECT_TRUE(failed_some);
    EXPECT_TRUE(completed_some);
}

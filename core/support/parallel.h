#pragma once
// Splits a range of independent items over the machine's cores. Small ranges run
// on the calling thread, and so do the parts for which no thread can be started.
// The first exception of any part is rethrown once every part has ended.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace support {

// Runs fn(0) … fn(n - 1), each once, on the calling thread and on up to
// `helpers` others that start(task) sets going (a new thread, a pool's worker).
// Every thread takes the next index not yet taken, so whatever no helper takes
// runs here: a start that throws, or a task that never runs (a pool whose
// thread could not be created), costs only speed. Returns once no helper is
// inside fn; a task that begins after that returns at once, touching nothing
// but its own share of the bookkeeping. The first exception of any fn(i) is
// rethrown at the end, after every index has run.
template <class Start, class Fn>
void share_work(std::ptrdiff_t n, std::ptrdiff_t helpers, Start&& start, Fn&& fn) {
    if (n <= 0) return;
    struct State {
        std::atomic<std::ptrdiff_t> next{0};
        std::mutex m;
        std::condition_variable idle;
        std::ptrdiff_t inside = 0;  // helpers running indices
        bool closed = false;        // the caller has left: late helpers do nothing
        std::exception_ptr first;
    };
    auto state = std::make_shared<State>();  // held by every task: a late one may outlive this call
    auto run = [&fn, n](State& s) {
        for (std::ptrdiff_t i = s.next++; i < n; i = s.next++) {
            try {
                fn(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(s.m);
                if (!s.first) s.first = std::current_exception();
            }
        }
    };
    helpers = std::min(helpers, n - 1);
    try {
        for (std::ptrdiff_t h = 0; h < helpers; ++h) {
            start(std::function<void()>([state, run] {
                {
                    std::lock_guard<std::mutex> lock(state->m);
                    if (state->closed) return;
                    ++state->inside;
                }
                run(*state);
                std::lock_guard<std::mutex> lock(state->m);
                if (--state->inside == 0) state->idle.notify_all();
            }));
        }
    } catch (...) {
        // No more helpers to be had (a process or memory limit): this thread does their share.
    }
    run(*state);
    std::unique_lock<std::mutex> lock(state->m);
    state->closed = true;
    state->idle.wait(lock, [&] { return state->inside == 0; });
    if (state->first) std::rethrow_exception(state->first);
}

// Calls body(begin, end) on disjoint parts of [0, n), each at least min_chunk long.
template <class Body>
void parallel_for(std::ptrdiff_t n, std::ptrdiff_t min_chunk, Body&& body) {
    if (n <= 0) return;
    const std::ptrdiff_t hw = std::max<std::ptrdiff_t>(1, static_cast<std::ptrdiff_t>(std::thread::hardware_concurrency()));
    const std::ptrdiff_t parts = std::clamp<std::ptrdiff_t>(n / std::max<std::ptrdiff_t>(1, min_chunk), 1, std::min<std::ptrdiff_t>(hw, 16));
    if (parts <= 1) {
        body(std::ptrdiff_t{0}, n);
        return;
    }
    std::vector<std::thread> threads;
    try {
        threads.reserve(static_cast<std::size_t>(parts - 1));
    } catch (const std::bad_alloc&) {
        // no helpers then: every part runs here
    }
    auto join = [&threads] {
        for (auto& t : threads) t.join();
    };
    try {
        share_work(
            parts, static_cast<std::ptrdiff_t>(threads.capacity()),
            [&threads](std::function<void()> task) { threads.emplace_back(std::move(task)); },
            [&](std::ptrdiff_t p) { body(n * p / parts, n * (p + 1) / parts); });
    } catch (...) {
        join();
        throw;
    }
    join();
}

}  // namespace support

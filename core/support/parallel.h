#pragma once
// Splits a range of independent items over the machine's cores. Small ranges run
// on the calling thread, and so do the parts for which no thread can be started.
// The first exception of any part is rethrown once every part has ended.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace support {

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
    std::exception_ptr first;
    std::mutex m;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(parts - 1));
    auto run = [&](std::ptrdiff_t p) {
        const std::ptrdiff_t b = n * p / parts, e = n * (p + 1) / parts;
        try {
            body(b, e);
        } catch (...) {
            std::lock_guard<std::mutex> lock(m);
            if (!first) first = std::current_exception();
        }
    };
    std::ptrdiff_t started = 1;
    try {
        for (; started < parts; ++started) threads.emplace_back(run, started);
    } catch (const std::system_error&) {
        // No thread to be had (a process or memory limit): the parts not started run here.
    }
    run(0);
    for (std::ptrdiff_t p = started; p < parts; ++p) run(p);
    for (auto& t : threads) t.join();
    if (first) std::rethrow_exception(first);
}

}  // namespace support

#pragma once
// Waiting in tests for what the kernel or another thread does a moment later
// (a killed process ending, a file appearing), without fixed sleeps.

#include <chrono>
#include <thread>

namespace testsupport {

// Polls cond every 10 ms for up to timeout_ms; true as soon as it holds.
template <class F>
bool eventually(F&& cond, int timeout_ms = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace testsupport

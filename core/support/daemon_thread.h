#pragma once
// Background threads that never hold the program open: a stop event that
// stays set, and a thread that can be waited for with a time-out and is let
// go when it does not end in time. Whatever such a thread uses must live in
// state that it shares (a shared_ptr), never in the object that started it.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace support {

// A manual-reset event: set() wakes every waiter and nothing clears it.
class StopEvent {
public:
    void set();
    bool is_set() const;
    // Waits at most `seconds`; returns whether the event is set.
    bool wait_for(double seconds) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool set_ = false;
};

class DaemonThread {
public:
    // Starts `body` on a new thread named `name` (the system may shorten it).
    DaemonThread(const std::string& name, std::function<void()> body);
    // Joins a thread that has ended; lets a running one go on by itself.
    ~DaemonThread();

    DaemonThread(const DaemonThread&) = delete;
    DaemonThread& operator=(const DaemonThread&) = delete;

    // Waits at most `seconds` for the body to return; returns whether it has.
    bool join_for(double seconds);
    bool finished() const;

private:
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    std::shared_ptr<Done> done_;
    std::thread thread_;
};

}  // namespace support

/*
 * Each thread shares a completion record with the object that started it and marks it once the
 * body returns or throws. The owner waits on that record with a time-out, then joins or detaches.
 * Since both sides hold the record through a shared_ptr, a detached thread can still mark it after
 * its DaemonThread is gone. Destruction sets no StopEvent, so a body that should end early must
 * watch one itself.
 */
#include "core/support/daemon_thread.h"

#include <chrono>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <pthread.h>
#endif

namespace support {

namespace {

std::chrono::nanoseconds to_duration(double seconds) {
    // The negated test also catches NaN, which gives no wait, as zero and negatives do; 0.5 gives
    // 500,000,000 ns.
    if (!(seconds > 0)) return std::chrono::nanoseconds(0);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(seconds));
}

void name_current_thread(const std::string& name) {
#if defined(_WIN32)
    // SetThreadDescription exists from Windows 10 1607 on; older systems go without.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return;
    auto fn = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    if (!fn) return;
    std::wstring wide(name.begin(), name.end());
    fn(GetCurrentThread(), wide.c_str());
#elif defined(__linux__)
    // The kernel keeps 15 bytes of a thread's name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#else
    (void)name;
#endif
}

}  // namespace

void StopEvent::set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
    }
    cv_.notify_all();
}

bool StopEvent::is_set() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
}

bool StopEvent::wait_for(double seconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate guards against spurious wake-ups and returns true at once if the event was set
    // beforehand.
    return cv_.wait_for(lock, to_duration(seconds), [this] { return set_; });
}

DaemonThread::DaemonThread(const std::string& name, std::function<void()> body)
    : done_(std::make_shared<Done>()) {
    // Captures copies and the shared record, not `this`, which may be destroyed while the body
    // runs.
    thread_ = std::thread([done = done_, name, body = std::move(body)] {
        name_current_thread(name);
        try {
            body();
        } catch (...) {
            // A background body has no one to report to.
        }
        {
            std::lock_guard<std::mutex> lock(done->mutex);
            done->done = true;
        }
        done->cv.notify_all();
    });
}

DaemonThread::~DaemonThread() {
    // Destroying a joinable std::thread would terminate the program, so it must be joined or
    // detached here.
    if (!thread_.joinable()) return;
    if (finished())
        thread_.join();
    else
        thread_.detach();
}

bool DaemonThread::join_for(double seconds) {
    {
        std::unique_lock<std::mutex> lock(done_->mutex);
        if (!done_->cv.wait_for(lock, to_duration(seconds), [this] { return done_->done; }))
            return false;
    }
    if (thread_.joinable()) thread_.join();
    return true;
}

bool DaemonThread::finished() const {
    std::lock_guard<std::mutex> lock(done_->mutex);
    return done_->done;
}

}  // namespace support

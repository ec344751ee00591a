/*
 * Holds in-memory replacements for the platform's process table and window system, so that tests
 * need no real desktop. Each class keeps its state under a mutex, because a test may read or
 * change it while another thread is in a sweep. An enumeration copies the window handles under the
 * lock and visits them outside it, so the visitor can call the per-window queries, which lock
 * again. Those queries look the window up at the moment of the call and log themselves, and a test
 * reads the log and the posted closes afterwards.
 */
#pragma once
// A scripted desktop for the closer: a process list and top-level windows
// that tests change between sweeps, or during one through the hooks.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/platform/process_table.h"
#include "core/platform/window_system.h"

namespace cobbrane_test {

class FakeProcessTable : public platform::ProcessTable {
public:
    explicit FakeProcessTable(std::vector<platform::ProcessRecord> records = {})
        : records_(std::move(records)) {}

    std::vector<platform::ProcessRecord> snapshot() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++snapshots_;
        // A failing call is still counted in snapshots_. After fail_next(2) the next two calls
        // throw and the third returns the list.
        if (failures_ > 0) {
            --failures_;
            throw std::runtime_error("snapshot failed");
        }
        return records_;
    }
    // A process created at `created` (seconds), by default after every one listed.
    void add(std::uint32_t pid, std::uint32_t parent, std::string exe = "x.exe", double created = 0.0) {
        std::lock_guard<std::mutex> lock(mutex_);
        // With records created at 1.0 and 5.0 listed, the new one gets 6.0; in an empty list it
        // stays 0.0. An explicit 0.0 is treated as the default, so a record without a time has to
        // come in through the constructor.
        if (created == 0.0)
            for (const auto& r : records_) created = std::max(created, r.created + 1.0);
        records_.push_back({pid, parent, std::move(exe), created});
    }
    // Replaces whatever count is left rather than adding to it; 0 cancels pending failures.
    void fail_next(int count) {
        std::lock_guard<std::mutex> lock(mutex_);
        failures_ = count;
    }
    int snapshots() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return snapshots_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<platform::ProcessRecord> records_;
    int snapshots_ = 0;
    int failures_ = 0;
};

struct FakeWindow {
    platform::WindowHandle handle = 0;
    std::uint32_t pid = 0;
    bool visible = true;
    std::u16string cls;
    std::u16string title;
    bool closes_on_request = true;  // false: a box that ignores WM_CLOSE
};

class FakeWindowSystem : public platform::WindowSystem {
public:
    explicit FakeWindowSystem(std::vector<FakeWindow> windows = {}) : windows_(std::move(windows)) {}

    bool available() const override { return true; }

    void enumerate_top_level(const std::function<bool(platform::WindowHandle)>& visit) override {
        std::vector<platform::WindowHandle> handles;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ++enumerations_;
            if (block_enumeration_) {
                blocked_ = true;
                cv_.notify_all();
                // The wait releases the mutex, so the test can still change windows and lift the
                // block. The handles are copied only afterwards, so changes made during the block
                // are seen by this sweep.
                cv_.wait(lock, [this] { return !block_enumeration_; });
                blocked_ = false;
            }
            for (const auto& w : windows_) handles.push_back(w.handle);
        }
        // Like the system, the list is taken as it stands; a window may be
        // gone by the time it is visited.
        for (auto h : handles)
            if (!visit(h)) break;
        // Reached also when the visitor stops early, but not when it throws. enumerations_ is
        // raised on entry, so it runs ahead of this count while a sweep is in progress.
        std::lock_guard<std::mutex> lock(mutex_);
        ++enumerations_done_;
    }

    std::uint32_t owner_pid(platform::WindowHandle h) override {
        log("pid", h);
        auto w = find(h);
        return w ? w->pid : 0;
    }
    bool is_visible(platform::WindowHandle h) override {
        log("visible", h);
        auto w = find(h);
        bool visible = w && w->visible;
        // The answer is fixed before the hook runs: a window the hook removes is still reported
        // visible, and the caller finds it gone at its next query.
        if (after_visible_) after_visible_(h);
        return visible;
    }
    std::u16string class_name(platform::WindowHandle h) override {
        log("class", h);
        auto w = find(h);
        return w ? w->cls : std::u16string();
    }
    std::u16string text(platform::WindowHandle h) override {
        log("text", h);
        auto w = find(h);
        return w ? w->title : std::u16string();
    }
    bool post_close(platform::WindowHandle h) override {
        // Logged before the lock is taken, because log() locks the same non-recursive mutex.
        log("close", h);
        std::lock_guard<std::mutex> lock(mutex_);
        // The request is recorded even if the handle no longer exists, in which case the call
        // returns false. A window that ignores the request stays listed, yet the call returns
        // true.
        posted_.push_back(h);
        for (auto it = windows_.begin(); it != windows_.end(); ++it) {
            if (it->handle == h) {
                if (it->closes_on_request) windows_.erase(it);
                return true;
            }
        }
        return false;
    }

    // Test side.
    void add(FakeWindow w) {
        std::lock_guard<std::mutex> lock(mutex_);
        windows_.push_back(std::move(w));
    }
    void remove(platform::WindowHandle h) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(windows_, [h](const FakeWindow& w) { return w.handle == h; });
    }
    void set_visible(platform::WindowHandle h, bool visible) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& w : windows_)
            if (w.handle == h) w.visible = visible;
    }
    // Runs after each visibility query (outside the lock), e.g. to destroy a window.
    void on_after_visible(std::function<void(platform::WindowHandle)> hook) {
        // Stored without the lock, so set the hook before another thread starts to query.
        after_visible_ = std::move(hook);
    }
    void block_enumeration(bool block) {
        std::lock_guard<std::mutex> lock(mutex_);
        block_enumeration_ = block;
        cv_.notify_all();
    }
    bool wait_until_blocked() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Returns false if no enumeration has reached the block within ten seconds, so a test
        // fails instead of hanging.
        return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return blocked_; });
    }
    bool blocked() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocked_;
    }
    std::vector<platform::WindowHandle> posted() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return posted_;
    }
    std::vector<std::string> queries() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return queries_;
    }
    int enumerations() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return enumerations_;
    }
    int enumerations_done() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return enumerations_done_;
    }

private:
    // Returns a copy, so the caller can read it without the lock even if the window is removed
    // meanwhile.
    std::optional<FakeWindow> find(platform::WindowHandle h) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& w : windows_)
            if (w.handle == h) return w;
        return std::nullopt;
    }
    void log(const char* what, platform::WindowHandle h) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Closing window 7 is logged as "close:7".
        queries_.push_back(std::string(what) + ":" + std::to_string(h));
    }

    // Guards the fields below except after_visible_.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<FakeWindow> windows_;
    std::function<void(platform::WindowHandle)> after_visible_;
    std::vector<platform::WindowHandle> posted_;
    std::vector<std::string> queries_;
    bool block_enumeration_ = false;
    bool blocked_ = false;
    int enumerations_ = 0;
    int enumerations_done_ = 0;
};

}  // namespace cobbrane_test

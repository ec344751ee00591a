/*
 * Stands in for the console in tests: text written from the test side lands in an in-memory grid
 * of rows, and the ConsoleBuffer overrides hand its size, cursor and cells back to the code that
 * polls it. One mutex guards the grid, the planned failures and the call logs, so a test may write
 * or inspect while another thread reads. To hold a size query open, a test calls block_info(true),
 * wait_until_blocked(), acts, then calls block_info(false).
 */
#pragma once
// A console screen buffer that behaves like the Windows one for the mirror:
// writing moves the cursor, a full row wraps onto the next, and a line feed
// on the last row scrolls the buffer under a cursor that stays put.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/console_buffer.h"

namespace dembrisk_test {

class FakeConsole : public platform::ConsoleBuffer {
public:
    FakeConsole(int width, int height) : width_(width) { rows_.assign(height, blank()); }

    std::optional<platform::ConsoleHandle> std_output() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!has_handle_) return std::nullopt;
        return platform::ConsoleHandle{42};
    }

    std::optional<platform::ConsoleScreenInfo> screen_buffer_info(platform::ConsoleHandle h) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++info_calls_;
        // The wait releases the mutex, so the test can still write or clear while a query is held.
        // The info built below therefore shows the buffer as it is after the release, not as it
        // was when the call came in.
        if (block_info_) {
            blocked_ = true;
            cv_.notify_all();
            cv_.wait(lock, [this] { return !block_info_; });
            blocked_ = false;
        }
        // After fail_info(2) the next two queries return nothing and the third succeeds. A query
        // with a wrong handle also uses up one planned failure.
        if (h != 42 || info_failures_ > 0) {
            if (info_failures_ > 0) --info_failures_;
            return std::nullopt;
        }
        platform::ConsoleScreenInfo info;
        info.width = static_cast<std::int16_t>(width_);
        info.height = static_cast<std::int16_t>(rows_.size());
        info.cursor_col = static_cast<std::int16_t>(col_);
        info.cursor_row = static_cast<std::int16_t>(row_);
        return info;
    }

    bool set_screen_buffer_size(platform::ConsoleHandle, std::int16_t columns,
                                std::int16_t rows) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Logged before the width check, so resizes() lists refused requests as well.
        resizes_.push_back({columns, rows});
        if (columns != width_) return false;  // only the height changes here
        rows_.resize(static_cast<std::size_t>(rows), blank());
        return true;
    }

    std::optional<std::u16string> read_row(platform::ConsoleHandle, std::int16_t row,
                                           std::int16_t width) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Logged first, so reads() also shows rows whose read then fails or throws.
        reads_.push_back(row);
        if (failing_rows_.count(row)) return std::nullopt;
        // erase() returns how many entries it removed, so the row throws once and then reads
        // normally, whereas a row in failing_rows_ fails for good.
        if (throwing_rows_.erase(row)) throw std::runtime_error("read failed");
        // Cells past the stored width stay NUL, not blank; a narrower request cuts the row, so
        // width 2 of "abc" gives "ab".
        std::u16string cells(static_cast<std::size_t>(width), u'\0');
        const std::u16string& stored = rows_.at(static_cast<std::size_t>(row));
        std::copy_n(stored.begin(), std::min<std::size_t>(stored.size(), cells.size()),
                    cells.begin());
        return cells;
    }

    // Test side.
    void write(const std::u16string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (char16_t c : text) {
            if (c == u'\n') {
                line_feed();
                continue;
            }
            rows_[row_][col_] = c;
            // The wrap happens at once, which keeps col_ a valid index for the next character. At
            // width 3, "abc" already leaves the cursor at column 0 of the next row, and a line
            // feed after it moves down once more.
            if (++col_ == width_) line_feed();
        }
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::fill(rows_.begin(), rows_.end(), blank());
        row_ = col_ = 0;
    }
    void remove_handle() {
        std::lock_guard<std::mutex> lock(mutex_);
        has_handle_ = false;
    }
    void fail_info(int count) {
        std::lock_guard<std::mutex> lock(mutex_);
        info_failures_ = count;
    }
    void fail_row(int row) {
        std::lock_guard<std::mutex> lock(mutex_);
        failing_rows_.insert(row);
    }
    void throw_once_on_row(int row) {
        std::lock_guard<std::mutex> lock(mutex_);
        throwing_rows_.insert(row);
    }
    void block_info(bool block) {
        std::lock_guard<std::mutex> lock(mutex_);
        block_info_ = block;
        cv_.notify_all();
    }
    bool wait_until_blocked() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The time limit turns a query that never comes into a false result instead of a hung
        // test.
        return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return blocked_; });
    }
    bool blocked() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocked_;
    }
    int info_calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return info_calls_;
    }
    std::vector<int> reads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads_;
    }
    void forget_reads() {
        std::lock_guard<std::mutex> lock(mutex_);
        reads_.clear();
    }
    std::vector<std::pair<int, int>> resizes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return resizes_;
    }
    int height() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(rows_.size());
    }

private:
    std::u16string blank() const { return std::u16string(static_cast<std::size_t>(width_), u' '); }
    // Callers already hold mutex_, which is not recursive; locking it here again would deadlock.
    void line_feed() {
        col_ = 0;
        if (row_ + 1 < static_cast<int>(rows_.size())) {
            ++row_;
            return;
        }
        rows_.erase(rows_.begin());
        rows_.push_back(blank());
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int width_;
    std::deque<std::u16string> rows_;  // a line feed on the last row drops the first
    int row_ = 0;
    int col_ = 0;
    bool has_handle_ = true;
    int info_failures_ = 0;
    int info_calls_ = 0;
    bool block_info_ = false;
    bool blocked_ = false;
    std::set<int> failing_rows_;
    std::set<int> throwing_rows_;
    std::vector<int> reads_;
    std::vector<std::pair<int, int>> resizes_;
};

}  // namespace dembrisk_test

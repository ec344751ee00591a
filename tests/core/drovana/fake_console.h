/*
 * Lets a test move the cursor, change row text or make the screen query throw while another thread
 * looks at the console. The cursor and the failure flag are atomics and the rows sit behind a
 * mutex, but the handle is a plain optional: change it only while no other thread uses the
 * console.
 */
#pragma once
// A console screen buffer whose cursor and rows a test sets, from any thread.

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/platform/console_buffer.h"

namespace drovana_test {

class FakeConsole : public platform::ConsoleBuffer {
public:
    std::optional<platform::ConsoleHandle> std_output() override { return handle; }
    std::optional<platform::ConsoleScreenInfo> screen_buffer_info(platform::ConsoleHandle) override {
        if (fail) throw std::runtime_error("console gone");
        return platform::ConsoleScreenInfo{80, 100, col.load(), row.load()};
    }
    bool set_screen_buffer_size(platform::ConsoleHandle, std::int16_t, std::int16_t) override { return false; }
    std::optional<std::u16string> read_row(platform::ConsoleHandle, std::int16_t r, std::int16_t) override {
        std::lock_guard<std::mutex> l(m);
        const auto it = rows.find(r);
        // A row that was never set reads as empty text, not as a failed read.
        return it == rows.end() ? std::u16string() : it->second;
    }
    void set_row(int r, const std::u16string& text) {
        std::lock_guard<std::mutex> l(m);
        rows[r] = text;
    }

    std::optional<platform::ConsoleHandle> handle = 7;
    std::atomic<std::int16_t> row{0}, col{0};
    std::atomic<bool> fail{false};

private:
    std::mutex m;
    std::map<int, std::u16string> rows;
};

}  // namespace drovana_test

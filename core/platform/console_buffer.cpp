/*
 * Answers every console query with none or false, so callers off Windows take their ordinary
 * failure path without a platform check of their own.
 */
#include "core/platform/console_buffer.h"

#ifndef _WIN32

namespace platform {

namespace {

// Off Windows the process has no console screen buffer to read.
class NoConsoleBuffer final : public ConsoleBuffer {
public:
    std::optional<ConsoleHandle> std_output() override { return std::nullopt; }
    std::optional<ConsoleScreenInfo> screen_buffer_info(ConsoleHandle) override {
        return std::nullopt;
    }
    bool set_screen_buffer_size(ConsoleHandle, std::int16_t, std::int16_t) override {
        return false;
    }
    std::optional<std::u16string> read_row(ConsoleHandle, std::int16_t, std::int16_t) override {
        return std::nullopt;
    }
};

}  // namespace

std::shared_ptr<ConsoleBuffer> system_console_buffer() {
    // The shared pointer is itself on the heap and not deleted, so static destruction at exit
    // leaves the object usable.
    static auto* console = new std::shared_ptr<ConsoleBuffer>(std::make_shared<NoConsoleBuffer>());
    return *console;
}

}  // namespace platform

#endif

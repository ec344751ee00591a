#pragma once
// The screen buffer of the console attached to this process: its size and
// cursor, growing it, and reading the characters of one row. Plain C++: the
// Windows implementation is compiled without Qt.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

using ConsoleHandle = std::uintptr_t;

struct ConsoleScreenInfo {
    std::int16_t width = 0;       // columns of the buffer
    std::int16_t height = 0;      // rows of the buffer
    std::int16_t cursor_col = 0;  // 0-based
    std::int16_t cursor_row = 0;  // 0-based row index in the buffer
};

class ConsoleBuffer {
public:
    virtual ~ConsoleBuffer() = default;

    // The standard output handle; none when the process has none (a null or
    // invalid handle), and always none off Windows.
    virtual std::optional<ConsoleHandle> std_output() = 0;

    // None when the handle is no console screen buffer or the query fails.
    virtual std::optional<ConsoleScreenInfo> screen_buffer_info(ConsoleHandle handle) = 0;

    // Returns whether the buffer now has the given size.
    virtual bool set_screen_buffer_size(ConsoleHandle handle, std::int16_t columns,
                                        std::int16_t rows) = 0;

    // Reads `width` characters from column 0 of `row` into a zero-filled
    // buffer and returns all `width` of its units (cells that were not read
    // stay NUL). None when the read fails.
    virtual std::optional<std::u16string> read_row(ConsoleHandle handle, std::int16_t row,
                                                   std::int16_t width) = 0;
};

// The console of this process; never destroyed (see system_process_table).
std::shared_ptr<ConsoleBuffer> system_console_buffer();

}  // namespace platform

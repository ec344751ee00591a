// The console screen buffer of Windows, read through the kernel32 console calls.

#include "core/platform/console_buffer.h"

#include <windows.h>

#include <vector>

namespace platform {

namespace {

// `read_row` reinterprets wchar_t units as char16_t, which needs equal sizes.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters expected");

HANDLE to_handle(ConsoleHandle handle) { return reinterpret_cast<HANDLE>(handle); }

class Win32ConsoleBuffer final : public ConsoleBuffer {
public:
    std::optional<ConsoleHandle> std_output() override {
        HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return std::nullopt;
        return reinterpret_cast<ConsoleHandle>(handle);
    }

    std::optional<ConsoleScreenInfo> screen_buffer_info(ConsoleHandle handle) override {
        CONSOLE_SCREEN_BUFFER_INFO info;
        ZeroMemory(&info, sizeof(info));
        // Fails for a handle that is redirected to a file or a pipe, so this call also tells
        // whether output goes to a console.
        if (!GetConsoleScreenBufferInfo(to_handle(handle), &info)) return std::nullopt;
        ConsoleScreenInfo out;
        out.width = info.dwSize.X;
        out.height = info.dwSize.Y;
        out.cursor_col = info.dwCursorPosition.X;
        out.cursor_row = info.dwCursorPosition.Y;
        return out;
    }

    bool set_screen_buffer_size(ConsoleHandle handle, std::int16_t columns,
                                std::int16_t rows) override {
        COORD size;
        size.X = columns;
        size.Y = rows;
        // The system refuses a size smaller than the console window, among others; the caller then
        // gets false and the buffer keeps its size.
        return SetConsoleScreenBufferSize(to_handle(handle), size) != 0;
    }

    std::optional<std::u16string> read_row(ConsoleHandle handle, std::int16_t row,
                                           std::int16_t width) override {
        // A zero or negative width becomes 0 cells instead of wrapping to a huge size.
        const std::size_t cells = width > 0 ? static_cast<std::size_t>(width) : 0;
        // The extra unit keeps the buffer non-empty even for 0 cells. A width of 80 allocates 81
        // units and returns 80.
        std::vector<wchar_t> buffer(cells + 1, L'\0');
        COORD origin;
        origin.X = 0;
        origin.Y = row;
        DWORD read = 0;
        if (!ReadConsoleOutputCharacterW(to_handle(handle), buffer.data(),
                                         static_cast<DWORD>(cells), origin, &read))
            return std::nullopt;
        // The length is given explicitly, so NULs inside the row do not cut it short and index N
        // stays column N. The count in `read` plays no part.
        return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), cells);
    }
};

}  // namespace

std::shared_ptr<ConsoleBuffer> system_console_buffer() {
    // Allocated once and not deleted, so threads still running at exit keep a valid object.
    static auto* console = new std::shared_ptr<ConsoleBuffer>(std::make_shared<Win32ConsoleBuffer>());
    return *console;
}

}  // namespace platform

// The window system of Windows: EnumWindows and the per-window queries of
// user32, and WM_CLOSE posted without waiting.

#include "core/platform/window_system.h"

#include <windows.h>

#include <exception>

namespace platform {

namespace {

// Class names and titles are copied by reinterpreting wchar_t units as char16_t.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters expected");

// Carries the visitor into the callback and an exception back out. It lives on the stack of
// `enumerate_top_level`, which is enough because EnumWindows returns only after the last callback.
struct EnumContext {
    const std::function<bool(WindowHandle)>* visit;
    std::exception_ptr error;
};

// No exception may cross EnumWindows: it is kept and rethrown afterwards.
BOOL CALLBACK visit_window(HWND window, LPARAM context_address) {
    auto* context = reinterpret_cast<EnumContext*>(context_address);
    try {
        return (*context->visit)(reinterpret_cast<WindowHandle>(window)) ? TRUE : FALSE;
    } catch (...) {
        context->error = std::current_exception();
        // FALSE stops the enumeration, so no window is visited after the one that threw.
        return FALSE;
    }
}

HWND to_hwnd(WindowHandle window) { return reinterpret_cast<HWND>(window); }

// The capacity bounds the scan, so a buffer without a NUL is not overrun.
std::u16string up_to_nul(const wchar_t* buffer, int capacity) {
    int length = 0;
    while (length < capacity && buffer[length] != L'\0') ++length;
    return std::u16string(reinterpret_cast<const char16_t*>(buffer),
                          static_cast<std::size_t>(length));
}

class Win32WindowSystem final : public WindowSystem {
public:
    bool available() const override { return true; }

    void enumerate_top_level(const std::function<bool(WindowHandle)>& visit) override {
        EnumContext context{&visit, nullptr};
        EnumWindows(visit_window, reinterpret_cast<LPARAM>(&context));
        // The result of EnumWindows is not used: it is also FALSE when the visitor merely stopped
        // early. Only a stored exception counts as an error.
        if (context.error) std::rethrow_exception(context.error);
    }

    std::uint32_t owner_pid(WindowHandle window) override {
        // Stays 0 when the window no longer exists, since the call then writes no id.
        DWORD pid = 0;
        GetWindowThreadProcessId(to_hwnd(window), &pid);
        return pid;
    }

    bool is_visible(WindowHandle window) override { return IsWindowVisible(to_hwnd(window)) != 0; }

    std::u16string class_name(WindowHandle window) override {
        // Zero-filled, so a failed query leaves a NUL in front and yields empty text.
        wchar_t buffer[MAX_TITLE] = {};
        GetClassNameW(to_hwnd(window), buffer, MAX_TITLE);
        return up_to_nul(buffer, MAX_TITLE);
    }

    std::u16string text(WindowHandle window) override {
        wchar_t buffer[MAX_TITLE] = {};
        // Longer titles are cut to 255 units plus the NUL, so compare long titles by prefix.
        GetWindowTextW(to_hwnd(window), buffer, MAX_TITLE);
        return up_to_nul(buffer, MAX_TITLE);
    }

    bool post_close(WindowHandle window) override {
        // Posting returns at once even if the window's thread hangs, where sending would wait for
        // it. The window may still ignore the request.
        return PostMessageW(to_hwnd(window), WM_CLOSE, 0, 0) != 0;
    }
};

}  // namespace

std::shared_ptr<WindowSystem> system_window_system() {
    static auto* windows = new std::shared_ptr<WindowSystem>(std::make_shared<Win32WindowSystem>());
    return *windows;
}

}  // namespace platform

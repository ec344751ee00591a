#pragma once
// Top-level windows of the desktop: enumeration, the few queries a window
// sweep needs, and a posted close request. Plain C++: the Windows
// implementation is compiled without Qt.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

using WindowHandle = std::uintptr_t;

class WindowSystem {
public:
    // Size, in UTF-16 units, of the buffers that receive a window's text and
    // class name (the terminating NUL included).
    static constexpr int MAX_TITLE = 256;

    virtual ~WindowSystem() = default;

    // False where there is no window system to act on (every platform but
    // Windows); the other calls then do nothing.
    virtual bool available() const = 0;

    // Calls visit once for every top-level window, on the calling thread,
    // before returning; stops early when visit returns false. An exception
    // thrown by visit ends the enumeration and is rethrown afterwards.
    virtual void enumerate_top_level(const std::function<bool(WindowHandle)>& visit) = 0;

    // Id of the process that owns the window; 0 when the window is gone.
    virtual std::uint32_t owner_pid(WindowHandle window) = 0;
    virtual bool is_visible(WindowHandle window) = 0;
    // The class name and the window text as the system reports them into a
    // buffer of MAX_TITLE units; empty when the query fails.
    virtual std::u16string class_name(WindowHandle window) = 0;
    virtual std::u16string text(WindowHandle window) = 0;

    // Queues a close request (WM_CLOSE) without waiting for the window.
    // Returns whether the request was queued.
    virtual bool post_close(WindowHandle window) = 0;
};

// The window system of this machine; never destroyed (see system_process_table).
std::shared_ptr<WindowSystem> system_window_system();

}  // namespace platform

/*
 * Reports that no window system is available and answers each query with zero, false or empty
 * text, so a sweep visits no window and needs no platform check.
 */
#include "core/platform/window_system.h"

#ifndef _WIN32

namespace platform {

namespace {

// Off Windows there are no top-level windows to sweep.
class NoWindowSystem final : public WindowSystem {
public:
    bool available() const override { return false; }
    void enumerate_top_level(const std::function<bool(WindowHandle)>&) override {}
    std::uint32_t owner_pid(WindowHandle) override { return 0; }
    bool is_visible(WindowHandle) override { return false; }
    std::u16string class_name(WindowHandle) override { return {}; }
    std::u16string text(WindowHandle) override { return {}; }
    bool post_close(WindowHandle) override { return false; }
};

}  // namespace

std::shared_ptr<WindowSystem> system_window_system() {
    // The heap-allocated pointer is not deleted, so the object stays valid during static
    // destruction.
    static auto* windows = new std::shared_ptr<WindowSystem>(std::make_shared<NoWindowSystem>());
    return *windows;
}

}  // namespace platform

#endif

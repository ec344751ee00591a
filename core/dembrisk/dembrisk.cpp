#include "core/dembrisk/dembrisk.h"

#include <algorithm>
#include <mutex>

#include "core/support/daemon_thread.h"
#include "core/support/text.h"

namespace dembrisk {

namespace {

// Rows the screen buffer is grown to, so that long outputs fit without scrolling.
constexpr std::int16_t MIN_BUFFER_ROWS = 9999;
constexpr double MIN_POLL_S = 0.02;
constexpr double STOP_TIMEOUT_S = 1.0;
const char* const THREAD_NAME = "console-mirror";

QString row_text(const std::u16string& cells) {
    std::size_t length = cells.find(u'\0');
    if (length == std::u16string::npos) length = cells.size();
    return support::py_rstrip(QString::fromUtf16(cells.data(), static_cast<qsizetype>(length)));
}

}  // namespace

bool _has_console(platform::ConsoleBuffer& console) {
    try {
        const auto handle = console.std_output();
        return handle && console.screen_buffer_info(*handle).has_value();
    } catch (...) {
        return false;
    }
}

bool _has_console() { return _has_console(*platform::system_console_buffer()); }

bool ConsoleRowTracker::begin(platform::ConsoleBuffer& console, platform::ConsoleHandle handle) {
    const auto info = console.screen_buffer_info(handle);
    if (!info) return false;
    _last_row = info->cursor_row;
    _last_col = info->cursor_col;
    _last_known_lines.clear();
    return true;
}

void ConsoleRowTracker::poll(platform::ConsoleBuffer& console, platform::ConsoleHandle handle,
                             const Emit& report) {
    try {
        const auto info = console.screen_buffer_info(handle);
        if (!info) return;
        const int cur_row = info->cursor_row;
        const int cur_col = info->cursor_col;
        const std::int16_t width = info->width;

        const bool moved = cur_row > _last_row || (cur_row == _last_row && cur_col != _last_col);
        if (moved) {
            for (int row = _last_row; row <= cur_row; ++row) {
                const auto cells = console.read_row(handle, static_cast<std::int16_t>(row), width);
                if (!cells) continue;  // not read again once the cursor has passed it
                // The cursor's own row is still being written: it is neither
                // emitted nor remembered, so that it is emitted whole once the
                // cursor leaves it, also when all of it was read before.
                if (row >= cur_row) continue;
                const QString text = row_text(*cells);
                auto known = _last_known_lines.find(row);
                const bool is_new =
                    !text.isEmpty() && (known == _last_known_lines.end() || known->second != text);
                // Remembered before it is emitted: a poll that fails later
                // does not emit it a second time.
                _last_known_lines[row] = text;
                if (is_new) report(text);
            }
        }
        _last_row = cur_row;
        _last_col = cur_col;
    } catch (...) {
        // The poll ends here; the same rows are read again at the next one.
    }
}

// What the worker uses lives here, shared with it: a worker that outlives
// stop's wait touches nothing of a destroyed object.
struct ConsoleCaptureThread::State {
    double poll_s = 0.08;
    std::shared_ptr<platform::ConsoleBuffer> console;
    support::StopEvent stop_event;
    std::mutex owner_mutex;
    ConsoleCaptureThread* owner = nullptr;  // null once the object is destroyed

    void emit_line(const QString& text) {
        std::lock_guard<std::mutex> lock(owner_mutex);
        if (owner) Q_EMIT owner->line(text);
    }

    static void run(const std::shared_ptr<State>& state, platform::ConsoleHandle handle) {
        ConsoleRowTracker tracker;
        if (!tracker.begin(*state->console, handle)) return;
        const auto report = [&state](const QString& text) { state->emit_line(text); };
        while (!state->stop_event.wait_for(state->poll_s))
            tracker.poll(*state->console, handle, report);
    }
};

ConsoleCaptureThread::ConsoleCaptureThread(int poll_ms)
    : ConsoleCaptureThread(poll_ms, platform::system_console_buffer()) {}

ConsoleCaptureThread::ConsoleCaptureThread(int poll_ms,
                                           std::shared_ptr<platform::ConsoleBuffer> console)
    : QObject(nullptr), _state(std::make_shared<State>()) {
    _state->poll_s = std::max(MIN_POLL_S, poll_ms / 1000.0);
    _state->console = std::move(console);
    _state->owner = this;
}

ConsoleCaptureThread::~ConsoleCaptureThread() {
    _state->stop_event.set();
    {
        std::lock_guard<std::mutex> lock(_state->owner_mutex);
        _state->owner = nullptr;
    }
    _thread.reset();
}

bool ConsoleCaptureThread::start() {
    platform::ConsoleBuffer& console = *_state->console;
    if (!_has_console(console)) return false;
    const auto handle = console.std_output();
    if (!handle) return false;
    try {
        if (const auto info = console.screen_buffer_info(*handle))
            console.set_screen_buffer_size(*handle, info->width,
                                           std::max(info->height, MIN_BUFFER_ROWS));
    } catch (...) {
        // A buffer that cannot grow is read as it is.
    }
    _thread = std::make_unique<support::DaemonThread>(
        THREAD_NAME, [state = _state, h = *handle] { State::run(state, h); });
    return true;
}

void ConsoleCaptureThread::stop() {
    _state->stop_event.set();
    if (_thread) _thread->join_for(STOP_TIMEOUT_S);
}

double ConsoleCaptureThread::poll_s() const { return _state->poll_s; }

bool ConsoleCaptureThread::has_worker() const { return _thread != nullptr; }

}  // namespace dembrisk

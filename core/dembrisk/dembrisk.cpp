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
    _scrolled = 0;
    _last_known_lines.clear();
    _anchor.clear();
    // With the cursor already on the last row, the rows above it are what a
    // first scroll is measured by. They are looked at, never reported.
    if (_last_row == info->height - 1) {
        for (int row = std::max(0, _last_row - ANCHOR_ROWS); row < _last_row; ++row) {
            const auto cells = console.read_row(handle, static_cast<std::int16_t>(row), info->width);
            _anchor.push_back(cells ? Cells(row_text(*cells)) : Cells());
        }
    }
    return true;
}

std::optional<int> ConsoleRowTracker::_shift(const std::function<const Cells&(int)>& read) const {
    const int top = _last_row - static_cast<int>(_anchor.size());  // row of _anchor[0] at the last poll
    if (_anchor.empty()) return 0;  // nothing to measure by: taken as not scrolled
    for (int shift = 0; shift < _last_row; ++shift) {
        bool same = true;
        for (int i = static_cast<int>(_anchor.size()) - 1; i >= 0 && same; --i) {
            const int row = top + i - shift;
            if (row < 0) break;  // scrolled off the top: not compared
            const Cells& now = read(row);
            // A row that could not be read, then or now, matches anything.
            same = !now || !_anchor[static_cast<std::size_t>(i)] || *now == *_anchor[static_cast<std::size_t>(i)];
        }
        if (same) return shift;
    }
    return std::nullopt;
}

void ConsoleRowTracker::poll(platform::ConsoleBuffer& console, platform::ConsoleHandle handle,
                             const Emit& report) {
    try {
        const auto info = console.screen_buffer_info(handle);
        if (!info) return;
        const int cur_row = info->cursor_row;
        const int cur_col = info->cursor_col;
        const std::int16_t width = info->width;

        // Every row is read at most once per poll.
        std::map<int, Cells> read_rows;
        const auto read = [&](int row) -> const Cells& {
            auto found = read_rows.find(row);
            if (found == read_rows.end()) {
                const auto cells = console.read_row(handle, static_cast<std::int16_t>(row), width);
                found = read_rows.emplace(row, cells ? Cells(row_text(*cells)) : Cells()).first;
            }
            return found->second;
        };

        int from = _last_row;  // the first row to read, where the cursor last stood
        int shift = 0;
        bool moved;
        if (cur_row == info->height - 1 && cur_row >= _last_row) {
            // On the last row the buffer scrolls under the cursor.
            const std::optional<int> found = _shift(read);
            shift = found.value_or(_last_row);  // lost: every row above the cursor is new
            from = _last_row - shift;
            moved = shift > 0 || cur_row != _last_row || cur_col != _last_col;
        } else {
            moved = cur_row > _last_row || (cur_row == _last_row && cur_col != _last_col);
        }
        const long long scrolled = _scrolled + shift;
        if (moved) {
            for (int row = from; row <= cur_row; ++row) {
                const Cells& text = read(row);
                if (!text) continue;  // not read again once the cursor has passed it
                // The cursor's own row is still being written: it is neither
                // emitted nor remembered, so that it is emitted whole once the
                // cursor leaves it, also when all of it was read before.
                if (row >= cur_row) continue;
                const long long key = row + scrolled;
                auto known = _last_known_lines.find(key);
                const bool is_new =
                    !text->isEmpty() && (known == _last_known_lines.end() || known->second != *text);
                // Remembered before it is emitted: a poll that fails later
                // does not emit it a second time.
                _last_known_lines[key] = *text;
                if (is_new) report(*text);
            }
            // The rows above the cursor now: read in this poll, else kept from
            // the last one (where they stood `shift` rows lower), else read.
            const int old_top = _last_row - static_cast<int>(_anchor.size()) - shift;
            std::vector<Cells> anchor;
            for (int row = std::max(0, cur_row - ANCHOR_ROWS); row < cur_row; ++row) {
                const int old = row - old_top;
                const bool kept = !read_rows.count(row) && old >= 0 && old < static_cast<int>(_anchor.size());
                anchor.push_back(kept ? _anchor[static_cast<std::size_t>(old)] : read(row));
            }
            _anchor = std::move(anchor);
        } else if (cur_row < _last_row) {
            _anchor.clear();  // the cursor went back (a cleared screen): the rows seen no longer lead to it
        }
        _last_row = cur_row;
        _last_col = cur_col;
        if (shift > 0) {
            _scrolled = scrolled;
            // Rows scrolled off the top are gone for good.
            _last_known_lines.erase(_last_known_lines.begin(), _last_known_lines.lower_bound(_scrolled));
        }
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

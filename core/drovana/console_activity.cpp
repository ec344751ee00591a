/*
 * Turns successive snapshots of a console into the time of its latest change; the output handle is
 * fetched once, at construction, and without it each look just returns the stored time.
 */
#include "core/drovana/console_activity.h"

#include <utility>

namespace drovana {

ConsoleActivity::ConsoleActivity(std::shared_ptr<platform::ConsoleBuffer> console) : _console(std::move(console)) {
    try {
        if (_console) _handle = _console->std_output();
    } catch (...) {
        _handle.reset();
    }
}

std::optional<ConsoleActivity::Snapshot> ConsoleActivity::snapshot() {
    try {
        const auto info = _console->screen_buffer_info(*_handle);
        if (!info) return std::nullopt;
        Snapshot s;
        s.row = info->cursor_row;
        s.col = info->cursor_col;
        // At the buffer's last row the cursor stays put while lines scroll up:
        // the rows' text tells the change then.
        if (s.row > 0) {
            const auto row_above = static_cast<std::int16_t>(s.row - 1);
            s.above = _console->read_row(*_handle, row_above, info->width).value_or(u"");
        }
        s.at = _console->read_row(*_handle, s.row, info->width).value_or(u"");
        return s;
    } catch (...) {
        return std::nullopt;
    }
}

double ConsoleActivity::look(double now) {
    if (!_handle) return _last_change;
    std::optional<Snapshot> s = snapshot();
    if (!s) return _last_change;
    // A failed snapshot returned above without touching _last, so a change that happens while the
    // console cannot be read is still noticed, and dated, at the next look that succeeds.
    if (_last && !(*_last == *s)) _last_change = now;
    _last = std::move(s);
    return _last_change;
}

}  // namespace drovana

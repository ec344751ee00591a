#pragma once
// Mirror of the application's own console: a worker thread polls the console
// screen buffer and emits every completed row as `line`. The engine of mode A
// writes part of its output straight to the console, where this picks it up.
// Off Windows there is no console to read and nothing is started.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <vector>

#include "core/platform/console_buffer.h"

namespace support {
class DaemonThread;
}

namespace dembrisk {

// Whether the process has a usable console screen buffer on its standard output.
bool _has_console();
bool _has_console(platform::ConsoleBuffer& console);

// Follows the cursor of a screen buffer from one poll to the next and reports
// each row once it is complete, that is once the cursor has moved below it,
// and only when its text differs from what was last read from that row.
//
// Once the cursor stands on the buffer's last row, new lines scroll the buffer
// under it and the cursor no longer moves. The tracker then finds how far the
// rows moved by looking for the rows it last saw above the cursor (up to
// ANCHOR_ROWS of them), at the smallest shift that matches, and reports the
// rows below them. Output that repeats the same lines over and over can match
// at a smaller shift than the true one; such repeated lines may then be
// reported fewer times than they were written.
class ConsoleRowTracker {
public:
    using Emit = std::function<void(const QString& text)>;

    // Takes the cursor's position as the starting point; false when the
    // buffer cannot be read.
    bool begin(platform::ConsoleBuffer& console, platform::ConsoleHandle handle);
    // One poll; report is called for each completed row, in row order.
    void poll(platform::ConsoleBuffer& console, platform::ConsoleHandle handle, const Emit& report);

    // Rows compared to find how far the buffer scrolled.
    static constexpr int ANCHOR_ROWS = 8;

private:
    using Cells = std::optional<QString>;  // a row's text; none when it could not be read
    // Rows the buffer moved up since the last poll, the cursor being on its
    // last row; none when the rows last seen are no longer found.
    std::optional<int> _shift(const std::function<const Cells&(int)>& read) const;

    int _last_row = 0;
    int _last_col = 0;
    // Rows the buffer has scrolled since `begin`: a row's key below is its
    // index plus this, so that a scrolled row keeps what was remembered of it.
    long long _scrolled = 0;
    std::map<long long, QString> _last_known_lines;
    // The rows just above `_last_row` as the last poll read them, top first.
    std::vector<Cells> _anchor;
};

class ConsoleCaptureThread : public QObject {
    Q_OBJECT

public:
    // Polls every poll_ms milliseconds, never more often than every 20 ms.
    explicit ConsoleCaptureThread(int poll_ms = 80);
    // The same on the given console (tests).
    ConsoleCaptureThread(int poll_ms, std::shared_ptr<platform::ConsoleBuffer> console);
    // Stops; a worker still polling is let go and emits nothing more.
    ~ConsoleCaptureThread() override;

    // Grows the screen buffer to at least 9999 rows and starts the worker;
    // false when there is no console. Once stopped, a new worker ends at its
    // first wait.
    bool start();
    // Sets the stop flag for good and waits at most 1.0 s for the worker.
    void stop();

    double poll_s() const;
    bool has_worker() const;

signals:
    // One completed console row, emitted on the worker thread.
    void line(const QString& text);

private:
    struct State;
    std::shared_ptr<State> _state;
    std::unique_ptr<support::DaemonThread> _thread;
};

}  // namespace dembrisk

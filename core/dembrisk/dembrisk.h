#pragma once
// Mirror of the application's own console: a worker thread polls the console
// screen buffer and emits every completed row as `line`. The engine of mode A
// writes part of its output straight to the console, where this picks it up.
// Off Windows there is no console to read and nothing is started.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <unordered_map>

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
class ConsoleRowTracker {
public:
    using Emit = std::function<void(const QString& text)>;

    // Takes the cursor's position as the starting point; false when the
    // buffer cannot be read.
    bool begin(platform::ConsoleBuffer& console, platform::ConsoleHandle handle);
    // One poll; report is called for each completed row, in row order.
    void poll(platform::ConsoleBuffer& console, platform::ConsoleHandle handle, const Emit& report);

private:
    int _last_row = 0;
    int _last_col = 0;
    std::unordered_map<int, QString> _last_known_lines;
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

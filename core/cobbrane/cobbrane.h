#pragma once
// Process trees and the closer of the engine's message boxes.
//
// A process tree is found from the parent links of one system-wide process
// snapshot, never by executable name; a link counts only when the child was
// created after its parent, so that a reused process id adopts nobody. The
// dialog closer sweeps, once a second on a background thread, the visible
// top-level windows of the engine's tree (console windows excepted) and posts
// a close request once to each new one.
// Off Windows a snapshot is empty, a tree is its root alone and the closer
// starts no thread. No QObject is used: every call may come from any thread.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/platform/process_table.h"
#include "core/platform/window_system.h"
#include "core/support/ordered_map.h"

namespace cobbrane {

using Pid = std::int64_t;
// Process id -> parent process id, in the snapshot's order; an id listed twice
// keeps the parent of its last record.
using ParentMap = support::OrderedMap<Pid, Pid>;
using ProcessSet = std::unordered_set<Pid>;

struct ProcessInfo {
    Pid pid = 0;
    Pid parent_pid = 0;
    QString exe_name;
    double created = 0.0;  // seconds since the epoch; 0 when unknown
};

// Parent map from a fresh snapshot (of this machine, or of the given table);
// empty when no snapshot can be had.
ParentMap snapshot_parents();
ParentMap snapshot_parents(platform::ProcessTable& table);

// Every process of a fresh snapshot with its parent, executable name and
// creation time, in the snapshot's order; empty when no snapshot can be had.
std::vector<ProcessInfo> snapshot_processes();
std::vector<ProcessInfo> snapshot_processes(platform::ProcessTable& table);

// The root and every process whose chain of recorded parents leads to it,
// where each link holds only when the child was created no earlier than its
// parent, both times known: a process naming a parent id that a later process
// has taken over is not that process's child. An id listed twice keeps its
// last record. The root's time is its record's; when the root is not listed
// (it has ended), `root_created`, a time no later than its creation, stands in,
// and without it the root has no children. The walk ends for any list, also
// with cycles or a process that is its own parent. Without a list, a fresh
// snapshot of this machine is taken.
ProcessSet process_tree(Pid root_pid);
ProcessSet process_tree(Pid root_pid, const std::vector<ProcessInfo>& processes,
                        std::optional<double> root_created = std::nullopt);

// Window checks of the sweep, exposed for its tests.
// Visible and of no console class.
bool _is_dialog(platform::WindowSystem& windows, platform::WindowHandle window);
// The window's text / class name up to its first NUL, at most 255 units, trimmed.
QString _window_text(platform::WindowSystem& windows, platform::WindowHandle window);
QString _window_class(platform::WindowSystem& windows, platform::WindowHandle window);

class EngineDialogCloser {
public:
    using OnClose = std::function<void(const QString& title)>;

    // Starts nothing. An empty on_close stands for one that does nothing.
    explicit EngineDialogCloser(Pid root_pid, OnClose on_close = {});
    // The same with the given window system and process table (tests).
    EngineDialogCloser(Pid root_pid, OnClose on_close,
                       std::shared_ptr<platform::WindowSystem> windows,
                       std::shared_ptr<platform::ProcessTable> processes);
    // Sets the stop flag and leaves a thread that is still sweeping to end by
    // itself; it touches nothing of this object.
    ~EngineDialogCloser();

    EngineDialogCloser(const EngineDialogCloser&) = delete;
    EngineDialogCloser& operator=(const EngineDialogCloser&) = delete;

    // Starts the background thread: not without a window system (off
    // Windows) and not while this closer holds a thread. The first sweep
    // comes one second after the start; a closer that was stopped sweeps no more.
    void start();
    // Sets the stop flag for good, forgets the thread and waits at most 3.0 s
    // for it to end.
    void stop();
    // One pass on the calling thread; returns how many windows were posted a
    // close request. Not to be called while the thread runs.
    int sweep();

    // Windows posted a close request since construction.
    int closed_count() const;
    // Whether the closer holds a thread (between start and stop).
    bool has_thread() const;

    // Guards a block: start on entry, stop on leaving it, also through an error.
    class Scope {
    public:
        explicit Scope(EngineDialogCloser& closer) : closer_(closer) { closer_.start(); }
        ~Scope() { closer_.stop(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        EngineDialogCloser& closer() { return closer_; }

    private:
        EngineDialogCloser& closer_;
    };

private:
    struct State;
    class Worker;
    std::shared_ptr<State> _state;
    std::unique_ptr<Worker> _thread;
};

}  // namespace cobbrane

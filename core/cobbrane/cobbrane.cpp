#include "core/cobbrane/cobbrane.h"

#include <atomic>
#include <unordered_map>

#include "core/support/daemon_thread.h"
#include "core/support/text.h"

namespace cobbrane {

namespace {

// Seconds between two sweeps of the closer's thread.
constexpr double POLL_INTERVAL_S = 1.0;
// Seconds that stop waits for the closer's thread.
constexpr double STOP_TIMEOUT_S = 3.0;
// Window classes of console hosts: never closed (the engine's live log shows
// in one). Matched exactly, letter case included.
const char16_t* const CONSOLE_CLASSES[] = {
    u"ConsoleWindowClass",
    u"PseudoConsoleWindow",
    u"CASCADIA_HOSTING_WINDOW_CLASS",
};
const char* const THREAD_NAME = "dialog-closer";

QString buffer_text(const std::u16string& raw) {
    // What a buffer of MAX_TITLE units holds: up to its first NUL, at most
    // MAX_TITLE - 1 units.
    std::size_t length = raw.find(u'\0');
    if (length == std::u16string::npos) length = raw.size();
    if (length > static_cast<std::size_t>(platform::WindowSystem::MAX_TITLE - 1))
        length = platform::WindowSystem::MAX_TITLE - 1;
    return support::py_strip(
        QString::fromUtf16(raw.data(), static_cast<qsizetype>(length)));
}

}  // namespace

ParentMap snapshot_parents(platform::ProcessTable& table) {
    ParentMap parents;
    for (const platform::ProcessRecord& record : table.snapshot())
        parents.insert_or_assign(record.pid, record.parent_pid);
    return parents;
}

ParentMap snapshot_parents() { return snapshot_parents(*platform::system_process_table()); }

std::vector<ProcessInfo> snapshot_processes(platform::ProcessTable& table) {
    std::vector<ProcessInfo> processes;
    for (const platform::ProcessRecord& record : table.snapshot())
        processes.push_back({record.pid, record.parent_pid,
                             QString::fromStdString(record.exe_name), record.created});
    return processes;
}

std::vector<ProcessInfo> snapshot_processes() {
    return snapshot_processes(*platform::system_process_table());
}

ProcessSet process_tree(Pid root_pid, const std::vector<ProcessInfo>& processes,
                        std::optional<double> root_created) {
    // The last record of each id, in the order in which the ids first appear.
    support::OrderedMap<Pid, const ProcessInfo*> latest;
    for (const ProcessInfo& p : processes) latest.insert_or_assign(p.pid, &p);
    std::unordered_map<Pid, double> created;  // 0: unknown
    for (const auto& [pid, p] : latest) created[pid] = p->created;
    if (root_created && !(created[root_pid] > 0.0)) created[root_pid] = *root_created;

    std::unordered_map<Pid, std::vector<Pid>> children;
    for (const auto& [pid, p] : latest) {
        // Without both times nothing vouches for the link.
        const auto parent = created.find(p->parent_pid);
        if (parent == created.end() || !(parent->second > 0.0) || !(p->created > 0.0)) continue;
        if (p->created < parent->second) continue;  // older than the id's holder: a reused id
        children[p->parent_pid].push_back(pid);
    }

    // Each id enters the tree once, so the walk ends also on cycles.
    ProcessSet tree{root_pid};
    std::vector<Pid> stack{root_pid};
    while (!stack.empty()) {
        Pid current = stack.back();
        stack.pop_back();
        auto found = children.find(current);
        if (found == children.end()) continue;
        for (Pid child : found->second) {
            if (tree.insert(child).second) stack.push_back(child);
        }
    }
    return tree;
}

ProcessSet process_tree(Pid root_pid) { return process_tree(root_pid, snapshot_processes()); }

QString _window_text(platform::WindowSystem& windows, platform::WindowHandle window) {
    return buffer_text(windows.text(window));
}

QString _window_class(platform::WindowSystem& windows, platform::WindowHandle window) {
    return buffer_text(windows.class_name(window));
}

bool _is_dialog(platform::WindowSystem& windows, platform::WindowHandle window) {
    if (!windows.is_visible(window)) return false;
    const QString cls = _window_class(windows, window);
    for (const char16_t* console : CONSOLE_CLASSES) {
        if (cls == QString::fromUtf16(console)) return false;
    }
    return true;
}

// Everything the sweeping thread uses lives here, shared with it, so that a
// thread that outlives stop's wait touches nothing of a destroyed closer.
struct EngineDialogCloser::State {
    Pid root_pid = 0;
    OnClose on_close;
    std::shared_ptr<platform::WindowSystem> windows;
    std::shared_ptr<platform::ProcessTable> processes;
    support::StopEvent stop;
    std::unordered_set<platform::WindowHandle> seen;  // only grows
    std::atomic<int> closed_count{0};
    // The root's creation time once a snapshot has listed it: it stays the
    // measure for its children after the root has ended.
    std::optional<double> root_created;

    int sweep() {
        if (!windows->available()) return 0;
        // The tree as it stands now: processes started since the last sweep count.
        const std::vector<ProcessInfo> listed = snapshot_processes(*processes);
        for (const ProcessInfo& p : listed)
            if (p.pid == root_pid && p.created > 0.0 && !root_created) root_created = p.created;
        const ProcessSet pids = process_tree(root_pid, listed, root_created);
        int closed = 0;
        windows->enumerate_top_level([&](platform::WindowHandle window) {
            if (pids.count(static_cast<Pid>(windows->owner_pid(window))) == 0) return true;
            if (!_is_dialog(*windows, window)) return true;
            if (!seen.insert(window).second) return true;
            QString title = _window_text(*windows, window);
            if (title.isEmpty())
                title = QStringLiteral("<") + _window_class(*windows, window) + QStringLiteral(">");
            // Posted once and counted whatever the outcome: a box that ignores
            // the request is left for the user.
            windows->post_close(window);
            ++closed;
            ++closed_count;
            if (on_close) {
                try {
                    on_close(title);
                } catch (...) {
                    // The owner's report failed; the other windows are still closed.
                }
            }
            return true;
        });
        return closed;
    }

    static void loop(const std::shared_ptr<State>& state) {
        while (!state->stop.wait_for(POLL_INTERVAL_S)) {
            try {
                state->sweep();
            } catch (...) {
                // A failed sweep is retried one period later.
            }
        }
    }
};

class EngineDialogCloser::Worker : public support::DaemonThread {
public:
    using support::DaemonThread::DaemonThread;
};

EngineDialogCloser::EngineDialogCloser(Pid root_pid, OnClose on_close)
    : EngineDialogCloser(root_pid, std::move(on_close), platform::system_window_system(),
                         platform::system_process_table()) {}

EngineDialogCloser::EngineDialogCloser(Pid root_pid, OnClose on_close,
                                       std::shared_ptr<platform::WindowSystem> windows,
                                       std::shared_ptr<platform::ProcessTable> processes)
    : _state(std::make_shared<State>()) {
    _state->root_pid = root_pid;
    _state->on_close = std::move(on_close);
    _state->windows = std::move(windows);
    _state->processes = std::move(processes);
}

EngineDialogCloser::~EngineDialogCloser() {
    _state->stop.set();
    // A thread still sweeping is let go; it keeps its share of the state.
    _thread.reset();
}

void EngineDialogCloser::start() {
    if (!_state->windows->available() || _thread) return;
    _thread = std::make_unique<Worker>(THREAD_NAME, [state = _state] { State::loop(state); });
}

void EngineDialogCloser::stop() {
    _state->stop.set();
    std::unique_ptr<Worker> thread = std::move(_thread);
    if (thread) thread->join_for(STOP_TIMEOUT_S);
}

int EngineDialogCloser::sweep() { return _state->sweep(); }

int EngineDialogCloser::closed_count() const { return _state->closed_count.load(); }

bool EngineDialogCloser::has_thread() const { return _thread != nullptr; }

}  // namespace cobbrane

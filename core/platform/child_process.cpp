// The child process off Windows (posix_spawn, process groups, one reaper per
// child) and the command-line join that both platforms share.

#include "core/platform/child_process.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;
#endif

namespace platform {

// Quotes arguments the way the Microsoft C runtime splits them again: a backslash is literal
// unless a run of them leads up to a double quote. The run is therefore counted and written only
// once the character after it is known.
std::string list2cmdline(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& arg : args) {
        if (!out.empty()) out += ' ';
        // Without quotes an empty argument would vanish from the line and one with a space or tab
        // would split in two.
        const bool quote = arg.empty() || arg.find(' ') != std::string::npos ||
                           arg.find('\t') != std::string::npos;
        if (quote) out += '"';
        std::size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
            } else if (c == '"') {
                // Doubling the run keeps its backslashes literal, and one more escapes the quote
                // itself: a\"b becomes a\\\"b.
                out.append(backslashes * 2, '\\');
                backslashes = 0;
                out += "\\\"";
            } else {
                out.append(backslashes, '\\');
                backslashes = 0;
                out += c;
            }
        }
        out.append(backslashes, '\\');
        if (quote) {
            out.append(backslashes, '\\');
            out += '"';
        }
    }
    return out;
}

#ifndef _WIN32

namespace {

// Folds both ways of ending into one number: exit code 3 gives 3, death by SIGKILL gives -9.
int decode_wait_status(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return info.si_status;
    return -info.si_status;  // CLD_KILLED, CLD_DUMPED
}

// Reads "/proc/<pid>/stat": the state letter and the process group. False when
// the process does not exist (or /proc cannot tell).
bool read_proc_stat(const char* pid_text, char& state, long& pgrp) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid_text);
    FILE* f = std::fopen(path, "re");
    if (!f) return false;
    char buf[1024];
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // The command name stands in parentheses and may itself hold ") ".
    char* close = std::strrchr(buf, ')');
    if (!close) return false;
    long ppid = 0;
    // Scanning starts after the last parenthesis, so "12 (a) b) S 1 40" gives state S and group
    // 40.
    if (std::sscanf(close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) return false;
    return true;
}

// Callers ask this first, because a failed read_proc_stat means "no such process" only where /proc
// is mounted.
bool proc_available() {
    struct stat st;
    return ::stat("/proc/self/stat", &st) == 0;
}

// Whether the group holds a process that is not a zombie.
bool group_has_live_members(pid_t pgid) {
    // Signal 0 only tests for existence and counts zombies too. The scan below is preferred
    // because kill_group holds off reaping: the ended child stays in its group as a zombie and
    // would make the group look alive until the deadline.
    if (!proc_available()) return ::killpg(pgid, 0) == 0;
    DIR* d = ::opendir("/proc");
    if (!d) return ::killpg(pgid, 0) == 0;
    bool alive = false;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        char state = 0;
        long pgrp = 0;
        // A process may end between the directory read and this one; it is then simply passed
        // over.
        if (!read_proc_stat(e->d_name, state, pgrp)) continue;
        if (pgrp == pgid && state != 'Z' && state != 'X') {
            alive = true;
            break;
        }
    }
    ::closedir(d);
    return alive;
}

std::string describe(int err, const std::string& path) {
    return std::string(std::strerror(err)) + ": '" + path + "'";
}

// Sorts errno values so that callers can tell a missing program or folder from a refused one.
ChildStartError::Kind kind_of(int err) {
    if (err == ENOENT || err == ENOTDIR) return ChildStartError::Kind::NotFound;
    if (err == EACCES || err == EPERM) return ChildStartError::Kind::PermissionDenied;
    return ChildStartError::Kind::Other;
}

}  // namespace

// State shared by the ChildProcess object and its detached reaper thread; whichever lets go last
// closes the pipe. The mutex guards status, reaped and kills_in_progress. pid and out_fd are set
// before the thread starts and stay unchanged, so they are read without it.
struct ChildProcess::Impl {
    pid_t pid = -1;
    int out_fd = -1;
    std::mutex m;
    std::condition_variable cv;
    std::optional<int> status;  // cached exit code
    // Once this is true the system may give the pid to another process, so no signal may be sent
    // to it any more.
    bool reaped = false;
    int kills_in_progress = 0;

    ~Impl() {
        if (out_fd >= 0) ::close(out_fd);
    }

    // Under m: learns the exit status without reaping.
    void refresh_locked() {
        if (status) return;
        siginfo_t info;
        // With WNOHANG, waitid also succeeds when the child is still running; the zeroed si_pid
        // then tells that case apart.
        std::memset(&info, 0, sizeof info);
        int r;
        do {
            // WNOWAIT leaves the child waitable, so its pid stays reserved until a separate step
            // reaps it.
            r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        } while (r != 0 && errno == EINTR);
        if (r == 0 && info.si_pid == pid) {
            status = decode_wait_status(info);
            cv.notify_all();
        }
    }

    // Under m: reaps a child that has ended, unless a kill is under way.
    void reap_locked() {
        if (reaped || !status || kills_in_progress > 0) return;
        int st = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &st, WNOHANG);
        } while (r < 0 && errno == EINTR);
        // ECHILD means there is no such child left to wait for, which counts as reaped as well.
        if (r == pid || (r < 0 && errno == ECHILD)) reaped = true;
    }
};

namespace {

// Runs once per child on its own thread, so an ended child is collected even if nobody calls
// poll() or wait(). It learns the status first and wakes the waiters, then reaps only when no
// kill_group() is under way.
void reaper_main(std::shared_ptr<ChildProcess::Impl> impl) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    int r;
    do {
        // Blocks without holding the mutex; otherwise poll() and the kill calls would hang for as
        // long as the child runs.
        r = ::waitid(P_PID, static_cast<id_t>(impl->pid), &info, WEXITED | WNOWAIT);
    } while (r != 0 && errno == EINTR);
    std::unique_lock<std::mutex> lock(impl->m);
    if (r == 0 && !impl->status) {
        impl->status = decode_wait_status(info);
        impl->cv.notify_all();
    }
    // kill_group() notifies after lowering the count, which ends this wait. If poll() or wait()
    // has reaped in the meantime, nothing is left to do.
    impl->cv.wait(lock, [&] { return impl->kills_in_progress == 0 || impl->reaped; });
    if (!impl->reaped) {
        int st = 0;
        pid_t w;
        do {
            w = ::waitpid(impl->pid, &st, 0);
        } while (w < 0 && errno == EINTR);
        impl->reaped = true;
        if (!impl->status) impl->status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    }
    impl->cv.notify_all();
}

}  // namespace

ChildProcess::ChildProcess(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::~ChildProcess() = default;

// Prepares the pipe, the child's descriptors, signals and environment, spawns it, and hands pid
// and read end to a shared Impl. A failure is thrown as ChildStartError carrying the errno value.
std::shared_ptr<ChildProcess> ChildProcess::start(const ChildOptions& options) {
    if (options.argv.empty()) {
        throw ChildStartError(ChildStartError::Kind::Other, "empty command", EINVAL);
    }
    int fds[2] = {-1, -1};
    if (options.capture_output) {
        // Close-on-exec keeps the pipe out of other programs started meanwhile; a stray copy of
        // the write end would hold back end of file.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            int err = errno;
            throw ChildStartError(kind_of(err), std::strerror(err), err);
        }
        // Keep the write end away from 0..2, so that the dup2 below never
        // clobbers it when the parent's own standard streams are closed.
        if (fds[1] <= 2) {
            int moved = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 3);
            ::close(fds[1]);
            fds[1] = moved;
        }
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (options.capture_output) {
        // Output and errors share one pipe, so the reader gets them interleaved. The copies made
        // by dup2 lose close-on-exec and survive into the new program.
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
    }
    // The folder changes before the program is executed, so a relative program path containing a
    // slash is resolved from cwd.
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals are inherited across exec. Resetting both lets SIGTERM work on
    // the child even if this process blocks or ignores it.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group whose id is the child's pid, so kill_group() can reach the
        // child's descendants without touching this process.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
    sigset_t empty, defaults;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr, &empty);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    std::vector<char*> argv;
    for (const std::string& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> env_texts;
    std::vector<char*> envp;
    char** env = environ;
    if (options.env) {
        for (const auto& [k, v] : *options.env) env_texts.push_back(k + "=" + v);
        // Pointers are taken only after env_texts is complete, since a growing vector moves its
        // strings and would leave earlier pointers dangling. A given env replaces the whole
        // environment instead of adding to it.
        for (std::string& t : env_texts) envp.push_back(t.data());
        envp.push_back(nullptr);
        env = envp.data();
    }

    pid_t pid = -1;
    const std::string& program = options.argv.front();
    // A name without a slash is searched for along PATH; one with a slash is used as a path.
    int rc = program.find('/') != std::string::npos
                 ? ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), env)
                 : ::posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), env);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // While the parent held a write end of its own, read_output() would never see end of file.
    if (options.capture_output) ::close(fds[1]);
    if (rc != 0) {
        if (fds[0] >= 0) ::close(fds[0]);
        std::string path = program;
        // The spawn returns the same error code for a bad folder as for a bad program. Checking
        // the folder afterwards lets the message name the one at fault.
        if (!options.cwd.empty()) {
            struct stat st;
            if (::stat(options.cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) path = options.cwd;
        }
        throw ChildStartError(kind_of(rc), describe(rc, path), rc);
    }

    auto impl = std::make_shared<Impl>();
    impl->pid = pid;
    impl->out_fd = options.capture_output ? fds[0] : -1;
    std::thread(reaper_main, impl).detach();
    return std::shared_ptr<ChildProcess>(new ChildProcess(impl));
}

std::int64_t ChildProcess::pid() const noexcept { return impl_->pid; }

// Does not wait for the child: empty while it runs, then the same cached status on every call.
std::optional<int> ChildProcess::poll() {
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->refresh_locked();
    impl_->reap_locked();
    return impl_->status;
}

// Without a timeout this blocks until the child ends; with one, an empty result means that time
// ran out.
std::optional<int> ChildProcess::wait(std::optional<double> timeout_s) {
    std::unique_lock<std::mutex> lock(impl_->m);
    auto done = [&] {
        impl_->refresh_locked();
        return impl_->status.has_value();
    };
    if (!timeout_s) {
        impl_->cv.wait(lock, done);
    } else {
        auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(*timeout_s));
        // The reaper notifies; the short slices only guard against a missed wake.
        while (!done() && std::chrono::steady_clock::now() < until) {
            // With 120 ms allowed, the slices are at most 50, 50 and 20 ms.
            impl_->cv.wait_until(lock, std::min(until, std::chrono::steady_clock::now() +
                                                           std::chrono::milliseconds(50)));
        }
    }
    impl_->reap_locked();
    return impl_->status;
}

// Blocks until data arrives and returns 0 once every write end is closed, including those
// inherited by the child's descendants. -1 means a read error or no capture. The mutex is not
// taken, so other threads can poll or kill meanwhile.
std::ptrdiff_t ChildProcess::read_output(char* buffer, std::size_t size) {
    if (impl_->out_fd < 0) return -1;
    ssize_t n;
    do {
        n = ::read(impl_->out_fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

bool ChildProcess::has_output() const noexcept { return impl_->out_fd >= 0; }

void ChildProcess::terminate() {
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->refresh_locked();
    // The check and the signal happen under one lock, so the reaper cannot release the pid between
    // them.
    if (!impl_->reaped && !impl_->status) ::kill(impl_->pid, SIGTERM);
}

void ChildProcess::kill() {
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->refresh_locked();
    if (!impl_->reaped && !impl_->status) ::kill(impl_->pid, SIGKILL);
}

std::optional<std::int64_t> ChildProcess::process_group() {
    std::lock_guard<std::mutex> lock(impl_->m);
    // After reaping, the pid could belong to a stranger, whose group would be returned instead.
    if (impl_->reaped) return std::nullopt;
    pid_t g = ::getpgid(impl_->pid);
    if (g < 0) return std::nullopt;
    return g;
}

// Sends SIGTERM, waits up to grace_s for the targets to end, then sends SIGKILL. False means the
// child had already ended and nothing was sent.
bool ChildProcess::kill_group(double grace_s) {
    Impl& d = *impl_;
    pid_t group = -1;
    {
        std::lock_guard<std::mutex> lock(d.m);
        d.refresh_locked();
        if (d.status || d.reaped) return false;
        // While the count is up the child is not reaped, so neither its pid nor
        // its group id can be handed to another process.
        ++d.kills_in_progress;
        pid_t g = ::getpgid(d.pid);
        // A child started without its own group shares the group of this process, and signalling
        // that would hit the caller too. In that case, or if the group signal fails, only the
        // child is signalled.
        if (g > 0 && g != ::getpgrp() && ::killpg(g, SIGTERM) == 0) {
            group = g;
        } else {
            ::kill(d.pid, SIGTERM);
        }
    }
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(grace_s));
    for (;;) {
        bool alive;
        if (group > 0) {
            alive = group_has_live_members(group);
        } else {
            // The lock is held only for each check, so poll() and wait() in other threads go on
            // working during the grace period.
            std::lock_guard<std::mutex> lock(d.m);
            d.refresh_locked();
            alive = !d.status;
        }
        if (!alive) break;
        // Checked after the liveness test, so a grace of 0 still looks once before killing.
        if (std::chrono::steady_clock::now() >= deadline) {
            if (group > 0) {
                ::killpg(group, SIGKILL);
            } else {
                ::kill(d.pid, SIGKILL);
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> lock(d.m);
    // Must come before reap_locked(), which does nothing while the count is above zero. After a
    // SIGKILL the child may not have ended yet; the reaper thread, woken by the notify below, then
    // collects it.
    --d.kills_in_progress;
    d.refresh_locked();
    d.reap_locked();
    d.cv.notify_all();
    return true;
}

// Works for any pid, not only for children; a zombie counts as dead where /proc is there to show
// it.
bool process_alive(std::int64_t pid) {
    if (proc_available()) {
        char text[32];
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(pid));
        char state = 0;
        long pgrp = 0;
        if (!read_proc_stat(text, state, pgrp)) return false;
        return state != 'Z' && state != 'X';
    }
    // EPERM means that the process exists but may not be signalled by this user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

#endif  // !_WIN32

}  // namespace platform

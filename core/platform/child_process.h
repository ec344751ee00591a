#pragma once
// A child process with its standard output and standard error on one pipe.
//
// Plain C++ (the Windows implementation is compiled without Qt); texts are UTF-8.
//
// Off Windows the child is started with posix_spawn as the leader of a process
// group of its own, so that a kill reaches the processes it starts. On Windows it
// is started with CreateProcessW, with the command line that `list2cmdline`
// makes of the arguments, and without creation flags other than the one that
// says the environment block is UTF-16.
//
// Exit status: `poll` asks without waiting and may be called from any thread; the
// status is cached under one mutex. Off Windows one background reaper per child
// collects the status as soon as the child exits, so a child that nobody polls
// any more never stays a zombie. No signal is ever sent to a process id after it
// was reaped: the reaper holds back while a kill is under way.
//
// Exit codes: the code the child returned, or -N when signal N ended it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// A failed start. `kind` tells the caller which error class to raise.
class ChildStartError : public std::runtime_error {
public:
    enum class Kind { NotFound, PermissionDenied, Other };
    ChildStartError(Kind kind, const std::string& message, int os_error)
        : std::runtime_error(message), kind_(kind), os_error_(os_error) {}
    Kind kind() const noexcept { return kind_; }
    // errno off Windows, GetLastError() on Windows.
    int os_error() const noexcept { return os_error_; }

private:
    Kind kind_;
    int os_error_;
};

struct ChildOptions {
    // The program first; it is looked up on PATH when it holds no separator.
    std::vector<std::string> argv;
    // The working folder; empty means the parent's own.
    std::string cwd;
    // The complete environment as name/value pairs; none means the parent's.
    std::optional<std::vector<std::pair<std::string, std::string>>> env;
    // Off Windows: start the child as the leader of a new process group.
    bool own_process_group = true;
    // Standard output and standard error go to the pipe; false discards them.
    bool capture_output = true;
};

class ChildProcess {
public:
    // Starts the child. Throws ChildStartError; its message is the system's
    // description of the failure followed by the path concerned, in the form
    // "No such file or directory: '/x/engine'".
    static std::shared_ptr<ChildProcess> start(const ChildOptions& options);

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    std::int64_t pid() const noexcept;

    // The exit code once the child has ended, none while it runs. Never waits.
    std::optional<int> poll();
    // Waits at most `timeout_s` seconds (forever when none) for the child to end.
    std::optional<int> wait(std::optional<double> timeout_s = std::nullopt);

    // Reads the output pipe: blocks until some bytes or the end of the stream
    // arrive. Returns the number of bytes read, 0 at the end of the stream and
    // -1 on a read error (or when no output is captured). One reader at a time.
    std::ptrdiff_t read_output(char* buffer, std::size_t size);
    bool has_output() const noexcept;

    // Asks the child alone to end (SIGTERM; TerminateProcess on Windows). Does
    // nothing once the child has ended.
    void terminate();
    // Ends the child alone at once (SIGKILL; TerminateProcess on Windows).
    void kill();

    // Off Windows: ends the child's process group. When the child still runs,
    // SIGTERM goes to its group (to the child alone when the group is the
    // caller's own or cannot be read); processes of the group that are still
    // alive after `grace_s` seconds get SIGKILL. Returns false without doing
    // anything when the child had already ended. On Windows: TerminateProcess
    // of the child alone (whole trees are ended with taskkill by the caller).
    bool kill_group(double grace_s);

    // The process group of the child while it is not reaped; none otherwise.
    std::optional<std::int64_t> process_group();

    struct Impl;

private:
    explicit ChildProcess(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

// Joins arguments into one command line by the rules of the Microsoft C runtime's
// parser: arguments separated by one blank; an empty argument or one holding a
// blank or a tab in double quotes; a double quote written as \" with the
// backslashes directly before it doubled; backslashes at the end of a quoted
// argument doubled. Other backslashes stand as they are.
std::string list2cmdline(const std::vector<std::string>& args);

// Whether a process with this id exists and is not a zombie (off Windows).
bool process_alive(std::int64_t pid);

}  // namespace platform

// The child process on Windows: CreateProcessW with the joined command line,
// standard output and standard error on one inherited pipe, standard input
// inherited from the application. Plain C++ and the Win32 API.

#include "core/platform/child_process.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace platform {

namespace {

// A slim lock of the system's own, so that this file needs no threads library.
class Lock {
public:
    void lock() { AcquireSRWLockExclusive(&l_); }
    void unlock() { ReleaseSRWLockExclusive(&l_); }

private:
    SRWLOCK l_ = SRWLOCK_INIT;
};

// Holds the lock for the length of a scope, so early returns and exceptions release it as well.
class Guard {
public:
    explicit Guard(Lock& l) : l_(l) { l_.lock(); }
    ~Guard() { l_.unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    Lock& l_;
};

// The first call only measures and the second fills a string of exactly that size. The length is
// passed explicitly, so no terminating NUL is counted. Empty input returns early because the API
// rejects a length of zero.
std::wstring widen(const std::string& s) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const std::wstring& w) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
    return s;
}

// With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
// `buf`, hence the cast and the LocalFree. A code without a system text gives "error N".
std::string system_message(DWORD err) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring(L"error ") + std::to_wstring(err);
    if (buf) LocalFree(buf);
    // System messages end in a line break, which would split the message from the path that
    // `start` appends.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    return narrow(text);
}

ChildStartError::Kind kind_of(DWORD err) {
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        // ERROR_DIRECTORY is what an invalid working folder gives, so a bad `cwd` counts as not
        // found, like a missing program.
        case ERROR_DIRECTORY:
        case ERROR_INVALID_DRIVE:
            return ChildStartError::Kind::NotFound;
        case ERROR_ACCESS_DENIED:
            return ChildStartError::Kind::PermissionDenied;
        default:
            return ChildStartError::Kind::Other;
    }
}

// Inheritable handles exist only while this lock is held, so that a child
// started by another thread at the same moment never inherits our pipe.
Lock& spawn_mutex() {
    static Lock m;
    return m;
}

bool is_directory(const std::string& path) {
    DWORD a = GetFileAttributesW(widen(path).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // pass as a directory.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// Owns both handles. Closing them does not end the child, and while `process` stays open the
// system does not give the process id to another process.
struct ChildProcess::Impl {
    HANDLE process = nullptr;
    HANDLE out_read = nullptr;
    DWORD pid = 0;
    Lock m;
    std::optional<int> status;

    ~Impl() {
        if (out_read) CloseHandle(out_read);
        if (process) CloseHandle(process);
    }

    // The caller must hold `m`. A zero-timeout wait decides whether the child has ended, so an
    // exit code equal to STILL_ACTIVE (259) is not taken for a running child. The code is cached
    // as a signed int: 0xC0000005 becomes -1073741819.
    void refresh_locked() {
        if (status) return;
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process, &code);
            status = static_cast<int>(code);
        }
    }
};

ChildProcess::ChildProcess(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::~ChildProcess() = default;

std::shared_ptr<ChildProcess> ChildProcess::start(const ChildOptions& options) {
    if (options.argv.empty()) {
        throw ChildStartError(ChildStartError::Kind::Other, "empty command", ERROR_INVALID_PARAMETER);
    }
    std::wstring cmdline = widen(list2cmdline(options.argv));
    std::wstring cwd = widen(options.cwd);
    std::wstring env_block;
    // Each pair becomes "name=value" plus a NUL, and one more NUL ends the block: A=1 and B=2 give
    // "A=1\0B=2\0\0". An empty list still needs two NULs, so that the child gets an empty
    // environment.
    if (options.env) {
        for (const auto& [k, v] : *options.env) {
            env_block += widen(k + "=" + v);
            env_block.push_back(L'\0');
        }
        if (env_block.empty()) env_block.push_back(L'\0');
        env_block.push_back(L'\0');
    }

    // Held until the function returns or throws; by then the inheritable copies of the handles are
    // closed again.
    Guard lock(spawn_mutex());
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    HANDLE out_read = nullptr, out_write = nullptr;
    if (options.capture_output) {
        if (!CreatePipe(&out_read, &out_write, &sa, 0)) {
            DWORD err = GetLastError();
            throw ChildStartError(kind_of(err), system_message(err), static_cast<int>(err));
        }
        // The pipe was created with both ends inheritable; only the write end may reach the child.
        SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    } else {
        // Discarded output goes to the NUL device. `out_read` stays null, which makes `has_output`
        // false and `read_output` return -1.
        out_write = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                OPEN_EXISTING, 0, nullptr);
    }
    HANDLE in_dup = nullptr;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in && in != INVALID_HANDLE_VALUE) {
        // The application's own input handle need not be inheritable, so the child gets an
        // inheritable duplicate and the original stays unchanged.
        DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(), &in_dup, 0, TRUE,
                        DUPLICATE_SAME_ACCESS);
    }

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_dup;
    si.hStdOutput = out_write;
    si.hStdError = out_write;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    // Handle inheritance must be TRUE for the three standard handles to reach the child.
    BOOL ok = CreateProcessW(nullptr, cmdline.data(), nullptr, nullptr, TRUE,
                             options.env ? CREATE_UNICODE_ENVIRONMENT : 0,
                             options.env ? env_block.data() : nullptr,
                             cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    // Read before the CloseHandle calls below, which could overwrite the last error.
    DWORD err = ok ? 0 : GetLastError();
    // The parent must give up its write end even on success: while it stays open, `read_output`
    // would never see the end of the stream.
    if (out_write && out_write != INVALID_HANDLE_VALUE) CloseHandle(out_write);
    if (in_dup) CloseHandle(in_dup);
    if (!ok) {
        if (out_read) CloseHandle(out_read);
        std::string path = options.argv.front();
        // The system error does not say which path failed. The message names the program, unless a
        // working folder was given that is not a directory: with `cwd` "C:/gone" it ends in ":
        // 'C:/gone'".
        if (!options.cwd.empty() && !is_directory(options.cwd)) path = options.cwd;
        throw ChildStartError(kind_of(err), system_message(err) + ": '" + path + "'",
                              static_cast<int>(err));
    }
    CloseHandle(pi.hThread);
    auto impl = std::make_shared<Impl>();
    impl->process = pi.hProcess;
    impl->pid = pi.dwProcessId;
    impl->out_read = out_read;
    // The constructor is private, so make_shared cannot reach it.
    return std::shared_ptr<ChildProcess>(new ChildProcess(impl));
}

std::int64_t ChildProcess::pid() const noexcept { return impl_->pid; }

std::optional<int> ChildProcess::poll() {
    Guard lock(impl_->m);
    impl_->refresh_locked();
    return impl_->status;
}

// Waits without holding `m`, so other threads can still poll or terminate. A negative timeout
// counts as 0 and 1.5 becomes 1500 ms. The final `poll` caches the status, or returns none if the
// time ran out.
std::optional<int> ChildProcess::wait(std::optional<double> timeout_s) {
    DWORD ms = INFINITE;
    if (timeout_s) ms = static_cast<DWORD>(*timeout_s < 0 ? 0 : *timeout_s * 1000.0);
    WaitForSingleObject(impl_->process, ms);
    return poll();
}

std::ptrdiff_t ChildProcess::read_output(char* buffer, std::size_t size) {
    if (!impl_->out_read) return -1;
    DWORD n = 0;
    // No lock is taken, because this call can block for as long as the child is silent. A broken
    // pipe means that all write ends are closed, which is the normal end of the stream.
    if (!ReadFile(impl_->out_read, buffer, static_cast<DWORD>(size), &n, nullptr)) {
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    return static_cast<std::ptrdiff_t>(n);
}

bool ChildProcess::has_output() const noexcept { return impl_->out_read != nullptr; }

void ChildProcess::terminate() {
    Guard lock(impl_->m);
    impl_->refresh_locked();
    // Checking and terminating under one lock keeps a cached status from being followed by another
    // kill. TerminateProcess only starts the ending, with exit code 1; a later `poll` or `wait`
    // picks the status up.
    if (!impl_->status) TerminateProcess(impl_->process, 1);
}

// TerminateProcess already gives the child no chance to react, so there is no stronger step.
void ChildProcess::kill() { terminate(); }

std::optional<std::int64_t> ChildProcess::process_group() { return std::nullopt; }

// The grace period has no use here, since the child ends without being asked. True means that it
// was still running when checked, not that it is already gone.
bool ChildProcess::kill_group(double) {
    Guard lock(impl_->m);
    impl_->refresh_locked();
    if (impl_->status) return false;
    TerminateProcess(impl_->process, 1);
    return true;
}

bool process_alive(std::int64_t pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    DWORD code = 0;
    // Opening the process is not proof enough: an ended process can still be opened while someone
    // holds a handle to it.
    bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return alive;
}

}  // namespace platform

#endif  // _WIN32

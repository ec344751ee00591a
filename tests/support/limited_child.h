#pragma once
// Runs a piece of a test in a forked child whose address space is limited to
// what it already uses and a few MB more, as a machine out of memory would be:
// allocations fail, and so do thread starts (a thread's stack alone is larger).
// The child is killed after a time limit, so a hang shows as a failure.
// The sanitizers' shadow memory needs far more address space: tests skip there.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_TEST_ASAN 1
#endif
#endif

namespace test_support {

// Why limited children cannot run here, or empty when they can.
inline std::string limited_child_unavailable() {
#ifdef VANTREL_TEST_ASAN
    return "an address-space limit cannot be set under the address sanitizer";
#else
    return {};
#endif
}

// A figure in kB of this process's /proc/self/status ("VmSize", "VmRSS",
// "VmHWM"), or -1.
inline long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string k = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(k, 0) == 0) return std::stol(line.substr(k.size()));
    return -1;
}

inline long vm_size_kb() { return status_kb("VmSize"); }

// The child's exit code from fn(), or 128 + the signal that ended it.
inline int run_limited(long spare_mb, const std::function<int()>& fn, unsigned seconds = 60) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        alarm(seconds);
        const auto limit = static_cast<rlim_t>((vm_size_kb() + spare_mb * 1024) * 1024);
        const rlimit lim{limit, limit};
        setrlimit(RLIMIT_AS, &lim);
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace test_support

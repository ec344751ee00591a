// The process table of Windows: one Toolhelp32 snapshot per call, walked with
// the single-byte process records, and each process's creation time and
// command line.

#include "core/platform/process_table.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// The single-byte entry points and record are used on purpose, whatever the
// character set of the build.
#ifdef Process32First
#undef Process32First
#endif
#ifdef Process32Next
#undef Process32Next
#endif

namespace platform {

namespace {

// Closes the snapshot handle exactly once, however the walk is left.
class SnapshotHandle {
public:
    explicit SnapshotHandle(HANDLE handle) : handle_(handle) {}
    ~SnapshotHandle() { CloseHandle(handle_); }
    SnapshotHandle(const SnapshotHandle&) = delete;
    SnapshotHandle& operator=(const SnapshotHandle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

std::string wide_to_utf8(const wchar_t* text, int length) {
    if (length <= 0) return {};
    const int utf8_length = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (utf8_length <= 0) return {};
    std::string utf8(static_cast<std::size_t>(utf8_length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), utf8_length, nullptr, nullptr);
    return utf8;
}

// The executable name comes in the system's ANSI code page.
std::string ansi_to_utf8(const char* text, std::size_t capacity) {
    std::size_t length = strnlen(text, capacity);
    if (length == 0) return {};
    int wide_length = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
    if (wide_length <= 0) return std::string(text, length);
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide.data(), wide_length);
    std::string utf8 = wide_to_utf8(wide.data(), wide_length);
    return utf8.empty() ? std::string(text, length) : utf8;
}

// The creation time of an open process in seconds since the Unix epoch, or 0
// when it cannot be told.
double creation_time(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0.0;
    // 100-ns ticks since 1601-01-01; the Unix epoch is 11,644,473,600 s later.
    const unsigned long long ticks =
        (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    constexpr unsigned long long EPOCH_TICKS = 116444736000000000ULL;
    if (ticks <= EPOCH_TICKS) return 0.0;
    return static_cast<double>(ticks - EPOCH_TICKS) / 1e7;
}

// NtQueryInformationProcess of ntdll, looked up once; null when it is missing.
using NtQueryInformationProcessFn = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
NtQueryInformationProcessFn nt_query_information_process() {
    static const NtQueryInformationProcessFn fn = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (ntdll == nullptr) return NtQueryInformationProcessFn{};
        // Through the generic function type, which converts to any other.
        return reinterpret_cast<NtQueryInformationProcessFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtQueryInformationProcess")));
    }();
    return fn;
}

// The command line of an open process, from its ProcessCommandLineInformation
// (Windows 8.1 on; the limited query right suffices). None on any failure.
std::optional<std::string> command_line(HANDLE process) {
    constexpr ULONG PROCESS_COMMAND_LINE_INFORMATION = 60;
    // What the query writes: a counted UTF-16 text whose characters follow it
    // in the same buffer.
    struct CountedText {
        USHORT length;  // bytes
        USHORT maximum_length;
        PWSTR buffer;
    };
    const NtQueryInformationProcessFn query = nt_query_information_process();
    if (query == nullptr) return std::nullopt;
    ULONG needed = 0;
    query(process, PROCESS_COMMAND_LINE_INFORMATION, nullptr, 0, &needed);
    if (needed < sizeof(CountedText) || needed > (1u << 20)) return std::nullopt;
    std::vector<unsigned char> buffer(needed);
    if (query(process, PROCESS_COMMAND_LINE_INFORMATION, buffer.data(), needed, &needed) < 0) return std::nullopt;
    CountedText text;
    std::memcpy(&text, buffer.data(), sizeof text);
    // The characters must lie inside the buffer that was handed out.
    const auto first = reinterpret_cast<std::uintptr_t>(text.buffer);
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    if (text.length % sizeof(wchar_t) != 0 || first < begin + sizeof text ||
        first - begin + text.length > buffer.size())
        return std::nullopt;
    if (text.length == 0) return std::string();
    return wide_to_utf8(text.buffer, static_cast<int>(text.length / sizeof(wchar_t)));
}

// Creation time and command line of one process, through one handle.
void query_process(DWORD pid, ProcessRecord& entry) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return;  // it has ended, or it is protected
    entry.created = creation_time(process);
    entry.command_line = command_line(process);
    CloseHandle(process);
}

class Win32ProcessTable final : public ProcessTable {
public:
    std::vector<ProcessRecord> snapshot() override {
        HANDLE handle = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (handle == INVALID_HANDLE_VALUE) return {};
        SnapshotHandle snapshot(handle);

        tagPROCESSENTRY32 record;
        std::memset(&record, 0, sizeof(record));
        record.dwSize = sizeof(record);

        std::vector<ProcessRecord> processes;
        // The walk ends at the first zero, at the end of the list and on an
        // error alike; the last-error code is not consulted.
        for (BOOL more = Process32First(snapshot.get(), &record); more;
             more = Process32Next(snapshot.get(), &record)) {
            ProcessRecord entry;
            entry.pid = record.th32ProcessID;
            entry.parent_pid = record.th32ParentProcessID;
            entry.exe_name = ansi_to_utf8(record.szExeFile, sizeof(record.szExeFile));
            query_process(record.th32ProcessID, entry);
            processes.push_back(std::move(entry));
        }
        return processes;
    }
};

}  // namespace

std::shared_ptr<ProcessTable> system_process_table() {
    static auto* table = new std::shared_ptr<ProcessTable>(std::make_shared<Win32ProcessTable>());
    return *table;
}

}  // namespace platform

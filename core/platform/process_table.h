#pragma once
// The system's process list, one snapshot at a time. Plain C++: the Windows
// implementation is compiled without Qt.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessRecord {
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;
    std::string exe_name;  // UTF-8, as the snapshot names the executable
    // When the process was created, in seconds since the Unix epoch; 0 when it
    // cannot be told (a process this one may not query). A parent id is only
    // trustworthy for a child created after the parent: ids are reused.
    double created = 0.0;
    // The command line the process was started with (UTF-8), none when it
    // cannot be read (a protected process, one that has ended, a system that
    // does not tell).
    std::optional<std::string> command_line;
};

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // One record per process, in the order in which the system lists them.
    // Every call takes a new snapshot; when none can be had the list is empty.
    virtual std::vector<ProcessRecord> snapshot() = 0;
};

// The table of this machine. Off Windows it has no processes to offer and
// every snapshot is empty. The object is never destroyed, so a background
// thread may keep using it until the program ends.
std::shared_ptr<ProcessTable> system_process_table();

}  // namespace platform

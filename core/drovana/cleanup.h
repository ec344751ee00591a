#pragma once
// Ending the engine's process tree, and the auxiliary processes (the spreadsheet
// application, console hosts) that the engine left behind.
//
// An auxiliary process is ended only when it appeared while the run went on and
// descends from the run's engine process by the process table's parent links
// (each child created after its parent): a user's own workbook or console, and
// the helpers of another engine running beside this one, are never touched.
// The one exception is the spreadsheet that the engine drives through COM
// automation: the system's COM launcher starts it, not the engine, so it is
// known by its command line ("/automation -Embedding") and by having been
// created while the run went on; it is ended when the whole run ends.
//
// The Windows services go through ProcessServices, so that the snapshot-and-
// compare logic runs against a fake in tests. Off Windows the system's services
// find no auxiliary process and kill none; the tree kill uses process groups.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/platform/child_process.h"
#include "core/platform/process_table.h"
#include "core/support/ordered_map.h"

namespace drovana {

using Pid = std::int64_t;
using PidSet = std::set<Pid>;
// Image name -> ids of the processes of that image at the time of the snapshot.
// Empty: no snapshot was taken, or it failed.
using OrphanSnapshot = support::OrderedMap<QString, PidSet>;

// The engine process of a run, whose descendants the clean-up may end: its id,
// and a time no later than its creation (seconds since the epoch) that stands
// in for the creation time once the process has ended and left the table. The
// runner keeps the child's handle open meanwhile, so its id is not reused.
struct EngineProcess {
    Pid pid = 0;
    double started = 0.0;
};

// The images whose new instances a run kills: "EXCEL.EXE", "conhost.exe".
const QStringList& orphan_processes();

// Grace period between the polite and the forced end of a process group.
inline constexpr double KILL_GRACE_SECONDS = 1.0;

class ProcessServices {
public:
    virtual ~ProcessServices() = default;
    // Whether auxiliary processes are looked for at all (Windows only).
    virtual bool orphan_cleanup_supported() = 0;
    // The standard output of `tasklist /FI "IMAGENAME eq <image>" /FO CSV /NH`,
    // or none when the command could not run or failed.
    virtual std::optional<QString> tasklist_csv(const QString& image_name) = 0;
    // `taskkill /F /PID <pid>`; what it reports is ignored.
    virtual void taskkill_pid(Pid pid) = 0;
    // Whether HKEY_CLASSES_ROOT\Excel.Application opens.
    virtual bool excel_registered() = 0;
    // Every process with its parent, creation time and command line, from a
    // fresh snapshot; empty when none can be had.
    virtual std::vector<platform::ProcessRecord> process_table() = 0;
};

// The services of this machine (shared, never destroyed).
std::shared_ptr<ProcessServices> system_process_services();

// The ids in tasklist's CSV output (second field of each line with a comma);
// none when a second field is no number.
std::optional<PidSet> parse_tasklist_csv(const QString& output);

bool is_excel_installed();
bool is_excel_installed(ProcessServices& services);

PidSet _snapshot_pids(const QString& image_name);
PidSet _snapshot_pids(const QString& image_name, ProcessServices& services);

// One entry per image; the empty map when any listing failed, since a process
// missing from a failed listing would later look new.
OrphanSnapshot snapshot_orphan_pids();
OrphanSnapshot snapshot_orphan_pids(ProcessServices& services);

// Kills every process of an image of the snapshot that is not in it and that
// descends from `engine`. An empty snapshot, or a process table that cannot be
// had, kills nothing.
void kill_orphan_pids(const OrphanSnapshot& before, const EngineProcess& engine);
void kill_orphan_pids(const OrphanSnapshot& before, const EngineProcess& engine,
                      ProcessServices& services);

// Whether a command line is that of a program started for COM automation: among
// its arguments (after the program) both "/automation" and "-Embedding", letter
// case ignored, split as Windows splits a command line. None is never one.
bool is_automation_command_line(const std::optional<std::string>& command_line);

// Kills every EXCEL.EXE that the snapshot does not hold, that was created after
// `run_started` and no later than `run_ended` (seconds since the epoch, both
// times known) and that was started for COM automation. A user's own
// spreadsheet, or one older than the run, is never touched. An empty snapshot,
// or one without an entry for the image, kills nothing. A run of engines side
// by side calls it once, when the last of them has ended.
void kill_automation_excel(const OrphanSnapshot& before, double run_started, double run_ended);
void kill_automation_excel(const OrphanSnapshot& before, double run_started, double run_ended,
                           ProcessServices& services);

// Ends `root` through `end_root` and then, by id, every process that descends
// from it in a process table taken first, each link holding only for a child
// created no earlier than its parent (a process that names a parent id which
// the root took over later is no child of it). `root_started` stands in for
// the root's creation time when the table cannot tell it. Without a table the
// root alone is ended.
void end_process_tree(Pid root, std::optional<double> root_started, ProcessServices& services,
                      const std::function<void()>& end_root);

// Ends a running child with every process it started: on Windows by the process
// table (end_process_tree, `started` a time no later than the child's creation),
// elsewhere SIGTERM to its process group and, for what still lives after
// KILL_GRACE_SECONDS, SIGKILL. A child that has exited is left alone.
void kill_proc_tree(platform::ChildProcess& proc);
void kill_proc_tree(platform::ChildProcess& proc, ProcessServices& services,
                    std::optional<double> started = std::nullopt);

}  // namespace drovana

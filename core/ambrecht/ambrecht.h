#pragma once
// The parallel multi-case runner: runs several cases of one engine
// configuration at once, one engine process (a ComRunner, "sub-runner") per
// case, each on a private copy of the workbook in a temporary folder of its own,
// and presents the whole to its holder as one engine run. No Qt objects, no
// event loop; callable from any thread.
//
// Threads: `run` blocks its caller (the coordinator: preparation, merging,
// clean-up and the "[multi]" lines); a pool of min(max_parallel, cases) worker
// threads runs the cases, each blocking in its sub-runner's `run` (that case's
// diagnostic lines); each sub-runner's reader thread delivers its engine lines.
// on_log_line is called from all of them, with no lock held; on_progress from
// the worker threads only, one call at a time. `stop` and `force_finish` come
// from any thread.

#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/drovana/com_runner.h"
#include "core/drovana/engine_runner.h"
#include "core/models/run_config.h"
#include "core/support/daemon_thread.h"

namespace ambrecht {

// Installs the parallel runner as the factory that drovana::create_runner uses.
// Idempotent and thread-safe; the library also does it when it is loaded, but a
// holder calls it explicitly so that the linker cannot drop the library.
void install_parallel_runner();

// Name prefix of the per-case temporary folders ("com_case_3_..." for case 3).
inline constexpr const char* CASE_TMPDIR_PREFIX = "com_case_";

// The merged name of a result file of case `case_idx`: every "_case<digits>_"
// becomes "_case<case_idx>_"; a name without such a tag gets "_case<case_idx>"
// in front of its "_results.csv" ending (or of its extension), so that the files
// of different cases never take each other's place.
QString case_result_name(const QString& file_name, int case_idx);

// How one case of a parallel run failed: its engine's own exit code (none when
// the engine never ran to an end) and its error text (none when it has none).
struct CaseFailure {
    int case_idx = 0;
    std::optional<int> exit_code;
    std::optional<QString> error;
    friend bool operator==(const CaseFailure&, const CaseFailure&) = default;
};

class ComMultiRunner : public drovana::EngineRunner {
public:
    // `cases`: 1-based case numbers in submission order; the worker count is
    // min(max_parallel, cases), at least 1. Starts nothing.
    ComMultiRunner(const models::RunConfig& base_config, std::vector<int> cases, int max_parallel);
    // The same on the given process services (the clean-up's view of the
    // machine), which every case's runner shares.
    ComMultiRunner(const models::RunConfig& base_config, std::vector<int> cases, int max_parallel,
                   std::shared_ptr<drovana::ProcessServices> services);
    ~ComMultiRunner() override;

    ComMultiRunner(const ComMultiRunner&) = delete;
    ComMultiRunner& operator=(const ComMultiRunner&) = delete;

    // Blocks until every case has ended and the results are merged; 0 when every
    // case succeeded, -1 otherwise (error_msg is set only when preparation or
    // merging failed; case_failures says which cases failed and how). Every
    // per-case folder is gone when it returns.
    int run() override;
    // Sets the stop event, then stops every sub-runner registered so far; cases
    // not yet started end at once as failed.
    void stop() override;
    // Passes force_finish to every sub-runner registered so far.
    void force_finish() override;
    // The merged output lines of all cases, in case order (after `run`).
    QStringList stdout_lines() const override;

    const models::RunConfig& base_config() const { return _base_config; }
    const std::vector<int>& case_numbers() const { return _cases; }
    int max_parallel() const { return _max_parallel; }
    // The cases that failed (a non-zero or missing exit code, an error text, or
    // an error that ended the case's task), in ascending case order; written by
    // `run`, read once it has returned.
    std::vector<CaseFailure> case_failures;

    // Per-case folders made and not yet removed, in order of creation.
    const QStringList& tmpdirs() const { return _tmpdirs; }

    // Makes each case's folder, workbook copy ("z_p select" = [i], "RESULT_DIR" =
    // its "results" folder) and run configuration, in the order of the cases.
    // Throws the first error of any step; the folders made so far stay recorded.
    std::vector<std::pair<int, models::RunConfig>> _prepare_case_configs();
    // Merges finished sub-runs (case number -> runner) in case order into the
    // result fields, moving their result files into the base result folder, or
    // without one into "results" beside the original workbook. A case folder
    // that still holds a recorded file is taken off the removal list. The run
    // is incomplete when a case is.
    void _aggregate(const std::map<int, const drovana::EngineRunner*>& sub_results);
    // Removes every recorded per-case folder; never fails.
    void _cleanup_tmpdirs();

private:
    std::shared_ptr<drovana::ComRunner> _run_one_case(int case_idx, const models::RunConfig& config);
    void _on_sub_progress(double ts);
    void _emit(const QString& line);
    // Takes the folder of case `case_idx` off the removal list when `file` lies in it.
    void keep_case_folder_of(int case_idx, const QString& file);

    models::RunConfig _base_config;
    std::vector<int> _cases;
    int _max_parallel = 1;
    support::StopEvent _stop_event;
    support::StopEvent _force_finish_event;
    mutable std::mutex _lock;  // over _sub_runners, held for a whole stop / force-finish sweep
    std::vector<std::shared_ptr<drovana::ComRunner>> _sub_runners;
    QStringList _tmpdirs;
    std::map<int, QString> _case_dirs;  // case number -> its folder
    std::shared_ptr<drovana::ProcessServices> _services;
    drovana::OrphanSnapshot _orphan_snapshot;  // taken once, shared by the cases
    std::mutex _progress_lock;
    int _cases_completed = 0;
    double _last_activity_ts = 0.0;
    QStringList _stdout_lines;
};

}  // namespace ambrecht

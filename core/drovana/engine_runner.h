#pragma once
// The interface every engine runner offers: the single-process ComRunner and
// the parallel multi-case runner. Holders (the interface's runner thread, the
// remote-control server) use a runner through these members alone.
//
// A runner serves exactly one run. `run` blocks its caller for the whole run and
// returns the exit code; `stop` and `force_finish` may be called from any other
// thread, before, during or after `run`. The callbacks are called synchronously,
// possibly from several threads at once; whatever they throw is swallowed where
// they are called and never changes the run. No Qt event loop is involved.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/harlowen/harlowen.h"
#include "core/models/run_config.h"
#include "core/venmora/venmora.h"

namespace drovana {

class EngineRunner {
public:
    // One line of text: an engine output line or a diagnostic line.
    using LogLineFn = std::function<void(const QString& line)>;
    // Cases finished so far, and the time (seconds since the epoch) of the last
    // sign of activity, 0.0 before any.
    using ProgressFn = std::function<void(int cases_done, double last_activity_ts)>;

    virtual ~EngineRunner() = default;

    // Blocks for the whole run and returns its exit code: the engine's own when it
    // ended by itself, 0 when the run was judged complete early, -1 when it was
    // stopped or failed (a failure also sets error_msg).
    virtual int run() = 0;
    // Ends the run at once (the engine's process tree is killed). Any thread.
    virtual void stop() = 0;
    // Accepts what the engine has produced so far once a case has finished. Any thread.
    virtual void force_finish() = 0;

    // The engine's output lines in order of arrival, decoded, trailing white
    // space removed; diagnostic lines are never among them. A copy, safe to take
    // while output still arrives (which it may after `run` has returned).
    virtual QStringList stdout_lines() const = 0;

    // Assigned by the holder before `run`, never during it.
    LogLineFn on_log_line = [](const QString&) {};
    ProgressFn on_progress = [](int, double) {};

    // Result fields, written by `run` on its own thread; read them once `run`
    // has returned.
    std::optional<int> exit_code;          // none when `run` ended through an error
    venmora::MetricResults results;        // empty map until the output was parsed
    std::vector<harlowen::CaseResult> cases;  // result files whose fields are not empty
    QStringList csv_paths;                 // every result file found, in the same order
    double run_time_min = 0.0;
    bool aborted = false;                  // whether `stop` had come when results were stored
    // True when the quiet period ended the run before as many cases had
    // finished as it expected (expected_cases > 0): exit_code is then 0 all the
    // same, but the results are partial and the run is no success.
    bool incomplete = false;
    std::optional<QString> error_msg;      // the failure text, none on success
};

// Makes the parallel runner for `config`, its own copy of the case list and
// the worker count. The module that holds the parallel runner installs it.
using ParallelRunnerFactory = std::function<std::unique_ptr<EngineRunner>(
    const models::RunConfig& config, std::vector<int> cases, int max_parallel)>;

// Installs (or, with an empty function, removes) the parallel runner factory.
// Thread-safe; normally called once, when the parallel runner's library loads.
void set_parallel_runner_factory(ParallelRunnerFactory factory);
bool has_parallel_runner_factory();

// A new runner that has not started: the parallel runner when
// config.parallel > 1, the run is no calibration and more than one case is
// selected (and a parallel runner factory is installed), otherwise a ComRunner.
std::unique_ptr<EngineRunner> create_runner(const models::RunConfig& config);

}  // namespace drovana

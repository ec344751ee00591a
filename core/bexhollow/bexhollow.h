#pragma once
// The interface's runner thread: carries out one engine run on a thread of its
// own and turns the engine runner's callbacks into Qt signals.
//
// The runner is whichever create_runner chooses for the configuration (the
// parallel multi-case runner or the single-process ComRunner); every decision
// about the engine belongs to it. What the log shows differs by mode: in mode A
// the compiled engine writes its intermediate output to the console rather than
// into the inherited output, so the log holds only the diagnostic lines and the
// engine's full output is read in the application's console window; in mode B
// (MATLAB with "-batch") the engine's output is read live through the pipe and
// reaches the log line by line.
//
// Signals are emitted on the threads that produce them (the reader threads, the
// runner thread, the worker threads of a parallel run); receivers on the GUI
// thread connected with the automatic type get them queued, in order. Exactly
// one of finished / error_occurred is emitted per run. output_received may still
// follow the end signal while an engine that was left running keeps printing.
//
// After the end signal the host reads the outcome from runner(): exit_code,
// stdout_lines(), results, cases, csv_paths, run_time_min, aborted, error_msg.
//
// Destroying the object is safe at any time: a run still in progress is stopped
// and its thread waited for; from then on no callback of the runner reaches the
// object again, even when an engine left running still prints.

#include <QString>
#include <QThread>
#include <memory>

#include "core/drovana/engine_runner.h"
#include "core/models/run_config.h"

namespace bexhollow {

class MatlabRunner : public QThread {
    Q_OBJECT
public:
    // Creates the runner for `config` (nothing is started, no file or process is
    // touched) and hooks its callbacks. No Qt parent.
    explicit MatlabRunner(const models::RunConfig& config);
    ~MatlabRunner() override;

    MatlabRunner(const MatlabRunner&) = delete;
    MatlabRunner& operator=(const MatlabRunner&) = delete;

    // Stops the run on the caller's thread: a running engine's process tree is
    // killed before this returns (every started case of a parallel run). Any
    // state: before start the run then ends at once with -1; after the end it
    // still kills an engine that was left running.
    void stop();
    // Accepts what the run has produced so far once a case has finished; on the
    // caller's thread.
    void force_finish();

    const models::RunConfig& config() const { return _config; }
    // The engine runner of this run; read its result fields after the end signal.
    drovana::EngineRunner& runner() const { return *_runner; }

signals:
    // One engine output line or one diagnostic line, unchanged.
    void output_received(const QString& line);
    // The run's exit code, when the run reported no error. Replaces the thread's
    // own end notification of the same name, which this class does not use.
    void finished(int exit_code);
    // The runner's error text, when the run reported one (possibly empty).
    void error_occurred(const QString& error);
    // Cases done so far and the last activity time (seconds since the epoch).
    void progress_updated(int cases_done, double last_activity_ts);

protected:
    // The thread body: runs the runner and emits exactly one end signal.
    void run() override;

private:
    void _on_log_line(const QString& line);
    void _on_progress(int cases_done, double last_activity_ts);

    models::RunConfig _config;
    std::unique_ptr<drovana::EngineRunner> _runner;
};

}  // namespace bexhollow

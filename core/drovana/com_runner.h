#pragma once
// The single-process engine runner: one engine run for one RunConfig.
//
// Threads: `run` blocks its caller (the run thread: diagnostic lines, the
// completion poll, on_progress); a reader thread reads the engine's output
// (engine lines to on_log_line) and may outlive `run` while the engine keeps its
// output open; in calibration runs the dialog closer's thread reports closed
// dialogs. `stop` and `force_finish` come from any thread. The state those
// threads touch lives in a shared block that the threads hold a share of, so a
// runner may be destroyed while its reader still runs; from its destruction on,
// none of its callbacks is called again.

#include <QRegularExpression>
#include <QString>
#include <memory>
#include <optional>

#include "core/drovana/cleanup.h"
#include "core/drovana/commands.h"
#include "core/drovana/engine_runner.h"
#include "core/models/run_config.h"
#include "core/platform/console_buffer.h"

namespace drovana {

struct PollEnding;

// "run\s*time\s*=\s*[\d.]+\s*min" without regard to case, \s being the white
// space of support::is_space: an output line that holds a match marks one
// finished case.
const QRegularExpression& completion_pattern();

// The name of the system's preferred text encoding (cp936 and the like on
// Windows), "utf-8" when none can be told.
QString system_encoding_name();

// One raw output line as text: strict UTF-8 (a byte-order mark kept as U+FEFF),
// else `fallback_encoding`, with one U+FFFD for each sequence that cannot be
// decoded, also one left unfinished at the end of the line; white space at the
// end removed. Each line is decoded on its own: nothing is held back for the next.
QString decode_output_line(const QByteArray& raw, const QString& fallback_encoding);

class ComRunner : public EngineRunner {
public:
    explicit ComRunner(models::RunConfig config);
    // With other process services (tests of the clean-up).
    ComRunner(models::RunConfig config, std::shared_ptr<ProcessServices> services);
    ~ComRunner() override;

    ComRunner(const ComRunner&) = delete;
    ComRunner& operator=(const ComRunner&) = delete;

    int run() override;
    void stop() override;
    void force_finish() override;
    QStringList stdout_lines() const override;

    const models::RunConfig& config() const { return _config; }
    // Confines the result files that this run counts and collects to those in
    // or below `folder`: a holder that runs engines side by side gives each run
    // its own folder, so that none counts or collects another's files (the
    // search list also reaches the process's current folder). Empty, the
    // default: no limit. Set before `run`.
    void set_result_scope(const QString& folder) { _result_scope = folder; }
    const QString& result_scope() const { return _result_scope; }
    // The console whose changes count as engine output in mode A (the
    // application's own by default; tests give another). Set before `run`.
    void set_console(std::shared_ptr<platform::ConsoleBuffer> console) { _console = std::move(console); }
    // The snapshot of auxiliary processes that `run` compares with at its end,
    // instead of one of its own: a holder that runs engines side by side takes
    // one for the whole run before the first engine starts. Such a holder also
    // ends the COM automation spreadsheet itself, once the last of its engines
    // has ended (kill_automation_excel): this run then leaves it alone, since
    // nothing tells which engine it serves. Set before `run`.
    void set_orphan_snapshot(OrphanSnapshot snapshot);
    // The engine child once started (it stays after `run`), else null.
    std::shared_ptr<platform::ChildProcess> process() const;
    // Whether the reader thread has ended (true before it was started).
    bool reader_finished() const;
    // Waits at most `seconds` for the reader thread to end; true when it has.
    bool wait_reader(double seconds) const;

    struct Shared;

private:
    void _emit(const QString& line);
    std::optional<int> _poll_completion(double start_time, const QString& cwd, PollEnding* ending = nullptr);
    int _run_proper(double start_time, const QStringList& cmd, const Environment& env,
                    const QString& sys_enc, const QString& cwd);

    QStringList _search_dirs(const QString& cwd) const;

    models::RunConfig _config;
    QString _result_scope;
    std::shared_ptr<platform::ConsoleBuffer> _console;
    std::optional<OrphanSnapshot> _shared_snapshot;
    std::shared_ptr<Shared> _shared;
};

}  // namespace drovana

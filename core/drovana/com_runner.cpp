/*
 * Runs one engine process from start to collected results. The calling thread blocks in run: it
 * stores the callbacks, settles the process snapshot, builds the command, starts the child and a
 * detached reader thread, polls for completion, cleans up, and then parses the printed text and
 * the result files. The reader, the poll and a stop from another thread meet in one shared block,
 * where a mutex guards the process and counters, events carry the requests, and a second mutex
 * guards the callbacks. Callbacks and a shared snapshot have to be set before run. Failures in
 * building or running the command end as a message and the value -1.
 */
#include "core/drovana/com_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "core/cobbrane/cobbrane.h"
#include "core/drovana/completion.h"
#include "core/drovana/console_activity.h"
#include "core/drovana/result_folders.h"
#include "core/harlowen/harlowen.h"
#include "core/support/errors.h"
#include "core/support/paths.h"
#include "core/support/text.h"
#include "core/support/utf8.h"
#include "core/venmora/venmora.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace drovana {

namespace {

// The system clock and not a steady one, because these times are compared with file modification
// times and process creation times.
double wall_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A flag that is set once and can be waited on with a time-out.
class Event {
public:
    explicit Event(bool set = false) : flag_(set) {}
    void set() {
        {
            // The flag changes under the mutex; otherwise a waiter that has just tested it but is
            // not yet asleep could miss the notification.
            std::lock_guard<std::mutex> l(m_);
            flag_ = true;
        }
        cv_.notify_all();
    }
    void clear() {
        std::lock_guard<std::mutex> l(m_);
        flag_ = false;
    }
    bool is_set() const {
        std::lock_guard<std::mutex> l(m_);
        return flag_;
    }
    bool wait(double seconds) const {
        std::unique_lock<std::mutex> l(m_);
        // The predicate makes the wait return at once when the flag is already set, and go back to
        // sleep after a spurious wake-up.
        cv_.wait_for(l, std::chrono::duration<double>(seconds), [&] { return flag_; });
        return flag_;
    }

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    bool flag_;
};

bool is_utf8_name(const QString& name) {
    // Brings spellings such as UTF-8, utf_8 and Utf8 to one form.
    const QString n = name.toLower().remove(QLatin1Char('-')).remove(QLatin1Char('_'));
    return n == QStringLiteral("utf8");
}

}  // namespace

const QRegularExpression& completion_pattern() {
    // Matches for example "Run time = 12.5 min" and "runtime=3min". The possessive run loses no
    // match, since neither white space nor "min" begins with a digit or a dot.
    static const QRegularExpression re = [] {
        // White space as support::is_space has it; the number run is possessive
        // (linear on a long run of digits without "min").
        QRegularExpression r(support::with_py_space(QStringLiteral("run\\s*time\\s*=\\s*[\\d.]++\\s*min")),
                             QRegularExpression::CaseInsensitiveOption |
                                 QRegularExpression::UseUnicodePropertiesOption);
        r.optimize();
        return r;
    }();
    return re;
}

QString system_encoding_name() {
#ifdef _WIN32
    return QStringLiteral("cp") + QString::number(GetACP());
#else
    // The first variable that is not empty decides, as in the C library's locale lookup. LC_ALL=C
    // has no dot and ends the search with utf-8, even if LANG names another codeset;
    // de_DE.ISO-8859-15@euro gives ISO-8859-15.
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const QString v = qEnvironmentVariable(var);
        if (v.isEmpty()) continue;
        const qsizetype dot = v.indexOf(QLatin1Char('.'));
        if (dot < 0) break;
        QString codeset = v.mid(dot + 1);
        const qsizetype at = codeset.indexOf(QLatin1Char('@'));
        if (at >= 0) codeset.truncate(at);
        return codeset.isEmpty() ? QStringLiteral("utf-8") : codeset;
    }
    return QStringLiteral("utf-8");
#endif
}

QString decode_output_line(const QByteArray& raw, const QString& fallback_encoding) {
    QString text;
    // The choice is made line by line, so one stream may mix encodings. With a fallback of cp1252,
    // the bytes C3 A9 are valid UTF-8 and are read as such, while a lone E9 goes to the fallback.
    if (support::is_strict_utf8(raw) || is_utf8_name(fallback_encoding)) {
        // Keeps a byte-order mark, one U+FFFD per invalid sequence.
        text = support::decode_utf8_replace(raw);
    } else {
        QStringDecoder decoder(fallback_encoding.toUtf8().constData());
#ifdef _WIN32
        // The ANSI code page itself when the name is unknown to the converters.
        if (!decoder.isValid()) decoder = QStringDecoder(QStringConverter::System);
#endif
        // An encoding that no converter knows still yields text, with replacement characters, so
        // the line is not lost.
        if (!decoder.isValid()) {
            text = support::decode_utf8_replace(raw);
        } else {
            text = decoder.decode(raw);
            // A last line without its line feed is decoded as if it had one: the
            // feed ends a sequence left open, which the decoder would otherwise
            // keep back for good. It goes again with the trailing white space.
            if (!raw.endsWith('\n')) text += decoder.decode(QByteArrayView("\n", 1));
        }
    }
    // Removes the line end, CR included, while leading indentation stays.
    return support::py_rstrip(text);
}

// State that the runner shares with the detached reader thread. Both own it through a shared
// pointer, so a reader that outlives the runner still works on valid memory. The lock guards the
// fields from _process to _engine and is not held while a callback runs; services and
// holder_cleans_automation are read without it and must be settled before run.
struct ComRunner::Shared {
    mutable std::mutex _lock;
    std::shared_ptr<platform::ChildProcess> _process;
    QStringList stdout_lines;
    int _completion_count = 0;
    double _last_output_time = 0.0;
    OrphanSnapshot _orphan_pids_before;
    std::optional<EngineProcess> _engine;  // once started
    // A holder that runs engines side by side ends the automation spreadsheet.
    bool holder_cleans_automation = false;

    Event _stop_event;
    Event _force_finish_event;
    // Starts out set, so that waiting for a reader that was never started returns at once.
    Event reader_done{true};

    std::shared_ptr<ProcessServices> services;

    // The holder's callbacks as `run` found them; cleared when the runner dies.
    std::shared_mutex callbacks_mutex;
    LogLineFn log;
    ProgressFn progress;

    // The shared lock is held for as long as the callback runs, and the destructor takes the same
    // mutex exclusively. So the destructor waits for a running callback and none starts
    // afterwards; a callback that destroyed the runner would wait for itself. Calls can come from
    // several threads at the same time. Exceptions are swallowed, as one from the holder would
    // otherwise end the reader or the run.
    void call_log(const QString& line) {
        std::shared_lock<std::shared_mutex> l(callbacks_mutex);
        if (!log) return;
        try {
            log(line);
        } catch (...) {
        }
    }
    void call_progress(int done, double ts) {
        std::shared_lock<std::shared_mutex> l(callbacks_mutex);
        if (!progress) return;
        try {
            progress(done, ts);
        } catch (...) {
        }
    }
};

namespace {

// Cuts the child's output into lines at the line feed, whatever the size of the chunks read, and
// stores, counts and reports each one.
void read_stdout(ComRunner::Shared& s, const QString& encoding) {
    std::shared_ptr<platform::ChildProcess> proc;
    {
        // The lock covers just the copy of the pointer. The reads below can block for long, and
        // stop needs the same lock.
        std::lock_guard<std::mutex> l(s._lock);
        proc = s._process;
    }
    if (!proc || !proc->has_output()) return;
    const QRegularExpression& pattern = completion_pattern();
    auto handle = [&](const QByteArray& raw) {
        // Decoding and matching are done before the lock is taken, which keeps it short for the
        // poll.
        const QString text = decode_output_line(raw, encoding);
        const bool completes = pattern.match(text).hasMatch();
        const double now = wall_now();
        {
            std::lock_guard<std::mutex> l(s._lock);
            s.stdout_lines.append(text);
            s._last_output_time = now;
            // Raised under the same lock as the time above, so that counters() sees the two as one
            // consistent pair.
            if (completes) ++s._completion_count;
        }
        // Called after the lock is released, so that the callback may itself call stdout_lines()
        // or process().
        s.call_log(text);
    };
    try {
        std::vector<char> buf(64 * 1024);
        QByteArray pending;
        for (;;) {
            const std::ptrdiff_t n = proc->read_output(buf.data(), buf.size());
            if (n <= 0) break;  // end of the stream, or a broken pipe
            const char* p = buf.data();
            const char* end = p + n;
            // Example: the chunks "ab\ncd" and "ef\n" give the line "ab", keep "cd" in pending,
            // and then give "cdef".
            while (p < end) {
                const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
                if (!nl) {
                    pending.append(p, end - p);
                    break;
                }
                if (pending.isEmpty()) {
                    // This wraps the buffer without copying. It is valid because handle finishes
                    // before the next read overwrites the buffer, and keeps nothing but the
                    // decoded text.
                    handle(QByteArray::fromRawData(p, nl - p + 1));
                } else {
                    pending.append(p, nl - p + 1);
                    handle(pending);
                    pending.clear();
                }
                p = nl + 1;
            }
        }
        // Output that ends without a line feed still counts as a line.
        if (!pending.isEmpty()) handle(pending);
    } catch (...) {
        // A failed read ends the reader; what was stored stays.
    }
}

// Ends the auxiliary processes of the run that appeared since its snapshot:
// the engine's own helpers and, unless the holder does it, the spreadsheet that
// COM automation started for it. Nothing before the engine was started.
void clean_up_helpers(ComRunner::Shared& s) {
    OrphanSnapshot before;
    std::optional<EngineProcess> engine;
    {
        // Copies are taken so that the kills, which start other programs and wait for them, run
        // without the lock.
        std::lock_guard<std::mutex> l(s._lock);
        before = s._orphan_pids_before;
        engine = s._engine;
    }
    if (!engine) return;
    kill_orphan_pids(before, *engine, *s.services);
    // This kill cannot test for descent from the engine, so with engines side by side it could end
    // a spreadsheet that a neighbour still uses; the flag therefore leaves it to the holder. The
    // window closes at the moment of this call.
    if (!s.holder_cleans_automation) kill_automation_excel(before, engine->started, wall_now(), *s.services);
}

// Gives the completion poll its view of the run: exit code, clock, output activity, finished cases
// and requests. It keeps a plain reference to the shared block and must not outlive it.
class RunnerPollEnvironment final : public PollEnvironment {
public:
    // `console`: the console whose changes count as output (mode A), or null.
    RunnerPollEnvironment(ComRunner::Shared& s, std::shared_ptr<platform::ChildProcess> proc,
                          std::function<QStringList()> search_dirs, double start_time,
                          std::shared_ptr<platform::ConsoleBuffer> console)
        : s_(s), proc_(std::move(proc)), dirs_(std::move(search_dirs)), start_(start_time) {
        if (console) console_.emplace(std::move(console));
    }

    // Serves as the pause between polls as well as the stop test, so a stop cuts the pause short.
    bool wait_stop(double seconds) override { return s_._stop_event.wait(seconds); }
    std::optional<int> child_exit() override { return proc_->poll(); }
    double now() override { return wall_now(); }
    // Cases whose result file is whole: one that is still being written is no
    // finished case, lest the run be judged complete and the engine closed on it.
    int result_count() override { return counter_.finished_cases(dirs_(), start_); }
    std::pair<int, double> counters() override {
        std::pair<int, double> c;
        {
            std::lock_guard<std::mutex> l(s_._lock);
            c = {s_._completion_count, s_._last_output_time};
        }
        // The later of the two times counts: a last line at 100 and a console time of 130 give
        // 130, so an engine that writes to the console alone is not taken for silent.
        if (console_) c.second = std::max(c.second, console_->look(wall_now()));
        return c;
    }
    bool force_finish_requested() override { return s_._force_finish_event.is_set(); }
    void progress(int done, double ts) override { s_.call_progress(done, ts); }
    // start_ was read before the child was created, as kill_proc_tree requires of the time it is
    // given.
    void kill_tree() override { kill_proc_tree(*proc_, *s_.services, start_); }

private:
    ComRunner::Shared& s_;
    std::shared_ptr<platform::ChildProcess> proc_;
    std::function<QStringList()> dirs_;  // the search list, built anew at each count
    double start_;
    std::optional<ConsoleActivity> console_;
    ResultFileCounter counter_;  // lists again only folders that changed
};

std::vector<std::pair<std::string, std::string>> to_child_env(const Environment& env) {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(env.size());
    for (const auto& [k, v] : env) out.emplace_back(k.toStdString(), v.toStdString());
    return out;
}

// A start failure as the error kind the run reports it by.
[[noreturn]] void rethrow_start_error(const platform::ChildStartError& e) {
    const QString text = QString::fromUtf8(e.what());
    // The kind chosen here decides which message prefix the handler at the end of run puts before
    // the text.
    switch (e.kind()) {
        case platform::ChildStartError::Kind::NotFound:
            throw support::FileNotFoundError(text);
        case platform::ChildStartError::Kind::PermissionDenied:
            throw support::PermissionError(text);
        default:
            throw support::OSError(text);
    }
}

}  // namespace

ComRunner::ComRunner(models::RunConfig config)
    : ComRunner(std::move(config), system_process_services()) {}

ComRunner::ComRunner(models::RunConfig config, std::shared_ptr<ProcessServices> services)
    : _config(std::move(config)), _console(platform::system_console_buffer()), _shared(std::make_shared<Shared>()) {
    // Must not be null, since the methods below dereference it without a test.
    _shared->services = std::move(services);
}

// Waits for a callback in progress and then clears both, so nothing reaches the holder once the
// runner is gone. It does not join the reader, which keeps its own share of the block.
ComRunner::~ComRunner() {
    std::unique_lock<std::shared_mutex> l(_shared->callbacks_mutex);
    _shared->log = nullptr;
    _shared->progress = nullptr;
}

QStringList ComRunner::stdout_lines() const {
    std::lock_guard<std::mutex> l(_shared->_lock);
    // A list of its own, not a shared one: the reader may grow the stored list
    // in place while the caller still holds the copy.
    const QStringList& stored = _shared->stdout_lines;
    return QStringList(stored.cbegin(), stored.cend());
}

std::shared_ptr<platform::ChildProcess> ComRunner::process() const {
    std::lock_guard<std::mutex> l(_shared->_lock);
    return _shared->_process;
}

bool ComRunner::reader_finished() const { return _shared->reader_done.is_set(); }
bool ComRunner::wait_reader(double seconds) const { return _shared->reader_done.wait(seconds); }

// Has to come before run, which then takes no snapshot of its own. An empty snapshot counts as
// given too, and leaves the clean-up with nothing to kill. The call also hands the ending of the
// automation spreadsheet over to the holder.
void ComRunner::set_orphan_snapshot(OrphanSnapshot snapshot) {
    _shared_snapshot = std::move(snapshot);
    _shared->holder_cleans_automation = true;
}

void ComRunner::_emit(const QString& line) { _shared->call_log(line); }

// Merely raises a flag, which the poll reads through force_finish_requested.
void ComRunner::force_finish() { _shared->_force_finish_event.set(); }

void ComRunner::stop() {
    Shared& s = *_shared;
    // Set before the kill, so that the run already counts as aborted when the poll notices the
    // child's end. The flag is not cleared again, which makes a runner good for one run.
    s._stop_event.set();
    std::shared_ptr<platform::ChildProcess> proc;
    std::optional<EngineProcess> engine;
    {
        std::lock_guard<std::mutex> l(s._lock);
        proc = s._process;
        engine = s._engine;
    }
    try {
        if (proc && !proc->poll())
            kill_proc_tree(*proc, *s.services, engine ? std::optional<double>(engine->started) : std::nullopt);
        // Also done when the engine has already exited, because its helpers may have outlived it.
        clean_up_helpers(s);
    } catch (...) {
        // stop reports nothing; a kill command that cannot start changes nothing here
    }
}

// Runs the poll to its end on the calling thread. None as the result tells run that there is no
// exit code to report and that the tree still has to be ended.
std::optional<int> ComRunner::_poll_completion(double start_time, const QString& cwd, PollEnding* ending) {
    PollSettings settings;
    settings.expected_cases = _config.expected_cases;
    settings.quiet_seconds = _config.quiet_seconds;
    settings.calibration_mode = _config.calibration_mode;
    settings.close_figures = _config.close_figures;
    // A mode A engine writes its progress into the console it shares with us.
    auto console = _config.mode() == QStringLiteral("exe") ? _console : nullptr;
    // Lives on this stack frame for the length of the poll, so the captured this and the reference
    // to the shared block stay valid.
    RunnerPollEnvironment env(*_shared, process(), [this, cwd] { return _search_dirs(cwd); }, start_time,
                              std::move(console));
    return run_completion_poll(env, settings, ending);
}

QStringList ComRunner::_search_dirs(const QString& cwd) const {
    const QStringList dirs = get_search_dirs(_config, cwd);
    // Both the case count during the poll and the final collection go through this list, so with a
    // scope set, files outside it are neither counted nor read.
    return _result_scope.isEmpty() ? dirs : dirs_within(dirs, _result_scope);
}

int ComRunner::run() {
    Shared& s = *_shared;
    {
        std::unique_lock<std::shared_mutex> l(s.callbacks_mutex);
        // Copied once: a callback assigned to the runner after this point does not take effect for
        // the run.
        s.log = on_log_line;
        s.progress = on_progress;
    }
    const models::RunConfig& cfg = _config;
    // Taken before anything is started, because it later serves as the lower bound for the
    // engine's creation, for the automation spreadsheet and for the result files.
    const double start_time = wall_now();
    {
        // Must precede the start of the engine, or its own helpers would be in the snapshot and be
        // spared. It is taken outside the lock because it may start commands and wait for them.
        OrphanSnapshot snap = _shared_snapshot ? *_shared_snapshot : snapshot_orphan_pids(*s.services);
        std::lock_guard<std::mutex> l(s._lock);
        s._orphan_pids_before = std::move(snap);
    }

    QStringList cmd;
    Environment env;
    std::optional<QString> mode_b_tmpdir;
    try {
        if (cfg.mode() == QStringLiteral("exe")) {
            cmd = build_cmd_mode_a(cfg);
            env = build_env_mode_a(cfg);
        } else {
            auto built = build_cmd_mode_b(cfg, [this](const QString& line) { _emit(line); });
            cmd = built.first;
            mode_b_tmpdir = built.second;
            env = current_environment();
        }
    } catch (const support::InvalidValueError& e) {
        error_msg = e.message();
        return -1;
    } catch (const support::Error& e) {
        // The mode B preparation failed (temporary folder, script copy): nothing
        // was started, and the holder learns it like any other failure.
        error_msg = e.message();
        return -1;
    }

    const QString enc = system_encoding_name();
    const QString sys_enc = enc.isEmpty() ? QStringLiteral("utf-8") : enc;
    const QString cwd = support::path_parent(cfg.config_file);

    std::unique_ptr<cobbrane::EngineDialogCloser> dialog_closer;
    // Stays -1 unless the block below gets through to its end.
    int value = -1;
    try {
        std::vector<std::string> argv;
        for (const QString& a : cmd) argv.push_back(a.toStdString());
        _emit(QStringLiteral("[diag] cmd_line=") + QString::fromStdString(platform::list2cmdline(argv)));
        _emit(QStringLiteral("[diag] cwd=") + cwd);
        // The answer changes just the logged line, not the command or the environment.
        if (is_excel_installed(*s.services)) {
            _emit(QStringLiteral("[diag] Excel detected — MATLAB 用 ActiveX 读 xlsx"));
        } else {
            _emit(QStringLiteral("[diag] Excel 未检测到 — MATLAB 用 'basic' 模式 (Apache POI, MCR 内置)"));
        }

        platform::ChildOptions options;
        options.argv = argv;
        options.cwd = cwd.toStdString();
        options.env = to_child_env(env);
        std::shared_ptr<platform::ChildProcess> proc;
        {
            // Held across the start: a stop that arrives meanwhile waits and then sees the process
            // together with its engine record.
            std::lock_guard<std::mutex> l(s._lock);
            try {
                s._process = platform::ChildProcess::start(options);
            } catch (const platform::ChildStartError& e) {
                rethrow_start_error(e);
            }
            proc = s._process;
            s._engine = EngineProcess{proc->pid(), start_time};
        }
        if (cfg.mode() == QStringLiteral("exe")) {
            _emit(QStringLiteral("[Mode A] MCR 进程已启动 (PID=") + QString::number(proc->pid()) +
                  QStringLiteral(")，引擎的实时输出请查看本程序的控制台窗口"));
        }
        if (cfg.calibration_mode) {
            // The closer's callback holds the block weakly, so it does not keep it alive and does
            // nothing once it is gone.
            std::weak_ptr<Shared> weak = _shared;
            dialog_closer = std::make_unique<cobbrane::EngineDialogCloser>(
                proc->pid(), [weak](const QString& title) {
                    if (auto shared = weak.lock()) shared->call_log(QStringLiteral("[校准] 已自动关闭引擎提示框: ") + title);
                });
            dialog_closer->start();
        }

        // Cleared before the thread exists; otherwise the wait further down could meet the initial
        // set state and pass before anything was read.
        s.reader_done.clear();
        // Detached because a read can block for as long as some process keeps the pipe open. The
        // thread owns a share of the block, so it may outlast this call.
        std::thread([shared = _shared, sys_enc] {
            read_stdout(*shared, sys_enc);
            shared->reader_done.set();
        }).detach();

        PollEnding ending;
        std::optional<int> polled = _poll_completion(start_time, cwd, &ending);
        int ret;
        if (!polled) {
            kill_proc_tree(*proc, *s.services, start_time);
            ret = -1;
        } else {
            ret = *polled;
        }
        // Done before the wait for the reader, as a helper that inherited the output pipe would
        // keep the stream from ending.
        clean_up_helpers(s);
        _emit(QStringLiteral("[diag] 进程退出码=") + QString::number(ret));
        // Example: with 12 cases expected, a quiet ending after 9 is incomplete. With an expected
        // count of 0 there is nothing to compare, and the run is not marked.
        const bool short_of_cases =
            ending.quiet_period && cfg.expected_cases > 0 && ending.cases_done < cfg.expected_cases;
        if (short_of_cases) {
            _emit(QStringLiteral("[diag] 运行不完整: 引擎静默 ") + QString::number(cfg.quiet_seconds) +
                  QStringLiteral(" s 后结束，仅完成 ") + QString::number(ending.cases_done) + QLatin1Char('/') +
                  QString::number(cfg.expected_cases) + QStringLiteral(" 个 case"));
        }
        // After ten seconds the run goes on with the lines stored so far, while the reader
        // continues on its own.
        if (!s.reader_done.wait(10.0)) _emit(QStringLiteral("[diag] WARNING: reader 线程 join 超时(10s)"));
        const double elapsed = wall_now() - start_time;

        results = venmora::parse_results(stdout_lines().join(QLatin1Char('\n')));

        // Result files of this run only: changed after it started, however long
        // it took (files of an earlier run in the same folder stay out).
        const QStringList dirs = _search_dirs(cwd);
        // A coarse limit with a second to spare: for a start at 1000 and a present time of 1600
        // the age is 601. The exact test in the loop then drops a file whose time is 1000 or
        // earlier.
        const double age = wall_now() - start_time + 1.0;
        for (const harlowen::CaseFile& f : harlowen::find_all_case_csvs(dirs, age)) {
            if (!(file_mtime_seconds(f.path) > start_time)) continue;
            // The path is recorded even when the file yields no fields; a case is added just for
            // one that does.
            csv_paths.append(f.path);
            harlowen::CaseFields fields = harlowen::parse_csv(f.path);
            if (!fields.empty()) cases.push_back({f.label, std::move(fields)});
        }
        // Assigned last, so an exception in the parsing above leaves these members as they were.
        exit_code = ret;
        incomplete = short_of_cases;
        run_time_min = elapsed / 60.0;
        aborted = s._stop_event.is_set();
        value = ret;
    } catch (const support::Error& e) {
        switch (e.kind()) {
            case support::ErrorKind::FileNotFound:
                error_msg = QStringLiteral("找不到可执行文件: ") + e.message();
                break;
            case support::ErrorKind::Permission:
                error_msg = QStringLiteral("权限不足: ") + e.message();
                break;
            default:
                error_msg = QStringLiteral("运行错误: ") + e.message();
        }
        value = -1;
    } catch (const std::exception& e) {
        error_msg = QStringLiteral("运行错误: ") + QString::fromUtf8(e.what());
        value = -1;
    }

    // Reached after success and after a caught failure alike, since the handlers above fall
    // through to here.
    if (dialog_closer) dialog_closer->stop();
    // The temporary folder of mode B is removed at the very end, once the poll, the clean-up and
    // the reading of results are over.
    if (mode_b_tmpdir && QFileInfo(*mode_b_tmpdir).isDir()) {
        QDir(*mode_b_tmpdir).removeRecursively();
        mode_b_tmpdir.reset();
    }
    return value;
}

}  // namespace drovana

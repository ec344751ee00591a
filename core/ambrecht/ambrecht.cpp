#include "core/ambrecht/ambrecht.h"

#include "core/drovana/commands.h"
#include "core/drovana/result_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/harlowen/harlowen.h"
#include "core/support/errors.h"
#include "core/support/paths.h"
#include "core/support/pyformat.h"
#include "core/tolvane/reading.h"
#include "core/tolvane/writing.h"
#include "core/venmora/venmora.h"

namespace ambrecht {

namespace fs = std::filesystem;

namespace {

double wall_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

fs::path to_fs(const QString& p) { return fs::path(p.toStdU16String()); }

QString error_text(const std::exception_ptr& ep) {
    try {
        std::rethrow_exception(ep);
    } catch (const support::Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

// A file-system failure as the error of its kind, with the system's text and
// the path concerned.
[[noreturn]] void raise_fs_error(const std::error_code& ec, const QString& path) {
    const QString text = QString::fromLocal8Bit(ec.message().c_str()) + QStringLiteral(": ") + support::repr_text(path);
    if (ec == std::errc::no_such_file_or_directory) throw support::FileNotFoundError(text);
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
        throw support::PermissionError(text);
    throw support::OSError(text);
}

// Copies `src` to `dst` (replacing it), keeping the access and modification times.
void copy_keeping_times(const QString& src, const QString& dst) {
    std::error_code ec;
    fs::copy_file(to_fs(src), to_fs(dst), fs::copy_options::overwrite_existing, ec);
    if (ec) raise_fs_error(ec, src);
    const QFileInfo info(src);
    QFile out(dst);
    if (out.open(QIODevice::ReadWrite)) {
        out.setFileTime(info.lastRead(), QFileDevice::FileAccessTime);
        out.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
    }
}

// Moves `src` to `dst`, replacing a file there: a rename where possible, else a
// copy keeping file times and removal of the source. Throws an OSError on a
// file-system failure (the source is then where it was).
void move_file(const QString& src, const QString& dst) {
    std::error_code ec;
    fs::rename(to_fs(src), to_fs(dst), ec);
    if (!ec) return;
    copy_keeping_times(src, dst);
    fs::remove(to_fs(src), ec);
    if (ec) raise_fs_error(ec, src);
}

QString canonical_or_absolute(const QString& p) {
    const QFileInfo info(p);
    const QString c = info.canonicalFilePath();
    return c.isEmpty() ? info.absoluteFilePath() : c;
}

bool is_missing(const models::OptPath& p) { return !p || p->isEmpty(); }

const QRegularExpression& case_tag_pattern() {
    static const QRegularExpression re(QStringLiteral(R"(_case\d+_)"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QString RESULTS_ENDING = QStringLiteral("_results.csv");

// A name not yet taken in `taken`: `name` itself, else a numbered variant that
// keeps its "_case<i>_results.csv" ending.
QString distinct_name(const QString& name, int case_idx, const std::set<QString>& taken) {
    if (!taken.count(name.toCaseFolded())) return name;
    const QString tail = QStringLiteral("_case") + QString::number(case_idx) + RESULTS_ENDING;
    QString front, back;
    if (name.endsWith(tail, Qt::CaseInsensitive)) {
        front = name.left(name.size() - tail.size());
        back = name.right(tail.size());
    } else {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        front = dot > 0 ? name.left(dot) : name;
        back = dot > 0 ? name.mid(dot) : QString();
    }
    for (int n = 2;; ++n) {
        const QString candidate = front + QLatin1Char('_') + QString::number(n) + back;
        if (!taken.count(candidate.toCaseFolded())) return candidate;
    }
}

const QString CASE_SELECT_KEYWORD = QStringLiteral("z_p select");

// The value of "z_p select" in a workbook as the engine finds it (the four fixed
// regions and the user insert region), or none when the sheet lacks it.
std::optional<QString> case_selection_in(const QString& workbook) {
    for (const tolvane::ComSettingRow& row : tolvane::read_all_com_settings(workbook))
        if (row.keyword == CASE_SELECT_KEYWORD) return row.value;
    return std::nullopt;
}

// Makes the copy select `selection`. The value writer drops a keyword the sheet
// lacks, and an engine given no selection runs its default case in every copy:
// the keyword is inserted into the copy then. A copy that still does not select
// its case is refused before any engine starts.
void select_case_in_copy(const QString& copy, const QString& selection) {
    std::optional<QString> value = case_selection_in(copy);
    if (!value) {
        tolvane::insert_com_setting(copy, CASE_SELECT_KEYWORD, selection, false);
        value = case_selection_in(copy);
    }
    if (value != selection)
        throw support::InvalidValueError(QStringLiteral("工作簿副本的 \"z_p select\" 无法设为 ") + selection +
                                         QStringLiteral("，该 case 会以引擎的默认 case 运行"));
}

}  // namespace

QString case_result_name(const QString& file_name, int case_idx) {
    const QString tag = QStringLiteral("_case") + QString::number(case_idx) + QLatin1Char('_');
    if (case_tag_pattern().match(file_name).hasMatch()) {
        QString out = file_name;
        return out.replace(case_tag_pattern(), tag);
    }
    const QString bare_tag = QStringLiteral("_case") + QString::number(case_idx);
    if (file_name.endsWith(RESULTS_ENDING, Qt::CaseInsensitive)) {
        const qsizetype at = file_name.size() - RESULTS_ENDING.size();
        return file_name.left(at) + bare_tag + file_name.mid(at);
    }
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) return file_name.left(dot) + bare_tag + file_name.mid(dot);
    return file_name + bare_tag;
}

void install_parallel_runner() {
    if (drovana::has_parallel_runner_factory()) return;
    drovana::set_parallel_runner_factory(
        [](const models::RunConfig& config, std::vector<int> cases, int max_parallel) {
            return std::make_unique<ComMultiRunner>(config, std::move(cases), max_parallel);
        });
}

namespace {
// Registration when the library is loaded; holders call install_parallel_runner
// as well, which keeps the library linked in.
const bool installed_at_load = (install_parallel_runner(), true);
}  // namespace

ComMultiRunner::ComMultiRunner(const models::RunConfig& base_config, std::vector<int> cases, int max_parallel)
    : ComMultiRunner(base_config, std::move(cases), max_parallel, drovana::system_process_services()) {}

ComMultiRunner::ComMultiRunner(const models::RunConfig& base_config, std::vector<int> cases, int max_parallel,
                               std::shared_ptr<drovana::ProcessServices> services)
    : _base_config(base_config), _cases(std::move(cases)), _services(std::move(services)) {
    const int n = static_cast<int>(_cases.size());
    _max_parallel = std::max(1, std::min(max_parallel, n));
}

ComMultiRunner::~ComMultiRunner() {
    // Releasing the sub-runners detaches their callbacks (each waits for a call
    // in flight), so an engine left running can no longer reach this object.
    std::vector<std::shared_ptr<drovana::ComRunner>> subs;
    {
        std::lock_guard<std::mutex> l(_lock);
        subs.swap(_sub_runners);
    }
    subs.clear();
}

QStringList ComMultiRunner::stdout_lines() const { return _stdout_lines; }

void ComMultiRunner::_emit(const QString& line) {
    try {
        on_log_line(line);
    } catch (...) {
    }
}

void ComMultiRunner::stop() {
    _stop_event.set();
    std::lock_guard<std::mutex> l(_lock);
    for (const auto& r : _sub_runners) {
        try {
            r->stop();
        } catch (...) {
        }
    }
}

void ComMultiRunner::force_finish() {
    _force_finish_event.set();
    std::lock_guard<std::mutex> l(_lock);
    for (const auto& r : _sub_runners) {
        try {
            r->force_finish();
        } catch (...) {
        }
    }
}

void ComMultiRunner::_on_sub_progress(double ts) {
    std::lock_guard<std::mutex> l(_progress_lock);
    if (ts > _last_activity_ts) _last_activity_ts = ts;
    try {
        on_progress(_cases_completed, _last_activity_ts);
    } catch (...) {
    }
}

std::shared_ptr<drovana::ComRunner> ComMultiRunner::_run_one_case(int case_idx, const models::RunConfig& config) {
    const std::runtime_error stopped("Stopped before launch");
    if (_stop_event.is_set()) throw stopped;
    auto runner = std::make_shared<drovana::ComRunner>(config, _services);
    auto dir = _case_dirs.find(case_idx);
    if (dir != _case_dirs.end()) runner->set_result_scope(dir->second);
    runner->set_orphan_snapshot(_orphan_snapshot);
    const QString prefix = QStringLiteral("[case ") + QString::number(case_idx) + QStringLiteral("] ");
    runner->on_log_line = [this, prefix](const QString& line) { _emit(prefix + line); };
    runner->on_progress = [this](int, double ts) { _on_sub_progress(ts); };
    {
        std::lock_guard<std::mutex> l(_lock);
        // Tested again under the lock: a stop whose sweep has already passed
        // would otherwise miss this case and let it run to its end.
        if (_stop_event.is_set()) throw stopped;
        _sub_runners.push_back(runner);
    }
    runner->run();
    {
        std::lock_guard<std::mutex> l(_progress_lock);
        ++_cases_completed;
        try {
            on_progress(_cases_completed, _last_activity_ts);
        } catch (...) {
        }
    }
    return runner;
}

std::vector<std::pair<int, models::RunConfig>> ComMultiRunner::_prepare_case_configs() {
    std::vector<std::pair<int, models::RunConfig>> out;
    const QString base_workbook = _base_config.config_file;
    const QString workbook_name = support::path_name(base_workbook);
    const QString original_folder = support::path_parent(base_workbook);
    for (int i : _cases) {
        QTemporaryDir tmp(QDir(QDir::tempPath()).filePath(QString::fromLatin1(CASE_TMPDIR_PREFIX) +
                                                           QString::number(i) + QStringLiteral("_XXXXXX")));
        if (!tmp.isValid()) throw support::OSError(tmp.errorString());
        tmp.setAutoRemove(false);
        const QString dir = QDir::toNativeSeparators(tmp.path());
        _tmpdirs.append(dir);
        _case_dirs[i] = dir;

        const QString copy = QDir::toNativeSeparators(QDir(dir).filePath(workbook_name));
        copy_keeping_times(base_workbook, copy);

        const QString results = QDir::toNativeSeparators(QDir(dir).filePath(QStringLiteral("results")));
        if (!QDir().mkpath(results)) {
            raise_fs_error(std::make_error_code(std::errc::io_error), results);
        }
        QString result_text = results;
        result_text.replace(QLatin1Char('\\'), QLatin1Char('/'));
        result_text += QLatin1Char('/');

        const QString selection = QStringLiteral("[") + QString::number(i) + QStringLiteral("]");
        tolvane::UpdateMap updates;
        updates.insert_or_assign(CASE_SELECT_KEYWORD, selection);
        updates.insert_or_assign(QStringLiteral("RESULT_DIR"), result_text);
        tolvane::write_com_settings(copy, updates, false);
        select_case_in_copy(copy, selection);

        models::RunConfig cfg = _base_config.with([&](models::RunConfig& c) {
            c.config_file = copy;
            c.result_dir = results;
            c.expected_cases = 1;
            c.parallel = 1;
            c.selected_cases = {i};
            // Mode B without a script file looks for the default script in the
            // workbook's folder: that is the original workbook's folder, not the
            // case folder, which holds only the copy.
            if (c.mode() != QStringLiteral("exe") && is_missing(c.script_file)) {
                c.script_file = support::path_join(original_folder, drovana::DEFAULT_ENGINE_SCRIPT);
            }
        });
        out.emplace_back(i, std::move(cfg));
    }
    return out;
}

void ComMultiRunner::_aggregate(const std::map<int, const drovana::EngineRunner*>& sub_results) {
    std::optional<QString> base_dir;
    if (!is_missing(_base_config.result_dir)) {
        base_dir = *_base_config.result_dir;
        if (!QDir().mkpath(*base_dir)) raise_fs_error(std::make_error_code(std::errc::io_error), *base_dir);
    } else {
        // No result folder named: the case folders go at the end of the run, so
        // the files go where a single run on the original workbook looks first
        // ("results" beside it). Should that folder not be made, they stay.
        const QString kept =
            drovana::get_search_dirs(_base_config, support::path_parent(_base_config.config_file)).first();
        if (QDir().mkpath(kept)) base_dir = kept;
    }
    std::set<QString> seen_files;    // resolved paths already handled
    std::set<QString> merged_names;  // names given in the base result folder by this merge
    for (const auto& [i, r] : sub_results) {  // ascending case number
        if (!r) continue;
        if (r->incomplete) incomplete = true;
        _stdout_lines.append(r->stdout_lines());
        for (const QString& path : r->csv_paths) {
            if (!QFileInfo(path).isFile()) continue;
            if (!seen_files.insert(canonical_or_absolute(path)).second) continue;
            QString in_use = path;
            if (base_dir) {
                const QString name = distinct_name(case_result_name(support::path_name(path), i), i, merged_names);
                const QString target = QDir::toNativeSeparators(QDir(*base_dir).filePath(name));
                try {
                    if (canonical_or_absolute(target) != canonical_or_absolute(path)) move_file(path, target);
                    in_use = target;
                    merged_names.insert(name.toCaseFolded());
                } catch (const support::OSError&) {
                    // The file stays where it is and is recorded there.
                }
                seen_files.insert(canonical_or_absolute(in_use));
            }
            // A file left in its case folder keeps that folder on disk, so that
            // every recorded path still names a file after the run.
            keep_case_folder_of(i, in_use);
            csv_paths.append(in_use);
            harlowen::CaseFields fields = harlowen::parse_csv(in_use);
            if (!fields.empty()) cases.push_back({QStringLiteral("Case ") + QString::number(i), std::move(fields)});
        }
    }
    results = venmora::parse_results(_stdout_lines.join(QLatin1Char('\n')));
}

void ComMultiRunner::keep_case_folder_of(int case_idx, const QString& file) {
    const auto dir = _case_dirs.find(case_idx);
    if (dir == _case_dirs.end()) return;
    const QString folder = canonical_or_absolute(dir->second) + QLatin1Char('/');
    if (canonical_or_absolute(file).startsWith(folder)) _tmpdirs.removeAll(dir->second);
}

void ComMultiRunner::_cleanup_tmpdirs() {
    for (const QString& d : _tmpdirs) {
        std::error_code ec;
        if (fs::exists(to_fs(d), ec)) fs::remove_all(to_fs(d), ec);
    }
    _tmpdirs.clear();
}

int ComMultiRunner::run() {
    const double start = wall_now();
    _emit(QStringLiteral("[multi] ") + QString::number(_cases.size()) + QStringLiteral(" 个 case 并行启动，max_parallel=") +
          QString::number(_max_parallel));

    std::vector<std::pair<int, models::RunConfig>> prepared;
    try {
        prepared = _prepare_case_configs();
    } catch (...) {
        error_msg = QStringLiteral("准备并行配置失败: ") + error_text(std::current_exception());
        _emit(QStringLiteral("[multi] ERROR: ") + *error_msg);
        _cleanup_tmpdirs();
        return -1;
    }

    // One view of the auxiliary processes for every case, taken before the first
    // engine starts: no case takes another's helper for a process of its own.
    const double engines_started = wall_now();
    _orphan_snapshot = drovana::snapshot_orphan_pids(*_services);

    struct Done {
        int case_idx = 0;
        std::shared_ptr<drovana::ComRunner> runner;
        std::optional<QString> error;
    };
    std::mutex m;
    std::condition_variable cv;
    std::size_t next_task = 0;
    std::deque<Done> done;

    int value = -1;
    try {
        std::vector<std::thread> workers;
        auto worker = [&] {
            for (;;) {
                std::size_t k;
                {
                    std::lock_guard<std::mutex> l(m);
                    if (next_task >= prepared.size()) return;
                    k = next_task++;
                }
                Done d;
                d.case_idx = prepared[k].first;
                try {
                    d.runner = _run_one_case(prepared[k].first, prepared[k].second);
                } catch (...) {
                    d.error = error_text(std::current_exception());
                }
                {
                    std::lock_guard<std::mutex> l(m);
                    done.push_back(std::move(d));
                }
                cv.notify_all();
            }
        };
        const int pool = std::min<int>(_max_parallel, static_cast<int>(prepared.size()));
        for (int w = 0; w < pool; ++w) {
            try {
                workers.emplace_back(worker);
            } catch (...) {
                if (workers.empty()) throw;  // no thread at all: nothing runs
                break;                       // the workers made drain the tasks
            }
        }

        std::map<int, std::shared_ptr<drovana::ComRunner>> sub_runners;
        bool failed = false;
        for (std::size_t handled = 0; handled < prepared.size(); ++handled) {
            Done d;
            {
                std::unique_lock<std::mutex> l(m);
                cv.wait(l, [&] { return !done.empty(); });
                d = std::move(done.front());
                done.pop_front();
            }
            const QString head = QStringLiteral("[multi] case ") + QString::number(d.case_idx);
            if (d.error) {
                failed = true;
                case_failures.push_back({d.case_idx, std::nullopt, d.error});
                _emit(head + QStringLiteral(" EXCEPTION: ") + *d.error);
                continue;
            }
            const drovana::ComRunner& r = *d.runner;
            sub_runners[d.case_idx] = d.runner;
            const bool ok = r.exit_code && *r.exit_code == 0 && (!r.error_msg || r.error_msg->isEmpty());
            if (ok) {
                _emit(head + QStringLiteral(" OK"));
            } else {
                failed = true;
                std::optional<QString> error;
                if (r.error_msg && !r.error_msg->isEmpty()) error = r.error_msg;
                case_failures.push_back({d.case_idx, r.exit_code, error});
                _emit(head + QStringLiteral(" FAIL exit=") +
                      (r.exit_code ? QString::number(*r.exit_code) : QStringLiteral("None")) + QStringLiteral(" err=") +
                      (r.error_msg ? *r.error_msg : QStringLiteral("None")));
            }
        }
        for (std::thread& t : workers) t.join();
        // Every engine has ended: the spreadsheet that COM automation started
        // for any of them goes now, not at the end of one case. A kill command
        // that cannot start costs no case its results.
        try {
            drovana::kill_automation_excel(_orphan_snapshot, engines_started, wall_now(), *_services);
        } catch (...) {
        }

        std::sort(case_failures.begin(), case_failures.end(),
                  [](const CaseFailure& a, const CaseFailure& b) { return a.case_idx < b.case_idx; });

        std::map<int, const drovana::EngineRunner*> merged;
        for (const auto& [i, r] : sub_runners) merged[i] = r.get();
        try {
            _aggregate(merged);
        } catch (...) {
            error_msg = QStringLiteral("合并结果失败: ") + error_text(std::current_exception());
            _emit(QStringLiteral("[multi] ERROR: ") + *error_msg);
            _cleanup_tmpdirs();
            return -1;
        }

        const double elapsed = wall_now() - start;
        run_time_min = elapsed / 60.0;
        aborted = _stop_event.is_set();
        exit_code = failed ? -1 : 0;
        _emit(QStringLiteral("[multi] 全部完成 elapsed=") + support::format_fixed(elapsed, 1) +
              QStringLiteral("s exit_code=") + QString::number(*exit_code));
        value = *exit_code;
    } catch (...) {
        // Threads could not be started, or the like: report it, never leave
        // the holder without an end.
        error_msg = QStringLiteral("运行错误: ") + error_text(std::current_exception());
        _emit(QStringLiteral("[multi] ERROR: ") + *error_msg);
        value = -1;
    }
    _cleanup_tmpdirs();
    return value;
}

}  // namespace ambrecht

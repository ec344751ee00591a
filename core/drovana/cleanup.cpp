/*
 * Finds and ends the processes that an engine run leaves behind. A snapshot of process ids per
 * image is taken first and later compared with the current processes; a new one must still pass a
 * second test, either descent from the engine or an automation command line with a creation time
 * inside the run, before it is killed. A failed listing travels up as an empty optional, the
 * snapshot then comes out empty, and an empty snapshot switches both comparisons off. System
 * access goes through a ProcessServices object, and the shorter overloads fill in this machine's
 * own.
 */
#include "core/drovana/cleanup.h"

#include "core/cobbrane/cobbrane.h"
#include "core/support/pyparse.h"
#include "core/support/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace drovana {

// The order matters: kill_automation_excel takes the first entry as the spreadsheet's image name,
// so a further image belongs behind it.
const QStringList& orphan_processes() {
    static const QStringList names{QStringLiteral("EXCEL.EXE"), QStringLiteral("conhost.exe")};
    return names;
}

namespace {

// Off Windows the methods give neutral answers: the unsupported flag makes the callers return
// early, and the empty process table makes end_process_tree end the root alone.
class SystemProcessServices final : public ProcessServices {
public:
#ifdef _WIN32
    bool orphan_cleanup_supported() override { return true; }

    std::optional<QString> tasklist_csv(const QString& image_name) override {
        try {
            platform::ChildOptions o;
            o.argv = {"tasklist", "/FI", ("IMAGENAME eq " + image_name).toStdString(), "/FO", "CSV",
                      "/NH"};
            auto child = platform::ChildProcess::start(o);
            QByteArray out;
            char buf[4096];
            // The pipe is drained before the wait. A child that fills the pipe blocks on its
            // write, so waiting first could hang both sides.
            for (;;) {
                auto n = child->read_output(buf, sizeof buf);
                if (n <= 0) break;
                out.append(buf, static_cast<qsizetype>(n));
            }
            auto code = child->wait();
            // Output of a failed command is dropped even if some was read: a partial list would
            // make older processes look new at the later comparison.
            if (!code || *code != 0) return std::nullopt;
            return QString::fromLocal8Bit(out);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    void taskkill_pid(Pid pid) override {
        run_quiet({"taskkill", "/F", "/PID", std::to_string(pid)});
    }

    bool excel_registered() override {
        HKEY key = nullptr;
        // That the key opens is the whole answer; its content is not read, but the handle still
        // has to be closed.
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Excel.Application", 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

    std::vector<platform::ProcessRecord> process_table() override {
        return platform::system_process_table()->snapshot();
    }

private:
    static void run_quiet(std::vector<std::string> argv) {
        platform::ChildOptions o;
        o.argv = std::move(argv);
        // Nothing reads this child's output, so none is captured and the wait can follow at once
        // without draining a pipe.
        o.capture_output = false;
        auto child = platform::ChildProcess::start(o);  // a failed start reaches the caller
        // Waiting makes the kills run one after another. The exit code is dropped, since a process
        // may well have ended by itself between the listing and the kill.
        child->wait();
    }
#else
    bool orphan_cleanup_supported() override { return false; }
    std::optional<QString> tasklist_csv(const QString&) override { return std::nullopt; }
    void taskkill_pid(Pid) override {}
    bool excel_registered() override { return false; }
    std::vector<platform::ProcessRecord> process_table() override { return {}; }
#endif
};

}  // namespace

std::shared_ptr<ProcessServices> system_process_services() {
    // The deleter does nothing, so the object outlives this static pointer at program exit and a
    // detached thread that still holds the services can go on using them.
    static const std::shared_ptr<ProcessServices> services =
        std::shared_ptr<ProcessServices>(new SystemProcessServices, [](ProcessServices*) {});
    return services;
}

std::optional<PidSet> parse_tasklist_csv(const QString& output) {
    PidSet pids;
    const QStringList lines = support::py_strip(output).split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        QString line = raw;
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        // Example: "conhost.exe","4321","Console" splits at the commas, parts[1] is "4321" with
        // its quotes, and stripping those leaves 4321. A line without a comma, such as a notice
        // that no task matches, is skipped.
        const QStringList parts = line.split(QLatin1Char(','));
        if (parts.size() < 2) continue;
        const QString field = support::py_strip_chars(parts[1], QStringLiteral("\""));
        try {
            pids.insert(support::parse_int(field));
        } catch (const support::Error&) {
            // One unreadable id discards the ids collected so far as well, so the caller sees a
            // failed listing and not a short one.
            return std::nullopt;
        }
    }
    return pids;
}

bool is_excel_installed(ProcessServices& services) { return services.excel_registered(); }
bool is_excel_installed() { return is_excel_installed(*system_process_services()); }

namespace {

// The process table as the tree walk takes it.
std::vector<cobbrane::ProcessInfo> process_infos(const std::vector<platform::ProcessRecord>& table) {
    std::vector<cobbrane::ProcessInfo> processes;
    processes.reserve(table.size());
    for (const platform::ProcessRecord& r : table) processes.push_back({r.pid, r.parent_pid, QString(), r.created});
    return processes;
}

// The ids of one image, or none when they cannot be listed.
std::optional<PidSet> listed_pids(const QString& image_name, ProcessServices& services) {
    // The empty set means that there is nothing to find, which is different from none, a listing
    // that failed.
    if (!services.orphan_cleanup_supported()) return PidSet{};
    const std::optional<QString> out = services.tasklist_csv(image_name);
    if (!out) return std::nullopt;
    return parse_tasklist_csv(*out);
}

}  // namespace

PidSet _snapshot_pids(const QString& image_name, ProcessServices& services) {
    // Here a failed listing may pass as empty, since at kill time that means no candidates. The
    // snapshot calls listed_pids itself because it must tell the two apart.
    return listed_pids(image_name, services).value_or(PidSet{});
}

PidSet _snapshot_pids(const QString& image_name) {
    return _snapshot_pids(image_name, *system_process_services());
}

OrphanSnapshot snapshot_orphan_pids(ProcessServices& services) {
    OrphanSnapshot snap;
    for (const QString& name : orphan_processes()) {
        std::optional<PidSet> pids = listed_pids(name, services);
        if (!pids) return {};
        // An image without a running process still gets an entry, with an empty set; a later
        // instance then counts as new. A missing entry makes the kill functions pass over the
        // image.
        snap.insert_or_assign(name, std::move(*pids));
    }
    return snap;
}

OrphanSnapshot snapshot_orphan_pids() { return snapshot_orphan_pids(*system_process_services()); }

void kill_orphan_pids(const OrphanSnapshot& before, const EngineProcess& engine, ProcessServices& services) {
    if (!services.orphan_cleanup_supported() || before.empty()) return;
    // The table is taken before the listings below. A process that starts in between is listed but
    // absent from the tree, and so is spared.
    const std::vector<cobbrane::ProcessInfo> processes = process_infos(services.process_table());
    if (processes.empty()) return;  // nothing can be told to descend from the engine
    const cobbrane::ProcessSet ours = cobbrane::process_tree(engine.pid, processes, engine.started);
    for (const QString& name : orphan_processes()) {
        const PidSet* old = before.find(name);
        if (!old) continue;
        for (Pid pid : _snapshot_pids(name, services)) {
            // Example: the snapshot holds 100, the engine is 50 and its tree is {50, 200}. Of the
            // listed 100, 200 and 300, the first is old and the last is no descendant, so 200
            // alone is killed.
            if (!old->count(pid) && pid != engine.pid && ours.count(pid)) services.taskkill_pid(pid);
        }
    }
}

void kill_orphan_pids(const OrphanSnapshot& before, const EngineProcess& engine) {
    kill_orphan_pids(before, engine, *system_process_services());
}

namespace {

// The arguments of a Windows command line after the program, split as the C
// runtime splits them: blanks and tabs outside double quotes separate; 2n
// backslashes before a quote are n and the quote toggles quoting, 2n+1 are n
// and a literal quote; "" inside quotes is a literal quote.
std::vector<std::string> command_line_arguments(const std::string& line) {
    std::size_t i = 0;
    const std::size_t n = line.size();
    // The program: up to the closing quote when quoted, else up to a blank.
    if (i < n && line[i] == '"') {
        const std::size_t close = line.find('"', i + 1);
        // An unclosed quote makes the program take the rest of the line, which leaves no
        // arguments.
        i = close == std::string::npos ? n : close + 1;
    }
    while (i < n && line[i] != ' ' && line[i] != '\t') ++i;
    std::vector<std::string> args;
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= n) return args;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            if (line[i] == '\\') {
                std::size_t slashes = 0;
                while (i < n && line[i] == '\\') ++slashes, ++i;
                if (i < n && line[i] == '"') {
                    // After an even count the quote is left for the next pass, which toggles
                    // quoting: x\\"y z" becomes the single argument x\y z. After an odd count the
                    // quote is consumed here as text.
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
            } else if (line[i] == '"') {
                // Quoting stays on after a doubled quote: "a""b" gives a"b.
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += line[i++];
            }
        }
        // Also reached with an empty text, so that "" counts as an argument.
        args.push_back(std::move(arg));
    }
}

bool same_ascii_text(const std::string& a, const char* b) {
    return QString::fromUtf8(a).compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

bool is_automation_command_line(const std::optional<std::string>& command_line) {
    if (!command_line) return false;
    bool automation = false, embedding = false;
    // Whole arguments are compared, so the words inside a path or run together do not count:
    // EXCEL.EXE /automation -Embedding passes, EXCEL.EXE /automation-Embedding does not.
    for (const std::string& arg : command_line_arguments(*command_line)) {
        automation = automation || same_ascii_text(arg, "/automation");
        embedding = embedding || same_ascii_text(arg, "-Embedding");
    }
    return automation && embedding;
}

void kill_automation_excel(const OrphanSnapshot& before, double run_started, double run_ended,
                           ProcessServices& services) {
    if (!services.orphan_cleanup_supported() || before.empty()) return;
    const QString image = orphan_processes().front();  // EXCEL.EXE
    const PidSet* old = before.find(image);
    if (!old) return;
    for (const platform::ProcessRecord& r : services.process_table()) {
        if (QString::fromStdString(r.exe_name).compare(image, Qt::CaseInsensitive) != 0) continue;
        if (old->count(r.pid)) continue;
        // Unknown times vouch for nothing.
        if (!(r.created > 0.0) || !(r.created > run_started) || r.created > run_ended) continue;
        // The window is open at its start and closed at its end: for a run from 1000 to 1600, a
        // creation time of 1000 is refused while 1000.5 and 1600 get here.
        if (is_automation_command_line(r.command_line)) services.taskkill_pid(r.pid);
    }
}

void kill_automation_excel(const OrphanSnapshot& before, double run_started, double run_ended) {
    kill_automation_excel(before, run_started, run_ended, *system_process_services());
}

void end_process_tree(Pid root, std::optional<double> root_started, ProcessServices& services,
                      const std::function<void()>& end_root) {
    // This must come before end_root: once the root is gone from the table, its own entry and
    // creation time can no longer be read there.
    const std::vector<cobbrane::ProcessInfo> processes = process_infos(services.process_table());
    const cobbrane::ProcessSet tree =
        processes.empty() ? cobbrane::ProcessSet{root} : cobbrane::process_tree(root, processes, root_started);
    // The root first: an ended root starts nothing more.
    end_root();
    for (const cobbrane::ProcessInfo& p : processes) {
        if (p.pid != root && tree.count(p.pid)) services.taskkill_pid(p.pid);
    }
}

void kill_proc_tree(platform::ChildProcess& proc, ProcessServices& services, std::optional<double> started) {
    if (proc.poll()) return;
#ifdef _WIN32
    // The root is ended through its child object, and its descendants, for which there is no such
    // object, by id.
    end_process_tree(proc.pid(), started, services, [&proc] { proc.kill(); });
#else
    (void)services;
    (void)started;
    proc.kill_group(KILL_GRACE_SECONDS);
#endif
}

void kill_proc_tree(platform::ChildProcess& proc) { kill_proc_tree(proc, *system_process_services()); }

}  // namespace drovana

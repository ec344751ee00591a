#include "core/drovana/cleanup.h"

#include "core/cobbrane/cobbrane.h"
#include "core/support/pyparse.h"
#include "core/support/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace drovana {

const QStringList& orphan_processes() {
    static const QStringList names{QStringLiteral("EXCEL.EXE"), QStringLiteral("conhost.exe")};
    return names;
}

namespace {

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
            for (;;) {
                auto n = child->read_output(buf, sizeof buf);
                if (n <= 0) break;
                out.append(buf, static_cast<qsizetype>(n));
            }
            auto code = child->wait();
            if (!code || *code != 0) return std::nullopt;
            return QString::fromLocal8Bit(out);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    void taskkill_pid(Pid pid) override {
        run_quiet({"taskkill", "/F", "/PID", std::to_string(pid)});
    }
    void taskkill_tree(Pid pid) override {
        run_quiet({"taskkill", "/F", "/T", "/PID", std::to_string(pid)});
    }

    bool excel_registered() override {
        HKEY key = nullptr;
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
        o.capture_output = false;
        auto child = platform::ChildProcess::start(o);  // a failed start reaches the caller
        child->wait();
    }
#else
    bool orphan_cleanup_supported() override { return false; }
    std::optional<QString> tasklist_csv(const QString&) override { return std::nullopt; }
    void taskkill_pid(Pid) override {}
    void taskkill_tree(Pid) override {}
    bool excel_registered() override { return false; }
    std::vector<platform::ProcessRecord> process_table() override { return {}; }
#endif
};

}  // namespace

std::shared_ptr<ProcessServices> system_process_services() {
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
        const QStringList parts = line.split(QLatin1Char(','));
        if (parts.size() < 2) continue;
        const QString field = support::py_strip_chars(parts[1], QStringLiteral("\""));
        try {
            pids.insert(support::parse_int(field));
        } catch (const support::Error&) {
            return std::nullopt;
        }
    }
    return pids;
}

bool is_excel_installed(ProcessServices& services) { return services.excel_registered(); }
bool is_excel_installed() { return is_excel_installed(*system_process_services()); }

namespace {

// The ids of one image, or none when they cannot be listed.
std::optional<PidSet> listed_pids(const QString& image_name, ProcessServices& services) {
    if (!services.orphan_cleanup_supported()) return PidSet{};
    const std::optional<QString> out = services.tasklist_csv(image_name);
    if (!out) return std::nullopt;
    return parse_tasklist_csv(*out);
}

}  // namespace

PidSet _snapshot_pids(const QString& image_name, ProcessServices& services) {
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
        snap.insert_or_assign(name, std::move(*pids));
    }
    return snap;
}

OrphanSnapshot snapshot_orphan_pids() { return snapshot_orphan_pids(*system_process_services()); }

void kill_orphan_pids(const OrphanSnapshot& before, const EngineProcess& engine, ProcessServices& services) {
    if (!services.orphan_cleanup_supported() || before.empty()) return;
    std::vector<cobbrane::ProcessInfo> processes;
    for (const platform::ProcessRecord& r : services.process_table())
        processes.push_back({r.pid, r.parent_pid, QString(), r.created});
    if (processes.empty()) return;  // nothing can be told to descend from the engine
    const cobbrane::ProcessSet ours = cobbrane::process_tree(engine.pid, processes, engine.started);
    for (const QString& name : orphan_processes()) {
        const PidSet* old = before.find(name);
        if (!old) continue;
        for (Pid pid : _snapshot_pids(name, services)) {
            if (!old->count(pid) && pid != engine.pid && ours.count(pid)) services.taskkill_pid(pid);
        }
    }
}

void kill_orphan_pids(const OrphanSnapshot& before, const EngineProcess& engine) {
    kill_orphan_pids(before, engine, *system_process_services());
}

void kill_proc_tree(platform::ChildProcess& proc, ProcessServices& services) {
    if (proc.poll()) return;
#ifdef _WIN32
    services.taskkill_tree(proc.pid());
#else
    (void)services;
    proc.kill_group(KILL_GRACE_SECONDS);
#endif
}

void kill_proc_tree(platform::ChildProcess& proc) { kill_proc_tree(proc, *system_process_services()); }

}  // namespace drovana

#pragma once
// What the parallel runner's tests and the runner thread's tests share: a log
// that any thread may add to, a private temporary folder (TMPDIR points into
// it, so the per-case folders of a run can be counted), and a mode A engine
// that follows a scenario of its own for each case.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/models/run_config.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << "{";
    for (qsizetype i = 0; i < l.size(); ++i) *os << (i ? ", \"" : "\"") << l[i].toStdString() << '"';
    *os << "}";
}
QT_END_NAMESPACE

namespace runfix {

inline QString standin_path() {
    const QString env = qEnvironmentVariable("VANTREL_STANDIN_ENGINE");
    return env.isEmpty() ? QStringLiteral(VANTREL_BINARY_DIR "/bin/vantrel_standin_engine") : env;
}

class Log {
public:
    void add(const QString& l) {
        std::lock_guard<std::mutex> g(m_);
        lines_ << l;
    }
    QStringList lines() const {
        std::lock_guard<std::mutex> g(m_);
        return QStringList(lines_.cbegin(), lines_.cend());
    }
    QStringList starting_with(const QString& prefix) const {
        QStringList out;
        for (const QString& l : lines())
            if (l.startsWith(prefix)) out << l;
        return out;
    }

private:
    mutable std::mutex m_;
    QStringList lines_;
};

inline bool wait_until(const std::function<bool()>& cond, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

inline void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

// Whether a process runs (a zombie that waits to be reaped does not count).
inline bool process_alive(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

class Folder {
public:
    Folder() : root(tmp.path()) {
        old_tmpdir_ = qgetenv("TMPDIR");
        had_tmpdir_ = qEnvironmentVariableIsSet("TMPDIR");
        tmpdir = QDir(root).filePath(QStringLiteral("tmp"));
        QDir().mkpath(tmpdir);
        qputenv("TMPDIR", tmpdir.toUtf8());
        qunsetenv("VANTREL_STANDIN_SCENARIO");
        write_engine_wrapper();
    }
    ~Folder() {
        if (had_tmpdir_) qputenv("TMPDIR", old_tmpdir_);
        else qunsetenv("TMPDIR");
        qunsetenv("VANTREL_STANDIN_SCENARIO");
    }

    // The per-case folders that exist now.
    QStringList case_folders() const {
        return QDir(tmpdir).entryList({QStringLiteral("com_case_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // A copy of a fixture workbook under `name` in the folder `sub`.
    QString workbook(const QString& fixture, const QString& sub = QStringLiteral("work"),
                     const QString& name = QStringLiteral("setup.xlsx")) const {
        const QString dir = QDir(root).filePath(sub);
        QDir().mkpath(dir);
        const QString wb = QDir(dir).filePath(name);
        QFile::remove(wb);
        QFile::copy(fixture, wb);
        return wb;
    }

    // A mode A configuration on the wrapper engine.
    models::RunConfig config(const QString& workbook_path) const {
        models::RunConfig c;
        c.config_file = workbook_path;
        c.thru_s4p = QDir(QFileInfo(workbook_path).absolutePath()).filePath(QStringLiteral("thru.s4p"));
        c.exe_path = engine;
        c.quiet_seconds = 60;
        c.close_figures = true;
        return c;
    }

    // The scenario that case `n` follows (scenario.h of the stand-in engine).
    void case_scenario(int n, const QString& text) const {
        write_file(QDir(root).filePath(QStringLiteral("scenario_case%1.txt").arg(n)), text.toUtf8());
    }
    QString pid_file(int n) const { return QDir(root).filePath(QStringLiteral("pid_%1").arg(n)); }
    long read_pid(int n) const {
        long pid = 0;
        std::ifstream f(pid_file(n).toStdString());
        f >> pid;
        return pid;
    }

    QTemporaryDir tmp;
    QString root;
    QString tmpdir;
    QString engine;

private:
    // Finds the case number in the workbook argument ("com_case_<n>_") and runs
    // the stand-in engine with that case's scenario when there is one.
    void write_engine_wrapper() {
        engine = QDir(root).filePath(QStringLiteral("engine.sh"));
        const QString text = QStringLiteral(
                                 "#!/bin/sh\n"
                                 "n=$(printf '%s' \"$1\" | sed -n 's/.*com_case_\\([0-9]*\\)_.*/\\1/p')\n"
                                 "f=\"%1/scenario_case$n.txt\"\n"
                                 "if [ -n \"$n\" ] && [ -f \"$f\" ]; then VANTREL_STANDIN_SCENARIO=\"$f\"; "
                                 "export VANTREL_STANDIN_SCENARIO; fi\n"
                                 "exec \"%2\" \"$@\"\n")
                                 .arg(root, standin_path());
        write_file(engine, text.toUtf8());
        QFile::setPermissions(engine, QFile::permissions(engine) | QFileDevice::ExeOwner);
    }

    QByteArray old_tmpdir_;
    bool had_tmpdir_ = false;
};

}  // namespace runfix

/*
 * Replays a scripted program run: the whole scenario is read first, then obeyed from top to bottom
 * until a command returns a code, does not come back, or the lines run out. Texts are decoded by
 * `unescape` and leave through raw descriptor writes, so no earlier output is stuck in a buffer
 * when a later line hangs or aborts. Effects such as an ignored signal last into the lines that
 * follow, so the order within a script matters. Codes 90, 91 and 92 report an unreadable scenario,
 * a command the platform lacks and an unknown command.
 */
#include "tools/standin_engine/scenario.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#ifndef _WIN32
#include <sys/types.h>
#include <unistd.h>
#else
#include <io.h>
#include <process.h>
#endif

namespace standin {

namespace {

// One write may take only part of the bytes, as pipes do, so the loop advances by what was
// accepted. With 10 bytes and a first write of 4, the second starts at offset 4 with 6 left. An
// empty text makes no call at all.
void write_fd(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
#ifdef _WIN32
        int n = ::_write(fd, p, static_cast<unsigned>(left));
#else
        ssize_t n = ::write(fd, p, left);
#endif
        if (n <= 0) return;  // the reader went away
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Keeps one record on one line. Backslashes are doubled as well, so a real line feed (written as
// \n) stays distinct from a backslash followed by the letter n (written as \\n).
std::string record_escape(const QString& s) {
    std::string out;
    for (char c : s.toStdString()) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// The result file of the csv commands.
constexpr const char* RESULT_HEADER = "COM_dB,ERL,VEO_mV\n";
constexpr const char* RESULT_VALUES = "1.5,11.0,9.0\n";

[[noreturn]] void sleep_forever() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}

// A file that cannot be opened is passed over silently, and the scenario goes on.
void write_text_file(const QString& path, const std::string& text) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text.data(), static_cast<qint64>(text.size()));
}

}  // namespace

void write_out(const std::string& bytes) { write_fd(1, bytes); }
void write_err(const std::string& bytes) { write_fd(2, bytes); }

// Works on UTF-8 bytes rather than characters, so \xHH can yield any byte, even one that is not
// valid UTF-8. Unknown or incomplete escapes are kept as written: \q stays \q.
std::string unescape(const QString& text) {
    const std::string s = text.toStdString();
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is copied as it is.
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        // Here `i` stands on the letter after the backslash. For \x41 the digits are at i + 1 and
        // i + 2; they give 65, the letter A, and `i` then skips both. With fewer than two hex
        // digits the last branch keeps the backslash and the x, and later turns copy the rest.
        if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == 't') out += '\t';
        else if (c == '\\') out += '\\';
        else if (c == 'x' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += '\\';
            out += c;
        }
    }
    return out;
}

int run_scenario(const QString& path, int argc, char** argv, const EngineCall* call) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        write_err("stand-in: cannot read scenario " + path.toStdString() + "\n");
        return 90;
    }
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    for (QString line : lines) {
        // Scripts saved with CR LF would otherwise carry the CR into the command name or its text.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        // Only the first space separates, so further spaces belong to the text: "out" followed by
        // two spaces and "a" prints a space and "a". A line that begins with a space has an empty
        // command name and ends with code 92.
        const qsizetype sp = line.indexOf(QLatin1Char(' '));
        const QString cmd = sp < 0 ? line : line.left(sp);
        const QString rest = sp < 0 ? QString() : line.mid(sp + 1);
        if (cmd == QStringLiteral("out")) {
            write_out(unescape(rest));
        } else if (cmd == QStringLiteral("err")) {
            write_err(unescape(rest));
        } else if (cmd == QStringLiteral("line")) {
            write_out(unescape(rest) + "\n");
        } else if (cmd == QStringLiteral("repeat")) {
            const qsizetype s2 = rest.indexOf(QLatin1Char(' '));
            const long n = rest.left(s2).toLong();
            const std::string piece = unescape(rest.mid(s2 + 1));
            // Joined first and handed over in one `write_out` call: "repeat 3 ab" sends "ababab".
            std::string all;
            all.reserve(piece.size() * static_cast<std::size_t>(n));
            for (long i = 0; i < n; ++i) all += piece;
            write_out(all);
        } else if (cmd == QStringLiteral("flood")) {
            const long n = rest.toLong();
            std::string buf;
            for (long i = 0; i < n; ++i) {
                buf += "flood line " + std::to_string(i) + "\n";
                // Batches the lines into blocks of a little over 60000 bytes, which spares a
                // system call per line. The write after the loop sends what is left.
                if (buf.size() > 60000) {
                    write_out(buf);
                    buf.clear();
                }
            }
            write_out(buf);
        } else if (cmd == QStringLiteral("sleep")) {
            // Text that is no number converts to 0, so there is no pause.
            std::this_thread::sleep_for(std::chrono::duration<double>(rest.toDouble()));
        } else if (cmd == QStringLiteral("csv")) {
            // Splitting at spaces means the path of this command cannot contain one.
            const QStringList parts = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const QString file = QDir::current().absoluteFilePath(parts.value(0));
            QDir().mkpath(QFileInfo(file).absolutePath());
            write_text_file(file, std::string(RESULT_HEADER) + RESULT_VALUES);
            if (parts.size() > 1) {
                const QString m = parts[1];
                const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
                // The sign selects the relative form and stays part of the number: "-3600" gives
                // one hour ago, "+5" five seconds ahead, while "1000" is taken as seconds since
                // the epoch.
                const double t = (m.startsWith(QLatin1Char('+')) || m.startsWith(QLatin1Char('-')))
                                     ? now + m.toDouble()
                                     : m.toDouble();
                namespace fs = std::filesystem;
                const auto sys = std::chrono::system_clock::time_point(
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(t)));
                // With an error code passed in, a failed time change does not throw; the file then
                // keeps the time of its writing.
                std::error_code ec;
                fs::last_write_time(fs::path(file.toStdString()), std::chrono::file_clock::from_sys(sys), ec);
            }
        } else if (cmd == QStringLiteral("csv_slow")) {
            const QStringList parts = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const QString file = QDir::current().absoluteFilePath(parts.value(0));
            QDir().mkpath(QFileInfo(file).absolutePath());
            QFile f(file);
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                f.write(RESULT_HEADER);
                // Pushes the header out of QFile's own buffer before the pause. Without it a
                // reader would find an empty file during the wait.
                f.flush();
                std::this_thread::sleep_for(std::chrono::duration<double>(parts.value(1).toDouble()));
                f.write(RESULT_VALUES);
            }
        } else if (cmd == QStringLiteral("engine")) {
            // A caller without a parsed engine call passes null; scripts that do not use this
            // command still run.
            if (!call) {
                write_err("stand-in: no engine call to run\n");
                return 2;
            }
            const int rc = rest.trimmed().isEmpty() ? run_engine(*call) : run_engine(*call, rest.toInt());
            // A failing engine run ends the scenario with its code; after a zero the next line is
            // executed, so output or an exit code can follow the results.
            if (rc != 0) return rc;
        } else if (cmd == QStringLiteral("record")) {
            std::string text;
            for (int i = 0; i < argc; ++i) text += "argv " + record_escape(QString::fromLocal8Bit(argv[i])) + "\n";
            text += "cwd " + record_escape(QDir::currentPath()) + "\n";
            for (const QString& e : QProcessEnvironment::systemEnvironment().toStringList())
                text += "env " + record_escape(e) + "\n";
            // The whole rest of the line is the path, so it may contain spaces.
            write_text_file(rest, text);
        } else if (cmd == QStringLiteral("pidfile")) {
#ifdef _WIN32
            write_text_file(rest, std::to_string(_getpid()) + "\n");
#else
            write_text_file(rest, std::to_string(::getpid()) + "\n");
#endif
        } else if (cmd == QStringLiteral("ignore_term")) {
            // A child forked by a later "grandchild" line inherits this setting; one forked
            // earlier does not.
            std::signal(SIGTERM, SIG_IGN);
        } else if (cmd == QStringLiteral("grandchild")) {
#ifdef _WIN32
            write_err("stand-in: grandchild is not offered on Windows\n");
            return 91;
#else
            // Parent and child both continue from here. The parent records the child's id and goes
            // on with the script, while the child stays for about 600 seconds, so a reader waiting
            // for the end of output can wait on after the parent has ended.
            const pid_t pid = ::fork();
            if (pid == 0) {
                // keeps the inherited output open
                for (int i = 0; i < 600; ++i) ::sleep(1);
                ::_exit(0);
            }
            write_text_file(rest, std::to_string(pid) + "\n");
#endif
        } else if (cmd == QStringLiteral("hang")) {
            sleep_forever();
        } else if (cmd == QStringLiteral("hang_print")) {
            const qsizetype s2 = rest.indexOf(QLatin1Char(' '));
            const double interval = rest.left(s2).toDouble();
            const std::string text = unescape(rest.mid(s2 + 1)) + "\n";
            for (;;) {
                write_out(text);
                std::this_thread::sleep_for(std::chrono::duration<double>(interval));
            }
        } else if (cmd == QStringLiteral("abort")) {
            std::abort();
        } else if (cmd == QStringLiteral("exit")) {
            // Lines after this one are not run; text that is no number gives code 0.
            return rest.toInt();
        } else {
            write_err("stand-in: unknown scenario command: " + cmd.toStdString() + "\n");
            return 92;
        }
    }
    return 0;
}

}  // namespace standin

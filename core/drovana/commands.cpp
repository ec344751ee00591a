/*
 * Turns a run configuration into what a process launch needs: an argument list for either mode
 * and, for mode A, an environment. Mode A hands its values over as separate arguments, while mode
 * B folds them into one MATLAB statement, so its paths are quoted as literals and the function
 * name is checked first. No state is kept between calls. The one thing left on disk is the
 * temporary script folder of mode B, which passes to the caller with the returned pair.
 */
#include "core/drovana/commands.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <filesystem>
#include <system_error>

#include "core/support/errors.h"
#include "core/support/pyformat.h"
#include "core/support/text.h"

namespace drovana {

namespace {

// An optional that holds an empty string counts as not given, the same as one that is unset.
bool missing(const std::optional<QString>& v) { return !v || v->isEmpty(); }

QString forward(const QString& path) {
    QString s = path;
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return s;
}

// A quote inside a MATLAB literal is written twice, or it would end the literal early:
// C:\it's\a.s4p becomes 'C:/it''s/a.s4p'.
QString matlab_literal(const QString& path) {
    QString s = forward(path);
    s.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

// Going through UTF-16 keeps non-ASCII names independent of the narrow system encoding.
std::filesystem::path fs_path(const QString& p) {
    return std::filesystem::path(p.toStdU16String());
}

// Copies `src` into `dir` under the same name, keeping its modification time.
QString copy_keeping_times(const QString& src, const QString& dir, const QString& name) {
    const QString dst = QDir(dir).filePath(name);
    std::error_code ec;
    std::filesystem::copy_file(fs_path(src), fs_path(dst),
                               std::filesystem::copy_options::overwrite_existing, ec);
    // The same error code serves the copy, the reading of the time and its setting, so a failure
    // in any of them reaches the single check below.
    if (!ec) {
        auto t = std::filesystem::last_write_time(fs_path(src), ec);
        if (!ec) std::filesystem::last_write_time(fs_path(dst), t, ec);
    }
    if (ec) {
        const QString text = QString::fromStdString(ec.message()) + QStringLiteral(": '") + src +
                             QLatin1Char('\'');
        if (ec == std::errc::no_such_file_or_directory) throw support::FileNotFoundError(text);
        if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
            throw support::PermissionError(text);
        throw support::OSError(text);
    }
    return dst;
}

}  // namespace

QStringList build_cmd_mode_a(const models::RunConfig& config) {
    if (missing(config.exe_path)) throw support::InvalidValueError(QStringLiteral("Mode A 需要 exe_path"));
    QStringList cmd{*config.exe_path, config.config_file, QString::number(config.num_fext()),
                    QString::number(config.num_next()), config.thru_s4p};
    cmd += config.fext_files;
    cmd += config.next_files;
    // The noise file comes last, so leaving it out shifts no other argument.
    if (!missing(config.noise_file)) cmd << *config.noise_file;
    return cmd;
}

bool is_matlab_identifier(const QString& name) {
    if (name.isEmpty() || name.size() > 63) return false;
    // Plain ranges instead of QChar::isLetter, which also accepts letters outside ASCII.
    auto ascii_letter = [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    };
    if (!ascii_letter(name[0])) return false;
    for (QChar c : name) {
        if (!ascii_letter(c) && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')) &&
            c != QLatin1Char('_'))
            return false;
    }
    return true;
}

std::pair<QStringList, std::optional<QString>> build_cmd_mode_b(
    const models::RunConfig& config, const std::function<void(const QString&)>& on_diag,
    support::Seps seps) {
    if (missing(config.matlab_exe))
        throw support::InvalidValueError(QStringLiteral("Mode B 需要 matlab_exe"));
    const QString workbook_dir = support::path_parent(config.config_file, seps);

    QString script;
    QString func;
    if (!missing(config.script_file)) {
        script = *config.script_file;
        func = support::path_stem(script, seps);
    } else {
        script = support::path_join(workbook_dir, DEFAULT_ENGINE_SCRIPT, seps);
        func = support::path_stem(DEFAULT_ENGINE_SCRIPT);
    }
    // The name becomes MATLAB code: anything but a plain identifier would break
    // the statement or run something else.
    if (!is_matlab_identifier(func)) {
        throw support::InvalidValueError(
            QStringLiteral("Mode B 引擎脚本名不是合法的 MATLAB 函数名 (字母开头, 仅字母/数字/下划线, 最多 63 个字符): ") +
            support::repr_text(func));
    }

    QString script_dir = support::path_parent(script, seps);
    std::optional<QString> tmpdir;
    const QFileInfo info(script);
    // Only the folder directly above the script counts, in any case: x/Resources/a.m is copied,
    // resources/sub/a.m is not. A script that is not an existing file skips the copy, and the
    // statement is still built from its path.
    if (info.isFile() && support::py_lower(support::path_name(script_dir, seps)) ==
                             QStringLiteral("resources")) {
        QTemporaryDir dir(QDir(QDir::tempPath()).filePath(MODE_B_TMPDIR_PREFIX + QStringLiteral("XXXXXX")));
        if (!dir.isValid()) {
            throw support::OSError(QStringLiteral("无法创建临时目录: ") + dir.errorString());
        }
        // The folder must outlive this function, since MATLAB reads the copy later. From here on
        // removal is manual: by the handler below if the copy fails, otherwise by the caller.
        dir.setAutoRemove(false);
        const QString made = QDir::toNativeSeparators(dir.path());
        try {
            // The copy keeps the file name because MATLAB finds a function by the name of its
            // file, and `func` was taken from it.
            copy_keeping_times(script, made, support::path_name(script, seps));
        } catch (...) {
            QDir(made).removeRecursively();
            throw;
        }
        tmpdir = made;
        script_dir = made;
        // The message is only informative. An exception from the callback must not escape, or the
        // caller would never learn of the folder it has to remove.
        try {
            on_diag(QStringLiteral("[diag] .m 复制到临时目录避开 'resources' 保留名: ") + forward(made));
        } catch (...) {
        }
    }

    QStringList args{matlab_literal(config.config_file), QString::number(config.num_fext()),
                     QString::number(config.num_next()), matlab_literal(config.thru_s4p)};
    for (const QString& f : config.fext_files) args << matlab_literal(f);
    for (const QString& f : config.next_files) args << matlab_literal(f);
    if (!missing(config.noise_file)) args << matlab_literal(*config.noise_file);

    // addpath keeps the function reachable after cd has moved to the workbook's folder. The
    // closing exit ends the session once the call returns.
    const QString statement = QStringLiteral("addpath(") + matlab_literal(script_dir) +
                              QStringLiteral("); cd(") + matlab_literal(workbook_dir) +
                              QStringLiteral("); ") + func + QLatin1Char('(') +
                              args.join(QStringLiteral(", ")) + QStringLiteral("); exit");
    return {QStringList{*config.matlab_exe, QStringLiteral("-batch"), statement}, tmpdir};
}

Environment current_environment() {
    Environment env;
    const QStringList entries = QProcessEnvironment::systemEnvironment().toStringList();
    for (const QString& e : entries) {
        // Searching from index 1 skips a leading "=": the entry "=C:=C:\work" splits at index 3
        // into the name "=C:" and the value "C:\work".
        const qsizetype eq = e.indexOf(QLatin1Char('='), 1);  // "=C:" style names keep their "="
        if (eq < 0) continue;
        env.insert_or_assign(e.left(eq), e.mid(eq + 1));
    }
    return env;
}

Environment build_env_mode_a(const models::RunConfig& config, const Environment& base,
                             bool windows_rules) {
    Environment env = base;
    // Without a runtime path the base environment is returned unchanged.
    if (missing(config.mcr_path)) return env;
    const QString arch = windows_rules ? QStringLiteral("win64") : QStringLiteral("glnxa64");
    const QChar sep = windows_rules ? QLatin1Char('\\') : QLatin1Char('/');
    // One separator between the parts, none doubled; a root keeps its own.
    auto join = [&](QString a, const QString& b) {
        auto is_sep = [&](QChar c) { return c == sep || (windows_rules && c == QLatin1Char('/')); };
        // Without this test "C:\" would be cut to "C:" and the result would be "C:runtime", which
        // is relative to the drive's current folder. With it, "C:\" gives "C:\runtime", and
        // "C:\MCR\" gives "C:\MCR\runtime".
        auto is_drive_root = [&] { return windows_rules && a.size() == 3 && a[1] == QLatin1Char(':'); };
        while (a.size() > 1 && is_sep(a.back()) && !is_drive_root()) a.chop(1);
        if (a.isEmpty() || is_sep(a.back()) || (windows_rules && a.size() == 2 && a[1] == QLatin1Char(':')))
            return a + b;
        return a + sep + b;
    };
    const QString mcr = *config.mcr_path;
    const QString runtime = join(join(mcr, QStringLiteral("runtime")), arch);
    const QString bin = join(join(mcr, QStringLiteral("bin")), arch);

    // Windows ignores case in variable names, but the map may hold "Path" and "PATH" as two keys.
    // All spellings are dropped here, the first one's value is kept, and a single "PATH" is
    // written at the end, so the child cannot pick up a variant without the runtime folders.
    if (windows_rules) {
        QString previous;
        Environment out;
        bool placed = false;
        for (const auto& [name, value] : env) {
            if (name.compare(QStringLiteral("PATH"), Qt::CaseInsensitive) == 0) {
                if (!placed) previous = value;
                placed = true;
                continue;
            }
            out.insert_or_assign(name, value);
        }
        out.insert_or_assign(QStringLiteral("PATH"), runtime + QLatin1Char(';') + bin + QLatin1Char(';') + previous);
        return out;
    }
    // The name is matched exactly here, and the runtime folders go in front so that the loader
    // searches them before the earlier entries.
    const QString previous = env.value(QStringLiteral("LD_LIBRARY_PATH"), QString());
    env.insert_or_assign(QStringLiteral("LD_LIBRARY_PATH"),
                         runtime + QLatin1Char(':') + bin + QLatin1Char(':') + previous);
    return env;
}

Environment build_env_mode_a(const models::RunConfig& config) {
#ifdef _WIN32
    return build_env_mode_a(config, current_environment(), true);
#else
    return build_env_mode_a(config, current_environment(), false);
#endif
}

}  // namespace drovana

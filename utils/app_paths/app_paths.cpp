/*
 * Locates the shipped folders by working outward from the running executable, unless the
 * environment names the root. Nothing is cached: each call looks again, so a changed variable
 * takes effect at once.
 */
#include "utils/app_paths/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifdef _WIN32
#include <windows.h>
#else
#include <limits.h>
#include <unistd.h>
#endif

namespace app_paths {

namespace {

// Makes the path absolute against the working folder and resolves ".." textually:
// "/opt/app/bin/.." becomes "/opt/app".
QString clean(const QString& p) { return QDir::cleanPath(QDir(p).absolutePath()); }

QString os_executable_path() {
#ifdef _WIN32
    wchar_t buf[32768];
    DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
    // A result that fills the buffer means the path was cut off, so it counts as unknown.
    if (n == 0 || n >= std::size(buf)) return QString();
    return QString::fromWCharArray(buf, static_cast<qsizetype>(n));
#else
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return QString();
    // `readlink` adds no terminating zero, hence the explicit length.
    return QString::fromLocal8Bit(buf, n);
#endif
}

bool is_dir(const QString& p) { return QFileInfo(p).isDir(); }

}  // namespace

QString executable_dir() {
    if (QCoreApplication::instance()) {
        const QString d = QCoreApplication::applicationDirPath();
        if (!d.isEmpty()) return clean(d);
    }
    const QString exe = os_executable_path();
    if (!exe.isEmpty()) return clean(QFileInfo(exe).path());
    return clean(QDir::currentPath());
}

QString get_app_root() {
    // The override is not checked for existence.
    const QString env = qEnvironmentVariable(APP_ROOT_ENV);
    if (!env.isEmpty()) return clean(env);
    const QString exe_dir = executable_dir();
    const QString up = clean(exe_dir + QStringLiteral("/.."));
    for (const QString& candidate : {exe_dir, up}) {
        if (is_dir(candidate + QStringLiteral("/resources"))) return candidate;
    }
    return up;
}

QString get_resources_dir() { return get_app_root() + QStringLiteral("/resources"); }
QString get_demo_dir() { return get_app_root() + QStringLiteral("/demo"); }

}  // namespace app_paths

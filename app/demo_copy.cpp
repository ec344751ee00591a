/*
 * Redirects a scenario's file paths from the shipped resources folder to writable copies under a
 * user folder. use_copies passes each path entry through point_entry to point_at_copy, where
 * path_below decides whether the path lies in the folder and which relative part the copy keeps.
 * Errors travel back as text, and an empty optional means success.
 */
#include "app/demo_copy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace demo_copy {

namespace {

// Points `path` at its copy, made when missing; a path outside the resources
// folder stays. Returns the error text when the copy cannot be made.
std::optional<QString> point_at_copy(QString& path, const QString& resources, const QString& root) {
    const std::optional<QString> below = path_below(path, resources);
    if (!below)
        return std::nullopt;
    // With root "/u/demo", "ExcelConfigFiles/a.xlsx" becomes
    // "/u/demo/resources/ExcelConfigFiles/a.xlsx".
    const QString target = QDir(root).filePath(QStringLiteral("resources/") + *below);
    if (!QFileInfo::exists(target)) {
        const QString folder = QFileInfo(target).absolutePath();
        if (!QDir().mkpath(folder))
            return QStringLiteral("cannot create ") + folder;
        QFile source(path);
        if (!source.copy(target))
            return path + QStringLiteral(": ") + source.errorString();
        // QFile::copy carries the source's permissions over, so a read-only source would otherwise
        // give a copy the demo cannot write.
        QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    path = target;
    return std::nullopt;
}

// The same for a path held in the scenario.
std::optional<QString> point_entry(fennibar::Workspace& entry, const QString& resources, const QString& root) {
    if (!entry.is_string())
        return std::nullopt;
    QString path = QString::fromStdString(entry.get<std::string>());
    if (std::optional<QString> error = point_at_copy(path, resources, root))
        return error;
    entry = path.toStdString();
    return std::nullopt;
}

}  // namespace

std::optional<QString> path_below(const QString& path, const QString& folder) {
    // Both as '/'-separated clean paths, whichever separators they came with.
    const auto clean = [](const QString& p) {
        return QDir::cleanPath(QString(p).replace(QLatin1Char('\\'), QLatin1Char('/')));
    };
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    const QString p = clean(path);
    QString f = clean(folder);
    if (p.isEmpty() || f.isEmpty())
        return std::nullopt;
    // The closing slash makes the prefix end at a folder boundary: "/opt/res" must not match
    // "/opt/res2/a.xlsx".
    if (!f.endsWith(QLatin1Char('/')))
        f += QLatin1Char('/');
    // The folder itself is not below itself, so a path must be longer than the prefix.
    if (p.size() <= f.size() || !p.startsWith(f, cs))
        return std::nullopt;
    return p.mid(f.size());
}

QString copy_root() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("demo"));
}

std::optional<QString> use_copies(fennibar::Workspace& scenario, const QString& resources_dir, const QString& root) {
    // The scenario's paths are canonical; so must the folder be they are compared with.
    const QString canonical = QFileInfo(resources_dir).canonicalFilePath();
    // canonicalFilePath is empty for a folder that does not exist; the cleaned path then serves
    // for the comparison.
    const QString resources = canonical.isEmpty() ? QDir::cleanPath(resources_dir) : canonical;
    // Work goes on in a duplicate, so an error halfway leaves the caller's paths alone. Files
    // copied before the error stay on disk and are reused next time.
    fennibar::Workspace pointed = scenario;
    for (const char* key : {"config_file", "thru_file", "noise_file"})
        if (pointed.contains(key))
            if (std::optional<QString> error = point_entry(pointed[key], resources, root))
                return error;
    for (const char* key : {"fext_files", "next_files"})
        if (pointed.contains(key) && pointed[key].is_array())
            for (auto& entry : pointed[key])
                if (std::optional<QString> error = point_entry(entry, resources, root))
                    return error;
    scenario = std::move(pointed);
    return std::nullopt;
}

}  // namespace demo_copy

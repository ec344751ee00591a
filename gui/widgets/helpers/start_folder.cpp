/*
 * Keeps one folder for the whole process and checks it on each read, not when it is set, so a
 * folder that vanishes and comes back is used again.
 */
#include "gui/widgets/helpers/start_folder.h"

#include <QDir>
#include <QFileInfo>

namespace widget_helpers {

namespace {
QString& chosen_folder() {
    static QString folder;
    return folder;
}
}  // namespace

void set_start_folder(const QString& folder) { chosen_folder() = folder; }

QString start_folder() {
    const QString& folder = chosen_folder();
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return QDir::toNativeSeparators(QFileInfo(folder).absoluteFilePath());
    return QDir::toNativeSeparators(QDir::homePath());
}

// An absolute file_name is not joined to the folder; only its separators change.
QString in_start_folder(const QString& file_name) {
    return QDir::toNativeSeparators(QDir(start_folder()).filePath(file_name));
}

}  // namespace widget_helpers

#include "gui/dialogs/quindle/network_files.h"

#include "core/support/errors.h"
#include "core/support/paths.h"
#include "core/support/pyformat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

namespace quindle {

network::Network load_network(const QString& file_path) {
    if (!QFileInfo::exists(file_path)) throw support::FileNotFoundError(QStringLiteral("File not found: ") + file_path);
    return network::Network::from_file(file_path);
}

void save_network(const network::Network& network, const QString& file_path, const QStringList& comment_lines) {
    const QString folder = support::path_parent(file_path);
    if (!QDir().mkpath(folder))
        throw support::OSError(QStringLiteral("Cannot create the folder ") + support::repr_text(folder));
    if (comment_lines.isEmpty()) {
        network.write_touchstone(file_path);
        return;
    }
    // The writer's file is made aside under the same name, then put in place
    // behind the comments in one step: the file at file_path is either the old
    // one or the whole new one.
    QTemporaryDir staging;
    if (!staging.isValid())
        throw support::OSError(QStringLiteral("Cannot create a temporary folder: ") + staging.errorString());
    const QString staged = staging.filePath(QFileInfo(file_path).fileName());
    network.write_touchstone(staged);
    QFile in(staged);
    if (!in.open(QIODevice::ReadOnly))
        throw support::OSError(QStringLiteral("Cannot read ") + support::repr_text(staged) + QStringLiteral(": ") + in.errorString());
    QByteArray text;
    for (const QString& line : comment_lines) text += "! " + line.toUtf8() + '\n';
    text += in.readAll();
    // Unbuffered, so that a short write is seen before commit() puts the file in place.
    QSaveFile out(file_path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || out.write(text) != text.size() || !out.commit())
        throw support::OSError(QStringLiteral("Cannot write ") + support::repr_text(file_path) + QStringLiteral(": ") + out.errorString());
}

QString format_freq(double freq_hz) {
    if (freq_hz >= 1e9) return support::format_general(freq_hz / 1e9, 4) + QStringLiteral(" GHz");
    if (freq_hz >= 1e6) return support::format_general(freq_hz / 1e6, 4) + QStringLiteral(" MHz");
    if (freq_hz >= 1e3) return support::format_general(freq_hz / 1e3, 4) + QStringLiteral(" kHz");
    return support::format_general(freq_hz, 4) + QStringLiteral(" Hz");
}

}  // namespace quindle

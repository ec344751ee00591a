/*
 * Writes through a QSaveFile and turns a failed open, short write or failed commit into an
 * OSError.
 */
#include "core/support/safe_save.h"

#include "core/support/errors.h"

#include <QSaveFile>

namespace support {

namespace {

[[noreturn]] void fail(const QString& path, const QString& why) {
    throw OSError(QStringLiteral("cannot write %1: %2").arg(path, why));
}

}  // namespace

void save_file_atomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) fail(path, file.errorString());
    if (file.write(bytes) != bytes.size()) {
        // The reason is read before cancelWriting, so that the cancelling cannot replace it.
        const QString why = file.errorString();
        file.cancelWriting();
        fail(path, why);
    }
    if (!file.commit()) fail(path, file.errorString());
}

}  // namespace support

#pragma once
// Saving a whole file safely: the bytes go to a temporary file beside the
// target, which replaces the old file only once it is complete. A failure at
// any step leaves the old file as it was and removes the temporary file.

#include <QByteArray>
#include <QString>

namespace support {

// Writes `bytes` as the whole content of `path`. Throws OSError with the path
// and the system's description of the failure ("cannot write <path>: <why>").
void save_file_atomically(const QString& path, const QByteArray& bytes);

}  // namespace support

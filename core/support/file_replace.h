#pragma once
// Replacing a file's contents so that the file holds either its old bytes or
// all of the new ones, also when the disk fills up or the machine stops.

#include <QByteArray>
#include <QString>

namespace support {

// The error of an operating-system call that failed with `err` on `path`:
// "[Errno 28] No space left on device: '<path>'", a FileNotFoundError for
// ENOENT, a PermissionError for EACCES and EPERM, an OSError otherwise.
[[noreturn]] void raise_os_error(int err, const QString& path);

// Writes `data` into a new file beside `path` (beside the file a symbolic link
// leads to), with the permission bits of the file it replaces, checks that every
// byte was written, flushes the file to the disk and only then renames it over
// the old one. On any failure the new file is removed, `path` keeps its bytes
// and the error is raised as by raise_os_error (a full disk: OSError, ENOSPC).
// An existing file that may not be written is refused with a PermissionError.
void replace_file(const QString& path, const QByteArray& data);

}  // namespace support

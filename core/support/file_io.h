#pragma once
// Files read whole, and written so that a full disk or a stop of the machine
// never leaves a half-written file in the place of a whole one: every write is
// checked byte for byte and flushed to the disk before the file counts as
// written.

#include <QByteArray>
#include <QString>

namespace support {

// The error of an operating-system call that failed with `err` on `path`:
// "[Errno 28] No space left on device: '<path>'", a FileNotFoundError for
// ENOENT, a PermissionError for EACCES and EPERM, an OSError otherwise.
[[noreturn]] void raise_os_error(int err, const QString& path);

// The whole contents of the file; errors as by raise_os_error.
QByteArray read_file(const QString& path);

// Writes `data` into a new file beside `path` (beside the file a symbolic link
// leads to), with the permission bits of the file it replaces, checks that every
// byte was written, flushes the file to the disk and only then renames it over
// the old one. On any failure the new file is removed, `path` keeps its bytes
// and the error is raised as by raise_os_error (a full disk: OSError, ENOSPC).
// An existing file that may not be written is refused with a PermissionError.
void replace_file(const QString& path, const QByteArray& data);

// Copies `from` to `to`, where nothing may exist yet (EEXIST naming `to`
// otherwise), with its permission bits and modification time, every byte
// checked and flushed to the disk. On any failure the partial copy is removed;
// errors name the file they concern.
void copy_file_new(const QString& from, const QString& to);

}  // namespace support

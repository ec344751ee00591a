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

// The file that writing to `path` changes: `path` itself unless its last step
// is a symbolic link; a link, and a chain of them, is followed as the system
// follows it (a relative target from the folder the link really is in), also
// a dangling one, so that the links stay links. A path reached through a link
// is absolute, its folders resolved.
QString write_target(const QString& path);

// Writes `data` into a new file beside write_target(path), with the permission
// bits, owner and group of the file it replaces, checks that every byte was
// written, flushes the file to the disk and only then renames it over the old
// one. On any failure the new file is removed, `path` keeps its bytes and the
// error is raised as by raise_os_error (a full disk: OSError, ENOSPC).
// An existing file that may not be written is refused with a PermissionError.
//
// An existing file is written in place instead where a new file cannot take its
// place unchanged: it has further names (hard links), its owner or group cannot
// be given to a new file, or its folder takes no new name (no write permission,
// or a sticky folder for another user's file). The old bytes are kept in memory
// and the room for the new ones is reserved before the first byte is written,
// so a full disk changes nothing and any other failure puts the old bytes back;
// only a stop of the machine during such a write can leave it half-written.
void replace_file(const QString& path, const QByteArray& data);

// Copies `from` to `to`, where nothing may exist yet (EEXIST naming `to`
// otherwise), with its permission bits and modification time, every byte
// checked and flushed to the disk. On any failure the partial copy is removed;
// errors name the file they concern.
void copy_file_new(const QString& from, const QString& to);

}  // namespace support

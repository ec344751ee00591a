#pragma once
// Path texts, taken apart the way pathlib does it. With `Seps::Both`, "\" counts
// as a separator beside "/" (Windows paths and paths that came from Windows);
// `Seps::Native` is "/" alone here and both on Windows.

#include <QString>

namespace support {

enum class Seps { Native, Slash, Both };

// The last component ("c.tar.gz" of "a/b/c.tar.gz"); "" for a root or an empty text.
QString path_name(const QString& p, Seps seps = Seps::Native);
// The last suffix of the name, with its dot (".gz"); "" for ".bashrc", "a." and "a".
QString path_suffix(const QString& p, Seps seps = Seps::Native);
// The name without its last suffix ("c.tar").
QString path_stem(const QString& p, Seps seps = Seps::Native);
// The path with the last suffix of its name replaced (suffix with its dot, or "").
QString path_with_suffix(const QString& p, const QString& suffix, Seps seps = Seps::Native);
// The folder part: "a/b" of "a/b/c"; "." for a bare name; the root for a root.
QString path_parent(const QString& p, Seps seps = Seps::Native);
// Joins like os.path.join: an absolute part replaces what came before.
QString path_join(const QString& base, const QString& part, Seps seps = Seps::Native);
// True for "/x", and with Seps::Both also for "\x", "C:\x" and "C:/x".
bool path_is_absolute(const QString& p, Seps seps = Seps::Native);
// Collapses separators, "." and "name/.." pairs; leading ".." of a relative path
// stays, ".." at the root is dropped. The result uses "/" (or "\" with Seps::Both
// on Windows-style input that holds a drive or a backslash).
QString path_normalize(const QString& p, Seps seps = Seps::Native);

}  // namespace support

#include "core/support/file_io.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <QSaveFile>
#include <filesystem>
#include <system_error>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/support/errors.h"
#include "core/support/pyformat.h"

namespace support {

void raise_os_error(int err, const QString& path) {
    const QString text = QStringLiteral("[Errno %1] %2: %3")
                             .arg(err)
                             .arg(QString::fromLocal8Bit(std::strerror(err)))
                             .arg(repr_text(path));
    if (err == ENOENT) throw FileNotFoundError(text);
    if (err == EACCES || err == EPERM) throw PermissionError(text);
    throw OSError(text);
}

QByteArray read_file(const QString& path) {
#ifdef _WIN32
    FILE* f = _wfopen(path.toStdWString().c_str(), L"rb");
#else
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
#endif
    if (!f) raise_os_error(errno, path);
    std::unique_ptr<FILE, int (*)(FILE*)> guard(f, &std::fclose);
    QByteArray data;
    char buf[65536];
    for (;;) {
        const size_t n = std::fread(buf, 1, sizeof buf, f);
        if (n > 0) data.append(buf, static_cast<qsizetype>(n));
        if (n < sizeof buf) {
            if (std::ferror(f)) raise_os_error(errno ? errno : EIO, path);
            break;
        }
    }
    return data;
}

namespace {

// The file that writing to `path` changes: symbolic links are followed, also a
// dangling one, so that the link itself stays a link.
QString final_target(const QString& path) {
    QString target = path;
    for (int depth = 0; depth < 40; ++depth) {
        const QFileInfo info(target);
        if (!info.isSymLink()) break;
        target = info.symLinkTarget();
    }
    return target;
}

}  // namespace

#ifdef _WIN32

void replace_file(const QString& path, const QByteArray& data) {
    // Unbuffered, every write reaches the system at once and its failure is
    // recorded, so commit() refuses to replace the file after a short write.
    QSaveFile file(final_target(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        const QFileInfo info(path);
        raise_os_error((info.exists() && !info.isWritable()) || !QFileInfo(info.absolutePath()).isWritable()
                           ? EACCES
                           : EIO,
                       path);
    }
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        raise_os_error(ENOSPC, path);
    }
    if (!file.commit()) raise_os_error(EIO, path);
}

void copy_file_new(const QString& from, const QString& to) {
    namespace fs = std::filesystem;
    const fs::path src(from.toStdWString()), dst(to.toStdWString());
    std::error_code ec;
    const fs::file_status src_status = fs::status(src, ec);
    if (ec) raise_os_error(ec.value(), from);
    fs::copy_file(src, dst, fs::copy_options::none, ec);
    if (ec) {
        const int err = ec.value();
        if (err != EEXIST) fs::remove(dst, ec);
        raise_os_error(err, err == EEXIST ? to : from);
    }
    fs::permissions(dst, src_status.permissions(), fs::perm_options::replace, ec);
    if (!ec) {
        const auto mtime = fs::last_write_time(src, ec);
        if (!ec) fs::last_write_time(dst, mtime, ec);
    }
    if (ec) {
        const int err = ec.value();
        fs::remove(dst, ec);
        raise_os_error(err, to);
    }
}

#else

namespace {

// A file being written: closed, and removed unless kept, when it goes.
class NewFile {
public:
    NewFile() = default;
    ~NewFile() {
        if (fd >= 0) ::close(fd);
        if (!name.isEmpty()) ::unlink(name.constData());
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Writes all of `data`; a write that stops short is an error.
    void write_all(const QByteArray& data, const QString& shown) {
        const char* p = data.constData();
        qsizetype left = data.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, static_cast<size_t>(std::min<qsizetype>(left, qsizetype(1) << 30)));
            if (n < 0) {
                if (errno == EINTR) continue;
                raise_os_error(errno, shown);
            }
            if (n == 0) raise_os_error(ENOSPC, shown);
            p += n;
            left -= n;
        }
    }
    // Flushes the file to the disk and closes it.
    void finish(const QString& shown) {
        if (::fsync(fd) != 0) raise_os_error(errno, shown);
        const int f = std::exchange(fd, -1);
        if (::close(f) != 0) raise_os_error(errno, shown);
    }
    void keep() { name.clear(); }

    int fd = -1;
    QByteArray name;  // removed when the object goes, unless kept
};

// Flushes a folder's entries (a rename or a new name in it) to the disk. The
// files themselves are complete by then whatever this gives.
void sync_folder_of(const QByteArray& file) {
    const qsizetype slash = file.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : file.left(slash);
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

void replace_file(const QString& path, const QByteArray& data) {
    const QByteArray target = QFile::encodeName(final_target(path));
    struct stat old_st;
    const bool exists = ::stat(target.constData(), &old_st) == 0;
    if (!exists && errno != ENOENT) raise_os_error(errno, path);
    if (exists) {
        if (S_ISDIR(old_st.st_mode)) raise_os_error(EISDIR, path);
        // A file the user made read-only stays as it is.
        if (::access(target.constData(), W_OK) != 0) raise_os_error(errno, path);
    }

    // A new name in the same folder, so that the rename replaces the file in one step.
    NewFile out;
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100 && out.fd < 0; ++attempt) {
        QByteArray name = target + '.';
        for (int i = 0; i < 8; ++i) name += kChars[QRandomGenerator::global()->bounded(62)];
        // A new file gets the usual bits (0666 less the umask); a replacement
        // those of the file it replaces, set below.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
        if (fd >= 0) {
            out.fd = fd;
            out.name = name;
        } else if (errno != EEXIST) {
            raise_os_error(errno, path);
        }
    }
    if (out.fd < 0) raise_os_error(EEXIST, path);
    if (exists && ::fchmod(out.fd, old_st.st_mode & 07777) != 0) raise_os_error(errno, path);

    // Every byte is on the disk before the new file takes the old one's name.
    out.write_all(data, path);
    out.finish(path);
    if (::rename(out.name.constData(), target.constData()) != 0) raise_os_error(errno, path);
    out.keep();
    sync_folder_of(target);
}

void copy_file_new(const QString& from, const QString& to) {
    const QByteArray data = read_file(from);
    struct stat st;
    if (::stat(QFile::encodeName(from).constData(), &st) != 0) raise_os_error(errno, from);
    const QByteArray dst = QFile::encodeName(to);
    NewFile out;
    out.fd = ::open(dst.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out.fd < 0) raise_os_error(errno, to);
    out.name = dst;
    if (::fchmod(out.fd, st.st_mode & 07777) != 0) raise_os_error(errno, to);
    out.write_all(data, to);
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    if (::futimens(out.fd, times) != 0) raise_os_error(errno, to);
    out.finish(to);
    out.keep();
    sync_folder_of(dst);
}

#endif

}  // namespace support

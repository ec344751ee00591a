#include "core/support/file_replace.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <QSaveFile>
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

#else

namespace {

// The new file beside the old one: closed and removed unless it was renamed.
class NewFile {
public:
    explicit NewFile(QByteArray name) : name_(std::move(name)) {}
    ~NewFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!name_.isEmpty()) ::unlink(name_.constData());
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    int fd_ = -1;
    QByteArray name_;
};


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
    NewFile out{QByteArray()};
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100 && out.fd_ < 0; ++attempt) {
        QByteArray name = target + '.';
        for (int i = 0; i < 8; ++i) name += kChars[QRandomGenerator::global()->bounded(62)];
        // A new file gets the usual bits (0666 less the umask); a replacement
        // those of the file it replaces, set below.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
        if (fd >= 0) {
            out.fd_ = fd;
            out.name_ = name;
        } else if (errno != EEXIST) {
            raise_os_error(errno, path);
        }
    }
    if (out.fd_ < 0) raise_os_error(EEXIST, path);
    if (exists && ::fchmod(out.fd_, old_st.st_mode & 07777) != 0) raise_os_error(errno, path);

    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(out.fd_, p, static_cast<size_t>(std::min<qsizetype>(left, qsizetype(1) << 30)));
        if (n < 0) {
            if (errno == EINTR) continue;
            raise_os_error(errno, path);
        }
        if (n == 0) raise_os_error(ENOSPC, path);
        p += n;
        left -= n;
    }
    // Every byte is on the disk before the new file takes the old one's name.
    if (::fsync(out.fd_) != 0) raise_os_error(errno, path);
    const int fd = out.fd_;
    out.fd_ = -1;
    if (::close(fd) != 0) raise_os_error(errno, path);
    if (::rename(out.name_.constData(), target.constData()) != 0) raise_os_error(errno, path);
    out.name_.clear();

    // The rename reaches the disk with its folder; the file is complete by now
    // whatever this gives.
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
    const int dir_fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
}

#endif

}  // namespace support

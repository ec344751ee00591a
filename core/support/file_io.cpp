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

#ifdef _WIN32

// Links followed as Qt reads them.
QString write_target(const QString& path) {
    QString target = path;
    for (int depth = 0; depth < 40; ++depth) {
        const QFileInfo info(target);
        if (!info.isSymLink()) break;
        target = info.symLinkTarget();
    }
    return target;
}

void replace_file(const QString& path, const QByteArray& data) {
    // Unbuffered, every write reaches the system at once and its failure is
    // recorded, so commit() refuses to replace the file after a short write.
    QSaveFile file(write_target(path));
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

// Writes all of `data` at the file offset of `fd`; a write that stops short is an error.
void write_all(int fd, const QByteArray& data, const QString& shown) {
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

    void write_all(const QByteArray& data, const QString& shown) { support::write_all(fd, data, shown); }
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

// The folder part of a file's path, without the last slash ("." for none).
QByteArray folder_of(const QByteArray& file) {
    const qsizetype slash = file.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : file.left(slash);
}

// Flushes a folder's entries (a rename or a new name in it) to the disk. The
// files themselves are complete by then whatever this gives.
void sync_folder_of(const QByteArray& file) {
    const int fd = ::open(folder_of(file).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// `file` with its folder part as the system resolves it (links and ".." steps);
// as it is where the folder cannot be resolved.
QByteArray with_real_folder(const QByteArray& file) {
    const qsizetype slash = file.lastIndexOf('/');
    const QByteArray name = file.mid(slash + 1);
    std::unique_ptr<char, void (*)(void*)> real(::realpath(folder_of(file).constData(), nullptr), &std::free);
    if (!real) return file;
    const QByteArray folder(real.get());
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// The text of the symbolic link `link`; empty when it cannot be read.
QByteArray link_text(const QByteArray& link) {
    QByteArray buf(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlink(link.constData(), buf.data(), static_cast<size_t>(buf.size()));
        if (n < 0) return {};
        if (n < buf.size()) return buf.left(n);
        buf.resize(buf.size() * 2);
    }
}

// The prefix of a new file's name beside `target`, "<name>." with the name cut
// (at a character boundary) so that the prefix and 8 further characters stay
// within the folder's limit on a name's length.
QByteArray new_name_prefix(const QByteArray& target) {
    constexpr qsizetype kSuffix = 1 + 8;
    const qsizetype slash = target.lastIndexOf('/');
    QByteArray name = target.mid(slash + 1);
    const long limit = ::pathconf(folder_of(target).constData(), _PC_NAME_MAX);
    const qsizetype room = (limit > kSuffix ? limit : 255) - kSuffix;
    if (name.size() > room) {
        qsizetype cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.truncate(cut);
    }
    return target.left(slash + 1) + name + '.';
}

// Replaces `target` by a new file that takes its name. Returns false, having
// changed nothing, where the new file cannot stand in for the old one: the
// folder takes no new file, or the old file's owner and group cannot be given
// to the new one (which also covers another user's file in a sticky folder,
// whose rename the system would refuse).
bool replace_by_rename(const QByteArray& target, const struct stat* old_st, const QByteArray& data,
                       const QString& shown) {
    NewFile out;
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const QByteArray prefix = new_name_prefix(target);
    for (int attempt = 0; attempt < 100 && out.fd < 0; ++attempt) {
        QByteArray name = prefix;
        for (int i = 0; i < 8; ++i) name += kChars[QRandomGenerator::global()->bounded(62)];
        // A new file gets the usual bits (0666 less the umask); a replacement
        // those of the file it replaces, set below.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, old_st ? 0600 : 0666);
        if (fd >= 0) {
            out.fd = fd;
            out.name = name;
        } else if (old_st && (errno == EACCES || errno == EPERM)) {
            return false;
        } else if (errno != EEXIST) {
            raise_os_error(errno, shown);
        }
    }
    if (out.fd < 0) raise_os_error(EEXIST, shown);
    if (old_st) {
        struct stat new_st;
        if (::fstat(out.fd, &new_st) != 0) raise_os_error(errno, shown);
        if ((new_st.st_uid != old_st->st_uid || new_st.st_gid != old_st->st_gid) &&
            ::fchown(out.fd, old_st->st_uid, old_st->st_gid) != 0)
            return false;
        // After the owner: a change of owner clears the set-id bits.
        if (::fchmod(out.fd, old_st->st_mode & 07777) != 0) raise_os_error(errno, shown);
    }

    // Every byte is on the disk before the new file takes the old one's name.
    out.write_all(data, shown);
    out.finish(shown);
    if (::rename(out.name.constData(), target.constData()) != 0) raise_os_error(errno, shown);
    out.keep();
    sync_folder_of(target);
    return true;
}

// Writes `data` over the bytes of the existing file `target`. The old bytes are
// read first and the room for the new ones reserved, so a full disk fails
// before anything changes; any failure after that writes the old bytes back.
void write_in_place(const QByteArray& target, const QByteArray& data, const QString& shown) {
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    };
    const int fd = ::open(target.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) raise_os_error(errno, shown);
    const Closer closer{fd};
    QByteArray old;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) raise_os_error(errno, shown);
        if (n == 0) break;
        old.append(buf, n);
    }
    bool writing = false;
    try {
        if (data.size() > old.size()) {
            const int err = ::posix_fallocate(fd, 0, static_cast<off_t>(data.size()));
            if (err != 0) raise_os_error(err, shown);
        }
        if (::lseek(fd, 0, SEEK_SET) != 0) raise_os_error(errno, shown);
        writing = true;
        write_all(fd, data, shown);
        if (::ftruncate(fd, static_cast<off_t>(data.size())) != 0) raise_os_error(errno, shown);
        if (::fsync(fd) != 0) raise_os_error(errno, shown);
    } catch (const Error&) {
        // The old bytes go back into the room they had, and the file to its old
        // size; the error that led here is the one to tell, whatever this gives.
        try {
            if (writing && ::lseek(fd, 0, SEEK_SET) == 0) write_all(fd, old, shown);
        } catch (const Error&) {
        }
        if (::ftruncate(fd, static_cast<off_t>(old.size())) == 0) ::fsync(fd);
        throw;
    }
}

}  // namespace

QString write_target(const QString& path) {
    QByteArray file = QFile::encodeName(path);
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (::lstat(file.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return depth == 0 ? path : QFile::decodeName(file);
        const QByteArray link = link_text(file);
        if (link.isEmpty()) return QFile::decodeName(file);
        // A relative target counts from the folder the link is really in.
        file = with_real_folder(link.startsWith('/') ? link : folder_of(with_real_folder(file)) + '/' + link);
    }
    raise_os_error(ELOOP, path);
}

void replace_file(const QString& path, const QByteArray& data) {
    const QByteArray target = QFile::encodeName(write_target(path));
    struct stat old_st;
    const bool exists = ::stat(target.constData(), &old_st) == 0;
    if (!exists && errno != ENOENT) raise_os_error(errno, path);
    if (!exists) {
        replace_by_rename(target, nullptr, data, path);
        return;
    }
    if (S_ISDIR(old_st.st_mode)) raise_os_error(EISDIR, path);
    // A file the user made read-only stays as it is.
    if (::access(target.constData(), W_OK) != 0) raise_os_error(errno, path);
    // A file with further names is changed for all of them.
    if (old_st.st_nlink > 1 || !replace_by_rename(target, &old_st, data, path)) write_in_place(target, data, path);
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

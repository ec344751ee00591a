#pragma once
// A small file system for tests that fill the disk during a write: a tmpfs
// mounted on a temporary folder (which needs root), whose free space a test sets
// to any page count. Tests skip with why() where it cannot be mounted.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace test_support {

constexpr qint64 kPage = 4096;

// A tmpfs of `size` bytes mounted on a temporary folder, unmounted when the
// object goes, whatever the test did.
class SmallDisk {
public:
    explicit SmallDisk(qint64 size) {
        if (::geteuid() != 0) {
            why_ = QStringLiteral("mounting a small file system needs root");
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(size);
        if (::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", 0, options.constData()) != 0) {
            why_ = QStringLiteral("cannot mount a tmpfs here: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk() {
        if (mounted_ && ::umount2(QFile::encodeName(dir_.path()).constData(), 0) != 0)
            ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const QString& why() const { return why_; }
    QString file(const QString& name) const { return dir_.filePath(name); }
    QStringList entries() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden); }

    // Takes all free space but `free_bytes` (a multiple of the page size).
    void leave_free(qint64 free_bytes) {
        release();
        const QByteArray name = QFile::encodeName(file(QStringLiteral("filler")));
        filler_ = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(filler_, 0);
        const QByteArray chunk(kPage, 'f');
        qint64 total = 0;
        for (;;) {
            const ssize_t n = ::write(filler_, chunk.constData(), static_cast<size_t>(chunk.size()));
            if (n <= 0) break;
            total += n;
        }
        ASSERT_EQ(errno, ENOSPC);
        ASSERT_GE(total, free_bytes);
        ASSERT_EQ(::ftruncate(filler_, total - free_bytes), 0);
    }
    void release() {
        if (filler_ < 0) return;
        ::close(filler_);
        filler_ = -1;
        QFile::remove(file(QStringLiteral("filler")));
    }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
    QString why_;
    int filler_ = -1;
};

inline qint64 pages(qint64 bytes) { return (bytes + kPage - 1) / kPage; }

}  // namespace test_support

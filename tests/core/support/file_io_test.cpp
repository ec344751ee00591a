// Whole-file saving through a new file that is flushed and renamed over the old one.

#include "core/support/file_io.h"

#include "core/support/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

TEST(ReplaceFile, ReplacesTheFileWithoutWritingIntoTheOldOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath("out.txt");
    support::replace_file(path, "first");
    EXPECT_EQ(read(path), "first");
#ifdef Q_OS_UNIX
    // The old file, still open, keeps the old bytes: the new content went into
    // a new file that took the name, the old one was not truncated.
    QFile old_file(path);
    ASSERT_TRUE(old_file.open(QIODevice::ReadOnly));
    support::replace_file(path, QByteArray("second, longer"));
    EXPECT_EQ(read(path), "second, longer");
    EXPECT_EQ(old_file.readAll(), "first");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.txt"});  // no leftovers
#endif
    support::replace_file(path, QByteArray());
    EXPECT_EQ(QFile(path).size(), 0);
}

TEST(ReplaceFile, FailureNamesThePathAndLeavesNothingBehind) {
    QTemporaryDir dir;
    const QString path = dir.filePath("missing/out.txt");
    try {
        support::replace_file(path, "x");
        FAIL() << "no error";
    } catch (const support::OSError& e) {
        EXPECT_TRUE(e.message().startsWith("[Errno ")) << e.what();
        EXPECT_TRUE(e.message().contains(path)) << e.what();
    }
    // A folder in the file's place: the folder stays as it was.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("taken")));
    EXPECT_THROW(support::replace_file(dir.filePath("taken"), "x"), support::OSError);
    EXPECT_TRUE(QFileInfo(dir.filePath("taken")).isDir());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{});
}

}  // namespace

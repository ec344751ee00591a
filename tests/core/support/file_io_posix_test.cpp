// Whole-file saving on POSIX systems: writes through symbolic links, files
// that a rename would change in more than their bytes (further names, owner,
// group, the folder's permissions), long names, and a full disk on both ways
// of writing.

#include "core/support/file_io.h"

#include "core/support/errors.h"
#include "tests/support/small_disk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A file that cannot be opened gives a marker text, so that it cannot pass for an empty one in a
// comparison.
QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// A failed ASSERT leaves only this helper; the calling test records the failure and goes on.
void write(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
}

// The bytes POSIX calls take. The array is a temporary, so constData() is used only within the
// same full expression.
QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Follows links, so it describes the file itself; after a failed call the result is all zeros.
struct stat stat_of(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(native(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// ---------------------------------------------------------------- links

struct LinkCase {
    const char* what;
    // A relative text is resolved from the folder that really holds the link, not from the path
    // used to reach it.
    std::vector<std::pair<const char*, const char*>> links;  // link -> its text
    std::vector<const char*> files;                          // each holding its own name
    const char* written;                                     // the path given to the write
    const char* changed;                                     // the file that must change
};

TEST(ReplaceFileLinks, TheFileTheLinksLeadToChangesAndNothingElse) {
    // The first two cases hold a decoy that is hit if ".." is collapsed as text. current/cfg.xlsx
    // is really releases/v3/cfg.xlsx, whose ../shared/cfg.xlsx means releases/shared/cfg.xlsx;
    // read against "current" it would be shared/cfg.xlsx. Likewise hop/step.xlsx is
    // deep/er/step.xlsx, so ../final.xlsx means deep/final.xlsx and not final.xlsx.
    const std::vector<LinkCase> cases{
        {"a folder link, then a file link with \"..\"",
         {{"current", "releases/v3"}, {"releases/v3/cfg.xlsx", "../shared/cfg.xlsx"}},
         {"releases/shared/cfg.xlsx", "shared/cfg.xlsx"},
         "current/cfg.xlsx",
         "releases/shared/cfg.xlsx"},
        {"a chain of relative links through a folder link",
         {{"in/cfg.xlsx", "../hop/step.xlsx"}, {"hop", "deep/er"}, {"deep/er/step.xlsx", "../final.xlsx"}},
         {"deep/final.xlsx", "final.xlsx"},
         "in/cfg.xlsx",
         "deep/final.xlsx"},
        {"a dangling link makes the file it names",
         {{"cfg.xlsx", "store/../store/made.xlsx"}},
         {},
         "cfg.xlsx",
         "store/made.xlsx"},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        for (const char* d : {"releases/v3", "releases/shared", "shared", "in", "deep/er", "store"})
            ASSERT_TRUE(QDir(dir.path()).mkpath(QString::fromLatin1(d)));
        // With its own name as content, a file written by mistake is recognised below.
        for (const char* f : c.files) write(dir.filePath(QString::fromLatin1(f)), f);
        for (const auto& [link, text] : c.links)
            ASSERT_EQ(::symlink(text, native(dir.filePath(QString::fromLatin1(link))).constData()), 0) << link;

        const QString written = dir.filePath(QString::fromLatin1(c.written));
        const QString changed = dir.filePath(QString::fromLatin1(c.changed));
        // Only the folder is made canonical: in the dangling case the file does not exist yet and
        // has no canonical path of its own.
        EXPECT_EQ(support::write_target(written), QFileInfo(changed).absoluteDir().canonicalPath() + '/' +
                                                      QFileInfo(changed).fileName());
        support::replace_file(written, "new bytes");
        EXPECT_EQ(read(changed), "new bytes");
        for (const char* f : c.files)
            if (QString::fromLatin1(f) != QString::fromLatin1(c.changed))
                EXPECT_EQ(read(dir.filePath(QString::fromLatin1(f))), QByteArray(f)) << f;
        // readlink fails on a regular file, so this also catches a write that replaced a link
        // instead of following it.
        for (const auto& [link, text] : c.links) {
            const QString l = dir.filePath(QString::fromLatin1(link));
            // readlink adds no terminator; the zero fill and the byte held back supply it.
            char buf[256] = {};
            EXPECT_EQ(::readlink(native(l).constData(), buf, sizeof buf - 1), qsizetype(std::strlen(text))) << link;
            EXPECT_STREQ(buf, text);
        }
    }
}

TEST(ReplaceFileLinks, PathsWithoutALinkAtTheEndStayAsGiven) {
    QTemporaryDir dir;
    ASSERT_EQ(::symlink("sub", native(dir.filePath("folder")).constData()), 0);
    // A link in the middle of the path is left alone, ".." is not tidied away, and a missing file
    // is no error.
    for (const QString& p : {dir.filePath("folder/cfg.xlsx"), QStringLiteral("relative/../cfg.xlsx"), dir.filePath("none")})
        EXPECT_EQ(support::write_target(p), p);
    // A link to itself never leads to a file, so resolving it has to end in an error.
    ASSERT_EQ(::symlink("loop", native(dir.filePath("loop")).constData()), 0);
    EXPECT_THROW(support::write_target(dir.filePath("loop")), support::OSError);
}

// ---------------------------------------------------------------- owner, links, folders

// Runs `fn` in a child process that has given up root for the user nobody; the
// error it raised, empty when there was none.
std::string as_nobody(const std::function<void()>& fn) {
    const passwd* pw = ::getpwnam("nobody");
    if (!pw) return "no user nobody";
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        std::string error;
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) {
            error = "cannot become nobody";
        } else {
            try {
                fn();
            } catch (const std::exception& e) {
                error = e.what();
                if (error.empty()) error = "error";
            }
        }
        // The error travels as text through the pipe, since the child's memory is its own. _exit
        // skips destructors and exit handlers, so the child cannot remove the parent's temporary
        // folder or run on into the remaining tests.
        if (!error.empty() && ::write(out[1], error.data(), error.size()) < 0) ::_exit(2);
        ::_exit(0);
    }
    ::close(out[1]);
    // The parent's write end had to be closed first, or the read loop would never see the end of
    // the pipe. Reading comes before waitpid so that a child blocked on a full pipe cannot hang
    // both.
    std::string error;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) error.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) error += " (child ended abnormally)";
    return error;
}

struct KeepCase {
    const char* what;
    bool by_nobody;      // written by the user nobody, else by root
    // Set with chmod, so the umask does not alter it.
    mode_t folder_mode;  // of the file's folder, owned by root
    bool nobodys_file;   // the file belongs to nobody:nogroup, else to root
    mode_t file_mode;
    bool second_name;    // a hard link beside it
    QString name;
};

TEST(ReplaceFileKeeps, OwnerGroupModeAndFurtherNames) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
    const passwd* pw = ::getpwnam("nobody");
    if (!pw) GTEST_SKIP() << "no user nobody";
    // 255 bytes is the usual limit for a file name on Linux, so a temporary name made by adding to
    // this one would not fit.
    const QString long_ascii(255, QLatin1Char('n'));
    const QString long_utf8 = QString(127, QChar(0xE9));  // 254 bytes in UTF-8
    // A plain rename would go wrong in several of these: it would split the second name from the
    // file, or leave the file owned by whoever wrote it. In the folder without write permission
    // nobody cannot create a file, and in the sticky one nobody cannot replace root's, though the
    // 0666 file itself may be written.
    const std::vector<KeepCase> cases{
        {"a file with a second name", false, 0755, false, 0644, true, "cfg.xlsx"},
        {"another user's 0640 file, written by root", false, 0755, true, 0640, false, "cfg.xlsx"},
        {"root's shared file, written by nobody in an open folder", true, 0777, false, 0666, false, "cfg.xlsx"},
        {"a folder without write permission", true, 0755, false, 0666, false, "cfg.xlsx"},
        {"a sticky folder", true, 01777, false, 0666, false, "cfg.xlsx"},
        {"a name of 247 bytes", false, 0755, false, 0644, false, QString(247, QLatin1Char('n'))},
        {"a name of 255 bytes", false, 0755, false, 0644, false, long_ascii},
        {"a name of 254 bytes in two-byte characters", false, 0755, false, 0644, false, long_utf8},
    };
    for (const KeepCase& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir top;
        // QTemporaryDir makes a folder only its owner may enter; nobody has to pass through it.
        ASSERT_EQ(::chmod(native(top.path()).constData(), 0755), 0);
        const QString folder = top.filePath("d");
        ASSERT_TRUE(QDir().mkdir(folder));
        const QString path = folder + '/' + c.name;
        const QString other = folder + "/other";
        // Longer than the new content, so a write in place that forgets to truncate leaves a
        // visible tail.
        write(path, "old bytes, a little longer than the new");
        if (c.second_name) ASSERT_EQ(::link(native(path).constData(), native(other).constData()), 0);
        if (c.nobodys_file) ASSERT_EQ(::chown(native(path).constData(), pw->pw_uid, pw->pw_gid), 0);
        ASSERT_EQ(::chmod(native(path).constData(), c.file_mode), 0);
        ASSERT_EQ(::chmod(native(folder).constData(), c.folder_mode), 0);
        // Taken after all the setup, as the state the write has to preserve.
        const struct stat before = stat_of(path);

        const auto call = [&] { support::replace_file(path, "new bytes"); };
        if (c.by_nobody) {
            EXPECT_EQ(as_nobody(call), "");
        } else {
            call();
        }
        EXPECT_EQ(read(path), "new bytes");
        const struct stat after = stat_of(path);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        // Both names must still lead to the same content.
        if (c.second_name) EXPECT_EQ(read(other), "new bytes");
        QStringList expected{c.name};
        if (c.second_name) expected << "other";
        expected.sort();
        // Hidden files are listed too, so a leftover temporary file fails the comparison.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), expected);
    }
}

// ---------------------------------------------------------------- full disk

TEST(ReplaceFileFullDisk, BothWaysFailBeforeChangingAByte) {
    using test_support::kPage;
    using test_support::pages;
    const QByteArray old_bytes(3 * kPage - 100, 'o');
    const QByteArray new_bytes(7 * kPage - 100, 'n');
    struct Way {
        const char* what;
        bool second_name;  // written in place
        qint64 needed;     // pages the write needs free
    };
    // The renamed file needs room for all its pages while the old one still exists; the write in
    // place reuses the old pages and needs only the growth.
    for (const Way& w : {Way{"a new file renamed over the old", false, pages(new_bytes.size())},
                         Way{"in place, for a file with a second name", true,
                             pages(new_bytes.size()) - pages(old_bytes.size())}}) {
        SCOPED_TRACE(w.what);
        test_support::SmallDisk disk(kPage * (pages(old_bytes.size()) + pages(new_bytes.size()) + 8));
        if (!disk.mounted()) GTEST_SKIP() << disk.why().toStdString();
        const QString path = disk.file("cfg.xlsx");
        const QString other = disk.file("other");
        write(path, old_bytes);
        if (w.second_name) ASSERT_EQ(::link(native(path).constData(), native(other).constData()), 0);
        QStringList names{"cfg.xlsx"};
        if (w.second_name) names << "other";

        // Tries each shortage from no free page to one too few, so the disk fills up at different
        // stages of the write.
        for (qint64 free_pages = 0; free_pages < w.needed; ++free_pages) {
            SCOPED_TRACE(QStringLiteral("%1 of %2 pages free").arg(free_pages).arg(w.needed).toStdString());
            disk.leave_free(free_pages * kPage);
            try {
                support::replace_file(path, new_bytes);
                ADD_FAILURE() << "the write reported success on a full disk";
            } catch (const support::Error& e) {
                EXPECT_EQ(e.kind(), support::ErrorKind::OperatingSystem) << e.what();
                EXPECT_TRUE(e.message().startsWith(QStringLiteral("[Errno %1] ").arg(ENOSPC))) << e.what();
                EXPECT_TRUE(e.message().contains(path)) << e.what();
            }
            disk.release();
            // Even the write in place must find out about the lack of space before it touches the
            // old bytes.
            EXPECT_EQ(read(path), old_bytes);
            if (w.second_name) EXPECT_EQ(read(other), old_bytes);
            EXPECT_EQ(disk.entries(), names);
        }
        // Exactly the needed pages must be enough; with the loop above this pins the requirement
        // from both sides.
        disk.leave_free(w.needed * kPage);
        support::replace_file(path, new_bytes);
        disk.release();
        EXPECT_EQ(read(path), new_bytes);
        if (w.second_name) EXPECT_EQ(read(other), new_bytes);
        EXPECT_EQ(disk.entries(), names);
    }
}

}  // namespace

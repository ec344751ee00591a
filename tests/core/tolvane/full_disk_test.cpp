// Writing a workbook on a disk that fills up during the write: a small file
// system is mounted for the test (tmpfs, which needs root), the free space is
// set to every page count below what the write needs, and each time the call
// must fail with an operating-system error while the workbook keeps its bytes.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include "core/support/errors.h"
#include "core/tolvane/reading.h"
#include "core/tolvane/writing.h"
#include "tests/core/tolvane/writing_test_support.h"
#include "tests/support/small_disk.h"

using namespace writing_test;
using test_support::kPage;
using test_support::SmallDisk;

namespace {

struct WriteCase {
    const char* what;
    const char* fixture;
    bool backup;
    std::function<void(const QString&)> call;
};

using test_support::pages;

// The error a full disk must give: an operating-system error, neither a missing
// file nor a refused permission, naming the file it could not write (the
// workbook or its backup).
void expect_disk_full(const std::function<void()>& fn, const QString& path) {
    try {
        fn();
        ADD_FAILURE() << "the write reported success on a full disk";
    } catch (const support::Error& e) {
        EXPECT_EQ(e.kind(), support::ErrorKind::OperatingSystem) << e.what();
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("[Errno %1] ").arg(ENOSPC))) << e.what();
        EXPECT_TRUE(e.message().contains(path)) << e.what();
    }
}

TEST(FullDisk, EveryWriteFailsAndKeepsTheWorkbook) {
    const QString fixtures = QStringLiteral(VANTREL_FIXTURES_DIR);
    tolvane::UpdateMap updates;
    for (const char* k : {"f_b", "f_min", "Delta_f", "c(0)", "sigma_RJ", "eta_0", "A_DD", "R_LM"})
        updates.set(QString::fromLatin1(k), QStringLiteral("0.125"));
    updates.set(QStringLiteral("z_p select"), QStringLiteral("[1 2 3]"));
    updates.set(QStringLiteral("RESULT_DIR"), QStringLiteral("out/{date}"));
    const std::vector<WriteCase> cases{
        {"value write, no backup", "/tolvane/com_settings_libreoffice.xlsx", false,
         [&](const QString& p) { tolvane::write_com_settings(p, updates, false); }},
        {"value write with backup", "/tolvane/com_settings_libreoffice.xlsx", true,
         [&](const QString& p) { tolvane::write_com_settings(p, updates, true); }},
        {"insertion, no backup", "/tolvane/com_settings_libreoffice.xlsx", false,
         [](const QString& p) { tolvane::insert_com_setting(p, QStringLiteral("NEW_KEYWORD"), QStringLiteral("x"), false); }},
        {"inline-string conversion", "/tolvane/com_settings_openpyxl.xlsx", false,
         [](const QString& p) { tolvane::_convert_inline_to_shared_strings(p); }},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray original = file_bytes(fixtures + QString::fromLatin1(c.fixture));
        ASSERT_FALSE(original.isEmpty());

        // What the write needs, measured on an ordinary folder.
        QTemporaryDir plain;
        const QString probe = plain.filePath(QStringLiteral("cfg.xlsx"));
        {
            QFile f(probe);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(original);
        }
        c.call(probe);
        const qint64 written = QFileInfo(probe).size();
        ASSERT_NE(file_bytes(probe), original);

        SmallDisk disk(kPage * (pages(original.size()) * 2 + pages(written) + 8));
        if (!disk.mounted()) GTEST_SKIP() << disk.why().toStdString();
        const QString path = disk.file(QStringLiteral("cfg.xlsx"));
        const QString bak = disk.file(QStringLiteral("cfg.xlsx.bak"));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(original), original.size());
        }
        const tolvane::SettingsMap settings_before = tolvane::read_com_settings(path);
        const auto listing_before = tolvane::read_all_com_settings(path);

        // Room for nothing, for part of the backup, for the backup and part of
        // the new workbook: each page count short of what the write needs.
        const qint64 needed = (c.backup ? pages(original.size()) : 0) + pages(written);
        for (qint64 free_pages = 0; free_pages < needed; ++free_pages) {
            SCOPED_TRACE(QStringLiteral("%1 of %2 pages free").arg(free_pages).arg(needed).toStdString());
            QFile::remove(bak);
            disk.leave_free(free_pages * kPage);
            expect_disk_full([&] { c.call(path); }, c.backup && free_pages < pages(original.size()) ? bak : path);
            disk.release();
            EXPECT_EQ(file_bytes(path), original);
            EXPECT_EQ(tolvane::read_com_settings(path), settings_before);
            EXPECT_EQ(tolvane::read_all_com_settings(path), listing_before);
            // Nothing half-written stays beside it; a backup is whole or absent.
            QStringList left = disk.entries();
            left.removeAll(QStringLiteral("cfg.xlsx"));
            if (left.removeAll(QStringLiteral("cfg.xlsx.bak")) > 0) EXPECT_EQ(file_bytes(bak), original);
            EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
        }
        // With the room it needs, the same write goes through.
        QFile::remove(bak);
        disk.leave_free(needed * kPage);
        c.call(path);
        disk.release();
        const auto got = read_zip(path), expected = read_zip(probe);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, expected[i].name);
            EXPECT_EQ(got[i].data, expected[i].data) << got[i].name.toStdString();
        }
    }
}

}  // namespace

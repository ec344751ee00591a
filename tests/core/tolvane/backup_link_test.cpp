// The backup of a workbook reached through symbolic links: made beside the
// file the write changes, not beside the link.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <functional>
#include <unistd.h>

#include "core/tolvane/writing.h"
#include "tests/core/tolvane/writing_test_support.h"

using namespace writing_test;

namespace {

TEST(BackupThroughLinks, LiesBesideTheWorkbookTheLinksLeadTo) {
    // Changing a value and inserting a key are separate entry points; the lambdas reduce both to
    // the backup path so that one set of checks serves them.
    const std::vector<std::pair<const char*, std::function<std::optional<QString>(const QString&)>>> writers{
        {"value write",
         [](const QString& p) { return tolvane::write_com_settings(p, tolvane::UpdateMap{{"f_b", "2"}}, true); }},
        {"insertion",
         [](const QString& p) { return tolvane::insert_com_setting(p, QStringLiteral("NEW_KEY"), "1", true).bak_path; }},
    };
    for (const auto& [what, call] : writers) {
        SCOPED_TRACE(what);
        // current -> releases/v3, releases/v3/cfg.xlsx -> ../shared/cfg.xlsx, and
        // an unrelated shared/ beside current.
        QTemporaryDir dir;
        const QDir root(dir.path());
        for (const char* d : {"releases/v3", "releases/shared", "shared"}) ASSERT_TRUE(root.mkpath(d));
        // The inner link is resolved from releases/v3, which leads here. Joining its target to the
        // path through current as plain text would lead to the unrelated shared/ instead.
        const QString workbook = root.filePath("releases/shared/cfg.xlsx");
        make_zip(workbook, Book{sheet_xml(QStringLiteral(R"(<row r="2"><c r="A2" t="inlineStr"><is><t>f_b</t></is></c>)"
                                                         R"(<c r="B2"><v>1</v></c></row>)"),
                                          QStringLiteral("A1:W40")),
                                sst_xml({})}
                               .members());
        // Read before the write, to compare with the backup afterwards.
        const QByteArray original = file_bytes(workbook);
        ASSERT_EQ(::symlink("releases/v3", QFile::encodeName(root.filePath("current")).constData()), 0);
        ASSERT_EQ(::symlink("../shared/cfg.xlsx", QFile::encodeName(root.filePath("releases/v3/cfg.xlsx")).constData()), 0);

        // The temporary directory may itself lie behind a link, so the expected path is made
        // canonical too.
        const QString bak = QDir(root.filePath("releases/shared")).canonicalPath() + "/cfg.xlsx.bak";
        EXPECT_EQ(call(root.filePath("current/cfg.xlsx")), bak);
        EXPECT_EQ(file_bytes(bak), original);
        EXPECT_NE(file_bytes(workbook), original);
        // The write has to go through the link; replacing the link by a regular file would cut it
        // off from the shared workbook.
        EXPECT_TRUE(QFileInfo(root.filePath("releases/v3/cfg.xlsx")).isSymLink());
        // Hidden and system entries are listed as well, so a leftover temporary file or a dangling
        // link would also show.
        EXPECT_EQ(QDir(root.filePath("releases/v3")).entryList(QDir::Files | QDir::Hidden | QDir::System),
                  QStringList{"cfg.xlsx"});
        // The directory that a textual reading of the links would pick stays untouched.
        EXPECT_TRUE(QDir(root.filePath("shared")).isEmpty());
    }
}

}  // namespace

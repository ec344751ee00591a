// Writing parameter values: which cell each keyword's value goes to, the backup
// copy, the failures, and what independent readers see afterwards.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <filesystem>

#include "core/support/errors.h"
#include "core/tolvane/package_patch.h"
#include "core/tolvane/reading.h"
#include "core/tolvane/writing.h"
#include "core/tolvane/xlsx_reader.h"
#include "tests/core/tolvane/writing_test_support.h"

using namespace writing_test;
using tolvane::UpdateMap;

namespace {

QString kw(const QString& ref, const QString& text) {
    return QStringLiteral(R"(<c r="%1" t="inlineStr"><is><t xml:space="preserve">%2</t></is></c>)").arg(ref, text);
}
QString num(const QString& ref, const QString& v) { return QStringLiteral(R"(<c r="%1"><v>%2</v></c>)").arg(ref, v); }

class WriteValues : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path, bak;
    void SetUp() override {
        path = dir.filePath(QStringLiteral("cases.xlsx"));
        bak = dir.filePath(QStringLiteral("cases.xlsx.bak"));
    }
    void write(const QString& rows, const QString& dim = QStringLiteral("A1:W40")) {
        make_zip(path, Book{sheet_xml(rows, dim), sst_xml({})}.members());
    }
    QString sheet() { return QString::fromUtf8(member(path, QStringLiteral("xl/worksheets/sheet1.xml"))); }
};

TEST_F(WriteValues, EmptyMapTouchesNothing) {
    EXPECT_EQ(tolvane::write_com_settings(dir.filePath("absent.xlsx"), UpdateMap{}), std::nullopt);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

// Which cell receives each keyword's value: the first occurrence (upper row, then
// the earlier region of a row), trimmed keyword cells, exact keys, V/W found too;
// keywords that the sheet lacks or whose value cell has no element change nothing.
TEST_F(WriteValues, KeywordLocations) {
    const QString rows =
        QStringLiteral("<row r=\"2\">") + kw("A2", " fb ") + num("B2", "1") + num("F2", "5") + num("G2", "1") + "</row>" +
        "<row r=\"5\">" + kw("A5", "dup") + num("B5", "1") + kw("F5", "same_row") + num("G5", "1") + kw("J5", "same_row") +
        num("K5", "1") + "</row>" + "<row r=\"9\">" + kw("A9", "dup") + num("B9", "1") + kw("V9", "user_kw") +
        num("W9", "1") + kw("J9", "no_cell") + "</row>" + "<row r=\"11\">" + kw("A11", "   ") + num("B11", "1") + "</row>";
    write(rows);
    const QString before = sheet();
    tolvane::write_com_settings(path,
                                UpdateMap{{"fb", "2"},
                                          {"FB", "3"},
                                          {" fb", "4"},
                                          {"dup", "6"},
                                          {"same_row", "7"},
                                          {"user_kw", "8"},
                                          {"no_cell", "9"},
                                          {"5", "10"},
                                          {"absent", "11"}},
                                false);
    QString expected = before;
    expected.replace(num("B2", "1"), num("B2", "2.0"));
    expected.replace(num("B5", "1"), num("B5", "6.0"));
    expected.replace(num("G5", "1"), num("G5", "7.0"));
    expected.replace(num("W9", "1"), num("W9", "8.0"));
    EXPECT_EQ(sheet(), expected);
}

// A sheet whose declared extent ends before a region's value column never yields
// keywords from that region.
TEST_F(WriteValues, DeclaredExtentLimitsRegions) {
    write(QStringLiteral("<row r=\"2\">") + kw("A2", "a") + num("B2", "1") + kw("O2", "o") + num("P2", "1") + "</row>",
          QStringLiteral("A1:O40"));
    tolvane::write_com_settings(path, UpdateMap{{"a", "2"}, {"o", "3"}}, false);
    EXPECT_TRUE(sheet().contains(num("B2", "2.0")));
    EXPECT_TRUE(sheet().contains(num("P2", "1")));
}

TEST_F(WriteValues, Backup) {
    write(QStringLiteral("<row r=\"2\">") + kw("A2", "f_b") + num("B2", "1") + "</row>");
    const QDateTime old_time = QDateTime::currentDateTime().addDays(-3);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old_time, QFileDevice::FileModificationTime));
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    const QByteArray original = file_bytes(path);

    EXPECT_EQ(tolvane::write_com_settings(path, UpdateMap{{"f_b", "2"}}), bak);
    EXPECT_EQ(file_bytes(bak), original);
    EXPECT_EQ(QFileInfo(bak).lastModified().toSecsSinceEpoch(), old_time.toSecsSinceEpoch());
    EXPECT_EQ(QFileInfo(bak).permissions(), QFileInfo(path).permissions());
    EXPECT_NE(file_bytes(path), original);

    // A second write keeps the first backup and reports none.
    EXPECT_EQ(tolvane::write_com_settings(path, UpdateMap{{"f_b", "3"}}), std::nullopt);
    EXPECT_EQ(file_bytes(bak), original);
    QFile::remove(bak);
    EXPECT_EQ(tolvane::write_com_settings(path, UpdateMap{{"f_b", "4"}}, false), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(bak));

    // No keyword of the map in the sheet: the workbook is not rewritten, but the
    // backup is still made.
    const QByteArray now = file_bytes(path);
    EXPECT_EQ(tolvane::write_com_settings(path, UpdateMap{{"other", "1"}}), bak);
    EXPECT_EQ(file_bytes(path), now);

    // A name without extension gets ".xlsx.bak" appended.
    EXPECT_EQ(tolvane::backup_path_for(QStringLiteral("/x/cfg")), QStringLiteral("/x/cfg.xlsx.bak"));
    EXPECT_EQ(tolvane::backup_path_for(QStringLiteral("/x/cfg.v2.xlsm")), QStringLiteral("/x/cfg.v2.xlsx.bak"));
}

// Every failure: the exact text, the workbook's bytes unchanged, the backup kept.
TEST_F(WriteValues, Failures) {
    Book other{sheet_xml("")};
    other.workbook = QStringLiteral("<workbook xmlns:r=\"%1\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/>"
                                    "</sheets></workbook>")
                         .arg(kNsRel);
    make_zip(path, other.members());
    QByteArray original = file_bytes(path);
    expect_error<support::InvalidValueError>([&] { tolvane::write_com_settings(path, UpdateMap{{"f_b", "1"}}); },
                                             QStringLiteral("Excel 文件中未找到 COM_Settings 工作表"));
    EXPECT_EQ(file_bytes(path), original);
    EXPECT_EQ(file_bytes(bak), original);
    QFile::remove(bak);

    // A character XML forbids: refused, naming it, before anything is written.
    write(QStringLiteral("<row r=\"2\">") + kw("A2", "f_b") + num("B2", "1") + "</row>");
    original = file_bytes(path);
    expect_error<support::InvalidValueError>(
        [&] { tolvane::write_com_settings(path, UpdateMap{{"f_b", QStringLiteral("a\x01" "b")}}); },
        QStringLiteral("value of 'f_b' contains a character not allowed in XML: '\\x01'"));
    EXPECT_EQ(file_bytes(path), original);
    EXPECT_FALSE(QFileInfo::exists(bak));

    // The package errors pass on, after the backup was made.
    expect_error<support::OverflowError>(
        [&] { tolvane::write_com_settings(path, UpdateMap{{"f_b", QStringLiteral("9").repeated(400)}}); },
        QStringLiteral("int too large to convert to float"));
    EXPECT_EQ(file_bytes(path), original);
    EXPECT_EQ(file_bytes(bak), original);

    expect_error<support::FileNotFoundError>(
        [&] { tolvane::write_com_settings(dir.filePath("none.xlsx"), UpdateMap{{"f_b", "1"}}); },
        QStringLiteral("[Errno 2] No such file or directory: '%1'").arg(dir.filePath("none.xlsx")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("none.xlsx.bak")));
}

// A package that cannot be read whole fails as the sheet's reading reports it: a
// damaged sheet or no zip at all with the reader's text; a damaged member the
// sheet does not need only when a value is written, and not when no keyword of
// the map is in the sheet. The workbook keeps its bytes each time.
TEST_F(WriteValues, DamagedPackagesFailAsTheSheetReadingReports) {
    auto damaged = [&](const char* marker) {
        Book book{sheet_xml(QStringLiteral("<row r=\"2\">") + kw("A2", "f_b") + num("B2", "1") + "</row>", "A1:W40"),
                  sst_xml({})};
        book.extra = {{QStringLiteral("docProps/custom.xml"), QByteArray("<Custom/>"), true}};
        std::vector<Member> members = book.members();
        for (Member& m : members)
            if (m.name == QLatin1String("xl/worksheets/sheet1.xml")) m.stored = true;
        make_zip(path, members);
        QByteArray bytes = file_bytes(path);
        const qsizetype at = bytes.indexOf(marker);
        EXPECT_GT(at, 0);
        bytes[at + 1] = 'Q';
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return bytes;
    };

    QByteArray bytes = damaged("<Custom/>");
    EXPECT_EQ(tolvane::write_com_settings(path, UpdateMap{{"absent", "1"}}, false), std::nullopt);
    expect_error<support::InvalidValueError>([&] { tolvane::write_com_settings(path, UpdateMap{{"f_b", "2"}}, false); },
                                             QStringLiteral("Bad CRC-32 for file 'docProps/custom.xml'"));
    EXPECT_EQ(file_bytes(path), bytes);

    bytes = damaged("<sheetData>");
    expect_error<tolvane::XlsxError>(
        [&] { tolvane::write_com_settings(path, UpdateMap{{"f_b", "2"}}, false); },
        QStringLiteral("cannot read workbook part xl/worksheets/sheet1.xml: CRC error"));
    EXPECT_EQ(file_bytes(path), bytes);

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is no zip archive");
    f.close();
    expect_error<tolvane::XlsxError>([&] { tolvane::write_com_settings(path, UpdateMap{{"f_b", "2"}}, false); },
                                     QStringLiteral("File is not a zip file: '%1' (Not a zip archive)").arg(path));
    EXPECT_EQ(file_bytes(path), QByteArray("this is no zip archive"));
}

// Real workbooks saved by LibreOffice and by openpyxl, patched, then read back by
// openpyxl and by the project's own reader.
TEST_F(WriteValues, ReadBackOfSavedWorkbooks) {
    for (const char* name : {"com_settings_libreoffice.xlsx", "com_settings_openpyxl.xlsx"}) {
        SCOPED_TRACE(name);
        const QString src = QStringLiteral(VANTREL_FIXTURES_DIR "/tolvane/") + QLatin1String(name);
        if (!QFileInfo::exists(src)) GTEST_SKIP() << "fixture missing: " << src.toStdString();
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(src, path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        const auto before_settings = tolvane::read_com_settings(path);
        const auto before_zip = read_zip(path);
        ASSERT_TRUE(before_settings.contains("f_min"));

        tolvane::write_com_settings(path,
                                    UpdateMap{{"f_min", "56"}, {"Port Order", "[1 2 3 4]"}, {"N_v", "a&b <c>"},
                                              {"RESULT_DIR", " spaced "}, {"not there", "1"}},
                                    false);

        auto expected = before_settings;
        expected.set("f_min", "56.0");
        expected.set("Port Order", "[1 2 3 4]");
        expected.set("N_v", "a&b <c>");
        expected.set("RESULT_DIR", " spaced ");
        EXPECT_EQ(tolvane::read_com_settings(path), expected);

        const auto after_zip = read_zip(path);
        ASSERT_GE(after_zip.size(), before_zip.size());
        for (size_t i = 0; i < before_zip.size(); ++i) EXPECT_EQ(after_zip[i].name, before_zip[i].name);
        for (const ZipEntry& e : after_zip) EXPECT_EQ(e.method, ZIP_CM_DEFLATE);

        QString why;
        const auto cells = openpyxl_cells(path, &why);
        if (cells.isEmpty()) GTEST_SKIP() << why.toStdString();
        QString f_min_cell, n_v_cell;
        for (auto it = cells.begin(); it != cells.end(); ++it) {
            if (it.value() == QLatin1String("str 'f_min'")) f_min_cell = QStringLiteral("B") + it.key().mid(1);
            if (it.value() == QLatin1String("str 'N_v'")) n_v_cell = QStringLiteral("B") + it.key().mid(1);
        }
        ASSERT_FALSE(f_min_cell.isEmpty());
        EXPECT_EQ(cells.value(f_min_cell), QStringLiteral("float 56.0"));
        EXPECT_EQ(cells.value(n_v_cell), QStringLiteral("str 'a&b <c>'"));
    }
}

}  // namespace

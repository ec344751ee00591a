// Inserting a keyword/value pair into the user insert region: keyword checks,
// the duplicate test, the free row, row placement, shared strings, the declared
// extent, the backup and the failures, and read-back by independent readers.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "core/support/errors.h"
#include "core/tolvane/package_patch.h"
#include "core/tolvane/reading.h"
#include "core/tolvane/writing.h"
#include "tests/core/tolvane/writing_test_support.h"

using namespace writing_test;
using tolvane::InsertResult;

namespace {

// The tests work at two levels: insert_com_setting runs the whole insertion, while
// _insert_cells_surgical only places given cells in a given row, so placement and extent can be
// tested apart from the search for a free row. The whole insertion goes in a fixed order that the
// tests pin down: check keyword and value, make the backup, find the sheet, look for a duplicate,
// choose the row, write. A refusal therefore leaves the workbook as it was, but whether a backup
// exists depends on how far the call got. The small functions build the cell XML for both input
// and expected output.
QString kw(const QString& ref, const QString& text) {
    return QStringLiteral(R"(<c r="%1" t="inlineStr"><is><t>%2</t></is></c>)").arg(ref, text);
}
// The number goes in as the given text, so an expected 7.0 does not match a written 7.
QString num(const QString& ref, const QString& v) { return QStringLiteral(R"(<c r="%1"><v>%2</v></c>)").arg(ref, v); }
// The index counts from 0 in the order of the shared-strings table, so it stands for the right
// text only together with that table.
QString ss(const QString& ref, int idx) { return QStringLiteral(R"(<c r="%1" t="s"><v>%2</v></c>)").arg(ref).arg(idx); }

class InsertParam : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path, bak;
    void SetUp() override {
        path = dir.filePath(QStringLiteral("cfg.xlsx"));
        bak = dir.filePath(QStringLiteral("cfg.xlsx.bak"));
    }
    // The default extent ends at column R (18), short of V and W (22 and 23), so an insertion also
    // has to widen it. The default table is present but empty, which gives the first inserted text
    // index 0. Passing no table leaves the part out of the package.
    void write(const QString& rows, const QString& dim = QStringLiteral("A1:R40"),
               std::optional<QString> sst = sst_xml({})) {
        make_zip(path, Book{sheet_xml(rows, dim), sst}.members());
    }
    QString sheet() { return QString::fromUtf8(member(path, QStringLiteral("xl/worksheets/sheet1.xml"))); }
    QString sst() { return QString::fromUtf8(member(path, QStringLiteral("xl/sharedStrings.xml"))); }
};

TEST_F(InsertParam, KeywordChecks) {
    write(QStringLiteral("<row r=\"1\">") + kw("A1", "f_b") + "</row>");
    const QByteArray original = file_bytes(path);
    // Trimming comes first: the keyword with a line break is quoted without its outer blanks, and
    // one made of blanks counts as empty. The quoted form escapes control characters and changes
    // to double quotes when the keyword holds a single quote. The last case names only the
    // offending character, not the whole keyword.
    const std::vector<std::pair<std::optional<QString>, QString>> refused{
        {std::nullopt, "keyword cannot be empty"},
        {QString(""), "keyword cannot be empty"},
        {QString(" \t "), "keyword cannot be empty"},
        {QString("AUTO,TFX"), "keyword contains invalid character: 'AUTO,TFX'"},
        {QString("A\tB"), "keyword contains invalid character: 'A\\tB'"},
        {QString(" A\nB "), "keyword contains invalid character: 'A\\nB'"},
        {QString("it's,x"), "keyword contains invalid character: \"it's,x\""},
        {QString("bell\x07"), "keyword contains a character not allowed in XML: '\\x07'"},
    };
    for (const auto& [keyword, message] : refused) {
        SCOPED_TRACE(message.toStdString());
        expect_error<support::InvalidValueError>([&] { tolvane::insert_com_setting(path, keyword, "1"); }, message);
        // These calls leave the backup argument at its default, which would make one, so its
        // absence shows that the keyword is refused before any file is created.
        EXPECT_FALSE(QFileInfo::exists(bak));
        EXPECT_EQ(file_bytes(path), original);
    }
    expect_error<support::InvalidValueError>(
        [&] { tolvane::insert_com_setting(path, QStringLiteral("ok"), QStringLiteral("v\x1f")); },
        QStringLiteral("value contains a character not allowed in XML: '\\x1f'"));
    EXPECT_FALSE(QFileInfo::exists(bak));

    // Surrounding blanks and a trailing tab are trimmed away.
    EXPECT_EQ(tolvane::insert_com_setting(path, QStringLiteral("  AUTO_TFX\t"), "1", false),
              (InsertResult{1, 22, std::nullopt}));
    EXPECT_TRUE(sst().contains(QStringLiteral("<si><t>AUTO_TFX</t></si>")));
}

// A text cell anywhere in the sheet that equals the keyword, case-insensitively
// and trimmed, blocks it; numbers never do.
TEST_F(InsertParam, DuplicateTest) {
    // A3 is a number, C3 has blanks around its text, B5 is an error cell and D5 a formula. Rows 1
    // and 2 do not exist, which makes row 1 the free row for the last insertion.
    write(QStringLiteral("<row r=\"3\">") + num("A3", "5") + kw("C3", " mmse ") + "</row><row r=\"5\">" + kw("A5", "f_b") +
          R"(<c r="B5" t="e"><v>#N/A</v></c><c r="D5"><f>SUM(A1:A2)</f><v>3</v></c></row>)");
    const QByteArray original = file_bytes(path);
    // The message quotes the keyword trimmed but in the caller's spelling. An error cell is
    // compared by its error text, and a formula by an equals sign and its expression, not by its
    // stored result 3.
    const std::vector<std::pair<QString, QString>> cases{
        {" F_B ", "keyword 'F_B' (case-insensitive) already appears in COM_Settings at row 5, col 1; MATLAB "
                  "xls_parameter would raise 'Multiple Occurrence' error"},
        {"MMSE", "keyword 'MMSE' (case-insensitive) already appears in COM_Settings at row 3, col 3; MATLAB "
                 "xls_parameter would raise 'Multiple Occurrence' error"},
        {"#n/a", "keyword '#n/a' (case-insensitive) already appears in COM_Settings at row 5, col 2; MATLAB "
                 "xls_parameter would raise 'Multiple Occurrence' error"},
        {"=sum(a1:a2)", "keyword '=sum(a1:a2)' (case-insensitive) already appears in COM_Settings at row 5, col 4; "
                        "MATLAB xls_parameter would raise 'Multiple Occurrence' error"},
    };
    for (const auto& [keyword, message] : cases) {
        SCOPED_TRACE(keyword.toStdString());
        expect_error<support::InvalidValueError>([&] { tolvane::insert_com_setting(path, keyword, "1"); }, message);
        EXPECT_EQ(file_bytes(path), original);
        EXPECT_EQ(file_bytes(bak), original);  // made before the test, kept after it
    }
    // The number cell 5 does not block the keyword 5, which is stored as text.
    EXPECT_EQ(tolvane::insert_com_setting(path, QStringLiteral("5"), "x").target_row, 1);
}

TEST_F(InsertParam, MissingSheetKeepsBackup) {
    // The only sheet is named in lower case, so this also shows that the sheet name, unlike the
    // keywords, is matched with regard to case.
    Book b{sheet_xml("")};
    b.workbook = QStringLiteral("<workbook xmlns:r=\"%1\"><sheets><sheet name=\"com_settings\" sheetId=\"1\" "
                                "r:id=\"rId1\"/></sheets></workbook>")
                     .arg(kNsRel);
    make_zip(path, b.members());
    const QByteArray original = file_bytes(path);
    expect_error<support::MissingKeyError>([&] { tolvane::insert_com_setting(path, QStringLiteral("X"), "1"); },
                                           QStringLiteral("COM_Settings sheet not found"));
    EXPECT_EQ(file_bytes(path), original);
    EXPECT_EQ(file_bytes(bak), original);
}

TEST_F(InsertParam, BackupAndResult) {
    write(QStringLiteral("<row r=\"1\">") + kw("A1", "f_b") + "</row>");
    const QByteArray original = file_bytes(path);
    // The third field names the backup only when this call made it. The second call finds one
    // already there, leaves it alone and returns none, so the backup still holds the workbook from
    // before the first insertion and not the state between the two.
    EXPECT_EQ(tolvane::insert_com_setting(path, QStringLiteral("A"), "1"), (InsertResult{1, 22, bak}));
    EXPECT_EQ(file_bytes(bak), original);
    EXPECT_EQ(tolvane::insert_com_setting(path, QStringLiteral("B"), "2"), (InsertResult{2, 22, std::nullopt}));
    EXPECT_EQ(file_bytes(bak), original);
    QFile::remove(bak);
    EXPECT_EQ(tolvane::insert_com_setting(path, QStringLiteral("C"), "3", false), (InsertResult{3, 22, std::nullopt}));
    EXPECT_FALSE(QFileInfo::exists(bak));
}

// The first row whose V and W are both empty, counted from row 1; rows holding
// V or W below a stale declared extent count as taken.
TEST_F(InsertParam, FreeRow) {
    // Row 2 has only a W cell and still counts as taken, so the first free row is 3.
    write(QStringLiteral("<row r=\"1\">") + kw("V1", "a") + num("W1", "1") + "</row><row r=\"2\">" + num("W2", "1") +
          "</row>");
    EXPECT_EQ(tolvane::insert_com_setting(path, QStringLiteral("N"), "1", false).target_row, 3);

    // The declared extent ends at row 10, but V is filled down to row 150. A search that trusted
    // the extent would choose row 11 and overwrite V11; the right answer is 151.
    QString rows;
    for (int r = 1; r <= 150; ++r) rows += QStringLiteral("<row r=\"%1\">").arg(r) + num(QStringLiteral("V%1").arg(r), "1") + "</row>";
    write(rows, QStringLiteral("A1:W10"));
    EXPECT_EQ(tolvane::insert_com_setting(path, QStringLiteral("N"), "1", false).target_row, 151);
    EXPECT_TRUE(sheet().contains(num("V150", "1") + QStringLiteral("</row><row r=\"151\">")));
}

// _insert_cells_surgical places the cells; the sheet text afterwards is the old
// one with exactly the expected change.
TEST_F(InsertParam, RowPlacement) {
    // The surgical function takes the row from the caller, so each case sets it directly, and the
    // free-row search plays no part.
    struct Case {
        const char* what;
        QString rows_before;
        int row;
        QString rows_after;  // V/W cells of the row: keyword index 0, value 7.0
    };
    // The keyword gets index 0 because write() starts each case with an empty table, and the value
    // 7 is stored as 7.0.
    auto cells = [](int r) { return ss(QStringLiteral("V%1").arg(r), 0) + num(QStringLiteral("W%1").arg(r), "7.0"); };
    // Cells in a row and rows in a sheet must stay in ascending order, so new cells go before X3
    // and row 12 goes before row 13. The styled empty V3 is replaced, not kept beside the new
    // cell, and its style is not carried over. A self-closing row has to be opened up: a search
    // for the next closing row tag would end in row 4 and take that row's cells along.
    const std::vector<Case> cases{
        {"existing row keeps its cells and attributes",
         R"(<row r="3" spans="1:18" ht="15"><c r="A3" t="str"><v>a</v></c><c r="R3"><v>1</v></c></row>)", 3,
         R"(<row r="3" spans="1:18" ht="15"><c r="A3" t="str"><v>a</v></c><c r="R3"><v>1</v></c>)" + cells(3) + "</row>"},
        {"styled empty V cell is taken over",
         R"(<row r="3"><c r="A3"><v>1</v></c><c r="V3" s="4"/></row>)", 3,
         R"(<row r="3"><c r="A3"><v>1</v></c>)" + cells(3) + "</row>"},
        {"V30 is not V3",
         R"(<row r="3"><c r="A3"><v>1</v></c></row><row r="30"><c r="V30" s="4"/></row>)", 3,
         R"(<row r="3"><c r="A3"><v>1</v></c>)" + cells(3) + R"(</row><row r="30"><c r="V30" s="4"/></row>)"},
        {"row 12 goes before row 13",
         R"(<row r="11"><c r="A11"><v>1</v></c></row><row r="13"><c r="A13"><v>1</v></c></row>)", 12,
         R"(<row r="11"><c r="A11"><v>1</v></c></row><row r="12">)" + cells(12) +
             R"(</row><row r="13"><c r="A13"><v>1</v></c></row>)"},
        {"row beyond the last goes before the end of the data",
         R"(<row r="40"><c r="A40"><v>1</v></c></row>)", 41,
         R"(<row r="40"><c r="A40"><v>1</v></c></row><row r="41">)" + cells(41) + "</row>"},
        {"cells beyond W stay after the new ones",
         R"(<row r="3"><c r="A3"><v>1</v></c><c r="X3"><v>2</v></c></row>)", 3,
         R"(<row r="3"><c r="A3"><v>1</v></c>)" + cells(3) + R"(<c r="X3"><v>2</v></c></row>)"},
        {"a self-closing row takes the cells without swallowing the next row",
         R"(<row r="3" ht="15"/><row r="4"><c r="A4"><v>1</v></c></row>)", 3,
         R"(<row r="3" ht="15">)" + cells(3) + R"(</row><row r="4"><c r="A4"><v>1</v></c></row>)"},
        {"r not first in the row tag: no second element for the row",
         R"(<row spans="1:3" r="3"><c r="A3"><v>1</v></c></row>)", 3,
         R"(<row spans="1:3" r="3"><c r="A3"><v>1</v></c>)" + cells(3) + "</row>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The extent already covers column W and row 45, beyond each row used here, so it must not
        // change, and the whole sheet text can be compared.
        write(c.rows_before, QStringLiteral("A1:W45"));
        tolvane::_insert_cells_surgical(path, {{"keyword", c.row, 22, "K"}, {"value", c.row, 23, "7"}});
        EXPECT_EQ(sheet(), sheet_xml(c.rows_after, QStringLiteral("A1:W45")));
    }

    // An empty <sheetData/> gets its first row; a sheet part without sheet data
    // is refused.
    make_zip(path, Book{QStringLiteral("<worksheet><dimension ref=\"A1\"/><sheetData/></worksheet>"), sst_xml({})}.members());
    tolvane::_insert_cells_surgical(path, {{"keyword", 1, 22, "K"}, {"value", 1, 23, "7"}});
    EXPECT_EQ(sheet(), QStringLiteral("<worksheet><dimension ref=\"A1:W1\"/><sheetData><row r=\"1\">") + cells(1) +
                           QStringLiteral("</row></sheetData></worksheet>"));
    // There is no place for a row here, so the call must fail before anything is written.
    make_zip(path, Book{QStringLiteral("<worksheet></worksheet>"), sst_xml({})}.members());
    const QByteArray original = file_bytes(path);
    expect_error<support::InvalidValueError>(
        [&] { tolvane::_insert_cells_surgical(path, {{"keyword", 1, 22, "K"}}); },
        QStringLiteral("worksheet 无 <sheetData> 标签"));
    EXPECT_EQ(file_bytes(path), original);

    // No cells: the package is rewritten with the sheet part unchanged.
    write(R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
    const QString before = sheet();
    tolvane::_insert_cells_surgical(path, {});
    EXPECT_EQ(sheet(), before);
}

TEST_F(InsertParam, SharedStringIndexes) {
    // The table starts with s0 to s39 at indexes 0 to 39, so the first appended text must get 40
    // and the second 41.
    QStringList forty;
    for (int i = 0; i < 40; ++i) forty << QStringLiteral("s%1").arg(i);
    struct Case {
        QString keyword, value;
        QString v_cell, w_cell;
        QString appended;
        int count;
    };
    // A value that reads as a number is stored in the cell itself and adds one entry to the table,
    // the keyword. A text value adds a second. An empty value counts as text and gets its own
    // empty entry, and a keyword made of digits is stored as text, never as a number.
    const std::vector<Case> cases{
        {"AUTO_TFX", "1", ss("V1", 40), num("W1", "1.0"), "<si><t>AUTO_TFX</t></si>", 41},
        {"AUTO_TFX", "MMSE", ss("V1", 40), ss("W1", 41), "<si><t>AUTO_TFX</t></si><si><t>MMSE</t></si>", 42},
        {"AUTO_TFX", "", ss("V1", 40), ss("W1", 41), "<si><t>AUTO_TFX</t></si><si><t></t></si>", 42},
        {"123", "4", ss("V1", 40), num("W1", "4.0"), "<si><t>123</t></si>", 41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        write("", QStringLiteral("A1:R40"), sst_xml(forty));
        tolvane::insert_com_setting(path, c.keyword, c.value, false);
        EXPECT_EQ(sheet(), sheet_xml(QStringLiteral("<row r=\"1\">") + c.v_cell + c.w_cell + "</row>",
                                     QStringLiteral("A1:W40")));
        // The expected table is the old one with the new count in its head and the new entries
        // just before the closing tag, so the forty old entries must keep their places.
        QString expected = sst_xml(forty, c.count);
        expected.replace(QStringLiteral("</sst>"), c.appended + QStringLiteral("</sst>"));
        EXPECT_EQ(sst(), expected);
    }
}

TEST_F(InsertParam, DeclaredExtent) {
    // The sheet holds row 11 alone, so rows 12 and 45 are added after it and row 3 before it.
    const QString row12 = QStringLiteral(R"(<row r="11"><c r="A11"><v>1</v></c></row>)");
    struct Case {
        QString dimension_before;  // the whole element
        int row;
        QString dimension_after;
    };
    // The new extent starts at A1 and ends at the larger of the old end and the new cells, for
    // columns and rows separately: R40 with row 12 gives W40, with row 45 it gives W45, and Z40
    // stays because Z is beyond W. The single cell C7 with row 3 becomes A1:W7. Quotes and spacing
    // of the element are kept, and a sheet without the element gets none.
    const std::vector<Case> cases{
        {R"(<dimension ref="A1:R40"/>)", 12, R"(<dimension ref="A1:W40"/>)"},
        {R"(<dimension ref="A1:R40"/>)", 45, R"(<dimension ref="A1:W45"/>)"},
        {R"(<dimension ref="B2:R40"/>)", 12, R"(<dimension ref="A1:W40"/>)"},
        {R"(<dimension ref="A1:Z40"/>)", 12, R"(<dimension ref="A1:Z40"/>)"},
        {R"(<dimension ref="C7"/>)", 3, R"(<dimension ref="A1:W7"/>)"},
        // Forms the readers still honour must also cover the new cells.
        {R"(<dimension ref="a1:r40"/>)", 12, R"(<dimension ref="A1:W40"/>)"},
        {R"(<dimension ref="A1:R40"></dimension>)", 12, R"(<dimension ref="A1:W40"></dimension>)"},
        {R"(<dimension ref='A1:R40' />)", 12, R"(<dimension ref='A1:W40' />)"},
        {R"(<dimension  ref="A1:R40"/>)", 12, R"(<dimension  ref="A1:W40"/>)"},
        {"", 12, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dimension_before.toStdString());
        const QString head = QStringLiteral("<worksheet xmlns=\"%1\">").arg(kNsMain);
        make_zip(path, Book{head + c.dimension_before + "<sheetData>" + row12 + "</sheetData></worksheet>", sst_xml({})}
                           .members());
        tolvane::_insert_cells_surgical(path, {{"keyword", c.row, 22, "K"}, {"value", c.row, 23, "1"}});
        const QString after = sheet();
        // The comparison stops at the start of the sheet data, which also shows that nothing was
        // put between the extent and the rows.
        EXPECT_TRUE(after.startsWith(head + c.dimension_after + "<sheetData>")) << after.toStdString();
    }
}

// Inserted pairs on real workbooks: openpyxl and the project's listing see them.
TEST_F(InsertParam, ReadBackOfSavedWorkbooks) {
    for (const char* name : {"com_settings_libreoffice.xlsx", "com_settings_openpyxl.xlsx"}) {
        SCOPED_TRACE(name);
        const QString src = QStringLiteral(VANTREL_FIXTURES_DIR "/tolvane/") + QLatin1String(name);
        if (!QFileInfo::exists(src)) GTEST_SKIP() << "fixture missing: " << src.toStdString();
        // QFile::copy does not overwrite, so the copy from the previous round has to go first.
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(src, path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        const auto before_zip = read_zip(path);

        const InsertResult a = tolvane::insert_com_setting(path, QStringLiteral("NEW_NUM"), QStringLiteral("5"), false);
        const InsertResult b = tolvane::insert_com_setting(path, QStringLiteral("NEW_TEXT"), QStringLiteral("x & y"), false);
        // The second search must see the pair just written and choose the row below it.
        EXPECT_EQ(b.target_row, a.target_row + 1);

        const auto after_zip = read_zip(path);
        // Names are compared by position, so old members keep their order. The loops run over the
        // old list only, because the openpyxl workbook has no shared-strings part at first and
        // gains one at the end.
        for (size_t i = 0; i < before_zip.size(); ++i) EXPECT_EQ(after_zip[i].name, before_zip[i].name);
        for (const ZipEntry& e : after_zip) EXPECT_EQ(e.method, ZIP_CM_DEFLATE);
        // The sheet and the string table change with each insertion. The content types and
        // relationships are on the list because a new table has to be registered in both.
        const QStringList edited{"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "[Content_Types].xml",
                                 "xl/_rels/workbook.xml.rels"};
        for (size_t i = 0; i < before_zip.size(); ++i)
            if (!edited.contains(before_zip[i].name)) EXPECT_EQ(after_zip[i].data, before_zip[i].data);

        std::vector<tolvane::ComSettingRow> found;
        for (const auto& r : tolvane::read_all_com_settings(path))
            if (r.keyword.startsWith(QLatin1String("NEW_"))) found.push_back(r);
        ASSERT_EQ(found.size(), 2u);
        // The number comes back in its stored form 5.0. The ampersand, which has to be escaped in
        // the XML, comes back as a plain one.
        EXPECT_EQ(found[0].value, QStringLiteral("5.0"));
        EXPECT_EQ(found[0].row, a.target_row);
        EXPECT_EQ(found[0].col_val, 23);
        EXPECT_EQ(found[1].value, QStringLiteral("x & y"));
        // The value writer finds the inserted keyword like any other.
        tolvane::write_com_settings(path, tolvane::UpdateMap{{"NEW_NUM", "6"}}, false);

        QString why;
        const auto cells = openpyxl_cells(path, &why);
        if (cells.isEmpty()) GTEST_SKIP() << why.toStdString();
        // openpyxl_cells gives each cell as its Python type and value, so these checks also prove
        // that the keyword is stored as text and the value as a number.
        EXPECT_EQ(cells.value(QStringLiteral("V%1").arg(a.target_row)), QStringLiteral("str 'NEW_NUM'"));
        EXPECT_EQ(cells.value(QStringLiteral("W%1").arg(a.target_row)), QStringLiteral("float 6.0"));
        EXPECT_EQ(cells.value(QStringLiteral("V%1").arg(b.target_row)), QStringLiteral("str 'NEW_TEXT'"));
        EXPECT_EQ(cells.value(QStringLiteral("W%1").arg(b.target_row)), QStringLiteral("str 'x & y'"));
    }
}

}  // namespace

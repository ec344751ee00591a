// Rewriting existing cells inside the workbook package: value encoding, cell
// rewrite, the shared-strings table and its registration, the sheet lookup, the
// calculation chain, and what the rewritten zip package looks like.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "core/support/errors.h"
#include "core/tolvane/package_patch.h"
#include "core/tolvane/writing.h"
#include "tests/core/tolvane/writing_test_support.h"

using namespace writing_test;
using tolvane::LocationMap;
using tolvane::UpdateMap;

namespace {

class PackagePatch : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path;
    void SetUp() override { path = dir.filePath(QStringLiteral("cfg.xlsx")); }
    void write(const Book& b) { make_zip(path, b.members()); }
    QString sheet() { return QString::fromUtf8(member(path, QStringLiteral("xl/worksheets/sheet1.xml"))); }
    QString sst() { return QString::fromUtf8(member(path, QStringLiteral("xl/sharedStrings.xml"))); }
    // One keyword whose value cell is B2.
    void update_b2(const QString& value) {
        tolvane::_update_xlsx_surgical(path, UpdateMap{{QStringLiteral("k"), value}},
                                       LocationMap{{QStringLiteral("k"), {2, 2}}});
    }
};

TEST(ColumnLetters, BothDirections) {
    const std::vector<std::pair<int, QString>> cases{{1, "A"},   {26, "Z"},   {27, "AA"}, {52, "AZ"},
                                                     {702, "ZZ"}, {703, "AAA"}, {22, "V"},  {23, "W"}};
    for (const auto& [col, letters] : cases) {
        EXPECT_EQ(tolvane::_col_letter(col), letters) << col;
        EXPECT_EQ(tolvane::letter_to_index(letters), col) << letters.toStdString();
    }
    EXPECT_EQ(tolvane::_col_letter(0), QString());
    EXPECT_EQ(tolvane::_col_letter(-3), QString());
}

// Each value lands in B2 (style 3, an inline string before) as exactly this cell;
// the rest of the sheet keeps its text. The table holds two texts, so the first
// new text gets index 2.
TEST_F(PackagePatch, ValueEncodingAndCellRewrite) {
    const QString old_cell = QStringLiteral(R"(<c r="B2" s="3" t="inlineStr"><is><t>old</t></is></c>)");
    const QString rows = QStringLiteral(R"(<row r="2"><c r="A2" t="s"><v>0</v></c>%1<c r="C2" t="s"><v>1</v></c></row>)"
                                        R"(<row r="20"><c r="B20"><v>9</v></c></row>)");
    const std::vector<std::pair<QString, QString>> cases{
        {"5", R"(<c r="B2" s="3"><v>5.0</v></c>)"},
        {"-3", R"(<c r="B2" s="3"><v>-3.0</v></c>)"},
        {"007", R"(<c r="B2" s="3"><v>7.0</v></c>)"},
        {" 7 ", R"(<c r="B2" s="3"><v>7.0</v></c>)"},
        {"-0", R"(<c r="B2" s="3"><v>0.0</v></c>)"},
        {"2.50", R"(<c r="B2" s="3"><v>2.5</v></c>)"},
        {"1e3", R"(<c r="B2" s="3"><v>1000.0</v></c>)"},
        {"1e-5", R"(<c r="B2" s="3"><v>1e-05</v></c>)"},
        {"5.", R"(<c r="B2" s="3"><v>5.0</v></c>)"},
        {"0.0001", R"(<c r="B2" s="3"><v>0.0001</v></c>)"},
        {"1e16", R"(<c r="B2" s="3"><v>1e+16</v></c>)"},
        {"123456789012345678901", R"(<c r="B2" s="3"><v>1.2345678901234568e+20</v></c>)"},
        {"MMSE", R"(<c r="B2" s="3" t="s"><v>2</v></c>)"},
        {"[1 2 3]", R"(<c r="B2" s="3" t="s"><v>2</v></c>)"},
        {"0x10", R"(<c r="B2" s="3" t="s"><v>2</v></c>)"},
        {"", R"(<c r="B2" s="3" t="s"><v>2</v></c>)"},
        {"1_000", R"(<c r="B2" s="3" t="s"><v>2</v></c>)"},
        // No cell can hold an infinity or NaN: such texts stay text.
        {"inf", R"(<c r="B2" s="3" t="s"><v>2</v></c>)"},
        {"1e999", R"(<c r="B2" s="3" t="s"><v>2</v></c>)"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.toStdString());
        write(Book{sheet_xml(rows.arg(old_cell)), sst_xml({"k", "x"})});
        update_b2(value);
        EXPECT_EQ(sheet(), sheet_xml(rows.arg(expected)));
    }
}

TEST_F(PackagePatch, CellFormsAndReferences) {
    struct Case {
        const char* what;
        QString before;
        QString after;
    };
    const std::vector<Case> cases{
        {"formula cell with style keeps only r and s",
         R"(<c r="B2" s="2"><f>A1*2</f><v>4</v></c>)", R"(<c r="B2" s="2"><v>7.0</v></c>)"},
        {"self-closing cell without style", R"(<c r="B2"/>)", R"(<c r="B2"><v>7.0</v></c>)"},
        {"t, cm and vm attributes go", R"(<c r="B2" t="str" cm="1" vm="2" s="4"><v>x</v></c>)",
         R"(<c r="B2" s="4"><v>7.0</v></c>)"},
        // The style attribute keeps the white space before it.
        {"line breaks inside the cell", "<c r=\"B2\"\n s=\"5\">\n<v>1</v>\n</c>", "<c r=\"B2\"\n s=\"5\"><v>7.0</v></c>"},
        // The cases below must leave the sheet as it was.
        {"B20 is not B2", R"(</row><row r="20"><c r="B20" s="1"><v>1</v></c>)",
         R"(</row><row r="20"><c r="B20" s="1"><v>1</v></c>)"},
        {"no cell at all", R"(<c r="A2"><v>1</v></c>)", R"(<c r="A2"><v>1</v></c>)"},
        // A cell the rewrite does not take for B2 while the sheet holds a value
        // there: the value would stay unwritten, so the write is refused.
        {"r not the first attribute", R"(<c s="1" r="B2"><v>1</v></c>)", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(Book{sheet_xml(QStringLiteral("<row r=\"2\">%1</row>").arg(c.before)), sst_xml({"a"})});
        if (c.after.isEmpty()) {
            const QByteArray original = file_bytes(path);
            expect_error<support::InvalidValueError>(
                [&] { update_b2(QStringLiteral("7")); },
                QStringLiteral("工作表 COM_Settings 写入后读回不符，xlsx 未改动: cell B2 keeps '1' instead of the value written"));
            EXPECT_EQ(file_bytes(path), original);
            continue;
        }
        update_b2(QStringLiteral("7"));
        EXPECT_EQ(sheet(), sheet_xml(QStringLiteral("<row r=\"2\">%1</row>").arg(c.after)));
    }
}

// A part that begins with a byte-order mark keeps it.
TEST_F(PackagePatch, ByteOrderMarkSurvives) {
    auto members = Book{sheet_xml(R"(<row r="2"><c r="B2"/></row>)"), sst_xml({})}.members();
    members[4].data.prepend("\xEF\xBB\xBF");
    members[6].data.prepend("\xEF\xBB\xBF");
    make_zip(path, members);
    update_b2(QStringLiteral("T"));
    EXPECT_EQ(member(path, "xl/worksheets/sheet1.xml"),
              QByteArray("\xEF\xBB\xBF") + sheet_xml(R"(<row r="2"><c r="B2" t="s"><v>0</v></c></row>)").toUtf8());
    EXPECT_TRUE(member(path, "xl/sharedStrings.xml").startsWith("\xEF\xBB\xBF<?xml"));
}

// A text for a keyword whose cell is missing queues nothing: no entry that no cell
// refers to, and the table keeps its bytes.
TEST_F(PackagePatch, MissingCellQueuesNoText) {
    const QString table = sst_xml({"a"});
    write(Book{sheet_xml(R"(<row r="3"><c r="A3"/></row>)"), table});
    update_b2(QStringLiteral("TEXT"));
    EXPECT_EQ(sst(), table);
}

// The zip package written back: old member names in the old order, a new table
// last, everything DEFLATE (also the member stored uncompressed before), and
// every member that no step edits with its old bytes.
TEST_F(PackagePatch, PackageLevelRewrite) {
    Book b{sheet_xml(R"(<row r="2"><c r="A2" t="inlineStr"><is><t>k</t></is></c><c r="B2"/></row>)")};
    b.rels = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                            "\n"
                            R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                            R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
                            R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
                            R"(<Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme" Target="theme/theme1.xml"/>)"
                            "</Relationships>");
    b.extra = {{QStringLiteral("xl/styles.xml"), QByteArray("<styleSheet/>"), true},
               {QStringLiteral("xl/theme/theme1.xml"), QByteArray(5000, 'x')}};
    write(b);
    const auto before = read_zip(path);
    update_b2(QStringLiteral("MMSE"));
    const auto after = read_zip(path);

    ASSERT_EQ(after.size(), before.size() + 1);
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_EQ(after.back().name, QStringLiteral("xl/sharedStrings.xml"));
    for (const ZipEntry& e : after) EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name.toStdString();
    const QStringList edited{"xl/worksheets/sheet1.xml", "xl/_rels/workbook.xml.rels", "[Content_Types].xml"};
    for (size_t i = 0; i < before.size(); ++i)
        if (!edited.contains(before[i].name))
            EXPECT_EQ(after[i].data, before[i].data) << before[i].name.toStdString();

    EXPECT_EQ(sst(), QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                                    "\n<sst xmlns=\"%1\" count=\"1\" uniqueCount=\"1\"><si><t>MMSE</t></si></sst>")
                         .arg(QString::fromLatin1(kNsMain)));
    const QString rels_before = QString::fromUtf8(before[3].data);
    QString rels_expected = rels_before;
    rels_expected.replace(QStringLiteral("</Relationships>"),
                          QStringLiteral(R"(<Relationship Id="rId8" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>)"));
    EXPECT_EQ(QString::fromUtf8(after[3].data), rels_expected);
    QString types_expected = QString::fromUtf8(before[0].data);
    types_expected.replace(QStringLiteral("</Types>"),
                           QStringLiteral(R"(<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>)"));
    EXPECT_EQ(QString::fromUtf8(after[0].data), types_expected);
    // Nothing is left beside the workbook.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"cfg.xlsx"});
}

// Members that no step edits and that are DEFLATE-compressed keep the very
// bytes the archive stored (here compressed at another level than the writer's
// own, so a new compression would show); members stored uncompressed and the
// edited ones are compressed anew. Every member ends up DEFLATE.
TEST_F(PackagePatch, UneditedMembersAreCopiedAsStored) {
    QByteArray theme;
    for (int i = 0; i < 400; ++i) theme += "<a:theme n=\"" + QByteArray::number(i * 7919 % 1000) + "\"/>";
    Book b{sheet_xml(R"(<row r="2"><c r="B2"><v>1</v></c></row>)"), sst_xml({"a"})};
    b.extra = {{QStringLiteral("xl/theme/theme1.xml"), theme, false, 1},
               {QStringLiteral("xl/styles.xml"), QByteArray("<styleSheet/>"), true},
               {QStringLiteral("xl/media/image1.png"), QByteArray(3000, '\x7f'), false, 9}};
    write(b);
    const auto before = read_zip(path);
    update_b2(QStringLiteral("0.5"));
    const auto after = read_zip(path);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(before[i].name.toStdString());
        EXPECT_EQ(after[i].name, before[i].name);
        EXPECT_EQ(after[i].method, ZIP_CM_DEFLATE);
        const bool edited = before[i].name == QLatin1String("xl/worksheets/sheet1.xml");
        if (!edited) EXPECT_EQ(after[i].data, before[i].data);
        if (!edited && before[i].method == ZIP_CM_DEFLATE) EXPECT_EQ(after[i].stored, before[i].stored);
    }
    // The level-1 theme would come out smaller at the default level: it was not compressed again.
    auto stored_of = [](const std::vector<ZipEntry>& entries, const char* name) {
        for (const ZipEntry& e : entries)
            if (e.name == QLatin1String(name)) return e.stored;
        return QByteArray();
    };
    EXPECT_EQ(stored_of(after, "xl/theme/theme1.xml"), stored_of(before, "xl/theme/theme1.xml"));
    EXPECT_NE(stored_of(after, "xl/worksheets/sheet1.xml"), stored_of(before, "xl/worksheets/sheet1.xml"));
}

// The general-purpose flags and the version needed of each central directory
// entry, in archive order.
std::vector<std::pair<quint16, quint16>> central_flags(const QByteArray& zip) {
    auto u16 = [&](qsizetype at) { return quint16(quint8(zip[at]) | quint8(zip[at + 1]) << 8); };
    auto u32 = [&](qsizetype at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    std::vector<std::pair<quint16, quint16>> out;
    const qsizetype end = zip.lastIndexOf("PK\x05\x06");
    if (end < 0) return out;
    qsizetype at = u32(end + 16);
    for (int i = 0; i < u16(end + 10); ++i) {
        out.emplace_back(u16(at + 8), u16(at + 6));
        at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    }
    return out;
}

// Members compressed anew are stored exactly as libzip stores a member it
// compresses itself at its default level: the same DEFLATE bytes, flags and
// version needed, for small, empty, binary and large members.
TEST_F(PackagePatch, MembersCompressedAnewAreStoredAsLibzipCompressesThem) {
    QByteArray large, binary;
    for (int i = 0; i < 6000; ++i) large += "<row r=\"" + QByteArray::number(i) + "\"><c r=\"A1\"><v>" +
                                           QByteArray::number(i * 7919 % 1013) + "</v></c></row>";
    quint32 x = 12345;
    for (int i = 0; i < 70000; ++i) binary += char((x = x * 1103515245u + 12345u) >> 24);
    const std::vector<Member> members{{QStringLiteral("xl/worksheets/sheet1.xml"), large},
                                      {QStringLiteral("docProps/app.xml"), QByteArray("<Properties/>")},
                                      {QStringLiteral("empty.bin"), QByteArray()},
                                      {QStringLiteral("xl/media/bild-ä.bin"), binary}};
    const QString reference = dir.filePath(QStringLiteral("libzip.xlsx"));
    make_zip(reference, members);
    tolvane::MemberMap contents;
    for (const Member& m : members) contents.insert_or_assign(m.name, m.data);
    tolvane::write_package(path, contents);

    const auto ours = read_zip(path), theirs = read_zip(reference);
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(ours[i].name.toStdString());
        EXPECT_EQ(ours[i].name, theirs[i].name);
        EXPECT_EQ(ours[i].method, ZIP_CM_DEFLATE);
        EXPECT_EQ(ours[i].data, theirs[i].data);
        EXPECT_EQ(ours[i].stored, theirs[i].stored);
    }
    EXPECT_EQ(central_flags(file_bytes(path)), central_flags(file_bytes(reference)));
    EXPECT_EQ(central_flags(file_bytes(path)).size(), members.size());
}

TEST_F(PackagePatch, NumbersOnlyKeepTableAndRegistration) {
    write(Book{sheet_xml(R"(<row r="2"><c r="B2" t="s"><v>0</v></c></row>)"), sst_xml({"a"})});
    const auto before = read_zip(path);
    update_b2(QStringLiteral("0.5"));
    const auto after = read_zip(path);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].method, ZIP_CM_DEFLATE);
        if (before[i].name != QLatin1String("xl/worksheets/sheet1.xml")) EXPECT_EQ(after[i].data, before[i].data);
    }
    EXPECT_TRUE(sheet().contains(QStringLiteral(R"(<c r="B2"><v>0.5</v></c>)")));
}

TEST_F(PackagePatch, SharedStringsAppend) {
    // Two texts into B2 and C2 of a table that states count 10 and uniqueCount 8
    // and holds 8 items: indexes 8 and 9, both counts 10.
    const QStringList eight{"a", "b", "c", "d", "e", "f", "g", "h"};
    write(Book{sheet_xml(R"(<row r="2"><c r="B2"/><c r="C2"/></row>)"), sst_xml(eight, 8, 10)});
    tolvane::_update_xlsx_surgical(path, UpdateMap{{"p", "same"}, {"q", "same"}},
                                   LocationMap{{"p", {2, 2}}, {"q", {2, 3}}});
    EXPECT_TRUE(sheet().contains(QStringLiteral(R"(<c r="B2" t="s"><v>8</v></c><c r="C2" t="s"><v>9</v></c>)")));
    QString expected = sst_xml(eight, 10, 10);
    expected.replace(QStringLiteral("</sst>"), QStringLiteral("<si><t>same</t></si><si><t>same</t></si></sst>"));
    EXPECT_EQ(sst(), expected);

    // A uniqueCount that disagrees with the items present: the new text is put
    // where it is appended, after the five items, not at index 3.
    const QStringList five{"a", "b", "c", "d", "e"};
    write(Book{sheet_xml(R"(<row r="2"><c r="B2"/></row>)"), sst_xml(five, 3, 3)});
    update_b2(QStringLiteral("T"));
    EXPECT_TRUE(sheet().contains(QStringLiteral(R"(<c r="B2" t="s"><v>5</v></c>)")));
    EXPECT_TRUE(sst().contains(QStringLiteral(R"(count="6" uniqueCount="6")")));

    // No uniqueCount at all: the items are counted.
    write(Book{sheet_xml(R"(<row r="2"><c r="B2"/></row>)"),
               QStringLiteral("<sst xmlns=\"%1\"><si><t>a</t></si><si><t>b</t></si></sst>").arg(kNsMain)});
    update_b2(QStringLiteral("T"));
    EXPECT_TRUE(sheet().contains(QStringLiteral(R"(<v>2</v>)")));
    EXPECT_EQ(sst(), QStringLiteral("<sst xmlns=\"%1\"><si><t>a</t></si><si><t>b</t></si><si><t>T</t></si></sst>").arg(kNsMain));

    // An empty table written as a self-closing element takes the text too.
    write(Book{sheet_xml(R"(<row r="2"><c r="B2"/></row>)"),
               QStringLiteral("<sst xmlns=\"%1\" count=\"0\" uniqueCount=\"0\"/>").arg(kNsMain)});
    update_b2(QStringLiteral("T"));
    EXPECT_EQ(sst(), QStringLiteral("<sst xmlns=\"%1\" count=\"1\" uniqueCount=\"1\"><si><t>T</t></si></sst>").arg(kNsMain));
}

TEST_F(PackagePatch, TextEscapingAndSpace) {
    const std::vector<std::pair<QString, QString>> cases{
        {"a&b<c>d\"e'f", "<si><t>a&amp;b&lt;c&gt;d&quot;e'f</t></si>"},
        {" lead", "<si><t xml:space=\"preserve\"> lead</t></si>"},
        {"trail ", "<si><t xml:space=\"preserve\">trail </t></si>"},
        {"two\nlines", "<si><t xml:space=\"preserve\">two\nlines</t></si>"},
        {"in side", "<si><t>in side</t></si>"},
        // A literal carriage return would read back as a line feed.
        {"cr\ronly", "<si><t>cr&#13;only</t></si>"},
        {"", "<si><t></t></si>"},
        {"中文 ü", "<si><t>中文 ü</t></si>"},
    };
    for (const auto& [text, item] : cases) {
        SCOPED_TRACE(text.toStdString());
        write(Book{sheet_xml(R"(<row r="2"><c r="B2"/></row>)"), sst_xml({})});
        update_b2(text);
        EXPECT_TRUE(sst().endsWith(item + QStringLiteral("</sst>"))) << sst().toStdString();
    }
}

// An empty shared-strings member is replaced by a new table in its place; the
// registration that already names it stays.
TEST_F(PackagePatch, EmptySharedStringsMember) {
    write(Book{sheet_xml(R"(<row r="2"><c r="B2"/></row>)"), QString()});
    const auto before = read_zip(path);
    update_b2(QStringLiteral("T"));
    const auto after = read_zip(path);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.back().name, QStringLiteral("xl/sharedStrings.xml"));
    EXPECT_TRUE(QString::fromUtf8(after.back().data).endsWith(QStringLiteral("<si><t>T</t></si></sst>")));
    EXPECT_EQ(after[0].data, before[0].data);
    EXPECT_EQ(after[3].data, before[3].data);
}

TEST_F(PackagePatch, SheetLookup) {
    const QString nsr = QString::fromLatin1(kNsRel);
    // The id before the name; an absolute target.
    Book b{sheet_xml(R"(<row r="2"><c r="B2"/></row>)"), sst_xml({})};
    b.workbook = QStringLiteral("<workbook xmlns:r=\"%1\"><sheets><sheet name=\"Other\" sheetId=\"1\" r:id=\"rId1\"/>"
                                "<sheet r:id=\"rId3\" sheetId=\"2\" name=\"COM_Settings\"/></sheets></workbook>")
                     .arg(nsr);
    b.rels = QStringLiteral("<Relationships><Relationship Target=\"/xl/worksheets/sheet2.xml\" Id=\"rId3\" Type=\"x\"/>"
                            "<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
    b.extra = {{QStringLiteral("xl/worksheets/sheet2.xml"), sheet_xml(R"(<row r="2"><c r="B2"/></row>)").toUtf8()}};
    write(b);
    update_b2(QStringLiteral("9"));
    EXPECT_TRUE(QString::fromUtf8(member(path, "xl/worksheets/sheet2.xml")).contains(R"(<c r="B2"><v>9.0</v></c>)"));
    EXPECT_FALSE(sheet().contains(QStringLiteral("9.0")));
}

// Every failure before the write leaves the workbook's bytes as they were.
TEST_F(PackagePatch, ErrorsLeaveFileUnchanged) {
    const QString nsr = QString::fromLatin1(kNsRel);
    const QString good_sheet = sheet_xml(R"(<row r="2"><c r="B2"/></row>)");
    auto with_workbook = [&](const QString& sheet_elem) {
        Book b{good_sheet};
        b.workbook = QStringLiteral("<workbook xmlns:r=\"%1\"><sheets>%2</sheets></workbook>").arg(nsr, sheet_elem);
        return b.members();
    };
    auto without = [&](int index) {
        auto m = Book{good_sheet}.members();
        m.erase(m.begin() + index);
        return m;
    };
    enum Kind { Invalid, Missing, Overflow };
    struct Case {
        const char* what;
        std::vector<Member> members;
        QString value;
        Kind kind;
        QString message;
    };
    std::vector<Member> bad_utf8 = Book{good_sheet}.members();
    bad_utf8[4].data = QByteArray("<worksheet>\xff</worksheet>");
    Book other_rels{good_sheet};
    other_rels.rels = QStringLiteral("<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/nope.xml\"/></Relationships>");
    const std::vector<Case> cases{
        {"sheet named in other case", with_workbook(R"(<sheet name="com_settings" sheetId="1" r:id="rId1"/>)"), "1",
         Invalid, QStringLiteral("COM_Settings 工作表未在 workbook.xml 中声明")},
        {"id without the r: prefix", with_workbook(R"(<sheet name="COM_Settings" sheetId="1" id="rId1"/>)"), "1",
         Invalid, QStringLiteral("COM_Settings 工作表未在 workbook.xml 中声明")},
        {"no relationship", with_workbook(R"(<sheet name="COM_Settings" sheetId="1" r:id="rId9"/>)"), "1", Invalid,
         QStringLiteral("COM_Settings 关系 rId9 未找到")},
        {"sheet member missing", other_rels.members(), "1", Invalid,
         QStringLiteral("工作表文件 xl/worksheets/nope.xml 不在 xlsx 中")},
        {"sheet part not UTF-8", bad_utf8, "1", Invalid,
         QStringLiteral("'utf-8' codec can't decode byte 0xff in position 11: invalid start byte")},
        {"no workbook part", without(2), "1", Missing, QStringLiteral("'xl/workbook.xml'")},
        {"no workbook relationships", without(3), "1", Missing, QStringLiteral("'xl/_rels/workbook.xml.rels'")},
        {"no content types when a table must be made", without(0), "MMSE", Missing,
         QStringLiteral("'[Content_Types].xml'")},
        {"integer beyond the double range", Book{good_sheet}.members(), QStringLiteral("1") + QString(400, '0'),
         Overflow, QStringLiteral("int too large to convert to float")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_zip(path, c.members);
        const QByteArray bytes = file_bytes(path);
        auto call = [&] { update_b2(c.value); };
        if (c.kind == Invalid) expect_error<support::InvalidValueError>(call, c.message);
        if (c.kind == Missing) expect_error<support::MissingKeyError>(call, c.message);
        if (c.kind == Overflow) expect_error<support::OverflowError>(call, c.message);
        EXPECT_EQ(file_bytes(path), bytes);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"cfg.xlsx"});
    }
}

TEST_F(PackagePatch, UnreadablePackages) {
    expect_error<support::FileNotFoundError>(
        [this] { update_b2("1"); },
        QStringLiteral("[Errno 2] No such file or directory: '%1'").arg(path));
    EXPECT_FALSE(QFileInfo::exists(path));

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is no zip archive");
    f.close();
    expect_error<support::InvalidValueError>([this] { update_b2("1"); }, QStringLiteral("File is not a zip file"));
    EXPECT_EQ(file_bytes(path), QByteArray("this is no zip archive"));

    // A member whose checksum fails: flip a byte of the stored member's data.
    write(Book{sheet_xml(R"(<row r="2"><c r="B2"/></row>)")});
    QByteArray bytes = file_bytes(path);
    const qsizetype at = bytes.indexOf("<Properties/>");
    ASSERT_GT(at, 0);
    bytes[at + 1] = 'Q';
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    expect_error<support::InvalidValueError>([this] { update_b2("1"); },
                                             QStringLiteral("Bad CRC-32 for file 'docProps/app.xml'"));
    EXPECT_EQ(file_bytes(path), bytes);
}

TEST_F(PackagePatch, PermissionBitsKept) {
    write(Book{sheet_xml(R"(<row r="2"><c r="B2"/></row>)")});
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    update_b2("1");
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                               QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
}

// A rewritten formula cell leaves the calculation chain; an entry that inherited
// its sheet id from a removed one gets it written out. An emptied chain goes with
// its relationship and content-type override.
TEST_F(PackagePatch, CalculationChain) {
    const QString nsr = QString::fromLatin1(kNsRel);
    auto book = [&](const QString& chain) {
        Book b{sheet_xml(R"(<row r="2"><c r="B2" s="2"><f>A1*2</f><v>4</v></c><c r="C2"><f>B2+1</f><v>5</v></c></row>)")};
        b.rels = QStringLiteral("<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
                                "<Relationship Id=\"rId5\" Type=\"%1/calcChain\" Target=\"calcChain.xml\"/></Relationships>")
                     .arg(nsr);
        b.content_types = QStringLiteral("<Types><Override PartName=\"/xl/workbook.xml\" ContentType=\"a\"/>"
                                         "<Override PartName=\"/xl/calcChain.xml\" ContentType=\"application/"
                                         "vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/></Types>");
        b.extra = {{QStringLiteral("xl/calcChain.xml"), chain.toUtf8()}};
        return b;
    };
    write(book(R"(<calcChain><c r="B2" i="1"/><c r="C2"/><c r="B2" i="2"/></calcChain>)"));
    update_b2("7");
    EXPECT_EQ(QString::fromUtf8(member(path, "xl/calcChain.xml")),
              QStringLiteral(R"(<calcChain><c r="C2" i="1"/><c r="B2" i="2"/></calcChain>)"));

    write(book(R"(<calcChain><c r="B2" i="1"/></calcChain>)"));
    update_b2("7");
    EXPECT_FALSE(member_names(path).contains(QStringLiteral("xl/calcChain.xml")));
    EXPECT_EQ(QString::fromUtf8(member(path, "xl/_rels/workbook.xml.rels")),
              QStringLiteral("<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"));
    EXPECT_EQ(QString::fromUtf8(member(path, "[Content_Types].xml")),
              QStringLiteral("<Types><Override PartName=\"/xl/workbook.xml\" ContentType=\"a\"/></Types>"));
}

// The anchor of a shared formula loses its formula; the cells that shared it keep
// their cached values instead of pointing at a formula that is gone.
TEST_F(PackagePatch, SharedFormulaAnchor) {
    write(Book{sheet_xml(R"(<row r="2"><c r="B2"><f t="shared" ref="B2:B4" si="0">A2*2</f><v>2</v></c></row>)"
                         R"(<row r="3"><c r="B3"><f t="shared" si="0"/><v>4</v></c></row>)"
                         R"(<row r="4"><c r="B4" s="1"><f t="shared" si="0"/><v>6</v></c><c r="C4"><f t="shared" si="1"/><v>1</v></c></row>)")});
    update_b2("7");
    EXPECT_EQ(sheet(), sheet_xml(R"(<row r="2"><c r="B2"><v>7.0</v></c></row>)"
                                 R"(<row r="3"><c r="B3"><v>4</v></c></row>)"
                                 R"(<row r="4"><c r="B4" s="1"><v>6</v></c><c r="C4"><f t="shared" si="1"/><v>1</v></c></row>)"));
}

}  // namespace

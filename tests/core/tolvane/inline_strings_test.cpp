// Conversion of inline-string cells into shared strings: the cells, the new
// table, the registration and repairs of the package, the early exits, and
// read-back of a workbook that openpyxl saved with inline strings.

#include <gtest/gtest.h>

#include <QFileInfo>

#include "core/support/errors.h"
#include "core/tolvane/reading.h"
#include "core/tolvane/writing.h"
#include "tests/core/tolvane/writing_test_support.h"

using namespace writing_test;

namespace {

// All but the last test pack a small workbook from literal XML, run the conversion on the one file
// at path, and compare either the whole file or its members with what they expect. The last test
// does this with a copy of a saved workbook and compares the cells and settings read before and
// after. A Book built without a shared-strings argument gives a package without that part, and
// only such a package gets past the first early exit. kDecl ends in a newline, which is part of
// each expected member that starts with it.
const QString kDecl = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") + '\n';
const QString kSheetCt = QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml");

// Attributes and body go in verbatim, so a test decides the attribute order (t before r, for
// example) and must escape the text itself. The two-argument arg() fills both places in one pass,
// so a percent sign in attrs is not taken for a placeholder.
QString inline_cell(const QString& attrs, const QString& body) {
    return QStringLiteral("<c %1><is>%2</is></c>").arg(attrs, body);
}

class InlineStrings : public ::testing::Test {
protected:
    // The folder goes away with the fixture object, and gtest builds a new one for each test, so
    // no package is carried over from one test to the next.
    QTemporaryDir dir;
    QString path;
    void SetUp() override { path = dir.filePath(QStringLiteral("saved.xlsx")); }
    // Opens the package again on each call, so it shows the state on disk after the last write.
    // Use member() directly where the exact bytes matter, as with a byte-order mark or an image.
    QString text(const QString& name) { return QString::fromUtf8(member(path, name)); }
};

TEST_F(InlineStrings, EarlyExitsLeaveFileUntouched) {
    const QString cell = inline_cell(R"(r="A1" t="inlineStr")", "<t>x</t>");
    // A package that has a shared-strings part, whatever its cells.
    make_zip(path, Book{sheet_xml("<row r=\"1\">" + cell + "</row>"), sst_xml({"a"})}.members());
    // Whole-file bytes are compared rather than members, because an early exit must not rewrite
    // the archive even with equal contents. The cell here could be converted, so only the
    // shared-strings part already present holds the conversion back.
    QByteArray bytes = file_bytes(path);
    tolvane::_convert_inline_to_shared_strings(path);
    EXPECT_EQ(file_bytes(path), bytes);
    // No cell that the conversion takes (rich text only).
    make_zip(path, Book{sheet_xml("<row r=\"1\">" + inline_cell(R"(r="A1" t="inlineStr")", "<r><t>a</t></r>") +
                                  "</row>")}
                       .members());
    // Here the shared-strings part is absent, so the first exit does not apply. The only cell
    // holds a rich-text run, which the conversion leaves inline, so there is nothing to put in a
    // table.
    bytes = file_bytes(path);
    tolvane::_convert_inline_to_shared_strings(path);
    EXPECT_EQ(file_bytes(path), bytes);
}

TEST_F(InlineStrings, ConvertsAndRepairsPackage) {
    const QString nsr = QString::fromLatin1(kNsRel), ns = QString::fromLatin1(kNsMain);
    // One cell per text form. B3 and J3 hold the same text, C3 has a leading blank and its
    // attributes in the other order, D3 holds an escaped ampersand followed by lt;, E3 has decimal
    // and hexadecimal character references, and G3 has line breaks both around and inside its text
    // element. H3 (runs) and I3 (a phonetic part) cannot become a plain string without losing
    // content.
    const QString row1 =
        "<row r=\"3\">" + inline_cell(R"(r="B3" s="2" t="inlineStr")", "<t>x</t>") +
        inline_cell(R"(t="inlineStr" r="C3")", R"(<t xml:space="preserve"> lead</t>)") +
        inline_cell(R"(r="D3" t="inlineStr")", "<t>&amp;lt;</t>") +
        inline_cell(R"(r="E3" t="inlineStr")", "<t>a&#13;b&#233;&#x4E2D;</t>") +
        inline_cell(R"(r="F3" t="inlineStr")", "<t>in side</t>") +
        inline_cell(R"(r="G3" t="inlineStr")", "\n  <t>two\nlines</t>\n") +
        inline_cell(R"(r="H3" t="inlineStr")", "<r><t>a</t></r><r><t>b</t></r>") +
        inline_cell(R"(r="I3" t="inlineStr")", "<t>p</t><rPh sb=\"0\" eb=\"1\"><t>q</t></rPh>") +
        inline_cell(R"(r="J3" t="inlineStr")", "<t>x</t>") + "</row>";
    // Indexes follow the first appearance of each text: B3 gives 0, C3 to G3 give 1 to 5, and J3
    // reuses 0. The other attributes and their order stay as they were, as s="2" and C3 show,
    // while H3 and I3 stay inline.
    const QString converted1 =
        QStringLiteral(R"(<row r="3"><c r="B3" s="2" t="s"><v>0</v></c><c t="s" r="C3"><v>1</v></c>)"
                       R"(<c r="D3" t="s"><v>2</v></c><c r="E3" t="s"><v>3</v></c><c r="F3" t="s"><v>4</v></c>)"
                       R"(<c r="G3" t="s"><v>5</v></c>)") +
        inline_cell(R"(r="H3" t="inlineStr")", "<r><t>a</t></r><r><t>b</t></r>") +
        inline_cell(R"(r="I3" t="inlineStr")", "<t>p</t><rPh sb=\"0\" eb=\"1\"><t>q</t></rPh>") +
        QStringLiteral(R"(<c r="J3" t="s"><v>0</v></c></row>)");
    // The same text as B3 on another sheet must get index 0 again, which shows that one table
    // serves the whole workbook.
    const QString sheet2 = sheet_xml("<row r=\"1\">" + inline_cell(R"(r="A1" t="inlineStr")", "<t>x</t>") + "</row>");

    Book b{sheet_xml(row1)};
    // The prefix r is declared on each sheet element and not on the root. The expected result has
    // a single declaration on the root and none on the sheets.
    b.workbook = kDecl + QStringLiteral("<workbook xmlns=\"%1\"><sheets><sheet xmlns:r=\"%2\" name=\"COM_Settings\" "
                                        "sheetId=\"1\" r:id=\"rId1\"/><sheet xmlns:r=\"%2\" name=\"Two\" sheetId=\"2\" "
                                        "r:id=\"rId10\"/></sheets></workbook>")
                             .arg(ns, nsr);
    // The first target is absolute and must come out relative to the workbook's folder. The ids
    // are 1, 2 and 10, so the next one must be rId11: counting the entries would give rId4, and
    // comparing the ids as text would put rId2 last and give rId3.
    b.rels = kDecl + QStringLiteral("<Relationships><Relationship Id=\"rId1\" Type=\"%1/worksheet\" "
                                    "Target=\"/xl/worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"%1/styles\" "
                                    "Target=\"styles.xml\"/><Relationship Id=\"rId10\" Type=\"%1/worksheet\" "
                                    "Target=\"worksheets/sheet2.xml\"/></Relationships>")
                         .arg(nsr);
    // Only the first sheet is declared, and the part has no XML declaration. The conversion has to
    // add the second sheet, the workbook and the new table, without a second entry for the first
    // sheet.
    b.content_types = QStringLiteral("<Types><Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"%1\"/></Types>")
                          .arg(kSheetCt);
    // These parts test the XML declaration repair: one with a byte-order mark and no declaration,
    // one with both, and an image that is not XML at all. The image is built with an explicit
    // length of 8 bytes.
    b.extra = {{QStringLiteral("xl/worksheets/sheet2.xml"), sheet2.toUtf8()},
               {QStringLiteral("xl/custom.xml"), QByteArray("\xEF\xBB\xBF<root/>")},
               {QStringLiteral("xl/declared.xml"), QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\"?><root/>")},
               {QStringLiteral("xl/media/image1.png"), QByteArray("\x89PNG....", 8)}};
    auto members = b.members();
    // Searching from position 1 skips the bracket that opens the declaration and finds the one
    // that opens the root element. The index relies on the order of members(); below, 5 is
    // docProps/app.xml and 8 is xl/declared.xml, the third extra part after six standard ones.
    members[1].data = members[1].data.mid(members[1].data.indexOf('<', 1));  // _rels/.rels without declaration
    make_zip(path, members);
    const auto before = read_zip(path);

    tolvane::_convert_inline_to_shared_strings(path);
    const auto after = read_zip(path);

    // The new part comes last and the old members keep their order, so entry i before and entry i
    // after are the same part.
    ASSERT_EQ(after.size(), before.size() + 1);
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_EQ(after.back().name, QStringLiteral("xl/sharedStrings.xml"));
    for (const ZipEntry& e : after) EXPECT_EQ(e.method, ZIP_CM_DEFLATE);

    EXPECT_EQ(text("xl/worksheets/sheet1.xml"), sheet_xml(converted1));
    EXPECT_EQ(text("xl/worksheets/sheet2.xml"), sheet_xml(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)"));
    // Eight converted cells share six entries. D3 is decoded once and escaped once, so it looks
    // the same as before. In E3 the carriage return stays a character reference, since an XML
    // parser would turn a bare one into a line feed, while the other two references become plain
    // UTF-8 characters. Texts with a leading blank or a line break carry xml:space.
    EXPECT_EQ(text("xl/sharedStrings.xml"),
              kDecl + QStringLiteral("<sst xmlns=\"%1\" count=\"6\" uniqueCount=\"6\"><si><t>x</t></si>"
                                     "<si><t xml:space=\"preserve\"> lead</t></si><si><t>&amp;lt;</t></si>"
                                     "<si><t>a&#13;bé中</t></si><si><t>in side</t></si>"
                                     "<si><t xml:space=\"preserve\">two\nlines</t></si></sst>")
                         .arg(ns));
    EXPECT_EQ(text("xl/workbook.xml"),
              kDecl + QStringLiteral("<workbook xmlns=\"%1\" xmlns:r=\"%2\"><sheets><sheet name=\"COM_Settings\" "
                                     "sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Two\" sheetId=\"2\" "
                                     "r:id=\"rId10\"/></sheets></workbook>")
                          .arg(ns, nsr));
    EXPECT_EQ(text("xl/_rels/workbook.xml.rels"),
              kDecl + QStringLiteral("<Relationships><Relationship Id=\"rId1\" Type=\"%1/worksheet\" "
                                     "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"%1/styles\" "
                                     "Target=\"styles.xml\"/><Relationship Id=\"rId10\" Type=\"%1/worksheet\" "
                                     "Target=\"worksheets/sheet2.xml\"/><Relationship Id=\"rId11\" "
                                     "Type=\"%1/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>")
                          .arg(nsr));
    EXPECT_EQ(text("[Content_Types].xml"),
              kDecl + QStringLiteral("<Types><Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"%1\"/>"
                                     "<Override PartName=\"/xl/worksheets/sheet2.xml\" ContentType=\"%1\"/>"
                                     "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
                                     "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                                     "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/"
                                     "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/></Types>")
                          .arg(kSheetCt));
    EXPECT_EQ(member(path, "_rels/.rels"), kDecl.toUtf8() + members[1].data);
    // The declaration goes after the byte-order mark, because the mark counts as one only at the
    // very start of the part.
    EXPECT_EQ(member(path, "xl/custom.xml"), QByteArray("\xEF\xBB\xBF") + kDecl.toUtf8() + "<root/>");
    EXPECT_EQ(member(path, "xl/declared.xml"), members[8].data);
    EXPECT_EQ(member(path, "xl/media/image1.png"), QByteArray("\x89PNG....", 8));
    EXPECT_EQ(member(path, "docProps/app.xml"), members[5].data);
}

// How the workbook part declares the prefix r decides whether it changes.
TEST_F(InlineStrings, WorkbookPrefixDeclaration) {
    const QString nsr = QString::fromLatin1(kNsRel);
    const QString sheets = QStringLiteral(R"(<sheets><sheet name="COM_Settings" sheetId="1" r:id="rId1"/></sheets>)");
    // before and after hold the workbook without its XML declaration, which is put in front of
    // both when they are used.
    struct Case {
        const char* what;
        QString before, after;
    };
    // The first two cases must come back unchanged, whichever quotes are used. A prefix bound to
    // another address is rebound in place, since a second declaration of r on the same element
    // would not be well-formed XML. Without a declaration, one is added to the root.
    const std::vector<Case> cases{
        {"root declares r", QStringLiteral("<workbook xmlns:r=\"%1\">").arg(nsr) + sheets + "</workbook>",
         QStringLiteral("<workbook xmlns:r=\"%1\">").arg(nsr) + sheets + "</workbook>"},
        {"root declares r in single quotes", QStringLiteral("<workbook xmlns:r='%1'>").arg(nsr) + sheets + "</workbook>",
         QStringLiteral("<workbook xmlns:r='%1'>").arg(nsr) + sheets + "</workbook>"},
        {"root binds r elsewhere", QStringLiteral("<workbook xmlns:r=\"urn:other\">") + sheets + "</workbook>",
         QStringLiteral("<workbook xmlns:r=\"%1\">").arg(nsr) + sheets + "</workbook>"},
        {"no declaration at all", QStringLiteral("<workbook>") + sheets + "</workbook>",
         QStringLiteral("<workbook xmlns:r=\"%1\">").arg(nsr) + sheets + "</workbook>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Book b{sheet_xml("<row r=\"1\">" + inline_cell(R"(r="A1" t="inlineStr")", "<t>x</t>") + "</row>")};
        b.workbook = kDecl + c.before;
        b.rels = kDecl + QStringLiteral("<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
                                        "</Relationships>");
        make_zip(path, b.members());
        tolvane::_convert_inline_to_shared_strings(path);
        EXPECT_EQ(text("xl/workbook.xml"), kDecl + c.after);
    }
    // Relationships without any rId number give rId1.
    Book b{sheet_xml("<row r=\"1\">" + inline_cell(R"(r="A1" t="inlineStr")", "<t>x</t>") + "</row>")};
    // The id sheetA has no number to count on from, so numbering starts at 1.
    b.rels = kDecl + QStringLiteral("<Relationships><Relationship Id=\"sheetA\" Target=\"worksheets/sheet1.xml\"/>"
                                    "</Relationships>");
    make_zip(path, b.members());
    tolvane::_convert_inline_to_shared_strings(path);
    EXPECT_TRUE(text("xl/_rels/workbook.xml.rels").contains(QStringLiteral("<Relationship Id=\"rId1\" Type=")));
}

TEST_F(InlineStrings, FailuresLeaveFileUnchanged) {
    auto members = Book{sheet_xml("<row r=\"1\">" + inline_cell(R"(r="A1" t="inlineStr")", "<t>x</t>") + "</row>")}.members();
    // The opening tag is 10 bytes long, so the lead byte 0xC3 sits at position 10, as the message
    // says. It announces a two-byte character, but the bracket after it is no continuation byte.
    // The sheet holds a cell to convert, so neither early exit hides the error.
    members[2].data = QByteArray("<workbook>\xC3(</workbook>");
    make_zip(path, members);
    const QByteArray bytes = file_bytes(path);
    expect_error<support::InvalidValueError>(
        [&] { tolvane::_convert_inline_to_shared_strings(path); },
        QStringLiteral("'utf-8' codec can't decode byte 0xc3 in position 10: invalid continuation byte"));
    EXPECT_EQ(file_bytes(path), bytes);
    expect_error<support::FileNotFoundError>(
        [&] { tolvane::_convert_inline_to_shared_strings(dir.filePath("none.xlsx")); },
        QStringLiteral("[Errno 2] No such file or directory: '%1'").arg(dir.filePath("none.xlsx")));
}

// openpyxl saves every text inline: after the conversion both openpyxl and the
// project's reader see the same cells and settings as before.
TEST_F(InlineStrings, OpenpyxlWorkbookReadsTheSame) {
    const QString src = QStringLiteral(VANTREL_FIXTURES_DIR "/tolvane/com_settings_openpyxl.xlsx");
    if (!QFileInfo::exists(src)) GTEST_SKIP() << "fixture missing: " << src.toStdString();
    ASSERT_TRUE(QFile::copy(src, path));
    // QFile::copy takes over the permissions of the source, so a read-only fixture would give a
    // copy that the conversion could not write.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    // With a shared-strings part the conversion would return at once, and the comparisons below
    // would pass without testing it.
    ASSERT_FALSE(member_names(path).contains(QStringLiteral("xl/sharedStrings.xml")));
    const auto settings = tolvane::read_com_settings(path);
    QString why;
    const auto cells = openpyxl_cells(path, &why);

    tolvane::_convert_inline_to_shared_strings(path);
    EXPECT_EQ(member_names(path).last(), QStringLiteral("xl/sharedStrings.xml"));
    EXPECT_FALSE(text("xl/worksheets/sheet1.xml").contains(QStringLiteral("inlineStr")));
    EXPECT_EQ(tolvane::read_com_settings(path), settings);
    // An empty result means openpyxl gave no cells, with the reason in why. The checks with the
    // project's own reader have already run by then, so only the outside comparison is skipped.
    if (cells.isEmpty()) GTEST_SKIP() << why.toStdString();
    EXPECT_EQ(openpyxl_cells(path, &why), cells);
}

}  // namespace

// The read-only cell reader: typed cells, extents, sheet lookup, errors, and a
// cell-by-cell comparison with openpyxl on workbooks that other programs wrote.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "core/tolvane/reading.h"
#include "core/tolvane/xlsx_reader.h"
#include "tests/core/tolvane/read_workbook_builder.h"

using namespace tolvane;
using tolvane_test::SheetXml;

namespace {

// Turns a kind into text so that a failed comparison prints Integer or Date rather than a bare
// number. The switch has no default, which lets compilers warn when CellKind gains an enumerator.
const char* kind_name(CellKind k) {
    switch (k) {
    case CellKind::Empty: return "Empty";
    case CellKind::Text: return "Text";
    case CellKind::Integer: return "Integer";
    case CellKind::Double: return "Double";
    case CellKind::Boolean: return "Boolean";
    case CellKind::Error: return "Error";
    case CellKind::Formula: return "Formula";
    case CellKind::Date: return "Date";
    }
    return "?";
}

// One cell with two sets of expectations, because the read mode changes what the same element
// yields. kind and text apply to ReadMode::CachedValues, formula_kind and formula_text to
// ReadMode::FormulaText; in the table below they differ only for cells with an f element.
struct CellCase {
    const char* what;
    std::string cell_xml;  // the cell at B1
    CellKind kind;
    const char* text;
    CellKind formula_kind;  // read with formula text
    const char* formula_text;
};

class ReaderTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object per test, so each test gets its own folder, removed
    // when the object goes.
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
};

TEST_F(ReaderTest, CellKindsAndValueTexts) {
    // The shared string cases refer to these by position: index 0 has blanks at both ends, index 1
    // joins two runs into N_b with a trailing blank. The rPh element is a pronunciation hint,
    // which must not end up in the text.
    const std::vector<std::string> sst = {
        "<si><t xml:space=\"preserve\"> shared </t></si>",
        "<si><r><t>N</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\">_b </t></r>"
        "<rPh sb=\"0\" eb=\"1\"><t>phonetic</t></rPh></si>",
    };
    // The spelling of the stored number decides the kind. Digits alone give an Integer, so 007
    // reads as 7 and a value past 64 bits keeps its digits; a point or an exponent gives a Double,
    // so 1.0 stays 1.0 and 1e+20 is not an Integer. Expected texts follow Python's spelling, such
    // as True and 1e-05, which the openpyxl comparison further down relies on. A formula without a
    // cached result is Empty in one mode and =A1*2 in the other.
    const std::vector<CellCase> cases = {
        {"integer", "<c r=\"B1\"><v>5</v></c>", CellKind::Integer, "5", CellKind::Integer, "5"},
        {"negative integer", "<c r=\"B1\" t=\"n\"><v>-3</v></c>", CellKind::Integer, "-3", CellKind::Integer, "-3"},
        {"leading zeros", "<c r=\"B1\"><v>007</v></c>", CellKind::Integer, "7", CellKind::Integer, "7"},
        {"beyond 64 bits", "<c r=\"B1\"><v>100000000000000000000</v></c>", CellKind::Integer,
         "100000000000000000000", CellKind::Integer, "100000000000000000000"},
        {"one stored as a double", "<c r=\"B1\"><v>1.0</v></c>", CellKind::Double, "1.0", CellKind::Double, "1.0"},
        {"fraction", "<c r=\"B1\"><v>212.5</v></c>", CellKind::Double, "212.5", CellKind::Double, "212.5"},
        {"exponent as LibreOffice writes it", "<c r=\"B1\"><v>1E-005</v></c>", CellKind::Double, "1e-05",
         CellKind::Double, "1e-05"},
        {"large exponent", "<c r=\"B1\"><v>1e+20</v></c>", CellKind::Double, "1e+20", CellKind::Double, "1e+20"},
        {"shortest digits", "<c r=\"B1\"><v>0.30000000000000004</v></c>", CellKind::Double, "0.30000000000000004",
         CellKind::Double, "0.30000000000000004"},
        {"boolean true", "<c r=\"B1\" t=\"b\"><v>1</v></c>", CellKind::Boolean, "True", CellKind::Boolean, "True"},
        {"boolean false", "<c r=\"B1\" t=\"b\" s=\"2\"><v>0</v></c>", CellKind::Boolean, "False", CellKind::Boolean,
         "False"},
        {"error", "<c r=\"B1\" t=\"e\"><v>#N/A</v></c>", CellKind::Error, "#N/A", CellKind::Error, "#N/A"},
        {"error from a formula", "<c r=\"B1\" t=\"e\"><f>NA()</f><v>#N/A</v></c>", CellKind::Error, "#N/A",
         CellKind::Formula, "=NA()"},
        {"formula with number result", "<c r=\"B1\"><f>6*2</f><v>12</v></c>", CellKind::Integer, "12",
         CellKind::Formula, "=6*2"},
        {"formula with text result", "<c r=\"B1\" t=\"str\"><f>\"ch\"&amp;\"1 \"</f><v>ch1 </v></c>",
         CellKind::Text, "ch1 ", CellKind::Formula, "=\"ch\"&\"1 \""},
        {"formula without cached result", "<c r=\"B1\"><f>A1*2</f></c>", CellKind::Empty, "", CellKind::Formula,
         "=A1*2"},
        {"inline string keeps blanks", "<c r=\"B1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">  a  b </t></is></c>",
         CellKind::Text, "  a  b ", CellKind::Text, "  a  b "},
        {"inline rich text", "<c r=\"B1\" t=\"inlineStr\"><is><r><t>f_</t></r><r><rPr><b/></rPr><t>b</t></r></is></c>",
         CellKind::Text, "f_b", CellKind::Text, "f_b"},
        {"shared string", "<c r=\"B1\" t=\"s\"><v>0</v></c>", CellKind::Text, " shared ", CellKind::Text, " shared "},
        {"shared rich text without phonetic run", "<c r=\"B1\" t=\"s\"><v>1</v></c>", CellKind::Text, "N_b ",
         CellKind::Text, "N_b "},
        {"line break inside text", "<c r=\"B1\" t=\"inlineStr\"><is><t>a\nb</t></is></c>", CellKind::Text, "a\nb",
         CellKind::Text, "a\nb"},
        {"styled empty cell", "<c r=\"B1\" s=\"3\"/>", CellKind::Empty, "", CellKind::Empty, ""},
        {"shared string cell without value", "<c r=\"B1\" t=\"s\"/>", CellKind::Empty, "", CellKind::Empty, ""},
        {"empty value element", "<c r=\"B1\"><v></v></c>", CellKind::Empty, "", CellKind::Empty, ""},
        {"date cell", "<c r=\"B1\" t=\"d\"><v>2026-03-05T00:00:00</v></c>", CellKind::Date, "2026-03-05T00:00:00",
         CellKind::Date, "2026-03-05T00:00:00"},
    };
    for (const CellCase& c : cases) {
        SCOPED_TRACE(c.what);
        SheetXml sheet;
        // Neighbours on both sides show that an odd cell neither swallows nor shifts the next one:
        // the row has to come out three cells wide even when B1 is empty.
        sheet.text("A1", "key").raw("B1", c.cell_xml).text("C1", "after");
        const QString p = path("cell.xlsx");
        tolvane_test::write_workbook(p, {{"S", sheet}}, sst);
        // The mode is fixed when a workbook is opened, so the same file is opened once per mode.
        // Each workbook goes out of scope before the next case writes over the path.
        for (ReadMode mode : {ReadMode::CachedValues, ReadMode::FormulaText}) {
            const bool formula = mode == ReadMode::FormulaText;
            XlsxWorkbook wb(p, mode);
            const XlsxSheet ws = wb.sheet(QStringLiteral("S"));
            const Cell cell = ws.cell(1, 2);
            EXPECT_STREQ(kind_name(cell.kind), kind_name(formula ? c.formula_kind : c.kind)) << "formula mode " << formula;
            EXPECT_EQ(value_text(cell), QString::fromUtf8(formula ? c.formula_text : c.text));
            EXPECT_EQ(cell.row, 1);
            EXPECT_EQ(cell.col, 2);
            // The row gives the same cell, between its neighbours.
            const std::vector<Row> rows = ws.rows();
            ASSERT_EQ(rows.size(), 1u);
            ASSERT_EQ(rows[0].cells.size(), 3u);
            EXPECT_EQ(value_text(rows[0].cells[1]), value_text(cell));
            EXPECT_EQ(rows[0].cells[2].text, QStringLiteral("after"));
        }
    }
}

// A declared extent limits columns but not rows. With A1:C4, row 2 holds A and C and is filled up
// with B, and row 4, whose only cell is E4, still arrives three cells wide. With A1, both rows
// arrive one cell wide although they lie below row 1. last_row() and last_column() give the
// declared end, so A1:G9 reports 9 and 7 while the last filled row is 4; without a dimension they
// come from the cells.
TEST_F(ReaderTest, RowsFollowTheDeclaredExtent) {
    struct Case {
        const char* what;
        std::optional<std::string> dimension;  // nullopt: no dimension element
        std::vector<std::size_t> widths;       // per delivered row
        int last_row;
        int last_col;
    };
    // Cells: A2, C2, E4 (E4 outside a dimension of A1:C4), rows 2 and 4 only.
    const std::vector<Case> cases = {
        {"declared A1:C4 cuts E4 and pads row 2", std::string("A1:C4"), {3, 3}, 4, 3},
        {"declared A1:G9 pads every row", std::string("A1:G9"), {7, 7}, 9, 7},
        {"no extent: each row to its last cell", std::nullopt, {3, 5}, 4, 5},
        {"a single-cell extent gives one column", std::string("A1"), {1, 1}, 1, 1},
        {"absolute references", std::string("$A$1:$C$4"), {3, 3}, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SheetXml sheet;
        // dimension() is called in each case, so nullopt removes the element instead of letting
        // the builder work out A1:E4.
        sheet.text("A2", "a").text("C2", "c").text("E4", "e").dimension(c.dimension);
        const QString p = path("extent.xlsx");
        tolvane_test::write_workbook(p, {{"S", sheet}});
        XlsxWorkbook wb(p);
        const XlsxSheet ws = wb.sheet(QStringLiteral("S"));
        const std::vector<Row> rows = ws.rows();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].number, 2);
        EXPECT_EQ(rows[1].number, 4);
        EXPECT_EQ(rows[0].cells.size(), c.widths[0]);
        EXPECT_EQ(rows[1].cells.size(), c.widths[1]);
        for (const Row& r : rows)
            for (std::size_t i = 0; i < r.cells.size(); ++i) {
                // Cells added as padding must carry their own position too.
                EXPECT_EQ(r.cells[i].row, r.number);
                EXPECT_EQ(r.cells[i].col, static_cast<int>(i) + 1);
            }
        EXPECT_EQ(ws.last_row(), c.last_row);
        EXPECT_EQ(ws.last_column(), c.last_col);
        // One cell by position sees everything the sheet holds.
        EXPECT_EQ(ws.cell(4, 5).text, QStringLiteral("e"));
        // Row 3 has no element at all, and row 100 lies beyond both the cells and the extents;
        // each lookup gives an empty cell rather than an error.
        EXPECT_TRUE(ws.cell(3, 1).is_empty());
        EXPECT_TRUE(ws.cell(100, 100).is_empty());
    }
}

// A row or cell without a reference takes the position after its predecessor. The first row
// becomes 1 with cells A1 and B1; the row marked 5 starts at C5, so its next cell is D5; the last
// row becomes 6.
TEST_F(ReaderTest, RowAndCellReferencesMayBeOmitted) {
    SheetXml sheet;  // raw rows: the builder groups by the given positions, so write the part by hand
    const std::string xml =
        "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<sheetData><row><c t=\"inlineStr\"><is><t>a</t></is></c><c><v>1</v></c></row>"
        "<row r=\"5\"><c r=\"C5\"><v>2</v></c><c><v>3</v></c></row><row><c><v>4</v></c></row></sheetData></worksheet>";
    const QString p = path("norefs.xlsx");
    // write_zip() removes the old file first, so nothing of this package remains after the next
    // call.
    tolvane_test::write_workbook(p, {{"S", sheet}});
    // Replace the sheet part with the hand-written one.
    tolvane_test::write_zip(p, {
        {"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                        "<Relationship Id=\"r1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships/officeDocument\" Target=\"/xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                            "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
         "worksheet\" Target=\"/xl/worksheets/../worksheets/s.xml\"/></Relationships>"},
        {"xl/worksheets/s.xml", xml},
    });
    // Both targets are absolute and one contains a parent step, so the sheet path has to reduce to
    // xl/worksheets/s.xml. The package has no content types part either, so opening must not
    // depend on one.
    XlsxWorkbook wb(p);
    const XlsxSheet ws = wb.sheet(QStringLiteral("S"));
    const std::vector<Row> rows = ws.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].number, 1);
    EXPECT_EQ(rows[1].number, 5);
    EXPECT_EQ(rows[2].number, 6);
    EXPECT_EQ(ws.cell(1, 1).text, QStringLiteral("a"));
    EXPECT_EQ(ws.cell(1, 2).text, QStringLiteral("1"));
    EXPECT_EQ(ws.cell(5, 4).text, QStringLiteral("3"));
    EXPECT_EQ(ws.cell(6, 1).text, QStringLiteral("4"));
    EXPECT_EQ(ws.last_row(), 6);
}

TEST_F(ReaderTest, SheetsAreFoundThroughTheRelationships) {
    SheetXml settings, other;
    settings.text("A1", "settings");
    other.text("A1", "other");
    const QString p = path("order.xlsx");
    // The first sheet in the workbook lives in the part named like a second sheet.
    tolvane_test::write_workbook(p, {{"Other", other}, {"COM_Settings", settings}, {"中文", other}}, {},
                                 {"worksheets/sheet2.xml", "worksheets/sheet1.xml", "worksheets/x.xml"});
    // Other is stored in sheet2.xml and COM_Settings in sheet1.xml, so a reader that guessed parts
    // from the sheet order would return the two texts swapped.
    XlsxWorkbook wb(p);
    EXPECT_EQ(wb.sheet_names(), (QStringList{"Other", "COM_Settings", "中文"}));
    EXPECT_TRUE(wb.has_sheet(QStringLiteral("COM_Settings")));
    // Lookup is case-sensitive: the lower-case name is neither reported here nor opened below.
    EXPECT_FALSE(wb.has_sheet(QStringLiteral("com_settings")));
    EXPECT_EQ(wb.sheet(QStringLiteral("COM_Settings")).cell(1, 1).text, QStringLiteral("settings"));
    EXPECT_EQ(wb.sheet(QStringLiteral("Other")).cell(1, 1).text, QStringLiteral("other"));
    EXPECT_THROW(wb.sheet(QStringLiteral("com_settings")), support::MissingKeyError);
}

// Damage to the container or the shared strings shows up in the constructor, damage inside a sheet
// only when its rows are read. A missing file has its own exception type; the other failures are
// XlsxError.
TEST_F(ReaderTest, OpeningErrorsAndReadingErrorsAreToldApart) {
    // Opening fails.
    EXPECT_THROW(XlsxWorkbook(path("missing.xlsx")), support::FileNotFoundError);
    {
        // The inner block ends the life of f, which closes the file and puts its text on disk
        // before the workbook opens it.
        QFile f(path("text.xlsx"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("f_b,212.5\n");
    }
    EXPECT_THROW(XlsxWorkbook(path("text.xlsx")), XlsxError);
    tolvane_test::write_zip(path("nobook.xlsx"), {{"readme.txt", "x"}});
    EXPECT_THROW(XlsxWorkbook(path("nobook.xlsx")), XlsxError);
    SheetXml ok;
    ok.text("A1", "k");
    // The sheet uses an inline string, so this failure shows that shared strings are parsed on
    // opening even when no cell refers to them.
    tolvane_test::write_workbook(path("badsst.xlsx"), {{"S", ok}}, {"<si><t>unclosed</si>"});
    EXPECT_THROW(XlsxWorkbook(path("badsst.xlsx")), XlsxError);

    // Opening succeeds; reading the rows fails.
    struct Case {
        const char* what;
        std::string cell;
    };
    // The table written below has a single string, so index 7 is out of range. The unclosed cell
    // is followed by the row's end tag, which makes the XML malformed. The last two are
    // well-formed XML whose text does not fit the cell's type.
    const std::vector<Case> damaged = {
        {"unclosed element", "<c r=\"A2\"><v>1</v>"},
        {"shared string out of range", "<c r=\"A2\" t=\"s\"><v>7</v></c>"},
        {"number cell without a number", "<c r=\"A2\"><v>abc</v></c>"},
        {"boolean cell without a number", "<c r=\"A2\" t=\"b\"><v>yes</v></c>"},
    };
    for (const Case& c : damaged) {
        SCOPED_TRACE(c.what);
        SheetXml sheet;
        sheet.text("A1", "k").raw("A2", c.cell);
        tolvane_test::write_workbook(path("damaged.xlsx"), {{"COM_Settings", sheet}}, {"<si><t>s</t></si>"});
        // Opening and lookup must work in spite of the damage. The failure has to come from
        // rows(), and both settings functions have to let the same exception type through.
        XlsxWorkbook wb(path("damaged.xlsx"));
        EXPECT_TRUE(wb.has_sheet(QStringLiteral("COM_Settings")));
        EXPECT_THROW(wb.sheet(QStringLiteral("COM_Settings")).rows(), XlsxError);
        EXPECT_THROW(read_com_settings(path("damaged.xlsx")), XlsxError);
        EXPECT_THROW(read_all_com_settings(path("damaged.xlsx")), XlsxError);
    }
}

TEST_F(ReaderTest, ClosedWorkbookRefusesFurtherReading) {
    SheetXml sheet;
    sheet.text("A1", "k");
    tolvane_test::write_workbook(path("c.xlsx"), {{"S", sheet}});
    XlsxWorkbook wb(path("c.xlsx"));
    // The sheet object is taken before the close and used after it: closing the workbook has to
    // reach handles already given out.
    const XlsxSheet ws = wb.sheet(QStringLiteral("S"));
    EXPECT_TRUE(wb.is_open());
    wb.close();
    EXPECT_FALSE(wb.is_open());
    EXPECT_THROW(ws.rows(), XlsxError);
    wb.close();  // closing twice is harmless
    // A workbook moved elsewhere stays one open handle.
    XlsxWorkbook a(path("c.xlsx"));
    XlsxWorkbook b = std::move(a);
    EXPECT_EQ(b.sheet(QStringLiteral("S")).cell(1, 1).text, QStringLiteral("k"));
}

// Every cell of both fixtures as openpyxl's read-only mode gives it, once with
// cached values and once with formulas.
TEST(ReaderOracle, FixturesReadCellForCellAsOpenpyxlReadsThem) {
    // The comparison needs a system Python with openpyxl; without either, the test is skipped, not
    // failed.
    if (!QFile::exists(QStringLiteral("/usr/bin/python3"))) GTEST_SKIP() << "/usr/bin/python3 is not installed";
    // Prints one JSON object per row that has a value, with a type letter and a text for each
    // cell. Booleans are tested before integers because bool is a subclass of int in Python, and
    // repr() gives the shortest digits that read back to the same double. Blank rows are dropped,
    // since openpyxl also yields rows that are absent from the sheet, which the reader does not
    // deliver.
    const char* script = R"PY(
import json, sys
try:
    import openpyxl
except ImportError:
    print("NO-OPENPYXL"); sys.exit(0)
out = []
for path in sys.argv[1:]:
    for data_only in (True, False):
        wb = openpyxl.load_workbook(path, read_only=True, data_only=data_only)
        for ws in wb.worksheets:
            for number, row in enumerate(ws.iter_rows(), start=1):
                cells = []
                for c in row:
                    v = c.value
                    if v is None: t = ["", ""]
                    elif isinstance(v, bool): t = ["b", str(v)]
                    elif isinstance(v, int): t = ["i", str(v)]
                    elif isinstance(v, float): t = ["f", repr(v)]
                    else: t = ["s", str(v)]
                    cells.append(t)
                if any(t[0] for t in cells):
                    out.append({"file": path, "values": data_only, "sheet": ws.title,
                                "row": number, "cells": cells})
        wb.close()
print(json.dumps(out))
)PY";
    const QStringList files = {tolvane_test::fixture("com_settings_libreoffice.xlsx"),
                               tolvane_test::fixture("com_settings_openpyxl.xlsx")};
    QProcess py;
    // With -c, the option itself is sys.argv[0], so the script finds the files from sys.argv[1]
    // on.
    py.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + files);
    ASSERT_TRUE(py.waitForFinished(60000));
    const QByteArray out = py.readAllStandardOutput();
    if (out.trimmed() == "NO-OPENPYXL") GTEST_SKIP() << "openpyxl is not installed";
    const QJsonArray expected = QJsonDocument::fromJson(out).array();
    // If the script failed, its output does not parse and the array is empty; the lower bound then
    // reports Python's error text instead of letting the test pass with nothing compared.
    ASSERT_GT(expected.size(), 40) << py.readAllStandardError().toStdString();

    int compared = 0;
    for (const QJsonValue& item : expected) {
        const QJsonObject o = item.toObject();
        const ReadMode mode = o["values"].toBool() ? ReadMode::CachedValues : ReadMode::FormulaText;
        XlsxWorkbook wb(o["file"].toString(), mode);
        const XlsxSheet ws = wb.sheet(o["sheet"].toString());
        const QJsonArray cells = o["cells"].toArray();
        std::optional<Row> mine;
        const int row_number = o["row"].toInt();
        // The row is copied so that it outlasts the callback, which returns true until the wanted
        // number turns up and false from then on.
        ws.for_each_row([&](const Row& r) {
            if (r.number == row_number) mine = r;
            return !mine;
        });
        SCOPED_TRACE((o["file"].toString() + " " + o["sheet"].toString() + " row " + QString::number(row_number) +
                      (mode == ReadMode::CachedValues ? " values" : " formulas"))
                         .toStdString());
        ASSERT_TRUE(mine.has_value());
        // Widths must agree, trailing empty cells included, before cells are paired by index.
        ASSERT_EQ(mine->cells.size(), static_cast<std::size_t>(cells.size()));
        for (qsizetype i = 0; i < cells.size(); ++i) {
            const QJsonArray t = cells[i].toArray();
            const Cell& c = mine->cells[static_cast<std::size_t>(i)];
            const QString kind = t[0].toString();
            EXPECT_EQ(value_text(c), t[1].toString()) << "column " << i + 1;
            if (kind == "") EXPECT_TRUE(c.is_empty()) << "column " << i + 1;
            if (kind == "i") EXPECT_EQ(c.kind, CellKind::Integer) << "column " << i + 1;
            if (kind == "f") EXPECT_EQ(c.kind, CellKind::Double) << "column " << i + 1;
            if (kind == "b") EXPECT_EQ(c.kind, CellKind::Boolean) << "column " << i + 1;
            // openpyxl hands error codes and formulas over as plain strings, so s covers three
            // kinds; the text comparison above still tells =NA() from #N/A.
            if (kind == "s")
                EXPECT_TRUE(c.kind == CellKind::Text || c.kind == CellKind::Error || c.kind == CellKind::Formula)
                    << "column " << i + 1;
            ++compared;
        }
    }
    EXPECT_GT(compared, 500);
}

}  // namespace

// Sheets whose declared extent lies far beyond their cells: references past the
// last column a sheet can have (XFD) are damage, and an extent up to XFD gives
// the readers and writers the same results as the cells' own extent. How the
// time follows the cells, not the extent, is a figure of bench_tolvane_read.

#include <gtest/gtest.h>

#include "core/support/errors.h"
#include "core/tolvane/reading.h"
#include "core/tolvane/writing.h"
#include "core/tolvane/xlsx_reader.h"
#include "tests/core/tolvane/writing_test_support.h"

using namespace writing_test;

namespace {

QString text_cell(const QString& ref, const QString& text) {
    return QStringLiteral(R"(<c r="%1" t="inlineStr"><is><t>%2</t></is></c>)").arg(ref, text);
}

// A settings sheet of three keyword rows, a value in W and a note in column CV (100).
QString rows() {
    return QStringLiteral("<row r=\"1\">") + text_cell("A1", "f_b") + R"(<c r="B1"><v>53.125</v></c></row>)" +
           "<row r=\"2\">" + text_cell("F2", "Port Order") + text_cell("G2", "[1 3 2 4]") +
           text_cell("V2", "AUTO_TFX") + R"(<c r="W2"><v>1</v></c>)" + text_cell("CV2", "note") + "</row>" +
           "<row r=\"3\">" + text_cell("A3", "z_p select") + text_cell("B3", "[1 3]") + "</row>";
}

class HostileExtent : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    QString write(const QString& name, const QString& dimension, const QString& sheet_rows = rows()) {
        const QString p = path(name);
        make_zip(p, Book{sheet_xml(sheet_rows, dimension), sst_xml({})}.members());
        return p;
    }
};

TEST_F(HostileExtent, ReferencesBeyondXfdAreDamage) {
    struct Case {
        const char* what;
        QString dimension;
        QString extra_row;
    };
    const std::vector<Case> cases{
        {"dimension to column 999,999", "A1:BDWGM1", ""},
        {"dimension one column past XFD", "A1:XFE3", ""},
        {"dimension starting past XFD", "XFE1:XFF3", ""},
        {"a cell one column past XFD", "A1:R4", R"(<row r="4"><c r="XFE4"><v>1</v></c></row>)"},
        {"a cell far past XFD", "A1:R4", R"(<row r="4"><c r="ZZZZZZ4"><v>1</v></c></row>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString p = write(QStringLiteral("damaged.xlsx"), c.dimension, rows() + c.extra_row);
        tolvane::XlsxWorkbook wb(p);
        EXPECT_THROW(wb.sheet(QStringLiteral("COM_Settings")).rows(), tolvane::XlsxError);
        // The readers pass the damage on; the writers refuse before writing.
        EXPECT_THROW(tolvane::read_com_settings(p), tolvane::XlsxError);
        EXPECT_THROW(tolvane::read_all_com_settings(p), tolvane::XlsxError);
        const QByteArray before = file_bytes(p);
        EXPECT_THROW(tolvane::write_com_settings(p, {{QStringLiteral("f_b"), QStringLiteral("1")}}, false),
                     tolvane::XlsxError);
        EXPECT_THROW(tolvane::insert_com_setting(p, QStringLiteral("NEW"), QStringLiteral("1"), false),
                     tolvane::XlsxError);
        EXPECT_EQ(file_bytes(p), before);
    }
}

TEST_F(HostileExtent, ExtentToXfdReadsAndWritesAsTheCellsOwn) {
    const QString wide = write(QStringLiteral("wide.xlsx"), QStringLiteral("A1:XFD3"));
    const QString own = write(QStringLiteral("own.xlsx"), QStringLiteral("A1:CV3"));

    // The reader still delivers whole rows to a caller that asks for them.
    {
        tolvane::XlsxWorkbook wb(wide);
        const tolvane::XlsxSheet ws = wb.sheet(QStringLiteral("COM_Settings"));
        const std::vector<tolvane::Row> all = ws.rows();
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[1].cells.size(), static_cast<size_t>(tolvane::MAX_COLUMN));
        EXPECT_EQ(all[1].cells.back().col, tolvane::MAX_COLUMN);
        EXPECT_TRUE(all[1].cells.back().is_empty());
        EXPECT_EQ(all[1].cells[99].text, QStringLiteral("note"));
        const std::vector<tolvane::Row> first = ws.rows(23);
        EXPECT_EQ(first[1].cells.size(), 23u);
        EXPECT_EQ(first[1].cells[22].text, QStringLiteral("1"));
        EXPECT_EQ(ws.last_column(), tolvane::MAX_COLUMN);
        EXPECT_EQ(ws.last_cell_column(), 100);
    }

    EXPECT_EQ(tolvane::read_com_settings(wide), tolvane::read_com_settings(own));
    EXPECT_EQ(tolvane::read_all_com_settings(wide), tolvane::read_all_com_settings(own));
    EXPECT_EQ(tolvane::read_all_com_settings(wide).size(), 4u);
    EXPECT_EQ(tolvane::read_port_order(wide), (tolvane::PortOrder{1, 3, 2, 4}));

    // The duplicate test still sees a text far right of the regions.
    try {
        tolvane::insert_com_setting(wide, QStringLiteral("NOTE"), QStringLiteral("x"), false);
        ADD_FAILURE() << "a keyword that the sheet holds was inserted";
    } catch (const support::InvalidValueError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("at row 2, col 100"))) << e.what();
    }

    // Writing and inserting land where they land under the cells' own extent.
    for (const QString& p : {wide, own}) {
        tolvane::write_com_settings(p, {{QStringLiteral("AUTO_TFX"), QStringLiteral("0")}}, false);
        EXPECT_EQ(tolvane::insert_com_setting(p, QStringLiteral("NEW"), QStringLiteral("2"), false).target_row, 1);
    }
    EXPECT_EQ(tolvane::read_all_com_settings(wide), tolvane::read_all_com_settings(own));
    EXPECT_EQ(tolvane::read_all_com_settings(wide)[3].value, QStringLiteral("0.0"));
}

// The check run when a workbook is chosen reads the rows as far as the readers
// do, and still finds damage anywhere in the part. (Its time beside
// read_com_settings on such a sheet is a figure of bench_tolvane_read.)
TEST_F(HostileExtent, WorkbookCheckOnAFarExtent) {
    QString empty_rows;
    for (int r = 4; r <= 100001; ++r) empty_rows += QStringLiteral("<row r=\"%1\"/>").arg(r);
    const QString sound = write(QStringLiteral("tall.xlsx"), QStringLiteral("A1:XFD100001"), rows() + empty_rows);
    EXPECT_EQ(tolvane::workbook_problem(sound), std::nullopt);
    EXPECT_EQ(tolvane::read_port_order(sound), (tolvane::PortOrder{1, 3, 2, 4}));

    const QString damaged = write(QStringLiteral("tall_damaged.xlsx"), QStringLiteral("A1:XFD100002"),
                                  rows() + empty_rows + R"(<row r="100002"><c r="CV100002"><v>x</v></c></row>)");
    const std::optional<QString> problem = tolvane::workbook_problem(damaged);
    ASSERT_TRUE(problem.has_value());
    EXPECT_TRUE(problem->contains(QStringLiteral("holds no number"))) << problem->toStdString();
}

}  // namespace

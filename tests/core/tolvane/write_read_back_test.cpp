// Writes on sheets in forms that text edits can misread: each writer either
// leaves a sheet that reads as asked (by the project's reader, and by openpyxl
// where the sheet is well-formed XML) or refuses and leaves the file's bytes.
// Three of the forms are valid XML and must be written; three are malformed
// ones that the reader accepts.

#include <gtest/gtest.h>

#include <iostream>

#include "core/support/errors.h"
#include "core/tolvane/reading.h"
#include "core/tolvane/writing.h"
#include "core/tolvane/xlsx_reader.h"
#include "tests/core/tolvane/writing_test_support.h"

using namespace writing_test;

namespace {

QString inline_cell(const QString& ref, const QString& text) {
    return QStringLiteral(R"(<c r="%1" t="inlineStr"><is><t>%2</t></is></c>)").arg(ref, text);
}

struct Shape {
    const char* what;
    bool valid_xml;
    // The cell `ref` in this form, holding `body` (a <v> or an <is> element) of type `type`.
    QString (*cell)(const QString& ref, const QString& type, const QString& body);
};

QString type_attr(const QString& type) { return type.isEmpty() ? QString() : QStringLiteral(" t=\"%1\"").arg(type); }

const std::vector<Shape> kShapes{
    {"end tag with white space", true,
     [](const QString& ref, const QString& type, const QString& body) {
         return QStringLiteral("<c r=\"%1\"%2>%3</c >").arg(ref, type_attr(type), body);
     }},
    {"CDATA holding </c> in the cell", true,
     [](const QString& ref, const QString&, const QString&) {
         return QStringLiteral(R"(<c r="%1" t="inlineStr"><is><t><![CDATA[</c>]]></t></is></c>)").arg(ref);
     }},
    {"comment holding the cell's start tag before it", true,
     [](const QString& ref, const QString& type, const QString& body) {
         return QStringLiteral("<!-- <c r=\"%1\"> --><c r=\"%1\"%2>%3</c>").arg(ref, type_attr(type), body);
     }},
    {"start tag inside a broken tag name", false,
     [](const QString& ref, const QString& type, const QString& body) {
         return QStringLiteral("<q<c r=\"%1\"%2>%3</q<c>").arg(ref, type_attr(type), body);
     }},
    {"undeclared prefix", false,
     [](const QString& ref, const QString& type, const QString& body) {
         return QStringLiteral("<y:c r=\"%1\"%2>%3</y:c>").arg(ref, type_attr(type), body);
     }},
    {"attributes without white space between them", false,
     [](const QString& ref, const QString& type, const QString& body) {
         return QStringLiteral("<c r=\"%1\"t=\"%2\">%3</c>").arg(ref, type.isEmpty() ? QStringLiteral("n") : type, body);
     }},
};

const QString kRefusal = QStringLiteral("写入后读回不符，xlsx 未改动: ");

class WriteReadBack : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path;
    void SetUp() override { path = dir.filePath(QStringLiteral("cfg.xlsx")); }

    // Runs the write; true when it was done. A refusal must name the sheet and
    // leave the file as it was; a well-formed sheet must not be refused.
    bool write_or_refuse(const Shape& shape, const QString& sheet_name, const std::function<void()>& write) {
        const QByteArray before = file_bytes(path);
        try {
            write();
            return true;
        } catch (const support::InvalidValueError& e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("工作表 ") + sheet_name + QLatin1Char(' ') + kRefusal))
                << e.what();
            EXPECT_EQ(file_bytes(path), before);
            EXPECT_FALSE(shape.valid_xml) << "refused: " << e.what();
            return false;
        }
    }
    tolvane::Cell cell(int row, int col) {
        tolvane::XlsxWorkbook wb(path);
        return wb.sheet(QStringLiteral("COM_Settings")).cell(row, col);
    }
    QHash<QString, QString> openpyxl(bool* ran) {
        QString why;
        const QHash<QString, QString> cells = openpyxl_cells(path, &why);
        *ran = !cells.isEmpty();
        if (!*ran) std::cout << "openpyxl check skipped: " << why.toStdString() << '\n';
        return cells;
    }
};

// f_b in B1 takes 99 and MODE in B2 a text; C1 beside the written cell keeps its text.
TEST_F(WriteReadBack, ValueWriter) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.what);
        const QString rows = QStringLiteral("<row r=\"1\">") + inline_cell("A1", "f_b") +
                             shape.cell("B1", QString(), QStringLiteral("<v>5</v>")) + inline_cell("C1", "keep") +
                             "</row><row r=\"2\">" + inline_cell("A2", "MODE") + inline_cell("B2", "old") + "</row>";
        make_zip(path, Book{sheet_xml(rows), sst_xml({})}.members());
        const bool written = write_or_refuse(shape, QStringLiteral("COM_Settings"), [&] {
            tolvane::write_com_settings(path, {{QStringLiteral("f_b"), QStringLiteral("99")},
                                               {QStringLiteral("MODE"), QStringLiteral("MMSE")}},
                                        false);
        });
        // The malformed forms were written wrongly and reported as done before.
        if (!shape.valid_xml) EXPECT_FALSE(written);
        if (!written) continue;
        const tolvane::SettingsMap settings = tolvane::read_com_settings(path);
        EXPECT_EQ(settings.value(QStringLiteral("f_b"), QString()), QStringLiteral("99.0"));
        EXPECT_EQ(settings.value(QStringLiteral("MODE"), QString()), QStringLiteral("MMSE"));
        EXPECT_EQ(cell(1, 3).text, QStringLiteral("keep"));
        bool ran = false;
        const auto cells = openpyxl(&ran);
        if (!ran) continue;
        EXPECT_EQ(cells.value("B1"), QStringLiteral("float 99.0"));
        EXPECT_EQ(cells.value("B2"), QStringLiteral("str 'MMSE'"));
        EXPECT_EQ(cells.value("C1"), QStringLiteral("str 'keep'"));
    }
}

// NEW = 99 goes into V1/W1, before the cell X1 that has the form under test.
TEST_F(WriteReadBack, KeywordInsertion) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.what);
        const QString rows = QStringLiteral("<row r=\"1\">") + inline_cell("A1", "f_b") + R"(<c r="B1"><v>5</v></c>)" +
                             shape.cell("X1", QString(), QStringLiteral("<v>5</v>")) + inline_cell("Y1", "keep") +
                             "</row>";
        make_zip(path, Book{sheet_xml(rows, QStringLiteral("A1:Y1")), sst_xml({})}.members());
        const tolvane::Cell x1 = cell(1, 24);
        const bool written = write_or_refuse(shape, QStringLiteral("COM_Settings"), [&] {
            EXPECT_EQ(tolvane::insert_com_setting(path, QStringLiteral("NEW"), QStringLiteral("99"), false).target_row, 1);
        });
        if (!written) continue;
        EXPECT_EQ(cell(1, 22).text, QStringLiteral("NEW"));
        EXPECT_EQ(cell(1, 23).text, QStringLiteral("99.0"));
        EXPECT_EQ(cell(1, 24).text, x1.text);
        EXPECT_EQ(cell(1, 25).text, QStringLiteral("keep"));
        if (!shape.valid_xml) continue;
        bool ran = false;
        const auto cells = openpyxl(&ran);
        if (!ran) continue;
        EXPECT_EQ(cells.value("V1"), QStringLiteral("str 'NEW'"));
        EXPECT_EQ(cells.value("W1"), QStringLiteral("float 99.0"));
        EXPECT_EQ(cells.value("Y1"), QStringLiteral("str 'keep'"));
    }
}

// An inline text "five" in B1 of the form under test, "keep" in C1: after the
// conversion every cell reads as before.
TEST_F(WriteReadBack, InlineStringConversion) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.what);
        const QString rows = QStringLiteral("<row r=\"1\">") + inline_cell("A1", "f_b") +
                             shape.cell("B1", QStringLiteral("inlineStr"), QStringLiteral("<is><t>five</t></is>")) +
                             inline_cell("C1", "keep") + "</row>";
        make_zip(path, Book{sheet_xml(rows), std::nullopt}.members());
        std::vector<tolvane::Row> before;
        {
            tolvane::XlsxWorkbook wb(path);
            before = wb.sheet(QStringLiteral("COM_Settings")).rows();
        }
        const bool written = write_or_refuse(shape, QStringLiteral("xl/worksheets/sheet1.xml"),
                                             [&] { tolvane::_convert_inline_to_shared_strings(path); });
        if (!written) continue;
        tolvane::XlsxWorkbook wb(path);
        const std::vector<tolvane::Row> after = wb.sheet(QStringLiteral("COM_Settings")).rows();
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t r = 0; r < after.size(); ++r) {
            ASSERT_EQ(after[r].cells.size(), before[r].cells.size());
            for (std::size_t c = 0; c < after[r].cells.size(); ++c) {
                EXPECT_EQ(after[r].cells[c].kind, before[r].cells[c].kind) << c;
                EXPECT_EQ(after[r].cells[c].text, before[r].cells[c].text) << c;
            }
        }
        if (!shape.valid_xml) continue;
        // The well-formed forms are converted: no inline string is left.
        EXPECT_FALSE(member(path, QStringLiteral("xl/worksheets/sheet1.xml")).contains("inlineStr"));
        bool ran = false;
        const auto cells = openpyxl(&ran);
        if (!ran) continue;
        EXPECT_EQ(cells.value("B1"), QStringLiteral("str '%1'").arg(before[0].cells[1].text));
        EXPECT_EQ(cells.value("C1"), QStringLiteral("str 'keep'"));
    }
}

}  // namespace

// The PDF document builder: mark-up, colours, fonts, and documents read back
// with poppler (text, page count, images, colours of a rendered page).

#include "gui/panels/vellarin/pdf_document.h"

#include "core/support/errors.h"
#include "pdf_test_tools.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vellarin::pdf;

namespace {

// Checks the PDF builder on two levels. The first tests call the mark-up, colour, font and
// image-size functions directly; the later ones pass a story through the fixture's build(), which
// writes a file into a temporary folder and returns the page count, then compare the file with the
// story. NEED_POPPLER has to stand in the test body itself, because GTEST_SKIP returns from the
// function it is in: inside a helper it would end the helper and let the test run on.
#define NEED_POPPLER() \
    if (!pdf_test::have_poppler()) GTEST_SKIP() << "poppler-utils (pdftotext, pdfimages, pdfinfo) not installed"

// Font size 9 on a leading of 12: the page arithmetic in the tests below counts 12 pt for each
// line of text.
ParagraphStyle body() {
    ParagraphStyle s;
    s.name = "Body";
    s.font_size = 9;
    s.leading = 12;
    return s;
}

Paragraph para(const QString& t) { return Paragraph{t, body()}; }

TEST(PdfMarkup, RunsEntitiesAndLiteralTags) {
    struct Case {
        QString in;
        // Expected runs as text, bold flag, colour; fields left out keep their defaults. The
        // vectors are compared whole, so text of one style must come back as a single run, not as
        // several pieces.
        std::vector<TextRun> out;
    };
    const QColor green = hex_color("#27ae60");
    // Entities are decoded once: "&amp;lt;" gives the text "&lt;", not "<". A bare "<" or "&"
    // stays literal, an unclosed <b> holds to the end, bold inside a font tag keeps the colour,
    // and empty input gives no runs at all. Decimal and hex character codes both work: 20013 is
    // 0x4E2D.
    const std::vector<Case> cases{
        {"plain", {{"plain"}}},
        {"a&lt;b &amp; c&gt;d", {{"a<b & c>d"}}},
        {"&amp;lt;", {{"&lt;"}}},
        {"x<b>B</b>y", {{"x"}, {"B", true}, {"y"}}},
        {"<font color=\"#27ae60\"><b>PASS</b></font>", {{"PASS", true, green}}},
        {"<font color='#27ae60'>g<b>gb</b></font>n", {{"g", false, green}, {"gb", true, green}, {"n"}}},
        {"a<c>d", {{"a<c>d"}}},           // unknown tag shown as written
        {"1 < 2 && 3 > 2", {{"1 < 2 && 3 > 2"}}},
        {"&#20013;&#x6587;", {{"中文"}}},
        {"<b>open", {{"open", true}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(parse_markup(c.in), c.out);
    }
}

TEST(PdfColours, HexTextsAndRefusals) {
    EXPECT_EQ(hex_color("#2980b9"), QColor(0x29, 0x80, 0xb9));
    EXPECT_EQ(hex_color("#F8F8F8"), QColor(0xf8, 0xf8, 0xf8));
    EXPECT_EQ(hex_color("white"), QColor(255, 255, 255));
    // Alpha comes last here, as in #RRGGBBAA. QColor's own eight-digit form puts alpha first, so
    // handing the text straight to QColor would give another colour.
    EXPECT_EQ(hex_color("#ff000080"), QColor(255, 0, 0, 0x80));
    // Refused with an exception rather than an invalid QColor: empty text, five digits, digits
    // outside hex, and an unknown name.
    for (const char* bad : {"", "#12345", "#gggggg", "nocolour"})
        EXPECT_THROW(hex_color(bad), support::InvalidValueError) << bad;
}

// register_font and font_known share state by name, not through an object, so each step uses a
// name of its own and cannot be satisfied by an earlier one.
TEST(PdfFonts, RegistrationOfFilesAndRefusals) {
    EXPECT_TRUE(font_known("Helvetica"));
    EXPECT_TRUE(font_known("Helvetica-Bold"));
    EXPECT_FALSE(font_known("NoSuchFont"));
    EXPECT_THROW(register_font("X1", "/no/such/file.ttf"), support::FileNotFoundError);
    QTemporaryDir dir;
    QFile junk(dir.filePath("junk.ttf"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a font");
    // Closing flushes the buffered bytes, so the font loader reads the junk from disk and not an
    // empty file.
    junk.close();
    EXPECT_THROW(register_font("X2", junk.fileName()), support::OSError);
    // A failed registration must not leave its name behind.
    EXPECT_FALSE(font_known("X2"));
    const QString wqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
    // Skipped this late so that the checks above still run on machines without the font.
    if (!QFile::exists(wqy)) GTEST_SKIP() << "fonts-wqy-microhei not installed";
    register_font("X3", wqy, 0);
    EXPECT_TRUE(font_known("X3"));
    EXPECT_EQ(font_families("X3").value(0), "WenQuanYi Micro Hei");
}

TEST(PdfImages, PixelSizeOfBytes) {
    // Unequal sides, so that swapped width and height would show.
    EXPECT_EQ(image_pixel_size(pdf_test::png(64, 20)), QSize(64, 20));
    EXPECT_THROW(image_pixel_size("not an image"), support::InvalidValueError);
    EXPECT_THROW(image_pixel_size(QByteArray()), support::InvalidValueError);
}

// Each test gets a fresh fixture and with it a new temporary folder, removed at the end, so files
// from one test cannot be seen by another.
class PdfDocumentTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name = "out.pdf") const { return dir.filePath(name); }
    // A4 less 15 mm on each side leaves 180 x 267 mm, about 510 x 757 pt. The column widths and
    // page counts expected below rest on this area.
    int build(const Story& s, const QString& p) {
        return Document(p, A4, 15 * MM, 15 * MM, 15 * MM, 15 * MM).build(s);
    }
};

TEST_F(PdfDocumentTest, ChineseLatinAndNumbersReadBack) {
    NEED_POPPLER();
    ParagraphStyle bold = body();
    bold.font_name = "Helvetica-Bold";
    bold.alignment = Align::Center;
    // The title mixes Chinese and Latin in one bold paragraph, and the third line changes style
    // before PASS; both must read back as continuous text with the spaces kept.
    const Story s{
        Paragraph{"COM 仿真报告", bold},
        para("运行 #1 — 2024-05-01 12:00:03"),
        para("COM +3.1234 dB <font color=\"#27ae60\"><b>PASS</b></font>"),
        para("值 1e-05 0.0001 1.5e+16 -0.2500 0123456789"),
        para("a&lt;b &amp; c&gt;d"),
    };
    EXPECT_EQ(build(s, path()), 1);
    const QString t = pdf_test::text(path());
    for (const char* want : {"COM 仿真报告", "运行 #1 — 2024-05-01 12:00:03", "COM +3.1234 dB PASS",
                             "值 1e-05 0.0001 1.5e+16 -0.2500 0123456789", "a<b & c>d"})
        EXPECT_TRUE(t.contains(QString::fromUtf8(want))) << want << "\n" << t.toStdString();
    EXPECT_EQ(pdf_test::pages(path()), 1);
}

TEST_F(PdfDocumentTest, LongTableGoesOnAtRowBoundaries) {
    NEED_POPPLER();
    auto table_of = [](int n) {
        Table t;
        t.col_widths = {60 * MM, 120 * MM};
        for (int i = 0; i < n; ++i)
            t.rows.push_back({para(QString("row_%1").arg(i, 3, 10, QChar('0'))), para(QString("value_%1").arg(i))});
        t.style = {{Cmd::Grid, {0, 0}, {-1, -1}, 0.4, hex_color("#cccccc")}};
        return t;
    };
    EXPECT_EQ(build({table_of(10)}, path("short.pdf")), 1);
    // At about 16 pt a row some 47 rows fit on a page, so 200 rows need about five pages; the
    // lower bound of 4 leaves room for changes in padding.
    const int n = build({table_of(200)}, path("long.pdf"));
    EXPECT_GE(n, 4);
    EXPECT_EQ(pdf_test::pages(path("long.pdf")), n);
    // Every row once, and both cells of a row on the same page.
    std::vector<QString> page_texts;
    for (int p = 1; p <= n; ++p) page_texts.push_back(pdf_test::text(path("long.pdf"), p));
    for (int i = 0; i < 200; ++i) {
        const QString label = QString("row_%1").arg(i, 3, 10, QChar('0'));
        // The values are not padded with zeros, so the word boundaries are needed: without them
        // value_1 would also be found in value_10. The labels have three digits each and can be
        // searched as they are.
        const QRegularExpression value(QString("\\bvalue_%1\\b").arg(i));
        int on = 0;
        for (const QString& t : page_texts)
            if (t.contains(label)) {
                ++on;
                EXPECT_TRUE(t.contains(value)) << label.toStdString();
            }
        EXPECT_EQ(on, 1) << label.toStdString();
    }
}

TEST_F(PdfDocumentTest, RowsTallerThanThePageAreCutBetweenLines) {
    NEED_POPPLER();
    QString digits;
    // 1500 distinct four-digit numbers make about 90 lines in the 135 mm column, over 1000 pt
    // against 757 pt on a page. The row therefore has to be cut even when split_in_row is false.
    for (int i = 0; i < 1500; ++i) digits += QString("%1 ").arg(i, 4, 10, QChar('0'));
    ParagraphStyle wrap = body();
    wrap.wrap = WrapMode::Anywhere;
    for (bool split : {true, false}) {
        SCOPED_TRACE(split);
        Table t;
        t.col_widths = {45 * MM, 135 * MM};
        t.split_in_row = split;
        t.rows = {{para("head"), para("x")}, {para("long"), Paragraph{digits, wrap}}, {para("tail"), para("y")}};
        const QString p = path(split ? "split.pdf" : "nosplit.pdf");
        const int n = build({t}, p);
        EXPECT_GE(n, 2);
        // Both sides are squeezed, since the text read back has line ends where the paragraph was
        // wrapped. The search for one unbroken sequence also catches numbers repeated or out of
        // order at the cut.
        const QString all = pdf_test::squeeze(pdf_test::text(p));
        EXPECT_TRUE(all.contains(pdf_test::squeeze(digits))) << "text lost at a page cut";
        EXPECT_TRUE(all.contains("tail"));
    }
}

TEST_F(PdfDocumentTest, SplitInRowUsesTheRestOfThePage) {
    NEED_POPPLER();
    // A filler, then a row of 60 lines (one word per line in a narrow
    // column): with row splitting the row starts on page 1, without it the
    // whole row moves to page 2.
    QString lines;
    for (int i = 0; i < 60; ++i) lines += QString("ab%1 ").arg(i, 2, 10, QChar('0'));
    for (bool split : {true, false}) {
        // The filler takes 283 pt and leaves about 473 pt, while 60 lines of 12 pt need 720 pt:
        // too much for the rest of page 1, but within a full page. That is why both settings end
        // at two pages and differ just in where ab00 lands.
        Story s{Spacer{1, 100 * MM}};
        Table t;
        t.col_widths = {14 * MM};
        t.split_in_row = split;
        t.rows = {{para(lines)}};
        s.push_back(t);
        const QString p = path(split ? "a.pdf" : "b.pdf");
        EXPECT_EQ(build(s, p), 2);
        EXPECT_EQ(pdf_test::text(p, 1).contains("ab00"), split);
        EXPECT_TRUE(pdf_test::text(p, 2).contains("ab59"));
    }
}

TEST_F(PdfDocumentTest, PageBreaksAndBlankPages) {
    NEED_POPPLER();
    // A break at the start of the story and a second break in a row add no blank page, so three
    // breaks still give two pages. An empty story gives one page.
    EXPECT_EQ(build({PageBreak{}, para("one"), PageBreak{}, PageBreak{}, para("two")}, path()), 2);
    EXPECT_TRUE(pdf_test::text(path(), 2).contains("two"));
    EXPECT_EQ(build({}, path("empty.pdf")), 1);
}

TEST_F(PdfDocumentTest, ImagesEmbeddedWithTheirPixels) {
    NEED_POPPLER();
    // The second image asks for 360 mm of height where 267 mm are available, yet has to fit on
    // page 2. The pixel sizes read back must be the original ones, whatever the size on the page.
    const Story s{para("charts"), Image{pdf_test::png(640, 480), 170 * MM, 127.5 * MM},
                  Image{pdf_test::png(300, 900), 120 * MM, 360 * MM}};
    EXPECT_EQ(build(s, path()), 2);
    EXPECT_EQ(pdf_test::images(path()), (QList<QSize>{{640, 480}, {300, 900}}));
}

TEST_F(PdfDocumentTest, TableColoursOnTheRenderedPage) {
    NEED_POPPLER();
    Table t;
    t.col_widths = {90 * MM, 90 * MM};
    for (int i = 0; i < 4; ++i) t.rows.push_back({para(QString("k%1").arg(i)), para("v")});
    StyleCommand zebra{Cmd::RowBackgrounds, {0, 1}, {-1, -1}};
    zebra.colors = {WHITE, hex_color("#f8f8f8")};
    // Cells are given column first, so {0, 0} to {-1, 0} is the whole header row, and the zebra
    // range starts at row 1 below it.
    t.style = {zebra, {Cmd::Background, {0, 0}, {-1, 0}, 0, hex_color("#2980b9")}};
    build({t}, path());
    // At 72 dpi one pixel is one point, which lets the areas be counted in pt. With -singlefile
    // the output is page.png, without a page number in the name.
    ASSERT_EQ(QProcess::execute("pdftoppm", {"-png", "-r", "72", "-singlefile", path(), dir.filePath("page")}), 0);
    const QImage img(dir.filePath("page.png"));
    ASSERT_FALSE(img.isNull());
    int blue = 0, grey = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // The mask drops the alpha byte of QRgb, which would otherwise make the comparison
            // with a plain RRGGBB value fail.
            const QRgb c = img.pixel(x, y) & 0xffffff;
            blue += c == 0x2980b9;
            grey += c == 0xf8f8f8;
        }
    // Header row ~510 x 16 pt, two zebra rows of the same size.
    EXPECT_GT(blue, 4000);
    EXPECT_GT(grey, 8000);
}

TEST_F(PdfDocumentTest, FailuresThrowAndLeaveEarlierFilesAlone) {
    EXPECT_THROW(build({para("x")}, dir.filePath("no/such/folder/out.pdf")), support::OSError);
    EXPECT_FALSE(QFile::exists(dir.filePath("no/such/folder/out.pdf")));
    EXPECT_THROW(build({para("x")}, QString()), support::OSError);
    try {
        // /proc accepts no new files even from root, so this fails whichever user runs the tests.
        // The message must name the path.
        build({para("x")}, "/proc/forbidden.pdf");
        FAIL();
    } catch (const support::OSError& e) {
        EXPECT_TRUE(e.message().contains("/proc/forbidden.pdf")) << e.what();
    }
    // A story that cannot be laid out does not touch the existing file.
    QFile old(path());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier");
    old.close();
    // The paragraph is valid and the image is not, so the error comes up partway through the
    // story; the old content survives only if the target is not opened for writing before then.
    EXPECT_THROW(build({para("x"), Image{"garbage", 10, 10}}, path()), support::InvalidValueError);
    QFile again(path());
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), "earlier");
}

}  // namespace

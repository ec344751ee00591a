#pragma once
// A small PDF document builder: a story of flow elements laid out page after
// page into a PDF file (QPdfWriter + QPainter + QTextLayout).
//
//   pdf::ParagraphStyle body{"Body", "Helvetica", 9, 12};
//   pdf::Story story;
//   story.push_back(pdf::Paragraph{"<b>COM</b> 3.0 dB", body});
//   story.push_back(pdf::Spacer{1, 4 * pdf::MM});
//   pdf::Table t{{{pdf::Paragraph{"a", body}, pdf::Paragraph{"b", body}}}, {90 * pdf::MM, 90 * pdf::MM}};
//   t.style = {{pdf::Cmd::Grid, {0, 0}, {-1, -1}, 0.4, pdf::hex_color("#cccccc")}};
//   story.push_back(t);
//   pdf::Document(path, pdf::A4, 15 * pdf::MM, 15 * pdf::MM, 15 * pdf::MM, 15 * pdf::MM).build(story);
//
// Sizes are points (1/72 inch); MM is one millimetre in points.
//
// Paragraph text is simple mark-up: <b>…</b>, <font color="#rrggbb">…</font>
// and the entities &amp; &lt; &gt; &quot; &#NN;. Anything else that looks like
// a tag is shown as written. Lines wrap at spaces and, where a single word is
// wider than the line, inside the word; WrapMode::Anywhere breaks between any
// two characters. Line breaks in the text count as blanks. A paragraph that
// does not fit on the page goes on, line by line, on the next one.
//
// Fonts: "Helvetica" and "Helvetica-Bold" are always known (a sans-serif
// family with a CJK fallback); register_font adds a TrueType file under a name.
//
// Tables: rows of paragraph cells with column widths, centred in the frame. A
// style is an ordered list of commands over a cell rectangle (column, row),
// negative numbers counting from the end; later commands win. Text commands
// (TextColor, FontName, FontSize) that cover the whole table, given as
// (0, 0)-(-1, -1), are table defaults, which a cell paragraph's own style
// overrides; over any smaller rectangle they set those cells' text over the
// paragraph style. A table that does not fit goes on at a row boundary on the
// next page (no repeated header). With split_in_row, a row that does not fit
// is cut between text lines; a row taller than a whole page is always cut.
//
// Images keep the size they are given (shrunk to the frame if larger) and are
// centred. A page break on a page that holds nothing yet is ignored.
//
// Build writes the whole file at once (a temporary file renamed over the
// target), so a failed build leaves any earlier file untouched; it throws
// support::OSError with a message naming the path.

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <optional>
#include <variant>
#include <vector>

namespace vellarin::pdf {

inline constexpr double MM = 72.0 / 25.4;
inline const QSizeF A4{210.0 * MM, 297.0 * MM};

// A colour from "#rrggbb" (or "#rrggbbaa", or an SVG colour name); throws
// support::InvalidValueError for anything else.
QColor hex_color(const QString& text);
inline const QColor WHITE{255, 255, 255};

// Registers a TrueType file (or one face of a collection, by subfont index)
// under name. Throws support::OSError when the file is missing or unreadable.
// A file is added to the application's fonts once per process: registering it
// again (at every export) reuses what the first registration loaded.
void register_font(const QString& name, const QString& path, std::optional<int> subfont = std::nullopt);
// Whether name is a built-in or registered font.
bool font_known(const QString& name);
// The font families that name draws with (first the font itself, then its fallbacks).
QStringList font_families(const QString& name);

enum class Align { Left, Center, Right };
enum class WrapMode { Words, Anywhere };

struct ParagraphStyle {
    QString name;
    QString font_name = QStringLiteral("Helvetica");
    double font_size = 10.0;
    double leading = 12.0;
    Align alignment = Align::Left;
    QColor text_color = QColor(0, 0, 0);
    double space_before = 0.0;
    double space_after = 0.0;
    WrapMode wrap = WrapMode::Words;
};

struct Paragraph {
    QString text;  // mark-up
    ParagraphStyle style;
};

struct Spacer {
    double width = 1.0;
    double height = 0.0;
};

struct HRule {
    double width_percent = 100.0;
    double thickness = 1.0;
    QColor color = QColor(0, 0, 0);
    double space_before = 0.0;
    double space_after = 0.0;
};

struct PageBreak {};

struct Image {
    QByteArray data;  // PNG (or another format Qt reads)
    double width = 0.0;
    double height = 0.0;
};

// The pixel size of image bytes; throws support::InvalidValueError when the
// bytes are no readable image.
QSize image_pixel_size(const QByteArray& data);

enum class Cmd {
    Grid,            // number: line width; color
    Background,      // color
    RowBackgrounds,  // colors, cycled from the rectangle's first row
    TextColor,       // color
    FontName,        // text
    FontSize,        // number
    VAlign,          // text: "TOP", "MIDDLE", "BOTTOM"
    LeftPadding,     // number
    RightPadding,
    TopPadding,
    BottomPadding,
};

struct CellRef {
    int col = 0;
    int row = 0;
};

struct StyleCommand {
    Cmd kind;
    CellRef from;
    CellRef to;
    double number = 0.0;
    QColor color;
    QString text;
    QList<QColor> colors;
};
using TableStyle = std::vector<StyleCommand>;

struct Table {
    std::vector<std::vector<Paragraph>> rows;
    std::vector<double> col_widths;
    TableStyle style;
    bool split_in_row = false;
    void add_commands(const TableStyle& cmds) { style.insert(style.end(), cmds.begin(), cmds.end()); }
    double width() const;
};

using Element = std::variant<Paragraph, Spacer, HRule, PageBreak, Table, Image>;
using Story = std::vector<Element>;

// One run of mark-up text with its look.
struct TextRun {
    QString text;
    bool bold = false;
    std::optional<QColor> color;
    friend bool operator==(const TextRun&, const TextRun&) = default;
};
// Splits mark-up into runs (adjacent runs of the same look are joined).
std::vector<TextRun> parse_markup(const QString& markup);

class Document {
public:
    Document(QString path, QSizeF page_size, double left, double right, double top, double bottom);
    // Lays out the story and writes the file; returns the number of pages.
    int build(const Story& story);

private:
    QString _path;
    QSizeF _page;
    double _left, _right, _top, _bottom;
};

}  // namespace vellarin::pdf

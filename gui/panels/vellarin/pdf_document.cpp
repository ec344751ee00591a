// The PDF document builder: mark-up, fonts, flow layout with page breaks,
// tables with row splitting, and writing the file in one piece.

#include "gui/panels/vellarin/pdf_document.h"

#include "core/support/errors.h"
#include "core/support/file_io.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QImageReader>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>
#include <QRegularExpression>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

namespace vellarin::pdf {

// ---------------------------------------------------------------- colours

QColor hex_color(const QString& text) {
    const QString t = text.trimmed();
    // Six digits are read as red, green, blue; eight have the alpha last, so "11223380" gives
    // alpha 0x80. Qt's own eight-digit form has the alpha first, which is why the digits are taken
    // apart by hand.
    static const QRegularExpression hex(QStringLiteral("^#?([0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})$"));
    const auto m = hex.match(t);
    if (m.hasMatch()) {
        const QString digits = m.captured(1);
        const uint v = digits.toUInt(nullptr, 16);
        if (digits.size() == 6)
            return QColor((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
        return QColor((v >> 24) & 0xff, (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
    }
    // Text with a leading "#" that failed the pattern is refused, even a short form such as "#fff"
    // that Qt would take. Without the "#", Qt's colour names are accepted.
    if (!t.startsWith(QLatin1Char('#')) && QColor::isValidColorName(t))
        return QColor::fromString(t);
    throw support::InvalidValueError(QStringLiteral("invalid colour: %1").arg(text));
}

// ---------------------------------------------------------------- fonts

namespace {

// The families are in order of preference: Qt goes on to the next one for characters the first
// lacks. The flag makes make_font ask for bold even where the mark-up does not.
struct FontEntry {
    QStringList families;
    bool bold = false;
};

// One lock guards both registered_fonts and loaded_font_files. It is not recursive, so a function
// that takes it must not be called while it is held; register_font therefore loads the file before
// locking.
std::mutex& font_mutex() {
    static std::mutex m;
    return m;
}

std::map<QString, FontEntry>& registered_fonts() {
    static std::map<QString, FontEntry> fonts;
    return fonts;
}

// The list is made on the first call and then kept, so a family added to the font database later
// is not picked up.
const QStringList& cjk_fallbacks() {
    static const QStringList list = [] {
        QStringList out;
        for (const char* f : {"WenQuanYi Micro Hei", "Microsoft YaHei", "SimHei", "Noto Sans CJK SC",
                              "Noto Sans SC", "Source Han Sans SC"})
            if (QFontDatabase::hasFamily(QString::fromLatin1(f)))
                out << QString::fromLatin1(f);
        return out;
    }();
    return list;
}

const QStringList& sans_families() {
    static const QStringList list = [] {
        QStringList out;
        for (const char* f : {"Helvetica", "Arial", "Liberation Sans", "DejaVu Sans"})
            if (QFontDatabase::hasFamily(QString::fromLatin1(f))) {
                out << QString::fromLatin1(f);
                // One Latin family is enough, so the search stops at the first hit, while all the
                // CJK families found are added after it. With just Arial and SimHei installed the
                // list is "Arial", "SimHei".
                break;
            }
        out << cjk_fallbacks();
        if (out.isEmpty())
            out << QStringLiteral("sans-serif");
        return out;
    }();
    return list;
}

// A registered name wins, even over the built-in "Helvetica" names. The entry is returned as a
// copy, so the caller can use it after the lock is released.
FontEntry font_entry(const QString& name) {
    {
        std::lock_guard lock(font_mutex());
        auto it = registered_fonts().find(name);
        if (it != registered_fonts().end())
            return it->second;
    }
    if (name == QLatin1String("Helvetica-Bold"))
        return {sans_families(), true};
    return {sans_families(), false};  // "Helvetica" and any unknown name
}

QFont make_font(const QString& name, double size_pt, bool bold_markup) {
    const FontEntry e = font_entry(name);
    QFont f;
    f.setFamilies(e.families);
    f.setPointSizeF(size_pt);
    f.setWeight((e.bold || bold_markup) ? QFont::Bold : QFont::Normal);
    f.setKerning(true);
    return f;
}

}  // namespace

namespace {

// What one font file gave when it was added to the application's fonts.
struct LoadedFontFile {
    QStringList families;
    bool bold = false;
};

// Font files added so far in this process, by path, size and modification
// time: the font database keeps every added file until the process ends.
std::map<QString, LoadedFontFile>& loaded_font_files() {
    static std::map<QString, LoadedFontFile> files;
    return files;
}

// The cache is checked under the lock, but the file is read and added without it, so slow file
// access does not hold up other threads. If two threads load the same file at once, emplace keeps
// the first entry and both return that one.
LoadedFontFile load_font_file(const QString& path) {
    const QFileInfo info(path);
    // Size and modification time are part of the key, so a file replaced under the same path is
    // loaded afresh.
    const QString key = info.absoluteFilePath() + QLatin1Char('\n') + QString::number(info.size()) +
                        QLatin1Char('\n') + QString::number(info.lastModified().toMSecsSinceEpoch());
    {
        std::lock_guard lock(font_mutex());
        const auto it = loaded_font_files().find(key);
        if (it != loaded_font_files().end()) return it->second;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw support::OSError(QStringLiteral("cannot read font file %1: %2").arg(path, file.errorString()));
    const QByteArray data = file.readAll();
    const int id = QFontDatabase::addApplicationFontFromData(data);
    if (id < 0)
        throw support::OSError(QStringLiteral("not a usable font file: %1").arg(path));
    LoadedFontFile loaded;
    loaded.families = QFontDatabase::applicationFontFamilies(id);
    if (loaded.families.isEmpty()) {
        QFontDatabase::removeApplicationFont(id);
        throw support::OSError(QStringLiteral("font file holds no font: %1").arg(path));
    }
    // The weight is read from the file's own data; DemiBold and heavier count as bold.
    const QRawFont raw(data, 12.0);
    loaded.bold = raw.isValid() && raw.weight() >= QFont::DemiBold;
    std::lock_guard lock(font_mutex());
    return loaded_font_files().emplace(key, loaded).first->second;
}

}  // namespace

void register_font(const QString& name, const QString& path, std::optional<int> subfont) {
    if (!QFileInfo::exists(path))
        throw support::FileNotFoundError(QStringLiteral("font file not found: %1").arg(path));
    const LoadedFontFile loaded = load_font_file(path);
    // The subfont is an index into the families of the file, limited to the valid range: with
    // three families, 5 becomes 2 and -1 becomes 0. load_font_file throws when there are none, so
    // the upper limit is never below 0.
    const int index = std::clamp(subfont.value_or(0), 0, int(loaded.families.size()) - 1);
    FontEntry e;
    e.families << loaded.families.at(index) << cjk_fallbacks();
    e.bold = loaded.bold;
    std::lock_guard lock(font_mutex());
    // Registering a name again replaces its earlier entry.
    registered_fonts()[name] = e;
}

// font_entry gives some font for any name, so a caller who must tell a known name from a fallback
// has to ask here.
bool font_known(const QString& name) {
    if (name == QLatin1String("Helvetica") || name == QLatin1String("Helvetica-Bold"))
        return true;
    std::lock_guard lock(font_mutex());
    return registered_fonts().count(name) > 0;
}

QStringList font_families(const QString& name) { return font_entry(name).families; }

// ---------------------------------------------------------------- images

QSize image_pixel_size(const QByteArray& data) {
    // The buffer is declared before the reader because the reader works on it through a pointer
    // and must be destroyed first.
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        const QString why = reader.errorString();
        throw support::InvalidValueError(QStringLiteral("cannot read image: %1").arg(why));
    }
    return size;
}

double Table::width() const {
    // Sums just the widths given. When a row has more cells than there are widths, the layout
    // gives the extra columns a share of the frame, which is not counted here.
    double w = 0.0;
    for (double c : col_widths) w += c;
    return w;
}

// ---------------------------------------------------------------- mark-up

std::vector<TextRun> parse_markup(const QString& s) {
    static const QRegularExpression tag(
        QStringLiteral("<(/?)(b|font)(?:\\s+color\\s*=\\s*(\"[^\"]*\"|'[^']*'|[^\\s>]+))?\\s*>"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression entity(
        QStringLiteral("&(amp|lt|gt|quot|apos|#[0-9]{1,7}|#[xX][0-9A-Fa-f]{1,6});"));
    std::vector<TextRun> runs;
    // bold is a nesting depth, so "<b><b>x</b>y</b>" keeps y bold. colours is a stack with one
    // entry per open font tag, empty where the tag named no usable colour.
    int bold = 0;
    std::vector<std::optional<QColor>> colours;
    QString cur;
    auto look_bold = [&] { return bold > 0; };
    auto look_colour = [&]() -> std::optional<QColor> {
        // The innermost tag that does name a colour decides; empty entries are passed over.
        for (auto it = colours.rbegin(); it != colours.rend(); ++it)
            if (*it) return *it;
        return std::nullopt;
    };
    // Closes the pending text under the look in force, so it must run before a tag changes that
    // look. A run with the same look as the one before is merged into it: "a<b></b>b" ends as the
    // single run "ab".
    auto flush = [&] {
        if (cur.isEmpty()) return;
        TextRun r{cur, look_bold(), look_colour()};
        if (!runs.empty() && runs.back().bold == r.bold && runs.back().color == r.color)
            runs.back().text += cur;
        else
            runs.push_back(r);
        cur.clear();
    };
    int i = 0;
    while (i < s.size()) {
        const QChar c = s.at(i);
        if (c == QLatin1Char('<')) {
            const auto m = tag.match(s, i, QRegularExpression::NormalMatch,
                                     QRegularExpression::AnchorAtOffsetMatchOption);
            if (m.hasMatch()) {
                const bool closing = !m.captured(1).isEmpty();
                const QString name = m.captured(2).toLower();
                const QString attr = m.captured(3);
                // A closing tag with a colour, or a <b> with one, is not taken as a tag and stays
                // in the text as written.
                const bool valid = closing ? attr.isEmpty() : (name == QLatin1String("font") || attr.isEmpty());
                if (valid) {
                    flush();
                    if (name == QLatin1String("b")) {
                        bold = closing ? std::max(0, bold - 1) : bold + 1;
                    } else if (closing) {
                        if (!colours.empty()) colours.pop_back();
                    } else {
                        QString v = attr;
                        if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')))
                            v = v.mid(1, v.size() - 2);
                        std::optional<QColor> col;
                        try {
                            // An unreadable colour is ignored, but the entry is still pushed, so
                            // that the matching closing tag does not pop the colour of an outer
                            // one.
                            if (!v.isEmpty()) col = hex_color(v);
                        } catch (const support::Error&) {
                        }
                        colours.push_back(col);
                    }
                    i = int(m.capturedEnd(0));
                    continue;
                }
            }
        } else if (c == QLatin1Char('&')) {
            const auto m = entity.match(s, i, QRegularExpression::NormalMatch,
                                        QRegularExpression::AnchorAtOffsetMatchOption);
            if (m.hasMatch()) {
                const QString e = m.captured(1);
                if (e == QLatin1String("amp")) cur += QLatin1Char('&');
                else if (e == QLatin1String("lt")) cur += QLatin1Char('<');
                else if (e == QLatin1String("gt")) cur += QLatin1Char('>');
                else if (e == QLatin1String("quot")) cur += QLatin1Char('"');
                else if (e == QLatin1String("apos")) cur += QLatin1Char('\'');
                else {
                    bool ok = false;
                    const uint code = (e.at(1) == QLatin1Char('x') || e.at(1) == QLatin1Char('X'))
                                          ? e.mid(2).toUInt(&ok, 16)
                                          : e.mid(1).toUInt(&ok, 10);
                    // Zero, surrogates and codes above 0x10FFFF are not characters, so such an
                    // entity is kept as literal text. "&#65;" and "&#x41;" both give "A".
                    if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                        const char32_t cp = code;
                        cur += QString::fromUcs4(&cp, 1);
                    } else {
                        cur += m.captured(0);
                    }
                }
                i = int(m.capturedEnd(0));
                continue;
            }
        }
        // A "<" or "&" that starts no valid tag or entity ends up here too, so "a < b" comes
        // through unchanged.
        cur += c;
        ++i;
    }
    flush();
    return runs;
}

// ---------------------------------------------------------------- layout

namespace {

// A tolerance in points, so that a block which exactly fills the page is not moved to the next one
// by rounding.
constexpr double EPS = 1e-6;

// The look of one paragraph once table commands are applied.
struct Look {
    QString font_name;
    double size;
    double leading;
    QColor color;
    Align align;
    WrapMode wrap;
};

Look look_of(const ParagraphStyle& s) {
    return {s.font_name, s.font_size, s.leading, s.text_color, s.alignment, s.wrap};
}

// A paragraph broken into lines for one width.
struct Laid {
    // Null when the text was empty; lines is then 0 and draw_lines draws nothing.
    std::shared_ptr<QTextLayout> layout;
    int lines = 0;
    double leading = 0.0;  // points
    QColor color;
    double height() const { return lines * leading; }
};

// Places elements one after another down the page. Positions are kept in points and turned into
// device units by d() at the moment of drawing: at 1200 dpi, 72 points are 1200 units. _y is the
// top of the free space within the frame from _y0 to _y1, and each place() moves it down or starts
// a new page. The layout state belongs to one run, so elements must be added in document order.
class Writer {
public:
    Writer(QPdfWriter& w, QPainter& p, QSizeF page, double l, double r, double t, double b)
        : _w(w), _p(p), _k(w.resolution() / 72.0), _x0(l), _x1(page.width() - r), _y0(t),
          _y1(page.height() - b), _y(t) {}

    int pages() const { return _pages; }

    void add(const Element& e) {
        // Picks the place() overload for the element's type; a new kind of element needs an
        // overload of its own.
        std::visit([this](const auto& x) { place(x); }, e);
    }

private:
    QPdfWriter& _w;
    QPainter& _p;
    double _k;
    double _x0, _x1, _y0, _y1;
    double _y;
    // Tells whether the present page has been used. It keeps page breaks from leaving blank pages,
    // drops leading space at the top of a page, and stops the retry loops: what does not fit on an
    // unused page will not fit on the next one either.
    bool _has_content = false;
    int _pages = 1;

    double d(double pt) const { return pt * _k; }
    double frame_w() const { return _x1 - _x0; }
    double frame_h() const { return _y1 - _y0; }
    double remaining() const { return _y1 - _y; }

    void new_page() {
        if (!_w.newPage())
            throw support::OSError(std::string("cannot start a new PDF page"));
        ++_pages;
        _y = _y0;
        _has_content = false;
    }

    Laid lay(const QString& markup, const Look& look, double width_pt) {
        Laid out;
        out.leading = look.leading;
        out.color = look.color;
        const std::vector<TextRun> runs = parse_markup(markup);
        QString text;
        QList<QTextLayout::FormatRange> formats;
        for (const TextRun& r : runs) {
            QTextLayout::FormatRange fr;
            // Ranges are positions in the joined text, so each starts where the text so far ends.
            // The white-space replacement below swaps one character for one and so leaves them
            // valid.
            fr.start = int(text.size());
            fr.length = int(r.text.size());
            if (r.bold) fr.format.setFontWeight(QFont::Bold);
            if (r.color) fr.format.setForeground(QBrush(*r.color));
            if (r.bold || r.color) formats << fr;
            text += r.text;
        }
        // Line breaks in the text are white space, as in the mark-up.
        for (QChar& ch : text)
            if (ch == QLatin1Char('\n') || ch == QLatin1Char('\r') || ch == QLatin1Char('\t')) ch = QLatin1Char(' ');
        // An empty text has no lines, so an empty paragraph adds only its spacing.
        if (text.isEmpty())
            return out;
        // The writer is passed as the paint device so that the font is measured at its resolution;
        // line widths and positions are therefore in device units, not points.
        auto layout = std::make_shared<QTextLayout>(text, make_font(look.font_name, look.size, false), &_w);
        QTextOption opt;
        opt.setWrapMode(look.wrap == WrapMode::Anywhere ? QTextOption::WrapAnywhere
                                                        : QTextOption::WrapAtWordBoundaryOrAnywhere);
        opt.setAlignment(look.align == Align::Center  ? Qt::AlignHCenter
                         : look.align == Align::Right ? Qt::AlignRight
                                                      : Qt::AlignLeft);
        layout->setTextOption(opt);
        layout->setFormats(formats);
        layout->setCacheEnabled(true);
        layout->beginLayout();
        const double lead_dev = d(look.leading);
        int n = 0;
        for (;;) {
            QTextLine line = layout->createLine();
            if (!line.isValid()) break;
            line.setLineWidth(std::max(1.0, d(width_pt)));
            const double h = line.ascent() + line.descent();
            // Each line is centred in a box as high as the leading. With a leading of 240 units
            // and a text height of 200, the first line starts at 20 and the second at 260. The
            // spacing thus does not depend on which fallback font a line uses.
            line.setPosition(QPointF(0.0, n * lead_dev + (lead_dev - h) / 2.0));
            ++n;
        }
        layout->endLayout();
        out.layout = layout;
        out.lines = n;
        return out;
    }

    // Draws lines [first, last) of laid with line `first`'s box top at (x, y) points.
    void draw_lines(const Laid& laid, int first, int last, double x, double y) {
        if (!laid.layout || first >= last) return;
        _p.setPen(laid.color);
        const QPointF origin(d(x), d(y) - first * d(laid.leading));
        for (int i = first; i < last; ++i) laid.layout->lineAt(i).draw(&_p, origin);
        _has_content = true;
    }

    // ---- paragraph
    void place(const Paragraph& para) {
        // Space before a paragraph is dropped at the top of a page.
        if (_has_content) _y += para.style.space_before;
        const Laid laid = lay(para.text, look_of(para.style), frame_w());
        int done = 0;
        while (done < laid.lines) {
            // With 40 points left and a leading of 12, three lines fit. The leading is the divisor
            // here, so a paragraph with text needs one above zero.
            int fit = int(std::floor((remaining() + EPS) / laid.leading));
            if (fit <= 0) {
                if (_has_content) {
                    new_page();
                    continue;
                }
                // Drawing one line on an unused page, even if it overruns, is what guarantees that
                // the loop ends.
                fit = 1;  // a line taller than the whole frame
            }
            const int upto = std::min(laid.lines, done + fit);
            draw_lines(laid, done, upto, _x0, _y);
            _y += (upto - done) * laid.leading;
            done = upto;
            if (done < laid.lines) new_page();
        }
        // This may move _y past the bottom of the frame; the next element then finds no room and
        // starts a new page.
        _y += para.style.space_after;
    }

    // ---- spacer
    void place(const Spacer& s) {
        if (_y + s.height > _y1 + EPS) {
            // A spacer that does not fit is dropped, not carried over: the page break already
            // separates its neighbours.
            if (_has_content) new_page();
            return;
        }
        _y += s.height;
        // A spacer counts as content, so a paragraph after it keeps its space before, and a page
        // break after it does start a new page.
        _has_content = _has_content || s.height > 0;
    }

    // ---- rule
    void place(const HRule& r) {
        double before = _has_content ? r.space_before : 0.0;
        if (_y + before + r.thickness > _y1 + EPS && _has_content) {
            new_page();
            before = 0.0;
        }
        _y += before;
        const double w = frame_w() * std::clamp(r.width_percent, 0.0, 100.0) / 100.0;
        const double x = _x0 + (frame_w() - w) / 2.0;
        QPen pen(r.color);
        pen.setWidthF(d(r.thickness));
        pen.setCapStyle(Qt::FlatCap);
        _p.setPen(pen);
        // The pen is centred on the line, so the line runs through the middle of its thickness: a
        // rule 2 points thick at 100 is drawn at 101 and covers 100 to 102. The flat cap keeps it
        // from growing past its ends.
        const double ly = _y + r.thickness / 2.0;
        _p.drawLine(QPointF(d(x), d(ly)), QPointF(d(x + w), d(ly)));
        _has_content = true;
        _y += r.thickness + r.space_after;
    }

    // ---- page break
    void place(const PageBreak&) {
        // On an unused page this does nothing, so two breaks in a row leave no blank page.
        if (_has_content) new_page();
    }

    // ---- image
    void place(const Image& im) {
        QImage img;
        if (!img.loadFromData(im.data))
            throw support::InvalidValueError(std::string("cannot read image"));
        double w = im.width, h = im.height;
        if (w <= 0 || h <= 0) return;
        // Images are shrunk in proportion but never enlarged. In a frame of 400 by 600, an image
        // of 800 by 600 gets the factor 0.5 and becomes 400 by 300. Shrinking comes before the
        // page check, so the image is sure to fit on an empty page.
        const double shrink = std::min({1.0, frame_w() / w, frame_h() / h});
        w *= shrink;
        h *= shrink;
        if (h > remaining() + EPS && _has_content) new_page();
        const double x = _x0 + (frame_w() - w) / 2.0;
        _p.drawImage(QRectF(d(x), d(_y), d(w), d(h)), img);
        _has_content = true;
        _y += h;
    }

    // ---- table
    struct CellFmt {
        // Empty fields leave the look of the cell's own paragraph in place; a style command fills
        // them.
        std::optional<QString> font;
        std::optional<double> size;
        std::optional<QColor> color;
        std::optional<QColor> background;
        double pad_l = 6.0, pad_r = 6.0, pad_t = 3.0, pad_b = 3.0;
        int valign = 0;  // 0 top, 1 middle, 2 bottom
        // Each grid command adds an outline, and they are drawn in order, so a later one lies on
        // top.
        std::vector<std::pair<double, QColor>> grid;
    };

    void place(const Table& t) {
        const int nrows = int(t.rows.size());
        if (nrows == 0) return;
        int ncols = 0;
        for (const auto& row : t.rows) ncols = std::max(ncols, int(row.size()));
        if (ncols == 0) return;
        std::vector<double> widths(ncols, 0.0);
        // A column without a given width gets an equal share of the frame, worked out over all the
        // columns.
        for (int c = 0; c < ncols; ++c)
            widths[c] = c < int(t.col_widths.size()) ? t.col_widths[c] : frame_w() / ncols;
        double tw = 0.0;
        for (double w : widths) tw += w;
        // The table is centred; one wider than the frame sticks out equally on both sides.
        const double tx = _x0 + (frame_w() - tw) / 2.0;

        // Resolve the style commands into per-cell formats, in order.
        std::vector<std::vector<CellFmt>> fmt(nrows, std::vector<CellFmt>(ncols));
        for (const StyleCommand& cmd : t.style) {
            // Negative indexes count from the end: with four columns, -1 is column 3. The range is
            // then cut to the table, and a command that lies wholly outside is skipped. Commands
            // run in list order, so for the same cell the later one wins.
            int c0 = cmd.from.col < 0 ? cmd.from.col + ncols : cmd.from.col;
            int r0 = cmd.from.row < 0 ? cmd.from.row + nrows : cmd.from.row;
            int c1 = cmd.to.col < 0 ? cmd.to.col + ncols : cmd.to.col;
            int r1 = cmd.to.row < 0 ? cmd.to.row + nrows : cmd.to.row;
            c0 = std::max(c0, 0);
            r0 = std::max(r0, 0);
            c1 = std::min(c1, ncols - 1);
            r1 = std::min(r1, nrows - 1);
            if (c0 > c1 || r0 > r1) continue;
            // Text colour, font and size given for the whole table, written as (0,0) to (-1,-1),
            // are passed over so that the paragraphs keep their own styles. The test looks at the
            // indexes as written: the same area spelled out with positive numbers does take
            // effect.
            const bool whole = cmd.from.col == 0 && cmd.from.row == 0 && cmd.to.col == -1 && cmd.to.row == -1;
            for (int r = r0; r <= r1; ++r)
                for (int c = c0; c <= c1; ++c) {
                    CellFmt& f = fmt[r][c];
                    switch (cmd.kind) {
                    case Cmd::Grid: f.grid.emplace_back(cmd.number, cmd.color); break;
                    case Cmd::Background: f.background = cmd.color; break;
                    case Cmd::RowBackgrounds:
                        // The colours are counted from the first row of the range, not of the
                        // table: with two colours from row 1 on, rows 1, 2 and 3 get the first,
                        // the second and the first.
                        if (!cmd.colors.isEmpty()) f.background = cmd.colors.at((r - r0) % cmd.colors.size());
                        break;
                    case Cmd::TextColor:
                        if (!whole) f.color = cmd.color;
                        break;
                    case Cmd::FontName:
                        if (!whole) f.font = cmd.text;
                        break;
                    case Cmd::FontSize:
                        if (!whole) f.size = cmd.number;
                        break;
                    case Cmd::VAlign: {
                        const QString v = cmd.text.toUpper();
                        f.valign = v == QLatin1String("MIDDLE") ? 1 : v == QLatin1String("BOTTOM") ? 2 : 0;
                        break;
                    }
                    case Cmd::LeftPadding: f.pad_l = cmd.number; break;
                    case Cmd::RightPadding: f.pad_r = cmd.number; break;
                    case Cmd::TopPadding: f.pad_t = cmd.number; break;
                    case Cmd::BottomPadding: f.pad_b = cmd.number; break;
                    }
                }
        }

        for (int r = 0; r < nrows; ++r) {
            std::vector<Laid> cells(ncols);
            for (int c = 0; c < ncols; ++c) {
                // A short row leaves the cell without lines, but its background and grid are still
                // drawn.
                if (c >= int(t.rows[r].size())) continue;
                const Paragraph& p = t.rows[r][c];
                const CellFmt& f = fmt[r][c];
                Look look = look_of(p.style);
                if (f.font) look.font_name = *f.font;
                if (f.color) look.color = *f.color;
                if (f.size) {
                    look.size = *f.size;
                    // A larger size widens the line spacing, a smaller one never narrows it: size
                    // 10 asks for at least 12.
                    look.leading = std::max(look.leading, *f.size * 1.2);
                }
                cells[c] = lay(p.text, look, std::max(1.0, widths[c] - f.pad_l - f.pad_r));
            }
            // The first line of each cell not yet drawn. It moves on when the row is split over
            // pages.
            std::vector<int> start(ncols, 0);
            // Height of the slice from start to upto, set by the tallest cell with its padding:
            // three lines of 12 with 3 above and below make 42.
            auto part_height = [&](const std::vector<int>& upto) {
                double h = 0.0;
                for (int c = 0; c < ncols; ++c) {
                    const CellFmt& f = fmt[r][c];
                    h = std::max(h, (upto[c] - start[c]) * cells[c].leading + f.pad_t + f.pad_b);
                }
                return h;
            };
            for (;;) {
                std::vector<int> all(ncols);
                for (int c = 0; c < ncols; ++c) all[c] = cells[c].lines;
                const double full = part_height(all);
                if (full <= remaining() + EPS) {
                    draw_row_part(cells, fmt[r], widths, tx, start, all, full);
                    break;
                }
                // A row that may not be split moves to the next page whole, unless what is left of
                // it is taller than an entire page.
                const bool can_split = t.split_in_row || full > frame_h() + EPS;
                if (can_split) {
                    std::vector<int> upto(ncols);
                    int gained = 0;
                    for (int c = 0; c < ncols; ++c) {
                        const CellFmt& f = fmt[r][c];
                        // The padding is taken off first: with 40 points left, 6 of padding and a
                        // leading of 12, two lines fit. A cell without text has a leading of 0 and
                        // must not be divided by. The clamp turns a negative result into 0 and
                        // stops at the cell's last line.
                        int fit = cells[c].leading > 0
                                      ? int(std::floor((remaining() - f.pad_t - f.pad_b + EPS) / cells[c].leading))
                                      : 0;
                        fit = std::clamp(fit, 0, cells[c].lines - start[c]);
                        upto[c] = start[c] + fit;
                        gained += fit;
                    }
                    // Splitting needs at least one line of progress in some cell; otherwise the
                    // loop would start page after page without end. Columns advance separately, so
                    // one cell may be finished while another still has lines to draw.
                    if (gained > 0) {
                        draw_row_part(cells, fmt[r], widths, tx, start, upto, part_height(upto));
                        start = upto;
                        new_page();
                        continue;
                    }
                }
                if (_has_content) {
                    new_page();
                    continue;
                }
                // Nothing fits even on an empty page: draw it as it is.
                draw_row_part(cells, fmt[r], widths, tx, start, all, full);
                break;
            }
        }
    }

    void draw_row_part(const std::vector<Laid>& cells, const std::vector<CellFmt>& fmt,
                       const std::vector<double>& widths, double tx, const std::vector<int>& from,
                       const std::vector<int>& upto, double height) {
        const int ncols = int(cells.size());
        double x = tx;
        // Backgrounds and text come first and the grids in a second pass, as the background of the
        // next cell would otherwise cover half of the border line they share.
        for (int c = 0; c < ncols; ++c) {
            const CellFmt& f = fmt[c];
            if (f.background)
                _p.fillRect(QRectF(d(x), d(_y), d(widths[c]), d(height)), *f.background);
            const double content = (upto[c] - from[c]) * cells[c].leading;
            double ty = _y + f.pad_t;
            // The free height is split evenly: in a part 42 high with 3 of padding on each side
            // and 12 of text, the text starts 15 below the top.
            if (f.valign == 1) ty = _y + f.pad_t + (height - f.pad_t - f.pad_b - content) / 2.0;
            else if (f.valign == 2) ty = _y + height - f.pad_b - content;
            draw_lines(cells[c], from[c], upto[c], x + f.pad_l, ty);
            x += widths[c];
        }
        x = tx;
        for (int c = 0; c < ncols; ++c) {
            for (const auto& [lw, col] : fmt[c].grid) {
                QPen pen(col);
                pen.setWidthF(d(lw));
                _p.setPen(pen);
                // Without this drawRect would fill the cell with whatever brush the painter holds
                // and cover the text.
                _p.setBrush(Qt::NoBrush);
                _p.drawRect(QRectF(d(x), d(_y), d(widths[c]), d(height)));
            }
            x += widths[c];
        }
        _has_content = true;
        _y += height;
    }
};

}  // namespace

Document::Document(QString path, QSizeF page_size, double left, double right, double top, double bottom)
    : _path(std::move(path)), _page(page_size), _left(left), _right(right), _top(top), _bottom(bottom) {}

// The document is built in memory and handed to replace_file only once it is complete, so an error
// during layout leaves an existing file at the path untouched. Returns the number of pages, which
// is 1 even for an empty story.
int Document::build(const Story& story) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    int pages = 0;
    {
        // The inner block destroys the painter and then the writer before the buffer is read.
        QPdfWriter writer(&buffer);
        // Must come before the Writer is made, which derives its scale from points to device units
        // from this value.
        writer.setResolution(1200);
        writer.setPageSize(QPageSize(_page, QPageSize::Point, QString(), QPageSize::FuzzyMatch));
        // The page margins are zero because Writer keeps the document's margins itself; set here
        // as well, they would be applied twice.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        QPainter painter;
        if (!painter.begin(&writer))
            throw support::OSError(QStringLiteral("cannot start the PDF document for %1").arg(_path));
        painter.setRenderHint(QPainter::Antialiasing, true);
        try {
            Writer w(writer, painter, _page, _left, _right, _top, _bottom);
            for (const Element& e : story) w.add(e);
            pages = w.pages();
        } catch (...) {
            painter.end();
            throw;
        }
        painter.end();
    }
    support::replace_file(_path, buffer.data());
    return pages;
}

}  // namespace vellarin::pdf

/*
 * Opens an xlsx package from disk, from memory or through a member callback, and turns its
 * worksheets into rows of typed cells. Opening reads the sheet names, the part behind each one and
 * the shared strings; a sheet's own XML is parsed at the first question asked of it and kept from
 * then on. A workbook and its sheet handles share one Book, so closing the workbook also stops
 * handles that have not loaded yet. Part readers at the end run the same parsers on bytes the
 * caller already holds. Damaged input ends in an XlsxError.
 */
#include "core/tolvane/xlsx_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QXmlStreamReader>
#include <zip.h>

#include <algorithm>
#include <mutex>

#include "core/support/pyformat.h"
#include "core/support/pyparse.h"
#include "core/tolvane/xml_scan.h"

namespace tolvane {

namespace detail {

struct ZipCloser {
    void operator()(zip_t* z) const {
        if (z) zip_discard(z);  // read-only: nothing to write back
    }
};

struct Book {
    QString path;
    ReadMode mode = ReadMode::CachedValues;
    // The zip handle reads from this buffer without copying it, so the buffer must stay unchanged
    // while zip is open. Being declared before zip, it is destroyed after it.
    QByteArray contents;  // the package, when it was opened from memory
    std::unique_ptr<zip_t, ZipCloser> zip;
    XlsxWorkbook::MemberLookup lookup;  // instead of zip, for members read already
    bool is_open() const { return zip || lookup; }
    // Filled in pairs with sheet_parts: index i in one list belongs to index i in the other.
    QStringList sheet_names;
    QStringList sheet_parts;  // member name of each sheet's part, same order
    QStringList shared_strings;
    std::mutex lock;          // guards zip (libzip handles are not thread-safe)
};

// State of one sheet handle: name and part are known from the start, the rest is filled by
// parse_sheet.
struct SheetData {
    QString name;
    QString part;
    bool loaded = false;
    // What the dimension element declares, which need not match the cells; empty when it is absent
    // or unreadable.
    std::optional<SheetExtent> extent;
    // The order of rows holds once parse_sheet has finished. Cells inside a row keep file order
    // and may repeat a column.
    std::vector<Row> rows;  // present cells only, rows in ascending order
    int max_row_seen = 0;
    // Counts cells without a value too, as long as they have an element in the file.
    int max_col_seen = 0;
};

}  // namespace detail

using detail::Book;
using detail::SheetData;

namespace {

[[noreturn]] void fail(const QString& what) { throw XlsxError(what); }

// Returns a whole member. A missing optional member gives an empty array, so callers cannot tell
// it from an empty one. The lock is held during the callback as well, and since the mutex is not
// recursive, a lookup must not call back into the same book.
QByteArray read_member(Book& book, const QString& name, bool required) {
    std::lock_guard<std::mutex> guard(book.lock);
    if (!book.is_open()) fail(QStringLiteral("workbook is closed: %1").arg(book.path));
    if (book.lookup) {
        std::optional<QByteArray> bytes = book.lookup(name);
        if (!bytes && required) fail(QStringLiteral("workbook part missing: %1").arg(name));
        return bytes.value_or(QByteArray());
    }
    const QByteArray n = name.toUtf8();
    zip_int64_t idx = zip_name_locate(book.zip.get(), n.constData(), 0);
    if (idx < 0) {
        if (required) fail(QStringLiteral("workbook part missing: %1").arg(name));
        return {};
    }
    zip_file_t* f = zip_fopen_index(book.zip.get(), static_cast<zip_uint64_t>(idx), 0);
    if (!f) fail(QStringLiteral("cannot open workbook part %1: %2")
                     .arg(name, QString::fromUtf8(zip_strerror(book.zip.get()))));
    QByteArray out;
    zip_stat_t st;
    zip_stat_init(&st);
    // The recorded size merely saves reallocations. When it is unknown or 2 GiB and more, nothing
    // is reserved, and the loop below still reads until zip_fread returns 0.
    if (zip_stat_index(book.zip.get(), static_cast<zip_uint64_t>(idx), 0, &st) == 0 &&
        (st.valid & ZIP_STAT_SIZE) && st.size < (zip_uint64_t(1) << 31))
        out.reserve(static_cast<qsizetype>(st.size));
    char buf[65536];
    for (;;) {
        zip_int64_t got = zip_fread(f, buf, sizeof buf);
        if (got < 0) {
            // The message has to be copied before zip_fclose, which frees the handle that owns it.
            QString msg = QString::fromUtf8(zip_file_strerror(f));
            zip_fclose(f);
            fail(QStringLiteral("cannot read workbook part %1: %2").arg(name, msg));
        }
        if (got == 0) break;
        out.append(buf, static_cast<qsizetype>(got));
    }
    zip_fclose(f);
    return out;
}

// Takes the lock itself, so it must not be called with the lock held. A closed book gives false
// here, where read_member would throw.
bool has_member(Book& book, const QString& name) {
    std::lock_guard<std::mutex> guard(book.lock);
    if (book.lookup) return book.lookup(name).has_value();
    return book.zip && zip_name_locate(book.zip.get(), name.toUtf8().constData(), 0) >= 0;
}

// The folder of a part ("xl/" for "xl/workbook.xml", "" at the root).
QString part_folder(const QString& part) {
    int i = part.lastIndexOf(QLatin1Char('/'));
    return i < 0 ? QString() : part.left(i + 1);
}

// The relationships part of a part: "xl/_rels/workbook.xml.rels".
QString rels_of(const QString& part) {
    // Without a slash i is -1, so left(0) is empty and mid(0) is the whole name. An empty part
    // therefore gives "_rels/.rels", the relationships of the package itself, which read_structure
    // relies on.
    int i = part.lastIndexOf(QLatin1Char('/'));
    return part.left(i + 1) + QStringLiteral("_rels/") + part.mid(i + 1) + QStringLiteral(".rels");
}

// Resolves a relationship target against the folder of its source part.
QString resolve_target(const QString& folder, QString target) {
    // With folder "xl/", "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml",
    // "/xl/styles.xml" ignores the folder, and "../a.xml" becomes "a.xml". A ".." at the root is
    // dropped, so the result cannot climb out of the package.
    target.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString joined = target.startsWith(QLatin1Char('/')) ? target.mid(1) : folder + target;
    QStringList out;
    for (const QString& piece : joined.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (piece == QLatin1String(".")) continue;
        if (piece == QLatin1String("..")) {
            if (!out.isEmpty()) out.removeLast();
            continue;
        }
        out.append(piece);
    }
    return out.join(QLatin1Char('/'));
}

struct Relationship {
    QString type;    // last segment of the type URI ("worksheet", "sharedStrings")
    QString target;  // resolved member name
};

// Maps relationship ids to their targets. A part without a relationships part gives an empty map,
// and of two entries with the same id the later one stays.
QHash<QString, Relationship> read_rels(Book& book, const QString& part) {
    QHash<QString, Relationship> out;
    const QString rels_part = rels_of(part);
    QByteArray xml = read_member(book, rels_part, false);
    if (xml.isEmpty()) return out;
    const QString folder = part_folder(part);
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == u"Relationship") {
            const auto a = r.attributes();
            // An external target is not a member of the package, so resolving it to a member name
            // would be meaningless.
            if (a.value(QLatin1String("TargetMode")) == u"External") continue;
            QString type = a.value(QLatin1String("Type")).toString();
            // Keeping just the last segment lets the transitional and strict namespaces of the
            // format compare equal. A type without a slash is kept whole, as lastIndexOf gives -1.
            type = type.mid(type.lastIndexOf(QLatin1Char('/')) + 1);
            out.insert(a.value(QLatin1String("Id")).toString(),
                       {type, resolve_target(folder, a.value(QLatin1String("Target")).toString())});
        }
    }
    if (r.hasError()) fail(QStringLiteral("damaged workbook part %1: %2").arg(rels_part, r.errorString()));
    return out;
}

// Appends the text of a string item (<si> or <is>): plain <t>, or the <t> of
// every rich-text run; phonetic runs (<rPh>) are not part of the text. The
// reader stands on the start element; it is left on the matching end element.
void read_string_item(XmlScanner& r, QString& out) {
    // Counts the open elements, starting with the item itself. For <si><r><t>a</t></r></si> it
    // goes 1, 2, 3, back to 2 once the text is read, then 1 and 0.
    int depth = 1;
    int phonetic = 0;
    while (depth > 0) {
        switch (r.next()) {
        case XmlScanner::Token::StartElement:
            ++depth;
            if (r.name() == "rPh") {
                ++phonetic;
            } else if (r.name() == "t") {
                QString t = r.read_element_text();
                // Reading the text also consumes the end tag of <t>, so the EndElement case will
                // not see it and the depth is lowered here.
                --depth;
                if (!phonetic) out += t;
            }
            break;
        case XmlScanner::Token::EndElement:
            --depth;
            if (r.name() == "rPh") --phonetic;
            break;
        case XmlScanner::Token::Invalid:
        case XmlScanner::Token::EndDocument:
            // Leaves whatever text was gathered so far; the callers check the scanner's error
            // state afterwards and throw.
            return;
        default:
            break;
        }
    }
}

QStringList read_shared_strings(Book& book, const QString& part) {
    QStringList out;
    const QByteArray xml = read_member(book, part, true);
    XmlScanner r(xml);
    while (!r.at_end()) {
        r.next();
        if (r.is_start() && r.name() == "si") {
            QString s;
            read_string_item(r, s);
            // An empty item is appended too, because cells refer to strings by position and a
            // skipped entry would shift all later ones.
            out.append(s);
        }
    }
    if (r.has_error()) fail(QStringLiteral("damaged shared strings %1: %2").arg(part, r.error_string()));
    return out;
}

// Column letters of a reference ("AB12" -> 28); 0 when it has none, -1 when
// they name a column beyond the last one a sheet can have (XFD).
int column_of(QStringView ref) {
    // Letters are digits in base 26 without a zero: "AB" is 1 * 26 + 2 = 28, and "XFD" is 24 * 676
    // + 6 * 26 + 4 = 16384. Checking the limit after each letter also keeps a long run of letters
    // from overflowing the int.
    int col = 0;
    qsizetype i = 0;
    for (; i < ref.size(); ++i) {
        const char16_t c = ref[i].unicode();
        int v;
        if (c >= u'A' && c <= u'Z') v = c - u'A' + 1;
        else if (c >= u'a' && c <= u'z') v = c - u'a' + 1;
        else break;
        col = col * 26 + v;
        if (col > MAX_COLUMN) return -1;
    }
    return i == 0 ? 0 : col;
}

// Row digits of a reference ("AB12" -> 12); 0 when it has none.
int row_of(QStringView ref) {
    // Letters are optional, so the same function reads the bare number in a row's r attribute:
    // "12" gives 12. Anything after the digits makes the reference unreadable, so "A12B" gives 0.
    qsizetype i = 0;
    while (i < ref.size() && ref[i].isLetter()) ++i;
    if (i < ref.size() && ref[i] == u'$') ++i;
    long long row = 0;
    qsizetype start = i;
    for (; i < ref.size() && ref[i] >= u'0' && ref[i] <= u'9'; ++i) {
        row = row * 10 + (ref[i].unicode() - u'0');
        // Stopping just above 2^30 keeps the sum far from overflow and makes the cast to int below
        // exact.
        if (row > (1 << 30)) return 0;
    }
    return (i == start || i != ref.size()) ? 0 : static_cast<int>(row);
}

// The extent a dimension reference gives; none when it cannot be read. A
// column beyond XFD sets `beyond`.
std::optional<SheetExtent> parse_extent(QStringView ref, bool& beyond) {
    // Reads one corner with its dollar signs removed, so "$B$3" gives row 3, column 2. Both a row
    // and a column are required; "A:C" therefore yields no extent.
    auto parse_corner = [&](QStringView c, int& row, int& col) {
        QString s = c.toString();
        s.remove(QLatin1Char('$'));
        col = column_of(s);
        row = row_of(s);
        if (col < 0) beyond = true;
        return col > 0 && row > 0;
    };
    SheetExtent e;
    qsizetype colon = ref.indexOf(u':');
    if (colon < 0) {
        // A single reference such as "B3" is an extent of one cell, with equal minimum and
        // maximum.
        if (!parse_corner(ref, e.min_row, e.min_col)) return std::nullopt;
        e.max_row = e.min_row;
        e.max_col = e.min_col;
        return e;
    }
    // The first result is stored rather than tested at once, so that the second corner is parsed
    // in any case and can set `beyond` even when the first is unreadable.
    const bool first = parse_corner(ref.left(colon), e.min_row, e.min_col);
    if (!parse_corner(ref.mid(colon + 1), e.max_row, e.max_col) || !first) return std::nullopt;
    return e;
}

// The canonical decimal text of an integer literal too large for 64 bits.
QString big_integer_text(const QString& raw) {
    QString s = raw.trimmed();
    s.remove(QLatin1Char('_'));
    bool neg = false;
    if (s.startsWith(QLatin1Char('+')) || s.startsWith(QLatin1Char('-'))) {
        neg = s[0] == QLatin1Char('-');
        s.remove(0, 1);
    }
    // Stops before the last digit so that zero keeps one: "-0012" becomes "-12", while "-000"
    // becomes "0" and loses its sign below.
    qsizetype z = 0;
    while (z + 1 < s.size() && s[z] == QLatin1Char('0')) ++z;
    s.remove(0, z);
    return neg && s != QLatin1String("0") ? QLatin1Char('-') + s : s;
}

// The spelling decides the kind, not the value: "5" is an Integer, "5.0" and "5e0" are Doubles.
// Text that is no number throws with the cell's position, so the cell's row and col must be set
// beforehand.
void set_number(Cell& cell, const QString& v) {
    const bool is_float = v.contains(QLatin1Char('.')) || v.contains(QLatin1Char('e')) ||
                          v.contains(QLatin1Char('E'));
    if (is_float) {
        std::optional<double> d = support::try_parse_float(v);
        if (!d) fail(QStringLiteral("cell in row %1, column %2 holds no number: %3")
                         .arg(cell.row).arg(cell.col).arg(v));
        cell.kind = CellKind::Double;
        cell.number = *d;
        cell.text = support::number_text(*d);
        return;
    }
    if (!support::is_int_text(v))
        fail(QStringLiteral("cell in row %1, column %2 holds no number: %3")
                 .arg(cell.row).arg(cell.col).arg(v));
    cell.kind = CellKind::Integer;
    try {
        long long i = support::parse_int(v);
        cell.number = static_cast<double>(i);
        cell.text = support::int_text(i);
    } catch (const support::OverflowError&) {
        // Beyond 64 bits the text still keeps every digit, while number becomes a double, or plus
        // or minus HUGE_VAL when even a double cannot hold it.
        cell.text = big_integer_text(v);
        try {
            cell.number = support::parse_int_to_double(v);
        } catch (const support::OverflowError&) {
            cell.number = cell.text.startsWith(QLatin1Char('-')) ? -HUGE_VAL : HUGE_VAL;
        }
    }
}

// A reference to a column that no sheet can have marks the part as damaged;
// taken as it stands, it would make every row that long.
[[noreturn]] void beyond_last_column(const SheetData& sd, QStringView ref) {
    fail(QStringLiteral("damaged sheet %1 (%2): reference %3 lies beyond the last column XFD")
             .arg(sd.name, sd.part, ref.toString()));
}

// Parses the sheet in one forward pass, then orders and merges its rows. The outer loop follows
// sheetData and row elements, and the inner one consumes a cell up to its end tag. Errors throw
// before sd.loaded is set. The book's shared strings must already be in place.
void parse_sheet(Book& book, SheetData& sd) {
    const QByteArray xml = read_member(book, sd.part, true);
    XmlScanner r(xml);
    QHash<QString, QString> shared_formulas;  // si -> master formula text
    const bool formula_mode = book.mode == ReadMode::FormulaText;
    // Points into sd.rows, where push_back may move the elements; it is therefore set anew after
    // each push_back and cleared at the end of a row.
    Row* row = nullptr;
    // Positions for rows and cells that carry no reference: after row 5 an unnumbered row is 6,
    // and after column C an unnumbered cell is D.
    int next_row = 1;
    int next_col = 1;
    bool in_data = false;

    while (!r.at_end()) {
        r.next();
        if (r.is_end()) {
            if (r.name() == "sheetData") in_data = false;
            else if (r.name() == "row") row = nullptr;
            continue;
        }
        if (!r.is_start()) continue;
        const QByteArrayView name = r.name();
        // Outside sheetData nothing but the dimension matters, so elements that follow the data
        // are passed over.
        if (!in_data) {
            if (name == "dimension") {
                const QString ref = r.attribute("ref").value_or(QString());
                bool beyond = false;
                sd.extent = parse_extent(ref, beyond);
                if (beyond) beyond_last_column(sd, ref);
            } else if (name == "sheetData") {
                in_data = true;
            }
            continue;
        }
        if (name == "row") {
            int number = row_of(r.attribute("r").value_or(QString()));
            if (number <= 0) number = next_row;
            next_row = number + 1;
            next_col = 1;
            sd.rows.push_back(Row{number, {}});
            row = &sd.rows.back();
            sd.max_row_seen = std::max(sd.max_row_seen, number);
            continue;
        }
        if (name != "c") continue;
        const QString ref = r.attribute("r").value_or(QString());
        if (!row) {  // a cell outside any row element: its own reference decides
            int number = row_of(ref);
            if (number <= 0) number = next_row;
            sd.rows.push_back(Row{number, {}});
            row = &sd.rows.back();
            next_row = number + 1;
            sd.max_row_seen = std::max(sd.max_row_seen, number);
        }

        Cell cell;
        cell.row = row->number;
        int col = column_of(ref);
        if (col == 0) col = next_col;
        // The first test catches a reference that column_of refused, the second a cell without a
        // reference that follows one in the last column: 16384 + 1 is out of range.
        if (col < 0 || col > MAX_COLUMN) beyond_last_column(sd, ref.isEmpty() ? QStringLiteral("(no reference)") : ref);
        cell.col = col;
        next_col = col + 1;
        const QString type = r.attribute("t").value_or(QString());

        // The children are collected first and judged after the loop, so their order inside the
        // cell does not matter.
        std::optional<QString> value;    // <v>
        std::optional<QString> inline_;  // <is>
        std::optional<QString> formula;  // <f>
        while (!r.at_end()) {
            r.next();
            if (r.is_end() && r.name() == "c") break;
            if (!r.is_start()) continue;
            const QByteArrayView child = r.name();
            if (child == "v") {
                value = r.read_element_text();
            } else if (child == "is") {
                QString s;
                read_string_item(r, s);
                inline_ = s;
            } else if (child == "f") {
                // The attributes must be taken before read_element_text, which moves the scanner
                // off the start tag.
                const QString ftype = r.attribute("t").value_or(QString());
                const QString si = r.attribute("si").value_or(QString());
                QString text = r.read_element_text();
                if (ftype == QLatin1String("shared") && !si.isEmpty()) {
                    // The cell that carries the text registers it under its si; later cells with
                    // an empty <f> and the same si get that text as it stands, without shifted
                    // references.
                    if (!text.isEmpty()) shared_formulas.insert(si, text);
                    else text = shared_formulas.value(si);
                }
                formula = text;
            } else {
                r.skip_element();
            }
        }
        // Leaves the outer loop without storing the half-read cell; the check behind the loop
        // reports the error.
        if (r.has_error()) break;

        // In formula mode a formula wins over the stored type and value. In the other mode it is
        // ignored and the cached <v> is read. A cell that matches no branch keeps its default kind
        // but is still stored.
        if (formula_mode && formula) {
            cell.kind = CellKind::Formula;
            cell.text = QLatin1Char('=') + *formula;
        } else if (type == QLatin1String("inlineStr")) {
            if (inline_) {
                cell.kind = CellKind::Text;
                cell.text = *inline_;
            }
        } else if (value && !value->isEmpty()) {
            const QString& v = *value;
            if (type == QLatin1String("s")) {
                bool ok = false;
                const qsizetype idx = v.trimmed().toLongLong(&ok);
                // Valid indexes run from 0 to size - 1. With no shared strings part the list is
                // empty, so any shared-string cell is refused.
                if (!ok || idx < 0 || idx >= book.shared_strings.size())
                    fail(QStringLiteral("sheet %1: shared string %2 does not exist").arg(sd.name, v));
                cell.kind = CellKind::Text;
                cell.text = book.shared_strings[idx];
            } else if (type == QLatin1String("str")) {
                cell.kind = CellKind::Text;
                cell.text = v;
            } else if (type == QLatin1String("b")) {
                std::optional<long long> b = support::try_parse_int(v);
                if (!b) fail(QStringLiteral("sheet %1: boolean cell holds %2").arg(sd.name, v));
                cell.kind = CellKind::Boolean;
                cell.number = *b != 0 ? 1.0 : 0.0;
                cell.text = *b != 0 ? QStringLiteral("True") : QStringLiteral("False");
            } else if (type == QLatin1String("e")) {
                cell.kind = CellKind::Error;
                cell.text = v;
            } else if (type == QLatin1String("d")) {
                cell.kind = CellKind::Date;
                cell.text = v;
            } else {
                // Takes cells without a type, those of type "n" and those of an unknown type;
                // anything non-numeric in them throws.
                set_number(cell, v);
            }
        }
        sd.max_col_seen = std::max(sd.max_col_seen, col);
        row->cells.push_back(std::move(cell));
    }
    if (r.has_error())
        fail(QStringLiteral("damaged sheet %1 (%2): %3").arg(sd.name, sd.part, r.error_string()));

    // Rows normally arrive in order; a file that lists them otherwise is put in order,
    // and a row number given twice is merged into one row.
    std::stable_sort(sd.rows.begin(), sd.rows.end(),
                     [](const Row& a, const Row& b) { return a.number < b.number; });
    // Because the sort is stable, cells of a repeated row number are joined in file order. The
    // readers below depend on this to let the last cell given for a column win.
    std::vector<Row> merged;
    merged.reserve(sd.rows.size());
    for (Row& rw : sd.rows) {
        if (!merged.empty() && merged.back().number == rw.number) {
            for (Cell& c : rw.cells) merged.back().cells.push_back(std::move(c));
        } else {
            merged.push_back(std::move(rw));
        }
    }
    sd.rows = std::move(merged);
    sd.loaded = true;
}

}  // namespace

std::optional<long long> Cell::as_integer() const {
    if (kind != CellKind::Integer) return std::nullopt;
    // Parses the text because a double holds integers exactly only up to 2^53: 9007199254740993
    // would come back from number as 9007199254740992.
    return support::try_parse_int(text);
}

// ---------------------------------------------------------------- XlsxSheet

XlsxSheet::XlsxSheet(std::shared_ptr<Book> book, std::shared_ptr<SheetData> data)
    : book_(std::move(book)), data_(std::move(data)) {}

const QString& XlsxSheet::name() const { return data_->name; }

// Parses into a fresh object and moves it over after success, so a failed parse leaves the sheet
// unloaded and the next call tries again. Once loaded, a sheet answers even after the workbook was
// closed.
const SheetData& XlsxSheet::loaded() const {
    if (!data_->loaded) {
        if (!book_->is_open()) fail(QStringLiteral("workbook is closed: %1").arg(book_->path));
        SheetData fresh;
        fresh.name = data_->name;
        fresh.part = data_->part;
        parse_sheet(*book_, fresh);
        *data_ = std::move(fresh);
    }
    return *data_;
}

// Passes each stored row to fn as a dense row, where index i is column i + 1, until fn returns
// false. Row numbers missing in the file are not filled in. With a declared extent A1:D9 and a
// limit of 3, each row has 3 cells; without an extent, the width follows the row's own last cell.
void XlsxSheet::for_each_row(const std::function<bool(const Row&)>& fn, int column_limit) const {
    const SheetData& sd = loaded();
    const int declared_width = sd.extent ? std::min(sd.extent->max_col, column_limit) : 0;
    // Reused for every row, so the reference given to fn holds that row's content just during the
    // call.
    Row out;
    for (const Row& src : sd.rows) {
        int width = declared_width;
        if (!sd.extent)
            for (const Cell& c : src.cells) width = std::max(width, std::min(c.col, column_limit));
        out.number = src.number;
        out.cells.assign(static_cast<std::size_t>(width), Cell{});
        // Gaps get their position too, so a caller can rely on row and col even where the file has
        // no cell.
        for (int i = 0; i < width; ++i) {
            out.cells[static_cast<std::size_t>(i)].row = src.number;
            out.cells[static_cast<std::size_t>(i)].col = i + 1;
        }
        // Cells beyond the width are left out, and a later cell for the same column overwrites an
        // earlier one, which agrees with cell().
        for (const Cell& c : src.cells)
            if (c.col >= 1 && c.col <= width) out.cells[static_cast<std::size_t>(c.col - 1)] = c;
        if (!fn(out)) return;
    }
}

std::vector<Row> XlsxSheet::rows(int column_limit) const {
    std::vector<Row> out;
    for_each_row(
        [&](const Row& r) {
            // The copy is needed because for_each_row overwrites its row on the next step.
            out.push_back(r);
            return true;
        },
        column_limit);
    return out;
}

Cell XlsxSheet::cell(int row, int col) const {
    const SheetData& sd = loaded();
    // The binary search needs the ascending, unique row numbers that parse_sheet leaves behind.
    auto it = std::lower_bound(sd.rows.begin(), sd.rows.end(), row,
                               [](const Row& r, int n) { return r.number < n; });
    // The answer for a position without a cell: a default cell that still carries the row and
    // column asked for.
    Cell out;
    out.row = row;
    out.col = col;
    if (it == sd.rows.end() || it->number != row) return out;
    for (auto c = it->cells.rbegin(); c != it->cells.rend(); ++c)
        if (c->col == col) return *c;  // the last one given wins
    return out;
}

std::optional<SheetExtent> XlsxSheet::declared_extent() const { return loaded().extent; }

// A declared extent takes precedence, even when the cells reach further or less far. Without one
// it is the highest row element seen, with or without cells.
int XlsxSheet::last_row() const {
    const SheetData& sd = loaded();
    return sd.extent ? sd.extent->max_row : sd.max_row_seen;
}

int XlsxSheet::last_column() const {
    const SheetData& sd = loaded();
    return sd.extent ? sd.extent->max_col : sd.max_col_seen;
}

// Ignores the declared extent, so it can differ from last_column(); 0 when the sheet has no cells.
int XlsxSheet::last_cell_column() const { return loaded().max_col_seen; }

// ------------------------------------------------------------- XlsxWorkbook

namespace {

// Reads what opening gives: the sheets' names and parts, and the shared strings.
void read_structure(Book& book) {
    // The workbook part, as the package relationships name it.
    QString workbook_part;
    for (const Relationship& rel : read_rels(book, QString()))
        if (rel.type == QLatin1String("officeDocument")) workbook_part = rel.target;
    // Falls back to the customary name when the package relationships name no workbook.
    if (workbook_part.isEmpty() && has_member(book, QStringLiteral("xl/workbook.xml")))
        workbook_part = QStringLiteral("xl/workbook.xml");
    if (workbook_part.isEmpty()) fail(QStringLiteral("no workbook in package %1").arg(book.path));

    const QHash<QString, Relationship> rels = read_rels(book, workbook_part);
    {
        QByteArray xml = read_member(book, workbook_part, true);
        QXmlStreamReader r(xml);
        while (!r.atEnd()) {
            r.readNext();
            if (!r.isStartElement() || r.name() != u"sheet") continue;
            QString rid;
            for (const QXmlStreamAttribute& a : r.attributes())
                if (a.name() == u"id" && !a.namespaceUri().isEmpty()) rid = a.value().toString();
            auto it = rels.find(rid);
            if (it == rels.end()) continue;  // a sheet without a part cannot be read
            if (it->type != QLatin1String("worksheet")) continue;  // chart sheets and the like
            // Both lists grow together and only for sheets that passed the checks above, which
            // keeps the shared index that sheet() uses.
            book.sheet_names.append(r.attributes().value(QLatin1String("name")).toString());
            book.sheet_parts.append(it->target);
        }
        if (r.hasError())
            fail(QStringLiteral("damaged workbook part %1: %2").arg(workbook_part, r.errorString()));
    }
    for (const Relationship& rel : rels)
        if (rel.type == QLatin1String("sharedStrings"))
            book.shared_strings = read_shared_strings(book, rel.target);
}

}  // namespace

// The path is examined before libzip sees it, so that a missing file, a directory and an
// unreadable file each raise their own error. Existence comes first because a missing file is also
// not readable.
XlsxWorkbook::XlsxWorkbook(const QString& path, ReadMode mode) : book_(std::make_shared<Book>()) {
    book_->path = path;
    book_->mode = mode;

    QFileInfo info(path);
    if (!info.exists())
        throw support::FileNotFoundError(
            QStringLiteral("[Errno 2] No such file or directory: %1").arg(support::repr_text(path)));
    if (info.isDir())
        throw support::OSError(QStringLiteral("[Errno 21] Is a directory: %1").arg(support::repr_text(path)));
    if (!info.isReadable())
        throw support::PermissionError(
            QStringLiteral("[Errno 13] Permission denied: %1").arg(support::repr_text(path)));

    int err = 0;
    const QByteArray native = QFile::encodeName(path);
    // ZIP_CHECKCONS asks libzip for extra consistency checks, so an inconsistent archive is
    // refused here and not halfway through a read.
    zip_t* z = zip_open(native.constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!z) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        QString msg = QString::fromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        // The file can still disappear between the check above and zip_open, so this case is
        // mapped to the same error.
        if (err == ZIP_ER_NOENT)
            throw support::FileNotFoundError(
                QStringLiteral("[Errno 2] No such file or directory: %1").arg(support::repr_text(path)));
        if (err == ZIP_ER_OPEN || err == ZIP_ER_READ)
            throw support::OSError(QStringLiteral("cannot open %1: %2").arg(support::repr_text(path), msg));
        throw XlsxError(QStringLiteral("File is not a zip file: %1 (%2)").arg(support::repr_text(path), msg));
    }
    // The book owns the handle before anything else can throw: if read_structure fails, destroying
    // book_ discards the archive.
    book_->zip.reset(z);
    read_structure(*book_);
}

XlsxWorkbook::XlsxWorkbook(const QString& path, QByteArray contents, ReadMode mode)
    : book_(std::make_shared<Book>()) {
    book_->path = path;
    book_->mode = mode;
    // Stored in the book first, because the source created below points into this buffer; the 0
    // passed to it tells libzip not to free the memory.
    book_->contents = std::move(contents);
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_buffer_create(book_->contents.constData(),
                                                 static_cast<zip_uint64_t>(book_->contents.size()), 0, &ze);
    zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &ze) : nullptr;
    if (!z) {
        // A source passes to the archive only when opening succeeds, so after a failure it must be
        // freed here.
        if (src) zip_source_free(src);
        const QString msg = QString::fromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        throw XlsxError(QStringLiteral("File is not a zip file: %1 (%2)").arg(support::repr_text(path), msg));
    }
    zip_error_fini(&ze);
    book_->zip.reset(z);
    read_structure(*book_);
}

XlsxWorkbook::XlsxWorkbook(const QString& path, MemberLookup members, ReadMode mode)
    : book_(std::make_shared<Book>()) {
    book_->path = path;
    book_->mode = mode;
    // Must be set before read_structure, since a book with neither zip nor lookup counts as
    // closed.
    book_->lookup = std::move(members);
    read_structure(*book_);
}

XlsxWorkbook::~XlsxWorkbook() { close(); }
XlsxWorkbook::XlsxWorkbook(XlsxWorkbook&&) noexcept = default;
XlsxWorkbook& XlsxWorkbook::operator=(XlsxWorkbook&& other) noexcept {
    if (this != &other) {
        // Resetting the pointer alone would not be enough: sheet handles may still share the old
        // book and would keep its archive open.
        close();
        book_ = std::move(other.book_);
    }
    return *this;
}

ReadMode XlsxWorkbook::mode() const { return book_->mode; }
const QStringList& XlsxWorkbook::sheet_names() const { return book_->sheet_names; }
bool XlsxWorkbook::has_sheet(const QString& name) const {
    return book_->sheet_names.contains(name, Qt::CaseSensitive);
}

// Reads no XML yet. Each call creates its own SheetData, so two handles for one sheet parse it
// separately; keep the handle to parse once. The match is case-sensitive, and the first of several
// equal names is taken.
XlsxSheet XlsxWorkbook::sheet(const QString& name) const {
    const qsizetype i = book_->sheet_names.indexOf(name);
    if (i < 0) throw support::MissingKeyError(QStringLiteral("Worksheet %1 does not exist.").arg(name));
    auto data = std::make_shared<SheetData>();
    data->name = name;
    data->part = book_->sheet_parts[i];
    return XlsxSheet(book_, std::move(data));
}

bool XlsxWorkbook::is_open() const { return book_ && book_->is_open(); }

void XlsxWorkbook::close() {
    // A workbook that was moved from has no book, and its destructor still comes through here.
    if (!book_) return;
    // Waits for a member read in progress on another thread, so the archive is not discarded under
    // it.
    std::lock_guard<std::mutex> guard(book_->lock);
    book_->zip.reset();
    book_->lookup = nullptr;
}

namespace {

// A book whose only member is `xml`, under the name `member`.
std::unique_ptr<Book> single_part_book(const QString& member, const QByteArray& xml, ReadMode mode) {
    auto book = std::make_unique<Book>();
    book->path = member;
    book->mode = mode;
    // Holds the XML by reference, so the book must not outlive the caller's bytes. It answers any
    // name with them, which suits the direct part parsers but not read_structure.
    book->lookup = [&xml](const QString&) -> std::optional<QByteArray> { return xml; };
    return book;
}

}  // namespace

// Parses a lone sheet part with the strings supplied by the caller; an index outside them throws.
// The declared extent is parsed too but not returned, and the member name stands in for the sheet
// name in error texts.
std::vector<Row> read_sheet_part(const QString& member, const QByteArray& xml, const QStringList& shared_strings,
                                 ReadMode mode) {
    const std::unique_ptr<Book> book = single_part_book(member, xml, mode);
    book->shared_strings = shared_strings;
    SheetData sd;
    sd.name = member;
    sd.part = member;
    parse_sheet(*book, sd);
    // A member of a local object is not moved implicitly on return, so without std::move the rows
    // would be copied.
    return std::move(sd.rows);
}

QStringList read_shared_strings_part(const QString& member, const QByteArray& xml) {
    // The temporary book lives until the end of the full expression, long enough for the call that
    // uses it.
    return read_shared_strings(*single_part_book(member, xml, ReadMode::CachedValues), member);
}

}  // namespace tolvane

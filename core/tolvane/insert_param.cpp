// Inserting a new keyword/value pair into the user insert region (V/W).

#include <QMap>
#include <QRegularExpression>
#include <algorithm>

#include "core/support/errors.h"
#include "core/support/pyformat.h"
#include "core/support/text.h"
#include "core/tolvane/package_patch.h"
#include "core/tolvane/reading.h"
#include "core/tolvane/sheet_markup.h"
#include "core/tolvane/write_check.h"
#include "core/tolvane/writing.h"
#include "core/tolvane/xlsx_reader.h"

namespace tolvane {

namespace {

// The list is checked after the keyword has been stripped, so what counts is a character still
// left in it: "a,b" is refused, and so is "a,", because stripping takes off whitespace and no
// comma.
const QStringList kForbiddenKeywordChars{QStringLiteral(","), QStringLiteral("\t"), QStringLiteral("\n"),
                                         QStringLiteral("\r")};

// One new cell on its way into the sheet text: col decides its place in the row, ref finds an
// older cell to remove, and xml is the finished element, inserted as it stands.
struct PlacedCell {
    int col;
    QString ref;
    QString xml;
};

QRegularExpression dot_all(const QString& pattern) {
    return QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption);
}

// The row element's start tag for row `n`, whatever the place of its r attribute.
QRegularExpression row_start_tag(int n) {
    // The quote after the number ends the match, so row 1 does not find row 12. The r must follow
    // whitespace, which keeps an attribute whose name merely ends in r from being taken for it.
    return QRegularExpression(QStringLiteral(R"re(<row\s(?:[^>]*?\s)?r=")re") + QString::number(n) +
                              QStringLiteral(R"re("[^>]*>)re"));
}

// The first match of `re` in `text` that stands outside comments, CDATA
// sections and processing instructions.
QRegularExpressionMatch first_outside_markup(const QRegularExpression& re, const QString& text) {
    // The same position variable goes into each inside_markup call of one scan, where the matches
    // arrive in ascending order; a new scan starts again at 0.
    qsizetype outside = 0;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        if (!inside_markup(text, outside, m.capturedStart())) return m;
    }
    return {};
}

// Removes the cell element with exactly this reference from a row's content.
void remove_cell(QString& inner, const QString& ref) {
    // The closing quote in the pattern makes the reference exact: A1 does not match A10.
    const QRegularExpression cell = dot_all(QStringLiteral("<c\\s+r=\"") + QRegularExpression::escape(ref) +
                                            QStringLiteral(R"re("[^>]*>)re"));
    // A removal shifts the text behind it, so the search begins anew each time and ends when no
    // cell with this reference is left. Duplicates go as well.
    for (;;) {
        const auto m = first_outside_markup(cell, inner);
        if (!m.hasMatch()) return;
        qsizetype end = m.capturedEnd();
        // A self-closing cell ends with its own tag; looking for an end tag there would reach into
        // the next cell and delete that too.
        if (!m.captured(0).endsWith(QLatin1String("/>"))) {
            const qsizetype close = end_tag_after(inner, u"c", end);
            end = close < 0 ? inner.size() : close;
        }
        inner.remove(m.capturedStart(), end - m.capturedStart());
    }
}

// Puts the new cells among the row's kept cells in column order: each before the
// first kept cell of a higher column, the rest at the end.
QString merge_cells(const QString& inner, const std::vector<PlacedCell>& cells) {
    static const QRegularExpression cell_start(QStringLiteral(R"re(<c\s+r="([A-Za-z]+)\d+")re"));
    QString out = inner;
    // The row is scanned again for each cell, so the cells inserted before are seen as well. With
    // A and X kept and V and W new, V (22) goes before X (24); for W (23) the scan passes A and V
    // and stops at X, which gives A, V, W, X.
    for (const PlacedCell& c : cells) {
        qsizetype at = -1;
        qsizetype outside = 0;
        for (auto it = cell_start.globalMatch(out); it.hasNext();) {
            const auto m = it.next();
            if (inside_markup(out, outside, m.capturedStart())) continue;
            // Columns are compared as numbers because letters do not sort that way: AA is 27 and
            // belongs after B, which is 2.
            if (letter_to_index(m.captured(1)) > c.col) {
                at = m.capturedStart();
                break;
            }
        }
        if (at < 0) {
            out += c.xml;
        } else {
            out.insert(at, c.xml);
        }
    }
    return out;
}

// An existing row is rewritten in place and keeps the attributes of its start tag; a missing one
// is created at its ascending position. The cells must come in column order, since a new row joins
// them as given.
void place_row(QString& sheet, int n, const std::vector<PlacedCell>& cells) {
    const auto m = first_outside_markup(row_start_tag(n), sheet);
    if (m.hasMatch()) {
        QString tag = m.captured(0);
        const bool self_closing = tag.endsWith(QLatin1String("/>"));
        qsizetype inner_start = m.capturedEnd();
        qsizetype inner_end, elem_end;
        if (self_closing) {
            // <row r="5"/> holds no cells; it becomes an element with content.
            tag.chop(2);
            // With the slash gone, whitespace that stood before it is trimmed too, and the bracket
            // is closed again.
            tag = support::py_rstrip(tag) + QLatin1Char('>');
            // Both ends equal the start, so the content is empty and the replacement below covers
            // just the old tag.
            inner_end = inner_start;
            elem_end = inner_start;
        } else {
            elem_end = end_tag_after(sheet, u"row", inner_start);
            if (elem_end < 0) {
                inner_end = elem_end = sheet.size();
            } else {
                // The end position lies behind the row's end tag; searching backwards from it
                // finds where that tag starts, which keeps the tag out of the content.
                inner_end = sheet.lastIndexOf(QLatin1String("</row"), elem_end);
            }
        }
        QString inner = sheet.mid(inner_start, inner_end - inner_start);
        // The old cells must go before the merge, which does not look for equal references and
        // would leave the old and the new cell side by side.
        for (const PlacedCell& c : cells) remove_cell(inner, c.ref);
        const QString row_xml = tag + merge_cells(inner, cells) + QStringLiteral("</row>");
        // The new text brings its own end tag, so the replaced span runs from the old start tag
        // through the old end tag.
        sheet.replace(m.capturedStart(), elem_end - m.capturedStart(), row_xml);
        return;
    }

    QString cells_xml;
    for (const PlacedCell& c : cells) cells_xml += c.xml;
    const QString new_row = QStringLiteral("<row r=\"") + QString::number(n) + QStringLiteral("\">") + cells_xml +
                            QStringLiteral("</row>");
    static const QRegularExpression any_row(QStringLiteral(R"re(<row\s(?:[^>]*?\s)?r="(\d+)")re"));
    qsizetype outside = 0;
    for (auto it = any_row.globalMatch(sheet); it.hasNext();) {
        const auto r = it.next();
        if (inside_markup(sheet, outside, r.capturedStart())) continue;
        // Rows stand in ascending order: with rows 1, 2 and 5 present and n = 3, the new row goes
        // before row 5.
        if (r.captured(1).toLongLong() > n) {
            sheet.insert(r.capturedStart(), new_row);
            return;
        }
    }
    const qsizetype end = sheet.indexOf(QLatin1String("</sheetData>"));
    if (end >= 0) {
        sheet.insert(end, new_row);
        return;
    }
    const qsizetype empty = sheet.indexOf(QLatin1String("<sheetData/>"));
    if (empty >= 0) {
        // 12 is the length of the self-closing element that is replaced by an opened one.
        sheet.replace(empty, 12, QStringLiteral("<sheetData>") + new_row + QStringLiteral("</sheetData>"));
        return;
    }
    // The caller passes a local copy of the sheet text, so this exception leaves the package map
    // and the file as they were.
    throw support::InvalidValueError(QStringLiteral("worksheet 无 <sheetData> 标签"));
}

// The largest row number and column number that the sheet's cells use.
std::pair<int, int> used_extent(const QString& sheet) {
    static const QRegularExpression ref(QStringLiteral(R"re(<c\s(?:[^>]*?\s)?r="([A-Za-z]+)(\d+)")re"));
    // Starting from 1 makes a sheet without cells count as A1. A row number too large for int
    // converts to 0 and does not raise the maximum.
    int max_row = 1, max_col = 1;
    for (auto it = ref.globalMatch(sheet); it.hasNext();) {
        const auto m = it.next();
        max_col = std::max(max_col, letter_to_index(m.captured(1)));
        max_row = std::max(max_row, m.captured(2).toInt());
    }
    return {max_row, max_col};
}

// Makes the declared extent cover the new cells, whatever form the dimension
// element is written in; readers deliver rows only up to its last column.
void widen_extent(QString& sheet, int new_max_row, int new_max_col) {
    static const QRegularExpression dim(
        QStringLiteral(R"re(<dimension\b([^>]*?)\bref\s*=\s*(["'])([^"']*)\2)re"));
    const auto m = dim.match(sheet);
    // A worksheet need not declare its extent; without the element there is nothing to widen.
    if (!m.hasMatch()) return;
    static const QRegularExpression range(
        QStringLiteral(R"re(^\s*\$?([A-Za-z]+)\$?(\d+)(?::\$?([A-Za-z]+)\$?(\d+))?\s*$)re"));
    const auto r = range.match(m.captured(3));
    int end_row, end_col;
    if (r.hasMatch()) {
        // A single reference such as C4 has no second part, so that one cell is also the end of
        // the extent.
        const bool is_range = r.capturedLength(3) > 0;
        end_col = letter_to_index(is_range ? r.captured(3) : r.captured(1));
        end_row = (is_range ? r.captured(4) : r.captured(2)).toInt();
    } else {
        // An extent that cannot be read: take what the cells really use.
        std::tie(end_row, end_col) = used_extent(sheet);
    }
    // With B2:D10 declared and new cells reaching row 12 and column 23, the result is A1:W12.
    // Taking the larger of each pair keeps a declared end that already lies further out.
    const QString new_ref = QStringLiteral("A1:") + _col_letter(std::max(end_col, new_max_col)) +
                            QString::number(std::max(end_row, new_max_row));
    const QString quote = m.captured(2);
    // The match stops at the closing quote of ref, so attributes behind it stay untouched; group 1
    // gives back what stood before it, the separating space included.
    sheet.replace(m.capturedStart(), m.capturedLength(),
                  QStringLiteral("<dimension") + m.captured(1) + QStringLiteral("ref=") + quote + new_ref + quote);
}

}  // namespace

// Edits the sheet as text in memory and writes the file in the last step, so an exception from an
// earlier step leaves the workbook unchanged. Cells are grouped by row so that each row is
// rewritten once with all its new cells.
void _insert_cells_surgical(const QString& xlsx_path, const std::vector<NewCell>& cells) {
    Package package = read_package(xlsx_path);
    MemberMap& contents = package.contents;
    const SettingsSheet sheet_loc = find_settings_sheet(contents, false);
    SharedStringsQueue strings(contents);
    QString sheet = decode_member(contents, sheet_loc.member);

    QMap<int, std::vector<PlacedCell>> by_row;  // rows in ascending order
    std::vector<ExpectedCell> written;
    for (const NewCell& c : cells) {
        PlacedCell placed;
        placed.col = c.col;
        placed.ref = _col_letter(c.col) + QString::number(c.row);
        std::optional<QString> number;
        // A keyword is stored as text even when it looks like a number; other cells become numeric
        // when encode_number accepts their value.
        if (c.cell_type != QLatin1String("keyword")) number = encode_number(c.value);
        written.push_back(expected_value(c.row, c.col, number, c.value));
        if (number) {
            placed.xml = QStringLiteral("<c r=\"") + placed.ref + QStringLiteral("\"><v>") + *number +
                         QStringLiteral("</v></c>");
        } else {
            // With t="s" the v element holds an index into the shared strings instead of the text.
            // The index is valid once strings.complete has stored the queued texts.
            placed.xml = QStringLiteral("<c r=\"") + placed.ref + QStringLiteral("\" t=\"s\"><v>") +
                         QString::number(strings.alloc(c.value)) + QStringLiteral("</v></c>");
        }
        by_row[c.row].push_back(placed);
    }
    int max_row = 0, max_col = 0;
    for (auto it = by_row.begin(); it != by_row.end(); ++it) {
        std::stable_sort(it->begin(), it->end(), [](const PlacedCell& a, const PlacedCell& b) { return a.col < b.col; });
        place_row(sheet, it.key(), *it);
        max_row = std::max(max_row, it.key());
        for (const PlacedCell& p : *it) max_col = std::max(max_col, p.col);
    }
    // Without cells both maxima are still 0 and there is nothing to cover.
    if (!by_row.isEmpty()) widen_extent(sheet, max_row, max_col);

    contents.insert_or_assign(sheet_loc.member, sheet.toUtf8());
    // Must follow the last alloc call, because it writes the texts queued up to now.
    strings.complete(contents);
    // The check runs before the write, while the map can still be dropped without touching the
    // file.
    check_settings_sheet_write(package.as_read, contents, sheet_loc.member, written);
    write_package(xlsx_path, package);
}

InsertResult insert_com_setting(const QString& xlsx_path, const std::optional<QString>& keyword_arg,
                                const QString& value, bool backup) {
    // A missing keyword and one made of whitespace are refused alike. These argument checks come
    // before the backup, so a refused argument creates no backup file.
    if (!keyword_arg || support::py_strip(*keyword_arg).isEmpty())
        throw support::InvalidValueError(QStringLiteral("keyword cannot be empty"));
    const QString keyword = support::py_strip(*keyword_arg);
    for (const QString& bad : kForbiddenKeywordChars) {
        if (keyword.contains(bad))
            throw support::InvalidValueError(QStringLiteral("keyword contains invalid character: ") +
                                             support::repr_text(keyword));
    }
    // Characters that XML forbids would make the shared-strings part unreadable.
    if (const auto c = xml_forbidden_char(keyword))
        throw support::InvalidValueError(QStringLiteral("keyword contains a character not allowed in XML: ") +
                                         char_repr(*c));
    if (const auto c = xml_forbidden_char(value))
        throw support::InvalidValueError(QStringLiteral("value contains a character not allowed in XML: ") +
                                         char_repr(*c));

    std::optional<QString> bak_path;
    if (backup) bak_path = make_backup(xlsx_path);

    // The search starts at row 1 and therefore fills gaps: if row 1 is taken and row 2 has both
    // cells empty, row 2 is used even when row 3 is taken.
    int target_row = 1;
    int user_key = USER_INSERT_KEY_COL, user_val = USER_INSERT_VAL_COL;
    {
        XlsxWorkbook wb(xlsx_path, ReadMode::FormulaText);
        if (!wb.has_sheet(COM_SETTINGS_SHEET)) {
            wb.close();
            throw support::MissingKeyError(QStringLiteral("COM_Settings sheet not found"));
        }
        const XlsxSheet ws = wb.sheet(COM_SETTINGS_SHEET);
        std::tie(user_key, user_val) = _find_user_insert_region(ws);

        const QString keyword_lower = support::py_lower(keyword);
        std::optional<std::pair<int, int>> duplicate;
        ws.for_each_row([&](const Row& row) {
            for (const Cell& cell : row.cells) {
                if (cell.kind != CellKind::Text && cell.kind != CellKind::Error && cell.kind != CellKind::Formula)
                    continue;
                // The whole cell text is compared, stripped and in lower case: " Foo " counts as a
                // duplicate of "foo", "foobar" does not. Cells outside the insert region count
                // too.
                if (support::py_lower(support::py_strip(cell.text)) == keyword_lower) {
                    duplicate = std::make_pair(cell.row, cell.col);
                    return false;
                }
            }
            return true;
        }, ws.last_cell_column());  // cells beyond the last one held are empty and count for nothing
        if (duplicate) {
            wb.close();
            throw support::InvalidValueError(
                QStringLiteral("keyword ") + support::repr_text(keyword) +
                QStringLiteral(" (case-insensitive) already appears in COM_Settings at row ") +
                QString::number(duplicate->first) + QStringLiteral(", col ") + QString::number(duplicate->second) +
                QStringLiteral("; MATLAB xls_parameter would raise 'Multiple Occurrence' error"));
        }

        // The reader's cell look-up sees every cell the sheet holds, also below a
        // stale declared extent, so the search runs until it meets a free row
        // instead of giving up after the last row plus 100 and taking a row that
        // may be occupied.
        while (!(ws.cell(target_row, user_key).is_empty() && ws.cell(target_row, user_val).is_empty()))
            ++target_row;
        // The reader is closed before the write below replaces the file that it read.
        wb.close();
    }

    _insert_cells_surgical(xlsx_path, {NewCell{QStringLiteral("keyword"), target_row, user_key, keyword},
                                       NewCell{QStringLiteral("value"), target_row, user_val, value}});
    return InsertResult{target_row, user_key, bak_path};
}

}  // namespace tolvane

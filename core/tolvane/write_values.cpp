// Writing values of keywords that the settings sheet already holds.

#include <QRegularExpression>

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

QRegularExpression dot_all(const QString& pattern) {
    return QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption);
}

// A shared formula whose anchor cell loses its formula would leave the cells
// that share it pointing at a formula that no longer exists, which spreadsheet
// programs report as damage. Those cells keep their cached values and lose
// their share of the formula; their references are returned so that their
// calculation-chain entries go too.
QStringList drop_shared_formula_followers(QString& sheet, const QString& si) {
    static const QRegularExpression cell_re =
        dot_all(QStringLiteral(R"re(<c\b[^>]*?\sr="([A-Za-z]+\d+)"[^>]*?(?<!/)>(.*?)</c>)re"));
    const QRegularExpression follower(QStringLiteral(R"re(<f\b(?=[^>]*\bt="shared")(?=[^>]*\bsi=")re") + si +
                                      QStringLiteral(R"re(")[^>]*?(?:/>|>\s*</f>))re"));
    QStringList refs;
    QString out;
    qsizetype last = 0;
    bool changed = false;
    for (auto it = cell_re.globalMatch(sheet); it.hasNext();) {
        const auto m = it.next();
        QString inner = m.captured(2);
        if (!inner.contains(QLatin1String("<f"))) continue;
        const QString before = inner;
        inner.remove(follower);
        if (inner == before) continue;
        out += QStringView(sheet).mid(last, m.capturedStart(2) - last);
        out += inner;
        last = m.capturedEnd(2);
        refs.append(m.captured(1));
        changed = true;
    }
    if (changed) {
        out += QStringView(sheet).mid(last);
        sheet = out;
    }
    return refs;
}

// One cell element of the sheet text: [start, end) and the pieces the rewrite keeps.
struct CellElement {
    qsizetype start = 0;
    qsizetype end = 0;
    QString attributes;  // those after r, each with its leading white space
    QString body;        // "/>" or ">" through "</c>"
};

bool is_regex_space(QChar c) {
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r';
}

// The first c element of the sheet text whose first attribute is r with exactly
// that reference, followed only by attributes with lower-case names, up to "/>"
// or to its end tag. Cells are found by the structure of the text: a comment, a
// CDATA section or a processing instruction that holds "<c r=\"B1\">" or "</c>"
// is neither a cell nor its end, and the end tag may hold white space ("</c >").
// The reference is searched as plain text and only the attributes go through a
// pattern compiled once, since a pattern compiled for each reference costs more
// than the whole search.
std::optional<CellElement> find_cell(const QString& sheet, const QString& ref) {
    static const QRegularExpression rest = QRegularExpression(QStringLiteral(R"re(((?:\s+[a-z]+="[^"]*")*)\s*(/?>))re"));
    const QString needle = QStringLiteral("r=\"") + ref + QLatin1Char('"');
    for (qsizetype at = index_outside_markup(sheet, needle, 0); at >= 0;
         at = index_outside_markup(sheet, needle, at + 1)) {
        qsizetype tag = at;
        while (tag > 0 && is_regex_space(sheet[tag - 1])) --tag;
        if (tag == at || tag < 2 || sheet[tag - 2] != QLatin1Char('<') || sheet[tag - 1] != QLatin1Char('c')) continue;
        // The text came from UTF-8 decoding, so it is valid UTF-16: the check of
        // the whole text that each match would make again is left out.
        const auto m = rest.match(sheet, at + needle.size(), QRegularExpression::NormalMatch,
                                  QRegularExpression::AnchorAtOffsetMatchOption |
                                      QRegularExpression::DontCheckSubjectStringMatchOption);
        if (!m.hasMatch()) continue;
        qsizetype end = m.capturedEnd();
        if (m.captured(2) == QLatin1String(">")) {
            end = end_tag_after(sheet, u"c", end);
            if (end < 0) continue;
        }
        return CellElement{tag - 2, end, m.captured(1), sheet.mid(m.capturedStart(2), end - m.capturedStart(2))};
    }
    return std::nullopt;
}

// Writes the values into the package read from the workbook, and the package
// over the workbook.
void update_package(const QString& xlsx_path, Package& package, const UpdateMap& updates,
                    const LocationMap& location_map) {
    MemberMap& contents = package.contents;
    const SettingsSheet sheet_loc = find_settings_sheet(contents, true);
    SharedStringsQueue strings(contents);
    QString sheet = decode_member(contents, sheet_loc.member);

    static const QRegularExpression style_re(QStringLiteral(R"re(\s+s="\d+")re"));
    static const QRegularExpression formula_re(QStringLiteral(R"re(<f[\s>/])re"));
    static const QRegularExpression shared_anchor_re(
        QStringLiteral(R"re(<f\b(?=[^>]*\bt="shared")(?=[^>]*\bref=")[^>]*\bsi="(\d+)")re"));
    QStringList formula_cells;
    std::vector<ExpectedCell> written;

    for (const auto& [keyword, value] : updates) {
        const auto loc = location_map.constFind(keyword);
        if (loc == location_map.constEnd()) continue;
        const QString ref = _col_letter(loc->second) + QString::number(loc->first);
        // Encode first: an integer beyond the double range fails before anything
        // is written.
        const std::optional<QString> number = encode_number(value);
        const std::optional<CellElement> m = find_cell(sheet, ref);
        if (!m) {
            // No such cell element: nothing is created, and the cell must hold nothing.
            written.push_back(ExpectedCell{loc->first, loc->second});
            continue;
        }
        written.push_back(expected_value(loc->first, loc->second, number, value));
        const QString style = style_re.match(m->attributes).captured(0);
        QString type, inner;
        if (number) {
            inner = QStringLiteral("<v>") + *number + QStringLiteral("</v>");
        } else {
            inner = QStringLiteral("<v>") + QString::number(strings.alloc(value)) + QStringLiteral("</v>");
            type = QStringLiteral(" t=\"s\"");
        }
        const QString& old_body = m->body;
        // Both formula patterns start with "<f": a body without it has no formula.
        const bool may_hold_formula = old_body.contains(QLatin1String("<f"));
        const QString shared_si = may_hold_formula ? shared_anchor_re.match(old_body).captured(1) : QString();
        if (may_hold_formula && formula_re.match(old_body).hasMatch()) formula_cells.append(ref);
        sheet.replace(m->start, m->end - m->start,
                      QStringLiteral("<c r=\"") + ref + '"' + style + type + '>' + inner + QStringLiteral("</c>"));
        if (!shared_si.isEmpty()) formula_cells += drop_shared_formula_followers(sheet, shared_si);
    }

    contents.insert_or_assign(sheet_loc.member, sheet.toUtf8());
    strings.complete(contents);
    drop_calc_chain_cells(contents, sheet_loc, formula_cells);
    check_settings_sheet_write(package.as_read, contents, sheet_loc.member, written);
    write_package(xlsx_path, package);
}

// Where the value of each keyword of the settings sheet goes: its row and the
// value column of its pair.
LocationMap locate_keywords(XlsxWorkbook wb) {
    if (!wb.has_sheet(COM_SETTINGS_SHEET)) throw support::InvalidValueError(NO_SETTINGS_SHEET_TEXT);
    LocationMap location_map;
    const XlsxSheet ws = wb.sheet(COM_SETTINGS_SHEET);
    const std::vector<std::pair<int, int>> pairs = scanned_pairs(ws);
    ws.for_each_row([&](const Row& row) {
        const auto ncells = static_cast<int>(row.cells.size());
        for (const auto& [key_col, val_col] : pairs) {
            if (ncells < val_col) continue;
            const Cell& key_cell = row.cells[static_cast<size_t>(key_col - 1)];
            if (key_cell.kind != CellKind::Text) continue;
            const QString keyword = support::py_strip(key_cell.text);
            if (keyword.isEmpty() || location_map.contains(keyword)) continue;
            location_map.insert(keyword, {key_cell.row > 0 ? key_cell.row : row.number, val_col});
        }
        return true;
    }, last_pair_column(pairs));
    return location_map;
}

// The members of a package read already, for the reader.
XlsxWorkbook::MemberLookup member_lookup(const MemberMap& contents) {
    return [&contents](const QString& name) -> std::optional<QByteArray> {
        const QByteArray* bytes = contents.find(name);
        return bytes ? std::optional<QByteArray>(*bytes) : std::nullopt;
    };
}

}  // namespace

void _update_xlsx_surgical(const QString& xlsx_path, const UpdateMap& updates, const LocationMap& location_map) {
    Package package = read_package(xlsx_path);
    update_package(xlsx_path, package, updates, location_map);
}

std::optional<QString> write_com_settings(const QString& xlsx_path, const UpdateMap& updates, bool backup) {
    if (updates.empty()) return std::nullopt;
    // A character that XML forbids would make the written part unreadable; it is
    // refused before any file is touched.
    for (const auto& [keyword, value] : updates) {
        if (const auto bad = xml_forbidden_char(value))
            throw support::InvalidValueError(QStringLiteral("value of ") + support::repr_text(keyword) +
                                             QStringLiteral(" contains a character not allowed in XML: ") +
                                             char_repr(*bad));
    }

    std::optional<QString> bak_path;
    if (backup) bak_path = make_backup(xlsx_path);

    // The package is read once, and the sheet is read from its members. A package
    // that cannot be read whole is read as before, the sheet from the file first,
    // so that a failure is reported the same way: the sheet's own error first, and
    // one of a member the sheet does not need only when something is written.
    std::optional<Package> package;
    try {
        package = read_package(xlsx_path);
    } catch (const std::exception&) {
    }
    const LocationMap location_map =
        package ? locate_keywords(XlsxWorkbook(xlsx_path, member_lookup(package->contents), ReadMode::FormulaText))
                : locate_keywords(XlsxWorkbook(xlsx_path, ReadMode::FormulaText));

    UpdateMap filtered;
    for (const auto& [keyword, value] : updates)
        if (location_map.contains(keyword)) filtered.insert_or_assign(keyword, value);
    if (filtered.empty()) return bak_path;

    if (package) {
        update_package(xlsx_path, *package, filtered, location_map);
    } else {
        _update_xlsx_surgical(xlsx_path, filtered, location_map);
    }
    return bak_path;
}

}  // namespace tolvane

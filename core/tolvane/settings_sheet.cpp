// The settings sheet and the small readers built on its keyword/value map.

#include <QDate>
#include <QRegularExpression>

#include <algorithm>

#include "core/support/errors.h"
#include "core/support/paths.h"
#include "core/support/pyparse.h"
#include "core/support/text.h"
#include "core/tolvane/reading.h"
#include "core/tolvane/settings_cache.h"

namespace tolvane {

namespace {

// Removes leading and trailing runs of "[" and "]" (in any mix).
QString strip_brackets(const QString& s) { return support::py_strip_chars(s, QStringLiteral("[]")); }

// Takes an optional minus and then ASCII digits up to the end. "-2" passes; "+2", "1.0", digits of
// other scripts and a lone "-" do not.
bool is_signed_digits(const QString& t) {
    qsizetype i = (t.startsWith(QLatin1Char('-'))) ? 1 : 0;
    if (i >= t.size()) return false;
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    return true;
}

}  // namespace

// The text is handed on untrimmed; readers that mind surrounding blanks strip it themselves.
QString value_text(const Cell& cell) { return cell.kind == CellKind::Empty ? QString() : cell.text; }

// Only a text cell can name a setting: a number in a key column gives nothing, nor does text that
// is blank once stripped. The stripped form becomes the map key, so " f_b " and "f_b" are the same
// keyword.
std::optional<QString> keyword_of(const Cell& cell) {
    if (cell.kind != CellKind::Text) return std::nullopt;
    QString k = support::py_strip(cell.text);
    if (k.isEmpty()) return std::nullopt;
    return k;
}

// Both columns are 0-based indexes into the row. A row too short to hold either one adds nothing.
void _try_extract(const std::vector<Cell>& row, SettingsMap& result, int col_key, int col_val) {
    if (col_key < 0 || col_val < 0 || static_cast<int>(row.size()) <= col_val ||
        static_cast<int>(row.size()) <= col_key)
        return;
    std::optional<QString> key = keyword_of(row[static_cast<std::size_t>(col_key)]);
    if (!key) return;
    // A keyword met again replaces the earlier value, so the last one scanned wins, even when its
    // value cell is empty.
    result.insert_or_assign(*key, value_text(row[static_cast<std::size_t>(col_val)]));
}

// Gives nothing when the sheet reads through, otherwise the message to show. It opens the workbook
// itself instead of calling read_settings_sheet, whose null for an unopenable workbook would lose
// the reason.
std::optional<QString> workbook_problem(const QString& xlsx_path) {
    try {
        XlsxWorkbook wb(xlsx_path, ReadMode::CachedValues);
        if (!wb.has_sheet(COM_SETTINGS_SHEET)) return NO_SETTINGS_SHEET_TEXT;
        // Reading the rows parses the whole part, so every damage shows; the rows
        // themselves stop where the readers stop, not at a far declared extent.
        const XlsxSheet ws = wb.sheet(COM_SETTINGS_SHEET);
        ws.for_each_row([](const Row&) { return true; }, last_pair_column(scanned_pairs(ws)));
        return std::nullopt;
    } catch (const support::Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// Copies the map out of the shared state, so the caller's map does not depend on how long that
// state is kept. A workbook that cannot be opened looks like one without settings; an error raised
// while its rows are read still reaches the caller.
SettingsMap read_com_settings(const QString& xlsx_path) {
    const std::shared_ptr<const SettingsSheetState> state = read_settings_sheet(xlsx_path);
    if (!state) return {};  // no workbook
    return state->settings();
}

SettingsMap scan_settings(const XlsxSheet& ws) {
    SettingsMap result;
    ws.for_each_row(
        [&](const Row& row) {
            // REGION_COLS counts columns from 1 and the cell vector from 0, hence the subtraction.
            // When a row repeats a keyword, the pair later in the table wins.
            for (const auto& [key_col, val_col] : REGION_COLS) _try_extract(row.cells, result, key_col - 1, val_col - 1);
            return true;
        },
        REGION_COLS.back().second);
    return result;
}

// Reads a list separated by white space: "[1 3 2 4]" gives 1, 3, 2, 4. With commas, "[1,3,2,4]" is
// one token that is no integer, so it is skipped and the default 1, 2, 3, 4 comes back.
PortOrder read_port_order(const QString& xlsx_path) {
    const SettingsMap settings = read_com_settings(xlsx_path);
    const QString raw = settings.value(QStringLiteral("Port Order"), QString());
    // White space goes first, since a blank after the closing bracket would otherwise keep that
    // bracket from being stripped.
    const QString inner = strip_brackets(support::py_strip(raw));
    PortOrder order;
    for (const QString& token : support::py_split_ws(inner)) {
        if (!is_signed_digits(token)) continue;
        std::optional<long long> v = support::try_parse_int(token, false);
        // A number that does not fit an int is dropped before the cast could change its value; it
        // then does not count towards the four.
        if (!v || *v > std::numeric_limits<int>::max() || *v < std::numeric_limits<int>::min()) continue;
        order.push_back(static_cast<int>(*v));
    }
    if (order.size() == 4) return order;
    return {1, 2, 3, 4};
}

// An empty value counts as no setting, so callers get either a non-empty text or nothing.
std::optional<QString> get_result_dir(const QString& xlsx_path) {
    const SettingsMap settings = read_com_settings(xlsx_path);
    const QString* v = settings.find(QStringLiteral("RESULT_DIR"));
    if (!v || v->isEmpty()) return std::nullopt;
    return *v;
}

// Day and year are zero-padded and the month comes from a fixed English table, whatever the
// locale: 5 March 2024 gives "05-Mar-2024". The date must be valid, as the month is used as an
// index.
QString format_engine_date(const QDate& date) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return QStringLiteral("%1-%2-%3")
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(months[date.month() - 1]))
        .arg(date.year(), 4, 10, QLatin1Char('0'));
}

namespace {

bool is_sep(QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); }

// Splits a path text into its anchor (drive and/or root, or a "\\server\share"
// prefix) and its components; "/" and "\" both separate, empty and "." pieces
// vanish, ".." stays.
struct PathParts {
    QString drive;   // "C:" or "\\server\share" (with the separators as given)
    bool root = false;
    QStringList parts;
};

// Works on the text alone, without asking the file system. "C:\a\.\b" gives drive "C:", a root and
// the parts a, b; "C:out" gives the drive without a root.
PathParts split_path(const QString& p) {
    PathParts out;
    qsizetype i = 0;
    if (p.size() >= 2 && p[1] == QLatin1Char(':') && p[0].isLetter()) {
        out.drive = p.left(2);
        i = 2;
    } else if (p.size() > 2 && is_sep(p[0]) && is_sep(p[1]) && !is_sep(p[2])) {
        // \\server\share
        qsizetype j = 2;
        while (j < p.size() && !is_sep(p[j])) ++j;
        qsizetype k = j + 1;
        while (k < p.size() && !is_sep(p[k])) ++k;
        // Both names must be there: for "\\srv\share\x" the drive becomes "\\srv\share" and
        // scanning goes on behind it. "\\srv" alone fails this test and is read as a rooted path
        // with the one part "srv".
        if (j < p.size() && k > j + 1) {
            out.drive = p.left(k);
            i = k;
            out.root = true;
        }
    }
    if (i < p.size() && is_sep(p[i])) out.root = true;
    QString piece;
    for (; i <= p.size(); ++i) {
        // The end of the text acts as one more separator, so the last piece is stored too.
        if (i == p.size() || is_sep(p[i])) {
            if (!piece.isEmpty() && piece != QLatin1String(".")) out.parts.append(piece);
            piece.clear();
        } else {
            piece += p[i];
        }
    }
    return out;
}

// On Windows a path needs both a drive and a root to stand alone; elsewhere a root is enough, so
// "\out" is absolute there but not on Windows.
bool is_absolute(const PathParts& pp) {
#ifdef _WIN32
    return !pp.drive.isEmpty() && pp.root;
#else
    return pp.root || (!pp.drive.isEmpty() && pp.root);
#endif
}

// Puts one separator after the anchor only when there is a root, which keeps "D:out" apart from
// "D:\out". A path with nothing left becomes ".".
QString join_parts(const PathParts& pp, QChar sep) {
    QString out = pp.drive;
    if (pp.root) out += sep;
    out += pp.parts.join(sep);
    if (out.isEmpty()) out = QStringLiteral(".");
    return out;
}

}  // namespace

// A relative folder is placed beside the workbook. With "out\{date}", workbook "C:\w\cfg.xlsx" and
// 5 March 2024, the result is "C:\w\out\05-Mar-2024". Pieces of ".." are kept, and nothing is
// created or looked up on the disk.
QString expand_result_dir(const QString& raw, const QString& xlsx_path, const QDate& today) {
    QString text = raw;
    text.replace(QStringLiteral("{date}"), format_engine_date(today));

    // A path written with backslashes or a drive is shown with backslashes, as the
    // platform that wrote it would; anything else with "/".
#ifdef _WIN32
    const QChar sep = QLatin1Char('\\');
#else
    const QChar sep = (xlsx_path.contains(QLatin1Char('\\')) || text.contains(QLatin1Char('\\')))
                          ? QLatin1Char('\\')
                          : QLatin1Char('/');
#endif
    PathParts target = split_path(text);
    if (is_absolute(target)) return join_parts(target, sep);

    PathParts base = split_path(xlsx_path);
    if (!base.parts.isEmpty()) base.parts.removeLast();  // the workbook's folder
    // Drive letters are compared without regard to case: "c:out" with a workbook on "C:" goes on
    // to be joined to the workbook's folder.
    if (!target.drive.isEmpty() && target.drive.compare(base.drive, Qt::CaseInsensitive) != 0) {
        // Another drive without a root ("D:out"): the path stands for itself.
        return join_parts(target, sep);
    }
    // Reached only where a root alone does not make a path absolute; elsewhere the earlier return
    // has already taken it.
    if (target.root) {
        // Rooted but without a drive (Windows "\out"): on the workbook's drive.
        target.drive = base.drive;
        return join_parts(target, sep);
    }
    base.parts.append(target.parts);
    return join_parts(base, sep);
}

std::optional<QString> resolve_result_dir(const QString& xlsx_path, const QDate& today) {
    std::optional<QString> raw = get_result_dir(xlsx_path);
    if (!raw) return std::nullopt;
    return expand_result_dir(*raw, xlsx_path, today);
}

std::optional<QString> resolve_result_dir(const QString& xlsx_path) {
    return resolve_result_dir(xlsx_path, QDate::currentDate());
}

// The number is returned in the sheet's unit; read_com_sweep_params multiplies the same setting by
// 1e9 to get hertz.
std::optional<double> get_baud_rate_ghz(const QString& xlsx_path) {
    const SettingsMap settings = read_com_settings(xlsx_path);
    const QString raw = settings.value(QStringLiteral("f_b"), QString());
    return support::try_parse_float(raw, support::kPlainDecimal);
}

// The first result counts the numbers in the first row of "z_p (TX)", the second lists the
// integers in "z_p select". Either falls back to 1 when its setting yields nothing, so the count
// is at least 1 and the selection is never empty. The selection is not compared with the count.
std::pair<int, CaseSelection> read_case_info(const QString& xlsx_path) {
    const SettingsMap settings = read_com_settings(xlsx_path);
    int total = 1;

    const QString zp_tx_raw = settings.value(QStringLiteral("z_p (TX)"), QString());
    if (!zp_tx_raw.isEmpty()) {
        const QString inner = strip_brackets(support::py_strip(zp_tx_raw));
        QStringList pieces;
        for (const QString& piece : inner.split(QLatin1Char(';'))) {
            QString t = support::py_strip(piece);
            if (!t.isEmpty()) pieces.append(t);
        }
        // Rows are separated by ";" and blank ones are already gone, so "[12 30; 12 30]" leaves
        // "12 30" first and the total becomes 2.
        if (!pieces.isEmpty()) {
            static const QRegularExpression number(QStringLiteral("[-+]?\\d+\\.?\\d*"),
                                                   QRegularExpression::UseUnicodePropertiesOption);
            int matches = 0;
            auto it = number.globalMatch(pieces.first());
            while (it.hasNext()) {
                it.next();
                ++matches;
            }
            if (matches > 0) total = matches;
        }
    }

    CaseSelection selection;
    const QString zp_sel_raw = settings.value(QStringLiteral("z_p select"), QString());
    if (!zp_sel_raw.isEmpty()) {
        static const QRegularExpression digits(QStringLiteral("\\d+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
        // Whatever stands between the digits only separates them: "[1, 2]" selects 1 and 2.
        auto it = digits.globalMatch(zp_sel_raw);
        while (it.hasNext()) {
            const QString run = it.next().captured(0);
            // A run of digits from any script reads as its decimal value.
            long long v = 0;
            bool too_big = false;
            for (QChar c : run) {
                v = v * 10 + c.digitValue();
                // Checked after each digit, so the accumulator stops long before it could
                // overflow. Only the oversized run is dropped; the others still count.
                if (v > std::numeric_limits<int>::max()) {
                    too_big = true;
                    break;
                }
            }
            if (!too_big) selection.push_back(static_cast<int>(v));
        }
    }
    if (selection.empty()) selection = {1};
    return {total, selection};
}

std::pair<int, int> _find_user_insert_region(const XlsxSheet&) {
    return {USER_INSERT_KEY_COL, USER_INSERT_VAL_COL};
}

// The order matters to locate_keywords, which keeps the first place it finds: within a row, a
// REGION_COLS pair comes before the user-insert pair.
std::vector<std::pair<int, int>> scanned_pairs(const XlsxSheet& ws) {
    std::vector<std::pair<int, int>> pairs(REGION_COLS.begin(), REGION_COLS.end());
    pairs.push_back(_find_user_insert_region(ws));
    return pairs;
}

// Gives a 1-based column, or 0 for no pairs. Keys and values are both compared, so a pair may have
// its value left of its key.
int last_pair_column(const std::vector<std::pair<int, int>>& pairs) {
    int last = 0;
    for (const auto& [key_col, val_col] : pairs) last = std::max({last, key_col, val_col});
    return last;
}

}  // namespace tolvane

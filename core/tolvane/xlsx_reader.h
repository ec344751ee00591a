#pragma once
// A read-only cell reader for .xlsx workbooks (libzip + QXmlStreamReader).
//
// Opening reads the package's workbook part (found through the package
// relationships), its relationships and the shared strings; a sheet's part is
// parsed on the first request for its rows, cells or extent. Errors:
//   - opening: support::FileNotFoundError (no such file), support::PermissionError
//     (no access), XlsxError (no zip package, a damaged workbook, relationships or
//     shared-strings part);
//   - reading a sheet: XlsxError (damaged sheet part, a shared-string index out of
//     range, a number cell whose text is no number, a member whose checksum fails).
//
// Cell values come typed, each with the text form that the settings readers use:
//   Text     the string as stored (shared, rich-text runs joined, inline, or a
//            formula's text result), white space kept
//   Integer  a number whose stored text has no ".", "E" or "e": decimal digits
//   Double   any other number: the number text form (5.0, 212.5, 1e-05)
//   Boolean  "True" / "False"
//   Error    the error text as stored ("#N/A")
//   Formula  only with ReadMode::FormulaText: "=" followed by the formula text
//   Date     an ISO date cell (t="d"): the stored text
//   Empty    no value (also a formula without a cached result): ""
//
// Rows are 1-based; a row's cells start at column A (index 0 = column 1). A sheet
// that declares its extent (<dimension ref="A1:P40"/>) gives every row exactly as
// many cells as its declared last column (cells beyond it are left out, missing
// ones are Empty); without a declared extent a row runs up to its last cell.
// A caller that looks at the first columns only says so (`column_limit`), and
// its rows end there: time and memory then follow the cells the sheet holds,
// not the extent it declares. A reference to a column beyond XFD (16384) marks
// the sheet as damaged.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/support/errors.h"

namespace tolvane {

// A damaged or foreign package, or a damaged part inside it.
class XlsxError : public support::InvalidValueError {
public:
    using support::InvalidValueError::InvalidValueError;
};

enum class ReadMode {
    CachedValues,  // a formula cell gives the result cached in the file
    FormulaText,   // a formula cell gives "=" + its formula text
};

enum class CellKind { Empty, Text, Integer, Double, Boolean, Error, Formula, Date };

struct Cell {
    int row = 0;  // 1-based
    int col = 0;  // 1-based
    CellKind kind = CellKind::Empty;
    // The value text (see the table at the top); "" for Empty.
    QString text;
    // The numeric value of Integer and Double cells (an Integer as the nearest
    // double), 1.0/0.0 for Boolean, otherwise 0.
    double number = 0.0;

    bool is_empty() const { return kind == CellKind::Empty; }
    bool is_text() const { return kind == CellKind::Text; }
    bool is_number() const { return kind == CellKind::Integer || kind == CellKind::Double; }
    // The value of an Integer cell when it fits in 64 bits.
    std::optional<long long> as_integer() const;
};

struct Row {
    int number = 0;           // 1-based row number
    std::vector<Cell> cells;  // cells[0] is column A
};

// The range a sheet declares in its <dimension> element (1-based, inclusive).
struct SheetExtent {
    int min_row = 1;
    int min_col = 1;
    int max_row = 1;
    int max_col = 1;
};

// The last column a sheet can have: XFD.
inline constexpr int MAX_COLUMN = 16384;

class XlsxWorkbook;
namespace detail {
struct Book;
struct SheetData;
}  // namespace detail

// One worksheet of an open workbook. Valid while the workbook is open; using it
// after the workbook was closed raises XlsxError.
class XlsxSheet {
public:
    const QString& name() const;

    // Calls `fn` for every row element of the sheet, top to bottom (rows without
    // a row element are skipped; each Row carries its number), each row cut
    // after `column_limit` columns. Stops early when `fn` returns false.
    void for_each_row(const std::function<bool(const Row&)>& fn, int column_limit = MAX_COLUMN) const;
    // All rows at once, as for_each_row gives them.
    std::vector<Row> rows(int column_limit = MAX_COLUMN) const;

    // The cell at (row, col), 1-based, looked up in everything the sheet holds
    // (not limited to the declared extent); an Empty cell when there is none.
    Cell cell(int row, int col) const;

    // The declared extent, or none when the sheet declares none (or an unreadable one).
    std::optional<SheetExtent> declared_extent() const;
    // The declared last row, or the last row holding a cell when none is declared (0
    // for an empty sheet).
    int last_row() const;
    // The declared last column, or the last column holding a cell.
    int last_column() const;
    // The last column holding a cell, whatever the sheet declares (0 for an empty sheet).
    int last_cell_column() const;

private:
    friend class XlsxWorkbook;
    XlsxSheet(std::shared_ptr<detail::Book> book, std::shared_ptr<detail::SheetData> data);
    const detail::SheetData& loaded() const;
    std::shared_ptr<detail::Book> book_;
    std::shared_ptr<detail::SheetData> data_;
};

// An open workbook. Closes itself when destroyed; close() may be called earlier.
class XlsxWorkbook {
public:
    explicit XlsxWorkbook(const QString& path, ReadMode mode = ReadMode::CachedValues);
    // The package read from `path` before, held in `contents`; `path` names it in
    // messages. XlsxError when it is no readable package.
    XlsxWorkbook(const QString& path, QByteArray contents, ReadMode mode = ReadMode::CachedValues);
    // A package whose members were read already: `members` gives a member's
    // bytes, or none when the package has no such member. `path` names it in
    // messages.
    using MemberLookup = std::function<std::optional<QByteArray>(const QString& name)>;
    XlsxWorkbook(const QString& path, MemberLookup members, ReadMode mode);
    ~XlsxWorkbook();
    XlsxWorkbook(XlsxWorkbook&&) noexcept;
    XlsxWorkbook& operator=(XlsxWorkbook&&) noexcept;
    XlsxWorkbook(const XlsxWorkbook&) = delete;
    XlsxWorkbook& operator=(const XlsxWorkbook&) = delete;

    ReadMode mode() const;
    // Sheet names in workbook order.
    const QStringList& sheet_names() const;
    bool has_sheet(const QString& name) const;  // exact, case-sensitive
    // Throws support::MissingKeyError when there is no such sheet.
    XlsxSheet sheet(const QString& name) const;

    bool is_open() const;
    void close();

private:
    std::shared_ptr<detail::Book> book_;
};

// One worksheet part read on its own, as a sheet of a workbook is read: the row
// elements in row order, each with only the cells the part holds (empty ones
// included) in the part's order, where a reference given twice counts by its
// later cell, as in XlsxSheet::cell; shared-string cells take their texts from
// `shared_strings`. `member` names the part in messages. XlsxError when the
// part is damaged.
std::vector<Row> read_sheet_part(const QString& member, const QByteArray& xml, const QStringList& shared_strings,
                                 ReadMode mode = ReadMode::CachedValues);
// The texts of a shared-strings part. XlsxError when it is damaged.
QStringList read_shared_strings_part(const QString& member, const QByteArray& xml);

}  // namespace tolvane

#pragma once
// Changing the configuration workbook: values of keywords the "COM_Settings"
// sheet holds, new keyword/value pairs in the user insert region (V/W), and the
// conversion of inline-string cells into shared strings. Each call edits the
// package's XML parts as text and rewrites the package; every part no step edits
// keeps its bytes, and the original file stays as it was unless the new package
// was written completely. Before the file is replaced, the edited sheets are
// read back (write_check.h): a write that would leave a sheet reading otherwise
// than asked is refused with an InvalidValueError naming the sheet. Errors are
// the kinds of core/support/errors.h, with the texts the user sees.

#include <QHash>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "core/support/ordered_map.h"

namespace tolvane {

// Engine keyword -> value text, in the order the values are written.
using UpdateMap = support::OrderedMap<QString, QString>;
// Engine keyword -> (row, column), both 1-based: the cell that takes its value.
using LocationMap = QHash<QString, std::pair<int, int>>;

// Writes the values of the keywords that the sheet already holds (the first
// occurrence of each, scanning the four fixed regions and the insert region);
// others are dropped. With `backup`, copies the workbook to "<stem>.xlsx.bak"
// first when nothing is there. Returns the backup's path when this call made it.
std::optional<QString> write_com_settings(const QString& xlsx_path, const UpdateMap& updates,
                                          bool backup = true);

// Rewrites the existing cell at each keyword's location with its value; a keyword
// without a location or without a cell element is skipped (refused when the
// sheet reads a value there all the same). Rewrites the package even when
// nothing changed.
void _update_xlsx_surgical(const QString& xlsx_path, const UpdateMap& updates,
                           const LocationMap& location_map);

struct InsertResult {
    int target_row = 0;              // 1-based row that took the pair
    int user_key = 0;                // key column used (22, V)
    std::optional<QString> bak_path; // backup made by this call
    friend bool operator==(const InsertResult&, const InsertResult&) = default;
};

// Inserts a keyword (trimmed) and its value (as given) into the first row whose V
// and W cells are both empty. Refuses an empty keyword, one holding a comma, tab
// or line break, and one that any text cell of the sheet already holds
// (case-insensitively; the message carries "Multiple Occurrence").
InsertResult insert_com_setting(const QString& xlsx_path, const std::optional<QString>& keyword,
                                const QString& value, bool backup = true);

// One new cell for _insert_cells_surgical: "keyword" cells are always text,
// other cells go through the value encoding (numbers become number cells).
struct NewCell {
    QString cell_type;
    int row = 0;
    int col = 0;
    QString value;
};
// Writes the cells into the settings sheet part, creating row elements where
// needed and widening the sheet's declared extent to cover them.
void _insert_cells_surgical(const QString& xlsx_path, const std::vector<NewCell>& cells);

// Turns inline-string cells of every worksheet into shared-string cells, builds
// the shared-strings part and registers it. A package that already has a
// shared-strings part, or no inline-string cell, is left untouched.
void _convert_inline_to_shared_strings(const QString& xlsx_path);

}  // namespace tolvane

#pragma once
// Reading an edited package back before it replaces the workbook. The writers
// edit the sheet's XML as text; a sheet written in a form the text edits do not
// expect could come out reading differently from what was asked (a neighbour
// cell gone, the old value left in place, a part that no longer parses). Each
// writer therefore reads the parts it edited with the module's own reader and
// compares them with the parts as they were; on any difference it refuses, and
// the workbook keeps its bytes.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/tolvane/package_patch.h"
#include "core/tolvane/xlsx_reader.h"

namespace tolvane {

// A cell the write asked for, and what it must read as afterwards. A cell the
// writer did not find (it creates none) has kind Empty: it must hold no value
// before or after.
struct ExpectedCell {
    int row = 0;
    int col = 0;
    CellKind kind = CellKind::Empty;
    QString text;
};

// What a written value reads as: a number cell gives its number text, any
// other value the text as given.
ExpectedCell expected_value(int row, int col, const std::optional<QString>& number, const QString& value);

// The settings sheet's part `sheet_member` of `after` against that of `before`,
// each read as the readers read a sheet (cached values) with its package's
// shared-strings table: every cell of `written` as expected, every other cell
// as before, and the part readable. InvalidValueError (write_check_failure)
// otherwise.
void check_settings_sheet_write(const MemberMap& before, const MemberMap& after, const QString& sheet_member,
                                const std::vector<ExpectedCell>& written);

// The worksheet parts `members` of `after` against those of `before`: every
// cell reads as before. Used where the edit changes how cells are stored, not
// what they hold; the refusal names the part.
void check_worksheets_unchanged(const MemberMap& before, const MemberMap& after, const QStringList& members);

// The refusal: the sheet's name and what differs.
QString write_check_failure(const QString& sheet, const QString& detail);

}  // namespace tolvane

#pragma once
// The "COM_Settings" sheet as the readers read it, kept between calls while
// the workbook stays as it is on the disk: choosing a workbook runs several
// readers one after the other, and each would otherwise open and parse the
// whole package again.

#include <QString>
#include <optional>

#include "core/tolvane/xlsx_reader.h"

namespace tolvane {

// The workbook's "COM_Settings" sheet, read with cached formula results, its
// rows loaded (the package itself is closed again). None when the workbook
// cannot be opened or has no sheet of that name; an error raised while the
// rows are read passes on. The file is read each time; when it holds what it
// held at an earlier call (the same size and hash of its bytes), the sheet
// parsed then is given again. Thread-safe; the sheet given may be read from
// any thread.
std::optional<XlsxSheet> read_settings_sheet(const QString& xlsx_path);

// Forgets what was read from the file at `xlsx_path`: the writers call it once
// they have replaced the file, so that the memory goes with the old contents.
void forget_settings_sheet(const QString& xlsx_path);

}  // namespace tolvane

#pragma once
// The "COM_Settings" sheet as the readers read it, kept between calls while
// the workbook stays as it is on the disk: choosing a workbook runs several
// readers one after the other, and each would otherwise open and parse the
// whole package again.

#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/tolvane/reading.h"
#include "core/tolvane/xlsx_reader.h"

namespace tolvane {

// The sheet of one state of a workbook, and what the readers work out from it,
// each worked out once (safely from any thread).
class SettingsSheetState {
public:
    explicit SettingsSheetState(std::optional<XlsxSheet> sheet) : sheet_(std::move(sheet)) {}
    // None when the workbook has no "COM_Settings" sheet.
    const std::optional<XlsxSheet>& sheet() const { return sheet_; }
    // What read_com_settings and read_all_com_settings give for the sheet.
    const SettingsMap& settings() const;
    const std::vector<ComSettingRow>& listing() const;

private:
    std::optional<XlsxSheet> sheet_;
    mutable std::once_flag settings_once_, listing_once_;
    mutable SettingsMap settings_;
    mutable std::vector<ComSettingRow> listing_;
};

// The scans behind the two readers (settings_sheet.cpp, catalogue.cpp).
SettingsMap scan_settings(const XlsxSheet& ws);
std::vector<ComSettingRow> scan_listing(const XlsxSheet& ws);

// The workbook's "COM_Settings" sheet, read with cached formula results, its
// rows loaded (the package itself is closed again). Null when the workbook
// cannot be opened; a state without a sheet when it has no sheet of that name;
// an error raised while the rows are read passes on. The file is read each
// time; when it holds the very bytes it held at an earlier call, the state of
// that call is given again. Thread-safe.
std::shared_ptr<const SettingsSheetState> read_settings_sheet(const QString& xlsx_path);

// What the states kept between calls may hold, in bytes of workbook contents:
// a state holds the whole package it was read from, which is counted (the
// workbook's shared strings and the sheet's rows come on top and are not).
// 32 MiB keeps all sixteen states for workbooks of up to 2 MiB, far more than
// a configuration workbook takes, and still four of an 8 MB one; the least
// recently used go first, and a larger workbook is read and served each time,
// never kept.
inline constexpr qsizetype SETTINGS_CACHE_MAX_BYTES = qsizetype{32} << 20;

// Forgets what was read from the file at `xlsx_path`: the writers call it once
// they have replaced the file, so that the memory goes with the old contents.
void forget_settings_sheet(const QString& xlsx_path);

// The bytes of workbook contents kept now (at most SETTINGS_CACHE_MAX_BYTES).
qsizetype settings_cache_bytes();

}  // namespace tolvane

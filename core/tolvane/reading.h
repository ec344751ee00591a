#pragma once
// Reading the engine's configuration workbook: the keyword/value regions of the
// sheet "COM_Settings", the readers built on them, the parameter catalogue and
// listing, the calibration-path prediction and the measurement sweep plan.
//
// Every reader reads the workbook file anew (read-only, cached formula results);
// when the file holds the same bytes as at an earlier reading, the sheet parsed
// then is used again instead of parsing the package once more (choosing a
// workbook runs several readers in a row). A workbook that cannot be opened, or
// that has no sheet named exactly "COM_Settings", gives the reader's empty
// result; an error raised while the sheet's rows are read (tolvane::XlsxError
// for a damaged sheet part) passes to the caller. All functions are thread-safe.

#include <QDate>
#include <QString>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "core/support/ordered_map.h"
#include "core/tolvane/xlsx_reader.h"

namespace tolvane {

// ------------------------------------------------------------ sheet layout

inline const QString COM_SETTINGS_SHEET = QStringLiteral("COM_Settings");
// The message for a workbook without that sheet.
inline const QString NO_SETTINGS_SHEET_TEXT = QStringLiteral("Excel 文件中未找到 COM_Settings 工作表");

// The four fixed keyword/value regions as (key column, value column), 1-based:
// A/B, F/G, J/K, O/P, in scan order.
inline constexpr std::array<std::pair<int, int>, 4> REGION_COLS{{{1, 2}, {6, 7}, {10, 11}, {15, 16}}};
// The user insert region V/W, scanned after the fixed regions by the listing and
// the writer, filled by parameter insertion.
inline constexpr int USER_INSERT_KEY_COL = 22;
inline constexpr int USER_INSERT_VAL_COL = 23;

// keyword -> value text, in the order the keywords were first met.
using SettingsMap = support::OrderedMap<QString, QString>;
// The thru file's ports in the order [tx+, tx-, rx+, rx-].
using PortOrder = std::vector<int>;
// Case numbers as the workbook writes them (normally 1-based).
using CaseSelection = std::vector<int>;

// The value text of one cell: the text as stored (untrimmed), an integer in
// digits, another number in the number text form, "True"/"False", "" when empty.
QString value_text(const Cell& cell);
// A keyword cell's keyword (its text, trimmed), or none when the cell holds no
// text or only white space.
std::optional<QString> keyword_of(const Cell& cell);

// ------------------------------------------------------- settings readers

// Why the file is no readable configuration workbook: the error of opening the
// package, NO_SETTINGS_SHEET_TEXT, or the error of reading the settings sheet's
// rows; none for a workbook whose settings sheet reads. Never raises.
std::optional<QString> workbook_problem(const QString& xlsx_path);

// keyword -> value text of the four fixed regions; a repeated keyword keeps the
// value read last (rows top to bottom, regions in REGION_COLS order).
SettingsMap read_com_settings(const QString& xlsx_path);

// One region of one row: `row` is the row's cells (index 0 = column A), `col_key`
// and `col_val` 0-based positions. Sets result[trimmed keyword] when the key cell
// holds a keyword and the row reaches the value column.
void _try_extract(const std::vector<Cell>& row, SettingsMap& result, int col_key, int col_val);

// "Port Order" as four integers; [1, 2, 3, 4] when the workbook gives no valid order.
PortOrder read_port_order(const QString& xlsx_path);

// The raw "RESULT_DIR" text (untrimmed), or none when missing or empty.
std::optional<QString> get_result_dir(const QString& xlsx_path);
// "RESULT_DIR" with every "{date}" replaced by today's local date ("%d-%b-%Y",
// English month abbreviations whatever the locale), joined to the workbook's
// folder when relative. None when "RESULT_DIR" is missing or empty.
std::optional<QString> resolve_result_dir(const QString& xlsx_path);
// The same with the date given.
std::optional<QString> resolve_result_dir(const QString& xlsx_path, const QDate& today);
// The path rules of resolve_result_dir for a raw "RESULT_DIR" text: "{date}"
// filled in, a relative result joined to the folder of `xlsx_path` ("/" and "\"
// both separate; ".." is kept).
QString expand_result_dir(const QString& raw, const QString& xlsx_path, const QDate& today);
// A date as "%d-%b-%Y" with English month abbreviations: 05-Mar-2026.
QString format_engine_date(const QDate& date);

// "f_b" as a double (the signalling rate in GBd, used as GHz), or none.
std::optional<double> get_baud_rate_ghz(const QString& xlsx_path);

// (case total, selection): the number of values in the first row of "z_p (TX)"
// and the numbers of "z_p select"; (1, [1]) when the workbook says nothing.
std::pair<int, CaseSelection> read_case_info(const QString& xlsx_path);

// The user insert region's (key column, value column): (22, 23) for any sheet.
std::pair<int, int> _find_user_insert_region(const XlsxSheet& ws);
// The pairs that the listing and the value writer scan, in this order: the four
// fixed regions, then the sheet's user insert region.
std::vector<std::pair<int, int>> scanned_pairs(const XlsxSheet& ws);
// The last column that any of the pairs reaches: rows need go no further.
int last_pair_column(const std::vector<std::pair<int, int>>& pairs);

// ------------------------------------------------ catalogue and listing

struct ParamDef {
    QString id;           // "param.fb", "OP.ERL", ...
    QString keyword;      // as it stands in the key column
    QString unit;         // may be empty
    QString description;  // Chinese, byte for byte as the override panel keys it
    QString category;
};
// The 23 engine parameters known by name, in catalogue order.
extern const std::vector<ParamDef> OVERRIDE_PARAMS_DEF;

struct KnownParam {
    QString description;
    QString unit;
    QString category;
};
// OVERRIDE_PARAMS_DEF indexed by keyword (exact, case-sensitive).
extern const support::OrderedMap<QString, KnownParam> KNOWN_PARAMS;

struct ComSettingRow {
    QString keyword;      // trimmed
    QString value;        // value text, untrimmed
    int row = 0;          // 1-based row of the keyword cell
    int col_val = 0;      // 1-based value column: 2, 7, 11, 16 or 23
    QString description;  // from KNOWN_PARAMS, "" for an unknown keyword
    QString unit;
    QString category;

    friend bool operator==(const ComSettingRow&, const ComSettingRow&) = default;
};

// Every keyword of the four fixed regions and the user insert region, in sheet
// order (rows top to bottom; within a row A/B, F/G, J/K, O/P, V/W); the first
// occurrence of a repeated keyword only; keywords beginning with
// "Values and settings" left out.
std::vector<ComSettingRow> read_all_com_settings(const QString& xlsx_path);

// ------------------------------------------------ calibration path

// True when a run will take the engine's PSDRXCAL calibration path. The override,
// when given, replaces the workbook's "RX_CALIBRATION". Never fails: any error is false.
bool detect_psdrxcal_trigger(const QString& xlsx_path,
                             std::optional<bool> rx_calibration_override = std::nullopt);

namespace calibration_detail {
// The flag and tap-length readings of detect_psdrxcal_trigger.
bool _to_bool(const QString& v);
long long _to_int(const QString& v);
}  // namespace calibration_detail

// ------------------------------------------------ measurement sweep plan

// The plan of an analyser sweep that measures a channel for the engine. The
// fields are the plan's keys, in their order.
struct SweepPlan {
    double start_hz = 0.0;
    double stop_hz = 0.0;
    int points = 0;
    double ifbw_hz = 300.0;
    int averages = 4;
    QString rate_hint;  // "212G", "112G", "100G", "120G", "50G" or "unknown"
    double f_b_ghz = 0.0;
    bool stop_clipped = false;
    QString param = QStringLiteral("SDD21");
    QString format = QStringLiteral("MLOG");
    std::array<int, 2> logical_port1{};
    std::array<int, 2> logical_port2{};
    double source_power_dbm = -5.0;
    bool smoothing = false;
    QString sweep_type = QStringLiteral("LIN");

    friend bool operator==(const SweepPlan&, const SweepPlan&) = default;
};

// The sweep plan of a workbook, or none when it gives no positive "f_b".
std::optional<SweepPlan> read_com_sweep_params(const QString& xlsx_path,
                                               std::optional<double> vna_freq_min_hz = std::nullopt,
                                               std::optional<double> vna_freq_max_hz = std::nullopt);

}  // namespace tolvane

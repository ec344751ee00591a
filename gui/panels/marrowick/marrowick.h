#pragma once
// The parameter override panel: one table row per engine parameter of the
// configuration workbook's "COM_Settings" sheet, with category, description,
// unit and current value; the user ticks rows and types override values, which
// the host reads before a run, and inserts new parameters into the workbook.
//
// Host side:
//   panel->load_params_from_excel(path);            // when a workbook is chosen
//   for (auto& [kw, val] : panel->get_overrides())  // before a run
//   connect(panel, &ParamOverridePanel::overrides_changed, ...);
//   connect(panel, &ParamOverridePanel::amplitude_changed, ...);  // ("A_v", "0.4")
//
// Loading and sorting block the table's signals and raise nothing; the setters
// (set_override_value, set_overrides, _select_all, _deselect_all) leave them
// unblocked, so every cell change takes the path of a user edit.

#include <QColor>
#include <QFont>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

#include "core/support/ordered_map.h"
#include "core/tolvane/reading.h"

class QEvent;
class QGroupBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace marrowick {

// Column numbers of the parameter table.
inline constexpr int COL_ENABLE = 0;     // Enable check box
inline constexpr int COL_VAR = 1;        // engine keyword
inline constexpr int COL_DESC = 2;       // "[Category] Description"
inline constexpr int COL_UNIT = 3;       // unit
inline constexpr int COL_EXCEL_VAL = 4;  // current (workbook) value
inline constexpr int COL_OVERRIDE = 5;   // override typed by the user

// The built-in column titles, in column order; their count is the column count.
const QStringList& HEADERS();
// The translation keys of the column titles, in column order.
const QStringList& HEADER_KEYS();
// Category text -> foreground colour of the description cell.
const support::OrderedMap<QString, QString>& CATEGORY_FG();
// Foreground of a description cell whose category CATEGORY_FG lacks.
inline const QString DEFAULT_DESC_FG = QStringLiteral("#222222");
// Category text (as the workbook module's catalogue holds it) -> translation key.
const support::OrderedMap<QString, QString>& CAT_I18N_KEY();
// Description text of the catalogue -> translation key.
const support::OrderedMap<QString, QString>& DESC_I18N_KEY();
// Backgrounds of an Override cell that holds text and of an empty one.
inline const QColor OVERRIDE_BG = QColor(QStringLiteral("#ffffff"));
inline const QColor OVERRIDE_BG_EMPTY = QColor(QStringLiteral("#ffffff"));

// The description text of a row: "[" category "] " description, each translated
// when a key is known; "" when the description is empty.
QString _format_desc(const QString& category, const QString& desc);

// (keyword, value) of one enabled row with a non-empty override.
using OverridePair = std::pair<QString, QString>;
using OverridePairs = std::vector<OverridePair>;

// One enabled row of the table; every field trimmed, "" for a missing cell.
struct OverrideDetail {
    QString var;           // keyword
    QString desc;          // description as shown
    QString unit;
    QString excel_val;     // current value
    QString override_val;  // may be empty
    friend bool operator==(const OverrideDetail&, const OverrideDetail&) = default;
};

// What a sort carries of one table item.
struct CellSnapshot {
    QString text;
    QFont font;
    QColor fg;
    QColor bg;
    Qt::ItemFlags flags;
    QString tooltip;
};

// What a sort carries of one table row: the check state and the items of the
// columns COL_VAR.. (index 0 = COL_VAR), none where the row has no item.
struct RowSnapshot {
    bool checked = false;
    std::vector<std::optional<CellSnapshot>> cells;
    QString keyword;
};

/// 参数覆盖面板：显示配置表中的全部引擎参数，支持勾选覆盖和插入新参数。
class ParamOverridePanel : public QWidget {
    Q_OBJECT
public:
    // The amplitude keywords whose Override edits raise amplitude_changed.
    static const QSet<QString>& AMPLITUDE_KEYS();

    explicit ParamOverridePanel(QWidget* parent = nullptr);

    // Rebuilds the table from the workbook; keeps ticks and overrides by keyword.
    // A workbook that gives no records only changes the status text. An error
    // raised while the sheet is read passes to the caller, the panel unchanged.
    void load_params_from_excel(const QString& xlsx_path);
    // Forgets the loaded workbook: no rows, no workbook, the load-fail status and
    // the insert button disabled (the host's answer to a file that is no
    // readable workbook, so that nothing of the previous one stays on show).
    void clear_params();

    // ---- override access for the host and remote control ----
    // Enabled rows with a non-empty (trimmed) override, in table order.
    OverridePairs get_overrides() const;
    // One record per enabled row, in table order.
    std::vector<OverrideDetail> get_checked_details() const;
    // The trimmed override of the first row holding exactly `keyword`; "" if none.
    QString get_override_value(const QString& keyword) const;
    // First matching row only: sets the override text (as given), then the Enable
    // state. Raises overrides_changed once at the end, found or not.
    void set_override_value(const QString& keyword, const QString& value, bool enable = true);
    // Every matching row: sets the override (last pair of a keyword wins) and
    // checks the row. Raises overrides_changed once at the end.
    void set_overrides(const OverridePairs& overrides);

    bool eventFilter(QObject* obj, QEvent* event) override;

    // ---- state (read by tests and the host) ----
    std::vector<tolvane::ComSettingRow> _params_info;
    std::optional<QString> _xlsx_path;
    bool _col_resizing = false;
    int _sort_state = 0;  // 0 = workbook order, 1 = sorted by keyword
    QStringList _original_order;

    // ---- widgets ----
    QGroupBox* _group_box = nullptr;
    QPushButton* _clear_btn = nullptr;
    QPushButton* _apply_btn = nullptr;
    QPushButton* _select_all_btn = nullptr;
    QPushButton* _deselect_all_btn = nullptr;
    QPushButton* _insert_btn = nullptr;
    QLabel* _status_label = nullptr;
    QLabel* _hint_label = nullptr;
    QTableWidget* _table = nullptr;

    // ---- column sizing and sorting ----
    void _distribute_column_widths();
    std::vector<RowSnapshot> _snapshot_rows() const;
    void _restore_rows(const std::vector<RowSnapshot>& rows_data);

signals:
    void overrides_changed();
    void amplitude_changed(const QString& keyword, const QString& value);

public slots:
    // Unchecks every row and empties every override; raises overrides_changed once.
    void clear_overrides(bool _checked = false);
    void _apply_overrides(bool _checked = false);
    void _select_all(bool _checked = false);
    void _deselect_all(bool _checked = false);
    void _on_insert_param(bool _checked = false);
    void _on_item_changed(QTableWidgetItem* item);
    void _on_section_resized(int logical_index, int old_size, int new_size);
    void _on_header_clicked(int logical_index);
    void _retranslate(const QString& _lang = {});

private:
    void _init_ui();
    void _connect_signals();
    void _insert_param();
    QString _row_keyword(int row) const;
    // A distribution was asked for while the table was not on screen.
    bool _widths_pending = false;
    bool _row_enabled(int row) const;
};

}  // namespace marrowick

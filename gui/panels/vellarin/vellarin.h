#pragma once
// The results view: one widget with five tabs — the summary (COM verdict,
// calibration result, case comparison table), the per-case detail tables, the
// channel chart, the report of all runs and the colour-coded run log.
//
// The host creates one ResultPanel and calls it on the GUI thread: at the end
// of a run show_results (metric map) and then show_all_cases (case list);
// append_log for every output line; clear_results before a new run;
// set_port_order and set_pass_threshold after a workbook has been read.
//
// Sources: frame.cpp (construction, widget tree, texts), summary.cpp (COM
// verdict, calibration result, clearing), cases.cpp (case comparison table),
// details.cpp (per-case detail tabs), log.cpp (run log), chart.cpp and
// report.cpp (the chart and report tabs).

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/harlowen/harlowen.h"
#include "core/support/ordered_map.h"
#include "core/venmora/venmora.h"
#include "gui/panels/vellarin/report_entry.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableWidget;
class QTreeWidget;

namespace network {
class Network;
}

namespace vellarin {

// Verdict colours (style sheets and text colours): pass, fail, no verdict yet.
inline const QString PASS_COLOR = QStringLiteral("#27ae60");
inline const QString FAIL_COLOR = QStringLiteral("#e74c3c");
inline const QString PEND_COLOR = QStringLiteral("#7f8c8d");

// One column of the case table: result field key, column label, unit.
struct CaseMetricCol {
    QString key;
    QString label;
    QString unit;
};

// ReportEntry, MarkerInfo and the other report record types: report_entry.h.

// A named network of the chart (file name, data set).
using NamedNetwork = std::pair<QString, std::shared_ptr<const network::Network>>;

// The five arguments of the last chart drawing.
struct ChartDrawArgs {
    std::shared_ptr<const network::Network> nw;
    QString title;
    std::vector<NamedNetwork> fext_nws;
    std::vector<NamedNetwork> next_nws;
    std::optional<std::vector<NamedNetwork>> noise_nws;
};

// The translated display label of a metric key ("venmora.<key>").
QString _metric_label(const QString& key);

// Reads a whole text as a decimal number (sign, digits with an optional point,
// optional exponent; inf and nan forms too); none when it is not one.
std::optional<double> read_number(const QString& text);

// The COM value text: explicit sign, four decimals, " dB" (+2.5000 dB).
QString com_value_text(double value);

/// 包含5个标签页的综合结果展示面板。
class ResultPanel : public QWidget {
    Q_OBJECT
public:
    // Columns 1 to 8 of the case table, in order.
    static const std::vector<CaseMetricCol>& CASE_METRIC_COLS();
    // Remote subplot name -> chart subplot.
    static const support::OrderedMap<QString, QString>& SUBPLOT_ALIASES();
    static const QStringList& FEXT_PALETTE();
    static const QStringList& NEXT_PALETTE();
    static const QStringList& NOISE_PALETTE();
    static const std::vector<std::pair<int, int>>& ANN_OFFSETS();

    // Style sheet tails of the COM labels.
    static QString _value_style(const QString& color);
    static QString _status_style(const QString& color);
    static QString _plain_style(const QString& color);

    explicit ResultPanel(QWidget* parent = nullptr);

    // ---- summary (summary.cpp) ----
    void show_results(const venmora::MetricResults& results);
    void _update_com_display(std::optional<double> com_val, std::optional<bool> passed);
    void show_calibration_result(const QString& value_str, const QString& label);
    void hide_calibration_result();
    void clear_results();
    void set_port_order(const QList<int>& port_order);
    // The workbook's "COM Pass threshold" (dB) that every verdict of the view
    // uses; 0.0 until a workbook that has one was read.
    void set_pass_threshold(double threshold);
    double pass_threshold() const { return _pass_threshold; }

    // ---- cases (cases.cpp, details.cpp) ----
    void show_all_cases(const std::vector<harlowen::CaseResult>& cases);
    void _update_case_summary_table(const std::vector<harlowen::CaseResult>& cases);
    void _update_detail_tabs(const std::vector<harlowen::CaseResult>& cases);
    // Removes every inner tab of the Detail tab and deletes its page.
    void _clear_detail_tabs();
    // The COM text of a case for the worst COM: "COM_dB" when present and not
    // empty, else "channel_operating_margin_dB", trimmed.
    static QString _case_com_text(const harlowen::CaseFields& fields);

    // ---- log (log.cpp) ----
    void append_log(const QString& text, const QString& level = QStringLiteral("INFO"));
    void clear_log(bool _checked = false);
    void _save_log(bool _checked = false);
    // The log file's content: entries joined by the platform's line break.
    QByteArray _log_file_bytes() const;
    static QString _level_color(const QString& level);

    // ---- chart tab (chart.cpp) ----
    QWidget* _build_chart_tab();
    void _on_metric_mode_changed(int idx);
    void _draw_channel_chart(std::shared_ptr<const network::Network> nw, const QString& title,
                             const std::vector<NamedNetwork>& fext_nws,
                             const std::vector<NamedNetwork>& next_nws,
                             const std::optional<std::vector<NamedNetwork>>& noise_nws = std::nullopt);
    // Whether the chart figure has axes (a chart has been drawn).
    bool _fig_has_axes() const;
    void scpi_set_active_tab(const QString& tab);

    // ---- report tab (report.cpp) ----
    QWidget* _build_report_tab();
    void add_report_entry(const ReportEntry& entry);
    void clear_report(bool _checked = false);
    void _export_pdf(bool _checked = false, const std::optional<QString>& path = std::nullopt);

    // ---- state ----
    QStringList _full_log;
    std::vector<ReportEntry> _report_entries;
    QList<int> _port_order{1, 2, 3, 4};
    std::optional<ChartDrawArgs> _last_draw_args;
    QString _subplot_mode = QStringLiteral("all");
    QString _metric_mode = QStringLiteral("mag");
    double _pass_threshold = 0.0;

    // ---- widgets ----
    QTabWidget* _tabs = nullptr;

    QGroupBox* _com_box = nullptr;
    QLabel* _com_title_label = nullptr;
    QLabel* _com_value_label = nullptr;
    QLabel* _com_status_label = nullptr;
    QGroupBox* _calibration_box = nullptr;
    QLabel* _cal_title_label = nullptr;
    QLabel* _cal_value_label = nullptr;
    QLabel* _cal_status_label = nullptr;
    QGroupBox* _compare_box = nullptr;
    QLabel* _no_cases_label = nullptr;
    QTableWidget* _case_table = nullptr;

    QLabel* _csv_no_data_label = nullptr;
    QTabWidget* _detail_tabs = nullptr;

    QLabel* _chart_hint = nullptr;
    QRadioButton* _subplot_all_rb = nullptr;
    QLabel* _lbl_metric_display = nullptr;
    QComboBox* _combo_metric = nullptr;
    QWidget* _fig = nullptr;
    QWidget* _chart_grip = nullptr;

    QPushButton* _export_pdf_btn = nullptr;
    QPushButton* _clear_report_btn = nullptr;
    QLabel* _report_hint = nullptr;
    QTreeWidget* _report_tree = nullptr;

    QPushButton* _clear_log_btn = nullptr;
    QPushButton* _save_log_btn = nullptr;
    QPlainTextEdit* _log_view = nullptr;

public slots:
    void _retranslate(const QString& _lang = {});

private:
    void _init_ui();
    QWidget* _build_summary_tab();
    QWidget* _build_csv_tab();
    QWidget* _build_log_tab();
    void _connect_signals();
    QStringList _case_table_headers() const;
};

}  // namespace vellarin

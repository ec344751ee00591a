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
// details.cpp (per-case detail tabs), log.cpp (run log), report.cpp (the
// report tab); the channel chart: chart.cpp (tab, modes, data and drawing),
// chart_markers.cpp (snapping, marker pieces, label placement, marker set and
// editing) and chart_interaction.cpp (axis range, mouse, remote operations,
// image and marker list).

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <complex>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/harlowen/harlowen.h"
#include "core/support/ordered_map.h"
#include "core/venmora/venmora.h"
#include "gui/panels/vellarin/report_entry.h"
#include "gui/panels/vellarin/run_failure.h"
#include "gui/plotting/figure.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QMenu;
class QAction;
class QMouseEvent;
class QScrollArea;
class QVBoxLayout;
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

namespace plotting {
class Canvas;
struct MouseEvent;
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

// ---- channel chart records (chart*.cpp) ----

// A chart subplot: one panel of the chart figure, told apart by identity.
using ChartSubplot = plotting::PanelPtr;
// A crosstalk or noise channel of the chart: (file stem, network).
using LoadedNetwork = NamedNetwork;

// One drawn curve of a subplot.
struct ChartCurve {
    QString name;
    std::vector<double> freqs;   // GHz
    std::vector<double> values;  // dB, or degrees in phase mode
    plotting::LinePtr line;
};

// One live marker; shared by reference (the drag state holds the same record).
struct ChartMarker {
    ChartSubplot ax;
    int curve_idx = 0;
    plotting::DotPtr line;
    plotting::AnnotationPtr ann;
    double freq = 0.0;  // GHz
    double db = 0.0;    // plotted value at the sample
    int idx = 0;        // sample index
};
using ChartMarkerPtr = std::shared_ptr<ChartMarker>;

// A marker kept across a full redraw.
struct SavedMarker {
    QString ax_title;
    QString curve_name;
    double freq = 0.0;
    friend bool operator==(const SavedMarker&, const SavedMarker&) = default;
};

// One sample of one curve: curve index, sample index, frequency, value.
struct SnapResult {
    int curve_idx = 0;
    int idx = 0;
    double freq = 0.0;
    double value = 0.0;
    friend bool operator==(const SnapResult&, const SnapResult&) = default;
};

// Axis limits of a subplot: ((x low, x high), (y low, y high)).
using AxisLimits = std::pair<plotting::Limits, plotting::Limits>;

// Whether the Touchstone reader is available (it is linked in; tests may
// switch it off to see the hint).
inline bool HAS_TOUCHSTONE = true;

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
    // Why the run whose results come next did not end soundly (a non-zero exit
    // code, failed cases, an error, missing cases, a stop), or none for a sound
    // run. While a reason is set no value is shown as passing: the COM box shows
    // the reason in place of the verdict, worded anew at a language change, and
    // the case table no pass colour but the failed cases marked. The host sets
    // it at the end of every run, before show_results; clear_results drops it.
    void set_run_failure(const std::optional<RunFailure>& failure);
    // A reason given as text only (shown as it is in every language).
    void set_run_failure(const std::optional<QString>& reason);
    const std::optional<RunFailure>& run_failure() const { return _run_failure; }
    // The calibration box of a calibration run that did not end soundly: no
    // value, and the reason set by set_run_failure as its status.
    void show_calibration_failure();
    // Words the reason of the COM box, the calibration box and the failed
    // cases of the case table in the current language.
    void _reword_run_failure();

    // ---- cases (cases.cpp, details.cpp) ----
    void show_all_cases(const std::vector<harlowen::CaseResult>& cases);
    void _update_case_summary_table(const std::vector<harlowen::CaseResult>& cases);
    void _update_detail_tabs(const std::vector<harlowen::CaseResult>& cases);
    // Words how each failed case of the table failed in the current language.
    void _reword_failed_cases();
    // Removes every inner tab of the Detail tab and deletes its page.
    void _clear_detail_tabs();
    // Empties and hides the case table and the detail tabs, their hints shown.
    void _clear_case_displays();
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

    // ======== channel chart (chart.cpp, chart_markers.cpp, chart_interaction.cpp) ========
    QWidget* _build_chart_tab();
    void _on_subplot_mode_changed(int btn_id);
    void _on_metric_mode_changed(int idx);
    void _update_subplot_radios_for_nports(int nports);
    void _draw_channel_chart(std::shared_ptr<const network::Network> nw, const QString& title,
                             const std::vector<NamedNetwork>& fext_nws,
                             const std::vector<NamedNetwork>& next_nws,
                             const std::optional<std::vector<NamedNetwork>>& noise_nws = std::nullopt);
    // Redraws from _last_draw_args when a chart was drawn before.
    void _redraw_last();
    // Empties the figure, the curve registry, the live markers (kept in
    // _persistent_markers for a later drawing) and the initial limits.
    void _clear_chart();
    // Leaves the chart empty (as _clear_chart left it) and tells why in the
    // hint: the text of key with err; kept in _chart_problem for a language change.
    void _show_chart_problem(const QString& key, const QString& err);
    // Why the port order cannot index the network (it needs 4 ports in 1..N); none when it can.
    std::optional<QString> _port_order_misfit(const network::Network& nw) const;
    // Why a thru network cannot be drawn (fewer than 2 ports, or a port order
    // that does not fit one of 4 or more ports); none when it can.
    std::optional<QString> _undrawable_reason(const network::Network& nw) const;
    // Whether the chart figure has axes (a chart has been drawn).
    bool _fig_has_axes() const;
    plotting::LinePtr _plot_curve(const ChartSubplot& ax, const std::vector<double>& freq_ghz,
                                  const std::vector<double>& data, const QString& label, const QString& ylabel,
                                  const QString& color);

    // Channel data.
    void plot_s4p(const QString& s4p_path, const std::optional<QStringList>& fext_files = std::nullopt,
                  const std::optional<QStringList>& next_files = std::nullopt,
                  const std::optional<QString>& noise_file = std::nullopt);
    static std::vector<LoadedNetwork> _load(const QStringList& paths);
    // SDD21, SDD11, SDD22, SDD12 of a network of four or more ports, by _port_order.
    std::vector<std::vector<double>> _network_to_diff_params(const network::Network& nw) const;
    std::vector<double> _to_metric(const std::vector<std::complex<double>>& x) const;
    QString _metric_y_label() const;
    QString _adjust_title_for_metric(const QString& base_title) const;

    // Curve toggles.
    void _build_curve_toggles();
    void _on_curve_toggle(const plotting::Panel* ax_id, int curve_idx, bool visible);
    void _autoscale_ax(const ChartSubplot& ax);

    // Snapping.
    SnapResult _snap_to_curve(const ChartSubplot& ax, double target_freq_ghz,
                              std::optional<int> curve_idx = std::nullopt) const;
    SnapResult _snap_to_nearest_visible(const ChartSubplot& ax, double x_data, double y_data) const;

    // Marker pieces and label placement.
    QString _marker_label(int curve_idx, const ChartSubplot& ax, double freq, double db) const;
    QString _curve_color(const ChartSubplot& ax, int curve_idx) const;
    std::pair<plotting::DotPtr, plotting::AnnotationPtr> _create_marker_artists(const ChartSubplot& ax, int ci,
                                                                              double snap_freq, double snap_db);
    std::pair<int, int> _best_ann_offset(const ChartSubplot& ax, double freq, double db,
                                         const ChartMarkerPtr& exclude_marker = nullptr) const;
    void _reposition_annotations(const ChartSubplot& ax);

    // Marker set.
    void _add_marker(const ChartSubplot& ax, double x_data, double y_data);
    void _add_all_markers(const ChartSubplot& _ax, double x_data);
    void _remove_nearest_marker(const ChartSubplot& ax, double x_data);
    void _clear_markers_on_ax(const ChartSubplot& ax);
    void _restore_markers(const std::vector<SavedMarker>& saved_markers);
    // The marker of ax nearest to freq (earliest on a tie); null when ax has none.
    ChartMarkerPtr _nearest_marker(const ChartSubplot& ax, double freq) const;
    // Moves m on its curve to the sample nearest target_freq, or nearest level when given.
    bool _move_marker_on_curve(const ChartMarkerPtr& m, double target_freq, std::optional<double> level);

    // Marker editing, axis range, mouse.
    void _edit_marker_dialog(const ChartSubplot& ax, double x_data);
    void scpi_edit_marker(const QString& subplot, double old_freq, double new_freq, const QVariant& new_db);
    void _set_axis_range_dialog(const ChartSubplot& ax);
    void _reset_axis_range(const ChartSubplot& ax);
    ChartMarkerPtr _hit_marker(const ChartSubplot& ax, const plotting::MouseEvent& event) const;
    void _on_chart_press(const plotting::MouseEvent& event);
    void _on_chart_motion(const plotting::MouseEvent& event);
    void _on_chart_release(const plotting::MouseEvent& event);
    void _grip_press(QMouseEvent* event);
    void _grip_move(QMouseEvent* event);
    void _grip_release(QMouseEvent* event);
    void _grip_dblclick(QMouseEvent* event);

    // Remote control and queries.
    std::vector<ChartSubplot> _resolve_subplot_axes(const QVariant& subplot) const;
    QStringList get_chart_curve_names(const QString& subplot = QStringLiteral("ALL")) const;
    void scpi_set_curve_visible(const QString& subplot, const QString& curve, bool visible);
    void scpi_clear_markers_subplot(const QString& subplot);
    void scpi_set_active_tab(const QString& tab);
    void scpi_export_pdf(const QString& path);
    std::optional<QByteArray> get_chart_png() const;
    MarkerList get_marker_info() const;

    // Runs the chart's context menu and returns the chosen action (null when
    // closed without a choice); tests replace it.
    std::function<QAction*(QMenu*)> _exec_chart_menu;
    // Shows a failure of a chart slot in the hint line.
    void _show_chart_error(const std::exception& e);

    // ---- report tab (report.cpp) ----
    QWidget* _build_report_tab();
    void add_report_entry(const ReportEntry& entry);
    void clear_report(bool _checked = false);
    void _export_pdf(bool _checked = false, const std::optional<QString>& path = std::nullopt);
    // Rebuilds the report tree from all run records.
    void _refresh_report_tree();
    // The tree rebuilt from the records in the current language, its items open
    // or closed as before.
    void _rebuild_report_tree();
    // The export once there is a record: path, chart capture, document.
    void _export_pdf_records(const std::optional<QString>& path);
    // Stores the chart in both metric modes ("chart_png", "chart_png_phase"),
    // the markers and the mode of their levels ("markers", "markers_mode")
    // into record. Each image is rendered once; a chart that cannot be drawn
    // leaves its image none, with a log line.
    void _store_chart_capture(ReportEntry& record);
    // The chart drawn in the metric mode that is not shown, as PNG; the chart
    // is then drawn back in the user's mode.
    std::optional<QByteArray> _chart_png_in_other_mode();

    // ---- state ----
    QStringList _full_log;
    std::vector<ReportEntry> _report_entries;
    QList<int> _port_order{1, 2, 3, 4};
    std::optional<ChartDrawArgs> _last_draw_args;
    // Why the chart shows nothing: a thru file that could not be read, or data
    // the chart cannot draw (translation key and error text); none otherwise.
    struct ChartProblem {
        QString key;
        QString err;
    };
    std::optional<ChartProblem> _chart_problem;
    QString _subplot_mode = QStringLiteral("all");
    QString _chart_metric_mode = QStringLiteral("mag");
    QString& _metric_mode = _chart_metric_mode;  // older name of the metric mode
    std::vector<SavedMarker> _persistent_markers;
    std::vector<ChartMarkerPtr> _markers;
    ChartMarkerPtr _dragging_marker;
    std::unordered_map<const plotting::Panel*, std::vector<ChartCurve>> _chart_lines;
    std::unordered_map<const plotting::Panel*, AxisLimits> _initial_limits;
    std::vector<std::pair<QString, QString>> _subplot_radio_meta;
    std::unordered_map<QString, QRadioButton*> _subplot_radios;
    int _chart_height = 0;
    bool _chart_grip_dragging = false;
    double _chart_grip_start_y = 0;
    int _chart_grip_start_h = 0;
    double _pass_threshold = 0.0;
    std::optional<RunFailure> _run_failure;
    bool _cal_shows_failure = false;  // the calibration box tells the run failure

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
    QButtonGroup* _subplot_btns = nullptr;
    std::shared_ptr<plotting::Figure> _fig;
    plotting::Canvas* _canvas = nullptr;
    QScrollArea* _chart_scroll = nullptr;
    QWidget* _chart_grip = nullptr;
    QWidget* _toggle_container = nullptr;
    QVBoxLayout* _toggle_outer_layout = nullptr;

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

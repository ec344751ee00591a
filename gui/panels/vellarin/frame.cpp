// The frame of the results view: class constants, construction, the widget
// tree of the summary, detail and log tabs, the signal wiring and the texts
// that a language change re-applies.

#include "gui/panels/vellarin/vellarin.h"

#include "gui/panels/vellarin/elided_label.h"

#include "core/support/pyformat.h"
#include "core/support/pyparse.h"
#include "gui/i18n/i18n.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

using i18n::T;

namespace vellarin {

// Builds the results panel and keeps its texts in the current language. The constructor creates
// the tab pages, then wires the buttons and the translator, then applies the texts; each step uses
// widgets made by the first, so the order matters. Most labels are created blank and get their
// wording from _retranslate, which runs again on each language change and also redraws the chart
// and rebuilds the report tree. The static tables at the top hold column definitions, name
// aliases, colours and offsets, built once on first use and handed out by reference.
QString _metric_label(const QString& key) { return T(QStringLiteral("venmora.") + key); }

std::optional<double> read_number(const QString& text) {
    // Whole-text decimal grammar with the inf/nan forms; no digit separators.
    return support::try_parse_float(text, support::FloatGrammar{true, false});
}

QString com_value_text(double value) { return support::format_fixed(value, 4, true) + QStringLiteral(" dB"); }

// The order here is the column order of the case table, after the case name in column 0. Three
// labels double as lookup keys in _case_table_headers, so a label changed here must be changed
// there too, or its header stays untranslated.
const std::vector<CaseMetricCol>& ResultPanel::CASE_METRIC_COLS() {
    static const std::vector<CaseMetricCol> cols{
        {QStringLiteral("COM_dB"), QStringLiteral("COM"), QStringLiteral("dB")},
        {QStringLiteral("ERL"), QStringLiteral("ERL"), QStringLiteral("dB")},
        {QStringLiteral("VEO_mV"), QStringLiteral("VEO"), QStringLiteral("mV")},
        {QStringLiteral("VEC_dB"), QStringLiteral("VEC"), QStringLiteral("dB")},
        {QStringLiteral("DER_thresh"), QStringLiteral("DER阈值"), QString()},
        {QStringLiteral("fitted_IL_dB_at_Fnq"), QStringLiteral("IL"), QStringLiteral("dB")},
        {QStringLiteral("rtmin"), QStringLiteral("耗时"), QStringLiteral("min")},
        {QStringLiteral("sigma_bn"), QStringLiteral("校准噪声"), QStringLiteral("V")},
    };
    return cols;
}

// Maps the accepted spellings of a subplot to one name: "1", "S21" and "SDD21" all give "SDD21".
// Each resulting name is also a key that maps to itself, so looking up an already resolved name
// changes nothing.
const support::OrderedMap<QString, QString>& ResultPanel::SUBPLOT_ALIASES() {
    static const support::OrderedMap<QString, QString> aliases{
        {QStringLiteral("ALL"), QStringLiteral("ALL")},     {QStringLiteral("0"), QStringLiteral("ALL")},
        {QStringLiteral("S21"), QStringLiteral("SDD21")},   {QStringLiteral("SDD21"), QStringLiteral("SDD21")},
        {QStringLiteral("1"), QStringLiteral("SDD21")},     {QStringLiteral("S11"), QStringLiteral("SDD11")},
        {QStringLiteral("SDD11"), QStringLiteral("SDD11")}, {QStringLiteral("2"), QStringLiteral("SDD11")},
        {QStringLiteral("S22"), QStringLiteral("SDD22")},   {QStringLiteral("SDD22"), QStringLiteral("SDD22")},
        {QStringLiteral("3"), QStringLiteral("SDD22")},
    };
    return aliases;
}

const QStringList& ResultPanel::FEXT_PALETTE() {
    static const QStringList p{"#2ca02c", "#9467bd", "#8c564b", "#e377c2",
                               "#17becf", "#bcbd22", "#d62728", "#ff7f0e"};
    return p;
}

const QStringList& ResultPanel::NEXT_PALETTE() {
    static const QStringList p{"#1f77b4", "#ff9896", "#aec7e8", "#c49c94",
                               "#c5b0d5", "#dbdb8d", "#9edae5", "#f7b6d2"};
    return p;
}

const QStringList& ResultPanel::NOISE_PALETTE() {
    static const QStringList p{"#7b1fa2"};
    return p;
}

// The four pairs combine x of 10 or -80 with y of 10 or -18, starting with {10, 10}.
const std::vector<std::pair<int, int>>& ResultPanel::ANN_OFFSETS() {
    static const std::vector<std::pair<int, int>> o{{10, 10}, {-80, 10}, {10, -18}, {-80, -18}};
    return o;
}

// The size and weight in this style sheet take precedence over the font set with setFont.
// _plain_style gives a colour alone, so a label styled with it keeps its own font.
QString ResultPanel::_value_style(const QString& color) {
    return QStringLiteral("color:") + color + QStringLiteral(";font-size:28pt;font-weight:bold;");
}
QString ResultPanel::_status_style(const QString& color) {
    return QStringLiteral("color:") + color + QStringLiteral(";font-size:14pt;font-weight:bold;");
}
QString ResultPanel::_plain_style(const QString& color) { return QStringLiteral("color:") + color + QLatin1Char(';'); }

ResultPanel::ResultPanel(QWidget* parent) : QWidget(parent) {
    _init_ui();
    _connect_signals();
    _retranslate();
}

// The order of the tabs is relied on elsewhere: _retranslate sets the titles by index 0 to 4, and
// _update_detail_tabs switches to index 1. The titles given here are replaced as soon as the
// constructor calls _retranslate.
void ResultPanel::_init_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _tabs = new QTabWidget(this);
    _tabs->addTab(_build_summary_tab(), QStringLiteral("摘要"));
    _tabs->addTab(_build_csv_tab(), QStringLiteral("详细数据"));
    _tabs->addTab(_build_chart_tab(), QStringLiteral("信道图"));
    _tabs->addTab(_build_report_tab(), QStringLiteral("报告"));
    _tabs->addTab(_build_log_tab(), QStringLiteral("运行日志"));
    layout->addWidget(_tabs);
}

namespace {
QFont bold_arial(int points) {
    QFont f(QStringLiteral("Arial"), points);
    f.setBold(true);
    return f;
}

// A title, value and status label in a row, as both result boxes show them.
void add_result_labels(QGroupBox* box, QLabel* title, QLabel* value, QLabel* status) {
    // Passing the box to the layout installs it there, so a box given to this function must not
    // have a layout yet.
    auto* row = new QHBoxLayout(box);
    row->setSpacing(16);
    row->addWidget(title);
    row->addWidget(value);
    row->addWidget(status);
    row->addStretch();
}
}  // namespace

// The page is made without a parent; addTab in _init_ui takes it over, and the boxes and labels
// inside go with it. Titles are left blank for _retranslate, while the two value labels start with
// a dash.
QWidget* ResultPanel::_build_summary_tab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);

    _com_box = new QGroupBox(page);
    _com_title_label = new QLabel(_com_box);
    _com_title_label->setFont(bold_arial(13));
    _com_value_label = new QLabel(QStringLiteral("—"), _com_box);
    _com_value_label->setFont(bold_arial(28));
    _com_value_label->setStyleSheet(_plain_style(PEND_COLOR));
    // The status may carry a long reason: it is cut to the box, never the
    // window widened for it.
    // A failure reason wraps over up to three lines beside the value.
    auto* com_status = new ElidedLabel(_com_box);
    // With more than one line allowed, the label reports a height that depends on its width, so
    // the row can grow as the text wraps.
    com_status->set_max_lines(3);
    _com_status_label = com_status;
    _com_status_label->setFont(bold_arial(13));
    _com_status_label->setStyleSheet(_plain_style(PEND_COLOR));
    add_result_labels(_com_box, _com_title_label, _com_value_label, _com_status_label);
    layout->addWidget(_com_box);

    _calibration_box = new QGroupBox(page);
    _cal_title_label = new QLabel(_calibration_box);
    _cal_title_label->setFont(bold_arial(13));
    _cal_value_label = new QLabel(QStringLiteral("—"), _calibration_box);
    _cal_value_label->setFont(bold_arial(28));
    _cal_value_label->setStyleSheet(QStringLiteral("color:#1565c0;"));
    auto* cal_status = new ElidedLabel(_calibration_box);
    cal_status->set_max_lines(3);
    _cal_status_label = cal_status;
    _cal_status_label->setFont(bold_arial(13));
    _cal_status_label->setStyleSheet(QStringLiteral("color:#1565c0;"));
    add_result_labels(_calibration_box, _cal_title_label, _cal_value_label, _cal_status_label);
    // A hidden box takes no room in the layout, so the compare box moves up directly below the
    // first box.
    _calibration_box->setVisible(false);
    layout->addWidget(_calibration_box);

    _compare_box = new QGroupBox(page);
    auto* compare_layout = new QVBoxLayout(_compare_box);
    compare_layout->setContentsMargins(4, 4, 4, 4);
    _no_cases_label = new QLabel(_compare_box);
    _no_cases_label->setAlignment(Qt::AlignCenter);
    _no_cases_label->setStyleSheet(QStringLiteral("color:#888;"));
    compare_layout->addWidget(_no_cases_label);
    // Eight metrics plus the case name make nine columns, the same number that _case_table_headers
    // returns. Deriving both from CASE_METRIC_COLS keeps them in step.
    _case_table = new QTableWidget(0, static_cast<int>(CASE_METRIC_COLS().size()) + 1, _compare_box);
    _case_table->setFont(QFont(QStringLiteral("Consolas"), 10));
    _case_table->verticalHeader()->setVisible(false);
    _case_table->setAlternatingRowColors(true);
    _case_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _case_table->horizontalHeader()->setStretchLastSection(true);
    // At the start the table is hidden and the hint label above it stands in its place.
    _case_table->setVisible(false);
    compare_layout->addWidget(_case_table);
    layout->addWidget(_compare_box);

    layout->addStretch();
    return page;
}

// The hint and the tabs share one layout, and _update_detail_tabs shows exactly one of them. The
// starting state matches an empty case list: hint visible, tabs hidden.
QWidget* ResultPanel::_build_csv_tab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    _csv_no_data_label = new QLabel(page);
    _csv_no_data_label->setAlignment(Qt::AlignCenter);
    _csv_no_data_label->setStyleSheet(QStringLiteral("color:#888;"));
    layout->addWidget(_csv_no_data_label);
    _detail_tabs = new QTabWidget(page);
    _detail_tabs->setVisible(false);
    layout->addWidget(_detail_tabs);
    return page;
}

QWidget* ResultPanel::_build_log_tab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    auto* buttons = new QHBoxLayout;
    _clear_log_btn = new QPushButton(page);
    buttons->addWidget(_clear_log_btn);
    _save_log_btn = new QPushButton(page);
    buttons->addWidget(_save_log_btn);
    buttons->addStretch();
    layout->addLayout(buttons);
    _log_view = new QPlainTextEdit(page);
    _log_view->setReadOnly(true);
    _log_view->setFont(QFont(QStringLiteral("Consolas"), 9));
    _log_view->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background-color:#1e1e1e; color:#ecf0f1; }"));
    // Zero means no limit, so the view does not drop old lines and stays in step with _full_log.
    _log_view->setMaximumBlockCount(0);
    layout->addWidget(_log_view);
    return page;
}

// Uses buttons from the report tab as well as the log tab, so all the pages must be built first.
// Each connection has the panel as its context object and so ends when the panel is destroyed,
// which matters most for the translator, an object the panel does not create.
void ResultPanel::_connect_signals() {
    connect(_clear_log_btn, &QPushButton::clicked, this, [this](bool checked) { clear_log(checked); });
    connect(_save_log_btn, &QPushButton::clicked, this, [this](bool checked) { _save_log(checked); });
    connect(_export_pdf_btn, &QPushButton::clicked, this, [this](bool checked) { _export_pdf(checked); });
    connect(_clear_report_btn, &QPushButton::clicked, this, [this](bool checked) { clear_report(checked); });
    connect(i18n::translator(), &i18n::Translator::language_changed, this, &ResultPanel::_retranslate);
}

// Builds one header per column, in the order of CASE_METRIC_COLS. A label found in the overrides
// is translated, any other is used as it is, and the unit follows in brackets if there is one:
// "COM" with "dB" gives "COM (dB)", while the DER column has no unit and shows its translated
// label alone.
QStringList ResultPanel::_case_table_headers() const {
    QStringList headers{T(QStringLiteral("vellarin.col.case"))};
    const support::OrderedMap<QString, QString> overrides{
        {QStringLiteral("DER阈值"), T(QStringLiteral("vellarin.col.der_thresh"))},
        {QStringLiteral("耗时"), T(QStringLiteral("vellarin.col.runtime"))},
        {QStringLiteral("校准噪声"), T(QStringLiteral("vellarin.col.cal_noise"))},
    };
    for (const CaseMetricCol& col : CASE_METRIC_COLS()) {
        const QString* translated = overrides.find(col.label);
        const QString label = translated ? *translated : col.label;
        headers << (col.unit.isEmpty() ? label : label + QStringLiteral(" (") + col.unit + QLatin1Char(')'));
    }
    return headers;
}

// The argument is ignored: the texts come from T, which the constructor's call relies on as much
// as the language signal does. State is read back from the panel, so a running view keeps its
// selection, its chart problem and its report across the change.
void ResultPanel::_retranslate(const QString&) {
    // These keys must follow the order of the addTab calls in _init_ui.
    static const char* const tab_keys[] = {"vellarin.tab.summary", "vellarin.tab.detail", "vellarin.tab.chart",
                                           "vellarin.tab.report", "vellarin.tab.log"};
    for (int i = 0; i < 5; ++i)
        _tabs->setTabText(i, T(QString::fromLatin1(tab_keys[i])));

    _com_box->setTitle(T(QStringLiteral("vellarin.group.com_result")));
    _com_title_label->setText(T(QStringLiteral("vellarin.label.com")));
    _calibration_box->setTitle(T(QStringLiteral("vellarin.group.cal_result")));
    _cal_title_label->setText(T(QStringLiteral("vellarin.label.cal_noise")));
    _compare_box->setTitle(T(QStringLiteral("vellarin.group.case_compare")));
    _no_cases_label->setText(T(QStringLiteral("vellarin.case_compare_hint")));
    _case_table->setHorizontalHeaderLabels(_case_table_headers());
    _case_table->resizeColumnsToContents();  // the headers of this language fit
    _csv_no_data_label->setText(T(QStringLiteral("vellarin.csv_hint")));

    // The hint is reworded only while the figure has no axes. If a chart problem is recorded, its
    // message is rebuilt from the stored key and error text, so it changes language too.
    if (!_fig_has_axes())
        _chart_hint->setText(_chart_problem ? T(_chart_problem->key, {{QStringLiteral("err"), _chart_problem->err}})
                                            : T(QStringLiteral("vellarin.chart_hint")));
    if (_subplot_all_rb)
        _subplot_all_rb->setText(T(QStringLiteral("vellarin.subplot.all")));
    _chart_grip->setToolTip(T(QStringLiteral("vellarin.grip_tooltip")));
    if (_lbl_metric_display)
        _lbl_metric_display->setText(T(QStringLiteral("common.plot.display_label")));
    if (_combo_metric) {
        // clear() loses the selection, so the index is kept and put back, with -1 becoming 0.
        // Signals are blocked meanwhile, or each step could look like a choice by the user. The
        // earlier blocking state is restored, not simply switched off, so that a caller's own
        // block survives.
        const int current = _combo_metric->currentIndex();
        const bool was_blocked = _combo_metric->blockSignals(true);
        _combo_metric->clear();
        _combo_metric->addItem(T(QStringLiteral("common.plot.magnitude_db")));
        _combo_metric->addItem(T(QStringLiteral("common.plot.phase_deg")));
        _combo_metric->setCurrentIndex(current < 0 ? 0 : current);
        _combo_metric->blockSignals(was_blocked);
    }
    // A redraw that fails must not end the slot: the texts below still change
    // and the hint tells of the failure.
    try {
        _redraw_last();
    } catch (const std::exception& e) {
        _show_chart_error(e);
    }

    _export_pdf_btn->setText(T(QStringLiteral("vellarin.btn.export_pdf")));
    _clear_report_btn->setText(T(QStringLiteral("vellarin.btn.clear_report")));
    _report_hint->setText(T(QStringLiteral("vellarin.report_hint")));
    _report_tree->setHeaderLabels(
        {T(QStringLiteral("vellarin.report_col.item")), T(QStringLiteral("vellarin.report_col.value"))});
    _rebuild_report_tree();

    _clear_log_btn->setText(T(QStringLiteral("vellarin.btn.clear_log")));
    _save_log_btn->setText(T(QStringLiteral("vellarin.btn.save_log")));

    // A run failure's reason is shown in the language of the moment.
    _reword_run_failure();
}

}  // namespace vellarin

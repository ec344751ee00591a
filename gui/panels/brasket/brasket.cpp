/*
 * Builds and runs the panel that gathers the inputs of a run: configuration, through, crosstalk
 * and noise files, amplitudes, calibration values, result folder and case selection. The full
 * paths live in optional members and in the list items' data, while the widgets show just the file
 * names. Dialogs and setters store a choice, write chosen input files to the SettingsManager and
 * emit files_changed for listeners. The constructor builds the widgets first, since the later
 * steps of filling texts, connecting signals and restoring stored paths all use them. Restoring
 * writes to the members and widgets directly and emits none of the panel's own signals.
 */
#include "gui/panels/brasket/brasket.h"

#include "core/gorsand/gorsand.h"
#include "core/support/path_text.h"
#include "core/support/paths.h"
#include "core/support/text.h"
#include "core/tolvane/reading.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/helpers/dialogs.h"
#include "utils/app_paths/app_paths.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QListWidgetItem>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <set>

namespace brasket {

using i18n::T;
using Keys = gorsand::SettingsManager;
using support::path_text;

namespace {

const QString kCaseBoxStyle = QStringLiteral("QCheckBox{font-size:11px;}");
const QString kCaseLabelStyle = QStringLiteral("QLabel{font-size:11px; margin-left:2px;}");
const QString kGreen = QStringLiteral("#27ae60");
const QString kRed = QStringLiteral("#c0392b");
const QString kOrange = QStringLiteral("#e67e22");

// Repeats the font size and margin of kCaseLabelStyle because setStyleSheet replaces the whole
// sheet; with the colour alone the label would lose them.
QString case_label_style(const QString& colour) {
    return QStringLiteral("QLabel{font-size:11px; margin-left:2px; color:") + colour +
           QStringLiteral("; font-weight:bold;}");
}

// The last component of a path text (its file name).
QString file_name(const QString& path) { return support::path_name(path_text(path)); }

// The folder that holds a path text, as a path object gives it.
QString parent_dir(const QString& path) { return path_text(support::path_parent(path_text(path))); }

bool exists(const QString& path) { return QFileInfo::exists(path); }

QString join_numbers(const QList<int>& numbers, const QString& sep) {
    QStringList parts;
    for (int n : numbers)
        parts << QString::number(n);
    return parts.join(sep);
}

}  // namespace

// Computed at the first call and kept for the rest of the program, so a later change of the
// resources folder is not seen. The two folders below are derived from it and are fixed in the
// same way.
const QString& resources_dir() {
    static const QString dir = path_text(app_paths::get_resources_dir());
    return dir;
}

const QString& default_config_dir() {
    static const QString dir =
        path_text(support::path_join(resources_dir(), QStringLiteral("ExcelConfigFiles")));
    return dir;
}

const QString& default_snp_dir() {
    static const QString dir =
        path_text(support::path_join(resources_dir(), QStringLiteral("Sparameters")));
    return dir;
}

// Gives a key for comparison, not a path for opening. On Windows the case is folded, so
// "C:/Data/A.s4p" and "c:/data/a.s4p" give the same key; elsewhere they stay two files.
QString same_file_key(const QString& text) {
    const QString p = path_text(text);
#ifdef _WIN32
    return p.toCaseFolded();
#else
    return p;
#endif
}

// ---------------------------------------------------------------- construction

FilePanel::FilePanel(gorsand::SettingsManager& settings, QWidget* parent)
    : QWidget(parent), _settings(&settings) {
    // Must agree with what _build_xtalk_group sets up: the FEXT button in the active style and
    // page 0 of the stack on top.
    _xtalk_mode = QStringLiteral("fext");
    _case_checkboxes.clear();
    _config_path.reset();
    _thru_path.reset();
    _noise_path.reset();
    _port_order.clear();
    _init_ui();
    _retranslate();
    _connect_signals();
    _restore_from_settings();
}

void FilePanel::_init_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    layout->addWidget(_build_config_group());
    layout->addWidget(_build_calibration_group());
    layout->addWidget(_build_thru_group());
    // The stretch factor gives spare height to the crosstalk lists, as the other groups are added
    // without one.
    layout->addWidget(_build_xtalk_group(), 1);
}

QGroupBox* FilePanel::_build_config_group() {
    _config_group = new QGroupBox(this);
    auto* layout = new QVBoxLayout(_config_group);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);

    auto* row1 = new QHBoxLayout();
    _config_edit = new QLineEdit(_config_group);
    // Read-only because the field shows just the file name. Typed text would drift away from
    // _config_path, which holds the full path.
    _config_edit->setReadOnly(true);
    _config_edit->setFixedWidth(FILE_PATH_WIDTH);
    _config_btn = new QPushButton(_config_group);
    _config_btn->setFixedWidth(70);
    row1->addWidget(_config_edit);
    row1->addWidget(_config_btn);
    row1->addStretch();
    layout->addLayout(row1);

    auto* row2 = new QHBoxLayout();
    row2->setSpacing(6);
    _case_info_label = new QLabel(_config_group);
    _case_info_label->setStyleSheet(kCaseLabelStyle);
    // The case label and the checkbox container stay hidden until update_case_info learns how many
    // cases there are.
    _case_info_label->setVisible(false);
    _case_cb_container = new QWidget(_config_group);
    _case_cb_layout = new QHBoxLayout(_case_cb_container);
    _case_cb_layout->setContentsMargins(0, 0, 0, 0);
    _case_cb_layout->setSpacing(8);
    _case_cb_container->setVisible(false);
    _result_dir_label = new QLabel(_config_group);
    _result_dir_label->setStyleSheet(QStringLiteral("QLabel{font-size:11px;}"));
    _result_dir_edit = new QLineEdit(_config_group);
    _result_dir_edit->setMinimumWidth(180);
    _result_dir_btn = new QPushButton(_config_group);
    _result_dir_btn->setFixedWidth(70);
    row2->addWidget(_case_info_label);
    row2->addWidget(_case_cb_container);
    row2->addSpacing(12);
    row2->addWidget(_result_dir_label);
    row2->addWidget(_result_dir_edit);
    row2->addWidget(_result_dir_btn);
    layout->addLayout(row2);

    // The two signals differ in timing. editingFinished reports a completed entry once through
    // files_changed, while textChanged passes on each keystroke and also text set by code, such as
    // from set_result_dir.
    connect(_result_dir_edit, &QLineEdit::editingFinished, this, [this] { emit files_changed(); });
    connect(_result_dir_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        emit override_field_changed(QStringLiteral("RESULT_DIR"), text);
    });
    return _config_group;
}

QGroupBox* FilePanel::_build_calibration_group() {
    _calibration_group = new QGroupBox(this);
    auto* layout = new QVBoxLayout(_calibration_group);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);

    const QString small_indented = QStringLiteral("font-size:11px; margin-left:12px;");
    auto* row1 = new QHBoxLayout();
    _calibration_cb = new QCheckBox(_calibration_group);
    _calibration_cb->setChecked(false);
    _cal_step_label = new QLabel(_calibration_group);
    _cal_step_label->setStyleSheet(small_indented);
    _cal_step_edit = new QLineEdit(_calibration_group);
    _cal_step_edit->setFixedWidth(80);
    // A placeholder is only a hint in the empty field; get_calibration_step does not return it.
    // The same holds for the threshold below.
    _cal_step_edit->setPlaceholderText(QStringLiteral("0.01"));
    _pass_threshold_label = new QLabel(_calibration_group);
    _pass_threshold_label->setStyleSheet(small_indented);
    _pass_threshold_edit = new QLineEdit(_calibration_group);
    _pass_threshold_edit->setFixedWidth(60);
    _pass_threshold_edit->setPlaceholderText(QStringLiteral("3.0"));
    row1->addWidget(_calibration_cb);
    row1->addWidget(_cal_step_label);
    row1->addWidget(_cal_step_edit);
    row1->addWidget(_pass_threshold_label);
    row1->addWidget(_pass_threshold_edit);
    row1->addStretch();
    layout->addLayout(row1);
    // Hidden to match the unchecked box; _on_calibration_toggled shows them. The casts give the
    // list one element type, which the loop needs to deduce it from labels and line edits.
    for (QWidget* w : {static_cast<QWidget*>(_cal_step_label), static_cast<QWidget*>(_cal_step_edit),
                       static_cast<QWidget*>(_pass_threshold_label),
                       static_cast<QWidget*>(_pass_threshold_edit)})
        w->setVisible(false);

    _calibration_hint = new QLabel(_calibration_group);
    _calibration_hint->setWordWrap(true);
    _calibration_hint->setStyleSheet(QStringLiteral("color:#1565c0; font-size:11px; margin-left:20px;"));
    _calibration_hint->setVisible(false);
    layout->addWidget(_calibration_hint);

    auto* noise_row = new QHBoxLayout();
    _noise_label = new QLabel(_calibration_group);
    _noise_label->setStyleSheet(small_indented);
    _noise_edit = new QLineEdit(_calibration_group);
    _noise_edit->setReadOnly(true);
    _noise_edit->setFixedWidth(FILE_PATH_WIDTH - 80);
    _noise_btn = new QPushButton(_calibration_group);
    _noise_btn->setFixedWidth(70);
    _noise_clear_btn = new QPushButton(_calibration_group);
    _noise_clear_btn->setFixedWidth(50);
    noise_row->addWidget(_noise_label);
    noise_row->addWidget(_noise_edit);
    noise_row->addWidget(_noise_btn);
    noise_row->addWidget(_noise_clear_btn);
    noise_row->addStretch();
    layout->addLayout(noise_row);
    // The row has its own condition besides the checkbox: _update_calibration_hint shows it only
    // for a configuration that triggers the psdrxcal case.
    _set_noise_row_visible(false);

    // Fires for text set by code as well, so set_calibration_step and clear_all reach listeners of
    // override_field_changed in the same way as typing does.
    connect(_cal_step_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        emit override_field_changed(QStringLiteral("Sigma BBN step"), text);
    });
    connect(_pass_threshold_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        emit override_field_changed(QStringLiteral("COM Pass threshold"), text);
    });
    return _calibration_group;
}

QGroupBox* FilePanel::_build_thru_group() {
    _thru_group = new QGroupBox(this);
    auto* layout = new QHBoxLayout(_thru_group);
    layout->setContentsMargins(8, 8, 8, 8);
    _thru_edit = new QLineEdit(_thru_group);
    _thru_edit->setReadOnly(true);
    _thru_edit->setFixedWidth(FILE_PATH_WIDTH);
    _thru_btn = new QPushButton(_thru_group);
    _thru_btn->setFixedWidth(70);
    // The amplitude labels, like the FEXT and NEXT buttons, carry fixed text and are not set again
    // in _retranslate; only their tooltips or neighbours are translated.
    _av_label = new QLabel(QStringLiteral("A_v:"), _thru_group);
    _av_label->setStyleSheet(QStringLiteral("QLabel{font-size:11px; margin-left:2px;}"));
    _av_edit = new QLineEdit(_thru_group);
    _av_edit->setFixedWidth(65);
    _av_edit->setPlaceholderText(QStringLiteral("V"));
    layout->addWidget(_thru_edit);
    layout->addWidget(_thru_btn);
    layout->addStretch();
    layout->addWidget(_av_label);
    layout->addWidget(_av_edit);
    return _thru_group;
}

QGroupBox* FilePanel::_build_xtalk_group() {
    _xtalk_group = new QGroupBox(this);
    auto* layout = new QVBoxLayout(_xtalk_group);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);

    // Kept as members because _switch_xtalk_tab swaps the two sheets between the buttons at each
    // change of tab.
    _xtalk_active_style = QStringLiteral(
        "QPushButton{font-weight:bold; background:#1976d2; color:white; border:1px solid #1565c0; "
        "padding:2px 10px; border-radius:3px;}");
    _xtalk_inactive_style = QStringLiteral(
        "QPushButton{background:#e0e0e0; color:#616161; border:1px solid #bdbdbd; padding:2px 10px; "
        "border-radius:3px;}");

    const QString amp_label_style = QStringLiteral("QLabel{font-size:11px; margin-left:4px;}");
    auto* row = new QHBoxLayout();
    _fext_tab_btn = new QPushButton(QStringLiteral("FEXT"), _xtalk_group);
    _fext_tab_btn->setFixedWidth(60);
    _fext_tab_btn->setStyleSheet(_xtalk_active_style);
    _afe_label = new QLabel(QStringLiteral("A_fe:"), _xtalk_group);
    _afe_label->setStyleSheet(amp_label_style);
    _afe_edit = new QLineEdit(_xtalk_group);
    _afe_edit->setFixedWidth(65);
    _afe_edit->setPlaceholderText(QStringLiteral("V"));
    _next_tab_btn = new QPushButton(QStringLiteral("NEXT"), _xtalk_group);
    _next_tab_btn->setFixedWidth(60);
    _next_tab_btn->setStyleSheet(_xtalk_inactive_style);
    _ane_label = new QLabel(QStringLiteral("A_ne:"), _xtalk_group);
    _ane_label->setStyleSheet(amp_label_style);
    _ane_edit = new QLineEdit(_xtalk_group);
    _ane_edit->setFixedWidth(65);
    _ane_edit->setPlaceholderText(QStringLiteral("V"));
    _xtalk_add_btn = new QPushButton(_xtalk_group);
    _xtalk_del_btn = new QPushButton(_xtalk_group);
    _xtalk_clear_btn = new QPushButton(_xtalk_group);
    _xtalk_count_label = new QLabel(_xtalk_group);
    row->addWidget(_fext_tab_btn);
    row->addWidget(_afe_label);
    row->addWidget(_afe_edit);
    row->addWidget(_next_tab_btn);
    row->addWidget(_ane_label);
    row->addWidget(_ane_edit);
    row->addSpacing(12);
    row->addWidget(_xtalk_add_btn);
    row->addWidget(_xtalk_del_btn);
    row->addWidget(_xtalk_clear_btn);
    row->addStretch();
    row->addWidget(_xtalk_count_label);
    layout->addLayout(row);

    _xtalk_stack = new QStackedWidget(_xtalk_group);
    _xtalk_stack->setFixedWidth(FILE_PATH_WIDTH);
    // Created without a parent; adding them to the stack hands over ownership. The order of adding
    // fixes the page numbers, FEXT 0 and NEXT 1, on which _switch_xtalk_tab relies.
    _fext_list = new QListWidget();
    _next_list = new QListWidget();
    _xtalk_stack->addWidget(_fext_list);
    _xtalk_stack->addWidget(_next_list);
    _xtalk_stack->setCurrentIndex(0);
    layout->addWidget(_xtalk_stack);
    return _xtalk_group;
}

// Runs after _init_ui, since it needs the widgets, and before the stored paths are restored. The
// signals of the result folder and the two calibration fields are connected where those fields are
// built.
void FilePanel::_connect_signals() {
    connect(_config_btn, &QPushButton::clicked, this, &FilePanel::_browse_config);
    connect(_result_dir_btn, &QPushButton::clicked, this, &FilePanel::_browse_result_dir);
    connect(_thru_btn, &QPushButton::clicked, this, &FilePanel::_browse_thru);
    connect(_calibration_cb, &QCheckBox::toggled, this, &FilePanel::_on_calibration_toggled);
    connect(_noise_btn, &QPushButton::clicked, this, &FilePanel::_browse_noise);
    connect(_noise_clear_btn, &QPushButton::clicked, this, [this] { set_noise_file(std::nullopt); });
    connect(_av_edit, &QLineEdit::textChanged, this,
            [this](const QString& text) { emit amplitude_changed(QStringLiteral("A_v"), text); });
    connect(_afe_edit, &QLineEdit::textChanged, this,
            [this](const QString& text) { emit amplitude_changed(QStringLiteral("A_fe"), text); });
    connect(_ane_edit, &QLineEdit::textChanged, this,
            [this](const QString& text) { emit amplitude_changed(QStringLiteral("A_ne"), text); });
    connect(_fext_tab_btn, &QPushButton::clicked, this,
            [this] { _switch_xtalk_tab(QStringLiteral("fext")); });
    connect(_next_tab_btn, &QPushButton::clicked, this,
            [this] { _switch_xtalk_tab(QStringLiteral("next")); });
    // The active list is looked up at the moment of the click, so the same three buttons serve
    // whichever tab is on top.
    connect(_xtalk_add_btn, &QPushButton::clicked, this, [this] { _add_snp_files(_active_xtalk_list()); });
    connect(_xtalk_del_btn, &QPushButton::clicked, this, [this] { _del_selected(_active_xtalk_list()); });
    connect(_xtalk_clear_btn, &QPushButton::clicked, this, [this] { _clear_list(_active_xtalk_list()); });
    connect(i18n::translator(), &i18n::Translator::language_changed, this, &FilePanel::_retranslate);
}

// ---------------------------------------------------------------- texts

void FilePanel::_retranslate(const QString&) {
    // Sets each translated text again from its key. Titles and labels that depend on state are
    // first given their plain text and then brought up to date by the helpers called further down.
    _config_group->setTitle(T("brasket.group.config"));
    _config_edit->setPlaceholderText(T("brasket.placeholder.config"));
    _config_btn->setText(T("common.btn.browse"));
    _result_dir_label->setText(T("brasket.result_dir_label"));
    _result_dir_edit->setPlaceholderText(T("brasket.result_dir_placeholder"));
    _result_dir_edit->setToolTip(T("brasket.result_dir_tooltip"));
    _result_dir_btn->setText(T("common.btn.browse"));
    _calibration_group->setTitle(T("brasket.group.calibration"));
    _calibration_cb->setText(T("brasket.cb.calibration"));
    _cal_step_label->setText(T("brasket.cal_step_label"));
    _cal_step_edit->setToolTip(T("brasket.cal_step_tooltip"));
    _pass_threshold_label->setText(T("brasket.pass_threshold_label"));
    _pass_threshold_edit->setToolTip(T("brasket.pass_threshold_tooltip"));
    _calibration_hint->setText(T("brasket.cal_hint"));
    // Replaces the general hint with the one that fits the configuration. It does nothing while
    // calibration is off, and the general text then stays in the hidden label.
    _update_calibration_hint();
    _noise_label->setText(T("brasket.noise_label"));
    _noise_edit->setPlaceholderText(T("brasket.noise_placeholder"));
    _noise_edit->setToolTip(T("brasket.noise_tooltip"));
    _noise_btn->setText(T("common.btn.browse"));
    _noise_clear_btn->setText(T("brasket.btn.clear"));
    _thru_group->setTitle(T("brasket.group.thru"));
    _thru_edit->setPlaceholderText(T("brasket.placeholder.thru"));
    _thru_btn->setText(T("common.btn.browse"));
    _av_label->setToolTip(T("brasket.av_tooltip"));
    _av_edit->setToolTip(T("brasket.av_tooltip"));
    _xtalk_group->setTitle(T("brasket.group.xtalk"));
    _afe_label->setToolTip(T("brasket.afe_tooltip"));
    _afe_edit->setToolTip(T("brasket.afe_tooltip"));
    _ane_label->setToolTip(T("brasket.ane_tooltip"));
    _ane_edit->setToolTip(T("brasket.ane_tooltip"));
    _xtalk_add_btn->setText(T("brasket.btn.add"));
    _xtalk_del_btn->setText(T("brasket.btn.del"));
    _xtalk_clear_btn->setText(T("brasket.btn.clear"));
    _update_xtalk_count();
    if (!_case_checkboxes.empty())
        _update_case_label_color();
    else if (_case_info_label->isVisible())
        _case_info_label->setText(T("brasket.case.single"));
    // The setTitle calls above dropped the port order suffix from both titles, so it is added
    // again from the stored list.
    if (!_port_order.isEmpty())
        set_port_order_label(_port_order);
}

// Remembers the order so that _retranslate can rebuild the titles. Four ports such as 1, 3, 2, 4
// add "Port Order: [1,3,2,4]  (Tx+,Tx-,Rx+,Rx-)" to both titles; a list of another length,
// including an empty one, gives the plain titles.
void FilePanel::set_port_order_label(const QList<int>& port_order) {
    _port_order = port_order;
    QString suffix;
    if (port_order.size() == 4)
        suffix = QStringLiteral("    Port Order: [") + join_numbers(port_order, QStringLiteral(",")) +
                 QStringLiteral("]  (Tx+,Tx-,Rx+,Rx-)");
    _thru_group->setTitle(T("brasket.group.thru") + suffix);
    _xtalk_group->setTitle(T("brasket.group.xtalk") + suffix);
}

// ---------------------------------------------------------------- crosstalk tabs

QListWidget* FilePanel::_active_xtalk_list() const {
    // Any mode other than "fext" selects the NEXT list, in line with the test in
    // _switch_xtalk_tab.
    return _xtalk_mode == QLatin1String("fext") ? _fext_list : _next_list;
}

void FilePanel::_update_xtalk_count() {
    _xtalk_count_label->setText(
        T("brasket.xtalk_count", {{QStringLiteral("n"), QString::number(_active_xtalk_list()->count())}}));
}

void FilePanel::_switch_xtalk_tab(const QString& mode) {
    // Assigned before the count is refreshed, because _update_xtalk_count finds its list through
    // the mode and would otherwise show the count of the tab just left.
    _xtalk_mode = mode;
    const bool fext = mode == QLatin1String("fext");
    _xtalk_stack->setCurrentIndex(fext ? 0 : 1);
    _update_xtalk_count();
    _fext_tab_btn->setStyleSheet(fext ? _xtalk_active_style : _xtalk_inactive_style);
    _next_tab_btn->setStyleSheet(fext ? _xtalk_inactive_style : _xtalk_active_style);
}

// ---------------------------------------------------------------- getters and setters

QString FilePanel::get_result_dir() const { return support::py_strip(_result_dir_edit->text()); }
// Like the other text getters, returns the field after py_strip, while amplitude_changed carries
// the text as it stands in the field. An empty field gives an empty string, not a default.
QString FilePanel::get_av() const { return support::py_strip(_av_edit->text()); }
QString FilePanel::get_afe() const { return support::py_strip(_afe_edit->text()); }
QString FilePanel::get_ane() const { return support::py_strip(_ane_edit->text()); }
QString FilePanel::get_calibration_step() const { return support::py_strip(_cal_step_edit->text()); }
QString FilePanel::get_pass_threshold() const { return support::py_strip(_pass_threshold_edit->text()); }

// Setting a different text fires textChanged and with it override_field_changed, but not
// editingFinished, so this setter causes no files_changed. The setters below likewise notify
// through textChanged alone.
void FilePanel::set_result_dir(const QString& value) { _result_dir_edit->setText(value); }
void FilePanel::set_av(const QString& value) { _av_edit->setText(value); }
void FilePanel::set_afe(const QString& value) { _afe_edit->setText(value); }
void FilePanel::set_ane(const QString& value) { _ane_edit->setText(value); }
void FilePanel::set_calibration_step(const QString& value) { _cal_step_edit->setText(value); }
void FilePanel::set_pass_threshold(const QString& value) { _pass_threshold_edit->setText(value); }

// Reads the full path from the item's data, as the visible text is just the file name. The result
// follows the row order.
QStringList FilePanel::get_fext_files() const {
    QStringList out;
    for (int i = 0; i < _fext_list->count(); ++i)
        out << path_text(_fext_list->item(i)->data(Qt::UserRole).toString());
    return out;
}

QStringList FilePanel::get_next_files() const {
    QStringList out;
    for (int i = 0; i < _next_list->count(); ++i)
        out << path_text(_next_list->item(i)->data(Qt::UserRole).toString());
    return out;
}

// Accepts the path without checking that the file exists. The path is stored before the hint is
// updated, because _update_calibration_hint reads _config_path, and both are done before the
// signals, so a slot that asks the panel sees the new state. files_changed comes first, then
// config_file_changed with the path.
void FilePanel::set_config_file(const QString& path) {
    const QString p = path_text(path);
    _config_path = p;
    _config_edit->setText(file_name(p));
    _config_edit->setToolTip(p);
    _settings->set_path(Keys::KEY_LAST_CONFIG, p);
    _update_calibration_hint();
    emit files_changed();
    emit config_file_changed(p);
}

// Works like set_config_file, but has no dependent hint to refresh and no signal of its own beyond
// files_changed.
void FilePanel::set_thru_file(const QString& path) {
    const QString p = path_text(path);
    _thru_path = p;
    _thru_edit->setText(file_name(p));
    _thru_edit->setToolTip(p);
    _settings->set_path(Keys::KEY_LAST_THRU, p);
    emit files_changed();
}

// Replaces the whole list. Unlike _add_snp_files it keeps duplicates and the caller's order, and
// an empty list of paths simply empties the widget. The new rows must be in place before the lists
// are saved, since saving reads them back from the widgets.
void FilePanel::_set_xtalk_files(QListWidget* list_widget, const QStringList& paths) {
    list_widget->clear();
    for (const QString& p : paths)
        _add_snp_item(list_widget, path_text(p));
    _update_xtalk_count();
    _persist_xtalk_lists();
    emit files_changed();
}

void FilePanel::set_fext_files(const QStringList& paths) { _set_xtalk_files(_fext_list, paths); }
void FilePanel::set_next_files(const QStringList& paths) { _set_xtalk_files(_next_list, paths); }

// ---------------------------------------------------------------- case selection

void FilePanel::update_case_info(int total, const QList<int>& selected) {
    if (total <= 0) {
        _case_info_label->setVisible(false);
        _case_cb_container->setVisible(false);
        return;
    }
    // The old boxes leave the layout now but are destroyed later by the event loop, so this can
    // run safely from a slot while one of them is still emitting its signal.
    for (QCheckBox* cb : _case_checkboxes) {
        _case_cb_layout->removeWidget(cb);
        cb->deleteLater();
    }
    _case_checkboxes.clear();
    // A single case leaves nothing to choose, so no checkbox is made. get_selected_cases then
    // returns an empty list and set_selected_cases does nothing.
    if (total == 1) {
        _case_info_label->setText(T("brasket.case.single"));
        _case_info_label->setStyleSheet(case_label_style(kGreen));
        _case_info_label->setVisible(true);
        _case_cb_container->setVisible(false);
        return;
    }
    for (int i = 1; i <= total; ++i) {
        auto* cb = new QCheckBox(QStringLiteral("Case ") + QString::number(i), _case_cb_container);
        // Checked before the toggled signal is connected, so building the row emits no selection
        // change. With total 3 and selected 1 and 3, boxes 1 and 3 are ticked and the label turns
        // orange for 2 of 3.
        cb->setChecked(selected.contains(i));
        cb->setStyleSheet(kCaseBoxStyle);
        connect(cb, &QCheckBox::toggled, this, &FilePanel::_on_case_cb_toggled);
        _case_cb_layout->addWidget(cb);
        _case_checkboxes.push_back(cb);
    }
    _case_cb_container->setVisible(true);
    _update_case_label_color();
}

// Case numbers start at 1 while the vector starts at 0, so the box at index k stands for case k +
// 1. The result is in ascending order.
QList<int> FilePanel::get_selected_cases() const {
    QList<int> out;
    for (size_t k = 0; k < _case_checkboxes.size(); ++k)
        if (_case_checkboxes[k]->isChecked())
            out << static_cast<int>(k) + 1;
    return out;
}

// Derives text and colour from the boxes themselves: red for none ticked, orange for some, green
// for all. With 4 boxes, 0 ticked is red, 1 to 3 are orange and 4 is green. It expects at least
// one box, since with none it would take the red branch.
void FilePanel::_update_case_label_color() {
    const int total = static_cast<int>(_case_checkboxes.size());
    const int n = static_cast<int>(get_selected_cases().size());
    const QString t = QString::number(total);
    QString text;
    QString colour;
    if (n == 0) {
        text = T("brasket.case.none_selected", {{QStringLiteral("total"), t}});
        colour = kRed;
    } else if (n < total) {
        text = T("brasket.case.some_selected",
                 {{QStringLiteral("total"), t}, {QStringLiteral("selected"), QString::number(n)}});
        colour = kOrange;
    } else {
        text = T("brasket.case.all_selected", {{QStringLiteral("total"), t}});
        colour = kGreen;
    }
    _case_info_label->setText(text);
    _case_info_label->setStyleSheet(case_label_style(colour));
    _case_info_label->setVisible(true);
}

// Reports a user's change twice: as a list of numbers and as the text of the "z_p select"
// override. Ticking cases 1 and 3 gives "[1 3]", separated by a space; no tick gives an empty text
// and not "[]".
void FilePanel::_on_case_cb_toggled(bool) {
    _update_case_label_color();
    const QList<int> sel = get_selected_cases();
    emit case_selection_changed(sel);
    emit override_field_changed(QStringLiteral("z_p select"),
                                sel.isEmpty() ? QString()
                                              : QStringLiteral("[") + join_numbers(sel, QStringLiteral(" ")) +
                                                    QStringLiteral("]"));
}

// An empty list means all cases here, and a number beyond the last box is ignored. With 3 boxes,
// {2, 5} leaves only case 2 ticked and {} ticks all three. Nothing happens while there are no
// boxes.
void FilePanel::set_selected_cases(const QList<int>& cases) {
    if (_case_checkboxes.empty())
        return;
    const std::set<int> wanted(cases.begin(), cases.end());
    const bool all = cases.isEmpty();
    for (size_t k = 0; k < _case_checkboxes.size(); ++k) {
        QCheckBox* cb = _case_checkboxes[k];
        const bool on = all || wanted.count(static_cast<int>(k) + 1) > 0;
        if (cb->isChecked() != on) {
            // Keeps _on_case_cb_toggled from running for each box that changes. Listeners get the
            // single case_selection_changed below with the final selection, and no
            // override_field_changed for the states in between.
            const QSignalBlocker block(cb);
            cb->setChecked(on);
        }
    }
    emit case_selection_changed(get_selected_cases());
}

// Removes the boxes as well as hiding them, so get_selected_cases returns an empty list
// afterwards. No signal is emitted.
void FilePanel::clear_case_info() {
    _case_info_label->setVisible(false);
    _case_cb_container->setVisible(false);
    for (QCheckBox* cb : _case_checkboxes) {
        _case_cb_layout->removeWidget(cb);
        cb->deleteLater();
    }
    _case_checkboxes.clear();
}

// ---------------------------------------------------------------- calibration and noise

bool FilePanel::is_calibration_mode() const { return _calibration_cb->isChecked(); }

// Goes through the checkbox, so a real change runs _on_calibration_toggled just as a click does.
// Asking for the present state emits nothing.
void FilePanel::set_calibration_mode(bool enabled) {
    if (_calibration_cb->isChecked() != enabled)
        _calibration_cb->setChecked(enabled);
}

// Switching on leaves the noise row to _update_calibration_hint, which looks at the configuration
// first; switching off hides it in any case. The widgets are settled before calibration_toggled
// goes out.
void FilePanel::_on_calibration_toggled(bool checked) {
    _calibration_hint->setVisible(checked);
    _cal_step_label->setVisible(checked);
    _cal_step_edit->setVisible(checked);
    _pass_threshold_label->setVisible(checked);
    _pass_threshold_edit->setVisible(checked);
    if (checked)
        _update_calibration_hint();
    else
        _set_noise_row_visible(false);
    emit calibration_toggled(checked);
}

// Called whenever an input of its decision may change: the checkbox, the configuration path or the
// language. It returns early while calibration is off, because the hint and the noise row are
// hidden then.
void FilePanel::_update_calibration_hint() {
    if (!_calibration_cb->isChecked())
        return;
    // The tests run from left to right: without a path or without the file, the detection is not
    // called and the legacy hint is used.
    const bool psdrxcal = _config_path && exists(*_config_path) &&
                          tolvane::detect_psdrxcal_trigger(*_config_path, true);
    _calibration_hint->setText(psdrxcal ? T("brasket.cal_hint.psdrxcal") : T("brasket.cal_hint.rx_cal_legacy"));
    _set_noise_row_visible(psdrxcal);
}

// Changes visibility alone; _noise_path keeps its value while the row is hidden.
void FilePanel::_set_noise_row_visible(bool visible) {
    _noise_label->setVisible(visible);
    _noise_edit->setVisible(visible);
    _noise_btn->setVisible(visible);
    _noise_clear_btn->setVisible(visible);
}

// No value empties the field and the member, and a path fills both and is remembered in the
// settings. files_changed follows in either case.
void FilePanel::set_noise_file(const std::optional<QString>& path) {
    if (!path) {
        _noise_path.reset();
        _noise_edit->clear();
        _noise_edit->setToolTip(QString());
    } else {
        const QString p = path_text(*path);
        _noise_path = p;
        _noise_edit->setText(file_name(p));
        _noise_edit->setToolTip(p);
        _settings->set_path(Keys::KEY_LAST_NOISE, p);
    }
    emit files_changed();
}

void FilePanel::_browse_noise(bool) {
    // Tries the last noise file, then the last through file, and _resolve_start_dir supplies the
    // default folder when neither is stored.
    std::optional<QString> remembered = _settings->get_path(Keys::KEY_LAST_NOISE);
    if (!remembered)
        remembered = _settings->get_path(Keys::KEY_LAST_THRU);
    const QString start = _resolve_start_dir(remembered, default_snp_dir());
    const QString answer = widget_helpers::get_open_file_name(this, T("brasket.dlg.select_noise"), start,
                                                              T("brasket.filter.snp"));
    // An empty answer means that the dialog was cancelled; the present file stays and no signal is
    // sent.
    if (answer.isEmpty())
        return;
    set_noise_file(answer);
}

// ---------------------------------------------------------------- file dialogs

QString FilePanel::_resolve_start_dir(const std::optional<QString>& saved, const QString& default_dir) {
    // Turns a remembered file or folder into a folder that exists now. A stored "/data/run/a.s4p"
    // gives "/data/run" even if the file itself is gone; if that folder is gone too, the default
    // is returned.
    if (!saved)
        return default_dir;
    const QString p = path_text(*saved);
    const QString folder = QFileInfo(p).isDir() ? p : parent_dir(p);
    return QFileInfo(folder).isDir() ? path_text(folder) : default_dir;
}

// Follows the same steps and order as set_config_file, except that the tooltip shows the dialog's
// answer in the form in which it came. A change to one of the two usually belongs in the other.
void FilePanel::_browse_config(bool) {
    const QString start = _resolve_start_dir(_settings->get_path(Keys::KEY_LAST_CONFIG), default_config_dir());
    const QString answer = widget_helpers::get_open_file_name(this, T("brasket.dlg.select_config"), start,
                                                              T("brasket.filter.config"));
    if (answer.isEmpty())
        return;
    const QString p = path_text(answer);
    _config_path = p;
    _config_edit->setText(file_name(p));
    _config_edit->setToolTip(answer);
    _settings->set_path(Keys::KEY_LAST_CONFIG, p);
    _update_calibration_hint();
    emit files_changed();
    emit config_file_changed(p);
}

// The counterpart of set_thru_file for a path picked by the user; a cancelled dialog changes
// nothing.
void FilePanel::_browse_thru(bool) {
    const QString start = _resolve_start_dir(_settings->get_path(Keys::KEY_LAST_THRU), default_snp_dir());
    const QString answer = widget_helpers::get_open_file_name(this, T("brasket.dlg.select_thru"), start,
                                                              T("brasket.filter.snp"));
    if (answer.isEmpty())
        return;
    const QString p = path_text(answer);
    _thru_path = p;
    _thru_edit->setText(file_name(p));
    _thru_edit->setToolTip(answer);
    _settings->set_path(Keys::KEY_LAST_THRU, p);
    emit files_changed();
}

// Opens at the folder in the field if it exists, otherwise at the folder of the configuration
// file. If neither is there, start stays empty and the dialog gets no folder from the panel.
void FilePanel::_browse_result_dir(bool) {
    const QString current = support::py_strip(_result_dir_edit->text());
    QString start;
    if (!current.isEmpty() && QFileInfo(current).isDir())
        start = current;
    if (start.isEmpty()) {
        const std::optional<QString> config = get_config_file();
        if (config && exists(*config))
            start = parent_dir(*config);
    }
    const QString answer =
        widget_helpers::get_existing_directory(this, T("brasket.dlg.select_result_dir"), start);
    if (answer.isEmpty())
        return;
    // Setting the text triggers override_field_changed through textChanged, but editingFinished
    // does not fire for text set by code, so files_changed is emitted by hand.
    _result_dir_edit->setText(answer);
    emit files_changed();
}

// ---------------------------------------------------------------- crosstalk lists

void FilePanel::_add_snp_item(QListWidget* list_widget, const QString& full_path) {
    // The row shows the short name, and the full path goes into Qt::UserRole, where the getters
    // and the duplicate check read it. The list widget takes ownership of the item.
    auto* item = new QListWidgetItem(support::path_name(full_path));
    item->setData(Qt::UserRole, full_path);
    item->setToolTip(full_path);
    list_widget->addItem(item);
}

// Appends to the given list and keeps its present rows. Both crosstalk lists share the one
// remembered folder, so a choice made for FEXT also sets where the NEXT dialog opens.
void FilePanel::_add_snp_files(QListWidget* list_widget) {
    const QString start = _resolve_start_dir(_settings->get_path(Keys::KEY_LAST_FEXT_DIR), default_snp_dir());
    const QStringList chosen = widget_helpers::get_open_file_names(this, T("brasket.dlg.select_snp"), start,
                                                                   T("brasket.filter.snp"));
    for (const QString& path : chosen) {
        // A row written by an earlier start (native separators) and the dialog's
        // answer ("/" separators) name one file: compare in one form.
        const QString key = same_file_key(path);
        bool listed = false;
        // Stops at the first match. Rows added earlier in this same loop are compared too, so a
        // file that appears twice in one answer is added once.
        for (int i = 0; i < list_widget->count() && !listed; ++i)
            listed = same_file_key(list_widget->item(i)->data(Qt::UserRole).toString()) == key;
        if (!listed)
            _add_snp_item(list_widget, path);
    }
    if (!chosen.isEmpty())
        _settings->set_path(Keys::KEY_LAST_FEXT_DIR, parent_dir(chosen.first()));
    _update_xtalk_count();
    _persist_xtalk_lists();
    emit files_changed();
}

// Works on a copy of the selection, so removing rows does not disturb the loop. The row number is
// looked up anew for each item because earlier removals shift the rows below. takeItem hands
// ownership back, hence the delete.
void FilePanel::_del_selected(QListWidget* list_widget) {
    const QList<QListWidgetItem*> selected = list_widget->selectedItems();
    for (QListWidgetItem* item : selected)
        delete list_widget->takeItem(list_widget->row(item));
    _update_xtalk_count();
    _persist_xtalk_lists();
    emit files_changed();
}

// Clearing the widget deletes its items. The empty list is saved at once, so the files do not
// return at the next start.
void FilePanel::_clear_list(QListWidget* list_widget) {
    list_widget->clear();
    _update_xtalk_count();
    _persist_xtalk_lists();
    emit files_changed();
}

// ---------------------------------------------------------------- persistence

QString FilePanel::_list_text(const QStringList& paths) const { return paths.join(QLatin1Char('\n')); }

// Writes both lists whichever one changed, read back from the widgets. The paths of a list are
// joined by line breaks, and _restore_from_settings splits at the same character, so the two must
// change together.
void FilePanel::_persist_xtalk_lists() {
    _settings->set(Keys::KEY_LAST_FEXT_FILES, _list_text(get_fext_files()));
    _settings->set(Keys::KEY_LAST_NEXT_FILES, _list_text(get_next_files()));
}

// Writes the paths that are set and leaves the stored value alone where the panel has none. The
// crosstalk lists have no such exception: an empty list is written as an empty text.
void FilePanel::save_to_settings() {
    if (_config_path)
        _settings->set_path(Keys::KEY_LAST_CONFIG, _config_path);
    if (_thru_path)
        _settings->set_path(Keys::KEY_LAST_THRU, _thru_path);
    if (_noise_path)
        _settings->set_path(Keys::KEY_LAST_NOISE, _noise_path);
    _persist_xtalk_lists();
}

// Each row ties a settings key to the member and the field it fills, so one loop serves all three
// files. The pointers refer to members of this panel and are used only within this call.
void FilePanel::_restore_from_settings() {
    const struct {
        const char* key;
        std::optional<QString>* path;
        QLineEdit* edit;
    } singles[] = {
        {Keys::KEY_LAST_CONFIG, &_config_path, _config_edit},
        {Keys::KEY_LAST_THRU, &_thru_path, _thru_edit},
        {Keys::KEY_LAST_NOISE, &_noise_path, _noise_edit},
    };
    for (const auto& s : singles) {
        const std::optional<QString> stored = _settings->get_path(s.key);
        if (!stored)
            continue;
        const QString p = path_text(*stored);
        // A file that has gone since the last start is passed over: its member stays empty, and
        // the stored value is not touched here.
        if (!exists(p))
            continue;
        *s.path = p;
        s.edit->setText(file_name(p));
        s.edit->setToolTip(p);
    }
    const struct {
        const char* key;
        QListWidget* list;
    } lists[] = {{Keys::KEY_LAST_FEXT_FILES, _fext_list}, {Keys::KEY_LAST_NEXT_FILES, _next_list}};
    for (const auto& l : lists) {
        const QString raw = _settings->get(l.key);
        if (raw.isEmpty())
            continue;
        for (const QString& piece : raw.split(QLatin1Char('\n'))) {
            // Blank pieces and files that no longer exist are dropped from the widget. The stored
            // text keeps them until the lists are next saved.
            const QString entry = support::py_strip(piece);
            if (entry.isEmpty() || !exists(entry))
                continue;
            _add_snp_item(l.list, entry);
        }
    }
    // _retranslate ran while the lists were still empty, so the count has to be refreshed once the
    // rows are in.
    _update_xtalk_count();
}

// ---------------------------------------------------------------- reset

void FilePanel::clear_all() {
    // Empties widgets and members together, so that no path outlives the name shown for it. Fields
    // whose textChanged is connected report the empty text to their listeners as they are cleared,
    // before files_changed is sent.
    _config_edit->clear();
    _config_edit->setToolTip(QString());
    _config_path.reset();
    _thru_edit->clear();
    _thru_edit->setToolTip(QString());
    _thru_path.reset();
    _noise_edit->clear();
    _noise_edit->setToolTip(QString());
    _noise_path.reset();
    _av_edit->clear();
    _afe_edit->clear();
    _ane_edit->clear();
    _fext_list->clear();
    _next_list->clear();
    _result_dir_edit->clear();
    _cal_step_edit->clear();
    _pass_threshold_edit->clear();
    // Unchecking runs _on_calibration_toggled, which hides the calibration fields and the noise
    // row and emits calibration_toggled.
    if (_calibration_cb->isChecked())
        _calibration_cb->setChecked(false);
    _update_xtalk_count();
    // The stored paths are overwritten explicitly, because save_to_settings skips a path that is
    // not set and would leave the old file to be restored at the next start. The remembered
    // crosstalk folder is kept, so its dialog still opens there.
    _settings->set(Keys::KEY_LAST_CONFIG, QString());
    _settings->set(Keys::KEY_LAST_THRU, QString());
    _settings->set(Keys::KEY_LAST_NOISE, QString());
    _persist_xtalk_lists();
    emit files_changed();
    clear_case_info();
}

}  // namespace brasket

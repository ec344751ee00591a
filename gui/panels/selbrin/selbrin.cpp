/*
 * Builds the engine configuration form and keeps three parties in step: the user, the stored
 * settings and a remote-control callback. The widgets themselves hold the current values, so the
 * getters and the save step read them straight from the form. A user change travels from a widget
 * signal to the callback, while a remote setter writes the widget with its signals blocked and a
 * shared flag raised, so that the value isn't echoed back. Construction has a fixed order: the
 * widgets must exist before they are connected, filled from the settings and given their
 * translated texts.
 */
#include "gui/panels/selbrin/selbrin.h"

#include "core/support/path_text.h"

#include "core/gorsand/gorsand.h"
#include "core/support/text.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/helpers/dialogs.h"
#include "utils/app_paths/app_paths.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QtDebug>
#include <algorithm>
#include <climits>

namespace selbrin {

using i18n::T;
using Keys = gorsand::SettingsManager;

namespace {

// The engine script that a stored folder may hold.
const QString kScriptName = QStringLiteral("com_ieee8023_4p14p0.m");

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Clears the echo guard on every way out of a remote setter.
struct SyncGuard {
    // The destructor writes false rather than the earlier value, so guards on the same flag must
    // not be nested: the end of an inner one would reopen reporting while the outer setter is
    // still at work.
    explicit SyncGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~SyncGuard() { flag_ = false; }
    bool& flag_;
};

// Saturates instead of wrapping. A stored 4294967416 (2^32 + 120) would become a plausible 120
// under a plain cast; here it becomes INT_MAX, which the spin box then cuts to its own maximum.
int clamp_int(long long v) {
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Splits a normalised path text into its anchor (drive and root) and the rest.
std::pair<QString, QString> split_anchor(const QString& p) {
    const QChar sep = kWindows ? QLatin1Char('\\') : QLatin1Char('/');
    qsizetype i = 0;
    QString anchor;
    // A drive letter counts as part of the anchor even without a root after it: on Windows
    // "C:\a\b" splits into "C:\" and "a\b", but "C:a" into "C:" and "a".
    if (kWindows && p.size() >= 2 && p.at(1) == QLatin1Char(':') && p.at(0).isLetter()) {
        anchor = p.left(2);
        i = 2;
    }
    // At most one separator joins the anchor. "/usr/lib" gives "/" and "usr/lib"; a relative path
    // keeps an empty anchor.
    if (i < p.size() && p.at(i) == sep)
        anchor += sep, ++i;
    return {anchor, p.mid(i)};
}

// The parent of a path text as written by path_text.
QString parent_text(const QString& p) {
    const auto [anchor, rest] = split_anchor(p);
    // Nothing is left to cut off, so a root is its own parent ("/" stays "/"), while an empty text
    // and "." both give ".".
    if (rest.isEmpty() || rest == QLatin1String("."))
        return p.isEmpty() ? QStringLiteral(".") : (anchor.isEmpty() ? QStringLiteral(".") : anchor);
    const QChar sep = kWindows ? QLatin1Char('\\') : QLatin1Char('/');
    const qsizetype cut = rest.lastIndexOf(sep);
    // A single component has the anchor as its parent: "/opt" gives "/", and a bare "run.exe"
    // gives ".".
    if (cut < 0)
        return anchor.isEmpty() ? QStringLiteral(".") : anchor;
    // The anchor was split off first, so the cut can't eat the root: "/opt/engine/run.exe" becomes
    // "/" + "opt/engine".
    return anchor + rest.left(cut);
}

QString home_text() { return QDir::toNativeSeparators(QDir::homePath()); }

}  // namespace

const QString& resources_dir() {
    static const QString dir = QDir::toNativeSeparators(app_paths::get_resources_dir());
    return dir;
}

QString path_text(const QString& text) { return support::path_text(text); }

// The first strings are lookup keys for _edit_named, not mere labels. A new path field needs an
// entry here and a branch there, otherwise _field_for_edit finds no match and the choice goes
// unreported.
const std::vector<std::pair<QString, QString>>& ConfigPanel::_PATH_FIELD_MAP() {
    static const std::vector<std::pair<QString, QString>> map{
        {QStringLiteral("_exe_edit"), QStringLiteral("exe_path")},
        {QStringLiteral("_mcr_edit"), QStringLiteral("mcr_path")},
        {QStringLiteral("_matlab_edit"), QStringLiteral("matlab_exe")},
        {QStringLiteral("_script_edit"), QStringLiteral("script_file")},
    };
    return map;
}

// The settings object is kept as a plain pointer and not owned; it must still exist whenever
// save_to_settings or _restore_from_settings runs.
ConfigPanel::ConfigPanel(gorsand::SettingsManager& settings, QWidget* parent)
    : QWidget(parent), _settings(&settings) {
    _syncing_from_scpi = false;
    _scpi_callback = nullptr;
    _init_ui();
    _connect_signals();
    // The signals are already connected here, so restored values do reach _notify_scpi. They go no
    // further because the callback is still empty at this point.
    _restore_from_settings();
    _retranslate();
    connect(i18n::translator(), &i18n::Translator::language_changed, this,
            &ConfigPanel::_retranslate);
}

// ---------------------------------------------------------------- construction

void ConfigPanel::_init_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    layout->addWidget(_build_mode_group());
    layout->addWidget(_build_exe_group());
    layout->addWidget(_build_matlab_group());
    layout->addWidget(_build_general_group());
    layout->addStretch();
}

QGroupBox* ConfigPanel::_build_mode_group() {
    _mode_group_box = new QGroupBox(this);
    auto* layout = new QHBoxLayout(_mode_group_box);
    layout->setContentsMargins(8, 8, 8, 8);
    _mode_exe_radio = new QRadioButton(_mode_group_box);
    _mode_matlab_radio = new QRadioButton(_mode_group_box);
    // The group makes the two radio buttons exclusive and gives a single signal for both, which
    // _connect_signals uses for mode changes.
    _mode_group = new QButtonGroup(this);
    _mode_group->addButton(_mode_exe_radio, 0);
    _mode_group->addButton(_mode_matlab_radio, 1);
    _mode_exe_radio->setChecked(true);
    layout->addWidget(_mode_exe_radio);
    layout->addWidget(_mode_matlab_radio);
    layout->addStretch();
    return _mode_group_box;
}

// Both widgets start without a parent; _make_row_widget must take them into a layout, which hands
// their ownership to the row. The edit is read-only, so its text changes through the browse
// dialogs, the restore step or the remote setters, not by typing.
std::pair<QLineEdit*, QPushButton*> ConfigPanel::_make_path_row() {
    auto* edit = new QLineEdit();
    edit->setReadOnly(true);
    auto* btn = new QPushButton();
    btn->setFixedWidth(70);
    return {edit, btn};
}

// Adding the widgets to the row's layout makes the row their parent. The row itself has no parent
// until the caller's form layout adopts it.
QWidget* ConfigPanel::_make_row_widget(QLineEdit* edit, QPushButton* btn) {
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit);
    layout->addWidget(btn);
    return row;
}

QGroupBox* ConfigPanel::_build_exe_group() {
    _exe_group_box = new QGroupBox(this);
    auto* form = new QFormLayout(_exe_group_box);
    form->setContentsMargins(8, 8, 8, 8);
    // The members must be assigned before the row is built from them, as the row takes the
    // pointers by value.
    std::tie(_exe_edit, _exe_btn) = _make_path_row();
    _exe_label = new QLabel(_exe_group_box);
    form->addRow(_exe_label, _make_row_widget(_exe_edit, _exe_btn));
    std::tie(_mcr_edit, _mcr_btn) = _make_path_row();
    _mcr_label = new QLabel(_exe_group_box);
    form->addRow(_mcr_label, _make_row_widget(_mcr_edit, _mcr_btn));
    return _exe_group_box;
}

QGroupBox* ConfigPanel::_build_matlab_group() {
    _matlab_group_box = new QGroupBox(this);
    _matlab_group_box->setEnabled(false);  // mode A is selected at construction
    auto* form = new QFormLayout(_matlab_group_box);
    form->setContentsMargins(8, 8, 8, 8);
    std::tie(_matlab_edit, _matlab_btn) = _make_path_row();
    _matlab_label = new QLabel(_matlab_group_box);
    form->addRow(_matlab_label, _make_row_widget(_matlab_edit, _matlab_btn));
    std::tie(_script_edit, _script_btn) = _make_path_row();
    _script_label = new QLabel(_matlab_group_box);
    form->addRow(_script_label, _make_row_widget(_script_edit, _script_btn));
    return _matlab_group_box;
}

QGroupBox* ConfigPanel::_build_general_group() {
    _general_group_box = new QGroupBox(this);
    auto* form = new QFormLayout(_general_group_box);
    form->setContentsMargins(8, 8, 8, 8);

    _close_figures_cb = new QCheckBox(_general_group_box);
    form->addRow(_close_figures_cb);
    _clear_results_cb = new QCheckBox(_general_group_box);
    form->addRow(_clear_results_cb);

    auto* quiet_row = new QHBoxLayout();
    _quiet_spin = new QSpinBox();
    // The range has to be set before a value is: a spin box starts with 0 to 99 and would cut a
    // restored 120 to 99. It also bounds remote input, as setValue clamps.
    _quiet_spin->setRange(10, 600);
    _quiet_spin->setFixedWidth(100);
    quiet_row->addWidget(_quiet_spin);
    _quiet_hint_label = new QLabel();
    quiet_row->addWidget(_quiet_hint_label);
    quiet_row->addStretch();
    auto* quiet_box = new QWidget(_general_group_box);
    quiet_box->setLayout(quiet_row);
    _quiet_time_label = new QLabel(_general_group_box);
    form->addRow(_quiet_time_label, quiet_box);

    _scpi_autostart_cb = new QCheckBox(_general_group_box);
    form->addRow(_scpi_autostart_cb);

    auto* port_row = new QHBoxLayout();
    _scpi_port_spin = new QSpinBox();
    // The lower bound keeps the choice out of the port numbers below 1024, which many systems
    // reserve for privileged processes; the upper one is the largest TCP port.
    _scpi_port_spin->setRange(1024, 65535);
    _scpi_port_spin->setFixedWidth(100);
    port_row->addWidget(_scpi_port_spin);
    port_row->addStretch();
    auto* port_box = new QWidget(_general_group_box);
    port_box->setLayout(port_row);
    _scpi_port_label = new QLabel(_general_group_box);
    form->addRow(_scpi_port_label, port_box);

    auto* parallel_row = new QHBoxLayout();
    _parallel_spin = new QSpinBox();
    _parallel_spin->setRange(1, 16);
    _parallel_spin->setFixedWidth(100);
    parallel_row->addWidget(_parallel_spin);
    _parallel_hint_label = new QLabel();
    _parallel_hint_label->setStyleSheet(QStringLiteral("QLabel{color:#666; font-size:11px;}"));
    parallel_row->addWidget(_parallel_hint_label);
    parallel_row->addStretch();
    auto* parallel_box = new QWidget(_general_group_box);
    parallel_box->setLayout(parallel_row);
    _parallel_label = new QLabel(_general_group_box);
    form->addRow(_parallel_label, parallel_box);

    return _general_group_box;
}

// The language argument is ignored because T looks up the texts itself. Captions, hints and
// placeholders are replaced, but the path texts and the chosen values stay as they are. A new
// widget with visible text needs a line here, or it stays blank.
void ConfigPanel::_retranslate(const QString&) {
    _mode_group_box->setTitle(T("selbrin.group.mode"));
    _mode_exe_radio->setText(T("selbrin.radio.mode_a"));
    _mode_matlab_radio->setText(T("selbrin.radio.mode_b"));
    _exe_group_box->setTitle(T("selbrin.group.mode_a"));
    _exe_label->setText(T("selbrin.label.exe"));
    _exe_edit->setPlaceholderText(T("selbrin.placeholder.exe"));
    _mcr_label->setText(T("selbrin.label.mcr"));
    _mcr_edit->setPlaceholderText(T("selbrin.placeholder.mcr"));
    _matlab_group_box->setTitle(T("selbrin.group.mode_b"));
    _matlab_label->setText(T("selbrin.label.matlab"));
    _matlab_edit->setPlaceholderText(T("selbrin.placeholder.matlab"));
    _script_label->setText(T("selbrin.label.script_dir"));
    _script_edit->setPlaceholderText(T("selbrin.placeholder.script_dir"));
    _general_group_box->setTitle(T("selbrin.group.general"));
    _close_figures_cb->setText(T("selbrin.cb.close_figures"));
    _clear_results_cb->setText(T("selbrin.cb.clear_results"));
    _quiet_time_label->setText(T("selbrin.label.quiet_time"));
    _quiet_spin->setSuffix(T("selbrin.suffix.seconds"));
    _quiet_hint_label->setText(T("selbrin.quiet_hint"));
    _scpi_autostart_cb->setText(T("selbrin.cb.scpi_autostart"));
    _scpi_port_label->setText(T("selbrin.label.scpi_port"));
    _parallel_label->setText(T("selbrin.label.parallel"));
    _parallel_hint_label->setText(T("selbrin.parallel_hint"));
    const QString browse = T("common.btn.browse");
    for (QPushButton* b : {_exe_btn, _mcr_btn, _matlab_btn, _script_btn})
        b->setText(browse);
}

// ---------------------------------------------------------------- getters, persistence

namespace {
// A blank edit means "not set" and gives nullopt rather than an empty path. Other text is
// normalised on reading, so the result can differ from what is shown: a remote "C:/a//b" is
// displayed as given but reads back as "C:\a\b" on Windows.
std::optional<QString> edit_path(const QLineEdit* edit) {
    const QString text = support::py_strip(edit->text());
    if (text.isEmpty())
        return std::nullopt;
    return path_text(text);
}
}  // namespace

// The two buttons are exclusive, so an unchecked first button implies the second mode.
QString ConfigPanel::get_exec_mode() const {
    return _mode_exe_radio->isChecked() ? QStringLiteral("exe") : QStringLiteral("matlab");
}
std::optional<QString> ConfigPanel::get_exe_path() const { return edit_path(_exe_edit); }
std::optional<QString> ConfigPanel::get_mcr_path() const { return edit_path(_mcr_edit); }
std::optional<QString> ConfigPanel::get_matlab_exe() const { return edit_path(_matlab_edit); }
std::optional<QString> ConfigPanel::get_script_file() const { return edit_path(_script_edit); }
int ConfigPanel::get_parallel_cases() const { return _parallel_spin->value(); }
bool ConfigPanel::get_close_figures() const { return _close_figures_cb->isChecked(); }
int ConfigPanel::get_quiet_seconds() const { return _quiet_spin->value(); }

// No method of the panel calls this, so changes in the widgets are not stored until the owner
// does. Unset paths are passed on as nullopt.
void ConfigPanel::save_to_settings() {
    _settings->set_exec_mode(get_exec_mode());
    _settings->set_path(Keys::KEY_EXE_PATH, get_exe_path());
    _settings->set_path(Keys::KEY_MCR_PATH, get_mcr_path());
    _settings->set_path(Keys::KEY_MATLAB_EXE, get_matlab_exe());
    // Despite the key's name, the value written is the path of the script file.
    // _restore_from_settings accepts both a file and a folder under this key.
    _settings->set_path(Keys::KEY_SCRIPT_DIR, get_script_file());
    _settings->set_bool(Keys::KEY_CLOSE_FIGURES, get_close_figures());
    _settings->set_bool(Keys::KEY_CLEAR_RESULTS, _clear_results_cb->isChecked());
    _settings->set_int(Keys::KEY_QUIET_SECONDS, get_quiet_seconds());
    _settings->set_bool(Keys::KEY_SCPI_AUTOSTART, _scpi_autostart_cb->isChecked());
    _settings->set_int(Keys::KEY_SCPI_PORT, _scpi_port_spin->value());
    _settings->set_int(Keys::KEY_PARALLEL_CASES, _parallel_spin->value());
}

// An absent setting leaves the edit as it is. The path is not checked for existence here, unlike
// the script path in _restore_from_settings.
void ConfigPanel::_restore_path(QLineEdit* edit, const QString& key) {
    const std::optional<QString> p = _settings->get_path(key);
    if (p)
        edit->setText(path_text(*p));
}

void ConfigPanel::_restore_from_settings() {
    // The form is built in exe mode, so just the other mode needs action. setChecked doesn't raise
    // buttonClicked, so _on_mode_changed won't run and the two group boxes are switched by hand.
    if (_settings->get_exec_mode() == QLatin1String("matlab")) {
        _mode_matlab_radio->setChecked(true);
        _exe_group_box->setEnabled(false);
        _matlab_group_box->setEnabled(true);
    }
    _restore_path(_exe_edit, Keys::KEY_EXE_PATH);
    _restore_path(_mcr_edit, Keys::KEY_MCR_PATH);
    _restore_path(_matlab_edit, Keys::KEY_MATLAB_EXE);

    std::optional<QString> script = _settings->get_path(Keys::KEY_SCRIPT_DIR);
    if (script) {
        QString p = path_text(*script);
        // A stored folder is turned into the script inside it: "/opt/engine" becomes
        // "/opt/engine/com_ieee8023_4p14p0.m" if that file exists, and is dropped if not.
        if (QFileInfo(p).isDir()) {
            const QString inside = path_text(p + QLatin1Char('/') + kScriptName);
            if (QFileInfo(inside).isFile())
                script = inside;
            else
                script.reset();
        } else {
            script = p;
        }
    }
    // A stored file that has since disappeared is not shown. The edit then stays empty, and unless
    // another script is chosen the next save stores no path.
    if (script && QFileInfo(*script).isFile())
        _script_edit->setText(*script);

    _close_figures_cb->setChecked(_settings->get_bool(Keys::KEY_CLOSE_FIGURES, true));
    _clear_results_cb->setChecked(_settings->get_bool(Keys::KEY_CLEAR_RESULTS, true));
    // Two limits apply in turn: clamp_int fits the number into an int, then the spin box fits it
    // into its range. A stored 5 shows as 10, and the next save writes 10.
    _quiet_spin->setValue(clamp_int(_settings->get_int(Keys::KEY_QUIET_SECONDS, 120)));
    _scpi_autostart_cb->setChecked(_settings->get_bool(Keys::KEY_SCPI_AUTOSTART, false));
    _scpi_port_spin->setValue(clamp_int(_settings->get_int(Keys::KEY_SCPI_PORT, 5026)));
    _parallel_spin->setValue(clamp_int(_settings->get_int(Keys::KEY_PARALLEL_CASES, 1)));
}

// ---------------------------------------------------------------- user changes, remote control

void ConfigPanel::_connect_signals() {
    // buttonClicked comes once per click and not from setChecked. The toggled signal would fire
    // for both buttons on each switch, and for programmatic changes too.
    connect(_mode_group, &QButtonGroup::buttonClicked, this, &ConfigPanel::_on_mode_changed);
    connect(_exe_btn, &QPushButton::clicked, this, [this](bool) {
        // The texts are fetched inside the lambda, at the click, so a dialog opened after a
        // language change uses the new language.
        _browse_file(_exe_edit, T("selbrin.dlg.select_exe"), T("selbrin.filter.exe"), resources_dir());
    });
    connect(_mcr_btn, &QPushButton::clicked, this, [this](bool) {
        _browse_dir(_mcr_edit, T("selbrin.dlg.select_mcr"), DEFAULT_MCR_DIR);
    });
    connect(_matlab_btn, &QPushButton::clicked, this, [this](bool) {
        _browse_file(_matlab_edit, T("selbrin.dlg.select_matlab"), T("selbrin.filter.exe"));
    });
    connect(_script_btn, &QPushButton::clicked, this, [this](bool) {
        _browse_file(_script_edit, T("selbrin.dlg.select_script_dir"),
                     T("selbrin.filter.matlab_script"), resources_dir());
    });
    // toggled and valueChanged also fire when code changes a widget, which is why the remote
    // setters block them. These four options report to the callback but don't emit config_changed.
    connect(_close_figures_cb, &QCheckBox::toggled, this,
            [this](bool on) { _notify_scpi(QStringLiteral("close_figures"), on); });
    connect(_clear_results_cb, &QCheckBox::toggled, this,
            [this](bool on) { _notify_scpi(QStringLiteral("clear_results"), on); });
    connect(_quiet_spin, &QSpinBox::valueChanged, this,
            [this](int v) { _notify_scpi(QStringLiteral("quiet_seconds"), v); });
    connect(_parallel_spin, &QSpinBox::valueChanged, this,
            [this](int v) { _notify_scpi(QStringLiteral("parallel_cases"), v); });
}

// Replaces any earlier callback; an empty one turns reporting off.
void ConfigPanel::set_scpi_callback(ConfigSyncCallback cb) { _scpi_callback = std::move(cb); }

// Calls the callback directly, so it runs to its end before the widget's signal handler returns.
// The flag is tested first: while a remote setter is at work, nothing is reported.
void ConfigPanel::_notify_scpi(const QString& field, const QVariant& value) {
    if (_syncing_from_scpi)
        return;
    if (!_scpi_callback)
        return;
    // This runs inside Qt signal delivery, through which exceptions must not pass.
    try {
        _scpi_callback(field, value);
    } catch (...) {
        // A failing remote-control mirror must not disturb the panel.
    }
}

// Reads the radio buttons instead of its argument, so it can also be called without one. Clicking
// the mode that is already active reports it again.
void ConfigPanel::_on_mode_changed(QAbstractButton*) {
    const bool is_a = _mode_exe_radio->isChecked();
    _exe_group_box->setEnabled(is_a);
    _matlab_group_box->setEnabled(!is_a);
    // The callback gets upper-case names while get_exec_mode returns lower-case ones;
    // set_exec_mode lowers its input, so either form can be sent back to it.
    _notify_scpi(QStringLiteral("mode"), is_a ? QStringLiteral("EXE") : QStringLiteral("MATLAB"));
    emit config_changed();
}

// " EXE ", "a" and an empty text choose exe mode; any other text, even a misspelt one, chooses
// MATLAB mode.
void ConfigPanel::set_exec_mode(const QString& mode) {
    const QString m = support::py_lower(support::py_strip(mode));
    const bool is_a = m == QLatin1String("exe") || m == QLatin1String("a") || m.isEmpty();
    SyncGuard guard(_syncing_from_scpi);
    {
        const QSignalBlocker block_a(_mode_exe_radio);
        const QSignalBlocker block_b(_mode_matlab_radio);
        // An exclusive group ignores the unchecking of its checked button. When switching to
        // MATLAB the first call therefore does nothing, and the second checks its button and
        // releases the other, so both calls are needed to cover both directions.
        _mode_exe_radio->setChecked(is_a);
        _mode_matlab_radio->setChecked(!is_a);
    }
    // No click took place, so _on_mode_changed does not run and the group boxes must follow here.
    _exe_group_box->setEnabled(is_a);
    _matlab_group_box->setEnabled(!is_a);
}

// The text is shown exactly as given, with no check that the path exists; trimming and normalising
// are left to the getters.
void ConfigPanel::_set_path_edit(QLineEdit* edit, const QString& path) {
    SyncGuard guard(_syncing_from_scpi);
    const QSignalBlocker block(edit);
    edit->setText(path);  // a null or empty text empties the edit
}

void ConfigPanel::set_exe_path(const QString& path) { _set_path_edit(_exe_edit, path); }
void ConfigPanel::set_mcr_path(const QString& path) { _set_path_edit(_mcr_edit, path); }
void ConfigPanel::set_matlab_exe(const QString& path) { _set_path_edit(_matlab_edit, path); }
void ConfigPanel::set_script_file(const QString& path) { _set_path_edit(_script_edit, path); }

void ConfigPanel::set_close_figures(bool enabled) {
    // The flag silences _notify_scpi, while the blocker also keeps the change from anything else
    // connected to the check box.
    SyncGuard guard(_syncing_from_scpi);
    const QSignalBlocker block(_close_figures_cb);
    _close_figures_cb->setChecked(enabled);
}

void ConfigPanel::set_clear_results(bool enabled) {
    SyncGuard guard(_syncing_from_scpi);
    const QSignalBlocker block(_clear_results_cb);
    _clear_results_cb->setChecked(enabled);
}

// Out-of-range input is clamped silently by the spin box: 5 becomes 10 and 1000 becomes 600. A
// caller that needs the value in force must read get_quiet_seconds afterwards.
void ConfigPanel::set_quiet_seconds(int seconds) {
    SyncGuard guard(_syncing_from_scpi);
    const QSignalBlocker block(_quiet_spin);
    _quiet_spin->setValue(seconds);
}

void ConfigPanel::set_parallel_cases(int n) {
    SyncGuard guard(_syncing_from_scpi);
    const QSignalBlocker block(_parallel_spin);
    // Zero and negative counts become 1; the spin box limits the top, so 20 becomes 16.
    _parallel_spin->setValue(std::max(n, 1));
}

// ---------------------------------------------------------------- path browsing

QString ConfigPanel::_resolve_start(const QString& text, const QString& default_dir) {
    // The current path takes precedence, then the default folder, then the home folder. A folder
    // is used as it is and anything else by its parent, so "/opt/engine/run.exe" opens
    // "/opt/engine" even when the file itself is gone.
    if (!text.isEmpty()) {
        const QString p = path_text(text);
        const QString candidate = QFileInfo(p).isDir() ? p : parent_text(p);
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    // The default is returned without an existence check, unlike the candidate above.
    if (!default_dir.isEmpty())
        return default_dir;
    return home_text();
}

QLineEdit* ConfigPanel::_edit_named(const QString& attribute) const {
    if (attribute == QLatin1String("_exe_edit"))
        return _exe_edit;
    if (attribute == QLatin1String("_mcr_edit"))
        return _mcr_edit;
    if (attribute == QLatin1String("_matlab_edit"))
        return _matlab_edit;
    if (attribute == QLatin1String("_script_edit"))
        return _script_edit;
    return nullptr;
}

// Compares pointers, so it recognises just the panel's own four path edits; any other edit gives
// nullopt, and _chosen_path then skips the report.
std::optional<QString> ConfigPanel::_field_for_edit(const QLineEdit* edit) const {
    for (const auto& [attribute, field] : _PATH_FIELD_MAP()) {
        if (_edit_named(attribute) == edit)
            return field;
    }
    return std::nullopt;
}

// The edit is filled first so that the callback and the config_changed listeners already see the
// new path through the getters. No signal of the path edits is connected here, so the report has
// to be made explicitly. It carries the path as the dialog returned it, not normalised.
void ConfigPanel::_chosen_path(QLineEdit* edit, const QString& path) {
    edit->setText(path);
    if (const auto field = _field_for_edit(edit))
        _notify_scpi(*field, path);
    emit config_changed();
}

void ConfigPanel::_browse_file(QLineEdit* edit, const QString& caption, const QString& filter_str,
                               const QString& default_dir) {
    try {
        const QString start = _resolve_start(support::py_strip(edit->text()), default_dir);
        const QString path = widget_helpers::get_open_file_name(this, caption, start, filter_str);
        // An empty result means the dialog was cancelled; the old path stays and nothing is
        // reported.
        if (path.isEmpty())
            return;
        _chosen_path(edit, path);
    } catch (const std::exception& e) {
        qWarning("ConfigPanel: file selection failed: %s", e.what());
    }
}

// Works like _browse_file, with a folder dialog and therefore no file filter. An exception derived
// from std::exception ends in a log message instead of leaving the slot.
void ConfigPanel::_browse_dir(QLineEdit* edit, const QString& caption, const QString& default_dir) {
    try {
        const QString start = _resolve_start(support::py_strip(edit->text()), default_dir);
        const QString path = widget_helpers::get_existing_directory(this, caption, start);
        if (path.isEmpty())
            return;
        _chosen_path(edit, path);
    } catch (const std::exception& e) {
        qWarning("ConfigPanel: folder selection failed: %s", e.what());
    }
}

}  // namespace selbrin

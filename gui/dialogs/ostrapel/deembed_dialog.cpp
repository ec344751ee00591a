/*
 * Turns a loaded DUT network and up to two optional fixture networks into one result network that
 * can be compared, previewed and exported. Loading a DUT clears the old result, draws the DUT and,
 * when no fixture is in use, runs at once; otherwise the run waits for the button. The run stores
 * its outcome in _result, which the comparison plot and the export then read. Remote setters go
 * through the same load handlers as the file selectors, with _syncing_from_scpi raised so that
 * nothing is echoed back. Message boxes run the event loop, so handlers compare a generation count
 * after one closes before they touch shared state.
 */
#include "gui/dialogs/ostrapel/deembed_dialog.h"

#include "core/trillock/trillock.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/file_selector/file_selector.h"
#include "gui/widgets/helpers/dialogs.h"
#include "gui/widgets/helpers/start_folder.h"
#include "gui/widgets/helpers/helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>

namespace ostrapel {

using i18n::T;
using quindle::error_text;
using quindle::ExportForm;
using quindle::guarded;
using quindle::SyncFlag;
using quindle::show_error_box;

DeembedDialog::DeembedDialog(QWidget* parent, ScpiGetter scpi_getter) : quindle::NetworkToolDialog(parent) {
    setWindowTitle(T(QStringLiteral("deembed_dlg.title")));
    resize(1100, 700);
    setSizeGripEnabled(true);
    setModal(false);

    // The getter and the flag are in place before any widget exists, because _notify reads both.
    _scpi_getter = std::move(scpi_getter);
    _syncing_from_scpi = false;

    // Building starts here and not in the base constructor, where virtual hooks such as
    // _add_input_section would not yet reach this class. The connections come second because the
    // widget pointers are null until the setup has run.
    _setup_ui();
    _connect_signals();
    _finish_construction();
}

DeembedDialog::~DeembedDialog() = default;

// ---------------------------------------------------------------- frame contributions

void DeembedDialog::_add_input_section(QVBoxLayout* column) {
    // The widgets are created without a parent; the layout they are added to hands them to its
    // widget, which then deletes them.
    _dut_selector = new file_selector::SingleFileSelector(T(QStringLiteral("deembed.file.dut_label")));
    column->addWidget(_dut_selector);
    _lbl_dut_info = new QLabel(T(QStringLiteral("deembed.file.dut_info_default")));
    column->addWidget(_lbl_dut_info);

    _fixture_group = new QGroupBox(T(QStringLiteral("deembed.fixture.group_title")));
    auto* layout = new QVBoxLayout(_fixture_group);
    _chk_left = new QCheckBox(T(QStringLiteral("deembed.fixture.left_check")));
    _chk_left->setChecked(false);
    layout->addWidget(_chk_left);
    _left_selector = new file_selector::SingleFileSelector(T(QStringLiteral("deembed.fixture.left_label")));
    // Disabled explicitly: setChecked(false) on a box that is already clear emits no toggled
    // signal, so the check box would not bring its selector into step.
    _left_selector->setEnabled(false);
    layout->addWidget(_left_selector);
    _chk_right = new QCheckBox(T(QStringLiteral("deembed.fixture.right_check")));
    _chk_right->setChecked(false);
    layout->addWidget(_chk_right);
    _right_selector = new file_selector::SingleFileSelector(T(QStringLiteral("deembed.fixture.right_label")));
    _right_selector->setEnabled(false);
    layout->addWidget(_right_selector);
    column->addWidget(_fixture_group);
}

QPushButton* DeembedDialog::_make_action_button() {
    _btn_deembed = new QPushButton(T(QStringLiteral("deembed.btn.deembed")));
    // Starts disabled because no DUT is loaded yet; _update_deembed_button enables it later.
    _btn_deembed->setEnabled(false);
    return _btn_deembed;
}

QString DeembedDialog::_diff_tooltip_key() const { return QStringLiteral("common.diff.tooltip_available_after"); }

// ---------------------------------------------------------------- wiring

void DeembedDialog::_connect_signals() {
    using file_selector::SingleFileSelector;
    // The dialog is the context object of the lambda, so Qt drops the connection when the dialog
    // goes. The handler's body runs inside guarded, which also gets a short label for the action.
    connect(_dut_selector, &SingleFileSelector::file_changed, this,
            [this](const QString& p) { guarded("dut", [&] { _on_dut_changed(p); }); });
    // A check box drives its own selector directly. Clearing it disables the selector but keeps
    // the loaded fixture, so ticking it again brings the same network back into use.
    connect(_chk_left, &QCheckBox::toggled, _left_selector, &QWidget::setEnabled);
    connect(_chk_right, &QCheckBox::toggled, _right_selector, &QWidget::setEnabled);
    connect(_left_selector, &SingleFileSelector::file_changed, this,
            [this](const QString& p) { guarded("left fixture", [&] { _on_left_changed(p); }); });
    connect(_right_selector, &SingleFileSelector::file_changed, this,
            [this](const QString& p) { guarded("right fixture", [&] { _on_right_changed(p); }); });
    connect(_btn_deembed, &QPushButton::clicked, this, [this](bool) { guarded("deembed", [&] { _on_deembed(); }); });
    // Ticking a fixture refreshes the button but starts no run; the choice takes effect at the
    // next run.
    connect(_chk_left, &QCheckBox::toggled, this, [this](bool) { guarded("button", [&] { _update_deembed_button(); }); });
    connect(_chk_right, &QCheckBox::toggled, this, [this](bool) { guarded("button", [&] { _update_deembed_button(); }); });
    _connect_shared_signals();
}

// ---------------------------------------------------------------- texts

namespace {

// The DUT line under the file selector: ports, points and frequency range.
QString dut_info_text(const network::Network& dut) {
    // Throws for a network without frequency points, so _on_dut_changed treats such a file as a
    // failed load.
    const auto info = get_network_info(dut);
    return T(QStringLiteral("deembed.file.dut_info_loaded"),
             {{QStringLiteral("n"), QString::number(info.at(QStringLiteral("n_ports")).toInt())},
              {QStringLiteral("points"), QString::number(info.at(QStringLiteral("n_freqs")).toLongLong())}}) +
           QStringLiteral(" | ") + format_freq(info.at(QStringLiteral("freq_start")).toDouble()) +
           QStringLiteral(" ~ ") + format_freq(info.at(QStringLiteral("freq_stop")).toDouble());
}

}  // namespace

void DeembedDialog::_retranslate(const QString&) {
    setWindowTitle(T(QStringLiteral("deembed_dlg.title")));
    _dut_selector->set_label(T(QStringLiteral("deembed.file.dut_label")));
    _fixture_group->setTitle(T(QStringLiteral("deembed.fixture.group_title")));
    _retranslate_port_io();
    _chk_left->setText(T(QStringLiteral("deembed.fixture.left_check")));
    _left_selector->set_label(T(QStringLiteral("deembed.fixture.left_label")));
    _chk_right->setText(T(QStringLiteral("deembed.fixture.right_check")));
    _right_selector->set_label(T(QStringLiteral("deembed.fixture.right_label")));
    _btn_deembed->setText(T(QStringLiteral("deembed.btn.deembed")));
    _diff_group->setTitle(T(QStringLiteral("common.diff.group_title")));
    // Only a disabled group gets its tooltip renewed here; the tooltip of an enabled group is left
    // alone. With no result the text says when the options become available, while a 3-port
    // result, for example, selects the text about port counts.
    if (!_diff_group->isEnabled()) {
        // A result of another port count than 2 or 4 keeps the reason why.
        const bool other_count = _result && _result->number_of_ports() != 2 && _result->number_of_ports() != 4;
        _diff_group->setToolTip(other_count ? T(QStringLiteral("common.diff.tooltip_4port_only"))
                                            : T(QStringLiteral("common.diff.tooltip_available_after")));
    }
    // The line mixes translated text with numbers, so it is rebuilt from the network instead of
    // being translated in place.
    _lbl_dut_info->setText(_dut_network ? dut_info_text(*_dut_network) : T(QStringLiteral("deembed.file.dut_info_default")));

    _retranslate_shared();
}

// ---------------------------------------------------------------- loading and running

void DeembedDialog::_on_dut_changed(const QString& path) {
    // Suppose load 5 fails and its error box is open when a remote set_dut starts load 6. When the
    // box closes, 5 no longer equals 6, and load 5 returns without clearing what load 6 stored.
    const std::uint64_t generation = ++_dut_generation;
    try {
        // The member is assigned only after the load has returned, so a file that cannot be read
        // leaves the earlier DUT in place while the error box is open.
        _dut_network = load_network(path);
        const int n_ports = _dut_network->number_of_ports();
        _lbl_dut_info->setText(dut_info_text(*_dut_network));
        // The old result was computed from the previous DUT, so it goes together with the controls
        // that depend on it.
        _result.reset();
        _btn_export->setEnabled(false);
        _btn_preview->setEnabled(false);
        _diff_group->setEnabled(false);
        _diff_group->setChecked(false);
        // _on_plot_type_changed tests this flag first; left set, it could bring back a preview of
        // the previous DUT.
        _previewing = false;
        _btn_preview->setText(T(QStringLiteral("common.btn.preview")));
        // Port reordering is offered for four ports only, since the assignment consists of four
        // port numbers. For other counts the group is also unchecked, so no earlier choice
        // lingers.
        const bool four = (n_ports == 4);
        _reorder_group->setEnabled(four);
        if (!four) _reorder_group->setChecked(false);
        _plot_dut();
        _update_deembed_button();
        // A fixture counts as in use only when its box is ticked and its file is loaded. With left
        // ticked but empty and right loaded but unticked, both values are false and the run starts
        // by itself.
        const bool left_in_use = _chk_left->isChecked() && _left_network.has_value();
        const bool right_in_use = _chk_right->isChecked() && _right_network.has_value();
        // _on_deembed reports its own standard exceptions, so a failed run does not land in the
        // handler below, which would call it a failed load and drop the DUT.
        if (!left_in_use && !right_in_use) _on_deembed();
    } catch (const std::exception& e) {
        show_error_box(this, QStringLiteral("common.msg.load_failed_title"), QStringLiteral("deembed.msg.load_dut_failed"),
                       error_text(e));
        // A newer DUT arrived while the box was open; it owns the dialog now.
        if (generation != _dut_generation) return;
        _dut_network.reset();
        _lbl_dut_info->setText(T(QStringLiteral("deembed.file.dut_info_failed")));
        _reorder_group->setChecked(false);
        _reorder_group->setEnabled(false);
        _update_deembed_button();
    }
    // The run's error box may have let a newer DUT in; the overtaken choice is not reported.
    if (generation != _dut_generation) return;
    // Reached after a failed load too: the server is told which path the selector holds, not
    // whether the file could be read.
    _notify_scpi_dut();
}

void DeembedDialog::_on_fixture_changed(bool left, const QString& path) {
    // Both are references to the members of the chosen side. The counter must be one: a copy would
    // never show that a nested call had counted it up, and the test after the error box would
    // always pass.
    std::optional<network::Network>& slot = left ? _left_network : _right_network;
    std::uint64_t& counter = left ? _left_generation : _right_generation;
    const std::uint64_t generation = ++counter;
    try {
        // A new fixture replaces the old one without starting a run or redrawing the chart.
        slot = load_network(path);
        _update_deembed_button();
    } catch (const std::exception& e) {
        show_error_box(this, QStringLiteral("common.msg.load_failed_title"),
                       left ? QStringLiteral("deembed.msg.load_left_failed") : QStringLiteral("deembed.msg.load_right_failed"),
                       error_text(e));
        if (generation != counter) return;  // a newer file of this side arrived meanwhile
        // With the slot empty, the next run treats this side as unused even if its box is still
        // ticked.
        slot.reset();
        _update_deembed_button();
    }
    // Each side reports its own selector, after success or failure, unless a newer file of that
    // side overtook this one during the error box.
    if (left) _notify_scpi_left();
    else _notify_scpi_right();
}

void DeembedDialog::_on_left_changed(const QString& path) { _on_fixture_changed(true, path); }

void DeembedDialog::_on_right_changed(const QString& path) { _on_fixture_changed(false, path); }

// The DUT alone decides, because a run without fixtures is valid and yields a copy of it.
void DeembedDialog::_update_deembed_button() { _btn_deembed->setEnabled(_dut_network.has_value()); }

void DeembedDialog::_on_deembed() {
    if (!_dut_network) return;
    // The count is read and not raised: a run belongs to the current DUT and does not replace it.
    const std::uint64_t generation = _dut_generation;
    try {
        // A null pointer tells the de-embedding that this side is absent. The pointers refer to
        // the stored networks and are used only within this call, before a message box could let a
        // load replace them.
        const network::Network* left = (_chk_left->isChecked() && _left_network) ? &*_left_network : nullptr;
        const network::Network* right = (_chk_right->isChecked() && _right_network) ? &*_right_network : nullptr;
        const std::optional<ristavel::Perm> perm = _get_wcm_perm();
        // With neither fixture the DUT passes through as a copy, so comparison, preview and export
        // work as after a real run. The port assignment has no part in this case.
        if (!left && !right) _result = _dut_network->copy();
        else _result = trillock::deembed(*_dut_network, left, right, perm);
        // Drawing is inside the same try block, so a result that cannot be drawn is dropped just
        // like a run that failed.
        _plot_comparison();
        _update_result_controls();
    } catch (const std::exception& e) {
        show_error_box(this, QStringLiteral("deembed.msg.deembed_failed_title"),
                       QStringLiteral("deembed.msg.deembed_failed_body"), error_text(e));
        // A newer DUT arrived while the box was open: its state stays.
        if (generation != _dut_generation) return;
        _result.reset();
        // Called after the reset so that the controls are set for the state without a result.
        _update_result_controls();
    }
}

// ---------------------------------------------------------------- drawings

void DeembedDialog::_plot_dut() {
    if (!_dut_network) return;
    // The drawing methods share this order: take the saved visibility, begin the chart, draw and
    // register the trace groups, then end the chart with the saved visibility. Groups have to be
    // registered before _end_chart is called.
    const quindle::SavedVisibility saved = _take_saved_visibility();
    const plotting::PanelPtr ax = _begin_chart();
    const bool phase = _phase_mode();
    const auto [_, unit] = _smart_freq(_dut_network->f());
    // Only the unit of _smart_freq is used. The divisor is derived from that same unit, so the x
    // values agree with the axis label.
    const double div = _unit_divisor(unit);
    const QString group = T(QStringLiteral("deembed.plot.group_dut_fixture"));
    QStringList labels;
    _draw_single_ended(*ax, *_dut_network, div, phase, group + QStringLiteral(" "), {}, labels);
    _trace_groups.emplace_back(group, labels);
    _end_chart(*ax, unit, phase, T(QStringLiteral("deembed.plot.title_dut")), saved);
}

void DeembedDialog::_plot_comparison() {
    // Both networks are needed, since the chart sets one against the other.
    if (!_dut_network || !_result) return;
    const quindle::SavedVisibility saved = _take_saved_visibility();
    const plotting::PanelPtr ax = _begin_chart();
    const bool phase = _phase_mode();
    // The DUT's frequencies choose the scale for both networks. Choosing one per network could put
    // the same frequency at two places on the axis.
    const auto [_, unit] = _smart_freq(_dut_network->f());
    const double div = _unit_divisor(unit);

    // The DUT is dashed and faint, the result drawn with a wider line, so the two stay
    // distinguishable where they overlap.
    plotting::LineOptions before;
    before.style = plotting::LineStyle::Dashed;
    before.alpha = 0.45;
    const QString before_group = T(QStringLiteral("deembed.plot.group_before"));
    QStringList before_labels;
    _draw_single_ended(*ax, *_dut_network, div, phase, before_group + QStringLiteral(" "), before, before_labels);
    _trace_groups.emplace_back(before_group, before_labels);

    plotting::LineOptions after;
    after.width_pt = 2;
    const QString after_group = T(QStringLiteral("deembed.plot.group_after"));
    QStringList after_labels;
    _draw_single_ended(*ax, *_result, div, phase, after_group + QStringLiteral(" "), after, after_labels);
    _trace_groups.emplace_back(after_group, after_labels);

    _end_chart(*ax, unit, phase, T(QStringLiteral("deembed.plot.title_comparison")), saved);
}

// The pointer leads into _dut_network and is valid only until the DUT is replaced or reset, so
// callers must use it at once and not store it.
std::vector<std::pair<QString, const network::Network*>> DeembedDialog::_reference_networks() const {
    if (!_dut_network) return {};
    return {{T(QStringLiteral("deembed.plot.group_before")), &*_dut_network}};
}

// Draws a network that is already in its export form. In differential mode only the reference is
// converted here; the result is drawn as it was passed in.
void DeembedDialog::_plot_result_preview(const network::Network& result_ntwk) {
    const quindle::SavedVisibility saved = _take_saved_visibility();
    const plotting::PanelPtr ax = _begin_chart();
    const bool phase = _phase_mode();
    const auto [_, unit] = _smart_freq(result_ntwk.f());
    const double div = _unit_divisor(unit);
    // The enabled state is tested as well because a Qt group box can be disabled and still be
    // checked.
    const bool differential = _diff_group->isChecked() && _diff_group->isEnabled() && _dut_network.has_value();

    if (differential) {
        const std::vector<std::pair<int, int>> pairs = _diff_ij_pairs();
        plotting::LineOptions before;
        before.style = plotting::LineStyle::Dashed;
        before.alpha = 0.45;
        for (const auto& [group, reference] : _reference_networks()) {
            // The try block is inside the loop, so a reference that fails does not keep the result
            // from being drawn.
            try {
                const network::Network converted = _apply_diff_conversion(*reference);
                // Every network supplies its own x values, since its frequency points may differ,
                // but all are scaled by the same divisor.
                const std::vector<double> x = _scaled_x(converted, div);
                QStringList labels;
                for (const auto& [i, j] : pairs) {
                    // Port indices count from zero: a 2-port network takes 0 and 1, and an index
                    // of 2 throws.
                    if (i >= converted.number_of_ports() || j >= converted.number_of_ports())
                        throw support::IndexError(std::string("index out of range"));
                    _draw_trace(*ax, group + QStringLiteral(" ") + _make_diff_label(i, j), x,
                                _trace_y(converted, i, j, phase), before, labels);
                }
                _trace_groups.emplace_back(group, labels);
            } catch (const std::exception&) {
                // A reference that does not convert is left out of the legend.
            }
        }
        plotting::LineOptions after;
        after.width_pt = 2;
        const QString after_group = T(QStringLiteral("deembed.plot.group_after"));
        const std::vector<double> x = _scaled_x(result_ntwk, div);
        QStringList labels;
        for (const auto& [i, j] : pairs) {
            // The same test as for the references, but outside any try block: a pair that does not
            // fit the result ends the method with an exception for the caller.
            if (i >= result_ntwk.number_of_ports() || j >= result_ntwk.number_of_ports())
                throw support::IndexError(std::string("index out of range"));
            _draw_trace(*ax, after_group + QStringLiteral(" ") + _make_diff_label(i, j), x,
                        _trace_y(result_ntwk, i, j, phase), after, labels);
        }
        _trace_groups.emplace_back(after_group, labels);
        _end_chart(*ax, unit, phase, T(QStringLiteral("common.plot.preview_diff")), saved);
        return;
    }

    plotting::LineOptions plain;
    plain.width_pt = 1.5;
    const QString group = T(QStringLiteral("common.btn.preview"));
    QStringList labels;
    // The empty prefix leaves the group name out of the labels, as the chart holds just one
    // network.
    _draw_single_ended(*ax, result_ntwk, div, phase, QString(), plain, labels);
    _trace_groups.emplace_back(group, labels);
    _end_chart(*ax, unit, phase, T(QStringLiteral("common.plot.preview_export")), saved);
}

void DeembedDialog::_rebuild_trace_toggles(const quindle::SavedVisibility* saved_visibility) {
    _build_trace_toggle_rows(saved_visibility, 40);
}

// ---------------------------------------------------------------- plot type and export

void DeembedDialog::_on_plot_type_changed(int) {
    // The most specific view wins: an active preview, then the comparison, then the bare DUT. With
    // nothing loaded the chart stays as it is.
    if (_previewing && _preview_network) {
        // Drawing from a copy keeps the network intact even if _preview_network is replaced on the
        // way.
        const network::Network shown = *_preview_network;
        _plot_result_preview(shown);
    } else if (_result) {
        _plot_comparison();
    } else if (_dut_network) {
        _plot_dut();
    }
}

void DeembedDialog::_on_export() {
    if (!_result) return;
    try {
        const ExportForm out = _export_form();
        // The extension follows the port count of the export form and not that of _result, as the
        // two may differ. Four ports give "s4p" and the proposed name "deembedded.s4p".
        const QString ext = QStringLiteral("s%1p").arg(out.network.number_of_ports());
        const QString path = widget_helpers::get_save_file_name(
            this, T(QStringLiteral("deembed.msg.export_dialog_title")),
            widget_helpers::in_start_folder(QStringLiteral("deembedded.") + ext),
            T(QStringLiteral("common.touchstone_filter"), {{QStringLiteral("ext"), ext}}));
        // An empty path means that the user cancelled; nothing is written and no message appears.
        if (path.isEmpty()) return;
        save_network(out.network, path, out.comments);
        widget_helpers::show_autoclose_info(this, T(QStringLiteral("common.msg.export_success_title")),
                                            T(QStringLiteral("common.msg.export_success_body"),
                                              {{QStringLiteral("path"), path}}));
    } catch (const std::exception& e) {
        show_error_box(this, QStringLiteral("common.msg.export_failed_title"),
                       QStringLiteral("common.msg.export_failed_body"), error_text(e));
    }
}

// ---------------------------------------------------------------- remote control

void DeembedDialog::set_dut(const QString& path) {
    guarded("set_dut", [&] {
        // Raised for the whole call, so the notification at the end of the load is held back and
        // the server does not get its own value returned.
        const SyncFlag syncing(_syncing_from_scpi);
        {
            // Without the blocker, set_path could emit file_changed and load the file a second
            // time, next to the direct call below.
            const QSignalBlocker blocker(_dut_selector);
            _dut_selector->set_path(path);
        }
        if (!path.isEmpty()) _on_dut_changed(path);
    });
}

void DeembedDialog::_set_fixture_remote(bool left, const QString& path) {
    const SyncFlag syncing(_syncing_from_scpi);
    file_selector::SingleFileSelector* selector = left ? _left_selector : _right_selector;
    {
        const QSignalBlocker blocker(selector);
        selector->set_path(path);
    }
    // An empty path changes nothing but the selector. For any other path the box is ticked with
    // its signals active, which enables the selector, and this happens before the load, so it
    // stays ticked even if the file fails.
    if (path.isEmpty()) return;
    (left ? _chk_left : _chk_right)->setChecked(true);
    _on_fixture_changed(left, path);
}

void DeembedDialog::set_left(const QString& path) {
    guarded("set_left", [&] { _set_fixture_remote(true, path); });
}

void DeembedDialog::set_right(const QString& path) {
    guarded("set_right", [&] { _set_fixture_remote(false, path); });
}

void DeembedDialog::show_run_completed(const QString& out_path, bool success, const QString& error,
                                       const QVariantList& warnings) {
    guarded("show_run_completed", [&] {
        _show_run_outcome(out_path, success, error, warnings, QStringLiteral("deembed.msg.deembed_failed_title"),
                          QStringLiteral("deembed.msg.deembed_failed_body"));
    });
}

void DeembedDialog::_notify(const QString& name, const std::function<QString()>& value) {
    // Nothing is sent while a remote setter is at work or when the dialog was built without remote
    // control.
    if (_syncing_from_scpi || !_scpi_getter) return;
    DeembedServer* server = _scpi_getter();
    if (!server) return;
    try {
        // The value is computed here, inside the try block and only once a server is known, so a
        // failure to read it is swallowed as well.
        server->update_spar_deembed(name, value());
    } catch (...) {
        // The server's troubles never reach the user's action.
    }
}

void DeembedDialog::_notify_scpi_dut() {
    // The path is read from the selector when the notification is sent, so it is the current one
    // and not the argument of the load.
    _notify(QStringLiteral("dut"), [this] { return _dut_selector->get_path(); });
}

void DeembedDialog::_notify_scpi_left() {
    _notify(QStringLiteral("left"), [this] { return _left_selector->get_path(); });
}

void DeembedDialog::_notify_scpi_right() {
    _notify(QStringLiteral("right"), [this] { return _right_selector->get_path(); });
}

void DeembedDialog::_notify_scpi_perm() {
    _notify(QStringLiteral("perm"), [this] { return _perm_text(); });
}

}  // namespace ostrapel

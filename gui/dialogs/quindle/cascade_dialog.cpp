/*
 * Loads an ordered list of network files, joins them into one cascaded network and lets the user
 * compare, preview and export it. Each change of the list discards the networks and the result,
 * reloads the files and draws the inputs; a single network is then run at once, while several wait
 * for the button. _result links the stages: the run fills it, and the comparison and the export do
 * nothing without it. _list_generation lets a handler notice that a newer list arrived while a
 * message box was open. Lists from the remote side take the same path, with notifications held
 * back.
 */
#include "gui/dialogs/quindle/cascade_dialog.h"

#include "gui/dialogs/quindle/network_files.h"

#include "core/ristavel/ristavel.h"
#include "core/support/errors.h"
#include "core/support/paths.h"
#include "core/support/pyformat.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/file_selector/file_selector.h"
#include "gui/widgets/helpers/dialogs.h"
#include "gui/widgets/helpers/start_folder.h"
#include "gui/widgets/helpers/helpers.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>

#include <set>

namespace quindle {

using i18n::T;

namespace {

// Callers pass the position plus one, so the first network is "N1". Charts and differential
// references share these names.
QString input_group(std::size_t k) { return QStringLiteral("N") + QString::number(k); }

}  // namespace

support::OrderedMap<QString, QVariant> get_network_info(const network::Network& network) {
    const auto& f = network.f();
    // Tested before anything is stored, since front() and back() need at least one element.
    if (f.empty()) throw support::IndexError(std::string("index 0 is out of bounds for axis 0 with size 0"));
    support::OrderedMap<QString, QVariant> info;
    // An empty name is replaced so that a reader of the summary always has something to show.
    info.set(QStringLiteral("name"), network.name.isEmpty() ? QStringLiteral("(unnamed)") : network.name);
    info.set(QStringLiteral("n_ports"), network.number_of_ports());
    info.set(QStringLiteral("n_freqs"), static_cast<qlonglong>(f.size()));
    info.set(QStringLiteral("freq_start"), f.front());
    info.set(QStringLiteral("freq_stop"), f.back());
    return info;
}

// ---------------------------------------------------------------- construction

CascadeDialog::CascadeDialog(QWidget* parent, CascadeScpiGetter scpi_getter) : NetworkToolDialog(parent) {
    setWindowTitle(T(QStringLiteral("cascade_dlg.title")));
    resize(1100, 700);
    setSizeGripEnabled(true);
    setModal(false);

    // Set before the widgets are built, as _notify depends on both members.
    _scpi_getter = std::move(scpi_getter);
    _syncing_from_scpi = false;

    // The setup creates the widgets that the connections need, and it runs here because virtual
    // hooks do not reach this class during the base constructor.
    _setup_ui();
    _connect_signals();
    _finish_construction();
}

CascadeDialog::~CascadeDialog() = default;

void CascadeDialog::_add_input_section(QVBoxLayout* column) {
    _file_selector = new file_selector::MultiFileSelector(T(QStringLiteral("cascade.file.list_label")));
    column->addWidget(_file_selector);
    _info_group = new QGroupBox(T(QStringLiteral("common.file.info_group")));
    auto* layout = new QVBoxLayout(_info_group);
    _info_list = new QListWidget;
    _info_list->setMaximumHeight(160);
    layout->addWidget(_info_list);
    column->addWidget(_info_group);
}

QPushButton* CascadeDialog::_make_action_button() {
    _btn_cascade = new QPushButton(T(QStringLiteral("cascade.btn.cascade")));
    // Disabled until _on_files_changed has at least one network to offer.
    _btn_cascade->setEnabled(false);
    return _btn_cascade;
}

QString CascadeDialog::_diff_tooltip_key() const { return QStringLiteral("cascade.diff.tooltip"); }

void CascadeDialog::_connect_signals() {
    using file_selector::MultiFileSelector;
    // The signal carries the whole list and not just the change, so the handler can rebuild
    // everything from its argument.
    connect(_file_selector, &MultiFileSelector::files_changed, this,
            [this](const QStringList& paths) { guarded("file list", [&] { _on_files_changed(paths); }); });
    connect(_btn_cascade, &QPushButton::clicked, this, [this](bool) { guarded("cascade", [&] { _on_cascade(); }); });
    _connect_shared_signals();
}

// ---------------------------------------------------------------- texts

void CascadeDialog::_retranslate(const QString&) {
    setWindowTitle(T(QStringLiteral("cascade_dlg.title")));
    _file_selector->set_label(T(QStringLiteral("cascade.file.list_label")));
    _info_group->setTitle(T(QStringLiteral("common.file.info_group")));
    _retranslate_port_io();
    _btn_cascade->setText(T(QStringLiteral("cascade.btn.cascade")));
    _diff_group->setTitle(T(QStringLiteral("common.diff.group_title")));
    // The tooltip explains why the group is disabled, so it is renewed only in that state.
    if (!_diff_group->isEnabled()) _diff_group->setToolTip(T(QStringLiteral("cascade.diff.tooltip")));
    _retranslate_shared();
}

// ---------------------------------------------------------------- the list

void CascadeDialog::_on_files_changed(const QStringList& paths) {
    // If list 3 stops at a warning box and list 4 arrives meanwhile, list 3 finds 4 in the counter
    // when the box closes and leaves without adding to the newer networks.
    const std::uint64_t generation = ++_list_generation;
    // Everything derived from the old list goes first, so the dialog shows no outdated result
    // while the files load or a warning waits.
    _networks.clear();
    _info_list->clear();
    _result.reset();
    _btn_export->setEnabled(false);
    _btn_preview->setEnabled(false);
    _diff_group->setEnabled(false);
    _diff_group->setChecked(false);
    // A preview of the discarded result must not return when the plot type changes, and the button
    // goes back to its plain text.
    _previewing = false;
    _btn_preview->setText(T(QStringLiteral("common.btn.preview")));

    for (const QString& path : paths) {
        // Each file has its own try block, so an unreadable one costs a warning and the loop goes
        // on to the next.
        try {
            // The order of the paths is the order of the chain. A file that cannot be read takes
            // no place in it: with a, b and c where b cannot be read, a is N1 and c is N2.
            _networks.push_back(load_network(path));
            const auto info = get_network_info(_networks.back());
            _info_list->addItem(support::path_name(path) + QStringLiteral("  |  ") +
                                QString::number(info.at(QStringLiteral("n_ports")).toInt()) +
                                QStringLiteral("P  |  ") + format_freq(info.at(QStringLiteral("freq_start")).toDouble()) +
                                QStringLiteral(" ~ ") + format_freq(info.at(QStringLiteral("freq_stop")).toDouble()));
        } catch (const std::exception& e) {
            widget_helpers::warning(this, T(QStringLiteral("cascade.msg.load_warn_title")),
                                    T(QStringLiteral("cascade.msg.load_warn_body"),
                                      {{QStringLiteral("path"), path}, {QStringLiteral("error"), error_text(e)}}));
            // A newer list was loaded while the box was open; it owns the dialog now.
            if (generation != _list_generation) return;
        }
    }

    // The first network alone decides whether port reordering is offered; the others are not
    // examined here.
    const bool four = !_networks.empty() && _networks.front().number_of_ports() == 4;
    _reorder_group->setEnabled(four);
    if (!four) _reorder_group->setChecked(false);
    _btn_cascade->setEnabled(!_networks.empty());
    // The inputs are drawn before any run, so there is a chart even when the run has to wait or
    // fails.
    if (!_networks.empty()) _plot_individual();
    // A lone network needs no decision from the user, so its result is made available straight
    // away.
    if (_networks.size() == 1) {
        _on_cascade();
        // The run may have shown an error box, during which a newer list could arrive; that list
        // sends its own notification.
        if (generation != _list_generation) return;
    }
    // Sends the paths held by the selector, which include files that could not be loaded.
    _notify_scpi_list();
}

// ---------------------------------------------------------------- the run

void CascadeDialog::_on_cascade() {
    // Read without counting up, because a run does not change the list.
    const std::uint64_t generation = _list_generation;
    try {
        // Without an assignment the duplicate test is skipped, as it is for a single network or
        // when some network has other than four ports. The set drops repeats: 1,3,2,4 keeps four
        // entries and passes, while 1,3,3,4 keeps three and is refused.
        const std::optional<ristavel::Perm> perm = _get_wcm_perm();
        // A port assignment with a repeated port cannot order the chain; refuse
        // it in the user's terms before the product, where it would be used.
        if (perm && _networks.size() > 1 &&
            std::all_of(_networks.begin(), _networks.end(),
                        [](const network::Network& n) { return n.number_of_ports() == 4; }) &&
            std::set<int>(perm->begin(), perm->end()).size() != perm->size())
            throw support::InvalidValueError(T(QStringLiteral("common.port_io.duplicate_warn")));
        // _result changes only after the product has returned; if that throws, the handler below
        // clears the older result once the error box is closed.
        _result = ristavel::cascade_networks(_networks, perm);
        // A failure to draw is treated like a failed run, since both calls share the try block.
        _plot_comparison();
        _update_result_controls();
    } catch (const std::exception& e) {
        show_error_box(this, QStringLiteral("cascade.msg.cascade_failed_title"),
                       QStringLiteral("cascade.msg.cascade_failed_body"), error_text(e));
        // A newer list arrived while the box was open: its state stays.
        if (generation != _list_generation) return;
        // The result goes before the controls are updated, as they have to match a state without
        // one.
        _result.reset();
        _update_result_controls();
    }
}

// ---------------------------------------------------------------- drawings

void CascadeDialog::_plot_individual() {
    // The visibility is taken before the new chart begins and handed over at its end, after all
    // trace groups have been registered.
    const SavedVisibility saved = _take_saved_visibility();
    const plotting::PanelPtr ax = _begin_chart();
    const bool phase = _phase_mode();
    // One scale for the whole axes: that of the first input, so every trace
    // sits where the axis label says.
    const QString unit = _networks.empty() ? QStringLiteral("GHz") : _smart_freq(_networks.front().f()).second;
    const double div = _unit_divisor(unit);
    plotting::LineOptions opt;
    opt.alpha = 0.8;
    // Each network becomes a group of its own, which keeps its traces together under one name such
    // as "N2".
    for (std::size_t k = 0; k < _networks.size(); ++k) {
        const QString group = input_group(k + 1);
        QStringList labels;
        _draw_single_ended(*ax, _networks[k], div, phase, group + QStringLiteral(" "), opt, labels);
        _trace_groups.emplace_back(group, labels);
    }
    _end_chart(*ax, unit, phase, T(QStringLiteral("cascade.plot.title_individual")), saved);
}

void CascadeDialog::_plot_comparison() {
    if (!_result) return;
    const SavedVisibility saved = _take_saved_visibility();
    const plotting::PanelPtr ax = _begin_chart();
    const bool phase = _phase_mode();
    // The first input sets the scale for inputs and result alike; without inputs the result's own
    // frequencies are used.
    const QString unit =
        _smart_freq(_networks.empty() ? _result->f() : _networks.front().f()).second;
    const double div = _unit_divisor(unit);
    // Inputs are dashed and faint so that the wider line of the result stands out among them.
    plotting::LineOptions input_opt;
    input_opt.style = plotting::LineStyle::Dashed;
    input_opt.alpha = 0.45;
    for (std::size_t k = 0; k < _networks.size(); ++k) {
        const QString group = input_group(k + 1);
        QStringList labels;
        _draw_single_ended(*ax, _networks[k], div, phase, group + QStringLiteral(" "), input_opt, labels);
        _trace_groups.emplace_back(group, labels);
    }
    plotting::LineOptions result_opt;
    result_opt.width_pt = 2;
    const QString group = T(QStringLiteral("cascade.plot.group_cascade"));
    QStringList labels;
    _draw_single_ended(*ax, *_result, div, phase, group + QStringLiteral(" "), result_opt, labels);
    _trace_groups.emplace_back(group, labels);
    _end_chart(*ax, unit, phase, T(QStringLiteral("cascade.plot.title_comparison")), saved);
}

// The pointers lead into _networks and become invalid as soon as the list is cleared or grows, so
// they are for immediate use only.
std::vector<std::pair<QString, const network::Network*>> CascadeDialog::_reference_networks() const {
    std::vector<std::pair<QString, const network::Network*>> refs;
    for (std::size_t k = 0; k < _networks.size(); ++k) refs.emplace_back(input_group(k + 1), &_networks[k]);
    return refs;
}

void CascadeDialog::_plot_result_preview(const network::Network& result_ntwk) {
    const network::Network& shown = result_ntwk;
    // A disabled group box can still be checked, so both states must hold.
    const bool differential = _diff_group->isChecked() && _diff_group->isEnabled();
    const SavedVisibility saved = _take_saved_visibility();
    const plotting::PanelPtr ax = _begin_chart();
    const bool phase = _phase_mode();
    const QString unit = _smart_freq(shown.f()).second;
    const double div = _unit_divisor(unit);

    // Draws the chosen port pairs of one network and returns their labels, leaving the
    // registration of the group to the caller. The x values come from that network's own points.
    const auto draw_pairs = [&](const network::Network& ntwk, const QString& group,
                                const std::vector<std::pair<int, int>>& pairs, const plotting::LineOptions& opt) {
        const std::vector<double> x = _scaled_x(ntwk, div);
        QStringList labels;
        for (const auto& [i, j] : pairs) {
            // Indices count from zero, so a 4-port network takes 0 to 3. A pair beyond that throws
            // out of the whole preview.
            if (i >= ntwk.number_of_ports() || j >= ntwk.number_of_ports())
                throw support::IndexError(std::string("index out of range"));
            _draw_trace(*ax, group + QStringLiteral(" ") + _make_diff_label(i, j), x, _trace_y(ntwk, i, j, phase), opt,
                        labels);
        }
        return labels;
    };

    if (differential) {
        const std::vector<std::pair<int, int>> pairs = _diff_ij_pairs();
        plotting::LineOptions input_opt;
        input_opt.style = plotting::LineStyle::Dashed;
        input_opt.alpha = 0.45;
        for (const auto& [group, reference] : _reference_networks()) {
            // Conversion is kept apart from drawing: the try block covers the conversion alone, so
            // an error while drawing is not mistaken for an input that cannot be converted.
            std::optional<network::Network> converted;
            try {
                converted = _apply_diff_conversion(*reference);
            } catch (const std::exception&) {
                continue;  // an input that does not convert has no reference traces
            }
            _trace_groups.emplace_back(group, draw_pairs(*converted, group, pairs, input_opt));
        }
        plotting::LineOptions result_opt;
        result_opt.width_pt = 2;
        const QString group = T(QStringLiteral("cascade.plot.group_cascade"));
        // The result is drawn without conversion because it was passed in its export form.
        _trace_groups.emplace_back(group, draw_pairs(shown, group, pairs, result_opt));
        _end_chart(*ax, unit, phase, T(QStringLiteral("common.plot.preview_diff")), saved);
        return;
    }

    plotting::LineOptions plain;
    plain.width_pt = 1.5;
    const QString group = T(QStringLiteral("common.btn.preview"));
    QStringList labels;
    // No prefix is needed in the labels, as only one network is on the chart.
    _draw_single_ended(*ax, shown, div, phase, QString(), plain, labels);
    _trace_groups.emplace_back(group, labels);
    _end_chart(*ax, unit, phase, T(QStringLiteral("common.plot.preview_export")), saved);
}

void CascadeDialog::_rebuild_trace_toggles(const SavedVisibility* saved_visibility) {
    _build_trace_toggle_rows(saved_visibility, 28);
}

void CascadeDialog::_on_plot_type_changed(int) {
    // The preview comes first, then the comparison, then the inputs, so a change of plot type
    // redraws the view in use. An empty dialog draws nothing.
    if (_previewing && _preview_network) {
        _plot_result_preview(*_preview_network);
    } else if (_result) {
        _plot_comparison();
    } else if (!_networks.empty()) {
        _plot_individual();
    }
}

// ---------------------------------------------------------------- export

void CascadeDialog::_on_export() {
    if (!_result) return;
    try {
        const ExportForm out = _export_form();
        // Taken from the network to be written, whose port count may differ from that of _result.
        // Two ports give "s2p" and the proposed name "cascaded.s2p".
        const QString ext = QStringLiteral("s") + QString::number(out.network.number_of_ports()) + QStringLiteral("p");
        const QString path = widget_helpers::get_save_file_name(
            this, T(QStringLiteral("cascade.msg.export_dialog_title")),
            widget_helpers::in_start_folder(QStringLiteral("cascaded.") + ext),
            T(QStringLiteral("common.touchstone_filter"), {{QStringLiteral("ext"), ext}}));
        // The user cancelled the file dialog, so the method ends without a file or a message.
        if (path.isEmpty()) return;
        save_network(out.network, path, out.comments);
        // Reached only when save_network did not throw; a failure to write goes to the error box
        // below.
        widget_helpers::show_autoclose_info(this, T(QStringLiteral("common.msg.export_success_title")),
                                            T(QStringLiteral("common.msg.export_success_body"),
                                              {{QStringLiteral("path"), path}}));
    } catch (const std::exception& e) {
        show_error_box(this, QStringLiteral("common.msg.export_failed_title"),
                       QStringLiteral("common.msg.export_failed_body"), error_text(e));
    }
}

// ---------------------------------------------------------------- remote control

void CascadeDialog::set_cascade_list(const QStringList& paths) {
    guarded("set_cascade_list", [&] {
        // Keeps the notification at the end of the reload from sending the list back to the server
        // it came from.
        const SyncFlag syncing(_syncing_from_scpi);
        {
            // Signals are blocked so that set_paths does not trigger a reload of its own; the
            // direct call below does it once.
            const QSignalBlocker blocker(_file_selector);
            _file_selector->set_paths(QStringList(paths));
        }
        // An empty list is passed on too: it clears the networks and the result and disables the
        // button. The handler gets its own copy, which stays unchanged while a warning box runs
        // the event loop.
        _on_files_changed(QStringList(paths));
    });
}

void CascadeDialog::show_run_completed(const QString& out_path, bool success, const QString& error,
                                       const QVariantList& warnings) {
    guarded("show_run_completed", [&] {
        _show_run_outcome(out_path, success, error, warnings, QStringLiteral("cascade.msg.cascade_failed_title"),
                          QStringLiteral("cascade.msg.cascade_failed_body"));
    });
}

void CascadeDialog::_notify(const QString& name, const std::function<QVariant()>& value) {
    if (_syncing_from_scpi || !_scpi_getter) return;
    CascadeServer* server = _scpi_getter();
    if (!server) return;
    // Read before the try block, so a failure in the dialog's own widgets reaches the caller and
    // only the server's exceptions are swallowed.
    const QVariant v = value();
    try {
        server->update_spar_cascade(name, v);
    } catch (...) {
        // The server's troubles never reach the user's action.
    }
}

void CascadeDialog::_notify_scpi_list() {
    // The list travels as a string list in the variant, while the port assignment is sent as plain
    // text.
    _notify(QStringLiteral("list_paths"), [this] { return QVariant(_file_selector->get_paths()); });
}

void CascadeDialog::_notify_scpi_perm() {
    _notify(QStringLiteral("perm"), [this] { return QVariant(_perm_text()); });
}

}  // namespace quindle

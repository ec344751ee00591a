/*
 * Builds the window that the network-tool dialogs share and runs its chart, legend, preview and
 * mixed-mode output; a derived dialog adds the input section, the action button and the drawings
 * through virtual hooks. _setup_ui has to come first, because the signal connections and the other
 * methods dereference its widgets. The port count of _result decides which controls are open, and
 * preview and export both pass that network through _apply_diff_conversion. A chart is drawn
 * between _begin_chart and _end_chart; the _trace_lines and _trace_groups filled there feed the
 * legend, the rescaling and the redraw after a language change.
 */
#include "gui/dialogs/quindle/network_tool.h"

#include "core/quorrent/quorrent.h"
#include "core/support/errors.h"
#include "core/support/pyformat.h"
#include "core/support/pyparse.h"
#include "core/support/text.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/helpers/dialogs.h"
#include "gui/widgets/helpers/helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <set>

namespace quindle {

using i18n::T;

// ---------------------------------------------------------------- option tables

std::vector<DiffOutputOption> diff_output_options() {
    // Built anew on every call, because T gives the labels in the language of that moment. The
    // combo box lists the rows in this order, so its index is the row number in key_4p. The row
    // without a key stands for the whole mixed-mode matrix.
    return {
        {T(QStringLiteral("common.diff.output_full")), std::nullopt},
        {T(QStringLiteral("common.diff.output_sdd")), QStringLiteral("dd")},
        {T(QStringLiteral("common.diff.output_scc")), QStringLiteral("cc")},
        {T(QStringLiteral("common.diff.output_sdc")), QStringLiteral("dc")},
        {T(QStringLiteral("common.diff.output_scd")), QStringLiteral("cd")},
    };
}

// _update_result_controls selects row 1 by number for a new 2-port result, so moving the rows
// changes that default.
std::vector<DiffOutputOption2p> diff_output_options_2p() {
    return {
        {T(QStringLiteral("common.diff.output_2p_se")), QStringLiteral("se")},
        {T(QStringLiteral("common.diff.output_2p_sdd_sdc")), QStringLiteral("sdd_sdc")},
    };
}

// The pairs are zero-based port indexes: the second row joins ports 1 and 3 and ports 2 and 4 as
// {0, 2} and {1, 3}. The custom row has to stay last, since the code that shows the custom boxes
// takes the last index for it, and it has to stay without pairs, which sends _get_port_pairing to
// those boxes.
std::vector<PortPairingOption> port_pairing_options() {
    return {
        {T(QStringLiteral("common.port.sequential")), PortPair{0, 1}, PortPair{2, 3}},
        {T(QStringLiteral("common.port.cross_13_24")), PortPair{0, 2}, PortPair{1, 3}},
        {T(QStringLiteral("common.port.cross_14_23")), PortPair{0, 3}, PortPair{1, 2}},
        {T(QStringLiteral("common.port.custom")), std::nullopt, std::nullopt},
    };
}

// Holds text keys rather than translated texts, so one static table outlives a change of language.
const HintKeys& DIFF_HINT_KEYS() {
    static const HintKeys table = {
        {std::nullopt, QStringLiteral("common.diff.hint_full")},
        {QStringLiteral("dd"), QStringLiteral("common.diff.hint_dd")},
        {QStringLiteral("cc"), QStringLiteral("common.diff.hint_cc")},
        {QStringLiteral("dc"), QStringLiteral("common.diff.hint_dc")},
        {QStringLiteral("cd"), QStringLiteral("common.diff.hint_cd")},
    };
    return table;
}

const HintKeys& DIFF_HINT_KEYS_2P() {
    static const HintKeys table = {
        {QStringLiteral("se"), QStringLiteral("common.diff.hint_2p_se")},
        {QStringLiteral("sdd_sdc"), QStringLiteral("common.diff.hint_2p_sdd_sdc")},
    };
    return table;
}

// A missing key is compared like any other, so in the 4-port table it finds the hint of the whole
// matrix. A key that is in no row gives an empty string, which the callers show as an empty hint.
QString hint_key_for(const HintKeys& table, const std::optional<QString>& output_key) {
    for (const auto& [key, hint] : table)
        if (key == output_key) return hint;
    return {};
}

// support::Error carries its message as a QString, which is taken unchanged; other exceptions
// offer just the bytes of what(), read here as UTF-8.
QString error_text(const std::exception& e) {
    if (const auto* err = dynamic_cast<const support::Error*>(&e)) return err->message();
    return QString::fromUtf8(e.what());
}

void show_error_box(QWidget* parent, const QString& title_key, const QString& text_key,
                    const QString& error_text) {
    widget_helpers::critical(parent, T(title_key), T(text_key, {{QStringLiteral("error"), error_text}}));
}

namespace {

// The output key of the 4-port table at index; none (the whole matrix) outside it.
std::optional<QString> key_4p(int index) {
    const auto options = diff_output_options();
    // The lower bound matters too: a combo box reports -1 when it is empty or nothing is selected.
    if (index >= 0 && index < static_cast<int>(options.size())) return options[static_cast<std::size_t>(index)].key;
    return std::nullopt;
}

// The output key of the 2-port table at index; "se" outside it.
QString key_2p(int index) {
    const auto options = diff_output_options_2p();
    if (index >= 0 && index < static_cast<int>(options.size())) return options[static_cast<std::size_t>(index)].key;
    return QStringLiteral("se");
}

// A fixed_width of 0 or less leaves the box at its natural width. The box has no parent yet; it
// gets one from the layout it is added to.
QSpinBox* port_spin(int lo, int hi, int value, int fixed_width) {
    auto* spin = new QSpinBox;
    spin->setRange(lo, hi);
    spin->setValue(value);
    if (fixed_width > 0) spin->setFixedWidth(fixed_width);
    return spin;
}

QFrame* vline() {
    auto* sep = new QFrame;
    sep->setFrameShape(QFrame::VLine);
    sep->setFrameShadow(QFrame::Sunken);
    return sep;
}

}  // namespace

// ---------------------------------------------------------------- frame

NetworkToolDialog::NetworkToolDialog(QWidget* parent) : QDialog(parent) {}

NetworkToolDialog::~NetworkToolDialog() = default;

// Builds the control column first and the chart column second. It calls virtual hooks such as
// _add_input_section and _make_action_button, so it has to run from the derived constructor or
// later: called from the base constructor, they would not reach the derived class. It connects no
// signals itself; that is left to _connect_shared_signals.
void NetworkToolDialog::_setup_ui() {
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);

    _splitter = new QSplitter(Qt::Horizontal);
    _splitter->setHandleWidth(6);
    // Keeps a column from being dragged down to nothing; the left one stops at the width that
    // _sync_left_min sets.
    _splitter->setChildrenCollapsible(false);
    _splitter->setStyleSheet(QStringLiteral(
        "QSplitter::handle:horizontal { background-color: #c0c0c0; border-left: 1px solid #999; "
        "border-right: 1px solid #999;}QSplitter::handle:horizontal:hover { background-color: #8ab4f8; }"));
    root->addWidget(_splitter);

    _left_scroll = new QScrollArea;
    _left_scroll->setWidgetResizable(true);
    _left_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _left_scroll->setFrameShape(QFrame::NoFrame);

    auto* control_panel = new QWidget;
    auto* column = new QVBoxLayout(control_panel);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);

    _add_input_section(column);

    // Port input/output group.
    _reorder_group = new QGroupBox(T(QStringLiteral("common.port_io.group_title")));
    _reorder_group->setCheckable(true);
    // While the group is unchecked or disabled, _get_wcm_perm gives no permutation, whatever the
    // four boxes show.
    _reorder_group->setChecked(false);
    _reorder_group->setEnabled(false);
    auto* reorder_layout = new QVBoxLayout(_reorder_group);
    reorder_layout->setSpacing(6);
    reorder_layout->setContentsMargins(8, 12, 8, 8);
    _reorder_hint = new QLabel(T(QStringLiteral("common.port_io.hint")));
    _reorder_hint->setWordWrap(true);
    _reorder_hint->setStyleSheet(QStringLiteral("color: #666; font-size: 11px;"));
    reorder_layout->addWidget(_reorder_hint);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    const auto n_arg = [](int n) { return i18n::Args{{QStringLiteral("n"), QString::number(n)}}; };
    _lbl_in1 = new QLabel(T(QStringLiteral("common.port_io.input_port"), n_arg(1)));
    // These boxes count ports from 1, unlike the custom pairing boxes further down. The start
    // values, 1 and 3 as inputs and 2 and 4 as outputs, use each port once.
    _spin_in1 = port_spin(1, 4, 1, 46);
    _lbl_in2 = new QLabel(T(QStringLiteral("common.port_io.input_port"), n_arg(2)));
    _spin_in2 = port_spin(1, 4, 3, 46);
    _lbl_out1 = new QLabel(T(QStringLiteral("common.port_io.output_port"), n_arg(1)));
    _spin_out1 = port_spin(1, 4, 2, 46);
    _lbl_out2 = new QLabel(T(QStringLiteral("common.port_io.output_port"), n_arg(2)));
    _spin_out2 = port_spin(1, 4, 4, 46);
    grid->addWidget(_lbl_in1, 0, 0);
    grid->addWidget(_spin_in1, 0, 1);
    grid->addWidget(_lbl_in2, 0, 2);
    grid->addWidget(_spin_in2, 0, 3);
    grid->addWidget(_lbl_out1, 1, 0);
    grid->addWidget(_spin_out1, 1, 1);
    grid->addWidget(_lbl_out2, 1, 2);
    grid->addWidget(_spin_out2, 1, 3);
    grid->setColumnStretch(4, 1);
    reorder_layout->addLayout(grid);
    _reorder_warn = new QLabel(QString());
    _reorder_warn->setStyleSheet(QStringLiteral("color: red; font-size: 10px;"));
    reorder_layout->addWidget(_reorder_warn);
    column->addWidget(_reorder_group);

    column->addWidget(_make_action_button());

    // Differential output group.
    _diff_group = new QGroupBox(T(QStringLiteral("common.diff.group_title")));
    _diff_group->setCheckable(true);
    _diff_group->setChecked(false);
    _diff_group->setEnabled(false);
    // This tooltip stays until a result with 2 or 4 ports arrives; _update_result_controls then
    // clears it, or replaces it for other port counts.
    _diff_group->setToolTip(T(_diff_tooltip_key()));
    auto* diff_layout = new QVBoxLayout(_diff_group);
    diff_layout->setSpacing(4);
    _lbl_pairing = new QLabel(T(QStringLiteral("common.diff.pairing_label")));
    diff_layout->addWidget(_lbl_pairing);
    _combo_pairing = new QComboBox;
    for (const auto& row : port_pairing_options()) _combo_pairing->addItem(row.label);
    diff_layout->addWidget(_combo_pairing);

    _custom_pairing_widget = new QWidget;
    auto* custom_layout = new QVBoxLayout(_custom_pairing_widget);
    custom_layout->setContentsMargins(0, 0, 0, 0);
    _custom_pairing_labels.clear();
    const QString custom_keys[4] = {QStringLiteral("common.port.diff1_pos"), QStringLiteral("common.port.diff1_neg"),
                                    QStringLiteral("common.port.diff2_pos"), QStringLiteral("common.port.diff2_neg")};
    // Addresses of the member pointers, so that the loop can store each new box in its member. The
    // order has to match custom_keys, otherwise a label would stand beside the wrong box.
    QSpinBox** custom_spins[4] = {&_spin_p1p, &_spin_p1n, &_spin_p2p, &_spin_p2n};
    for (int r = 0; r < 4; ++r) {
        auto* row = new QHBoxLayout;
        auto* lbl = new QLabel(T(custom_keys[r]));
        _custom_pairing_labels.push_back(lbl);
        row->addWidget(lbl);
        auto* spin = new QSpinBox;
        // Zero-based port indexes, which _get_port_pairing passes on without subtracting 1.
        spin->setMinimum(0);
        spin->setMaximum(3);
        *custom_spins[r] = spin;
        row->addWidget(spin);
        custom_layout->addLayout(row);
    }
    _spin_p1p->setValue(0);
    _spin_p1n->setValue(1);
    _spin_p2p->setValue(2);
    _spin_p2n->setValue(3);
    // The pairing box starts on its first row, which has fixed pairs, so the custom boxes are not
    // needed yet.
    _custom_pairing_widget->hide();
    diff_layout->addWidget(_custom_pairing_widget);

    _lbl_output = new QLabel(T(QStringLiteral("common.diff.output_label")));
    diff_layout->addWidget(_lbl_output);
    _combo_diff_output = new QComboBox;
    for (const auto& row : diff_output_options()) _combo_diff_output->addItem(row.label);
    diff_layout->addWidget(_combo_diff_output);
    _lbl_diff_info = new QLabel(T(QStringLiteral("common.diff.hint_full")));
    _lbl_diff_info->setWordWrap(true);
    _lbl_diff_info->setStyleSheet(QStringLiteral("color: #666; font-size: 11px;"));
    diff_layout->addWidget(_lbl_diff_info);
    column->addWidget(_diff_group);

    auto* buttons = new QHBoxLayout;
    _btn_preview = new QPushButton(T(QStringLiteral("common.btn.preview")));
    _btn_preview->setEnabled(false);
    buttons->addWidget(_btn_preview);
    _btn_export = new QPushButton(T(QStringLiteral("common.btn.export_result")));
    _btn_export->setEnabled(false);
    _btn_export->setProperty("secondary", true);
    buttons->addWidget(_btn_export);
    column->addLayout(buttons);
    column->addStretch();

    _left_scroll->setWidget(control_panel);
    _splitter->addWidget(_left_scroll);

    // Chart column.
    auto* chart_panel = new QWidget;
    auto* chart_column = new QVBoxLayout(chart_panel);
    chart_column->setContentsMargins(4, 4, 4, 4);
    chart_column->setSpacing(4);
    auto* type_row = new QHBoxLayout;
    _lbl_display = new QLabel(T(QStringLiteral("common.plot.display_label")));
    type_row->addWidget(_lbl_display);
    _combo_plot_type = new QComboBox;
    _combo_plot_type->addItem(T(QStringLiteral("common.plot.magnitude_db")));
    _combo_plot_type->addItem(T(QStringLiteral("common.plot.phase_deg")));
    _combo_plot_type->setCurrentIndex(0);
    _combo_plot_type->setFixedWidth(130);
    type_row->addWidget(_combo_plot_type);
    type_row->addStretch();
    chart_column->addLayout(type_row);
    _plot_widget = new plot_canvas::PlotWidget;
    chart_column->addWidget(_plot_widget, 1);
    _legend_scroll = new QScrollArea;
    _legend_scroll->setWidgetResizable(true);
    _legend_scroll->setMaximumHeight(_legend_max_height());
    _legend_scroll->setFrameShape(QFrame::NoFrame);
    _legend_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _legend_container = new QWidget;
    _legend_layout = new QVBoxLayout(_legend_container);
    _legend_layout->setContentsMargins(2, 2, 2, 2);
    _legend_layout->setSpacing(2);
    _legend_scroll->setWidget(_legend_container);
    chart_column->addWidget(_legend_scroll);
    _splitter->addWidget(chart_panel);

    // Extra width goes to the chart when the window grows, and the control column keeps its own.
    _splitter->setStretchFactor(0, 0);
    _splitter->setStretchFactor(1, 1);
}

void NetworkToolDialog::_sync_left_min() {
    // Nothing can be measured before _setup_ui has put the control panel into the scroll area. The
    // minimum is the panel's own minimum width plus 18, but at least 200: a panel of 250 gives
    // 268, one of 150 gives 200.
    if (!_left_scroll || !_left_scroll->widget()) return;
    const int width = _left_scroll->widget()->minimumSizeHint().width() + 18;
    _left_scroll->setMinimumWidth(std::max(width, 200));
}

// ---------------------------------------------------------------- chart helpers

std::pair<std::vector<double>, QString> NetworkToolDialog::_smart_freq(const std::vector<double>& f) {
    // The highest frequency picks one unit for the whole axis: a sweep from 10 MHz to 6 GHz
    // becomes 0.01 to 6 in GHz. An empty list counts as 1e9, which avoids dereferencing the end
    // iterator and gives GHz with no points.
    const double ref = f.empty() ? 1e9 : *std::max_element(f.begin(), f.end());
    QString unit = QStringLiteral("Hz");
    if (ref >= 1e9) unit = QStringLiteral("GHz");
    else if (ref >= 1e6) unit = QStringLiteral("MHz");
    else if (ref >= 1e3) unit = QStringLiteral("kHz");
    const double div = _unit_divisor(unit);
    if (div == 1.0) return {f, unit};
    std::vector<double> out(f.size());
    std::transform(f.begin(), f.end(), out.begin(), [div](double v) { return v / div; });
    return {std::move(out), unit};
}

// Counterpart of the unit choice in _smart_freq, also for callers that scale several networks to
// one unit. An unknown text counts as Hz.
double NetworkToolDialog::_unit_divisor(const QString& unit) {
    if (unit == QLatin1String("GHz")) return 1e9;
    if (unit == QLatin1String("MHz")) return 1e6;
    if (unit == QLatin1String("kHz")) return 1e3;
    return 1.0;
}

// The layout is computed after the title and the axis labels are set, because they take up room in
// the figure. save_home_view comes last, when the chart is complete.
void NetworkToolDialog::_finalize_ax(plotting::Panel& ax, const QString& freq_unit, bool show_phase,
                                     const QString& title, plotting::Figure& fig) {
    ax.set_x_locator(plotting::TickLocator{8, plotting::Prune::Both});
    ax.set_title(title);
    ax.set_xlabel(T(QStringLiteral("common.plot.axis_freq"), {{QStringLiteral("unit"), freq_unit}}));
    ax.set_ylabel(show_phase ? T(QStringLiteral("common.plot.phase_deg")) : T(QStringLiteral("common.plot.magnitude_db")));
    ax.set_grid(true, QStringLiteral("#b0b0b0"), plotting::LineStyle::Solid, 0.3);
    fig.tight_layout();
    _plot_widget->draw_idle();
    _plot_widget->save_home_view();
}

// The boxes are silenced while they change, otherwise every one of them would start its own
// rescale through its toggled handler. That handler also switches the line, so the line is
// switched here directly, and one rescale follows for the whole group.
void NetworkToolDialog::_set_group(const std::vector<TogglePair>& pairs, bool visible) {
    for (const auto& [box, line] : pairs) {
        box->blockSignals(true);
        box->setChecked(visible);
        box->blockSignals(false);
        line->set_visible(visible);
    }
    _rescale_to_visible();
}

void NetworkToolDialog::_rescale_to_visible() {
    const auto& panels = _plot_widget->fig().panels();
    // Before the first chart there is no panel to scale.
    if (panels.empty()) return;
    plotting::Panel& ax = *panels.front();
    std::vector<double> xs, ys;
    bool any_visible = false;
    for (const auto& [label, line] : _trace_lines) {
        if (!line->visible()) continue;
        any_visible = true;
        // The x values are taken whole, also where y is not finite, so a gap in a trace does not
        // narrow the frequency axis. The y values are filtered, because a NaN or an infinity would
        // spoil the limits.
        xs.insert(xs.end(), line->x().begin(), line->x().end());
        for (double y : line->y())
            if (std::isfinite(y)) ys.push_back(y);
    }
    // With nothing to fit, the axes keep their last limits. The minmax calls below need this
    // return as well: on empty vectors they would give end iterators, which must not be
    // dereferenced.
    if (!any_visible || ys.empty() || xs.empty()) {
        _plot_widget->draw_idle();
        return;
    }
    const auto [xmin, xmax] = std::minmax_element(xs.begin(), xs.end());
    ax.set_xlim(*xmin, *xmax);
    const auto [ymin, ymax] = std::minmax_element(ys.begin(), ys.end());
    // Five percent of the span goes on either side: values from -40 to 0 give a margin of 2 and
    // limits of -42 and 2. A flat trace has no span, so it gets 1 on either side instead of an
    // axis of zero height.
    const double margin = (*ymax != *ymin) ? 0.05 * (*ymax - *ymin) : 1.0;
    ax.set_ylim(*ymin - margin, *ymax + margin);
    _plot_widget->draw_idle();
}

// Rebuilds the legend from _trace_groups, with one row per group, and sets the visibility of the
// lines along with the boxes. Saved states are looked up by label; a label without an entry starts
// visible, and a null or empty map shows every trace. The axes are not rescaled here.
void NetworkToolDialog::_build_trace_toggle_rows(const SavedVisibility* saved_visibility, int group_label_min_width) {
    while (_legend_layout->count() > 0) {
        QLayoutItem* item = _legend_layout->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->hide();  // out of the layout until the event loop deletes it
            w->deleteLater();
        }
        // takeAt hands the item over to the caller, so it has to be deleted here. The stretch at
        // the end of the layout is an item without a widget.
        delete item;
    }
    const bool use_saved = saved_visibility && !saved_visibility->empty();
    for (const auto& [group_label, labels] : _trace_groups) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 1, 0, 1);
        layout->setSpacing(3);
        std::vector<TogglePair> pairs;
        for (const QString& label : labels) {
            const plotting::LinePtr* found = _trace_lines.find(label);
            // A label in the group that has no drawn line gets no box.
            if (!found) continue;
            const plotting::LinePtr line = *found;
            const QString colour = line->colour();
            bool vis = true;
            if (use_saved) {
                if (const bool* v = saved_visibility->find(label)) vis = *v;
            }
            line->set_visible(vis);
            // The box leaves out the group name when the label begins with it: "Result S21" in the
            // group "Result" reads "S21". The full label remains the key in _trace_lines.
            const QString text =
                label.startsWith(group_label) ? support::py_strip(label.mid(group_label.size())) : label;
            auto* box = new QCheckBox(text);
            // Set before the toggled signal is connected below, so filling the legend does not
            // start a rescale for each box.
            box->setChecked(vis);
            box->setStyleSheet(QStringLiteral("QCheckBox { color: ") + colour +
                               QStringLiteral("; font-size: 10px;   padding: 0px; margin: 0px; }"
                                              "QCheckBox::indicator { width: 10px; height: 10px; }"));
            pairs.emplace_back(box, line);
        }
        auto* all_btn = new QPushButton(T(QStringLiteral("common.btn.select_all")));
        all_btn->setFixedHeight(20);
        all_btn->setStyleSheet(QStringLiteral("font-size: 9px; padding: 0 4px;"));
        // pairs is captured by copy, since the local vector ends with this pass of the loop; the
        // boxes it points to sit in the same row as the button and go away with it. The exception
        // is caught here because Qt does not support exceptions that leave a slot.
        connect(all_btn, &QPushButton::clicked, this, [this, pairs](bool) {
            try {
                _set_group(pairs, true);
            } catch (const std::exception& e) {
                qWarning("select all: %s", e.what());
            }
        });
        layout->addWidget(all_btn);
        auto* none_btn = new QPushButton(T(QStringLiteral("common.btn.select_none")));
        none_btn->setFixedHeight(20);
        none_btn->setStyleSheet(QStringLiteral("font-size: 9px; padding: 0 4px;"));
        connect(none_btn, &QPushButton::clicked, this, [this, pairs](bool) {
            try {
                _set_group(pairs, false);
            } catch (const std::exception& e) {
                qWarning("select none: %s", e.what());
            }
        });
        layout->addWidget(none_btn);
        layout->addWidget(vline());
        auto* group = new QLabel(group_label);
        group->setStyleSheet(QStringLiteral("font-size: 10px; font-weight: bold; min-width: %1px;")
                                 .arg(group_label_min_width));
        layout->addWidget(group);
        layout->addWidget(vline());
        for (const auto& [box, line] : pairs) {
            connect(box, &QCheckBox::toggled, this, [this, line = line](bool checked) {
                try {
                    line->set_visible(checked);
                    _rescale_to_visible();
                } catch (const std::exception& e) {
                    qWarning("trace toggle: %s", e.what());
                }
            });
            layout->addWidget(box);
        }
        layout->addStretch();
        _legend_layout->addWidget(row);
    }
    _legend_layout->addStretch();
}

// To be called before _begin_chart, which empties _trace_lines. Passed on to _end_chart, the map
// lets a trace that comes back under the same label keep its state.
SavedVisibility NetworkToolDialog::_take_saved_visibility() const {
    SavedVisibility saved;
    for (const auto& [label, line] : _trace_lines) saved.set(label, line->visible());
    return saved;
}

// Starts a chart with a fresh panel and empty trace tables. The drawing code then adds its lines
// through _draw_trace, enters each group with its labels in _trace_groups and finishes with
// _end_chart; a group that is not entered gets no legend row.
plotting::PanelPtr NetworkToolDialog::_begin_chart() {
    _plot_widget->clear();
    plotting::Figure& fig = _plot_widget->fig();
    fig.clear();
    plotting::PanelPtr ax = fig.add_panel();
    _trace_lines = plot_canvas::TraceLines();
    _trace_groups.clear();
    return ax;
}

// The plot widget receives the new lines before restore_markers asks it to put the markers back.
// The legend comes last: it needs both trace tables complete, and it hides the lines that saved
// marks as hidden.
void NetworkToolDialog::_end_chart(plotting::Panel& ax, const QString& freq_unit, bool show_phase,
                                   const QString& title, const SavedVisibility& saved) {
    _finalize_ax(ax, freq_unit, show_phase, title, _plot_widget->fig());
    _plot_widget->set_trace_lines(_trace_lines);
    _plot_widget->restore_markers();
    _rebuild_trace_toggles(&saved);
}

// Index 1 is the phase row; _setup_ui and _retranslate_shared have to fill the box in the same
// order.
bool NetworkToolDialog::_phase_mode() const { return _combo_plot_type->currentIndex() == 1; }

// i and j are zero-based, and s is indexed by frequency, row and column. The phase is wrapped to
// -180 to 180 degrees and not unwrapped. The added 1e-30 keeps log10 away from zero: an entry of
// exactly 0 gives -600 dB, while a magnitude of 0.5 gives about -6.02 dB.
std::vector<double> NetworkToolDialog::_trace_y(const network::Network& ntwk, int i, int j, bool phase) {
    const auto n_f = ntwk.s.dim(0);
    std::vector<double> y(static_cast<std::size_t>(n_f));
    for (network::Index k = 0; k < n_f; ++k) {
        const network::Complex v = ntwk.s(k, i, j);
        y[static_cast<std::size_t>(k)] = phase ? std::atan2(v.imag(), v.real()) * 180.0 / std::numbers::pi
                                               : 20.0 * std::log10(std::abs(v) + 1e-30);
    }
    return y;
}

// Scales a copy, so the network keeps its frequencies in Hz.
std::vector<double> NetworkToolDialog::_scaled_x(const network::Network& ntwk, double divisor) {
    std::vector<double> x(ntwk.f());
    if (divisor != 1.0)
        for (double& v : x) v /= divisor;
    return x;
}

// Registers the line under its label and appends the label to the caller's group. Labels have to
// differ within one chart, because the legend, the saved visibility and the markers find a line by
// its label.
void NetworkToolDialog::_draw_trace(plotting::Panel& ax, const QString& label, std::vector<double> x,
                                    std::vector<double> y, const plotting::LineOptions& opt,
                                    QStringList& group_labels) {
    plotting::LinePtr line = ax.plot(std::move(x), std::move(y), opt);
    _trace_lines.set(label, line);
    group_labels.append(label);
}

// Draws the whole matrix row by row, for a 2-port S11, S12, S21 and S22, each label with the
// prefix in front. The frequencies are scaled once and copied for each trace.
void NetworkToolDialog::_draw_single_ended(plotting::Panel& ax, const network::Network& ntwk, double divisor,
                                           bool phase, const QString& prefix, const plotting::LineOptions& opt,
                                           QStringList& group_labels) {
    const int n = ntwk.number_of_ports();
    const std::vector<double> x = _scaled_x(ntwk, divisor);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            _draw_trace(ax, prefix + _port_pair_label(i, j, n), x, _trace_y(ntwk, i, j, phase), opt, group_labels);
}

// From 10 ports on, the separator keeps labels apart: without it, both S1_11 and S11_1 would read
// S111. The indexes are zero-based, the label counts from 1.
QString NetworkToolDialog::_port_pair_label(int i, int j, int n_ports) {
    const QString sep = n_ports > 9 ? QStringLiteral("_") : QString();
    return QStringLiteral("S") + QString::number(i + 1) + sep + QString::number(j + 1);
}

void NetworkToolDialog::_connect_shared_signals() {
    connect(_btn_preview, &QPushButton::clicked, this, [this](bool) { guarded("preview", [&] { _on_preview(); }); });
    connect(_btn_export, &QPushButton::clicked, this, [this](bool) { guarded("export", [&] { _on_export(); }); });
    connect(_combo_plot_type, &QComboBox::currentIndexChanged, this,
            [this](int i) { guarded("plot type", [&] { _on_plot_type_changed(i); }); });
    connect(_combo_pairing, &QComboBox::currentIndexChanged, this,
            [this](int i) { guarded("pairing", [&] { _on_pairing_changed(i); }); });
    connect(_combo_diff_output, &QComboBox::currentIndexChanged, this,
            [this](int i) { guarded("output option", [&] { _on_diff_output_changed(i); }); });
    connect(_reorder_group, &QGroupBox::toggled, this, [this](bool) { guarded("preview", [&] { _exit_preview(); }); });
    for (QSpinBox* spin : {_spin_in1, _spin_in2, _spin_out1, _spin_out2})
        connect(spin, &QSpinBox::valueChanged, this, [this](int) { guarded("ports", [&] { _on_port_io_changed(); }); });
    connect(_diff_group, &QGroupBox::toggled, this, [this](bool) { guarded("preview", [&] { _exit_preview(); }); });
    // Slots run in the order they were connected. For a new output option, _on_diff_output_changed
    // therefore still sees the preview flag, and this later connection then ends the preview
    // state; swapping the two would change that.
    connect(_combo_diff_output, &QComboBox::currentIndexChanged, this,
            [this](int) { guarded("preview", [&] { _exit_preview(); }); });
    connect(_combo_pairing, &QComboBox::currentIndexChanged, this,
            [this](int) { guarded("preview", [&] { _exit_preview(); }); });
}

// A failure ends here with its error box, and its warnings are not shown. Warnings of a successful
// run come before the success message and do not replace it.
void NetworkToolDialog::_show_run_outcome(const QString& out_path, bool success, const QString& error,
                                          const QVariantList& warnings, const QString& failed_title_key,
                                          const QString& failed_body_key) {
    if (!success) {
        show_error_box(this, failed_title_key, failed_body_key, error);
        return;
    }
    if (!warnings.isEmpty()) {
        QStringList lines;
        for (const QVariant& w : warnings) lines << QString(QChar(0x2022)) + QStringLiteral(" ") + w.toString();
        widget_helpers::warning(this, T(QStringLiteral("sparam.warn.trim_title")),
                                T(QStringLiteral("sparam.warn.trim_summary_body"),
                                  {{QStringLiteral("details"), lines.join(QLatin1Char('\n'))}}));
    }
    widget_helpers::show_autoclose_info(this, T(QStringLiteral("common.msg.export_success_title")),
                                        T(QStringLiteral("common.msg.export_success_body"),
                                          {{QStringLiteral("path"), out_path}}));
}

// The widgets have to exist by now. Two slots follow a language change: the first renews the texts
// and the chart, the second then schedules a new measurement of the control column, whose width
// depends on the texts. _retranslate is virtual, so the derived dialog's texts change in the same
// step.
void NetworkToolDialog::_finish_construction() {
    connect(i18n::translator(), &i18n::Translator::language_changed, this, [this](const QString& lang) {
        guarded("retranslate", [&] {
            _retranslate(lang);
            _redraw_in_current_language();
        });
    });
    // A delay of zero puts the measurement off until the event loop runs again. With this as
    // context, the call is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, this, [this] { _sync_left_min(); });
    connect(i18n::translator(), &i18n::Translator::language_changed, this, [this](const QString&) {
        QTimer::singleShot(0, this, [this] { _sync_left_min(); });
    });
}

void NetworkToolDialog::_redraw_in_current_language() {
    if (_trace_lines.empty()) return;
    // The same traces come back in the same order under new names; their
    // visibility and markers follow them by position.
    std::vector<std::pair<QString, bool>> before;
    // The redraw below empties _trace_lines, so the names and states have to be copied first.
    // Looking the states up by label would fail, since the labels themselves may change with the
    // language.
    for (const auto& [label, line] : _trace_lines) before.emplace_back(label, line->visible());
    _on_plot_type_changed(_combo_plot_type->currentIndex());
    // With a different number of traces the positions no longer match, so the new chart stays as
    // it was drawn.
    if (_trace_lines.size() != before.size()) return;
    QHash<QString, QString> renamed;
    SavedVisibility saved;
    std::size_t k = 0;
    for (const auto& [label, line] : _trace_lines) {
        // Old and new names are joined by position: if the second trace was hidden, saved holds
        // false for the new second label.
        renamed.insert(before[k].first, label);
        saved.set(label, before[k].second);
        ++k;
    }
    // The rename has to come before restore_markers, so that the markers are placed under the new
    // labels.
    _plot_widget->rename_traces(renamed);
    _plot_widget->restore_markers();
    _rebuild_trace_toggles(&saved);
    _plot_widget->draw_idle();
}

// _retranslate_shared does not include this group, so a derived dialog has to call both.
void NetworkToolDialog::_retranslate_port_io() {
    const auto n_arg = [](int n) { return i18n::Args{{QStringLiteral("n"), QString::number(n)}}; };
    _reorder_group->setTitle(T(QStringLiteral("common.port_io.group_title")));
    _reorder_hint->setText(T(QStringLiteral("common.port_io.hint")));
    _lbl_in1->setText(T(QStringLiteral("common.port_io.input_port"), n_arg(1)));
    _lbl_in2->setText(T(QStringLiteral("common.port_io.input_port"), n_arg(2)));
    _lbl_out1->setText(T(QStringLiteral("common.port_io.output_port"), n_arg(1)));
    _lbl_out2->setText(T(QStringLiteral("common.port_io.output_port"), n_arg(2)));
}

// Renews the texts without changing a selection or ending a preview. The hint is worked out from
// the selected row and the port count, the same way as in _on_diff_output_changed, because the
// refilled boxes send no signal that would update it.
void NetworkToolDialog::_retranslate_shared() {
    _lbl_pairing->setText(T(QStringLiteral("common.diff.pairing_label")));
    _lbl_output->setText(T(QStringLiteral("common.diff.output_label")));
    _lbl_display->setText(T(QStringLiteral("common.plot.display_label")));
    const QString custom_keys[4] = {QStringLiteral("common.port.diff1_pos"), QStringLiteral("common.port.diff1_neg"),
                                    QStringLiteral("common.port.diff2_pos"), QStringLiteral("common.port.diff2_neg")};
    for (std::size_t r = 0; r < _custom_pairing_labels.size() && r < 4; ++r)
        _custom_pairing_labels[r]->setText(T(custom_keys[r]));
    // During a preview the same button cancels it, so the text depends on the state.
    _btn_preview->setText(_previewing ? T(QStringLiteral("common.btn.cancel_preview"))
                                      : T(QStringLiteral("common.btn.preview")));
    _btn_export->setText(T(QStringLiteral("common.btn.export_result")));

    // The output table and hint of the current result's port count.
    const bool two = (_result_nports() == 2);
    const int out_index = _combo_diff_output->currentIndex();
    QStringList out_texts;
    std::optional<QString> option_key;  // none also outside the table
    if (two) {
        const auto table = diff_output_options_2p();
        for (const auto& row : table) out_texts << row.label;
        if (out_index >= 0 && out_index < static_cast<int>(table.size()))
            option_key = table[static_cast<std::size_t>(out_index)].key;
    } else {
        const auto table = diff_output_options();
        for (const auto& row : table) out_texts << row.label;
        if (out_index >= 0 && out_index < static_cast<int>(table.size()))
            option_key = table[static_cast<std::size_t>(out_index)].key;
    }
    const QString hint = hint_key_for(two ? DIFF_HINT_KEYS_2P() : DIFF_HINT_KEYS(), option_key);
    _lbl_diff_info->setText(hint.isEmpty() ? QString() : T(hint));

    QStringList pairing_texts;
    for (const auto& row : port_pairing_options()) pairing_texts << row.label;
    _refill_combo(_combo_pairing, pairing_texts, std::nullopt);
    _refill_combo(_combo_diff_output, out_texts, std::nullopt);
    _refill_combo(_combo_plot_type,
                  {T(QStringLiteral("common.plot.magnitude_db")), T(QStringLiteral("common.plot.phase_deg"))},
                  std::nullopt);
}

// The old index is read before clear, which sets it to -1. The blocker lasts until the end of the
// method; without it, clearing and refilling would send index changes that end a running preview.
// Without an index the old row is selected again, so the new texts have to keep the order of the
// old ones.
void NetworkToolDialog::_refill_combo(QComboBox* combo, const QStringList& texts, std::optional<int> index) {
    const int keep = combo->currentIndex();
    const QSignalBlocker blocker(combo);
    combo->clear();
    combo->addItems(texts);
    combo->setCurrentIndex(index.value_or(keep));
}

// ---------------------------------------------------------------- result step

void NetworkToolDialog::_update_result_controls() {
    // To be called after each change of _result. Without a result the actions are closed, and the
    // mixed-mode group loses its check mark too, so a later result starts unconverted.
    if (!_result) {
        _btn_export->setEnabled(false);
        _btn_preview->setEnabled(false);
        _diff_group->setEnabled(false);
        _diff_group->setChecked(false);
        _exit_preview();
        return;
    }
    _btn_export->setEnabled(true);
    _btn_preview->setEnabled(true);
    // The old preview belongs to the previous result. It has to end before the call at the bottom
    // of this method, which would otherwise draw the new result as a preview at once.
    _exit_preview();
    const int n = _result->number_of_ports();
    // The conversion handles 2 and 4 ports. For these the check mark stays as the user left it, so
    // the setting survives a new run; for other counts it is taken off and the tooltip gives the
    // reason.
    const bool mixed = (n == 2 || n == 4);
    _diff_group->setEnabled(mixed);
    if (mixed) {
        _diff_group->setToolTip(QString());
    } else {
        _diff_group->setChecked(false);
        _diff_group->setToolTip(T(QStringLiteral("common.diff.tooltip_4port_only")));
    }
    const bool four = (n == 4);
    _lbl_pairing->setVisible(four);
    _combo_pairing->setVisible(four);
    const int custom_index = static_cast<int>(port_pairing_options().size()) - 1;
    _custom_pairing_widget->setVisible(four && _combo_pairing->currentIndex() == custom_index);
    {
        // Clearing and filling would otherwise call the handlers with a table that is half built.
        // The hint is therefore set by the direct call after this block.
        const QSignalBlocker blocker(_combo_diff_output);
        _combo_diff_output->clear();
        if (four) {
            for (const auto& row : diff_output_options()) _combo_diff_output->addItem(row.label);
            _combo_diff_output->setCurrentIndex(0);
        } else if (n == 2) {
            for (const auto& row : diff_output_options_2p()) _combo_diff_output->addItem(row.label);
            // Row 1 is the mixed-mode output; row 0 would leave the 2-port network as it is.
            _combo_diff_output->setCurrentIndex(1);
        }
    }
    // For other port counts the box is empty and the index is -1, which leaves the hint text as it
    // was.
    _on_diff_output_changed(_combo_diff_output->currentIndex());
}

// ---------------------------------------------------------------- port permutation

void NetworkToolDialog::_on_port_io_changed() {
    // A set drops repeated values, so fewer than four entries mean that a port was chosen twice:
    // 1, 1, 2, 4 leaves three. The text is just a notice; the values go on to _notify_scpi_perm
    // either way.
    const std::set<int> values = {_spin_in1->value(), _spin_in2->value(), _spin_out1->value(), _spin_out2->value()};
    _reorder_warn->setText(values.size() != 4 ? T(QStringLiteral("common.port_io.duplicate_warn")) : QString());
    _exit_preview();
    _notify_scpi_perm();
}

std::optional<ristavel::Perm> NetworkToolDialog::_get_wcm_perm() const {
    // No value means that no port assignment is in force. Otherwise the numbers become zero-based
    // in the order input 1, input 2, output 1, output 2: the start values 1, 3, 2, 4 give {0, 2,
    // 1, 3}.
    if (!_reorder_group->isChecked() || !_reorder_group->isEnabled()) return std::nullopt;
    return ristavel::Perm{_spin_in1->value() - 1, _spin_in2->value() - 1, _spin_out1->value() - 1,
                          _spin_out2->value() - 1};
}

// Port numbers from 1 in the order that set_perm reads, so the start values give "1,3,2,4". The
// check mark of the group plays no part here.
QString NetworkToolDialog::_perm_text() const {
    return QStringLiteral("%1,%2,%3,%4")
        .arg(_spin_in1->value())
        .arg(_spin_in2->value())
        .arg(_spin_out1->value())
        .arg(_spin_out2->value());
}

// Parses all four numbers before it touches a box, so a text with a wrong count of pieces or with
// a piece that is no integer is ignored as a whole.
void NetworkToolDialog::set_perm(const QString& perm_str) {
    const QStringList pieces = perm_str.split(QLatin1Char(','));
    if (pieces.size() != 4) return;
    std::vector<int> values;
    for (const QString& piece : pieces) {
        const std::optional<long long> v = support::try_parse_int(support::py_strip(piece));
        if (!v) return;
        // Limits the number to the range of int before the cast, which could otherwise turn a huge
        // value into an unrelated one. The spin box then limits it to 1 to 4, so 9 becomes 4 and
        // -3 becomes 1.
        values.push_back(static_cast<int>(std::clamp<long long>(*v, INT_MIN, INT_MAX)));
    }
    const SyncFlag syncing(_syncing_from_scpi);
    // With their signals blocked, the boxes do not call _on_port_io_changed, so the values just
    // received are not reported back through _notify_scpi_perm.
    const QSignalBlocker b1(_spin_in1), b2(_spin_in2), b3(_spin_out1), b4(_spin_out2);
    _spin_in1->setValue(values[0]);
    _spin_in2->setValue(values[1]);
    _spin_out1->setValue(values[2]);
    _spin_out2->setValue(values[3]);
}

// ---------------------------------------------------------------- mixed-mode output

void NetworkToolDialog::_on_pairing_changed(int index) {
    const int custom_index = static_cast<int>(port_pairing_options().size()) - 1;
    _custom_pairing_widget->setVisible(index == custom_index);
}

void NetworkToolDialog::_on_diff_output_changed(int index) {
    // Two levels are needed: the outer one tells whether index names a row, the inner one whether
    // that row has a key. The whole-matrix row is a set value holding no key, whereas index -1
    // leaves the outer level empty and the hint unchanged.
    std::optional<std::optional<QString>> key;
    const bool two = (_result_nports() == 2);
    if (two) {
        const auto options = diff_output_options_2p();
        if (index >= 0 && index < static_cast<int>(options.size())) key = options[static_cast<std::size_t>(index)].key;
    } else {
        const auto options = diff_output_options();
        if (index >= 0 && index < static_cast<int>(options.size())) key = options[static_cast<std::size_t>(index)].key;
    }
    if (key) {
        const QString hint = hint_key_for(two ? DIFF_HINT_KEYS_2P() : DIFF_HINT_KEYS(), *key);
        _lbl_diff_info->setText(hint.isEmpty() ? QString() : T(hint));
    }
    if (_previewing && _result) {
        try {
            // The assignment happens after the conversion has succeeded, so a failed one leaves
            // the previous preview network in place.
            _preview_network = _apply_diff_conversion(*_result);
            _plot_result_preview(*_preview_network);
        } catch (const std::exception&) {
            // The last preview stays on screen.
        }
    }
}

// Before the first result, 4 selects the same output table and hints that _setup_ui starts with.
int NetworkToolDialog::_result_nports() const { return _result ? _result->number_of_ports() : 4; }

// A row with fixed pairs is taken as it stands. The custom row, or no selection, leads to the four
// boxes, whose values are handed on as entered; in both cases the indexes are zero-based.
std::pair<PortPair, PortPair> NetworkToolDialog::_get_port_pairing() const {
    const auto options = port_pairing_options();
    const int index = _combo_pairing->currentIndex();
    if (index >= 0 && index < static_cast<int>(options.size())) {
        const auto& row = options[static_cast<std::size_t>(index)];
        if (row.pair1 && row.pair2) return {*row.pair1, *row.pair2};
    }
    return {{_spin_p1p->value(), _spin_p1n->value()}, {_spin_p2p->value(), _spin_p2n->value()}};
}

// Gives the form in which a result is previewed and exported, and leaves ntwk itself unchanged. A
// copy comes back unconverted when the group is off or disabled, for port counts other than 2 and
// 4, and for the "se" row. With 4 ports the pairing is applied first; then either the whole
// mixed-mode matrix is returned or the chosen block is cut from it.
network::Network NetworkToolDialog::_apply_diff_conversion(const network::Network& ntwk) const {
    if (!_diff_group->isChecked() || !_diff_group->isEnabled()) return ntwk;
    const int n = ntwk.number_of_ports();
    if (n == 4) {
        const auto [pair1, pair2] = _get_port_pairing();
        network::Network mm = quorrent::se4p_to_mixedmode(ntwk, pair1, pair2);
        const std::optional<QString> key = key_4p(_combo_diff_output->currentIndex());
        if (!key) return mm;
        return quorrent::extract_mm_block(mm, *key);
    }
    if (n == 2) {
        // A 2-port has just one possible pair, so the pairing box, hidden for such results, is not
        // consulted.
        if (key_2p(_combo_diff_output->currentIndex()) == QLatin1String("sdd_sdc"))
            return quorrent::se2p_to_mixedmode(ntwk, {0, 1});
        return ntwk;
    }
    return ntwk;
}

// States which modes the rows and columns of a block stand for and their reference impedances. The
// rows match the port references of the exported file, so the column side would be lost without
// this text. The references are read at the first frequency point, so mm has to have at least one.
QString mode_block_comment(const network::Network& mm, const QString& block) {
    static const char* const names[4] = {"D1", "C1", "D2", "C2"};
    const quorrent::BlockPorts ports = quorrent::mm_block_ports(mm.number_of_ports(), block);
    const auto side = [&](const std::vector<int>& idx) {
        QStringList which, refs;
        for (int p : idx) {
            // In a 4-port mixed-mode network the modes come in the order D1, C1, D2, C2, the same
            // order that _make_diff_label uses. With 2 ports, index 0 is D and index 1 is C.
            which << QString::fromLatin1(mm.number_of_ports() == 4 ? names[p] : p == 0 ? "D" : "C");
            refs << support::number_text(mm.z0_at(0, p).real());
        }
        return which.join(QStringLiteral(", ")) + QStringLiteral(" referred to ") + refs.join(QStringLiteral(", ")) +
               QStringLiteral(" ohm");
    };
    return QStringLiteral("S") + support::py_strip(block).toLower() + QStringLiteral(" block of a mixed-mode network: rows ") +
           side(ports.rows) + QStringLiteral(" (the port references of this file), columns ") + side(ports.cols);
}

// Needs a result, since _result is dereferenced without a check. A comment goes with the "dc" and
// "cd" blocks of a 4-port result, whose rows and columns belong to different modes; the other
// forms are exported without one.
ExportForm NetworkToolDialog::_export_form() const {
    ExportForm out{_apply_diff_conversion(*_result), {}};
    if (_diff_group->isChecked() && _diff_group->isEnabled() && _result->number_of_ports() == 4) {
        const std::optional<QString> key = key_4p(_combo_diff_output->currentIndex());
        // (A network without points has no references to state; the writer refuses it.)
        if ((key == QLatin1String("dc") || key == QLatin1String("cd")) && _result->n_freqs() > 0) {
            const auto [pair1, pair2] = _get_port_pairing();
            // The full mixed-mode network is formed again, because the comment names the
            // references of all four modes and out holds just the extracted block.
            out.comments << mode_block_comment(quorrent::se4p_to_mixedmode(*_result, pair1, pair2), *key);
        }
    }
    return out;
}

// Gives the zero-based matrix entries to draw, in drawing order. In the whole 4-port matrix even
// indexes are differential and odd ones common, so the sixteen pairs run through the dd, cc, dc
// and cd blocks, four at a time. A single block is a 2 by 2 matrix of its own.
std::vector<std::pair<int, int>> NetworkToolDialog::_diff_ij_pairs() const {
    if (_result_nports() == 4) {
        if (!key_4p(_combo_diff_output->currentIndex()))
            return {{0, 0}, {0, 2}, {2, 0}, {2, 2}, {1, 1}, {1, 3}, {3, 1}, {3, 3},
                    {0, 1}, {0, 3}, {2, 1}, {2, 3}, {1, 0}, {1, 2}, {3, 0}, {3, 2}};
        return {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    }
    // The mixed-mode 2-port output shows its first row, which _make_diff_label names Sdd11 and
    // Sdc11.
    if (key_2p(_combo_diff_output->currentIndex()) == QLatin1String("sdd_sdc")) return {{0, 0}, {0, 1}};
    return {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
}

// Names an entry to match the output selected now. In the whole 4-port matrix, (0, 2) is Sdd12 and
// (1, 0) is Scd11; within the "dc" block, (1, 0) is Sdc21; for a single-ended 2-port it is S21.
QString NetworkToolDialog::_make_diff_label(int i, int j) const {
    static const char* const mode4[4] = {"d", "c", "d", "c"};
    static const char* const pair4[4] = {"1", "1", "2", "2"};
    static const char* const mode2[2] = {"d", "c"};
    const auto at = [](const char* const* table, int size, int k) {
        // An index that does not fit the selected output raises an error here instead of reading
        // past the table.
        if (k < 0 || k >= size) throw support::IndexError(std::string("list index out of range"));
        return QString::fromLatin1(table[k]);
    };
    if (_result_nports() == 4) {
        const std::optional<QString> key = key_4p(_combo_diff_output->currentIndex());
        if (!key)
            return QStringLiteral("S") + at(mode4, 4, i) + at(mode4, 4, j) + at(pair4, 4, i) + at(pair4, 4, j);
        return QStringLiteral("S") + *key + QString::number(i + 1) + QString::number(j + 1);
    }
    if (key_2p(_combo_diff_output->currentIndex()) == QLatin1String("sdd_sdc"))
        return QStringLiteral("S") + at(mode2, 2, i) + at(mode2, 2, j) + QStringLiteral("11");
    return QStringLiteral("S") + QString::number(i + 1) + QString::number(j + 1);
}

// ---------------------------------------------------------------- preview

void NetworkToolDialog::_on_preview() {
    if (!_result) return;
    if (_previewing) {
        // The second click closes the preview. _exit_preview resets the state alone, so the
        // comparison has to be drawn again here.
        _exit_preview();
        _plot_comparison();
        return;
    }
    try {
        _preview_network = _apply_diff_conversion(*_result);
        _plot_result_preview(*_preview_network);
        // Set after the drawing has succeeded, so after a failure the button keeps its text and
        // the next click tries again.
        _previewing = true;
        _btn_preview->setText(T(QStringLiteral("common.btn.cancel_preview")));
    } catch (const std::exception& e) {
        show_error_box(this, QStringLiteral("common.msg.preview_failed_title"),
                       QStringLiteral("common.msg.preview_failed_body"), error_text(e));
    }
}

// Leaves the chart as it is; a caller that wants another drawing makes it itself, as _on_preview
// does. Calling it without an active preview changes nothing visible, so the handlers call it
// without asking first.
void NetworkToolDialog::_exit_preview() {
    _previewing = false;
    _preview_network.reset();
    _btn_preview->setText(T(QStringLiteral("common.btn.preview")));
}

}  // namespace quindle

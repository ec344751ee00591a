// Chart interaction: the axis range dialog and reset, the mouse (context menu,
// marker hit test and drag), the operations of remote control, and the chart
// image and marker list that the report takes.

#include "gui/panels/vellarin/vellarin.h"

#include "gui/i18n/i18n.h"
#include "gui/plotting/canvas.h"
#include "gui/widgets/helpers/dialogs.h"

#include <QAction>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QMenu>
#include <QTabWidget>

#include <cmath>
#include <limits>

using i18n::T;

namespace vellarin {

// ---------------------------------------------------------------- axis range

void ResultPanel::_set_axis_range_dialog(const ChartSubplot& ax) {
    // The dialog lives on the stack and owns the form, boxes and buttons as its children. The
    // boxes can therefore still be read after it closes, and all of them go when the method
    // returns.
    QDialog dlg(this);
    dlg.setWindowTitle(T(QStringLiteral("vellarin.chart.dlg.range_title")));
    auto* form = new QFormLayout(&dlg);
    const plotting::Limits x = ax->xlim();
    const plotting::Limits y = ax->ylim();
    const auto _spin = [&dlg](double value, double low, double high) {
        auto* box = new QDoubleSpinBox(&dlg);
        // Decimals and range must be set before the value, because a spin box rounds and clamps
        // what it is given. With its default range of 0 to 99.99, a limit of -40 would become 0.
        box->setDecimals(4);
        box->setRange(low, high);
        box->setSingleStep(0.1);
        box->setValue(value);
        return box;
    };
    // The order x min, x max, y min, y max is shared by the labels in keys and by the reads after
    // the dialog, so a change here has to be made in all three places.
    QDoubleSpinBox* boxes[4] = {_spin(x.first, -1e6, 1e6), _spin(x.second, -1e6, 1e6), _spin(y.first, -1e6, 1e6),
                                _spin(y.second, -1e6, 1e6)};
    const char* keys[4] = {"vellarin.chart.dlg.x_min", "vellarin.chart.dlg.x_max", "vellarin.chart.dlg.y_min",
                           "vellarin.chart.dlg.y_max"};
    for (int i = 0; i < 4; ++i) form->addRow(T(QLatin1String(keys[i])), boxes[i]);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    connect(buttons, &QDialogButtonBox::accepted, &dlg, [&dlg] { dlg.accept(); });
    connect(buttons, &QDialogButtonBox::rejected, &dlg, [&dlg] { dlg.reject(); });
    form->addRow(buttons);
    // Cancel leaves both axes untouched, since nothing is written to the subplot until the dialog
    // has been accepted.
    if (widget_helpers::exec_dialog(&dlg) != QDialog::Accepted) return;
    ax->set_xlim(boxes[0]->value(), boxes[1]->value());
    ax->set_ylim(boxes[2]->value(), boxes[3]->value());
    _canvas->draw_idle();
}

// Puts back the limits stored for this subplot in _initial_limits, where the first pair is the x
// range and the second the y range. A subplot with no entry keeps its present limits.
void ResultPanel::_reset_axis_range(const ChartSubplot& ax) {
    const auto it = _initial_limits.find(ax.get());
    if (it != _initial_limits.end()) {
        ax->set_xlim(it->second.first.first, it->second.first.second);
        ax->set_ylim(it->second.second.first, it->second.second.second);
    }
    _canvas->draw_idle();
}

// ---------------------------------------------------------------- mouse

ChartMarkerPtr ResultPanel::_hit_marker(const ChartSubplot& ax, const plotting::MouseEvent& event) const {
    // Looks for a marker under the pointer in two passes: first a visible label whose box contains
    // the pointer, then the closest marker dot. A label hit wins even if another marker's dot is
    // nearer, and where labels overlap the marker added first is taken.
    if (_markers.empty() || !ax) return nullptr;
    for (const ChartMarkerPtr& m : _markers) {
        if (m->ax != ax || !m->ann->visible()) continue;
        const auto bb = m->ann->window_extent();
        if (bb && bb->contains(event.x, event.y)) return m;
    }
    // The dot pass measures from data coordinates, so without them only a label can be hit.
    if (!event.xdata || !event.ydata) return nullptr;
    const std::optional<QPointF> p = ax->to_display(*event.xdata, *event.ydata);
    if (!p) return nullptr;
    ChartMarkerPtr best;
    double best_d = std::numeric_limits<double>::infinity();
    for (const ChartMarkerPtr& m : _markers) {
        if (m->ax != ax) continue;
        const std::optional<QPointF> q = ax->to_display(m->freq, m->db);
        if (!q) continue;
        // Distance is taken in display units, not data units, because GHz and dB have unrelated
        // scales and zooming would change how near a dot counts as being.
        const double d = std::hypot(q->x() - p->x(), q->y() - p->y());
        if (d < best_d) {
            best_d = d;
            best = m;
        }
    }
    // The limit is strict: a dot 9 across and 12 down lies exactly 15 away and is not a hit. With
    // no measurable marker best_d stays infinite and the result is null.
    return best_d < 15.0 ? best : nullptr;
}

void ResultPanel::_on_chart_press(const plotting::MouseEvent& event) {
    const ChartSubplot ax = event.panel;
    // Presses outside a subplot, or on one with no entry in _chart_lines, are ignored, so the
    // marker methods called below can rely on that entry.
    if (!ax || !_chart_lines.count(ax.get())) return;
    if (event.button == 3) {
        if (!event.xdata || !event.ydata) return;
        const double x = *event.xdata, y = *event.ydata;
        const ChartMarkerPtr hit = _hit_marker(ax, event);
        // A label may sit well away from its dot, so after a hit the marker's own frequency
        // replaces the pointer's x. Delete and edit search by frequency and would otherwise be
        // able to pick a neighbour. Adding still uses the raw pointer position.
        const double f = hit ? hit->freq : x;
        bool has_markers = false;
        for (const ChartMarkerPtr& m : _markers) has_markers = has_markers || m->ax == ax;

        QMenu menu(this);
        QAction* add = menu.addAction(T(QStringLiteral("vellarin.chart.menu.add_marker")));
        QAction* add_all = menu.addAction(T(QStringLiteral("vellarin.chart.menu.add_all_markers")));
        QAction* del = menu.addAction(T(QStringLiteral("vellarin.chart.menu.delete_nearest")));
        QAction* clear = menu.addAction(T(QStringLiteral("vellarin.chart.menu.clear_all")));
        QAction* edit = menu.addAction(T(QStringLiteral("vellarin.chart.menu.edit_marker")));
        menu.addSeparator();
        QAction* range = menu.addAction(T(QStringLiteral("vellarin.chart.menu.set_range")));
        QAction* reset = menu.addAction(T(QStringLiteral("vellarin.chart.menu.reset_range")));
        // These three need a marker on this subplot; markers elsewhere in the chart do not enable
        // them.
        for (QAction* a : {del, clear, edit}) a->setEnabled(has_markers);

        // When _exec_chart_menu is set it supplies the chosen action instead of the menu being
        // opened at the cursor. The result is compared by pointer, so it has to be one of the
        // actions created above, or null for no choice.
        QAction* chosen = _exec_chart_menu ? _exec_chart_menu(&menu) : menu.exec(QCursor::pos());
        if (!chosen) return;
        if (chosen == add) _add_marker(ax, x, y);
        else if (chosen == add_all) _add_all_markers(ax, x);
        else if (chosen == del) _remove_nearest_marker(ax, f);
        else if (chosen == clear) _clear_markers_on_ax(ax);
        else if (chosen == edit) _edit_marker_dialog(ax, f);
        else if (chosen == range) _set_axis_range_dialog(ax);
        else if (chosen == reset) _reset_axis_range(ax);
    } else if (event.button == 1) {
        // A left press only remembers the marker; _on_chart_motion moves it and _on_chart_release
        // ends the drag.
        if (const ChartMarkerPtr hit = _hit_marker(ax, event)) _dragging_marker = hit;
    }
}

void ResultPanel::_on_chart_motion(const plotting::MouseEvent& event) {
    if (!_dragging_marker || !event.panel || !event.xdata) return;
    // This copy shares ownership of the marker, which keeps it, and the ax reference taken from
    // it, valid until the method returns.
    const ChartMarkerPtr m = _dragging_marker;
    const ChartSubplot& ax = m->ax;
    // While the pointer is over another subplot the marker waits at its last sample, because that
    // x belongs to a different axis. The drag resumes when the pointer comes back.
    if (event.panel != ax) return;
    // Passing the marker's curve index holds it on its own curve even where another one is closer.
    // Only x matters, as the level is read from the sample.
    const SnapResult s = _snap_to_curve(ax, *event.xdata, m->curve_idx);
    m->line->set_data(s.freq, s.value);
    m->ann->set_anchor(s.freq, s.value);
    m->ann->set_text(_marker_label(s.curve_idx, ax, s.freq, s.value));
    // The stored position must follow the dot and label before labels are placed again, because
    // placement reads freq and db from the marker.
    m->freq = s.freq;
    m->db = s.value;
    m->idx = s.idx;
    _reposition_annotations(ax);
    _canvas->draw_idle();
}

void ResultPanel::_on_chart_release(const plotting::MouseEvent&) { _dragging_marker = nullptr; }

// ---------------------------------------------------------------- remote control

std::vector<ChartSubplot> ResultPanel::_resolve_subplot_axes(const QVariant& subplot) const {
    // Turns a subplot name into the matching panels, ignoring case and going through
    // SUBPLOT_ALIASES first. An unknown name gives an empty list, so the remote operations that
    // loop over the result change no subplot.
    const QString upper = subplot.toString().toUpper();
    const QString* canonical = SUBPLOT_ALIASES().find(upper);
    const QString key = canonical ? *canonical : upper;
    std::vector<ChartSubplot> out;
    if (key == QStringLiteral("ALL")) {
        out = _fig->panels();
        return out;
    }
    QStringList terms;
    // Both spellings are needed because neither contains the other: "SDD21" has no "S21" within
    // it. A panel matches if its title contains either.
    if (key == QStringLiteral("SDD21")) terms = {"SDD21", "S21"};
    else if (key == QStringLiteral("SDD11")) terms = {"SDD11", "S11"};
    else if (key == QStringLiteral("SDD22")) terms = {"SDD22", "S22"};
    else return out;
    for (const auto& ax : _fig->panels()) {
        const QString title = ax->title().toUpper();
        if (title.contains(terms[0]) || title.contains(terms[1])) out.push_back(ax);
    }
    return out;
}

QStringList ResultPanel::get_chart_curve_names(const QString& subplot) const {
    QStringList names;
    // Names are gathered across all matching panels in order of first appearance, and a name found
    // on several panels is listed once.
    for (const ChartSubplot& ax : _resolve_subplot_axes(subplot)) {
        const auto it = _chart_lines.find(ax.get());
        if (it == _chart_lines.end()) continue;
        for (const ChartCurve& c : it->second)
            if (!names.contains(c.name)) names << c.name;
    }
    return names;
}

void ResultPanel::scpi_set_curve_visible(const QString& subplot, const QString& curve, bool visible) {
    for (const ChartSubplot& ax : _resolve_subplot_axes(subplot)) {
        const auto it = _chart_lines.find(ax.get());
        if (it == _chart_lines.end()) continue;
        const std::size_t n = it->second.size();
        // The index handed to _on_curve_toggle is the curve's position in the subplot's list. Each
        // curve with a matching name is switched, not just the first.
        for (std::size_t i = 0; i < n; ++i)
            if (_chart_lines[ax.get()][i].name == curve) _on_curve_toggle(ax.get(), static_cast<int>(i), visible);
    }
    _canvas->draw_idle();
}

void ResultPanel::scpi_clear_markers_subplot(const QString& subplot) {
    for (const ChartSubplot& ax : _resolve_subplot_axes(subplot)) _clear_markers_on_ax(ax);
    _canvas->draw_idle();
}

void ResultPanel::scpi_set_active_tab(const QString& tab) {
    // The position of a name is used directly as the tab index, so this list must keep the order
    // of the tabs: "CHART" selects index 2. An unknown name gives -1 and leaves the current tab
    // showing.
    static const QStringList names{"SUMMARY", "DETAIL", "CHART", "REPORT", "LOG"};
    const int index = names.indexOf(tab.toUpper());
    if (index >= 0) _tabs->setCurrentIndex(index);
}

void ResultPanel::scpi_export_pdf(const QString& path) { _export_pdf(false, path); }

// ---------------------------------------------------------------- image and marker list

std::optional<QByteArray> ResultPanel::get_chart_png() const {
    // An empty optional lets the caller tell that there is no chart from an image that was
    // produced.
    if (!_fig_has_axes()) return std::nullopt;
    return _fig->to_png(150, true);
}

MarkerList ResultPanel::get_marker_info() const {
    MarkerList out;
    for (const ChartMarkerPtr& m : _markers) {
        MarkerInfo info;
        info.subplot = m->ax ? m->ax->title() : QString();
        // The curve name is found through the marker's stored index. If the subplot or the index
        // no longer matches a curve, the marker is still listed, with an empty curve name.
        const auto it = _chart_lines.find(m->ax.get());
        if (it != _chart_lines.end() && m->curve_idx >= 0 && m->curve_idx < static_cast<int>(it->second.size()))
            info.curve = it->second[static_cast<std::size_t>(m->curve_idx)].name;
        info.freq_ghz = m->freq;
        info.db = m->db;
        out.append(info);
    }
    return out;
}

}  // namespace vellarin

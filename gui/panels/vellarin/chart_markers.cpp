// Chart markers: snapping to curve samples, the marker dot and label, the
// placement of labels apart from each other, adding, removing and restoring
// markers, and moving a marker by the edit dialog or by remote control.

#include "gui/panels/vellarin/vellarin.h"

#include "core/support/pyformat.h"
#include "gui/i18n/i18n.h"
#include "gui/plotting/canvas.h"
#include "gui/widgets/helpers/dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

using i18n::T;

namespace vellarin {

namespace {

// Index of the smallest |a[i] - target|, the lowest index on a tie; NaN
// entries never win. 0 for an empty array.
int nearest_index(const std::vector<double>& a, double target) {
    int best = 0;
    double best_d = std::numeric_limits<double>::infinity();
    bool found = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = std::abs(a[i] - target);
        // The first entry that is not NaN is accepted whatever its distance, even an infinite one,
        // and later ones must be strictly closer. For entries 1, 2, 3 and target 2.5 the distances
        // are 1.5, 0.5, 0.5, so index 1 is kept. If all entries are NaN the result is 0.
        if (!found ? !std::isnan(d) : d < best_d) {
            best = static_cast<int>(i);
            best_d = d;
            found = true;
        }
    }
    return best;
}

// Reads as 0.0 outside the array, which covers index 0 of an empty array and a value list shorter
// than its frequency list.
double value_at(const std::vector<double>& a, int i) {
    return i >= 0 && i < static_cast<int>(a.size()) ? a[static_cast<std::size_t>(i)] : 0.0;
}

// Assumed label size in display units, used to score places for a label before it is drawn there.
// Labels already placed are measured by their real extent instead.
constexpr double kLabelWidth = 75;
constexpr double kLabelHeight = 28;

}  // namespace

// ---------------------------------------------------------------- snapping

SnapResult ResultPanel::_snap_to_curve(const ChartSubplot& ax, double target_freq_ghz,
                                       std::optional<int> curve_idx) const {
    // Snaps to the sample closest in frequency. With a curve index only that curve is searched,
    // whether visible or not; without one, the visible curves compete and the earlier wins a tie.
    // An unknown subplot or a bad index throws, unlike _snap_to_nearest_visible, which returns a
    // default result for an unknown subplot.
    const auto it = _chart_lines.find(ax.get());
    if (it == _chart_lines.end())
        throw support::MissingKeyError(QStringLiteral("the subplot is not part of the chart"));
    const std::vector<ChartCurve>& curves = it->second;
    if (curve_idx) {
        if (*curve_idx < 0 || *curve_idx >= static_cast<int>(curves.size()))
            throw support::IndexError(QStringLiteral("curve index out of range"));
        const ChartCurve& c = curves[static_cast<std::size_t>(*curve_idx)];
        const int i = nearest_index(c.freqs, target_freq_ghz);
        return {*curve_idx, i, value_at(c.freqs, i), value_at(c.values, i)};
    }
    SnapResult best;
    double best_dist = std::numeric_limits<double>::infinity();
    for (std::size_t ci = 0; ci < curves.size(); ++ci) {
        const ChartCurve& c = curves[ci];
        // Hidden curves cannot attract a snap. Empty ones are skipped because nearest_index would
        // report sample 0, which does not exist.
        if (!c.line->visible() || c.freqs.empty()) continue;
        const int i = nearest_index(c.freqs, target_freq_ghz);
        const double dist = std::abs(value_at(c.freqs, i) - target_freq_ghz);
        if (dist < best_dist) {
            best_dist = dist;
            best = {static_cast<int>(ci), i, value_at(c.freqs, i), value_at(c.values, i)};
        }
    }
    return best;
}

// Chooses the curve by level, not by frequency: each visible curve offers its sample nearest to
// x_data, and the offer closest to y_data wins. For a click at 5.1 GHz and -10 dB, with curves at
// -12 and -30 on their 5.0 GHz samples, the distances are 2 and 20, so the first is taken. A NaN
// level never wins.
SnapResult ResultPanel::_snap_to_nearest_visible(const ChartSubplot& ax, double x_data, double y_data) const {
    SnapResult best;
    const auto it = _chart_lines.find(ax.get());
    if (it == _chart_lines.end()) return best;
    double best_dist = std::numeric_limits<double>::infinity();
    for (std::size_t ci = 0; ci < it->second.size(); ++ci) {
        const ChartCurve& c = it->second[ci];
        if (!c.line->visible() || c.freqs.empty()) continue;
        const int i = nearest_index(c.freqs, x_data);
        const double freq_v = value_at(c.freqs, i), db_v = value_at(c.values, i);
        const double dist = std::abs(db_v - y_data);
        if (dist < best_dist) {
            best_dist = dist;
            best = {static_cast<int>(ci), i, freq_v, db_v};
        }
    }
    return best;
}

// ---------------------------------------------------------------- pieces

QString ResultPanel::_marker_label(int curve_idx, const ChartSubplot& ax, double freq, double db) const {
    // Builds a two-line label, for example "SDD21" above "12.89 GHz, -3.5 dB" for a level of
    // -3.46. An index without a curve leaves the name blank. The unit follows the current metric
    // mode, so a label keeps its old unit until its text is built again.
    QString name;
    const auto it = _chart_lines.find(ax.get());
    if (it != _chart_lines.end() && curve_idx >= 0 && curve_idx < static_cast<int>(it->second.size()))
        name = it->second[static_cast<std::size_t>(curve_idx)].name;
    // The level is a phase in degrees in phase mode, a magnitude in dB otherwise.
    const QString unit = _chart_metric_mode == QLatin1String("phase") ? QStringLiteral("\u00B0") : QStringLiteral(" dB");
    return QStringLiteral("\u25B6 ") + name + QStringLiteral("\n  ") + support::format_fixed(freq, 2) +
           QStringLiteral(" GHz, ") + support::format_fixed(db, 1) + unit;
}

QString ResultPanel::_curve_color(const ChartSubplot& ax, int curve_idx) const {
    // Takes the colour from the drawn line so that the marker matches its curve, with a fixed red
    // when the index has no curve.
    const auto it = _chart_lines.find(ax.get());
    if (it != _chart_lines.end() && curve_idx >= 0 && curve_idx < static_cast<int>(it->second.size()))
        return it->second[static_cast<std::size_t>(curve_idx)].line->colour();
    return QStringLiteral("#d32f2f");
}

std::pair<plotting::DotPtr, plotting::AnnotationPtr> ResultPanel::_create_marker_artists(const ChartSubplot& ax,
                                                                                       int ci, double snap_freq,
                                                                                       double snap_db) {
    const QString color = _curve_color(ax, ci);
    // The new marker is not in _markers yet, so its own label cannot count as an obstacle and no
    // marker has to be excluded. Callers must add the returned pair to _markers themselves, or
    // later clearing and hit tests will not find it.
    const std::pair<int, int> offset = _best_ann_offset(ax, snap_freq, snap_db);
    plotting::DotOptions dot;
    dot.size_pt = 8;
    dot.face = QStringLiteral("#ffffff");
    dot.edge = color;
    dot.edge_width_pt = 2;
    dot.zorder = 10;
    plotting::DotPtr line = ax->add_dot(snap_freq, snap_db, dot);
    plotting::AnnotationOptions opt;
    opt.font_pt = 7;
    opt.text_colour = QStringLiteral("#333333");
    opt.box = true;
    opt.box_pad = 0.3;
    opt.box_face = QStringLiteral("#ffffffcc");
    opt.box_edge = color;
    opt.box_edge_width_pt = 0.8;
    // One above the dot's order, so that the label is drawn over dots it happens to cover.
    opt.zorder = 11;
    plotting::AnnotationPtr ann = ax->annotate(_marker_label(ci, ax, snap_freq, snap_db), snap_freq, snap_db,
                                               offset.first, offset.second, opt);
    return {line, ann};
}

std::pair<int, int> ResultPanel::_best_ann_offset(const ChartSubplot& ax, double freq, double db,
                                                  const ChartMarkerPtr& exclude_marker) const {
    const auto& offsets = ANN_OFFSETS();
    const std::optional<QPointF> pt = ax->to_display(freq, db);
    const std::optional<plotting::Bbox> area = ax->plot_area();
    if (!pt || !area) return offsets.front();  // not laid out yet: nothing to measure against
    std::vector<plotting::Bbox> existing;
    for (const ChartMarkerPtr& m : _markers) {
        // Only visible labels on the same subplot are obstacles. The marker being placed is left
        // out, since its present label would otherwise count against staying where it is.
        if (m->ax != ax || m == exclude_marker || !m->ann->visible()) continue;
        if (const auto bb = m->ann->window_extent()) existing.push_back(*bb);
    }
    std::pair<int, int> best_offset = offsets.front();
    // Starts far below any real score, so the first candidate is accepted even when overlaps make
    // its total negative.
    int best_score = -1000000000;
    for (const auto& [dx, dy] : offsets) {
        // The candidate box reaches from the shifted anchor by the assumed label size. An anchor
        // at (200, 100) with offset (10, 10) gives x 210 to 285 and y 110 to 138.
        const plotting::Bbox nb{pt->x() + dx, pt->y() + dy, pt->x() + dx + kLabelWidth, pt->y() + dy + kLabelHeight};
        // Each direction earns 50 when the box fits the plot area, 20 when just one edge fits, and
        // each overlap costs 40. A box fully inside with one overlap scores 60 and loses to a free
        // one that sticks out on one side, at 70.
        int score = 0;
        if (nb.x0 >= area->x0 && nb.x1 <= area->x1) score += 50;
        else if (nb.x0 >= area->x0 || nb.x1 <= area->x1) score += 20;
        if (nb.y0 >= area->y0 && nb.y1 <= area->y1) score += 50;
        else if (nb.y0 >= area->y0 || nb.y1 <= area->y1) score += 20;
        for (const plotting::Bbox& o : existing)
            if (nb.overlaps(o)) score -= 40;
        // The strict comparison makes the order of ANN_OFFSETS a preference: among equal scores
        // the earlier offset stays.
        if (score > best_score) {
            best_score = score;
            best_offset = {dx, dy};
        }
    }
    return best_offset;
}

void ResultPanel::_reposition_annotations(const ChartSubplot& ax) {
    std::vector<ChartMarkerPtr> ax_markers;
    for (const ChartMarkerPtr& m : _markers)
        if (m->ax == ax && m->ann->visible()) ax_markers.push_back(m);
    // Labels are placed from low to high frequency. The stable sort keeps markers at the same
    // frequency in the order they were added, so their labels do not swap between calls.
    std::stable_sort(ax_markers.begin(), ax_markers.end(),
                     [](const ChartMarkerPtr& a, const ChartMarkerPtr& b) { return a->freq < b->freq; });
    for (const ChartMarkerPtr& m : ax_markers) {
        const auto [dx, dy] = _best_ann_offset(ax, m->freq, m->db, m);
        m->ann->set_offset(dx, dy);
    }
}

// ---------------------------------------------------------------- marker set

void ResultPanel::_add_marker(const ChartSubplot& ax, double x_data, double y_data) {
    // Adds one marker at the sample chosen by _snap_to_nearest_visible, so it sits on a curve and
    // not at the click itself. A subplot without chart curves is ignored.
    const auto it = _chart_lines.find(ax.get());
    if (it == _chart_lines.end()) return;
    // No visible curve: there is no sample to mark, so nothing is added.
    if (std::none_of(it->second.begin(), it->second.end(), [](const ChartCurve& c) { return c.line->visible(); }))
        return;
    const SnapResult s = _snap_to_nearest_visible(ax, x_data, y_data);
    const auto [dot, ann] = _create_marker_artists(ax, s.curve_idx, s.freq, s.value);
    // The marker joins the list before labels are placed again, so its label and the older ones
    // can make room for each other. The braces fill the fields in declaration order.
    _markers.push_back(std::make_shared<ChartMarker>(ChartMarker{ax, s.curve_idx, dot, ann, s.freq, s.value, s.idx}));
    _reposition_annotations(ax);
    _canvas->draw_idle();
}

void ResultPanel::_add_all_markers(const ChartSubplot&, double x_data) {
    // The clicked subplot is not used: each visible curve with samples, on all panels holding
    // chart curves, gets a marker at its sample nearest to x_data. Markers already there are kept,
    // so repeating the action adds further ones.
    for (const auto& ax : _fig->panels()) {
        const auto it = _chart_lines.find(ax.get());
        if (it == _chart_lines.end()) continue;
        for (std::size_t ci = 0; ci < it->second.size(); ++ci) {
            const ChartCurve& c = it->second[ci];
            if (!c.line->visible() || c.freqs.empty()) continue;
            const int i = nearest_index(c.freqs, x_data);
            const double f = value_at(c.freqs, i), v = value_at(c.values, i);
            const auto [dot, ann] = _create_marker_artists(ax, static_cast<int>(ci), f, v);
            _markers.push_back(std::make_shared<ChartMarker>(ChartMarker{ax, static_cast<int>(ci), dot, ann, f, v, i}));
        }
    }
    // Labels are placed again only after all markers exist, because those created early were
    // scored without knowledge of the later ones.
    for (const auto& ax : _fig->panels()) _reposition_annotations(ax);
    _canvas->draw_idle();
}

// Compares frequency only, without regard to level or distance limit, so any marker on the subplot
// can be the answer however far away. On a tie the one added first wins; a subplot without markers
// gives null.
ChartMarkerPtr ResultPanel::_nearest_marker(const ChartSubplot& ax, double freq) const {
    ChartMarkerPtr best;
    double best_d = std::numeric_limits<double>::infinity();
    for (const ChartMarkerPtr& m : _markers) {
        if (m->ax != ax) continue;
        const double d = std::abs(m->freq - freq);
        if (!best || d < best_d) {
            best = m;
            best_d = d;
        }
    }
    return best;
}

void ResultPanel::_remove_nearest_marker(const ChartSubplot& ax, double x_data) {
    const ChartMarkerPtr m = _nearest_marker(ax, x_data);
    if (!m) return;
    // The dot and label belong to the plot as well as to the marker, so both are taken off the
    // chart explicitly; erasing the list entry alone would not ask the plot to drop them.
    m->line->remove();
    m->ann->remove();
    _markers.erase(std::find(_markers.begin(), _markers.end(), m));
    // A drag in progress must let go of the marker, or the next mouse motion would go on updating
    // a dot and label already removed.
    if (_dragging_marker == m) _dragging_marker = nullptr;
    // The freed space may offer the remaining labels a better place.
    _reposition_annotations(ax);
    _canvas->draw_idle();
}

void ResultPanel::_clear_markers_on_ax(const ChartSubplot& ax) {
    bool removed = false;
    for (auto it = _markers.begin(); it != _markers.end();) {
        if ((*it)->ax == ax) {
            (*it)->line->remove();
            (*it)->ann->remove();
            // This check has to come before the erase, which invalidates the iterator it reads
            // through.
            if (_dragging_marker == *it) _dragging_marker = nullptr;
            it = _markers.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    // No labels need placing again: this subplot has none left, and labels on other subplots are
    // never scored against these.
    if (removed) _canvas->draw_idle();
}

// Recreates markers from subplot title and curve name, so they can be matched to curves whose
// pointers and indexes have changed. If two curves share both title and name, the later one takes
// the entry. Restored markers are added to those already in the list, and no redraw is requested
// here.
void ResultPanel::_restore_markers(const std::vector<SavedMarker>& saved_markers) {
    std::map<std::pair<QString, QString>, std::pair<ChartSubplot, int>> lookup;
    for (const auto& ax : _fig->panels()) {
        const auto it = _chart_lines.find(ax.get());
        if (it == _chart_lines.end()) continue;
        for (std::size_t ci = 0; ci < it->second.size(); ++ci)
            lookup[{ax->title(), it->second[ci].name}] = {ax, static_cast<int>(ci)};
    }
    for (const SavedMarker& s : saved_markers) {
        const auto found = lookup.find({s.ax_title, s.curve_name});
        // A marker whose subplot or curve is no longer in the chart is dropped without notice.
        if (found == lookup.end()) continue;
        const auto& [ax, ci] = found->second;
        const ChartCurve& c = _chart_lines.at(ax.get())[static_cast<std::size_t>(ci)];
        if (c.freqs.empty()) continue;
        // Only the frequency is taken from the saved marker; the level is read from the curve as
        // it is now. A marker saved at 10.02 on a curve sampled every 0.05 from 10.0 returns at
        // 10.0 with that sample's level.
        const int i = nearest_index(c.freqs, s.freq);
        const double f = value_at(c.freqs, i), v = value_at(c.values, i);
        const auto [dot, ann] = _create_marker_artists(ax, ci, f, v);
        _markers.push_back(std::make_shared<ChartMarker>(ChartMarker{ax, ci, dot, ann, f, v, i}));
    }
    for (const auto& ax : _fig->panels()) _reposition_annotations(ax);
}

// ---------------------------------------------------------------- editing

bool ResultPanel::_move_marker_on_curve(const ChartMarkerPtr& m, double target_freq, std::optional<double> level) {
    // Moves a marker along its own curve and returns false, with nothing changed, if that curve is
    // missing or has no samples. On success the dot, label and stored position are updated
    // together, and the redraw is left to the caller.
    const auto it = _chart_lines.find(m->ax.get());
    if (it == _chart_lines.end() || m->curve_idx < 0 || m->curve_idx >= static_cast<int>(it->second.size()))
        return false;
    const ChartCurve& c = it->second[static_cast<std::size_t>(m->curve_idx)];
    if (c.freqs.empty()) return false;
    // A given level takes precedence and target_freq is then ignored. The whole curve is searched,
    // so the marker may jump far: for levels 0, -3, -10 and a request of -4, index 1 is chosen.
    // Where a level occurs more than once, the lowest index wins.
    const int i = level ? nearest_index(c.values, *level) : nearest_index(c.freqs, target_freq);
    const double f = value_at(c.freqs, i), v = value_at(c.values, i);
    m->line->set_data(f, v);
    m->ann->set_anchor(f, v);
    m->ann->set_text(_marker_label(m->curve_idx, m->ax, f, v));
    m->freq = f;
    m->db = v;
    m->idx = i;
    _reposition_annotations(m->ax);
    return true;
}

void ResultPanel::_edit_marker_dialog(const ChartSubplot& ax, double x_data) {
    // The marker is chosen by frequency alone, so the context menu passes the frequency of a
    // marker that was hit. Without a marker on the subplot no dialog opens.
    const ChartMarkerPtr m = _nearest_marker(ax, x_data);
    if (!m) return;
    QDialog dlg(this);
    dlg.setWindowTitle(T(QStringLiteral("vellarin.chart.dlg.edit_marker_title")));
    auto* form = new QFormLayout(&dlg);
    auto* freq_box = new QDoubleSpinBox(&dlg);
    freq_box->setDecimals(4);
    // The range is set before the value because a spin box clamps what it is given; the default
    // minimum of 0 would turn a level of -20 into 0.
    freq_box->setRange(0.0, 1000000.0);
    freq_box->setValue(m->freq);
    freq_box->setSingleStep(0.01);
    auto* amp_box = new QDoubleSpinBox(&dlg);
    amp_box->setDecimals(2);
    amp_box->setRange(-1000000.0, 1000000.0);
    amp_box->setValue(m->db);
    amp_box->setSingleStep(0.1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    form->addRow(T(QStringLiteral("vellarin.chart.dlg.freq_label")), freq_box);
    form->addRow(T(QStringLiteral("vellarin.chart.dlg.amp_label")), amp_box);
    form->addRow(buttons);
    // What the boxes show: the marker's values rounded to the boxes' decimals.
    const double shown_freq = freq_box->value(), shown_level = amp_box->value();
    if (widget_helpers::exec_dialog(&dlg) != QDialog::Accepted) return;
    // Only a box the user changed moves the marker: an OK with both boxes as
    // shown leaves it on its sample (the rounded values may lie nearer another).
    const bool freq_changed = freq_box->value() != shown_freq, level_changed = amp_box->value() != shown_level;
    if (!freq_changed && !level_changed) return;
    std::optional<double> level;
    // The level is passed on only if its box changed. If both boxes changed, the level decides the
    // new sample and the frequency entry has no effect.
    if (level_changed) level = amp_box->value();
    if (!_move_marker_on_curve(m, freq_box->value(), level)) return;
    _canvas->draw_idle();
}

void ResultPanel::scpi_edit_marker(const QString& subplot, double old_freq, double new_freq, const QVariant& new_db) {
    std::optional<double> level;
    // Without a level the marker moves to new_freq. A level may arrive as text or as a number, so
    // text goes through read_number and other types through the variant's own conversion.
    if (!is_none(new_db)) {
        bool ok = false;
        double v = 0.0;
        if (new_db.typeId() == QMetaType::QString) {
            const std::optional<double> parsed = read_number(new_db.toString());
            ok = parsed.has_value();
            v = parsed.value_or(0.0);
        } else {
            v = new_db.toDouble(&ok);
        }
        // A level that is no number leaves every marker where it is.
        if (!ok) return;
        level = v;
    }
    for (const ChartSubplot& ax : _resolve_subplot_axes(subplot)) {
        // One marker is moved on each matching subplot, the one nearest to old_freq, which need
        // not match exactly. A name covering several subplots can thus move several markers, and
        // subplots without markers are passed over.
        const ChartMarkerPtr m = _nearest_marker(ax, old_freq);
        if (!m) continue;
        _move_marker_on_curve(m, new_freq, level);
    }
    _canvas->draw_idle();
}

}  // namespace vellarin

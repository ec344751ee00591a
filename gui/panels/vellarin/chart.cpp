// The channel chart tab: its widgets and height grip, the subplot and metric
// modes, the channel data (Touchstone files, differential terms, plotted
// metric) and the full redraw of the chart.

#include "gui/panels/vellarin/vellarin.h"

#include "gui/panels/vellarin/elided_label.h"

#include "core/network/network.h"
#include "core/support/errors.h"
#include "core/support/paths.h"
#include "gui/i18n/i18n.h"
#include "gui/plotting/canvas.h"
#include "gui/plotting/style.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>
#include <unordered_set>

using i18n::T;

namespace vellarin {

namespace {

// Process-wide chart text defaults, set when the module is loaded.
const bool chart_defaults_set = [] {
    plotting::set_sans_serif_families(
        {QStringLiteral("Microsoft YaHei"), QStringLiteral("SimHei"), QStringLiteral("DejaVu Sans")});
    plotting::set_unicode_minus(false);
    // The value carries no meaning: the lambda runs for its side effects while static objects are
    // initialised, and the constant exists to hold its result.
    return true;
}();

// The height grip: hands its mouse events to the panel and nothing else.
class ChartGrip final : public QWidget {
public:
    // The page is the Qt parent and owns the grip; the panel is passed separately because it holds
    // the drag state and the handlers.
    ChartGrip(ResultPanel* panel, QWidget* parent) : QWidget(parent), panel_(panel) {}

protected:
    void mousePressEvent(QMouseEvent* e) override { panel_->_grip_press(e); }
    void mouseMoveEvent(QMouseEvent* e) override { panel_->_grip_move(e); }
    void mouseReleaseEvent(QMouseEvent* e) override { panel_->_grip_release(e); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { panel_->_grip_dblclick(e); }

private:
    ResultPanel* panel_;
};

// Converts a frequency axis from Hz to GHz point by point, so 2.5e9 becomes 2.5. An empty axis
// gives an empty result.
std::vector<double> to_ghz(const std::vector<double>& f_hz) {
    std::vector<double> out(f_hz.size());
    for (std::size_t k = 0; k < f_hz.size(); ++k) out[k] = f_hz[k] / 1e9;
    return out;
}

// Fixed description of one subplot. The mode string is compared with _subplot_mode to decide
// whether the subplot is drawn, and the title key goes through T() at each draw, so the title is
// looked up anew every time.
struct PanelSpec {
    const char* mode;
    const char* curve_name;
    const char* title_key;
    const char* colour;
};

// Four-port panels in figure order; the term index follows
// _network_to_diff_params (SDD21, SDD11, SDD22, SDD12).
constexpr PanelSpec FOUR_PORT_SPECS[] = {
    {"sdd21", "Thru SDD21", "vellarin.chart.sdd21_title", "#2196f3"},
    {"sdd11", "Thru SDD11", "vellarin.chart.sdd11_title", "#e53935"},
    {"sdd22", "Thru SDD22", "vellarin.chart.sdd22_title", "#f57c00"},
    {"sdd12", "Thru SDD12", "vellarin.chart.sdd12_title", "#7b1fa2"},
};
// The order must match the terms array in the two-port branch of _draw_channel_chart, which is
// indexed with the same number: SDD first, then SDC.
constexpr PanelSpec TWO_PORT_SPECS[] = {
    {"sdd_2p", "SDD", "vellarin.chart.sdd_2p_title", "#e53935"},
    {"sdc_2p", "SDC", "vellarin.chart.sdc_2p_title", "#7b1fa2"},
};

// A crosstalk or noise channel ready to draw: stem, GHz axis, its four terms.
struct CrosstalkEntry {
    QString stem;
    // Each entry keeps its own axis, since its file need not have the same frequency points as the
    // thru network.
    std::vector<double> f;
    // In the order of FOUR_PORT_SPECS, so terms[k] belongs to the subplot of spec k.
    std::vector<std::vector<double>> terms;
};

}  // namespace

// ---------------------------------------------------------------- tab

QWidget* ResultPanel::_build_chart_tab() {
    (void)chart_defaults_set;
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);

    auto* top = new QHBoxLayout;
    _chart_hint = new ElidedLabel(page);
    _chart_hint->setStyleSheet(QStringLiteral("color:#888;"));
    top->addWidget(_chart_hint);
    top->addStretch();

    _subplot_btns = new QButtonGroup(page);
    _subplot_mode = QStringLiteral("all");
    _subplot_all_rb = nullptr;
    // Label and mode of each radio button. The position in this list is also the button id that
    // _on_subplot_mode_changed receives, so the list and the ids must stay in step. Apart from
    // "all", the modes must equal the mode strings of the PanelSpec tables, or no subplot would be
    // chosen for them.
    _subplot_radio_meta = {{QString(), QStringLiteral("all")},
                           {QStringLiteral("SDD21"), QStringLiteral("sdd21")},
                           {QStringLiteral("SDD11"), QStringLiteral("sdd11")},
                           {QStringLiteral("SDD22"), QStringLiteral("sdd22")},
                           {QStringLiteral("SDD12"), QStringLiteral("sdd12")},
                           {QStringLiteral("SDD"), QStringLiteral("sdd_2p")},
                           {QStringLiteral("SDC"), QStringLiteral("sdc_2p")}};
    _subplot_radios.clear();
    for (std::size_t i = 0; i < _subplot_radio_meta.size(); ++i) {
        auto* rb = new QRadioButton(_subplot_radio_meta[i].first, page);
        rb->setStyleSheet(QStringLiteral("QRadioButton { font-size:8pt; }"));
        if (i == 0) {
            rb->setChecked(true);
            _subplot_all_rb = rb;
        }
        _subplot_btns->addButton(rb, static_cast<int>(i));
        top->addWidget(rb);
        _subplot_radios[_subplot_radio_meta[i].second] = rb;
    }
    // The four-port choice is offered until a network is drawn; _update_subplot_radios_for_nports
    // then shows the set that fits its port count.
    _subplot_radios[QStringLiteral("sdd_2p")]->setVisible(false);
    _subplot_radios[QStringLiteral("sdc_2p")]->setVisible(false);
    // A redraw can throw, and Qt does not support exceptions that leave a slot. Each chart handler
    // therefore catches here and turns the error into the hint text.
    connect(_subplot_btns, &QButtonGroup::idClicked, this, [this](int id) {
        try {
            _on_subplot_mode_changed(id);
        } catch (const std::exception& e) {
            _show_chart_error(e);
        }
    });

    _chart_metric_mode = QStringLiteral("mag");
    _lbl_metric_display = new QLabel(T(QStringLiteral("common.plot.display_label")), page);
    top->addWidget(_lbl_metric_display);
    _combo_metric = new QComboBox(page);
    _combo_metric->addItem(T(QStringLiteral("common.plot.magnitude_db")));
    _combo_metric->addItem(T(QStringLiteral("common.plot.phase_deg")));
    _combo_metric->setFixedWidth(120);
    top->addWidget(_combo_metric);
    // Connected after the items are added: the first addItem moves the current index from -1 to 0,
    // which would otherwise already call the handler.
    connect(_combo_metric, &QComboBox::currentIndexChanged, this, [this](int idx) {
        try {
            _on_metric_mode_changed(idx);
        } catch (const std::exception& e) {
            _show_chart_error(e);
        }
    });
    layout->addLayout(top);

    _fig = std::make_shared<plotting::Figure>(QStringLiteral("#f8f8f8"));
    _canvas = new plotting::Canvas(_fig);
    _canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Zero means that the user has set no height and the canvas follows the scroll area. Any other
    // value is the fixed height in pixels left by the grip.
    _chart_height = 0;
    // Wraps a member handler in a lambda with the same try and catch, so that the three mouse
    // connections below need not repeat it. The handler pointer is captured by value because the
    // returned lambda outlives this function.
    auto guarded = [this](void (ResultPanel::*handler)(const plotting::MouseEvent&)) {
        return [this, handler](const plotting::MouseEvent& ev) {
            try {
                (this->*handler)(ev);
            } catch (const std::exception& e) {
                _show_chart_error(e);
            }
        };
    };
    connect(_canvas, &plotting::Canvas::button_press_event, this, guarded(&ResultPanel::_on_chart_press));
    connect(_canvas, &plotting::Canvas::button_release_event, this, guarded(&ResultPanel::_on_chart_release));
    connect(_canvas, &plotting::Canvas::motion_notify_event, this, guarded(&ResultPanel::_on_chart_motion));

    _chart_scroll = new QScrollArea(page);
    _chart_scroll->setWidgetResizable(true);
    // The scroll area takes ownership of the canvas. Being resizable, it stretches the canvas to
    // the viewport until the grip fixes a height; a canvas taller than the viewport is then
    // scrolled.
    _chart_scroll->setWidget(_canvas);
    _chart_scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(_chart_scroll, 1);

    _chart_grip = new ChartGrip(this, page);
    _chart_grip->setFixedHeight(6);
    _chart_grip->setCursor(Qt::SplitVCursor);
    _chart_grip->setStyleSheet(QStringLiteral("background:#cccccc; border-radius:2px;"));
    // Makes Qt paint the style sheet background, as the grip class has no paint code of its own.
    _chart_grip->setAttribute(Qt::WA_StyledBackground, true);
    _chart_grip->setToolTip(QString());
    _chart_grip_dragging = false;
    _chart_grip_start_y = 0;
    _chart_grip_start_h = 0;
    layout->addWidget(_chart_grip);

    _toggle_container = new QWidget(page);
    _toggle_outer_layout = new QVBoxLayout(_toggle_container);
    _toggle_outer_layout->setContentsMargins(4, 2, 4, 2);
    _toggle_outer_layout->setSpacing(2);
    _toggle_container->setVisible(false);
    layout->addWidget(_toggle_container);
    return page;
}

// Shows an exception from a chart handler in the hint. Unlike _show_chart_problem it leaves
// _chart_problem, the toggles and the figure as they are.
void ResultPanel::_show_chart_error(const std::exception& e) {
    if (_chart_hint)
        _chart_hint->setText(
            T(QStringLiteral("vellarin.chart_draw_fail"), {{QStringLiteral("err"), QString::fromUtf8(e.what())}}));
}

bool ResultPanel::_fig_has_axes() const { return _fig && !_fig->panels().empty(); }

// ---------------------------------------------------------------- grip

void ResultPanel::_grip_press(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    _chart_grip_dragging = true;
    // Screen coordinates keep the drag distance independent of any movement of the grip widget
    // itself.
    _chart_grip_start_y = event->globalPosition().y();
    const int h = _canvas->height();
    _chart_grip_start_h = h;
    // The first press leaves the automatic height: the canvas is fixed at the height it has now,
    // so nothing jumps before the mouse moves. Later presses find a nonzero height and only record
    // the start of the drag.
    if (_chart_height == 0) {
        _chart_height = h;
        _canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        _canvas->setFixedHeight(h);
    }
}

void ResultPanel::_grip_move(QMouseEvent* event) {
    if (!_chart_grip_dragging) return;
    // Measured from the press and not from the previous move, so rounding does not add up over a
    // long drag. Fractions are cut toward zero: 12.7 gives 12 and -12.7 gives -12.
    const int delta = static_cast<int>(std::trunc(event->globalPosition().y() - _chart_grip_start_y));
    // The canvas never gets lower than 200 pixels by dragging. From a start of 500, a move of -350
    // would give 150 and is held at 200.
    const int h = std::max(200, _chart_grip_start_h + delta);
    _chart_height = h;
    _canvas->setFixedHeight(h);
}

void ResultPanel::_grip_release(QMouseEvent*) { _chart_grip_dragging = false; }

// Returns to the automatic height. Qt delivers an ordinary press before the double click, so
// _grip_press may just have fixed the height; this undoes it.
void ResultPanel::_grip_dblclick(QMouseEvent*) {
    _chart_height = 0;
    // setFixedHeight set both the minimum and the maximum, so both must be released. The number is
    // Qt's own upper limit for a widget size, which means no maximum.
    _canvas->setMaximumHeight(16777215);
    _canvas->setMinimumHeight(0);
    _canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// ---------------------------------------------------------------- modes

void ResultPanel::_redraw_last() {
    // Nothing has been drawn yet, or the last thru file could not be read: a mode change is then
    // only remembered for the next drawing.
    if (!_last_draw_args) return;
    // The copy is needed: _draw_channel_chart takes the title and lists by reference and assigns
    // _last_draw_args itself, so passing the stored members directly would let it overwrite its
    // own arguments.
    const ChartDrawArgs args = *_last_draw_args;
    _draw_channel_chart(args.nw, args.title, args.fext_nws, args.next_nws, args.noise_nws);
}

void ResultPanel::_on_subplot_mode_changed(int btn_id) {
    const int n = static_cast<int>(_subplot_radio_meta.size());
    // An id outside the list falls back to showing all subplots.
    _subplot_mode = (btn_id >= 0 && btn_id < n) ? _subplot_radio_meta[static_cast<std::size_t>(btn_id)].second
                                                : QStringLiteral("all");
    _redraw_last();
}

void ResultPanel::_on_metric_mode_changed(int idx) {
    // Index 1 is the phase entry of the combo box; any other index, also the -1 of an empty
    // selection, means magnitude.
    _chart_metric_mode = idx == 1 ? QStringLiteral("phase") : QStringLiteral("mag");
    // A full redraw is needed because the stored curves hold values already converted to the old
    // metric, from which the other cannot be derived.
    _redraw_last();
}

// Offers the modes that exist for this port count. It must run before the subplots are chosen,
// since it may change _subplot_mode.
void ResultPanel::_update_subplot_radios_for_nports(int nports) {
    const QStringList offered = nports >= 4 ? QStringList{"all", "sdd21", "sdd11", "sdd22", "sdd12"}
                                            : QStringList{"all", "sdd_2p", "sdc_2p"};
    for (const auto& [mode, rb] : _subplot_radios) rb->setVisible(offered.contains(mode));
    // A mode of the other port class would match no spec and leave the chart without subplots.
    // With "sdd21" chosen and a two-port network arriving, the mode becomes "all" and both
    // two-port subplots are drawn.
    if (!offered.contains(_subplot_mode)) {
        _subplot_mode = QStringLiteral("all");
        // Checking the button in code does not emit idClicked, so this starts no second redraw
        // from within the drawing.
        if (_subplot_all_rb) _subplot_all_rb->setChecked(true);
    }
}

// ---------------------------------------------------------------- channel data

void ResultPanel::plot_s4p(const QString& s4p_path, const std::optional<QStringList>& fext_files,
                           const std::optional<QStringList>& next_files, const std::optional<QString>& noise_file) {
    if (!HAS_TOUCHSTONE) {
        _chart_hint->setText(T(QStringLiteral("vellarin.chart_no_touchstone")));
        return;
    }
    // Shared and const, because _last_draw_args keeps the network after this call; a change of
    // mode or metric redraws from memory without reading the file again.
    std::shared_ptr<const network::Network> thru;
    try {
        thru = std::make_shared<const network::Network>(network::Network::from_file(s4p_path));
    } catch (const std::exception& e) {
        // The chart of the previous run must not pass for this run's: it goes,
        // and the hint and the log say why.
        _last_draw_args.reset();
        // This must come before the problem is shown: _show_chart_problem rebuilds the toggles
        // from the panels of the figure, and only an empty figure makes the old rows disappear.
        // The markers are saved on the way and are not lost.
        _clear_chart();
        _show_chart_problem(QStringLiteral("vellarin.chart_read_fail"), QString::fromUtf8(e.what()));
        append_log(_chart_hint->text(), QStringLiteral("WARNING"));
        return;
    }
    const std::vector<LoadedNetwork> fext = _load(fext_files.value_or(QStringList{}));
    const std::vector<LoadedNetwork> next = _load(next_files.value_or(QStringList{}));
    QStringList noise_paths;
    if (noise_file && !noise_file->isEmpty()) noise_paths << *noise_file;
    const std::vector<LoadedNetwork> noise = _load(noise_paths);
    _chart_hint->setText(QString());
    _draw_channel_chart(thru, support::path_name(s4p_path), fext, next, noise);
    // This run's channel cannot be drawn: the log keeps the reason with the run's lines.
    if (_chart_problem) append_log(_chart_hint->text(), QStringLiteral("WARNING"));
}

// Keeps the message key and the raw reason in _chart_problem and puts the translated text in the
// hint. Both callers clear the chart first. After drawing, plot_s4p looks at _chart_problem to
// decide whether the hint goes to the log too.
void ResultPanel::_show_chart_problem(const QString& key, const QString& err) {
    _chart_problem = ChartProblem{key, err};
    _build_curve_toggles();
    _canvas->draw();
    _chart_hint->setText(T(key, {{QStringLiteral("err"), err}}));
}

std::vector<LoadedNetwork> ResultPanel::_load(const QStringList& paths) {
    std::vector<LoadedNetwork> out;
    for (const QString& path : paths) {
        // A missing file is skipped without a message, like an unreadable one. The order of the
        // remaining files is kept.
        if (!QFileInfo::exists(path)) continue;
        try {
            const QString stem = support::path_stem(path);
            out.emplace_back(stem, std::make_shared<const network::Network>(network::Network::from_file(path)));
        } catch (const std::exception&) {
            // An unreadable crosstalk or noise file is left out of the chart.
        }
    }
    return out;
}

// Returns the reason why the port order cannot be applied to the network, or nothing if it can.
// The length is tested first because the later message reads four entries. Ports count from 1: the
// order 1 2 3 5 on a four-port network is refused, as 5 exceeds 4.
std::optional<QString> ResultPanel::_port_order_misfit(const network::Network& nw) const {
    if (_port_order.size() != 4)
        return QStringLiteral("port order: expected 4 values, got %1").arg(_port_order.size());
    const int n = nw.nports();
    for (int port : _port_order)
        if (port < 1 || port > n)
            return QStringLiteral("port order %1 %2 %3 %4 does not fit a network of %5 ports")
                .arg(_port_order[0])
                .arg(_port_order[1])
                .arg(_port_order[2])
                .arg(_port_order[3])
                .arg(n);
    return std::nullopt;
}

// Tells beforehand what would keep the thru network from being drawn, so the drawing can end with
// a hint and not an exception. Networks of two or three ports do not use the port order, so a bad
// order does not stop them.
std::optional<QString> ResultPanel::_undrawable_reason(const network::Network& nw) const {
    if (nw.nports() < 2)
        return QStringLiteral("a network of %1 ports has no differential terms").arg(nw.nports());
    return nw.nports() >= 4 ? _port_order_misfit(nw) : std::nullopt;
}

// Computes the four differential terms in the current metric, one value per frequency point. A
// port order that does not fit throws: InvalidValueError for a wrong length, IndexError for a port
// out of range. The drawing code checks with _port_order_misfit first, so it does not run into
// these.
std::vector<std::vector<double>> ResultPanel::_network_to_diff_params(const network::Network& nw) const {
    if (const std::optional<QString> misfit = _port_order_misfit(nw)) {
        if (_port_order.size() != 4) throw support::InvalidValueError(*misfit);
        throw support::IndexError(*misfit);
    }
    // The port order counts from 1, the matrix from 0. The order 1 3 2 4 gives tp=0, tn=2, rp=1,
    // rn=3, and the first term becomes (S(1,0) - S(1,2) - S(3,0) + S(3,2)) / 2.
    const int tp = _port_order[0] - 1, tn = _port_order[1] - 1, rp = _port_order[2] - 1, rn = _port_order[3] - 1;
    const auto F = static_cast<std::size_t>(nw.n_freqs());
    const auto term = [&](int a, int b, int c, int d) {
        // (S(a,c) - S(a,d) - S(b,c) + S(b,d)) / 2
        std::vector<std::complex<double>> v(F);
        for (std::size_t k = 0; k < F; ++k) {
            const auto kk = static_cast<network::Index>(k);
            v[k] = (nw.s(kk, a, c) - nw.s(kk, a, d) - nw.s(kk, b, c) + nw.s(kk, b, d)) / 2.0;
        }
        // Conversion comes last: the terms must be combined as complex numbers, because decibels
        // or angles cannot be added and subtracted in their place.
        return _to_metric(v);
    };
    return {term(rp, rn, tp, tn), term(tp, tn, tp, tn), term(rp, rn, rp, rn), term(tp, tn, rp, rn)};
}

std::vector<double> ResultPanel::_to_metric(const std::vector<std::complex<double>>& x) const {
    std::vector<double> out(x.size());
    if (_chart_metric_mode == QStringLiteral("phase")) {
        // The angle lies between -180 and 180 degrees and is not unwrapped, so a steadily falling
        // phase shows jumps at the edges.
        for (std::size_t k = 0; k < x.size(); ++k) out[k] = std::arg(x[k]) * 180.0 / std::numbers::pi;
    } else {
        // The small offset keeps the logarithm finite: a magnitude of 0 gives -240 dB and not
        // minus infinity, while 0.5 still gives about -6.02 dB.
        for (std::size_t k = 0; k < x.size(); ++k) out[k] = 20.0 * std::log10(std::abs(x[k]) + 1e-12);
    }
    return out;
}

QString ResultPanel::_metric_y_label() const {
    return _chart_metric_mode == QStringLiteral("phase") ? T(QStringLiteral("common.plot.phase_deg"))
                                                         : T(QStringLiteral("common.plot.magnitude_db"));
}

// Swaps the unit inside the translated title; a title without "(dB)" stays as it is. Markers are
// saved by subplot title, so a title that changes here also separates the markers of the two
// metrics.
QString ResultPanel::_adjust_title_for_metric(const QString& base_title) const {
    if (_chart_metric_mode != QStringLiteral("phase")) return base_title;
    QString t = base_title;
    return t.replace(QStringLiteral("(dB)"), QStringLiteral("(deg)"));
}

// ---------------------------------------------------------------- drawing

plotting::LinePtr ResultPanel::_plot_curve(const ChartSubplot& ax, const std::vector<double>& freq_ghz,
                                           const std::vector<double>& data, const QString& label,
                                           const QString& ylabel, const QString& color) {
    ax->set_facecolor(QStringLiteral("#ffffff"));
    plotting::LineOptions opt;
    opt.colour = color;
    opt.width_pt = 1.5;
    opt.style = plotting::LineStyle::Solid;
    opt.label = label;
    plotting::LinePtr line = ax->plot(freq_ghz, data, opt);
    ax->set_xlabel(QStringLiteral("Frequency (GHz)"), 8);
    ax->set_ylabel(_metric_y_label(), 8);
    // The parameter ylabel carries the subplot title; the label of the y axis comes from
    // _metric_y_label.
    ax->set_title(ylabel, 8, 4);
    ax->set_tick_label_size(7);
    ax->set_grid(true, QStringLiteral("#cccccc"), plotting::LineStyle::Dashed, 0.8);
    ax->set_frame_colour(QStringLiteral("#aaaaaa"));
    return line;
}

void ResultPanel::_clear_chart() {
    // Save the live markers by subplot title and curve name: a later drawing
    // brings them back on a subplot of the same title.
    std::unordered_set<QString> old_titles;
    // The titles must be collected before the figure is cleared, as they decide below which saved
    // markers are still current.
    for (const auto& p : _fig->panels()) old_titles.insert(p->title());
    std::vector<SavedMarker> live;
    for (const ChartMarkerPtr& m : _markers) {
        SavedMarker s;
        if (m->ax) {
            s.ax_title = m->ax->title();
            // The curve name is saved in place of the index, since the index can mean another
            // curve after the next drawing. Without a matching curve the name stays unset.
            const auto it = _chart_lines.find(m->ax.get());
            if (it != _chart_lines.end() && m->curve_idx >= 0 &&
                m->curve_idx < static_cast<int>(it->second.size()))
                s.curve_name = it->second[static_cast<std::size_t>(m->curve_idx)].name;
        }
        s.freq = m->freq;
        live.push_back(std::move(s));
    }
    std::vector<SavedMarker> kept;
    // Markers saved for a subplot that was on screen are replaced by the live ones, so a marker
    // removed there does not return. Those of subplots not shown are kept: a marker on SDD11
    // survives a spell of showing only SDD21. With an empty figure everything is kept, so clearing
    // twice loses nothing.
    for (const SavedMarker& s : _persistent_markers)
        if (!old_titles.count(s.ax_title)) kept.push_back(s);
    kept.insert(kept.end(), live.begin(), live.end());
    _persistent_markers = std::move(kept);

    // _chart_lines and _initial_limits are keyed by panel address, so they must be emptied
    // together with the figure; an old address would otherwise stand for a panel that is gone.
    _fig->clear();
    _markers.clear();
    _dragging_marker = nullptr;
    _chart_lines.clear();
    _initial_limits.clear();
}

void ResultPanel::_draw_channel_chart(std::shared_ptr<const network::Network> nw, const QString& title,
                                      const std::vector<NamedNetwork>& fext_nws,
                                      const std::vector<NamedNetwork>& next_nws,
                                      const std::optional<std::vector<NamedNetwork>>& noise_nws) {
    const std::vector<NamedNetwork> noise = noise_nws.value_or(std::vector<NamedNetwork>{});
    // Stored before any check, so a later change of mode or metric tries the same networks again
    // even when this drawing ends in a problem.
    _last_draw_args = ChartDrawArgs{nw, title, fext_nws, next_nws, noise};
    _chart_problem.reset();
    _clear_chart();
    // Read only after _clear_chart, which has just merged the live markers into the list.
    const std::vector<SavedMarker> to_restore = _persistent_markers;

    if (!nw) throw support::InvalidValueError(QStringLiteral("no thru network to draw"));
    _update_subplot_radios_for_nports(nw->nports());
    // Data the chart cannot draw leaves it empty with the reason in the hint;
    // the rest of the panel goes on working.
    if (const std::optional<QString> why = _undrawable_reason(*nw)) {
        _show_chart_problem(QStringLiteral("vellarin.chart_draw_fail"), *why);
        return;
    }

    const auto make_panels = [this](std::size_t n) {
        std::vector<ChartSubplot> panels = _fig->add_panels(static_cast<int>(n));
        return panels;
    };

    if (nw->nports() >= 4) {
        const std::vector<double> f = to_ghz(nw->f());
        const std::vector<std::vector<double>> thru_terms = _network_to_diff_params(*nw);
        const auto entries_of = [this](const std::vector<NamedNetwork>& list) {
            std::vector<CrosstalkEntry> out;
            for (const auto& [stem, net] : list) {
                // Left out like a network of fewer ports: one whose ports the port order does not cover.
                if (!net || net->nports() < 4 || _port_order_misfit(*net)) continue;
                // The terms are computed in the current metric, on the entry's own frequency axis.
                out.push_back({stem, to_ghz(net->f()), _network_to_diff_params(*net)});
            }
            return out;
        };
        const std::vector<CrosstalkEntry> fext = entries_of(fext_nws);
        const std::vector<CrosstalkEntry> next = entries_of(next_nws);
        const std::vector<CrosstalkEntry> noises = entries_of(noise);

        // Holds the indices of the chosen specs. In a single mode the panel number and the spec
        // number differ: for "sdd11" there is only panel 0, but the terms come from index 1.
        std::vector<std::size_t> specs;
        for (std::size_t k = 0; k < 4; ++k)
            if (_subplot_mode == QStringLiteral("all") ||
                _subplot_mode == QLatin1String(FOUR_PORT_SPECS[k].mode))
                specs.push_back(k);
        const std::vector<ChartSubplot> panels = make_panels(specs.size());
        for (std::size_t p = 0; p < specs.size(); ++p) {
            const std::size_t k = specs[p];
            const PanelSpec& spec = FOUR_PORT_SPECS[k];
            const ChartSubplot& ax = panels[p];
            const QString name = QString::fromLatin1(spec.curve_name);
            plotting::LinePtr line =
                _plot_curve(ax, f, thru_terms[k], name, _adjust_title_for_metric(T(QLatin1String(spec.title_key))),
                            QString::fromLatin1(spec.colour));
            std::vector<ChartCurve>& curves = _chart_lines[ax.get()];
            // The thru curve takes index 0, followed by FEXT, NEXT and noise in drawing order.
            // Toggles and markers refer to curves by this index, so each plotted line must be
            // appended here in the same order.
            curves = {ChartCurve{name, f, thru_terms[k], line}};
            const auto draw_list = [&](const std::vector<CrosstalkEntry>& list, const QString& prefix,
                                       const QStringList& palette, double width, plotting::LineStyle style,
                                       double alpha, bool by_stem) {
                for (std::size_t i = 0; i < list.size(); ++i) {
                    // FEXT and NEXT are numbered by position among the entries that could be used,
                    // not by their place in the file list: if the second of three files is left
                    // out, the third is called "FEXT 2". Noise curves carry the file stem.
                    const QString cname =
                        by_stem ? prefix + list[i].stem : prefix + QString::number(static_cast<int>(i) + 1);
                    plotting::LineOptions opt;
                    // Colours repeat from the start when there are more curves than palette
                    // entries.
                    opt.colour = palette[static_cast<int>(i % static_cast<std::size_t>(palette.size()))];
                    opt.width_pt = width;
                    opt.style = style;
                    opt.alpha = alpha;
                    opt.label = cname;
                    plotting::LinePtr l = ax->plot(list[i].f, list[i].terms[k], opt);
                    curves.push_back(ChartCurve{cname, list[i].f, list[i].terms[k], l});
                }
            };
            draw_list(fext, QStringLiteral("FEXT "), FEXT_PALETTE(), 1.0, plotting::LineStyle::Solid, 0.85, false);
            draw_list(next, QStringLiteral("NEXT "), NEXT_PALETTE(), 1.0, plotting::LineStyle::Solid, 0.85, false);
            draw_list(noises, QStringLiteral("NOISE: "), NOISE_PALETTE(), 1.4, plotting::LineStyle::Dashed, 0.95,
                      true);
        }
    } else {
        const std::vector<double> f = to_ghz(nw->f());
        const auto F = static_cast<std::size_t>(nw->n_freqs());
        std::vector<std::complex<double>> sdd(F), sdc(F);
        for (std::size_t k = 0; k < F; ++k) {
            const auto kk = static_cast<network::Index>(k);
            const auto s11 = nw->s(kk, 0, 0), s12 = nw->s(kk, 0, 1), s21 = nw->s(kk, 1, 0), s22 = nw->s(kk, 1, 1);
            // The first two ports form the pair, and a third port is not used. With s11 = s22 =
            // 0.2 and s12 = s21 = 0.6, sdd is -0.4, about -7.96 dB, and sdc is about 0, because a
            // symmetric pair cancels there.
            sdd[k] = (s11 - s12 - s21 + s22) / 2.0;
            sdc[k] = (s11 + s12 - s21 - s22) / 2.0;
        }
        const std::vector<double> terms[2] = {_to_metric(sdd), _to_metric(sdc)};
        std::vector<std::size_t> specs;
        for (std::size_t k = 0; k < 2; ++k)
            if (_subplot_mode == QStringLiteral("all") || _subplot_mode == QLatin1String(TWO_PORT_SPECS[k].mode))
                specs.push_back(k);
        const std::vector<ChartSubplot> panels = make_panels(specs.size());
        for (std::size_t p = 0; p < specs.size(); ++p) {
            const PanelSpec& spec = TWO_PORT_SPECS[specs[p]];
            const QString name = QString::fromLatin1(spec.curve_name);
            plotting::LinePtr line =
                _plot_curve(panels[p], f, terms[specs[p]], name,
                            _adjust_title_for_metric(T(QLatin1String(spec.title_key))), QString::fromLatin1(spec.colour));
            _chart_lines[panels[p].get()] = {ChartCurve{name, f, terms[specs[p]], line}};
        }
    }

    _fig->set_suptitle(title, QStringLiteral("#222222"), 10);
    // The toggles and the restored markers refer to the curves by subplot and index, so both steps
    // must wait until _chart_lines is filled.
    _build_curve_toggles();
    _restore_markers(to_restore);
    _canvas->draw();
    // The annotations are placed after the full draw, and a further redraw is requested only if
    // there are markers to show in their new place.
    for (const auto& p : _fig->panels()) _reposition_annotations(p);
    if (!_markers.empty()) _canvas->draw_idle();
    _initial_limits.clear();
    // Records the axis ranges of the finished drawing. Hiding a curve later changes the y limits
    // of its subplot but not this record.
    for (const auto& p : _fig->panels()) _initial_limits[p.get()] = {p->xlim(), p->ylim()};
    _chart_hint->setText(QString());
}

// ---------------------------------------------------------------- curve toggles

void ResultPanel::_build_curve_toggles() {
    // Takes the old rows apart. Deleting a layout item does not delete its widget, so the labels
    // and check boxes inside each row are handled one by one before the row itself goes.
    while (_toggle_outer_layout->count() > 0) {
        QLayoutItem* item = _toggle_outer_layout->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        } else if (QLayout* row = item->layout()) {
            while (row->count() > 0) {
                QLayoutItem* inner = row->takeAt(0);
                if (QWidget* iw = inner->widget()) {
                    iw->hide();  // gone from view now, deleted by the event loop
                    iw->deleteLater();
                }
                delete inner;
            }
        }
        delete item;
    }
    bool any_row = false;
    for (const auto& ax : _fig->panels()) {
        const auto it = _chart_lines.find(ax.get());
        // A subplot with a single curve gets no row, as there is nothing to compare it with; if
        // this holds for all subplots, the whole container is hidden below.
        if (it == _chart_lines.end() || it->second.size() < 2) continue;
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        auto* title = new QLabel(QStringLiteral("<b>") + ax->title().left(20) + QStringLiteral("</b>"),
                                 _toggle_container);
        title->setTextFormat(Qt::RichText);
        title->setStyleSheet(QStringLiteral("font-size:8pt; color:#555; margin-right:4px;"));
        title->setFixedWidth(160);
        row->addWidget(title);
        // Serves as a key only: _on_curve_toggle looks it up and compares it but never reads
        // through it.
        const plotting::Panel* ax_id = ax.get();
        for (std::size_t i = 0; i < it->second.size(); ++i) {
            const ChartCurve& c = it->second[i];
            auto* cb = new QCheckBox(c.name, _toggle_container);
            // Set before the signal is connected, so building the row triggers no handler. Every
            // drawing starts with all curves visible, so curves hidden earlier come back after a
            // redraw.
            cb->setChecked(true);
            cb->setStyleSheet(QStringLiteral("QCheckBox { font-size:8pt; color:") + c.line->colour() +
                              QStringLiteral("; }"));
            const int ci = static_cast<int>(i);
            connect(cb, &QCheckBox::toggled, this, [this, ax_id, ci](bool on) {
                try {
                    _on_curve_toggle(ax_id, ci, on);
                } catch (const std::exception& e) {
                    _show_chart_error(e);
                }
            });
            row->addWidget(cb);
        }
        row->addStretch();
        _toggle_outer_layout->addLayout(row);
        any_row = true;
    }
    _toggle_container->setVisible(any_row);
}

void ResultPanel::_on_curve_toggle(const plotting::Panel* ax_id, int curve_idx, bool visible) {
    const auto it = _chart_lines.find(ax_id);
    // An unknown subplot or an index outside its curve list is ignored.
    if (it == _chart_lines.end() || curve_idx < 0 || curve_idx >= static_cast<int>(it->second.size())) return;
    const plotting::LinePtr& line = it->second[static_cast<std::size_t>(curve_idx)].line;
    const ChartSubplot ax = line->panel();
    line->set_visible(visible);
    // The markers on the curve are hidden and shown with it, both line and annotation; otherwise
    // they would point at a curve that is not there.
    for (const ChartMarkerPtr& m : _markers) {
        if (m->ax.get() == ax_id && m->curve_idx == curve_idx) {
            m->line->set_visible(visible);
            m->ann->set_visible(visible);
        }
    }
    if (ax) _autoscale_ax(ax);
    _canvas->draw_idle();
}

// Fits the y limits to the visible curves of one subplot and leaves the x limits alone.
void ResultPanel::_autoscale_ax(const ChartSubplot& ax) {
    const auto it = _chart_lines.find(ax.get());
    if (it == _chart_lines.end()) return;
    // Starting with low above high marks the state of no data: if every curve is hidden, the test
    // at the end fails and the limits stay. The same test keeps them for a perfectly flat curve,
    // where low equals high.
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (const ChartCurve& c : it->second) {
        if (!c.line->visible()) continue;
        // NaN stands for no value found yet. A curve of nothing but NaN keeps it, and since a
        // comparison with NaN is false, such a curve does not affect low and high.
        double mn = std::numeric_limits<double>::quiet_NaN(), mx = mn;
        for (double v : c.values) {
            if (std::isnan(v)) continue;
            if (std::isnan(mn) || v < mn) mn = v;
            if (std::isnan(mx) || v > mx) mx = v;
        }
        if (mn < low) low = mn;
        if (mx > high) high = mx;
    }
    // Values of ±inf cannot become limits: such data keeps the limits as they are.
    if (low < high && std::isfinite(low) && std::isfinite(high)) {
        // Five percent of the range is added on each side: data from -40 to 0 gets limits of -42
        // and 2.
        const double margin = (high - low) * 0.05;
        ax->set_ylim(low - margin, high + margin);
    }
}

}  // namespace vellarin

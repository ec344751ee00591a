// Full redraws of the channel chart: four subplots of a 10,000-point thru with
// eight crosstalk curves each, in magnitude and in phase, with and without
// markers; and one marker drag step.

#include "gui/panels/vellarin/vellarin.h"

#include "core/network/network.h"
#include "gui/plotting/canvas.h"

#include <QApplication>
#include <QTabWidget>
#include <benchmark/benchmark.h>
#include <cmath>
#include <complex>

namespace {

using Complex = std::complex<double>;

// A passive-looking four-port: loss and delay growing with frequency.
std::shared_ptr<const network::Network> make_net(int points, double scale, double seed) {
    std::vector<double> hz(static_cast<std::size_t>(points));
    network::ComplexArray s = network::ComplexArray::stack(points, 4);
    for (int k = 0; k < points; ++k) {
        const double f = 0.01e9 + k * 50e9 / points;
        hz[static_cast<std::size_t>(k)] = f;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                const double mag = scale * std::exp(-f / 2e10) * (1 + 0.1 * std::sin(seed + f / 1e9 + i - j));
                s(k, i, j) = std::polar(mag, -f * 1e-9 * (1 + i + j) + seed);
            }
    }
    return std::make_shared<const network::Network>(network::Frequency::from_f(hz), s, Complex(50, 0));
}

struct Setup {
    vellarin::ResultPanel panel;
    std::shared_ptr<const network::Network> thru = make_net(10000, 0.9, 0);
    std::vector<vellarin::NamedNetwork> fext, next;
    Setup() {
        for (int i = 0; i < 4; ++i) {
            fext.push_back({QStringLiteral("fext%1").arg(i), make_net(10000, 0.02, i + 1)});
            next.push_back({QStringLiteral("next%1").arg(i), make_net(10000, 0.05, i + 7)});
        }
        panel.resize(1400, 1000);
        panel._tabs->setCurrentIndex(2);
        panel.show();
        QApplication::processEvents();
        panel._draw_channel_chart(thru, QStringLiteral("bench.s4p"), fext, next, {});
    }
};

Setup& setup() {
    // Kept until the process ends: the widgets must not outlive the application object.
    static Setup* s = new Setup;
    return *s;
}

void BM_FullRedraw(benchmark::State& state) {
    Setup& s = setup();
    s.panel._chart_metric_mode = state.range(0) ? QStringLiteral("phase") : QStringLiteral("mag");
    for (const auto& ax : s.panel._fig->panels()) s.panel._clear_markers_on_ax(ax);
    s.panel._persistent_markers.clear();
    s.panel._redraw_last();
    if (state.range(1))
        s.panel._add_all_markers(s.panel._fig->panels().front(), 12.5);  // 36 markers
    for (auto _ : state) s.panel._redraw_last();
    state.counters["markers"] = static_cast<double>(s.panel._markers.size());
}
BENCHMARK(BM_FullRedraw)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"phase", "markers"})->Unit(benchmark::kMillisecond);

// The synchronous canvas draw alone, the part of a redraw that the plotting facility does.
void BM_CanvasDrawOnly(benchmark::State& state) {
    Setup& s = setup();
    s.panel._chart_metric_mode = state.range(0) ? QStringLiteral("phase") : QStringLiteral("mag");
    for (const auto& ax : s.panel._fig->panels()) s.panel._clear_markers_on_ax(ax);
    s.panel._persistent_markers.clear();
    s.panel._redraw_last();
    for (auto _ : state) s.panel._canvas->draw();
}
BENCHMARK(BM_CanvasDrawOnly)->Arg(0)->Arg(1)->ArgName("phase")->Unit(benchmark::kMillisecond);

// One motion event of a marker drag among nine labels of a subplot, then the draw it asks for.
void BM_DragStep(benchmark::State& state) {
    Setup& s = setup();
    s.panel._chart_metric_mode = QStringLiteral("mag");
    s.panel._persistent_markers.clear();
    for (const auto& ax : s.panel._fig->panels()) s.panel._clear_markers_on_ax(ax);
    s.panel._redraw_last();
    s.panel._add_all_markers(s.panel._fig->panels().front(), 12.5);
    s.panel._canvas->draw();
    const auto m = s.panel._markers.front();
    s.panel._dragging_marker = m;
    plotting::MouseEvent ev;
    ev.panel = m->ax;
    ev.button = 1;
    double f = 5.0;
    for (auto _ : state) {
        f = f > 45 ? 5.0 : f + 0.37;
        ev.xdata = f;
        ev.ydata = -10.0;
        s.panel._on_chart_motion(ev);
        s.panel._canvas->draw();
    }
}
BENCHMARK(BM_DragStep)->Unit(benchmark::kMillisecond);

}  // namespace

// Chart building and redrawing at the sizes the application meets: a 16-port
// comparison (256 traces before and 256 after, 10,000 points each) and the
// four-panel channel chart (a thru and 8 crosstalk curves per panel). After the
// benchmarks, both figures are timed beside matplotlib drawing the same ones
// (mpl_peer.py). `bench_plotting --png DIR` writes images of both figures
// (and the channel chart as the report's 150-dpi image).

#include "bench/side_by_side.h"
#include "gui/plotting/canvas.h"
#include "gui/plotting/figure.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using namespace plotting;

namespace {

constexpr int kPoints = 10000;

std::vector<double> freqs() {
    std::vector<double> f(kPoints);
    for (int i = 0; i < kPoints; ++i) f[i] = 0.01 + 50.0 * i / (kPoints - 1);
    return f;
}

// An insertion-loss-like curve with ripple, different for every seed.
std::vector<double> curve(const std::vector<double>& f, int seed) {
    std::vector<double> y(f.size());
    const double slope = 0.4 + 0.03 * (seed % 17), ripple = 0.5 + 0.1 * (seed % 7);
    for (std::size_t i = 0; i < f.size(); ++i)
        y[i] = -slope * f[i] - 0.02 * f[i] * f[i] * 0.1 + ripple * std::sin(f[i] * (1.3 + 0.07 * seed)) - seed % 40;
    return y;
}

std::unique_ptr<Canvas> make_canvas() {
    auto c = std::make_unique<Canvas>(std::make_shared<Figure>("#f8f8f8"));
    c->resize(1280, 800);
    c->show();
    return c;
}

void build_comparison(Canvas& c, const std::vector<double>& f, const std::vector<std::vector<double>>& ys) {
    c.figure().clear();
    auto ax = c.figure().add_panel();
    for (std::size_t k = 0; k < ys.size(); ++k) {
        LineOptions o;
        if (k < 256) {
            o.style = LineStyle::Dashed;
            o.alpha = 0.45;
        } else {
            o.width_pt = 2;
        }
        ax->plot(f, ys[k], o);
    }
    ax->set_x_locator({8, Prune::Both});
    ax->set_title("16-port comparison");
    ax->set_xlabel("Frequency (GHz)");
    ax->set_ylabel("Magnitude (dB)");
    ax->set_grid(true, "#b0b0b0", LineStyle::Solid, 0.3);
}

void build_channel(Canvas& c, const std::vector<double>& f) {
    c.figure().clear();
    static const char* titles[] = {"SDD21 (dB)", "SDD11 (dB)", "SDD22 (dB)", "SDD12 (dB)"};
    for (int p = 0; p < 4; ++p) {
        auto ax = c.figure().add_panel();
        ax->set_facecolor("#ffffff");
        ax->plot(f, curve(f, p), LineOptions{.colour = "#2196f3", .label = "Thru"});
        for (int k = 0; k < 8; ++k)
            ax->plot(f, curve(f, 40 + 8 * p + k), LineOptions{.width_pt = 1.0, .alpha = 0.85});
        ax->set_title(titles[p], 8, 4);
        ax->set_xlabel("Frequency (GHz)", 8);
        ax->set_ylabel("Magnitude (dB)", 8);
        ax->set_tick_label_size(7);
        ax->set_grid(true, "#cccccc", LineStyle::Dashed, 0.8);
        ax->set_frame_colour("#aaaaaa");
    }
    c.figure().set_suptitle("thru.s4p", "#222222", 10);
}

std::vector<std::vector<double>> comparison_data(const std::vector<double>& f) {
    std::vector<std::vector<double>> ys;
    for (int k = 0; k < 512; ++k) ys.push_back(curve(f, k));
    return ys;
}

void BM_ComparisonBuildAndDraw(benchmark::State& state) {
    const auto f = freqs();
    const auto ys = comparison_data(f);
    auto c = make_canvas();
    for (auto _ : state) {
        build_comparison(*c, f, ys);
        c->draw();
    }
    state.counters["curves"] = 512;
}
BENCHMARK(BM_ComparisonBuildAndDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ComparisonRedraw(benchmark::State& state) {
    const auto f = freqs();
    auto c = make_canvas();
    build_comparison(*c, f, comparison_data(f));
    c->draw();
    for (auto _ : state) c->draw();
}
BENCHMARK(BM_ComparisonRedraw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChannelChartBuildAndDraw(benchmark::State& state) {
    const auto f = freqs();
    auto c = make_canvas();
    for (auto _ : state) {
        build_channel(*c, f);
        c->draw();
    }
}
BENCHMARK(BM_ChannelChartBuildAndDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChannelChartRedraw(benchmark::State& state) {
    const auto f = freqs();
    auto c = make_canvas();
    build_channel(*c, f);
    c->draw();
    for (auto _ : state) c->draw();
}
BENCHMARK(BM_ChannelChartRedraw)->Unit(benchmark::kMillisecond)->UseRealTime();

// A marker drag step: one label moved, then a redraw.
void BM_ChannelChartRedrawWithMarkers(benchmark::State& state) {
    const auto f = freqs();
    auto c = make_canvas();
    build_channel(*c, f);
    std::vector<AnnotationPtr> anns;
    for (auto& ax : c->figure().panels())
        for (int k = 0; k < 6; ++k) {
            ax->add_dot(5.0 + 7 * k, -10);
            anns.push_back(ax->annotate("m\n  1.00 GHz, -1.0 dB", 5.0 + 7 * k, -10, 10, 10));
        }
    c->draw();
    int i = 0;
    for (auto _ : state) {
        anns[0]->set_anchor(1 + (i++ % 40), -10);
        for (auto& a : anns) benchmark::DoNotOptimize(a->window_extent());
        c->draw();
    }
}
BENCHMARK(BM_ChannelChartRedrawWithMarkers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChannelChartPng150(benchmark::State& state) {
    const auto f = freqs();
    auto c = make_canvas();
    build_channel(*c, f);
    c->draw();
    for (auto _ : state) benchmark::DoNotOptimize(c->figure().to_png(150));
}
BENCHMARK(BM_ChannelChartPng150)->Unit(benchmark::kMillisecond)->UseRealTime();

// The channel chart's dashed noise curve (2,001 points) and the same curve
// solid, redrawn at full view and zoomed in: the axis dialog's finest x and y
// ranges round the middle, and 15, 30 and 60 notches of the network tools'
// wheel zoom (x 0.8 a notch on both axes). A dashed curve costs about what a solid one does
// at every zoom: only the dashes on screen are walked.
enum Zoom { kFull, kFinestX, kFinestY, kWheel15, kWheel30, kWheel60 };

void BM_NoiseCurveRedraw(benchmark::State& state) {
    const auto zoom = static_cast<Zoom>(state.range(0));
    const bool dashed = state.range(1) != 0;
    std::vector<double> f(2001), y(2001);
    for (std::size_t i = 0; i < f.size(); ++i) {
        f[i] = 0.025 * static_cast<double>(i);
        y[i] = -60 + 8 * std::sin(f[i] * 0.9) + 3 * std::sin(f[i] * 7.3) - 0.2 * f[i];
    }
    auto c = make_canvas();
    c->figure().clear();
    auto ax = c->figure().add_panel();
    ax->plot(f, y, LineOptions{.colour = "#9e9e9e", .width_pt = 1.0, .style = dashed ? LineStyle::Dashed : LineStyle::Solid});
    const double xm = 25.0, ym = -60;
    switch (zoom) {
        case kFull: ax->set_xlim(0, 50), ax->set_ylim(-80, -40); break;
        case kFinestX: ax->set_xlim(xm - 0.5e-4, xm + 0.5e-4), ax->set_ylim(-80, -40); break;
        case kFinestY: ax->set_xlim(0, 50), ax->set_ylim(ym - 0.5e-4, ym + 0.5e-4); break;
        case kWheel15:
        case kWheel30:
        case kWheel60: {
            const double k = std::pow(0.8, zoom == kWheel15 ? 15 : zoom == kWheel30 ? 30 : 60);
            ax->set_xlim(xm - 25 * k, xm + 25 * k);
            ax->set_ylim(ym - 20 * k, ym + 20 * k);
            break;
        }
    }
    c->draw();
    for (auto _ : state) c->draw();
}
BENCHMARK(BM_NoiseCurveRedraw)
    ->ArgNames({"zoom", "dashed"})
    ->ArgsProduct({{kFull, kFinestX, kFinestY, kWheel15, kWheel30, kWheel60}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

using bench_side::best_time;

// Every draw renders every line again (nothing is cached between draws), as
// matplotlib's fig.canvas.draw() does; builds are timed once on both sides.
void side_by_side() {
    const auto f = freqs();
    const auto ys = comparison_data(f);
    auto c = make_canvas();
    const double comparison_build = best_time(1, [&] {
        build_comparison(*c, f, ys);
        c->draw();
    });
    const double comparison = best_time(5, [&] { c->draw(); });
    const double channel_build = best_time(1, [&] {
        build_channel(*c, f);
        c->draw();
    });
    const double channel = best_time(20, [&] { c->draw(); });
    // matplotlib's Agg backend drawing the same figures
    const auto theirs = bench_side::run_side(std::string("/usr/bin/python3 '") + VANTREL_SOURCE_DIR +
                                             "/bench/plotting/mpl_peer.py'");
    std::printf("\nSide by side, 1,280 x 800 pixels (best times; matplotlib %s):\n",
                theirs.empty() ? "not available" : "Agg backend");
    const auto line = [&](const char* what, double ours, const char* key) {
        const auto it = theirs.find(key);
        if (it == theirs.end()) {
            std::printf("  %-42s ours %8.1f ms\n", what, ours * 1e3);
            return;
        }
        std::printf("  %-42s ours %8.1f ms   matplotlib %8.1f ms   ours/matplotlib %.3f\n", what, ours * 1e3,
                    it->second * 1e3, ours / it->second);
    };
    line("512-curve comparison, redraw", comparison, "comparison_redraw");
    line("512-curve comparison, build and draw", comparison_build, "comparison_build_and_draw");
    line("four-panel channel chart, redraw", channel, "channel_redraw");
    line("four-panel channel chart, build and draw", channel_build, "channel_build_and_draw");
}

// Writes comparison.png and channel.png of both figures to `dir` (to compare by eye).
void write_images(const QString& dir) {
    const auto f = freqs();
    auto c = make_canvas();
    build_comparison(*c, f, comparison_data(f));
    c->draw();
    c->figure().widget()->grab().save(dir + "/comparison.png");
    build_channel(*c, f);
    c->draw();
    c->figure().widget()->grab().save(dir + "/channel.png");
    QFile png(dir + "/channel_150dpi.png");
    if (png.open(QIODevice::WriteOnly)) png.write(c->figure().to_png(150));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--png") == 0) {
        write_images(QString::fromLocal8Bit(argv[2]));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    side_by_side();
    return 0;
}

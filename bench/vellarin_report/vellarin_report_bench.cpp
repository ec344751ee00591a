// The PDF export of the results view: one export of a record with the
// four-panel chart and with a single subplot (10,000-point thru, eight
// crosstalk curves), and the resident memory over 20 exports with a CJK
// font in the fonts folder.

#include "gui/panels/vellarin/vellarin.h"

#include "core/network/network.h"
#include "gui/panels/vellarin/pdf_report.h"
#include "gui/widgets/helpers/dialogs.h"

#include <QApplication>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>
#include <complex>
#include <cstdio>
#include <unistd.h>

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

// Resident memory of this process in MB.
double rss_mb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Setup {
    widget_helpers::FakeDialogs dialogs;  // the success box answers at once
    QTemporaryDir dir;
    vellarin::ResultPanel panel;
    Setup() {
        std::vector<vellarin::NamedNetwork> fext, next;
        for (int i = 0; i < 4; ++i) {
            fext.push_back({QStringLiteral("fext%1").arg(i), make_net(10000, 0.02, i + 1)});
            next.push_back({QStringLiteral("next%1").arg(i), make_net(10000, 0.05, i + 7)});
        }
        panel.resize(1400, 1000);
        panel._tabs->setCurrentIndex(2);
        panel.show();
        QApplication::processEvents();
        panel._draw_channel_chart(make_net(10000, 0.9, 0), QStringLiteral("bench.s4p"), fext, next, {});
        panel._add_all_markers(panel._fig->panels().front(), 12.5);
        panel.add_report_entry({{QStringLiteral("timestamp"), QStringLiteral("2024-05-01 12:00:03")}});
    }
    QString path() const { return dir.filePath(QStringLiteral("bench.pdf")); }
    void export_once() {
        dialogs.calls.clear();
        panel._full_log.clear();
        panel._export_pdf(false, path());
    }
};

Setup& setup() {
    // Kept until the process ends: the widgets must not outlive the application object.
    static Setup* s = new Setup;
    return *s;
}

// One export by path; the subplot mode is "all" (four panels) or "sdd21" (one).
void BM_ExportPdf(benchmark::State& state) {
    Setup& s = setup();
    s.panel._on_subplot_mode_changed(static_cast<int>(state.range(0)));
    for (auto _ : state) s.export_once();
    state.counters["pdf_kB"] = static_cast<double>(QFile(s.path()).size()) / 1024.0;
}
BENCHMARK(BM_ExportPdf)->Arg(0)->Arg(1)->ArgName("subplot")->Unit(benchmark::kMillisecond)->Iterations(3);

// The two parts of the chart capture: a full redraw and one 150-dpi image.
void BM_Redraw(benchmark::State& state) {
    Setup& s = setup();
    s.panel._on_subplot_mode_changed(static_cast<int>(state.range(0)));
    for (auto _ : state) s.panel._redraw_last();
}
BENCHMARK(BM_Redraw)->Arg(0)->Arg(1)->ArgName("subplot")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ChartPng(benchmark::State& state) {
    Setup& s = setup();
    s.panel._on_subplot_mode_changed(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(s.panel.get_chart_png());
}
BENCHMARK(BM_ChartPng)->Arg(0)->Arg(1)->ArgName("subplot")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DocOnly(benchmark::State& state) {
    Setup& s = setup();
    s.panel._on_subplot_mode_changed(static_cast<int>(state.range(0)));
    s.export_once();
    for (auto _ : state) {
        const vellarin::ReportStory report(vellarin::register_report_fonts(vellarin::windows_fonts_dir()));
        const auto story = report.build(s.panel._report_entries);
        vellarin::pdf::Document(s.path(), vellarin::pdf::A4, 42, 42, 42, 42).build(story);
    }
}
BENCHMARK(BM_DocOnly)->Arg(0)->Arg(1)->ArgName("subplot")->Unit(benchmark::kMillisecond)->Iterations(3);

// Resident memory after 20 exports with a CJK font to register, against the first export.
void BM_ExportMemory(benchmark::State& state) {
    const QString wqy = QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
    QTemporaryDir windir;
    QDir().mkpath(windir.filePath(QStringLiteral("Fonts")));
    if (!QFile::copy(wqy, windir.filePath(QStringLiteral("Fonts/msyh.ttc")))) {
        state.SkipWithError("fonts-wqy-microhei not installed");
        return;
    }
    const QByteArray old = qgetenv("WINDIR");
    qputenv("WINDIR", windir.path().toLocal8Bit());
    Setup& s = setup();
    s.panel._on_subplot_mode_changed(0);
    double first = 0, last = 0;
    for (auto _ : state) {
        s.export_once();
        first = rss_mb();
        for (int i = 1; i < 20; ++i) s.export_once();
        last = rss_mb();
    }
    qputenv("WINDIR", old);
    std::printf("resident memory after export 1: %.1f MB, after export 20: %.1f MB (%+.1f MB)\n", first, last,
                last - first);
    state.counters["rss_first_MB"] = first;
    state.counters["rss_last_MB"] = last;
    state.counters["growth_MB"] = last - first;
}
BENCHMARK(BM_ExportMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

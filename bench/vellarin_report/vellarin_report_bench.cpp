// The PDF export of the results view with the demo channel (thru, two FEXT and
// two NEXT files): one export with the four-panel chart and with a single
// subplot, its parts (a full redraw, one 150-dpi chart image, the document),
// and the resident memory over 20 exports with a CJK font in the fonts folder.

#include "gui/panels/vellarin/vellarin.h"

#include "gui/panels/vellarin/pdf_report.h"
#include "gui/widgets/helpers/dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <unistd.h>

namespace {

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
        const QString sp = QStringLiteral(VANTREL_SOURCE_DIR "/resources/Sparameters/");
        panel.resize(1400, 1000);
        panel._tabs->setCurrentIndex(2);
        panel.show();
        QApplication::processEvents();
        panel.set_port_order({1, 3, 2, 4});
        panel.plot_s4p(sp + QStringLiteral("backplane_thru.s4p"),
                       QStringList{sp + QStringLiteral("backplane_fext1.s4p"), sp + QStringLiteral("backplane_fext2.s4p")},
                       QStringList{sp + QStringLiteral("backplane_next1.s4p"), sp + QStringLiteral("backplane_next2.s4p")});
        panel._add_all_markers(panel._fig->panels().front(), 12.5);
        panel.add_report_entry({{QStringLiteral("timestamp"), QStringLiteral("2024-05-01 12:00:03")}});
    }
    QString path() const { return dir.filePath(QStringLiteral("bench.pdf")); }
    void export_once() {
        dialogs.calls.clear();
        panel._full_log.clear();
        panel._export_pdf(false, path());
        // What the event loop does after the slot: the curve check boxes of
        // the export's redraws were handed to deleteLater.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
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
// Subplot mode "all" or "sdd21", magnitude or phase.
void show(Setup& s, const benchmark::State& state) {
    s.panel._on_subplot_mode_changed(static_cast<int>(state.range(0)));
    s.panel._combo_metric->setCurrentIndex(static_cast<int>(state.range(1)));
}

void BM_Redraw(benchmark::State& state) {
    Setup& s = setup();
    show(s, state);
    for (auto _ : state) s.panel._redraw_last();
    s.panel._combo_metric->setCurrentIndex(0);
}
BENCHMARK(BM_Redraw)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"subplot", "phase"})->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ChartPng(benchmark::State& state) {
    Setup& s = setup();
    show(s, state);
    for (auto _ : state) benchmark::DoNotOptimize(s.panel.get_chart_png());
    s.panel._combo_metric->setCurrentIndex(0);
}
BENCHMARK(BM_ChartPng)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"subplot", "phase"})->Unit(benchmark::kMillisecond)->Iterations(3);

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

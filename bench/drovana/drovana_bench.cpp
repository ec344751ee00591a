// Throughput of the engine output path: lines from a real child process through
// the reader to on_log_line, and the decoding of one line.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>

#include "core/drovana/com_runner.h"

namespace {

// The stand-in engine prints `lines` short lines as fast as it can; the time is
// that from the start of the run until the last line has reached on_log_line.
void BM_EngineOutputLines(benchmark::State& state) {
    const long lines = state.range(0);
    QTemporaryDir tmp;
    const QString scenario = QDir(tmp.path()).filePath(QStringLiteral("flood.txt"));
    QFile f(scenario);
    f.open(QIODevice::WriteOnly);
    f.write(QStringLiteral("flood %1\n").arg(lines).toUtf8());
    f.close();
    qputenv("VANTREL_STANDIN_SCENARIO", scenario.toUtf8());
    models::RunConfig cfg;
    cfg.exe_path = QStringLiteral(VANTREL_BINARY_DIR "/bin/vantrel_standin_engine");
    cfg.config_file = QDir(tmp.path()).filePath(QStringLiteral("setup.xlsx"));
    cfg.thru_s4p = QStringLiteral("thru.s4p");
    for (auto _ : state) {
        drovana::ComRunner runner(cfg);
        std::atomic<long> seen{0};
        std::atomic<std::int64_t> last_ns{0};
        runner.on_log_line = [&](const QString& l) {
            if (!l.startsWith(QStringLiteral("flood"))) return;
            if (seen.fetch_add(1) + 1 == lines)
                last_ns = std::chrono::steady_clock::now().time_since_epoch().count();
        };
        const auto start = std::chrono::steady_clock::now();
        runner.run();
        if (seen.load() != lines) state.SkipWithError("lines lost");
        const auto end = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last_ns.load()));
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetItemsProcessed(state.iterations() * lines);
    qunsetenv("VANTREL_STANDIN_SCENARIO");
}
BENCHMARK(BM_EngineOutputLines)->Arg(200000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DecodeOutputLine(benchmark::State& state) {
    const QByteArray utf8 = QByteArray("  COM = 3.1234 dB   run time = 0.52 min \xe2\x9c\x93\r\n");
    const QByteArray latin = QByteArray("  Temperatur \xb0""C = 25 \xff\r\n");
    const QByteArray& line = state.range(0) ? latin : utf8;
    for (auto _ : state) benchmark::DoNotOptimize(drovana::decode_output_line(line, QStringLiteral("utf-8")));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) ? "invalid UTF-8" : "valid UTF-8");
}
BENCHMARK(BM_DecodeOutputLine)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();

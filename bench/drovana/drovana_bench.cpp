// Throughput of the engine output path: lines from a real child process through
// the reader to on_log_line, and the decoding of one line.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/drovana/com_runner.h"
#include "core/drovana/result_folders.h"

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

// A run from a folder with a large tree below it: 4,000 folders (40 of 100)
// holding 200,000 files, three result files among them; the folders last changed
// long ago. One count per second of the completion poll: a walk of its own
// (arg 0) against the poll's counter, which lists only folders that changed (arg 1),
// and the poll's count of finished cases on that counter (arg 2: the three files
// share one name, so they are one case), averaged over 20 polls (two of which
// list every folder again).
class LargeTree {
public:
    static const LargeTree& get() {
        static const LargeTree tree;
        return tree;
    }
    QStringList dirs;
    double start = 0.0;
    int entries = 0;

private:
    LargeTree() {
        namespace fs = std::filesystem;
        const fs::path root = fs::path(tmp_.path().toStdString());
        const auto old = std::chrono::file_clock::now() - std::chrono::hours(24);
        for (int a = 0; a < 40; ++a) {
            for (int b = 0; b < 100; ++b) {
                const fs::path folder = root / std::to_string(a) / std::to_string(b);
                fs::create_directories(folder);
                for (int f = 0; f < 50; ++f) {
                    const bool result = (a * 100 + b) % 1500 == 0 && f == 0;
                    std::ofstream(folder / (std::to_string(f) + (result ? "_results.csv" : ".dat"))) << "a\n1\n";
                }
                entries += 51;
            }
        }
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_directory()) fs::last_write_time(e.path(), old);
        fs::last_write_time(root, old);
        dirs = {QString::fromStdString((root / "results").string()), tmp_.path()};
        start = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - 3600;
    }
    QTemporaryDir tmp_;
};

void BM_CountResultsLargeTree(benchmark::State& state) {
    const LargeTree& tree = LargeTree::get();
    drovana::ResultFileCounter counter;
    const int mode = static_cast<int>(state.range(0));
    auto count_once = [&] {
        switch (mode) {
            case 0: return drovana::count_result_csvs_in(tree.dirs, tree.start);
            case 1: return counter.count(tree.dirs, tree.start);
            default: return counter.finished_cases(tree.dirs, tree.start);
        }
    };
    int found = count_once();  // the poll's first count lists everything
    for (auto _ : state) {
        found = count_once();
        benchmark::DoNotOptimize(found);
    }
    if (found != (mode == 2 ? 1 : 3)) state.SkipWithError("result files missed");
    state.counters["entries"] = tree.entries;
    state.SetLabel(mode == 0 ? "fresh walk" : mode == 1 ? "poll counter" : "finished cases");
}
BENCHMARK(BM_CountResultsLargeTree)->Arg(0)->Arg(1)->Arg(2)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

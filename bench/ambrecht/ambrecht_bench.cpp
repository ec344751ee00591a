// Eight cases of the stand-in engine, each with a workload of one second, run
// on a pool of eight, against one case alone. The parallel run should take well
// under twice the time of the single case.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/ambrecht/ambrecht.h"
#include "core/drovana/com_runner.h"

namespace {

QString standin_path() {
    const QString env = qEnvironmentVariable("VANTREL_STANDIN_ENGINE");
    return env.isEmpty() ? QStringLiteral(VANTREL_BINARY_DIR "/bin/vantrel_standin_engine") : env;
}

struct Setup {
    Setup() {
        const QString dir = tmp.path();
        workbook = QDir(dir).filePath(QStringLiteral("setup.xlsx"));
        QFile::copy(QStringLiteral(VANTREL_FIXTURES_DIR "/ambrecht/eight_cases.xlsx"), workbook);
        const QString scenario = QDir(dir).filePath(QStringLiteral("scenario.txt"));
        QFile f(scenario);
        f.open(QIODevice::WriteOnly);
        f.write("sleep 1\nengine\n");  // one second of work, then the case's output and result file
        f.close();
        qputenv("VANTREL_STANDIN_SCENARIO", scenario.toUtf8());
    }
    models::RunConfig config(std::vector<int> cases) const {
        models::RunConfig c;
        c.config_file = workbook;
        c.thru_s4p = QDir(tmp.path()).filePath(QStringLiteral("thru.s4p"));
        c.exe_path = standin_path();
        c.result_dir = QDir(tmp.path()).filePath(QStringLiteral("merged"));
        c.quiet_seconds = 60;
        c.expected_cases = static_cast<int>(cases.size());
        c.selected_cases = cases;
        c.parallel = static_cast<int>(cases.size());
        return c;
    }
    QTemporaryDir tmp;
    QString workbook;
};

void BM_OneCase(benchmark::State& state) {
    Setup s;
    for (auto _ : state) {
        ambrecht::ComMultiRunner m(s.config({1}), {1}, 1);
        if (m.run() != 0 || m.cases.size() != 1) state.SkipWithError("the case failed");
    }
}

void BM_EightCasesOnEightWorkers(benchmark::State& state) {
    Setup s;
    const std::vector<int> cases{1, 2, 3, 4, 5, 6, 7, 8};
    for (auto _ : state) {
        ambrecht::ComMultiRunner m(s.config(cases), cases, 8);
        if (m.run() != 0 || m.cases.size() != 8) state.SkipWithError("a case failed");
    }
}

// The single engine run of the same case, without the parallel runner's copies.
void BM_OneCaseSingleRunner(benchmark::State& state) {
    Setup s;
    for (auto _ : state) {
        models::RunConfig c = s.config({1});
        drovana::ComRunner r(c);
        if (r.run() != 0) state.SkipWithError("the run failed");
    }
}

BENCHMARK(BM_OneCaseSingleRunner)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OneCase)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EightCasesOnEightWorkers)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

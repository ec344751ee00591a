// Time from starting the vantrel process to the first paint of its window.
// Needs a display: run it as `xvfb-run -a bench_app_startup`. Each iteration
// starts the program with VANTREL_REPORT_FIRST_PAINT=exit over an empty
// settings store and reads the time of its first paint from its stderr.

#include <QDateTime>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

static void BM_StartToFirstPaint(benchmark::State& state) {
    QTemporaryDir home;
    for (auto _ : state) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VANTREL_REPORT_FIRST_PAINT", "exit");
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        p.setProcessEnvironment(env);
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        p.start(VANTREL_BINARY_DIR "/bin/vantrel", {});
        if (!p.waitForFinished(20000)) {
            p.kill();
            state.SkipWithError("vantrel did not finish");
            return;
        }
        const QString err = QString::fromUtf8(p.readAllStandardError());
        const qsizetype at = err.indexOf("first_paint_epoch_ms=");
        if (at < 0) {
            state.SkipWithError("no first paint reported (is a display available?)");
            return;
        }
        const qint64 painted =
            err.mid(at + 21).section('\n', 0, 0).trimmed().toLongLong();
        state.SetIterationTime(static_cast<double>(painted - start) / 1000.0);
    }
}
BENCHMARK(BM_StartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

BENCHMARK_MAIN();

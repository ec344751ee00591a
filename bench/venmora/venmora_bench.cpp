// parse_results on the whole output of a long run: 50,000 lines, most of them
// progress and diagnostic chatter, with the metric block of a case every 500 lines.

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include "core/venmora/venmora.h"

namespace {

QString engine_log(int lines) {
    const QStringList chatter = {
        "Reading s4p file: C:/channels/backplane_thru_%1.s4p",
        "  Computing pulse response, iteration %1 of 512",
        "  FFE tap search: c(-1)=-0.08 c(0)=0.72 c(1)=-0.12, figure of merit = 14.%1",
        "Warning: matrix is close to singular or badly scaled. RCOND = 1.2e-1%1.",
        "  Processing crosstalk channel %1 (FEXT)",
        "  ctle g_DC = -7 dB, g_DC_HP = -2 dB, candidate %1",
    };
    const QStringList metrics = {
        "Die to die loss = 21.3%1 dB",
        "Causality correction = 0.02%1 dB",
        "Truncation ratio = -39.%1 dB",
        "AC RMS at TP0 = 262.%1 mV",
        "Unequalized pulse peak = 61.%1 mV",
        "  ERL = 10.9%1 dB (min)",
        " PASS ... ERL = 10.9%1 dB",
        "A_s = 12.6%1 mV",
        "EH = 4.1%1 mV",
        "VEC = 13.7%1 dB",
        "DER = 1e-0%1 at COM threshold",
        "COM = 2.8%1 dB",
        "run time = 0.9%1 min",
        "Set Tx calibration noise(sigma_hp) rms voltage to 0.1%1 mV",
        "Set calibration noise (sigma_bn)rms voltage to 0.2%1 mV",
    };
    QStringList out;
    out.reserve(lines);
    for (int i = 0; i < lines; ++i) {
        const int block = i % 500;
        if (block < metrics.size())
            out << metrics[block].arg(i % 10);
        else
            out << chatter[i % chatter.size()].arg(i);
    }
    return out.join(QLatin1Char('\n'));
}

void BM_ParseResults50kLines(benchmark::State& state) {
    const QString text = engine_log(50000);
    for (auto _ : state) {
        auto results = venmora::parse_results(text);
        benchmark::DoNotOptimize(results);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size() * 2);
    state.counters["lines"] = 50000;
}
BENCHMARK(BM_ParseResults50kLines)->Unit(benchmark::kMillisecond);

// The same log with one metric line whose number runs on for `digits` digits and
// has no unit after it (a corrupted or runaway line), in its middle. Before the
// number form was made possessive, 40,000 digits took 1.7 s and the time grew
// with the square of the run.
void BM_ParseResultsDigitRun(benchmark::State& state) {
    const QString log = engine_log(50000);
    const qsizetype middle = log.indexOf(QLatin1Char('\n'), log.size() / 2);
    const QString text = log.left(middle) + QStringLiteral("\nCOM = ") +
                         QString(static_cast<qsizetype>(state.range(0)), QLatin1Char('7')) + log.mid(middle);
    for (auto _ : state) {
        auto results = venmora::parse_results(text);
        benchmark::DoNotOptimize(results);
    }
    state.counters["digits"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ParseResultsDigitRun)
    ->Arg(40000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond);

void BM_ParsePassFail50kLines(benchmark::State& state) {
    const QString text = engine_log(50000);
    for (auto _ : state) {
        auto verdicts = venmora::parse_pass_fail(text);
        benchmark::DoNotOptimize(verdicts);
    }
}
BENCHMARK(BM_ParsePassFail50kLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// parse_results on the whole output of a long run: 50,000 lines, most of them
// progress and diagnostic chatter, with the metric block of a case every 500 lines;
// then the same parses beside Python's `re` on the same log.

#include <benchmark/benchmark.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

#include "bench/side_by_side.h"

#include "core/venmora/venmora.h"

namespace {

// Builds a deterministic log, so every benchmark here and the Python side read identical text for
// a given line count. Lines are joined with newlines and the last one has none after it.
QString engine_log(int lines) {
    const QStringList chatter = {
        "Reading s4p file: C:/channels/backplane_thru_%1.s4p",
        "  Computing pulse response, iteration %1 of 512",
        "  FFE tap search: c(-1)=-0.08 c(0)=0.72 c(1)=-0.12, figure of merit = 14.%1",
        "Warning: matrix is close to singular or badly scaled. RCOND = 1.2e-1%1.",
        "  Processing crosstalk channel %1 (FEXT)",
        "  ctle g_DC = -7 dB, g_DC_HP = -2 dB, candidate %1",
    };
    // The position in this list is the line's offset within its 500-line block, so a new entry
    // takes the place of one chatter line. With 15 entries, 50,000 lines hold 100 blocks: 1,500
    // metric lines and 48,500 of chatter.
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
    // QString holds UTF-16, two bytes per code unit, so the rate counts bytes in memory, not those
    // of the UTF-8 file that main writes.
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
    // Cutting at a line break keeps the neighbouring lines whole: the left part ends before the
    // newline, the inserted text brings its own, and the right part starts with the one found
    // here.
    const qsizetype middle = log.indexOf(QLatin1Char('\n'), log.size() / 2);
    const QString text = log.left(middle) + QStringLiteral("\nCOM = ") +
                         QString(static_cast<qsizetype>(state.range(0)), QLatin1Char('7')) + log.mid(middle);
    for (auto _ : state) {
        auto results = venmora::parse_results(text);
        benchmark::DoNotOptimize(results);
    }
    state.counters["digits"] = static_cast<double>(state.range(0));
}
// The longest run is 250 times the shortest, enough to tell linear growth from quadratic, which
// would multiply the time by 62,500.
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

// Both times are in seconds and are printed in milliseconds. A ratio above 1 means the C++ parser
// is faster: 0.010 s against 0.002 s prints 5.0x. A key absent from the map still gets its line,
// without a ratio.
void side_line(const char* what, double ours, const std::map<std::string, double>& theirs, const std::string& key) {
    std::printf("%-34s ours %8.3f ms", what, ours * 1e3);
    const auto it = theirs.find(key);
    if (it == theirs.end()) {
        std::printf("   %s: not measured\n", key.c_str());
        return;
    }
    std::printf("   Python re %8.3f ms   re/ours %5.1fx\n", it->second * 1e3, it->second / ours);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    // This comparison runs after the registered benchmarks whatever filter was given on the
    // command line.
    const QString text = engine_log(50000);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("engine.log"));
    {
        // The inner scope closes the file, which flushes its buffer before the Python process
        // reads it.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0) return 1;
    }
    const double results = bench_side::median_time(9, [&] { benchmark::DoNotOptimize(venmora::parse_results(text)); });
    const double verdicts = bench_side::median_time(9, [&] { benchmark::DoNotOptimize(venmora::parse_pass_fail(text)); });
    const auto theirs = bench_side::run_side(std::string("/usr/bin/python3 '") + VANTREL_SOURCE_DIR +
                                             "/bench/venmora/re_parse.py' '" + path.toStdString() + "'");
    std::printf("\nSide by side on the same 50,000-line log:\n");
    side_line("parse_results", results, theirs, "re_parse_results");
    side_line("parse_pass_fail", verdicts, theirs, "re_parse_pass_fail");
    return 0;
}

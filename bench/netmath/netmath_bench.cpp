// De-embedding, cascading and resampling 16-port networks of 10,000 points,
// and numpy / scikit-rf / scipy doing the same on the same inputs in one run.

#include "bench/network/bench_common.h"
#include "core/lintoria/lintoria.h"
#include "core/ristavel/ristavel.h"
#include "core/trillock/trillock.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

// Runs the registered benchmarks first, then times the same three operations again beside the
// Python script. The networks and lambdas are captured by reference, so they must stay alive in
// main until both rounds are over.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int ports = 16, points = 10000;
    const network::Network a = bench_net::channel(ports, points, 1);
    const network::Network b = bench_net::channel(ports, points, 2);
    const network::Network c = bench_net::channel(ports, points, 3);
    // The measured network is a, b and c in a row, so removing a on the left and c on the right
    // should leave b.
    const network::Network measured = ristavel::cascade_networks({a, b, c});
    std::vector<double> target(static_cast<std::size_t>(points));
    // The target runs from 20 MHz to 49 GHz, inside the source's 10 MHz to 50 GHz, so nothing is
    // extrapolated. Its step is about 4.90 MHz against the source's 5.00 MHz, so the two grids do
    // not line up and values have to be interpolated.
    for (int i = 0; i < points; ++i) target[static_cast<std::size_t>(i)] = 2e7 + (4.9e10 - 2e7) * i / (points - 1);

    auto deembed = [&] { benchmark::DoNotOptimize(trillock::deembed(measured, &a, &c)); };
    const std::vector<network::Network> chain{a, b, c};
    auto cascade = [&] { benchmark::DoNotOptimize(ristavel::cascade_networks(chain)); };
    auto resample = [&] { benchmark::DoNotOptimize(lintoria::interpolate_network(a, target)); };
    // Registering only stores the lambda; the work runs in RunSpecifiedBenchmarks below.
    benchmark::RegisterBenchmark("deembed/16ports/10000pts", [&](benchmark::State& st) { for (auto _ : st) deembed(); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("cascade3/16ports/10000pts", [&](benchmark::State& st) { for (auto _ : st) cascade(); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("resample/16ports/10000pts", [&](benchmark::State& st) { for (auto _ : st) resample(); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();

    // The directory and its files are deleted when main returns, after the script has read them.
    QTemporaryDir dir;
    const QString pa = dir.filePath("a.raw"), pb = dir.filePath("b.raw"), pc = dir.filePath("c.raw"),
                  pm = dir.filePath("m.raw"), pt = dir.filePath("t.raw");
    bench_net::save_raw(pa, a);
    bench_net::save_raw(pb, b);
    bench_net::save_raw(pc, c);
    bench_net::save_raw(pm, measured);
    {
        // Only the target frequencies matter in this file. They travel as a one-port network with
        // one point per frequency, so that save_raw can write them too.
        network::ComplexArray none = network::ComplexArray::stack(points, 1);
        bench_net::save_raw(pt, network::Network(network::Frequency::from_f(target), std::move(none), network::Complex(50, 0)));
    }
    std::printf("\nSide by side on the same inputs (16 ports, 10,000 points):\n");
    const double t_de = bench_net::best_time(3, deembed), t_ca = bench_net::best_time(3, cascade),
                 t_rs = bench_net::best_time(3, resample);
    // The script receives the paths by position: a, b, c, measured, target. The single quotes keep
    // a path with spaces as one argument.
    const auto theirs = bench_net::run_side(std::string("/usr/bin/python3 '") + VANTREL_SOURCE_DIR +
                                            "/bench/netmath/numpy_netmath.py' '" + pa.toStdString() + "' '" +
                                            pb.toStdString() + "' '" + pc.toStdString() + "' '" + pm.toStdString() + "' '" +
                                            pt.toStdString() + "'");
    bench_net::ratio_line("de-embed left and right", t_de, theirs, "numpy_deembed");
    // One time of ours is set against two libraries, so it is printed twice.
    bench_net::ratio_line("cascade of three", t_ca, theirs, "numpy_cascade");
    bench_net::ratio_line("cascade of three", t_ca, theirs, "skrf_cascade");
    bench_net::ratio_line("resample onto another grid", t_rs, theirs, "scipy_cubicspline");
    bench_net::ratio_line("resample onto another grid", t_rs, theirs, "skrf_interpolate");
    return 0;
}

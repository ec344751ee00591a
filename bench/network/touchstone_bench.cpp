// Reading and writing a 16-port Touchstone file of 10,000 points (about 100 MB),
// and the same file read and written by scikit-rf in the same run; reading a
// 4-port file of 1,000 points (the size of a typical channel file) many times
// over, with the page faults that takes.

#include "bench/network/bench_common.h"
#include "core/network/touchstone.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstring>

namespace {

// The peak resident size of the process so far, in kilobytes on Linux. It never falls, so a read
// can only be measured in a process that has done nothing bigger before.
long max_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// A running total since the process started; callers take the difference of two readings.
long minor_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

}  // namespace

// The program also serves as its own child process. Both child modes are handled before
// benchmark::Initialize, so their flags never reach the library and no benchmark runs in them.
int main(int argc, char** argv) {
    // Child mode: the peak memory of one read, measured in a fresh process.
    if (argc == 3 && std::strcmp(argv[1], "--read-rss") == 0) {
        // A "-" skips the read, which gives the peak of the bare program as the baseline.
        if (std::strcmp(argv[2], "-") != 0) {
            const network::Network n = network::read_touchstone(QString::fromLocal8Bit(argv[2]));
            benchmark::DoNotOptimize(n.s.data());
        }
        // The parent looks this number up under the key "rss", so the word must stay the same on
        // both sides.
        std::printf("rss %ld\n", max_rss_kb());
        return 0;
    }
    // Child mode: many reads of one file in a fresh process, with their page faults.
    if (argc == 3 && std::strcmp(argv[1], "--small-reads") == 0) {
        constexpr int kReads = 500;
        const QString small = QString::fromLocal8Bit(argv[2]);
        const long faults = minor_faults();
        // The whole loop is timed once, and the print below divides by the number of reads: 0.25 s
        // for 500 reads is 0.5 ms a read.
        const double t = bench_net::best_time(1, [&] {
            for (int i = 0; i < kReads; ++i) benchmark::DoNotOptimize(network::read_touchstone(small));
        });
        std::printf("%d reads of the 4-port 1,000-point file (%.0f kB) in a fresh process: %.3f ms a read, "
                    "%ld page faults in all\n",
                    kReads, static_cast<double>(QFileInfo(small).size()) / 1e3, t / kReads * 1e3,
                    minor_faults() - faults);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    const int ports = 16, points = 10000;
    QTemporaryDir dir;
    const network::Network net = bench_net::channel(ports, points, 1);
    const QString path = dir.filePath(QStringLiteral("channel.s16p"));
    const QString out = dir.filePath(QStringLiteral("written.s16p"));
    network::write_touchstone(net, path);
    // Decimal megabytes of the file as written, used for the rates of both reading and writing.
    const double mb = static_cast<double>(QFileInfo(path).size()) / 1e6;
    const QString small = dir.filePath(QStringLiteral("channel.s4p"));
    network::write_touchstone(bench_net::channel(4, 1000, 2), small);

    benchmark::RegisterBenchmark("read_touchstone/16ports/10000pts", [&](benchmark::State& st) {
        for (auto _ : st) benchmark::DoNotOptimize(network::read_touchstone(path));
        // Google Benchmark wants the total over all iterations, so the size is turned back into
        // bytes and multiplied by their number.
        st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * mb * 1e6));
    })->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("read_touchstone/4ports/1000pts", [&](benchmark::State& st) {
        for (auto _ : st) benchmark::DoNotOptimize(network::read_touchstone(small));
        st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * QFileInfo(small).size()));
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("write_touchstone/16ports/10000pts", [&](benchmark::State& st) {
        // Writes go to a file of their own, so the one that the later reads and the script use
        // stays unchanged.
        for (auto _ : st) network::write_touchstone(net, out);
        st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * mb * 1e6));
    })->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RunSpecifiedBenchmarks();

    std::printf("\nSide by side on the same %.1f MB file (16 ports, 10,000 points):\n", mb);
    const double t_read = bench_net::best_time(3, [&] { benchmark::DoNotOptimize(network::read_touchstone(path)); });
    const double t_write = bench_net::best_time(3, [&] { network::write_touchstone(net, out); });
    // The script gets the file to read and a separate path for its own output.
    const auto theirs = bench_net::run_side(std::string("/usr/bin/python3 '") + VANTREL_SOURCE_DIR +
                                            "/bench/network/skrf_touchstone.py' '" + path.toStdString() + "' '" +
                                            dir.filePath(QStringLiteral("skrf_written.s16p")).toStdString() + "'");
    bench_net::ratio_line("read 16-port 10,000 points", t_read, theirs, "skrf_read", mb);
    bench_net::ratio_line("write 16-port 10,000 points", t_write, theirs, "skrf_write", mb);

    // Memory of one read in a fresh process, against the size of the parameter data.
    const std::string self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().toStdString();
    // Starts this same program again through the absolute path behind /proc/self/exe, which does
    // not depend on the working directory. A child that reports no "rss" counts as 0.
    auto child_rss = [&](const std::string& arg) {
        const auto r = bench_net::run_side("'" + self + "' --read-rss '" + arg + "'");
        return r.count("rss") ? r.at("rss") : 0.0;
    };
    // A new process keeps the large reads and writes above from having already warmed up the
    // memory that the small reads use.
    bench_net::run_side("'" + self + "' --small-reads '" + small.toStdString() + "'");
    // Both children start the same way and differ only in the read, so the difference of their
    // peaks is what the read added.
    const double base = child_rss("-"), reading = child_rss(path.toStdString());
    // A complex double takes 16 bytes, so 10,000 points of 16 x 16 values make 40.96 MB. A read
    // that adds 81.92 MB would print 2.00x.
    const double data_mb = static_cast<double>(points) * ports * ports * 16 / 1e6;
    std::printf("memory of one read: %.1f MB above the program's own %.1f MB, parameter data %.1f MB (%.2fx)\n",
                (reading - base) / 1e3, base / 1e3, data_mb, (reading - base) / 1e3 / data_mb);
    return 0;
}

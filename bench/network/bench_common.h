/*
 * Builds repeatable test networks, saves them in a plain binary layout and prints one comparison
 * line per operation. A benchmark makes its inputs with channel, times its own code with
 * best_time, and starts a side script with run_side. The map that comes back is searched by
 * ratio_line under the script's key.
 */
#pragma once
// Shared pieces of the network benchmarks: test networks, the raw exchange
// format of the scikit-rf side scripts, timing, and running those scripts.

#include "bench/side_script.h"
#include "core/network/network.h"

#include <QFile>
#include <QString>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>

namespace bench_net {

// A channel-like network: side 1 (first half of the ports) passes to side 2.
inline network::Network channel(int nports, int npoints, unsigned seed, double f0 = 1e7, double f1 = 5e10) {
    // The generator is seeded by the caller, so the same seed gives the same network again and
    // different seeds give different noise.
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> nd;
    std::vector<double> f(static_cast<std::size_t>(npoints));
    // npoints must be at least 2, because the grid divides by npoints - 1 to land exactly on f1.
    for (int i = 0; i < npoints; ++i) f[static_cast<std::size_t>(i)] = f0 + (f1 - f0) * i / (npoints - 1);
    network::ComplexArray s = network::ComplexArray::stack(npoints, nports);
    for (auto& v : s.values()) v = network::Complex(nd(gen), nd(gen)) * 0.02;
    const int h = nports / 2;
    for (int k = 0; k < npoints; ++k)
        for (int i = 0; i < h; ++i) {
            // The magnitude falls from 0.9 towards 0.4 and the phase turns with frequency. At k =
            // 5000 of 10,000 and i = 0, it is 0.65 at -10 rad.
            const network::Complex t = std::polar(0.9 - 0.5 * k / npoints, -2e-3 * k - 0.1 * i);
            // With 4 ports, h is 2, so port 0 passes to 2 and port 1 to 3. Both directions get the
            // same t on top of separate noise.
            s(k, h + i, i) += t;
            s(k, i, h + i) += t;
        }
    return network::Network(network::Frequency::from_f(std::move(f)), std::move(s), network::Complex(50.0, 0.0));
}

// int64 F, int64 N, F doubles, F*N*N complex, F*N complex impedances.
inline void save_raw(const QString& path, const network::Network& n) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The counts come first because a reader needs them to size the arrays that follow. Numbers
    // are written in the machine's own byte order.
    const std::int64_t head[2] = {n.n_freqs(), n.number_of_ports()};
    f.write(reinterpret_cast<const char*>(head), sizeof head);
    f.write(reinterpret_cast<const char*>(n.f().data()), static_cast<qint64>(n.f().size() * sizeof(double)));
    f.write(reinterpret_cast<const char*>(n.s.data()), static_cast<qint64>(n.s.size() * sizeof(network::Complex)));
    // Each impedance is written as 50 ohms, not taken from the network.
    std::vector<network::Complex> z0(static_cast<std::size_t>(n.n_freqs() * n.number_of_ports()), 50.0);
    f.write(reinterpret_cast<const char*>(z0.data()), static_cast<qint64>(z0.size() * sizeof(network::Complex)));
}

using bench_side::best_time;
using bench_side::run_side;

// The ratio is their time over ours, so above 1 means ours is faster: 0.5 s against 2.0 s prints
// 4.0x. With megabytes left at 0, no rates are printed.
inline void ratio_line(const char* what, double ours, const std::map<std::string, double>& theirs, const std::string& key,
                       double megabytes = 0) {
    const auto it = theirs.find(key);
    std::printf("%-34s ours %9.4f s", what, ours);
    if (megabytes > 0) std::printf(" (%7.1f MB/s)", megabytes / ours);
    // A script that failed or lacks a library leaves its key out; the line still shows our time.
    if (it == theirs.end()) {
        std::printf("   %s: not measured\n", key.c_str());
        return;
    }
    std::printf("   %-22s %9.4f s", key.c_str(), it->second);
    if (megabytes > 0) std::printf(" (%7.1f MB/s)", megabytes / it->second);
    std::printf("   ratio %6.1fx\n", it->second / ours);
}

}  // namespace bench_net

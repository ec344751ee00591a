/*
 * Lets network tests trade data with a Python script and build synthetic networks for both sides.
 * A test first asks available through SKIP_WITHOUT_ORACLE, then starts the script with run, which
 * reports success by exit status alone. save and load move a network through a raw binary file
 * whose block order they share, so a change to one needs the same change in the other and in the
 * script. The generators take a seed, which makes a failing case repeatable.
 */
#pragma once
// Access to the independent results of scikit-rf, numpy and scipy
// (tests/fixtures/network/skrf_oracle.py) for the network tests.

#include "core/network/network.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <cstdlib>
#include <random>
#include <string>

namespace oracle {

inline const char* kPython = "/usr/bin/python3";

inline bool available() {
    // The static keeps the answer for the whole process, so Python starts once for this probe.
    // np.bool and np.complex are set before skrf is imported because newer numpy releases dropped
    // these aliases while older scikit-rf code still uses them.
    static const bool ok = std::system(
        "/usr/bin/python3 -c 'import numpy as np; np.bool=bool; np.complex=complex; import skrf, scipy' >/dev/null 2>&1") == 0;
    return ok;
}

// Runs the oracle with the arguments; true on success.
inline bool run(const QStringList& args) {
    std::string cmd = std::string(kPython) + " '" + VANTREL_FIXTURES_DIR + "/network/skrf_oracle.py'";
    // Single quotes keep spaces and shell characters in a path literal. An argument must hold no
    // single quote itself, since that would end the quoting.
    for (const QString& a : args) cmd += " '" + a.toStdString() + "'";
    return std::system(cmd.c_str()) == 0;
}

inline void save(const QString& path, const network::Network& n) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write " + path.toStdString());
    // Fixed 64-bit counts come first because load sizes the three blocks behind them from these
    // two numbers.
    const std::int64_t head[2] = {n.n_freqs(), n.number_of_ports()};
    f.write(reinterpret_cast<const char*>(head), sizeof head);
    f.write(reinterpret_cast<const char*>(n.f().data()), static_cast<qint64>(n.f().size() * sizeof(double)));
    f.write(reinterpret_cast<const char*>(n.s.data()), static_cast<qint64>(n.s.size() * sizeof(network::Complex)));
    // The impedances are spread to one value per point and port, so the file has the same layout
    // however the network holds them.
    network::ComplexArray z0({n.n_freqs(), n.number_of_ports()});
    for (network::Index k = 0; k < n.n_freqs(); ++k)
        for (network::Index p = 0; p < n.number_of_ports(); ++p) z0(k, p) = n.z0_at(k, p);
    f.write(reinterpret_cast<const char*>(z0.data()), static_cast<qint64>(z0.size() * sizeof(network::Complex)));
}

inline network::Network load(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
    const QByteArray raw = f.readAll();
    std::int64_t head[2];
    std::memcpy(head, raw.constData(), sizeof head);
    const network::Index F = head[0], N = head[1];
    // The pointer walks the blocks in the order save wrote them. For 4 points and 2 ports that is
    // 16 bytes of counts, 32 of frequencies, 256 of S values and 128 of impedances, 432 in all.
    // The file must hold that many, as the copies take their lengths from the counts.
    const char* p = raw.constData() + sizeof head;
    std::vector<double> freqs(static_cast<std::size_t>(F));
    std::memcpy(freqs.data(), p, freqs.size() * sizeof(double));
    p += freqs.size() * sizeof(double);
    network::ComplexArray s = network::ComplexArray::stack(F, N);
    std::memcpy(s.data(), p, static_cast<std::size_t>(s.size()) * sizeof(network::Complex));
    p += s.size() * sizeof(network::Complex);
    network::ComplexArray z0({F, N});
    std::memcpy(z0.data(), p, static_cast<std::size_t>(z0.size()) * sizeof(network::Complex));
    return network::Network(network::Frequency::from_f(std::move(freqs)), std::move(s), std::move(z0));
}

// The largest error of a against b relative to the size of b's values; values
// below 1e-9 of the largest one are compared against that floor.
inline double max_relative_error(const network::ComplexArray& a, const network::ComplexArray& b) {
    if (a.shape() != b.shape()) return INFINITY;
    double top = 0;
    for (const auto& v : b.values()) top = std::max(top, std::abs(v));
    double worst = 0;
    for (network::Index i = 0; i < a.size(); ++i) {
        // With a largest value of 1, a reference of 1e-12 is scaled by 1e-9, so a difference of
        // 1e-15 counts as 1e-6. If b is all zeros the scale is 0 and the divisor 1 turns the
        // result into an absolute error.
        const double scale = std::max(std::abs(b.values()[static_cast<std::size_t>(i)]), 1e-9 * top);
        worst = std::max(worst, std::abs(a.values()[static_cast<std::size_t>(i)] - b.values()[static_cast<std::size_t>(i)]) /
                                    (scale > 0 ? scale : 1.0));
    }
    return worst;
}

// A network of random values on the grid f (Hz), with a given magnitude.
inline network::Network random_network(int nports, std::vector<double> f, unsigned seed, double scale = 0.3) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> nd;
    network::ComplexArray s = network::ComplexArray::stack(static_cast<network::Index>(f.size()), nports);
    for (auto& v : s.values()) v = network::Complex(nd(gen), nd(gen)) * scale;
    return network::Network(network::Frequency::from_f(std::move(f)), std::move(s), network::Complex(50.0, 0.0));
}

// A channel-like network: side 1 (first half of the ports) passes to side 2
// with some loss and crosstalk, little reflection.
inline network::Network channel_network(int nports, std::vector<double> f, unsigned seed) {
    network::Network n = random_network(nports, std::move(f), seed, 0.05);
    const int h = nports / 2;
    for (network::Index k = 0; k < n.n_freqs(); ++k)
        for (int i = 0; i < h; ++i) {
            // Ports i and h + i get the same term both ways, on top of the random values. The
            // phase follows the point's index, not its frequency: -0.3 rad at k = 0, i = 0 and
            // -0.7 at k = 1, i = 1. With an odd port count the last port gets no through path.
            const network::Complex t = std::polar(0.8, -0.3 * (k + 1) - 0.1 * i);
            n.s(k, h + i, i) += t;
            n.s(k, i, h + i) += t;
        }
    return n;
}

inline std::vector<double> grid(double start, double stop, int count) {
    std::vector<double> f(static_cast<std::size_t>(count));
    // The divisor of at least 1 lets a single point come out as start. grid(1e6, 1e9, 4) gives 1,
    // 334, 667 and 1000 MHz.
    for (int i = 0; i < count; ++i) f[static_cast<std::size_t>(i)] = start + (stop - start) * i / std::max(1, count - 1);
    return f;
}

}  // namespace oracle

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body, ahead of
// any call to run.
#define SKIP_WITHOUT_ORACLE() \
    if (!oracle::available()) GTEST_SKIP() << "/usr/bin/python3 with numpy, scipy and scikit-rf is not installed"

// Cascading and de-embedding of extreme networks against exact results
// (tests/fixtures/network/mp_reference.py, mpmath at 800 digits): each case
// is either refused or right to 1e-6 in every element, relative to that
// element, or to 1e-9 of the largest element of its matrix for elements more
// than 180 dB below it. The table of outcomes is printed, with the error
// measured strictly per element beside it.

#include "core/ristavel/ristavel.h"
#include "core/support/errors.h"
#include "core/trillock/trillock.h"
#include "tests/core/network/oracle.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <list>
#include <random>

using network::Complex;
using network::ComplexArray;
using network::Index;
using network::Network;

namespace {

bool mpmath_available() {
    static const bool ok = std::system("/usr/bin/python3 -c 'import mpmath' >/dev/null 2>&1") == 0;
    return ok;
}

bool run_reference(const QStringList& args) {
    std::string cmd = std::string("/usr/bin/python3 '") + VANTREL_FIXTURES_DIR + "/network/mp_reference.py'";
    for (const QString& a : args) cmd += " '" + a.toStdString() + "'";
    return std::system(cmd.c_str()) == 0;
}

const std::vector<double> kGrid{1e9, 7e9, 19e9};

// A side-ordered network (port i of side 1 passes to port h + i of side 2)
// with the given lane magnitudes, crosstalk and reflections of random phase.
Network lanes(const std::vector<double>& lane, double crosstalk, double reflection, unsigned seed) {
    const int h = static_cast<int>(lane.size()), n = 2 * h;
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> phase(-3.14159, 3.14159), spread(0.5, 1.0);
    ComplexArray s = ComplexArray::stack(static_cast<Index>(kGrid.size()), n);
    for (Index k = 0; k < s.dim(0); ++k)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const bool through = (i < h) != (j < h);
                const bool lane_pair = through && (i % h == j % h);
                const double mag = lane_pair ? lane[static_cast<std::size_t>(i % h)]
                                   : i == j  ? reflection
                                             : crosstalk;
                s(k, i, j) = std::polar(mag * (lane_pair ? 1.0 : spread(gen)), phase(gen));
            }
    return Network(network::Frequency::from_f(kGrid), std::move(s), Complex(50, 0));
}

Network two_port(double s21, double reflection, unsigned seed) { return lanes({s21}, 0, reflection, seed); }

// Side order and the port order the default 4-port permutation expects.
Network natural(const Network& side_ordered) {
    if (side_ordered.number_of_ports() != 4) return side_ordered;
    Network n = side_ordered;
    n.s = ristavel::reorder_s(n.s, ristavel::inverse_perm(ristavel::PERM_4PORT));
    return n;
}
ComplexArray side_order(const ComplexArray& s) {
    return s.dim(1) == 4 ? ristavel::reorder_s(s, ristavel::PERM_4PORT) : s;
}

// The largest error of an element relative to that element; with floor > 0,
// relative to at least floor times the largest element of its matrix.
double elementwise_error(const ComplexArray& got, const ComplexArray& want, double floor = 0.0) {
    double worst = 0;
    const Index n = want.dim(1);
    for (Index k = 0; k < want.dim(0); ++k) {
        const double top = want.matrix(k).cwiseAbs().maxCoeff();
        for (Index i = 0; i < n; ++i)
            for (Index j = 0; j < n; ++j) {
                const Complex w = want(k, i, j), g = got(k, i, j);
                const double e = std::abs(g - w) / std::max({std::abs(w), floor * top, 1e-300});
                worst = std::max(worst, e);
            }
    }
    return worst;
}

struct Case {
    const char* name;
    bool cascade;                // else de-embedding of [measured, left, right]
    std::vector<Network> nets;   // side-ordered
    bool left = true, right = true;
    bool must_accept = false;    // a well-conditioned case that has to be computed
    bool must_refuse = false;    // a case no double computation can give to 1e-6
};

// A 2-port that is nearly a lossless short toward the junction.
Network mirror(double r, bool on_side_2, unsigned seed) {
    Network n = two_port(std::sqrt(1 - r * r), 0.01, seed);
    for (Index k = 0; k < n.n_freqs(); ++k) n.s(k, on_side_2 ? 1 : 0, on_side_2 ? 1 : 0) = r;
    return n;
}

}  // namespace

TEST(ChainAccuracy, ExtremeNetworksAreRefusedOrRightToOnePartInAMillion) {
    if (!mpmath_available()) GTEST_SKIP() << "/usr/bin/python3 with mpmath is not installed";
    const auto measured = [](const Network* l, const Network& dut, const Network* r) {
        std::vector<Network> chain;
        if (l) chain.push_back(natural(*l));
        chain.push_back(natural(dut));
        if (r) chain.push_back(natural(*r));
        Network m = ristavel::cascade_networks(chain);
        m.s = side_order(m.s);
        return m;
    };
    const Network fix_l = lanes({0.9}, 0, 0.2, 11), fix_r = lanes({0.8}, 0, 0.3, 12);
    const Network fix4_l = lanes({0.9, 0.85}, 0.02, 0.1, 13), fix4_r = lanes({0.8, 0.9}, 0.03, 0.1, 14);
    std::vector<double> lanes16(8, 0.01), fixture16(8, 0.9), dead_lane16(8, 0.8);
    dead_lane16[3] = 1e-15;
    const Network fix16_l = lanes(fixture16, 1e-3, 0.05, 15), fix16_r = lanes(fixture16, 1e-3, 0.05, 16);
    const Network dut_16 = lanes(std::vector<double>(8, 0.5), 1e-3, 0.05, 17);
    const Network dut_tiny = two_port(1e-16, 0.4, 18), dut_tinier = two_port(1e-20, 0.5, 19);
    const Network dut4_lane = lanes({1e-9, 0.7}, 1e-12, 0.1, 20);
    const Network weak_fixture4 = lanes({0.9, 1e-13}, 1e-3, 0.1, 21);

    std::vector<Case> cases;
    std::list<std::string> names;
    cases.push_back({"cascade 2-port x2, |S21| = 1e-16", true, {two_port(1e-16, 0.3, 1), two_port(1e-16, 0.5, 2)}});
    cases.push_back({"cascade 2-port x2, |S21| = 1e-20", true, {two_port(1e-20, 0.3, 3), two_port(1e-20, 0.6, 4)}});
    cases.push_back({"cascade 2-port x3, |S21| = 1e-100", true,
                     {two_port(1e-100, 0.3, 5), two_port(1e-100, 0.7, 6), two_port(1e-100, 0.2, 7)}});
    cases.push_back({"cascade 4-port x2, one lane at -180 dB", true,
                     {lanes({1e-9, 0.8}, 1e-12, 0.1, 8), lanes({1e-9, 0.9}, 1e-12, 0.2, 9)}});
    cases.push_back({"cascade 4-port x2, -180 dB lane, -60 dB crosstalk", true,
                     {lanes({1e-9, 0.8}, 1e-3, 0.1, 22), lanes({1e-9, 0.9}, 1e-3, 0.2, 23)}});
    {
        Case c{"cascade 16-port x3, -40 dB lanes", true,
               {lanes(lanes16, 1e-4, 0.05, 24), lanes(lanes16, 1e-4, 0.05, 25), lanes(lanes16, 1e-4, 0.05, 26)}};
        c.must_accept = true;
        cases.push_back(c);
    }
    cases.push_back({"cascade 16-port x2, one lane at -300 dB", true,
                     {lanes(dead_lane16, 1e-6, 0.05, 27), lanes(dead_lane16, 1e-6, 0.05, 28)}});
    cases.push_back({"cascade, junction 1 - 1e-7 from lossless resonance", true,
                     {mirror(1 - 1e-7, true, 29), mirror(1 - 1e-7, false, 30)}});
    {
        Case c{"cascade, junction 1 - 1e-13 from lossless resonance", true,
               {mirror(1 - 1e-13, true, 31), mirror(1 - 1e-13, false, 32)}};
        c.must_refuse = true;
        cases.push_back(c);
    }
    cases.push_back({"de-embed both, DUT |S21| = 1e-16", false, {measured(&fix_l, dut_tiny, &fix_r), fix_l, fix_r}});
    cases.push_back({"de-embed both, DUT |S21| = 1e-20", false, {measured(&fix_l, dut_tinier, &fix_r), fix_l, fix_r}});
    {
        Case c{"de-embed left, DUT |S21| = 1e-16", false, {measured(&fix_l, dut_tiny, nullptr), fix_l}};
        c.right = false;
        cases.push_back(c);
    }
    cases.push_back({"de-embed both, 4-port DUT with a -180 dB lane", false,
                     {measured(&fix4_l, dut4_lane, &fix4_r), fix4_l, fix4_r}});
    {
        Case c{"de-embed both, 16-port, -40 dB crosstalk fixtures", false,
               {measured(&fix16_l, dut_16, &fix16_r), fix16_l, fix16_r}};
        c.must_accept = true;
        cases.push_back(c);
    }
    {
        // Computed, it would be off by 5.6e-6.
        Case c{"de-embed right, fixture lane at -260 dB", false, {measured(nullptr, dut4_lane, &weak_fixture4), weak_fixture4}};
        c.left = false;
        c.must_refuse = true;
        cases.push_back(c);
    }
    cases.push_back({"de-embed both, DUT 1 - 1e-9 from resonance with the fixtures", false,
                     {measured(&fix_l, mirror(1 - 1e-9, false, 33), &fix_r), fix_l, fix_r}});
    // One weak lane in an 8-port fixture, with -60 dB crosstalk: the removal
    // divides by no block of the measured network, and these come out right
    // to far better than 1e-6, so none of them may be refused.
    const Network fix8_r = lanes({0.8, 0.8, 0.8, 0.8}, 1e-3, 0.1, 34);
    const Network dut_8 = lanes({0.7, 0.6, 0.7, 0.5}, 1e-3, 0.1, 35);
    for (int db : {-60, -80, -100, -120}) {
        const Network weak = lanes({0.8, 0.8, std::pow(10.0, db / 20.0), 0.8}, 1e-3, 0.1, 36);
        names.push_back("de-embed both, 8-port, left fixture lane at " + std::to_string(db) + " dB");
        Case c{names.back().c_str(), false, {measured(&weak, dut_8, &fix8_r), weak, fix8_r}};
        c.must_accept = true;
        cases.push_back(c);
    }

    QTemporaryDir dir;
    std::printf("%-58s %s\n", "case", "outcome");
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Network> inputs;
        for (const Network& n : c.nets) inputs.push_back(natural(n));
        std::optional<Network> got;
        QString refusal;
        try {
            if (c.cascade) got = ristavel::cascade_networks(inputs);
            else
                got = trillock::deembed(inputs[0], c.left ? &inputs[1] : nullptr,
                                        c.right ? &inputs[c.left ? 2 : 1] : nullptr);
        } catch (const support::InvalidValueError& e) {
            refusal = e.message();
        }
        if (!got) {
            std::printf("%-58s refused: %s\n", c.name, refusal.toStdString().c_str());
            EXPECT_FALSE(c.must_accept) << refusal.toStdString();
            continue;
        }
        EXPECT_FALSE(c.must_refuse);
        QStringList args{c.cascade ? "cascade" : "deembed", dir.filePath(QStringLiteral("ref%1.raw").arg(index))};
        int i = 0;
        for (const Network& n : c.nets) {
            args << dir.filePath(QStringLiteral("in%1_%2.raw").arg(index).arg(i++));
            oracle::save(args.back(), n);
        }
        if (!c.cascade) {
            if (!c.left) args.insert(3, "-");
            if (!c.right) args << "-";
        }
        ++index;
        ASSERT_TRUE(run_reference(args));
        const ComplexArray want = oracle::load(args[1]).s, mine = side_order(got->s);
        const double strict = elementwise_error(mine, want), floored = elementwise_error(mine, want, 1e-9);
        std::printf("%-58s computed: %.2g (%.2g strictly per element)\n", c.name, floored, strict);
        EXPECT_LE(floored, 1e-6);
    }
}

/*
 * Checks the conversion of single-ended S-parameters to mixed-mode form, the cutting out of mode
 * blocks and the reordering of ports. Seeded random networks go through quorrent, and the results
 * are compared with formulas written out by hand, with equivalent call sequences, with files read
 * back, or with scikit-rf. A four-port result is ordered D1, C1, D2, C2, so each pair's
 * differential mode sits directly before its common mode; the index checks depend on this.
 * References are checked along with the values, because each mode has a different one.
 */
#include "core/quorrent/quorrent.h"

#include "core/support/errors.h"
#include "tests/core/network/oracle.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using network::Complex;
using network::Network;

namespace {

// Returns the text of an InvalidValueError, or a fixed marker when nothing is thrown, so a missing
// refusal shows up as a text mismatch. Other exception types pass through and fail the test.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const support::InvalidValueError& e) {
        return e.message().toStdString();
    }
    return "(no invalid-value error)";
}

}  // namespace

TEST(MixedMode, FourPortEntriesAndPairings) {
    const Network n = oracle::random_network(4, {1e9, 2e9}, 1);
    const Network mm = quorrent::se4p_to_mixedmode(n);
    // Takes port numbers from 1, so the formulas below read like the usual S11 notation, and looks
    // at the second frequency.
    const auto s = [&](int i, int j) { return n.s(1, i - 1, j - 1); };
    // Each mode is a sum or difference of two lines scaled by 1/√2. Applying that on both the row
    // and the column side gives the division by 2.
    EXPECT_LT(std::abs(mm.s(1, 0, 0) - (s(1, 1) - s(1, 2) - s(2, 1) + s(2, 2)) / 2.0), 1e-15);
    EXPECT_LT(std::abs(mm.s(1, 2, 0) - (s(3, 1) - s(3, 2) - s(4, 1) + s(4, 2)) / 2.0), 1e-15);  // Sdd21
    // Ports 1 and 3 as the first pair is the same as reordering to 1, 3, 2, 4 first.
    const Network by_pairs = quorrent::se4p_to_mixedmode(n, {0, 2}, {1, 3});
    const Network by_order = quorrent::se4p_to_mixedmode(quorrent::reorder_ports(n, {0, 2, 1, 3}));
    EXPECT_LT(oracle::max_relative_error(by_pairs.s, by_order.s), 1e-15);
    // Swapping + and - of pair 1 flips what has pair 1's differential port on one side only.
    const Network swapped = quorrent::se4p_to_mixedmode(n, {1, 0}, {2, 3});
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // An entry flips when one of its sides is D1, the mode with index 0. At (0, 2) the
            // sign is -1; at (0, 0) both sides flip and cancel, so it stays +1.
            const double sign = ((i == 0) != (j == 0)) ? -1.0 : 1.0;
            EXPECT_LT(std::abs(swapped.s(1, i, j) - sign * mm.s(1, i, j)), 1e-15) << i << j;
        }
}

TEST(MixedMode, TwoPortNamesAndImpedance) {
    Network n = oracle::random_network(2, {1e9}, 2);
    // The imaginary part shows that the whole complex reference is scaled: 50+1j becomes 100+2j
    // for the differential mode and 25+0.5j for the common mode.
    for (int p = 0; p < 2; ++p) (*n.z0)(0, p) = Complex(50, 1);
    const Network mm = quorrent::se2p_to_mixedmode(n);
    const auto s = [&](int i, int j) { return n.s(0, i - 1, j - 1); };
    EXPECT_LT(std::abs(mm.s(0, 0, 0) - (s(1, 1) - s(1, 2) - s(2, 1) + s(2, 2)) / 2.0), 1e-15);
    // The common mode adds the two lines, so all four terms are positive, unlike the differential
    // entry above.
    EXPECT_LT(std::abs(mm.s(0, 1, 1) - (s(1, 1) + s(1, 2) + s(2, 1) + s(2, 2)) / 2.0), 1e-15);
    EXPECT_EQ(mm.name, QStringLiteral("network_mm"));
    // The differential mode is referred to 2 Z, the common mode to Z / 2.
    EXPECT_EQ((*mm.z0)(0, 0), Complex(100, 2));
    EXPECT_EQ((*mm.z0)(0, 1), Complex(25, 0.5));
    // The block name is accepted with outer spaces and in either case, and the result's name
    // carries it trimmed and in capitals.
    const Network dd = quorrent::extract_mm_block(mm, QStringLiteral("  DD "));
    EXPECT_EQ(dd.name, QStringLiteral("network_mm_DD"));
    EXPECT_EQ(dd.number_of_ports(), 1);
    EXPECT_EQ(dd.s(0, 0, 0), mm.s(0, 0, 0));
    EXPECT_EQ((*dd.z0)(0, 0), Complex(100, 2));
    // The first letter picks the row mode and the second the column mode, so cd is the common row
    // and the differential column.
    EXPECT_EQ(quorrent::extract_mm_block(mm, "cd").s(0, 0, 0), mm.s(0, 1, 0));
    // A pair whose two lines have different references has no mixed-mode form.
    (*n.z0)(0, 1) = Complex(75, 0);
    // The message writes a complex reference in brackets and a purely real one as a plain number.
    EXPECT_EQ(message_of([&] { quorrent::se2p_to_mixedmode(n); }),
              "差分对 (0, 1) 的两个端口参考阻抗不同（(50.0+1.0j) Ω 与 75.0 Ω），无法换算为混合模式");
}

// Written and read back, each mixed-mode form states the references its values have.
TEST(MixedMode, ExportedFormsReadBackWithTheirTrueReferences) {
    QTemporaryDir dir;
    Network four = oracle::random_network(4, {1e9, 2e9}, 6);
    Network mixed_refs = four;
    // Ports 2 and 3 form the second pair and change together at both frequencies, since a pair
    // with unequal references would be refused. That pair's modes then get 150 and 37.5.
    for (int k = 0; k < 2; ++k) (*mixed_refs.z0)(k, 2) = (*mixed_refs.z0)(k, 3) = Complex(75, 0);
    const Network mm = quorrent::se4p_to_mixedmode(four);
    struct Case {
        const char* file;
        Network net;
        std::vector<double> refs;
        bool one_reference;  // a uniform R on the option line, no [Reference]
    };
    // In a full mixed-mode matrix the references alternate, as in 100, 25, 100, 25. Cutting out dd
    // or cc from equal pairs leaves one value, but with 50 and 75 ohm pairs the cc block still has
    // two, 25 and 37.5.
    const Case cases[] = {
        {"full.s4p", mm, {100, 25, 100, 25}, false},
        {"sdd.s2p", quorrent::extract_mm_block(mm, "dd"), {100, 100}, true},
        {"scc.s2p", quorrent::extract_mm_block(mm, "cc"), {25, 25}, true},
        {"two_port_dc.s2p", quorrent::se2p_to_mixedmode(oracle::random_network(2, {1e9}, 7)), {100, 25}, false},
        {"pairs_50_75.s4p", quorrent::se4p_to_mixedmode(mixed_refs), {100, 25, 150, 37.5}, false},
        {"pairs_50_75_cc.s2p", quorrent::extract_mm_block(quorrent::se4p_to_mixedmode(mixed_refs), "cc"), {25, 37.5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        c.net.write_touchstone(path);
        const Network back = Network::from_file(path);
        // Every port is checked at each frequency, so a reference lost at a later point would
        // show.
        for (network::Index k = 0; k < back.n_freqs(); ++k)
            for (std::size_t p = 0; p < c.refs.size(); ++p) EXPECT_EQ((*back.z0)(k, static_cast<network::Index>(p)), Complex(c.refs[p], 0));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The raw text is read as well, because the loaded network does not reveal which way the
        // file stated its references.
        const QByteArray text = file.readAll();
        EXPECT_EQ(text.contains("[Reference]"), !c.one_reference);
        // With equal references the first one stands for all, giving for example R 100 for the dd
        // block.
        if (c.one_reference) EXPECT_TRUE(text.contains(QByteArray("R ") + QByteArray::number(c.refs[0]))) << text.left(80).toStdString();
    }
}

TEST(MixedMode, BlocksOfAFourPort) {
    Network n = oracle::random_network(4, {1e9}, 3);
    n.name = "dut";
    const Network mm = quorrent::se4p_to_mixedmode(n);
    EXPECT_EQ(mm.name, QStringLiteral("dut_mm"));
    const Network dc = quorrent::extract_mm_block(mm, "dc");
    EXPECT_EQ(dc.name, QStringLiteral("dut_mm_DC"));
    EXPECT_EQ(dc.s(0, 1, 0), mm.s(0, 2, 1));  // Sdc21: row D2, column C1
    // Row D1 and column C2 are indices 0 and 3 of the full matrix, so the block's off-diagonal
    // entries keep their direction.
    EXPECT_EQ(dc.s(0, 0, 1), mm.s(0, 0, 3));
}

TEST(MixedMode, Refusals) {
    const Network two = oracle::random_network(2, {1e9}, 1), four = oracle::random_network(4, {1e9}, 2),
                  three = oracle::random_network(3, {1e9}, 3);
    // Several cases fix the order of the checks: {-1, 1} with {9, 9} has both a repeat and indices
    // out of range, and the repeat is reported. The pair messages show indices from 0, whereas
    // reorder_ports shows them from 1, so {0, 0} is printed as [1, 1].
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { quorrent::se4p_to_mixedmode(two); }, "se4p_to_mixedmode 仅支持 4 端口网络，当前端口数: 2"},
        {[&] { quorrent::se4p_to_mixedmode(four, {0, 1}, {1, 3}); }, "端口索引不能重复: [0, 1, 1, 3]"},
        {[&] { quorrent::se4p_to_mixedmode(four, {0, 1}, {2, 4}); }, "端口索引 4 超出范围 (0~3)"},
        {[&] { quorrent::se4p_to_mixedmode(four, {-1, 1}, {9, 9}); }, "端口索引不能重复: [-1, 1, 9, 9]"},
        {[&] { quorrent::se2p_to_mixedmode(four); }, "se2p_to_mixedmode 仅支持 2 端口网络，当前端口数: 4"},
        {[&] { quorrent::se2p_to_mixedmode(two, {0, 0}); }, "端口索引不能重复: (0, 0)"},
        {[&] { quorrent::se2p_to_mixedmode(two, {0, 2}); }, "端口索引 2 超出范围 (0~1)"},
        {[&] { quorrent::extract_mm_block(three); }, "输入必须是 2 端口或 4 端口混合模式网络"},
        {[&] { quorrent::extract_mm_block(four, " xy"); }, "不支持的子块 'xy'，可选: ['dd', 'cc', 'dc', 'cd']"},
        {[&] { quorrent::reorder_ports(two, {0, 0}); }, "排列 [1, 1] 不是合法置换（应包含 1~2 各一次）"},
        {[&] { quorrent::reorder_ports(two, {0, 1, 2}); }, "排列长度 3 与端口数 2 不符"},
    };
    // The calls are stored as lambdas and run here, where the networks they refer to are still
    // alive.
    for (const auto& [call, msg] : cases) EXPECT_EQ(message_of(call), msg);
}

TEST(ReorderPorts, MovesImpedancesWithTheirPorts) {
    Network n = oracle::random_network(2, {1e9, 2e9}, 4);
    n.name = "x";
    (*n.z0)(1, 1) = Complex(75, 0);
    // Entry k of the order names the old port that becomes new port k. With {1, 0}, new port 0 is
    // old port 1, so its 75 ohm reference at the second frequency moves to column 0.
    const Network r = quorrent::reorder_ports(n, {1, 0});
    EXPECT_EQ(r.s(1, 0, 0), n.s(1, 1, 1));
    // Both indices are mapped, so the new (1, 0) is the old (0, 1); mapping rows alone would give
    // a different entry.
    EXPECT_EQ(r.s(1, 1, 0), n.s(1, 0, 1));
    EXPECT_EQ((*r.z0)(1, 0), Complex(75, 0));
    EXPECT_EQ((*r.z0)(1, 1), Complex(50, 0));
    EXPECT_EQ(r.name, QStringLiteral("x"));
}

// scikit-rf orders mixed modes D1, D2, C1, C2; mapped through [0, 2, 1, 3] it must agree.
TEST(MixedModeOracle, MatchesScikitRfSe2gmm) {
    // Leaves the test early when the reference tool is not available.
    SKIP_WITHOUT_ORACLE();
    QTemporaryDir dir;
    const Network n = oracle::random_network(4, oracle::grid(1e9, 2e10, 7), 5);
    const QString in = dir.filePath("in.raw"), out = dir.filePath("out.raw");
    oracle::save(in, n);
    // Must succeed before going on, because the comparison loads the file that this run writes.
    ASSERT_TRUE(oracle::run({"se2gmm", out, in}));
    EXPECT_LT(oracle::max_relative_error(quorrent::se4p_to_mixedmode(n).s, oracle::load(out).s), 1e-10);
}

#include "core/trillock/trillock.h"

#include "core/support/errors.h"
#include "tests/core/network/oracle.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using network::Complex;
using network::ComplexArray;
using network::Network;

namespace {

std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const support::InvalidValueError& e) {
        return e.message().toStdString();
    }
    return "(no invalid-value error)";
}

// A channel in the port order the given port count is de-embedded in.
Network channel(int ports, const std::vector<double>& f, unsigned seed) {
    Network n = oracle::channel_network(ports, f, seed);
    if (ports == 4) n.s = ristavel::reorder_s(n.s, ristavel::inverse_perm(ristavel::PERM_4PORT));
    return n;
}

}  // namespace

TEST(Deembed, OneSidedFixturesAndIdealThru) {
    const std::vector<double> f = oracle::grid(1e9, 5e9, 4);
    for (int ports : {2, 4, 6}) {
        SCOPED_TRACE(ports);
        const Network a = channel(ports, f, 1), b = channel(ports, f, 2);
        const Network ab = ristavel::cascade_networks({a, b});
        EXPECT_LT(oracle::max_relative_error(trillock::deembed(ab, &a).s, b.s), 1e-12);
        EXPECT_LT(oracle::max_relative_error(trillock::deembed(ab, nullptr, &b).s, a.s), 1e-12);
    }
    // An ideal thru (T = identity) changes nothing but the name and the impedances.
    ComplexArray thru = ComplexArray::stack(2, 2);
    for (int k = 0; k < 2; ++k) thru(k, 0, 1) = thru(k, 1, 0) = 1.0;
    const Network t(network::Frequency::from_f({1e9, 2e9}), thru, Complex(50, 0));
    Network dut = oracle::channel_network(2, {1e9, 2e9}, 3);
    dut.name = "dut";
    const Network out = trillock::deembed(dut, &t, &t, ristavel::Perm{3, 2, 1, 0});  // perm ignored for 2 ports
    EXPECT_LT(oracle::max_relative_error(out.s, dut.s), 1e-14);
    EXPECT_EQ(out.name, QStringLiteral("deembed_result"));
}

// The measured network's outer references must be the fixtures' outer ones;
// the result is referred to the fixtures' inner sides.
TEST(Deembed, ReferenceImpedancesFollowTheFixtures) {
    const std::vector<double> f{1e9, 2e9};
    const auto with_refs = [](Network n, Complex z1, Complex z2, const char* name) {
        for (network::Index k = 0; k < n.n_freqs(); ++k) (*n.z0)(k, 0) = z1, (*n.z0)(k, 1) = z2;
        n.name = name;
        return n;
    };
    const Network dut = with_refs(channel(2, f, 1), 45, 50, "meas");
    const Network left = with_refs(channel(2, f, 2), 45, 75, "left"), right = with_refs(channel(2, f, 3), 60, 50, "right");
    const Network out = trillock::deembed(dut, &left, &right);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ((*out.z0)(k, 0), Complex(75, 0));
        EXPECT_EQ((*out.z0)(k, 1), Complex(60, 0));
    }
    EXPECT_EQ(message_of([&] { trillock::deembed(dut, &right); }),
              "被测件 'meas'的输入侧与左侧夹具 'right'的输入侧的参考阻抗不同（45.0 Ω 与 60.0 Ω），请先把它们换算到相同的参考阻抗");
    EXPECT_EQ(message_of([&] { trillock::deembed(dut, nullptr, &left); }),
              "被测件 'meas'的输出侧与右侧夹具 'left'的输出侧的参考阻抗不同（50.0 Ω 与 75.0 Ω），请先把它们换算到相同的参考阻抗");
}

TEST(Deembed, NonFiniteValuesAreRefusedNamingTheNetwork) {
    const std::vector<double> f{1e9, 2e9};
    Network dut = channel(2, f, 1), fixture = channel(2, f, 2);
    dut.name = "dut";
    fixture.name = "fix";
    Network broken = fixture;
    broken.s(1, 1, 1) = Complex(NAN, 0);
    EXPECT_EQ(message_of([&] { trillock::deembed(dut, nullptr, &broken); }),
              "右侧夹具 'fix'的 S 参数含有非有限值（NaN 或无穷大），无法计算");
    Network inf_dut = dut;
    inf_dut.s(0, 0, 0) = Complex(INFINITY, 0);
    EXPECT_EQ(message_of([&] { trillock::deembed(inf_dut, &fixture); }),
              "被测件 'dut'的 S 参数含有非有限值（NaN 或无穷大），无法计算");
}

TEST(Deembed, RefusalsInOrder) {
    const std::vector<double> f{1e9, 2e9};
    const Network three = oracle::random_network(3, f, 1), four = channel(4, f, 2), two = channel(2, f, 3);
    EXPECT_EQ(message_of([&] { trillock::deembed(three); }), "至少需要提供一个夹具（fixture_left 或 fixture_right）");
    EXPECT_EQ(message_of([&] { trillock::deembed(three, &three, &three); }), "被测件必须是偶数端口网络，当前为 3 端口");
    EXPECT_EQ(message_of([&] { trillock::deembed(four, &two); }), "左侧夹具端口数 (2) 与被测件 (4) 不一致");
    EXPECT_EQ(message_of([&] { trillock::deembed(four, &four, &two); }), "右侧夹具端口数 (2) 与被测件 (4) 不一致");
    EXPECT_EQ(message_of([&] { trillock::deembed(four, &four, nullptr, ristavel::Perm{0, 1, 2, 2}); }),
              "排列 [1, 2, 3, 3] 不是合法置换（应包含 1~4 各一次）");
    // S12 = 0 leaves S21 regular but makes the whole T matrix singular.
    Network one_way = two;
    for (int k = 0; k < 2; ++k) one_way.s(k, 0, 1) = 0.0;
    EXPECT_EQ(message_of([&] { trillock::deembed(two, nullptr, &one_way); }),
              "夹具 T 矩阵在部分频率点接近奇异，无法求逆。请检查夹具数据是否有效。");
    // A measured network singular at the last point is met before a fixture singular at the first.
    Network dead = two;
    dead.s(1, 1, 0) = 0.0;
    Network one_way_first = two;
    one_way_first.s(0, 0, 1) = 0.0;
    EXPECT_EQ(message_of([&] { trillock::deembed(dead, nullptr, &one_way_first); }),
              "部分频率点的 S21 块接近奇异，S→T 转换数值不稳定。请检查网络数据是否有效。");
}

// Where removing a fixture leaves the DUT's S21 block infinite, the product
// T_L^-1 T_M T_R^-1 has a singular T22 block; where it leaves it merely close
// to that, the result cannot be right to 1e-6 and the refusal says so.
TEST(Deembed, ResonanceBetweenFixtureAndDut) {
    const std::string t22 = "部分频率点的 T22 块接近奇异，T→S 转换数值不稳定。请检查 T 矩阵数据是否有效。";
    const network::Frequency f = network::Frequency::from_f({1e9});
    const auto net = [&](Complex s11, Complex s21, Complex s22) {
        ComplexArray s = ComplexArray::stack(1, 2);
        s(0, 0, 0) = s11, s(0, 1, 0) = s(0, 0, 1) = s21, s(0, 1, 1) = s22;
        return Network(f, s, Complex(50, 0), "fix");
    };
    // 1 + L22 X = 0 with X = (M11 - L11) / (L12 L21), and its mirror image.
    const Network left = net(0.0, 0.5, 0.5), right = net(0.5, 0.5, 0.0);
    EXPECT_EQ(message_of([&] { trillock::deembed(net(-0.5, 0.3, 0.0), &left); }), t22);
    EXPECT_EQ(message_of([&] { trillock::deembed(net(0.0, 0.3, -0.5), nullptr, &right); }), t22);
    // 1 + L22 X = 1e-13.
    const double x = (-1 + 1e-13) / 0.7;
    const Network close = net(0.1, 0.3, 0.7);
    EXPECT_EQ(message_of([&] { trillock::deembed(net(0.1 + 0.09 * x, 0.3, 0.0), &close); }),
              "部分频率点上去除左侧夹具 'fix'后的结果对数据的微小误差过于敏感（多次反射接近谐振或夹具传输过弱），"
              "去嵌入结果的相对误差可能超过 1e-6，无法可靠计算。请检查夹具数据是否有效。");
}

// The fixture test is scale-free: a fixture whose T matrix has a tiny
// determinant but is well conditioned is inverted; what is singular is refused.
TEST(Deembed, FixtureInversionIsJudgedByCondition) {
    ComplexArray t = ComplexArray::stack(2, 16);
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 16; ++i) t(k, i, i) = 1e-4;  // det = 1e-64
    ComplexArray inv;
    ASSERT_NO_THROW(inv = trillock::invert_t_matrix(t));
    EXPECT_EQ(inv(1, 5, 5), Complex(1e4, 0));
    t(1, 3, 3) = 0.0;
    EXPECT_EQ(message_of([&] { trillock::invert_t_matrix(t); }),
              "夹具 T 矩阵在部分频率点接近奇异，无法求逆。请检查夹具数据是否有效。");

    // A 16-port fixture passing -80 dB backwards (det T about 1e-32) is removed exactly.
    const std::vector<double> f = oracle::grid(1e9, 5e9, 3);
    Network fixture = oracle::channel_network(16, f, 7);
    for (network::Index k = 0; k < fixture.n_freqs(); ++k)
        for (int i = 0; i < 8; ++i) fixture.s(k, i, 8 + i) *= 1.25e-4;
    const Network dut = oracle::channel_network(16, f, 8);
    const Network measured = ristavel::cascade_networks({fixture, dut});
    EXPECT_LT(oracle::max_relative_error(trillock::deembed(measured, &fixture).s, dut.s), 1e-12);
}

TEST(Deembed, TrimSummaryListsMeasuredThenRightFixture) {
    const Network dut = channel(2, oracle::grid(1e9, 9e9, 9), 1);
    const Network right = channel(2, oracle::grid(0.5e9, 10e9, 12), 2);
    lintoria::TrimSummary summary;
    const Network out = trillock::deembed(dut, nullptr, &right, std::nullopt, &summary);
    ASSERT_EQ(summary.per_input.size(), 2u);
    EXPECT_EQ(summary.per_input[0].index, 0);
    EXPECT_EQ(summary.per_input[1].index, 1);
    EXPECT_EQ(summary.per_input[1].original_min, 0.5e9);
    std::vector<double> grid;  // the points of the longer input inside the common range
    for (double p : right.f())
        if (p >= 1e9 && p <= 9e9) grid.push_back(p);
    EXPECT_EQ(out.f(), grid);
}

// A chain built by scikit-rf gives back its middle network.
TEST(DeembedOracle, RecoversTheMiddleOfAChainBuiltByScikitRf) {
    SKIP_WITHOUT_ORACLE();
    QTemporaryDir dir;
    for (int ports : {2, 4, 8}) {
        SCOPED_TRACE(ports);
        const std::vector<double> f = oracle::grid(1e9, 2e10, 6);
        const Network a = channel(ports, f, 10u * ports), b = channel(ports, f, 10u * ports + 1), c = channel(ports, f, 10u * ports + 2);
        QStringList args{"cascade", dir.filePath(QStringLiteral("abc%1.raw").arg(ports))};
        int i = 0;
        for (const Network* n : {&a, &b, &c}) {
            Network side_ordered = *n;
            if (ports == 4) side_ordered.s = ristavel::reorder_s(n->s, ristavel::PERM_4PORT);
            args << dir.filePath(QStringLiteral("n%1_%2.raw").arg(ports).arg(i++));
            oracle::save(args.back(), side_ordered);
        }
        ASSERT_TRUE(oracle::run(args));
        Network abc = oracle::load(args[1]);
        if (ports == 4) abc.s = ristavel::reorder_s(abc.s, ristavel::inverse_perm(ristavel::PERM_4PORT));
        EXPECT_LT(oracle::max_relative_error(trillock::deembed(abc, &a, &c).s, b.s), 1e-10);
    }
}

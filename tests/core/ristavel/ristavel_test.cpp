#include "core/ristavel/ristavel.h"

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

ComplexArray two_port(Complex s11, Complex s21, Complex s12, Complex s22) {
    ComplexArray s = ComplexArray::stack(1, 2);
    s(0, 0, 0) = s11;
    s(0, 1, 0) = s21;
    s(0, 0, 1) = s12;
    s(0, 1, 1) = s22;
    return s;
}

}  // namespace

TEST(SToT, TwoPortFormulasAndRoundTrip) {
    const Complex s11(0.1, 0.2), s21(0.7, -0.3), s12(0.6, -0.2), s22(-0.15, 0.05);
    const ComplexArray t = ristavel::s_to_t(two_port(s11, s21, s12, s22));
    EXPECT_LT(std::abs(t(0, 0, 0) - (s12 - s11 * s22 / s21)), 1e-15);
    EXPECT_LT(std::abs(t(0, 0, 1) - s11 / s21), 1e-15);
    EXPECT_LT(std::abs(t(0, 1, 0) - (-s22 / s21)), 1e-15);
    EXPECT_LT(std::abs(t(0, 1, 1) - 1.0 / s21), 1e-15);
    for (int ports : {2, 6, 8}) {
        const Network n = oracle::random_network(ports, {1e9, 2e9, 3e9}, 9u + ports);
        EXPECT_LT(oracle::max_relative_error(ristavel::t_to_s(ristavel::s_to_t(n.s)), n.s), 1e-12) << ports;
    }
}

TEST(SToT, ShapeRefusals) {
    const std::vector<std::pair<ComplexArray, std::string>> cases = {
        {ComplexArray({201, 3, 3}), "S 矩阵端口数必须为偶数且行列数相等，当前形状为 (201, 3, 3)"},
        {ComplexArray({201, 4, 2}), "S 矩阵端口数必须为偶数且行列数相等，当前形状为 (201, 4, 2)"},
        {ComplexArray({4, 4}), "S 矩阵必须是三维数组 (n_freqs, n_ports, n_ports)，当前为 2 维"},
    };
    for (const auto& [a, msg] : cases) {
        EXPECT_EQ(message_of([&] { ristavel::s_to_t(a); }), msg);
        std::string t_msg = msg;
        t_msg.replace(0, 1, "T");
        EXPECT_EQ(message_of([&] { ristavel::t_to_s(a); }), t_msg);
    }
}

// The block test is scale-free: what is singular is refused at any scale, a
// well-conditioned block is accepted however small its determinant.
TEST(SToT, SingularityIsJudgedByConditionNotDeterminant) {
    const std::string s21_msg = "部分频率点的 S21 块接近奇异，S→T 转换数值不稳定。请检查网络数据是否有效。";
    const std::string t22_msg = "部分频率点的 T22 块接近奇异，T→S 转换数值不稳定。请检查 T 矩阵数据是否有效。";
    // 16 ports, -40 dB lanes: det(S21) = 1e-16, condition number 1.
    ComplexArray lossy = ComplexArray::stack(2, 16);
    for (int i = 0; i < 8; ++i) {
        lossy(0, 8 + i, i) = lossy(0, i, 8 + i) = lossy(1, 8 + i, i) = lossy(1, i, 8 + i) = 0.01;
    }
    ComplexArray t;
    ASSERT_NO_THROW(t = ristavel::s_to_t(lossy));
    EXPECT_LT(oracle::max_relative_error(ristavel::t_to_s(t), lossy), 1e-14);

    // One point with a rank-deficient S21 block of large entries fails the whole stack.
    ComplexArray bad = oracle::random_network(4, {1e9, 2e9, 3e9}, 4).s;
    for (int j = 0; j < 2; ++j) bad(1, 3, j) = bad(1, 2, j) * 1e3, bad(1, 2, j) *= 1e3;
    EXPECT_EQ(message_of([&] { ristavel::s_to_t(bad); }), s21_msg);
    ComplexArray bad_t = oracle::random_network(2, {1e9, 2e9}, 4).s;
    bad_t(0, 1, 1) = 0.0;
    EXPECT_EQ(message_of([&] { ristavel::t_to_s(bad_t); }), t22_msg);

    // Regular but so badly conditioned (about 4e12) that the inverse could be
    // off by far more than 1e-6: refused as well.
    ComplexArray poor = oracle::random_network(4, {1e9}, 5).s;
    poor(0, 2, 0) = poor(0, 2, 1) = poor(0, 3, 0) = 1.0;
    poor(0, 3, 1) = 1.0 + 1e-12;
    EXPECT_EQ(message_of([&] { ristavel::s_to_t(poor); }), s21_msg);
    // A 1 x 1 block is inverted to full precision however small it is.
    ComplexArray faint = oracle::random_network(2, {1e9}, 6).s;
    faint(0, 1, 0) = 1e-200;
    ASSERT_NO_THROW(t = ristavel::s_to_t(faint));
    EXPECT_EQ(t(0, 1, 1), Complex(1e200, 0));
}

TEST(Permutation, ReorderInverseAndRefusals) {
    const Network n = oracle::random_network(4, {1e9}, 3);
    const ComplexArray r = ristavel::reorder_s(n.s, ristavel::PERM_4PORT);
    EXPECT_EQ(r(0, 1, 2), n.s(0, 2, 1));
    EXPECT_EQ(r(0, 1, 0), n.s(0, 2, 0));
    EXPECT_EQ(r(0, 3, 3), n.s(0, 3, 3));
    EXPECT_EQ(ristavel::inverse_perm({0, 2, 1, 3}), (ristavel::Perm{0, 2, 1, 3}));
    EXPECT_EQ(ristavel::inverse_perm({1, 2, 0}), (ristavel::Perm{2, 0, 1}));
    const ristavel::Perm p{2, 0, 3, 1};
    EXPECT_EQ(ristavel::reorder_s(ristavel::reorder_s(n.s, p), ristavel::inverse_perm(p)), n.s);

    EXPECT_EQ(message_of([&] { ristavel::inverse_perm({0, 0, 2, 3}); }), "排列 [1, 1, 3, 4] 不是合法置换（应包含 1~4 各一次）");
    EXPECT_EQ(message_of([&] { ristavel::inverse_perm({0, 1, 2, 4}); }), "排列 [1, 2, 3, 5] 不是合法置换（应包含 1~4 各一次）");
    EXPECT_EQ(message_of([&] { ristavel::inverse_perm({-1, 0}); }), "排列 [0, 1] 不是合法置换（应包含 1~2 各一次）");
    EXPECT_EQ(message_of([&] { ristavel::reorder_s(n.s, {0, 1, 2}); }), "排列长度 3 与端口数 4 不符");
}

TEST(Cascade, MatchedLinesAddTheirDelays) {
    const double theta = 0.7;
    const Complex line = std::polar(1.0, -theta);
    const Network a(network::Frequency::from_f({1e9}), two_port(0, line, line, 0), Complex(50, 0), "a");
    const Network c = ristavel::cascade_networks({a, a});
    EXPECT_LT(std::abs(c.s(0, 1, 0) - std::polar(1.0, -2 * theta)), 1e-15);
    EXPECT_LT(std::abs(c.s(0, 0, 0)), 1e-15);
    EXPECT_EQ(c.name, QStringLiteral("cascade_result"));
}

TEST(Cascade, RefusalsInOrder) {
    const Network four = oracle::random_network(4, {1e9, 2e9}, 1);
    const Network two = oracle::random_network(2, {1e9, 2e9}, 2);
    const Network three = oracle::random_network(3, {1e9, 2e9}, 3);
    EXPECT_EQ(message_of([&] { ristavel::cascade_networks({}); }), "网络列表不能为空");
    EXPECT_EQ(message_of([&] { ristavel::cascade_networks({three}); }), "级联仅支持偶数端口网络，第 1 个网络为 3 端口");
    EXPECT_EQ(message_of([&] { ristavel::cascade_networks({four, four, two}); }),
              "所有网络必须具有相同端口数，第 1 个为 4 端口，第 3 个为 2 端口");
    // The permutation is refused before the alignment could refuse the ranges.
    const Network far = oracle::random_network(4, {5e9, 6e9}, 4);
    EXPECT_EQ(message_of([&] { ristavel::cascade_networks({four, far}, ristavel::Perm{0, 0, 1, 2}); }),
              "排列 [1, 1, 2, 3] 不是合法置换（应包含 1~4 各一次）");
    EXPECT_EQ(message_of([&] { ristavel::cascade_networks({four, far}); }), "网络频率范围无交集，无法对齐");
}

// A junction whose reflections have a loop gain of exactly 1 makes the
// chain's T22 block singular, passive or active; one merely close to it is
// computable in T parameters but not to 1e-6, and says so without blaming a
// singular block. A singular T22 block anywhere outranks the closeness.
TEST(Cascade, ResonantJunctions) {
    const std::string t22 = "部分频率点的 T22 块接近奇异，T→S 转换数值不稳定。请检查 T 矩阵数据是否有效。";
    const std::string close = "部分频率点上网络（第 1 个）与网络（第 2 个）之间的多次反射接近谐振（环路增益接近 1），"
                              "级联结果的相对误差可能超过 1e-6，无法可靠计算。请检查网络数据是否有效。";
    const network::Frequency f = network::Frequency::from_f({1e9});
    const auto net = [&](Complex s11, Complex s21, Complex s22) { return Network(f, two_port(s11, s21, s21, s22), Complex(50, 0)); };
    const double r = 1 - 1e-13, t = std::sqrt(1 - r * r);
    struct Row {
        Complex a22, b11;
        double a21, b21;
        const std::string& message;
    } rows[] = {
        {1.0, 1.0, 0.5, 0.5, t22},                  // passive: two open ends facing each other
        {2.0, 0.5, 0.5, 0.5, t22},                  // active
        {Complex(0, 1), Complex(0, -1), 0.5, 0.5, t22},
        {r, r, t, t, close},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.a22.real());
        const Network a = net(0.1, row.a21, row.a22), b = net(row.b11, row.b21, 0.2);
        EXPECT_EQ(message_of([&] { ristavel::cascade_networks({a, b}); }), row.message);
    }
    // Two points: close to resonance at the first, exactly resonant at the second.
    ComplexArray sa = ComplexArray::stack(2, 2), sb = ComplexArray::stack(2, 2);
    for (int k = 0; k < 2; ++k) {
        const double g = k == 0 ? r : 1.0, tk = k == 0 ? t : 0.5;
        sa(k, 0, 1) = sa(k, 1, 0) = sb(k, 0, 1) = sb(k, 1, 0) = tk;
        sa(k, 1, 1) = sb(k, 0, 0) = g;
    }
    const network::Frequency f2 = network::Frequency::from_f({1e9, 2e9});
    EXPECT_EQ(message_of([&] { ristavel::cascade_networks({Network(f2, sa, Complex(50, 0)), Network(f2, sb, Complex(50, 0))}); }),
              t22);
}

TEST(Cascade, OneNetworkIsCopiedWithItsOwnSummary) {
    Network one = oracle::random_network(4, {1e9, 2e9, 5e9}, 1);
    one.name = "only";
    (*one.z0)(2, 3) = Complex(75, 0);
    lintoria::TrimSummary summary(-1, -1, {}, true);
    const Network out = ristavel::cascade_networks({one}, ristavel::Perm{0, 0, 0, 0}, &summary);
    EXPECT_EQ(out, one);
    EXPECT_EQ(summary, lintoria::TrimSummary(1e9, 5e9));
}

namespace {
// A network of two ports with references z1 and z2 at every point.
Network with_references(Network n, Complex z1, Complex z2, const char* name) {
    for (network::Index k = 0; k < n.n_freqs(); ++k) (*n.z0)(k, 0) = z1, (*n.z0)(k, 1) = z2;
    n.name = name;
    return n;
}
}  // namespace

// Waves are joined only where both sides refer them to the same impedance;
// the result keeps the references of the chain's outer sides.
TEST(Cascade, ReferenceImpedancesMustMeetAndTheOuterOnesAreKept) {
    const Network a = with_references(oracle::random_network(2, {1e9, 2e9}, 1), 50, 75, "a");
    const Network b = with_references(oracle::random_network(2, {1e9, 2e9}, 2), 75, 60, "b");
    const Network c = ristavel::cascade_networks({a, b});
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ((*c.z0)(k, 0), Complex(50, 0));
        EXPECT_EQ((*c.z0)(k, 1), Complex(60, 0));
    }
    EXPECT_EQ(message_of([&] { ristavel::cascade_networks({a, a}); }),
              "网络 'a'（第 1 个）的输出侧与网络 'a'（第 2 个）的输入侧的参考阻抗不同（75.0 Ω 与 50.0 Ω），请先把它们换算到相同的参考阻抗");
    Network unnamed = b;
    unnamed.name.clear();
    (*unnamed.z0)(0, 0) = Complex(75, 0);
    (*unnamed.z0)(1, 0) = Complex(75, 0);
    Network drifting = a;
    (*drifting.z0)(1, 1) = Complex(76, 0);
    EXPECT_EQ(message_of([&] { ristavel::cascade_networks({a, unnamed, drifting}); }),
              "网络 'a'（第 3 个）的参考阻抗随频率变化，无法计算");
    // A 4-port's sides are those of the permutation: ports 1 and 3 in, 2 and 4 out.
    Network four = oracle::random_network(4, {1e9}, 3), other = oracle::random_network(4, {1e9}, 4);
    (*four.z0)(0, 1) = (*four.z0)(0, 3) = Complex(75, 0);
    (*other.z0)(0, 0) = (*other.z0)(0, 2) = Complex(75, 0);
    const Network c4 = ristavel::cascade_networks({four, other});
    EXPECT_EQ((std::vector<Complex>{(*c4.z0)(0, 0), (*c4.z0)(0, 1), (*c4.z0)(0, 2), (*c4.z0)(0, 3)}),
              (std::vector<Complex>{50, 50, 50, 50}));
    const Network c4r = ristavel::cascade_networks({other, four});
    EXPECT_EQ((std::vector<Complex>{(*c4r.z0)(0, 0), (*c4r.z0)(0, 1), (*c4r.z0)(0, 2), (*c4r.z0)(0, 3)}),
              (std::vector<Complex>{75, 75, 75, 75}));
    EXPECT_EQ(message_of([&] { ristavel::cascade_networks({four, four}); }),
              "网络（第 1 个）的输出侧与网络（第 2 个）的输入侧的参考阻抗不同（75.0 Ω, 75.0 Ω 与 50.0 Ω, 50.0 Ω），请先把它们换算到相同的参考阻抗");
}

TEST(Cascade, NonFiniteValuesAreRefusedNamingTheNetwork) {
    Network good = oracle::random_network(2, {1e9, 2e9}, 1);
    good.name = "good";
    for (const double bad : {NAN, INFINITY}) {
        Network broken = good;
        broken.name = "broken";
        broken.s(1, 0, 1) = Complex(0.1, bad);
        EXPECT_EQ(message_of([&] { ristavel::cascade_networks({good, broken}); }),
                  "网络 'broken'（第 2 个）的 S 参数含有非有限值（NaN 或无穷大），无法计算");
        EXPECT_EQ(message_of([&] { ristavel::cascade_networks({broken}); }),
                  "网络 'broken'（第 1 个）的 S 参数含有非有限值（NaN 或无穷大），无法计算");
        Network bad_z0 = good;
        (*bad_z0.z0)(0, 0) = bad;
        EXPECT_EQ(message_of([&] { ristavel::cascade_networks({bad_z0, good}); }),
                  "网络 'good'（第 1 个）的参考阻抗含有非有限值（NaN 或无穷大），无法计算");
    }
}

// The chain against scikit-rf's cascade; 4-port networks go through the
// default permutation, which is applied on both sides.
TEST(CascadeOracle, MatchesScikitRf) {
    SKIP_WITHOUT_ORACLE();
    QTemporaryDir dir;
    for (int ports : {2, 4, 8, 16}) {
        SCOPED_TRACE(ports);
        const std::vector<double> f = oracle::grid(1e9, 1e10, 5);
        std::vector<Network> nets;
        QStringList args{"cascade", dir.filePath(QStringLiteral("out%1.raw").arg(ports))};
        for (unsigned i = 0; i < 3; ++i) {
            nets.push_back(oracle::channel_network(ports, f, 100 * ports + i));
            // A 4-port channel runs 1 -> 2 and 3 -> 4, the pairing the default permutation expects.
            if (ports == 4) nets.back().s = ristavel::reorder_s(nets.back().s, ristavel::inverse_perm(ristavel::PERM_4PORT));
            Network side_ordered = nets.back();
            if (ports == 4) side_ordered.s = ristavel::reorder_s(side_ordered.s, ristavel::PERM_4PORT);
            args << dir.filePath(QStringLiteral("in%1_%2.raw").arg(ports).arg(i));
            oracle::save(args.back(), side_ordered);
        }
        ASSERT_TRUE(oracle::run(args));
        ComplexArray theirs = oracle::load(args[1]).s;
        if (ports == 4) theirs = ristavel::reorder_s(theirs, ristavel::inverse_perm(ristavel::PERM_4PORT));
        EXPECT_LT(oracle::max_relative_error(ristavel::cascade_networks(nets).s, theirs), 1e-10);
    }
}

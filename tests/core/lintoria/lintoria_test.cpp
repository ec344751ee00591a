/*
 * Checks cubic spline interpolation, the resampling of networks with it, and the alignment of
 * several networks to one common frequency range and grid. The spline is tested on polynomials it
 * must reproduce, then through interpolate_network against SciPy when the oracle is available. The
 * alignment tests go from the shortcuts that return inputs unchanged to the full path, where the
 * input with the most points supplies the grid, and on to trim limits, warning text and refusals.
 * Networks are random but built with fixed seeds, and warnings are caught by a temporary Qt
 * message handler.
 */
#include "core/lintoria/lintoria.h"
#include "core/lintoria/spline.h"

#include "core/support/errors.h"
#include "tests/core/network/oracle.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using network::Complex;
using network::Network;

namespace {

// Collects the warning lines of the alignment's logger.
struct WarningCapture {
    // Static because Qt's handler is a plain function pointer, so the lambda can capture nothing.
    // All captures share this list, and a new one clears it, so use one at a time.
    static inline QStringList lines;
    QtMessageHandler previous;
    WarningCapture() {
        lines.clear();
        // Replaces the handler for the whole process; messages that do not match are dropped while
        // it is installed.
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
            if (type == QtWarningMsg && QLatin1String(ctx.category) == QLatin1String("core.lintoria")) lines << msg;
        });
    }
    // Runs also when a failed ASSERT leaves the test early, so later tests get their handler back.
    ~WarningCapture() { qInstallMessageHandler(previous); }
};

Network named(Network n, const char* name) {
    n.name = QString::fromLatin1(name);
    return n;
}

// Returns "(no error)" when nothing is thrown, so a missing refusal shows up as a text mismatch.
// Exceptions of other types pass through to GoogleTest.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const support::Error& e) {
        return e.message().toStdString();
    }
    return "(no error)";
}

}  // namespace

TEST(Spline, LowOrderCasesAreExact) {
    // Two points: the line; three: the parabola; four and more: any cubic is reproduced.
    const std::vector<double> x2{1, 3}, y2{2, 6};
    // The points lie on y = 2x, so -1 gives -2 by extending the line beyond the first point. The
    // later cases also evaluate outside their points.
    lintoria::CubicSpline line(x2, y2);
    EXPECT_DOUBLE_EQ(line(-1.0), -2.0);
    EXPECT_DOUBLE_EQ(line(2.0), 4.0);
    const std::vector<double> x3{0, 1, 3}, y3{0, 1, 9};
    lintoria::CubicSpline parabola(x3, y3);
    for (double v : {-2.0, 0.5, 2.0, 5.0}) EXPECT_NEAR(parabola(v), v * v, 1e-12) << v;
    const std::vector<double> x5{0, 0.5, 2, 2.5, 4};
    std::vector<double> y5;
    for (double v : x5) y5.push_back(v * v * v - 2 * v + 1);
    lintoria::CubicSpline cubic(x5, y5);
    for (double v : {-1.0, 0.25, 3.0, 6.0}) EXPECT_NEAR(cubic(v), v * v * v - 2 * v + 1, 1e-10) << v;
}

// The NaN case also fixes the order of the checks: NaN compares false with every number, so
// testing for increasing values first would report the wrong message.
TEST(Spline, RefusesWhatCannotBeFitted) {
    const std::vector<double> one{1}, bad_x{0, 2, 1}, nan_x{0, NAN, 2}, ok_x{0, 1, 2}, nan_y{0, NAN, 2}, y1{1}, y3{1, 2, 3};
    EXPECT_EQ(message_of([&] { lintoria::CubicSpline(one, y1); }), "`x` must contain at least 2 elements.");
    EXPECT_EQ(message_of([&] { lintoria::CubicSpline(bad_x, y3); }), "`x` must be strictly increasing sequence.");
    EXPECT_EQ(message_of([&] { lintoria::CubicSpline(nan_x, y3); }), "`x` must contain only finite values.");
    EXPECT_EQ(message_of([&] { lintoria::CubicSpline(ok_x, nan_y); }), "`y` must contain only finite values.");
}

// Every S entry resampled as scipy's not-a-knot CubicSpline does, extrapolation included.
TEST(SplineOracle, MatchesScipyCubicSpline) {
    SKIP_WITHOUT_ORACLE();
    QTemporaryDir dir;
    // Two, three and four points each have their own end conditions in a not-a-knot spline, so
    // they are tested apart from the long grid.
    const std::vector<std::vector<double>> sources = {
        {1e9, 3e9},
        {1e9, 1.5e9, 4e9},
        {1e9, 1.2e9, 2.9e9, 4e9},
        oracle::grid(1e7, 2e10, 41),
    };
    int idx = 0;
    for (std::vector<double> f : sources) {
        SCOPED_TRACE(f.size());
        // Moves every third inner point and leaves the ends in place. The points must stay
        // strictly increasing, or the spline refuses them.
        if (f.size() > 10)  // uneven spacing
            for (std::size_t i = 1; i + 1 < f.size(); i += 3) f[i] += 1.7e8;
        const Network src = oracle::random_network(2, f, 40u + idx);
        // Reaches 0.3 GHz below and 0.7 GHz above the source, so both ends are extrapolated.
        std::vector<double> targets = oracle::grid(f.front() - 0.3e9, f.back() + 0.7e9, 23);
        // Adds a target exactly on a source point; the sort then restores the order.
        targets.push_back(f[1]);
        std::sort(targets.begin(), targets.end());
        const Network ours = lintoria::interpolate_network(src, targets);
        const QString in = dir.filePath(QStringLiteral("in%1.raw").arg(idx)), tg = dir.filePath(QStringLiteral("t%1.raw").arg(idx)),
                      out = dir.filePath(QStringLiteral("o%1.raw").arg(idx));
        oracle::save(in, src);
        // The target frequencies travel as the frequency axis of a one-port network.
        oracle::save(tg, oracle::random_network(1, targets, 1));
        ASSERT_TRUE(oracle::run({"spline", out, in, tg}));
        EXPECT_LT(oracle::max_relative_error(ours.s, oracle::load(out).s), 1e-10);
        ++idx;
    }
}

TEST(Interpolate, CopyOnSameGridElseUnnamedWithFirstImpedance) {
    Network n = named(oracle::random_network(2, {1e9, 2e9, 3e9}, 5), "dut");
    (*n.z0)(0, 0) = Complex(50, 1);
    (*n.z0)(0, 1) = Complex(75, 0);
    const Network same = lintoria::interpolate_network(n, n.f());
    EXPECT_EQ(same, n);
    const Network other = lintoria::interpolate_network(n, {1.5e9, 2.5e9});
    EXPECT_TRUE(other.name.isEmpty());
    // The impedance of the first point and first port, 50+1j, fills both ports; the 75 set for the
    // second port is not carried over.
    for (int p = 0; p < 2; ++p) EXPECT_EQ((*other.z0)(1, p), Complex(50, 1));
}

// No input, one input, or inputs on identical grids need no resampling. The summary then has a
// range but no entries per input, and nothing is logged.
TEST(Align, ShortcutsReturnCopiesAndNoEntries) {
    WarningCapture warnings;
    auto [none, s0] = lintoria::align_networks_with_summary({});
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(s0, lintoria::TrimSummary(0.0, 0.0));

    const Network a = named(oracle::random_network(2, {1e7, 1e9, 2e10}, 1), "a");
    auto [one, s1] = lintoria::align_networks_with_summary({a});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], a);
    EXPECT_EQ(s1, lintoria::TrimSummary(1e7, 2e10));

    const Network b = oracle::random_network(2, {1e7, 1e9, 2e10}, 2);  // no name
    auto [two, s2] = lintoria::align_networks_with_summary({a, b});
    EXPECT_EQ(two[0], a);
    EXPECT_EQ(two[1], b);
    EXPECT_TRUE(s2.per_input.empty());
    EXPECT_FALSE(s2.triggered);
    EXPECT_TRUE(warnings.lines.isEmpty());
}

// Both grids have three points and the same ends, so comparing counts or ends alone would wrongly
// take the shortcut. Nothing is trimmed, yet each input gets an entry.
TEST(Align, InnerPointDifferenceTakesTheFullPath) {
    const Network a = named(oracle::random_network(2, {1e9, 2e9, 4e9}, 1), "a");
    const Network b = named(oracle::random_network(2, {1e9, 3e9, 4e9}, 2), "b");
    auto [out, summary] = lintoria::align_networks_with_summary({a, b});
    ASSERT_EQ(summary.per_input.size(), 2u);
    EXPECT_FALSE(summary.triggered);
    EXPECT_EQ(out[0], a);  // the grid's owner comes back as itself
    EXPECT_EQ(out[1].f(), a.f());
    EXPECT_TRUE(out[1].name.isEmpty());
    EXPECT_EQ(lintoria::align_networks({a, b}), out);
}

// The common range runs from the highest start, 50 MHz, to the lowest end, 20 GHz. Input a loses
// 40 MHz, about 0.2 % of its span, and passes the limits. Input b loses 20 of 39.95 GHz, a share
// of 0.5006, so it alone gives a warning line.
TEST(Align, TrimSummaryAndWarningLine) {
    WarningCapture warnings;
    const Network a = named(oracle::random_network(2, oracle::grid(10e6, 20e9, 50), 1), "a");
    const Network b = oracle::random_network(2, oracle::grid(50e6, 40e9, 40), 2);  // unnamed: net[1]
    auto [out, s] = lintoria::align_networks_with_summary({a, b});
    EXPECT_EQ(s.f_min, 50e6);
    EXPECT_EQ(s.f_max, 20e9);
    ASSERT_EQ(s.per_input.size(), 2u);
    EXPECT_EQ(s.per_input[0], lintoria::InputTrim(0, "a", 10e6, 20e9, 40e6, 0.0, 1.0 - (20e9 - 50e6) / (20e9 - 10e6), {}));
    const lintoria::InputTrim& e = s.per_input[1];
    EXPECT_EQ(e.name, QStringLiteral("net[1]"));
    EXPECT_EQ(e.low_trim_hz, 0.0);
    EXPECT_EQ(e.high_trim_hz, 20e9);
    EXPECT_NEAR(e.relative_loss, 0.5006, 1e-4);
    EXPECT_EQ(e.reasons, (QStringList{"high_trim_gt_5ghz", "relative_loss_gt_5pct"}));
    EXPECT_TRUE(s.triggered);
    ASSERT_EQ(warnings.lines.size(), 1);
    EXPECT_EQ(warnings.lines[0].toStdString(),
              "Trim net[1]: 0.050-40.000 GHz -> 0.050-20.000 GHz (low 0 MHz, high 20000 MHz, loss 50.1%) "
              "('high_trim_gt_5ghz', 'relative_loss_gt_5pct')");
    // Grid of a, the input with most points; b resampled onto the part inside the common range.
    EXPECT_EQ(out[1].f().front(), a.f()[1]);
}

TEST(Align, ReasonLimitsAreStrict) {
    const Network wide = oracle::random_network(2, oracle::grid(0, 1e10, 11), 1);
    struct Case {
        double start;
        QStringList reasons;
    };
    // Only the low trim of `wide` changes; its relative loss stays below 5 % here.
    for (const Case& c : {Case{1e8, {}}, Case{1e8 + 1, {"low_trim_gt_100mhz"}}}) {
        // A trim of exactly 100 MHz gives no reason and 1 Hz more does. That is 1 % of the 10 GHz
        // span, so the loss limit stays out of it.
        const Network narrow = oracle::random_network(2, {c.start, 5e9, 1e10}, 2);
        const auto s = lintoria::build_trim_summary({wide, narrow}, c.start, 1e10);
        EXPECT_EQ(s.per_input[0].reasons, c.reasons) << c.start;
    }
    // A single reason is printed with a trailing comma, like a one-element Python tuple.
    const auto tuple = lintoria::trim_warning_line(lintoria::InputTrim(0, "x", 0, 1, 0, 0, 0, {"low_trim_gt_100mhz"}), 0, 1);
    EXPECT_TRUE(tuple.endsWith(QStringLiteral("('low_trim_gt_100mhz',)"))) << tuple.toStdString();
}

TEST(Align, Refusals) {
    const Network a = oracle::random_network(2, {1e9, 1e10}, 1);
    // The ranges share just the point at 10 GHz, which does not count as an overlap.
    const Network touching = oracle::random_network(2, {1e10, 2e10}, 2);
    EXPECT_EQ(message_of([&] { lintoria::align_networks_with_summary({a, touching}); }), "网络频率范围无交集，无法对齐");
    // The reference (most points) has none inside the common range: refused, not empty networks.
    const Network ref = oracle::random_network(2, {0, 1e10, 2e10}, 3);
    // Its two points lose to the three of ref, whose 0, 10 and 20 GHz all lie outside the common 1
    // to 9 GHz.
    const Network inner = oracle::random_network(2, {1e9, 9e9}, 4);
    EXPECT_EQ(message_of([&] { lintoria::align_networks_with_summary({ref, inner}); }),
              "公共频率范围内没有频率点，无法对齐（1.000-9.000 GHz）");
    // A network without points has no first or last frequency to compare, and is refused with its
    // own error type.
    const Network empty(network::Frequency(), network::ComplexArray::stack(0, 2), Complex(50, 0));
    EXPECT_THROW(lintoria::align_networks_with_summary({a, empty}), support::IndexError);
}

TEST(Align, EarlierOfEquallyLongInputsSuppliesTheGrid) {
    const Network a = oracle::random_network(2, {1e9, 2e9, 3e9, 4e9}, 1);
    const Network b = oracle::random_network(2, {1e9, 2.5e9, 3.5e9, 4e9}, 2);
    // Element 1 is the resampled input, so its grid shows which network supplied the points;
    // swapping the arguments swaps the supplier.
    EXPECT_EQ(lintoria::align_networks({b, a})[1].f(), b.f());
    EXPECT_EQ(lintoria::align_networks({a, b})[1].f(), a.f());
}

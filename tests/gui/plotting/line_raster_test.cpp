#include "gui/plotting/line_raster.h"

#include "tests/support/limited_child.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace plotting;

namespace {

constexpr QSize kSize(400, 200);

struct Curve {
    std::vector<double> x, y;
};

Curve make(int n, const std::function<double(double)>& f, double x0 = 20, double x1 = 380) {
    Curve c;
    for (int i = 0; i < n; ++i) {
        const double x = x0 + (x1 - x0) * i / (n - 1);
        c.x.push_back(x);
        c.y.push_back(f(x));
    }
    return c;
}

QImage ours(const std::vector<Curve>& curves, const RasterPen& pen, const PixelMap& map = {}) {
    LineRaster r;
    r.begin(kSize);
    for (const Curve& c : curves) r.add(c.x.data(), c.y.data(), c.x.size(), map, pen);
    return r.finish().copy();
}

RasterPen dashed_pen(std::vector<double> dashes, double width = 2) {
    RasterPen pen;
    pen.width_px = width;
    pen.dashes_px = std::move(dashes);
    return pen;
}

// The largest difference of opacity between two images, over columns from `from` on.
int largest_difference(const QImage& a, const QImage& b, int from = 0) {
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = from; x < a.width(); ++x) most = std::max(most, std::abs(qAlpha(a.pixel(x, y)) - qAlpha(b.pixel(x, y))));
    return most;
}

// Qt's own antialiased stroke of the same polylines, broken at NaN.
QImage qt(const std::vector<Curve>& curves, const RasterPen& pen) {
    QImage img(kSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(0);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPen qpen{QColor::fromRgba(pen.colour), pen.width_px};
    qpen.setCapStyle(Qt::FlatCap);
    qpen.setJoinStyle(Qt::RoundJoin);
    if (!pen.dashes_px.empty()) {
        QList<qreal> units;
        for (double d : pen.dashes_px) units << d / pen.width_px;
        qpen.setDashPattern(units);
    }
    p.setPen(qpen);
    for (const Curve& c : curves) {
        QPainterPath path;
        bool open = false;
        for (std::size_t i = 0; i < c.x.size(); ++i) {
            if (!std::isfinite(c.y[i])) {
                open = false;
                continue;
            }
            if (open) path.lineTo(c.x[i], c.y[i]);
            else path.moveTo(c.x[i], c.y[i]);
            open = true;
        }
        p.drawPath(path);
    }
    return img;
}

double ink(const QImage& img) {
    double sum = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) sum += qAlpha(img.pixel(x, y)) / 255.0;
    return sum;
}

// Pixels that one image covers at least half and the other at most a quarter.
double disagreement(const QImage& a, const QImage& b) {
    int differ = 0, inked = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const int u = qAlpha(a.pixel(x, y)), v = qAlpha(b.pixel(x, y));
            if (u > 0 || v > 0) ++inked;
            if ((u >= 128 && v <= 64) || (v >= 128 && u <= 64)) ++differ;
        }
    return inked ? double(differ) / inked : 0.0;
}

}  // namespace

TEST(LineRaster, CoversWhatQPainterCovers) {
    struct Case {
        const char* name;
        std::vector<Curve> curves;
        double width;
        std::vector<double> dashes;
        double ink_tolerance;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Curve gap = make(200, [](double) { return 100.0; });
    for (int i = 90; i < 110; ++i) gap.y[static_cast<std::size_t>(i)] = nan;
    const std::vector<Case> cases = {
        {"horizontal, 2 px", {make(50, [](double) { return 100.3; })}, 2.0, {}, 0.02},
        {"horizontal, 1.33 px", {make(50, [](double) { return 100.3; })}, 4.0 / 3, {}, 0.02},
        {"diagonal, 2.67 px", {make(30, [](double x) { return 10 + 0.45 * x; })}, 8.0 / 3, {}, 0.02},
        // a short line: its round-ended stretches add a little at both ends
        {"steep, 2 px", {make(30, [](double x) { return 10 + 12 * (x - 20) / 10; }, 20, 35)}, 2.0, {}, 0.08},
        {"dense ripple, 10,000 points", {make(10000, [](double x) { return 100 + 30 * std::sin(x / 3); })}, 2.0, {}, 0.03},
        {"sparse wave, 2.67 px", {make(60, [](double x) { return 100 + 60 * std::sin(x / 25); })}, 8.0 / 3, {}, 0.02},
        {"dashed", {make(400, [](double x) { return 100 + 20 * std::sin(x / 40); })}, 2.0, {7.4, 3.2}, 0.07},
        {"broken by NaN", {gap}, 2.0, {}, 0.03},
        {"thin, half a pixel", {make(50, [](double) { return 100.5; })}, 0.5, {}, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasterPen pen;
        pen.colour = 0xff000000;
        pen.width_px = c.width;
        pen.dashes_px = c.dashes;
        const QImage a = ours(c.curves, pen), b = qt(c.curves, pen);
        const double ink_a = ink(a), ink_b = ink(b);
        EXPECT_NEAR(ink_a / ink_b, 1.0, c.ink_tolerance) << ink_a << " vs " << ink_b;
        EXPECT_LT(disagreement(a, b), 0.05);
    }
}

TEST(LineRaster, TranslucentCurveIsBlendedOncePerPixel) {
    // Many short segments along one row: every pixel of the row gets the
    // same colour, with no darker dots where segments meet.
    RasterPen pen;
    pen.colour = qRgba(0, 0, 255, 128);
    pen.width_px = 3;
    const QImage img = ours({make(1000, [](double) { return 100.5; })}, pen);
    int lo = 255, hi = 0;
    for (int x = 30; x < 370; ++x) {
        lo = std::min(lo, qAlpha(img.pixel(x, 100)));
        hi = std::max(hi, qAlpha(img.pixel(x, 100)));
    }
    EXPECT_EQ(lo, hi);
    EXPECT_NEAR(hi, 128, 1);
    // and the broken curve leaves its gap empty
    EXPECT_EQ(qAlpha(img.pixel(200, 90)), 0);
}

TEST(LineRaster, LaterCurvesLieOverEarlierOnesAndBigBatchesDrawTheSame) {
    RasterPen red, blue;
    red.colour = qRgb(255, 0, 0);
    blue.colour = qRgb(0, 0, 255);
    red.width_px = blue.width_px = 4;
    const Curve up = make(10000, [](double x) { return 200 - x / 2; });
    const Curve down = make(10000, [](double x) { return x / 2; });
    LineRaster r;
    r.begin(kSize);
    r.add(up.x.data(), up.y.data(), up.x.size(), PixelMap{}, red);
    r.add(down.x.data(), down.y.data(), down.x.size(), PixelMap{}, blue);
    const QImage first = r.finish().copy();
    EXPECT_EQ(first.pixel(200, 100), qRgb(0, 0, 255));  // the crossing: blue on top
    EXPECT_EQ(first.pixel(100, 150), qRgb(255, 0, 0));
    // A batch of many points (drawn by several threads) gives the same image each time.
    std::vector<Curve> many;
    for (int k = 0; k < 12; ++k) many.push_back(make(10000, [k](double x) { return 100 + 40 * std::sin(x / (3 + k)); }));
    RasterPen pen;
    pen.colour = qRgba(40, 120, 200, 150);
    pen.width_px = 2;
    const QImage a = ours(many, pen), b = ours(many, pen);
    EXPECT_EQ(a, b);
    // Data to pixels through the map: y up, scaled and moved.
    const Curve unit = make(50, [](double) { return 1.0; }, 0, 1);
    LineRaster m;
    m.begin(kSize);
    m.add(unit.x.data(), unit.y.data(), unit.x.size(), PixelMap{400, 0, -100, 150}, red);
    const QImage mapped = m.finish();
    EXPECT_EQ(mapped.pixel(200, 50), qRgb(255, 0, 0));
    EXPECT_EQ(qAlpha(mapped.pixel(200, 150)), 0);
}

TEST(LineRaster, DashedSegmentsFarBeyondTheImageCarryTheirPhase) {
    // A dashed line that begins far left of the image looks, inside it, as the
    // same line begun where its phase says: the pattern (dash 6, gap 2: 8 px) is
    // carried across the part outside by its length, not walked dash by dash.
    const double period = 8, far = period * std::ldexp(1.0, 40);  // 8.8e12 px
    struct Case {
        const char* name;
        double shift;  // of the far start, in pixels
        std::vector<double> xs;  // the points outside the image, as offsets from the far start
    };
    const std::vector<Case> cases = {
        {"one segment, whole periods", 0, {}},
        {"one segment, 3 px into the pattern", 3, {}},
        {"three segments, 5.5 px into the pattern", 5.5, {1e6 + 0.25, 4e12}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Curve far_start, near_start;
        far_start.x.push_back(-far - k.shift);
        for (double dx : k.xs) far_start.x.push_back(-far - k.shift + dx);
        far_start.x.push_back(380);
        far_start.y.assign(far_start.x.size(), 100.4);
        near_start.x = {-k.shift, 380};
        near_start.y = {100.4, 100.4};
        const RasterPen pen = dashed_pen({6, 2});
        const QImage a = ours({far_start}, pen), b = ours({near_start}, pen);
        EXPECT_LE(largest_difference(a, b, 8), 2);
        EXPECT_GT(ink(a), 0.6 * 360 * 2);  // dashed, not blank
        EXPECT_LT(ink(a), 0.9 * 380 * 2);  // and not solid
    }
}

TEST(LineRaster, CurvesZoomedInWithoutLimitEndAndShowTheirPart) {
    // Segments of 1e15 and 1e300 pixels (a chart zoomed in without end), and
    // steep ones through the image: every drawing ends and shows the part in view.
    struct Case {
        const char* name;
        std::vector<double> x, y;
        QPoint inked;  // a pixel on the line
    };
    const std::vector<Case> cases = {
        {"1e15 px across", {-1e15, 1e15}, {50.5, 50.5}, {200, 50}},
        {"1e300 px across", {-1e300, 1e300}, {150.5, 150.5}, {30, 150}},
        {"1e300 px upright", {200.5, 200.6}, {-1e300, 1e300}, {200, 100}},
        // doubles cannot say where in the image this one lies: it only must end
        {"1e300 px diagonal", {-1e300, 1e300}, {-1e300, 1e300}, {-1, -1}},
        {"most of the double range", {-1.7e308, 1.7e308}, {100.5, 100.5}, {300, 100}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const QImage solid = ours({Curve{k.x, k.y}}, RasterPen{.width_px = 2});
        if (k.inked.x() >= 0) EXPECT_GT(qAlpha(solid.pixel(k.inked)), 200);
        const QImage dashed = ours({Curve{k.x, k.y}}, dashed_pen({7.4, 3.2}));
        // across, the dashes show (upright in one column, the raster draws the column's stretch whole)
        if (k.y[0] != k.y[1]) continue;
        EXPECT_GT(ink(dashed), 0.5 * ink(solid));
        EXPECT_LT(ink(dashed), 0.9 * ink(solid));
    }
}

TEST(LineRaster, UnusableDashPatternsDrawSolid) {
    // Patterns with no length to walk (zeros, or far below a pixel) or with
    // lengths that are not lengths: the line is drawn solid, as without a pattern.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const Curve wave = make(400, [](double x) { return 100 + 20 * std::sin(x / 40); });
    const QImage solid = ours({wave}, RasterPen{.width_px = 2});
    const std::vector<std::vector<double>> patterns = {{0, 0}, {0}, {1e-9, 1e-9}, {-1, 4}, {nan, 2}, {inf, 2}};
    for (const auto& p : patterns) {
        SCOPED_TRACE(::testing::PrintToString(p));
        EXPECT_EQ(ours({wave}, dashed_pen(p)), solid);
    }
}

TEST(LineRaster, CoordinatesBeyondDoublesBreakTheLine) {
    // Data that is not finite, or that the map takes beyond doubles, breaks the
    // line there; a map that is not finite draws nothing. Nothing hangs or crashes.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const Curve broken{{20, 100, 150, 1e300, 250, 300, 380}, {100, 100, inf, 100, nan, 100, 100}};
    const PixelMap far{1e10, 0, 1, 0};  // 1e300 * 1e10 overflows
    for (const RasterPen& pen : {RasterPen{.width_px = 2}, dashed_pen({6, 2})}) {
        SCOPED_TRACE(pen.dashes_px.empty() ? "solid" : "dashed");
        const QImage img = ours({broken}, pen);
        EXPECT_GT(qAlpha(img.pixel(60, 100)), 0);    // 20 to 100
        EXPECT_EQ(qAlpha(img.pixel(200, 100)), 0);   // broken from 100 to 300
        EXPECT_GT(ink(img), 0);
        const Curve x_only{{0, 1e-8, 1e300}, {100, 100, 100}};
        EXPECT_NO_FATAL_FAILURE(ours({x_only}, pen, far));
        EXPECT_EQ(ink(ours({make(50, [](double) { return 100.0; })}, pen, PixelMap{nan, 0, 1, 0})), 0);
        EXPECT_EQ(ink(ours({make(50, [](double) { return 100.0; })}, pen, PixelMap{inf, 0, 1, 0})), 0);
    }
}

namespace {

// A batch of many points: shared among the worker threads where they can start.
std::vector<Curve> big_batch() {
    std::vector<Curve> many;
    for (int k = 0; k < 6; ++k) many.push_back(make(10000, [k](double x) { return 100 + 40 * std::sin(x / (3 + k)); }));
    return many;
}

RasterPen batch_pen() {
    RasterPen pen;
    pen.colour = qRgba(40, 120, 200, 150);
    pen.width_px = 2;
    return pen;
}

}  // namespace

TEST(LineRaster, WithoutMemoryItDrawsNothingAndSaysSo) {
    if (const std::string why = test_support::limited_child_unavailable(); !why.empty()) GTEST_SKIP() << why;
    const int code = test_support::run_limited(64, [] {
        LineRaster r;
        if (r.begin(QSize(60000, 60000))) return 10;  // 14 GB: no image to be had
        const Curve c = make(50, [](double x) { return x; });
        r.add(c.x.data(), c.y.data(), c.x.size(), PixelMap{}, RasterPen{});
        if (!r.finish().isNull()) return 11;
        // and the next batch that fits draws as ever
        if (!r.begin(kSize)) return 12;
        r.add(c.x.data(), c.y.data(), c.x.size(), PixelMap{}, RasterPen{});
        return qAlpha(r.finish().pixel(100, 100)) > 200 ? 0 : 13;
    });
    EXPECT_EQ(code, 0);
}

TEST(LineRaster, WithoutWorkerThreadsTheCallingThreadDrawsTheBatch) {
    // The child can start no thread (a thread's stack is above its limit; and
    // what threads the pool had before the fork are not in the child): the
    // batch is drawn whole by the calling thread, the same as with workers.
    if (const std::string why = test_support::limited_child_unavailable(); !why.empty()) GTEST_SKIP() << why;
    const std::vector<Curve> many = big_batch();
    const QImage expected = ours(many, batch_pen());
    QTemporaryDir dir;
    const QString path = dir.filePath("batch.png");
    const int code = test_support::run_limited(4, [&] { return ours(many, batch_pen()).save(path) ? 0 : 20; });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(QImage(path).convertToFormat(expected.format()), expected);
}

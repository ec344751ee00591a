#include "gui/plotting/line_raster.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPainterPath>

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

QImage ours(const std::vector<Curve>& curves, const RasterPen& pen) {
    LineRaster r;
    r.begin(kSize);
    for (const Curve& c : curves) r.add(c.x.data(), c.y.data(), c.x.size(), PixelMap{}, pen);
    return r.finish().copy();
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

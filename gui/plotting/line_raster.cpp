#include "gui/plotting/line_raster.h"

#include "core/support/parallel.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

namespace plotting {

namespace {

// Columns kept beside the image on each side: curves just outside still
// reach into it with their width.
constexpr int kPad = 16;

// Below this many points in a batch, one thread draws it.
constexpr std::size_t kParallelPoints = 40000;

constexpr float kEmptyLo = std::numeric_limits<float>::infinity();
constexpr float kEmptyHi = -std::numeric_limits<float>::infinity();

// floor() for pixel positions, kept to ±1e9 first; std::floor is a library
// call on the baseline instruction set.
inline int pixel_floor(double v) {
    v = std::clamp(v, -1e9, 1e9);
    const int i = static_cast<int>(v);
    return v < i ? i - 1 : i;
}

// Each of the four 8-bit channels of x times a / 255.
inline std::uint32_t byte_mul(std::uint32_t x, std::uint32_t a) {
    std::uint32_t t = (x & 0xff00ffu) * a;
    t = ((t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a;
    x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return x | t;
}

// The threads that share large batches; the calling thread works too.
QThreadPool& workers() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;  // lives for the whole program
        p->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 7));
        return p;
    }();
    return *pool;
}

// Runs fn(0) … fn(n - 1), on the workers and this thread when `parallel`;
// what no worker takes (none could be started) runs here.
void for_each_index(int n, bool parallel, const std::function<void(int)>& fn) {
    const int helpers = parallel ? workers().maxThreadCount() : 0;
    support::share_work(
        n, helpers, [](std::function<void()> task) { workers().start(std::move(task)); },
        [&fn](std::ptrdiff_t i) { fn(static_cast<int>(i)); });
}

// The pattern of the pen as the raster traces it, unusable for a solid line.
// The stretches round a dash's ends by half the pen's width, so each dash is
// traced that much shorter at both ends: it then covers what the flat ends of
// the pattern's dash would.
DashWalk dash_walk(const RasterPen& pen) {
    const std::vector<double>& p = pen.dashes_px;
    if (p.empty() || std::any_of(p.begin(), p.end(), [](double d) { return !(d >= 0) || !std::isfinite(d); }))
        return DashWalk{};
    std::vector<DashWalk::Phase> phases;
    const std::size_t k = p.size() + p.size() % 2;
    auto at = [&p](std::size_t i) { return p[i % p.size()]; };
    auto inset = [&](std::size_t i) { return std::min(pen.width_px / 2, at(i) / 2); };
    phases.push_back({inset(0), false});
    for (std::size_t i = 0; i < k; i += 2) {
        phases.push_back({at(i) - 2 * inset(i), true});
        const double gap = at(i + 1) + inset(i) + (i + 2 < k ? inset(i + 2) : 0.0);
        phases.push_back({gap, false});
    }
    // the pattern starts again with the first dash's inset
    return DashWalk(std::move(phases));
}

}  // namespace

bool LineRaster::begin(QSize size) {
    count_ = 0;
    failed_ = false;
    width_ = height_ = 0;
    if (image_.size() != size || image_.format() != QImage::Format_ARGB32_Premultiplied) {
        image_ = QImage();  // the old image goes before the new one is made
        if (!size.isEmpty()) image_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
    }
    if (image_.isNull()) {
        failed_ = !size.isEmpty();
        return false;
    }
    image_.fill(0);
    width_ = size.width();
    height_ = size.height();
    return true;
}

void LineRaster::add(const double* x, const double* y, std::size_t n, const PixelMap& map, const RasterPen& pen) {
    if (failed_ || width_ <= 0 || height_ <= 0 || n < 2 || !(pen.width_px > 0)) return;
    try {
        if (count_ == curves_.size()) curves_.emplace_back();
        Curve& c = curves_[count_];
        c.x = x;
        c.y = y;
        c.n = n;
        c.map = map;
        c.pen = pen;
        c.dashes = dash_walk(pen);
        c.spans.assign(static_cast<std::size_t>(width_ + 2 * kPad), Span{kEmptyLo, kEmptyHi, kEmptyLo, 0, kEmptyHi, 0});
        c.first = INT_MAX;
        c.last = -1;
        ++count_;
    } catch (const std::bad_alloc&) {
        failed_ = true;
    }
}

const QImage& LineRaster::finish() {
    if (failed_) {
        count_ = 0;
        ++failed_batches_;
        image_ = QImage();  // nothing of a batch that could not be drawn whole
        return image_;
    }
    std::size_t points = 0;
    for (std::size_t i = 0; i < count_; ++i) points += curves_[i].n;
    const bool parallel = points >= kParallelPoints;
    bits_ = image_.bits();  // once: the strips write their own columns of it
    stride_ = image_.bytesPerLine();
    for_each_index(static_cast<int>(count_), parallel, [this](int i) { trace(curves_[static_cast<std::size_t>(i)]); });
    // Strips of columns, each drawn with every curve in order.
    const int strips = parallel ? std::min(width_, 4 * (workers().maxThreadCount() + 1)) : 1;
    const int strip = (width_ + strips - 1) / std::max(1, strips);
    for_each_index(strips, parallel, [&](int s) {
        const int from = s * strip, to = std::min(width_, from + strip) - 1;
        for (std::size_t i = 0; i < count_; ++i) cover(curves_[i], from, to);
    });
    count_ = 0;
    return image_;
}

void LineRaster::trace(Curve& c) const {
    Span* spans = c.spans.data();
    int first = INT_MAX, last = -1;
    const int columns = width_ + kPad;  // the kept columns run from -kPad to columns - 1
    // The piece from (xa, a) to (xb, b), xa <= xb, lies in `column`.
    auto extend = [&](int column, double xa, double a, double xb, double b) {
        const int i = column + kPad;
        Span& s = spans[i];
        const float lo = static_cast<float>(a < b ? a : b), hi = static_cast<float>(a < b ? b : a);
        if (lo < s.lo) s.lo = lo;
        if (hi > s.hi) s.hi = hi;
        if (xa < s.xs) {
            s.xs = static_cast<float>(xa);
            s.ys = static_cast<float>(a);
        }
        if (xb > s.xe) {
            s.xe = static_cast<float>(xb);
            s.ye = static_cast<float>(b);
        }
        if (i < first) first = i;
        if (i > last) last = i;
    };
    // A segment widens the stretch of every column it crosses by its part there.
    auto segment = [&](double x0, double y0, double x1, double y1) {
        if (x0 > x1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        const int c0 = pixel_floor(x0), c1 = pixel_floor(x1);
        if (c1 < -kPad || c0 >= columns) return;
        if (c0 == c1) {  // the common case: both ends in one column
            extend(c0, x0, y0, x1, y1);
            return;
        }
        const double slope = (y1 - y0) / (x1 - x0);
        const int from = std::max(c0, -kPad), to = std::min(c1, columns - 1);
        for (int col = from; col <= to; ++col) {
            const double xs = std::max(x0, double(col)), xe = std::min(x1, double(col) + 1);
            extend(col, xs, y0 + (xs - x0) * slope, xe, y0 + (xe - x0) * slope);
        }
    };

    // Long dashed segments are walked as far as they show: the kept columns,
    // and rows to beyond the widest pen's reach above and below the image.
    // Solid ones cost only the columns they cross, but ends far above or
    // below lose their place in the stretches' floats: those are cut to the
    // box too.
    const ClipBox box{-kPad - 1.0, -kPad - 1.0, double(columns) + 1, double(height_ + kPad) + 1};
    constexpr double kFar = 1 << 16;  // beyond this many pixels, a float's step is above 1/128 px
    const double far_above = -kFar, far_below = height_ + kFar;
    const DashWalk& dashes = c.dashes;
    const bool dashed = dashes.usable();
    DashWalk::Place place = dashes.start();
    bool have_prev = false, p_far = false;
    double px = 0, py = 0;
    for (std::size_t i = 0; i < c.n; ++i) {
        const double qx = c.x[i] * c.map.sx + c.map.ox, qy = c.y[i] * c.map.sy + c.map.oy;
        if (!std::isfinite(qx) || !std::isfinite(qy)) {  // not finite in data, or beyond doubles in pixels
            have_prev = false;
            place = dashes.start();
            continue;
        }
        const bool q_far = !(qy >= far_above && qy <= far_below);
        if (have_prev) {
            Clipped part;
            if (dashed) dashes.segment(place, px, py, qx, qy, box, segment);
            else if (!(p_far | q_far)) segment(px, py, qx, qy);
            else if (clip_segment(px, py, qx, qy, box, part)) segment(part.ax, part.ay, part.bx, part.by);
        }
        px = qx;
        py = qy;
        p_far = q_far;
        have_prev = true;
    }
    c.first = first;
    c.last = last;
}

void LineRaster::cover(Curve& curve, int column_from, int column_to) {
    if (curve.last < curve.first) return;
    // A pixel is covered by r minus its distance to the nearest stretch
    // (clamped to 0…1): a line of the pen's width with a one-pixel soft edge.
    const RasterPen& pen = curve.pen;
    const float r = static_cast<float>(pen.width_px / 2 + 0.5);
    const int reach = std::min(kPad, std::max(0, static_cast<int>(std::ceil(r)) - 1));
    const Span* spans = curve.spans.data();
    const std::uint32_t src = qPremultiply(pen.colour);
    const bool opaque = (src >> 24) == 255;
    uchar* const bits = bits_;
    const qsizetype stride = stride_;
    // A pen narrower than a pixel covers at most its width of a pixel.
    const float peak = static_cast<float>(std::min(1.0, pen.width_px));
    auto blend = [&](int row, int column, std::uint32_t a) {
        auto* px = reinterpret_cast<std::uint32_t*>(bits + row * stride) + column;
        if (a == 255 && opaque) {
            *px = src;
            return;
        }
        const std::uint32_t s = a == 255 ? src : byte_mul(src, a);
        *px = s + byte_mul(*px, 255u - (s >> 24));
    };
    // Each column's piece as a segment from (ax, ay) to (ax + vx, ay + vy):
    // the straight piece, or the stretch upright at the column's middle.
    struct Piece {
        float ax, ay, vx, vy, inv_len2;
    };
    auto piece = [](const Span& s, int column) {
        Piece p;
        const float tol = 0.01f;
        if (s.lo >= std::min(s.ys, s.ye) - tol && s.hi <= std::max(s.ys, s.ye) + tol) {
            p = Piece{s.xs, s.ys, s.xe - s.xs, s.ye - s.ys, 0};
        } else {
            p = Piece{float(column) + 0.5f, s.lo, 0, s.hi - s.lo, 0};
        }
        const float len2 = p.vx * p.vx + p.vy * p.vy;
        p.inv_len2 = len2 > 0 ? 1 / len2 : 0;
        return p;
    };
    Piece near[2 * kPad + 1];
    const int c_from = std::max(column_from, curve.first - kPad - reach);
    const int c_to = std::min(column_to, curve.last - kPad + reach);
    for (int c = c_from; c <= c_to; ++c) {
        // The column's own piece first: where it covers fully, the others need no look.
        int count = 0;
        float ymin = kEmptyLo, ymax = kEmptyHi;
        for (int k = 0; k <= 2 * reach; ++k) {
            const int d = k == 0 ? 0 : (k % 2 ? -(k + 1) / 2 : k / 2);
            const Span& s = spans[c + kPad + d];
            if (s.lo > s.hi) continue;
            near[count++] = piece(s, c + d);
            ymin = std::min(ymin, s.lo);
            ymax = std::max(ymax, s.hi);
        }
        if (count == 0) continue;
        const int row_from = std::max(0, pixel_floor(ymin - r));
        const int row_to = std::min(height_ - 1, pixel_floor(ymax + r));
        const float xc = float(c) + 0.5f;
        const float full2 = r >= 1 ? (r - 1) * (r - 1) : -1.0f;  // within this, the cover is full
        // Where the own piece is upright, the rows it covers fully need no distances.
        int full_from = INT_MAX, full_to = INT_MIN;
        const Span& own = spans[c + kPad];
        if (r >= 1 && own.lo <= own.hi && near[0].vx == 0 && near[0].ax == xc) {
            full_from = pixel_floor(own.lo - (r - 1) - 0.5f) + 1;  // the first row whose centre is inside
            full_to = pixel_floor(own.hi + (r - 1) - 0.5f);
        }
        for (int row = row_from; row <= row_to; ++row) {
            if (row >= full_from && row <= full_to) {
                blend(row, c, 255);
                continue;
            }
            const float yc = float(row) + 0.5f;
            float d2 = kEmptyLo;
            for (int k = 0; k < count && d2 > full2; ++k) {
                const Piece& p = near[k];
                const float wx = xc - p.ax, wy = yc - p.ay;
                const float t = std::clamp((wx * p.vx + wy * p.vy) * p.inv_len2, 0.0f, 1.0f);
                const float dx = wx - t * p.vx, dy = wy - t * p.vy;
                d2 = std::min(d2, dx * dx + dy * dy);
            }
            const float cover = std::min(peak, r - std::sqrt(d2));
            if (cover <= 0) continue;
            const auto a = static_cast<std::uint32_t>(cover * 255.0f + 0.5f);
            if (a > 0) blend(row, c, std::min(a, 255u));
        }
    }
}
}  // namespace plotting

/*
 * Resamples tabulated series with cubic splines by finding one slope per sample point and
 * evaluating each piece from the values and slopes at its two ends. Factored depends on the
 * abscissas alone, so one factorisation serves every column. For three or more points, fill_rhs
 * writes the right-hand sides, Factored::solve turns them into slopes in the same buffer, and
 * evaluate reads them, in that order. spline_resample_into does this for many columns in parallel
 * and discards the slopes, whereas CubicSpline computes them in its constructor and keeps them.
 */
#include "core/lintoria/spline.h"

#include "core/network/network.h"
#include "core/support/errors.h"
#include "core/support/parallel.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace lintoria {

namespace {

using support::InvalidValueError;

bool finite(double v) { return std::isfinite(v); }
bool finite(const std::complex<double>& v) { return std::isfinite(v.real()) && std::isfinite(v.imag()); }

void check_x(std::span<const double> x) {
    // Two points are the least that form a piece, and the n - 1 and n - 2 used later would wrap
    // around for fewer.
    if (x.size() < 2) throw InvalidValueError(std::string("`x` must contain at least 2 elements."));
    for (double v : x)
        if (!std::isfinite(v)) throw InvalidValueError(std::string("`x` must contain only finite values."));
    // Equal neighbours are refused too, because the slopes divide by the interval widths and
    // piece() searches a sorted range.
    for (std::size_t i = 1; i < x.size(); ++i)
        if (!(x[i] > x[i - 1])) throw InvalidValueError(std::string("`x` must be strictly increasing sequence."));
}

template <class T>
void check_y(std::span<const T> y) {
    for (const T& v : y)
        if (!finite(v)) throw InvalidValueError(std::string("`y` must contain only finite values."));
}

// The slope system of the not-a-knot spline (n >= 3), factored with partial
// pivoting the way LAPACK's tridiagonal solver does it.
struct Factored {
    std::size_t n = 0;
    // After construction dl holds the elimination multipliers, and d, du and du2 hold the diagonal
    // and the two superdiagonals of the upper triangle. Row exchanges are what put entries into
    // du2.
    std::vector<double> dl, d, du, du2;
    std::vector<unsigned char> swapped;  // row i exchanged with row i + 1

    // Needs n >= 3; callers skip it for two points, where dx(n - 3) would be out of range.
    explicit Factored(std::span<const double> x) : n(x.size()) {
        dl.assign(n - 1, 0.0);
        d.assign(n, 0.0);
        du.assign(n - 1, 0.0);
        du2.assign(n > 2 ? n - 2 : 0, 0.0);
        swapped.assign(n - 1, 0);
        auto dx = [&](std::size_t i) { return x[i + 1] - x[i]; };
        if (n == 3) {
            // The first and last rows say that the mean of an interval's two end slopes equals its
            // secant slope, as for a parabola. With x = {0, 1, 3}: d = {1, 6, 1}, du = {1, 1}, dl
            // = {2, 1}.
            d = {1.0, 2.0 * (dx(0) + dx(1)), 1.0};
            du = {1.0, dx(0)};
            dl = {dx(1), 1.0};
        } else {
            // The end rows express a continuous third derivative across x[1] and, after the loop,
            // across x[n - 2]. fill_rhs scales its end rows to match, so the two must change
            // together.
            d[0] = dx(1);
            du[0] = x[2] - x[0];
            for (std::size_t i = 1; i + 1 < n; ++i) {
                d[i] = 2.0 * (dx(i - 1) + dx(i));
                du[i] = dx(i - 1);
                dl[i - 1] = dx(i);
            }
            d[n - 1] = dx(n - 3);
            dl[n - 2] = x[n - 1] - x[n - 3];
        }
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (std::abs(d[i]) >= std::abs(dl[i])) {
                // A zero d[i] here means dl[i] is zero too; the division is skipped and the check
                // after the loop throws.
                if (d[i] != 0.0) {
                    const double fact = dl[i] / d[i];
                    dl[i] = fact;
                    d[i + 1] -= fact * du[i];
                }
            } else {
                // With x = {0, 1, 3}, row 0 has |1| < |2| and is exchanged: fact = 0.5, d[0] = 2,
                // du[0] = 6, d[1] = 1 - 0.5 * 6 = -2, du2[0] = 1.
                const double fact = d[i] / dl[i];
                d[i] = dl[i];
                dl[i] = fact;
                const double temp = du[i];
                du[i] = d[i + 1];
                d[i + 1] = temp - fact * d[i + 1];
                // In the last step du[i + 1] would lie past the end, and there is no fill-in to
                // record.
                if (i + 2 < n) {
                    du2[i] = du[i + 1];
                    du[i + 1] = -fact * du[i + 1];
                }
                swapped[i] = 1;
            }
        }
        for (double v : d)
            if (v == 0.0) throw InvalidValueError(std::string("the spline system is singular"));
    }

    // Solves in place for the columns [c0, c1) of the row-major n x m block b.
    template <class T>
    void solve(T* b, std::size_t m, std::size_t c0, std::size_t c1) const {
        // Repeats on the right-hand sides the exchanges and eliminations that the constructor made
        // on the matrix, in the same order.
        for (std::size_t i = 0; i + 1 < n; ++i) {
            T* r0 = b + i * m;
            T* r1 = r0 + m;
            const double l = dl[i];
            if (!swapped[i]) {
                for (std::size_t c = c0; c < c1; ++c) r1[c] -= l * r0[c];
            } else {
                for (std::size_t c = c0; c < c1; ++c) {
                    const T t = r0[c] - l * r1[c];
                    r0[c] = r1[c];
                    r1[c] = t;
                }
            }
        }
        {
            // The last two rows have no du2 term, so they are solved before the loop that runs
            // from row n - 3 down to 0. For y = x * x at {0, 1, 3}, the right-hand sides 2, 18, 8
            // become 18, -7, 4.5 going forward and the slopes 0, 2, 6 going back.
            T* rl = b + (n - 1) * m;
            const double inv = 1.0 / d[n - 1];
            for (std::size_t c = c0; c < c1; ++c) rl[c] *= inv;
            T* rp = rl - m;
            const double dn = d[n - 2], un = du[n - 2];
            for (std::size_t c = c0; c < c1; ++c) rp[c] = (rp[c] - un * rl[c]) / dn;
        }
        for (std::size_t ii = n - 2; ii-- > 0;) {
            T* r = b + ii * m;
            const T* r1 = r + m;
            const T* r2 = r1 + m;
            const double di = d[ii], ui = du[ii], u2 = du2[ii];
            for (std::size_t c = c0; c < c1; ++c) r[c] = (r[c] - ui * r1[c] - u2 * r2[c]) / di;
        }
    }
};

// The slopes at the points for the columns [c0, c1), into s (row-major n x m).
template <class T>
void fill_rhs(std::span<const double> x, const T* y, std::size_t m, T* s, std::size_t c0, std::size_t c1) {
    // For two points s receives the finished slopes; otherwise it holds only right-hand sides
    // until Factored::solve has run over the same columns.
    const std::size_t n = x.size();
    auto dx = [&](std::size_t i) { return x[i + 1] - x[i]; };
    auto slope = [&](std::size_t i, std::size_t c) { return (y[(i + 1) * m + c] - y[i * m + c]) / dx(i); };
    if (n == 2) {
        for (std::size_t c = c0; c < c1; ++c) s[c] = s[m + c] = slope(0, c);
        return;
    }
    if (n == 3) {
        for (std::size_t c = c0; c < c1; ++c) {
            const T s0 = slope(0, c), s1 = slope(1, c);
            s[c] = 2.0 * s0;
            s[m + c] = 3.0 * (dx(0) * s1 + dx(1) * s0);
            s[2 * m + c] = 2.0 * s1;
        }
        return;
    }
    {
        const double d = x[2] - x[0], h0 = dx(0), h1 = dx(1);
        for (std::size_t c = c0; c < c1; ++c) s[c] = ((h0 + 2.0 * d) * h1 * slope(0, c) + h0 * h0 * slope(1, c)) / d;
    }
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double a = dx(i), b = dx(i - 1);
        T* r = s + i * m;
        for (std::size_t c = c0; c < c1; ++c) r[c] = 3.0 * (a * slope(i - 1, c) + b * slope(i, c));
    }
    {
        const double d = x[n - 1] - x[n - 3], h1 = dx(n - 2), h0 = dx(n - 3);
        T* r = s + (n - 1) * m;
        for (std::size_t c = c0; c < c1; ++c)
            r[c] = (h1 * h1 * slope(n - 3, c) + (2.0 * d + h1) * h0 * slope(n - 2, c)) / d;
    }
}

// The piece that serves xv: [x[i], x[i+1]), the first below and the last above.
std::size_t piece(std::span<const double> x, double xv) {
    const std::size_t n = x.size();
    // The negated comparison also sends NaN to piece 0, where evaluate then yields NaN.
    if (!(xv >= x[0])) return 0;
    if (xv >= x[n - 1]) return n - 2;
    // A target on an inner point belongs to the piece at its right: for x = {0, 1, 3} and xv = 1
    // the bound is index 2, giving piece 1.
    const auto it = std::upper_bound(x.begin(), x.end(), xv);
    return static_cast<std::size_t>(it - x.begin()) - 1;
}

template <class T>
void evaluate(std::span<const double> x, const T* y, const T* s, std::size_t m, std::span<const double> xt, T* out,
              std::size_t c0, std::size_t c1, const std::vector<std::size_t>& pieces) {
    for (std::size_t t = 0; t < xt.size(); ++t) {
        const std::size_t i = pieces[t];
        const double h = x[i + 1] - x[i];
        const double dt = xt[t] - x[i];
        const T* y0 = y + i * m;
        const T* y1 = y0 + m;
        const T* s0 = s + i * m;
        const T* s1 = s0 + m;
        T* o = out + t * m;
        for (std::size_t c = c0; c < c1; ++c) {
            // Builds the cubic in dt that matches both end values and both end slopes. For y = x *
            // x between 1 and 3: sl = 4, tt = 0, a = 0, b = 1, so dt = 1 gives (1 + 2) * 1 + 1 =
            // 4.
            const T sl = (y1[c] - y0[c]) / h;
            const T tt = (s0[c] + s1[c] - 2.0 * sl) / h;
            const T a = tt / h;
            const T b = (sl - s0[c]) / h - tt;
            o[c] = ((a * dt + b) * dt + s0[c]) * dt + y0[c];
        }
    }
}

template <class T>
void slopes_of(std::span<const double> x, const T* y, std::size_t m, std::size_t c0, std::size_t c1,
                         const Factored* f, std::vector<T>& s) {
    fill_rhs(x, y, m, s.data(), c0, c1);
    if (f) f->solve(s.data(), m, c0, c1);
}

}  // namespace

template <class T>
void spline_resample_into(std::span<const double> x, std::span<const T> y, std::size_t m, std::span<const double> xt, T* out) {
    check_x(x);
    if (y.size() != x.size() * m) throw InvalidValueError(std::string("`x` and `y` do not match in length."));
    check_y(y);
    const std::size_t n = x.size();
    std::unique_ptr<Factored> f;
    if (n >= 3) f = std::make_unique<Factored>(x);
    std::vector<std::size_t> pieces(xt.size());
    for (std::size_t t = 0; t < xt.size(); ++t) pieces[t] = piece(x, xt[t]);
    // The elements start uninitialised, so fill_rhs must write every row of a column before solve
    // reads it.
    std::vector<T, network::UninitAllocator<T>> s(n * m);
    // Columns are independent; each part solves and evaluates its own.
    const std::ptrdiff_t work_per_col = static_cast<std::ptrdiff_t>(n + xt.size());
    // Sizes a part at about 200000 units of work, counting n + xt.size() per column: 1000 per
    // column gives 200 columns.
    const std::ptrdiff_t min_cols = std::max<std::ptrdiff_t>(1, 200000 / std::max<std::ptrdiff_t>(1, work_per_col));
    support::parallel_for(static_cast<std::ptrdiff_t>(m), min_cols, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
        const std::size_t c0 = static_cast<std::size_t>(b), c1 = static_cast<std::size_t>(e);
        // Each part writes only columns [c0, c1) of s and out, so the parts share both buffers
        // without locking; everything else is read only.
        fill_rhs(x, y.data(), m, s.data(), c0, c1);
        if (f) f->solve(s.data(), m, c0, c1);
        evaluate(x, y.data(), s.data(), m, xt, out, c0, c1, pieces);
    });
}

template <class T>
std::vector<T> spline_resample(std::span<const double> x, std::span<const T> y, std::size_t m, std::span<const double> xt) {
    std::vector<T> out(xt.size() * m);
    spline_resample_into(x, y, m, xt, out.data());
    return out;
}

// The templates are defined in this source file, so other files can link only against the element
// types instantiated here.
template void spline_resample_into<double>(std::span<const double>, std::span<const double>, std::size_t,
                                           std::span<const double>, double*);
template void spline_resample_into<std::complex<double>>(std::span<const double>, std::span<const std::complex<double>>,
                                                         std::size_t, std::span<const double>, std::complex<double>*);
template std::vector<double> spline_resample<double>(std::span<const double>, std::span<const double>, std::size_t,
                                                     std::span<const double>);
template std::vector<std::complex<double>> spline_resample<std::complex<double>>(std::span<const double>,
                                                                                 std::span<const std::complex<double>>,
                                                                                 std::size_t, std::span<const double>);

CubicSpline::CubicSpline(std::span<const double> x, std::span<const double> y) : x_(x.begin(), x.end()), y_(y.begin(), y.end()) {
    check_x(x);
    if (y.size() != x.size()) throw InvalidValueError(std::string("`x` and `y` do not match in length."));
    check_y(y);
    // slopes_of writes through data(), so the vector must have its full size first.
    slopes_.assign(x.size(), 0.0);
    std::unique_ptr<Factored> f;
    if (x.size() >= 3) f = std::make_unique<Factored>(x);
    slopes_of(std::span<const double>(x_), y_.data(), 1, 0, 1, f.get(), slopes_);
}

double CubicSpline::operator()(double xv) const {
    double out = 0;
    std::vector<std::size_t> p{piece(x_, xv)};
    evaluate(std::span<const double>(x_), y_.data(), slopes_.data(), 1, std::span<const double>(&xv, 1), &out, 0, 1, p);
    return out;
}

std::vector<double> CubicSpline::operator()(std::span<const double> xv) const {
    std::vector<double> out(xv.size());
    std::vector<std::size_t> p(xv.size());
    for (std::size_t t = 0; t < xv.size(); ++t) p[t] = piece(x_, xv[t]);
    evaluate(std::span<const double>(x_), y_.data(), slopes_.data(), 1, xv, out.data(), 0, 1, p);
    return out;
}

}  // namespace lintoria

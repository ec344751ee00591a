#pragma once
// Cubic spline interpolation with not-a-knot end conditions: through two points
// the straight line, through three the parabola; beyond the ends the first and
// last cubic pieces are extended. The tridiagonal system is factored once per
// abscissa set (partial pivoting, O(n)) and solved for any number of series.

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace lintoria {

// Values of m series sampled at x (row-major n x m: y[r * m + c] is series c at
// x[r]), resampled at xt (row-major xt.size() x m). T is double or
// std::complex<double> (real and imaginary parts are independent splines).
// Throws InvalidValueError for fewer than two points, x not finite or not
// strictly increasing, or values that are not finite.
template <class T>
std::vector<T> spline_resample(std::span<const double> x, std::span<const T> y, std::size_t m,
                               std::span<const double> xt);
// The same into out (xt.size() * m elements, all written).
template <class T>
void spline_resample_into(std::span<const double> x, std::span<const T> y, std::size_t m, std::span<const double> xt,
                          T* out);

// One series, kept for repeated evaluation.
class CubicSpline {
public:
    CubicSpline(std::span<const double> x, std::span<const double> y);
    double operator()(double xv) const;
    std::vector<double> operator()(std::span<const double> xv) const;

private:
    std::vector<double> x_, y_, slopes_;
};

}  // namespace lintoria

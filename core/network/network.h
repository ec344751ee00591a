#pragma once
// The N-port network data set shared by the network tools, the charts and the
// network math: frequency points in Hz, one complex S-parameter matrix per point,
// reference impedances per port and point, a name. Read from and written to
// Touchstone (.sNp) files by touchstone.cpp.

#include <Eigen/Core>
#include <QString>
#include <QStringList>

#include <complex>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace network {

using Complex = std::complex<double>;
using Index = Eigen::Index;
// One per-frequency matrix, laid out like a slice of a parameter stack.
using Matrix = Eigen::Matrix<Complex, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using MatrixMap = Eigen::Map<Matrix>;
using ConstMatrixMap = Eigen::Map<const Matrix>;

// Large blocks come from the operating system on huge pages where it offers
// them: first touching 40 MB of small pages costs more than the maths on it.
void* allocate_large(std::size_t bytes);
void free_large(void* p, std::size_t bytes);
inline constexpr std::size_t kLargeBlock = std::size_t{4} << 20;

// An allocator that leaves new elements uninitialised (their writers fill
// them) and takes large blocks from allocate_large.
template <class T>
struct UninitAllocator : std::allocator<T> {
    using value_type = T;
    T* allocate(std::size_t n) {
        if (n * sizeof(T) >= kLargeBlock) return static_cast<T*>(allocate_large(n * sizeof(T)));
        return std::allocator<T>::allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) >= kLargeBlock) free_large(p, n * sizeof(T));
        else std::allocator<T>::deallocate(p, n);
    }
    template <class U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <class U>
    UninitAllocator(const UninitAllocator<U>&) noexcept {}
    template <class U>
    void construct(U*) noexcept {}
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    friend bool operator==(const UninitAllocator&, const UninitAllocator&) { return true; }
};
using ComplexBuffer = std::vector<Complex, UninitAllocator<Complex>>;

// A dense row-major complex array of any rank. Parameter stacks have rank 3,
// shape (F, N, N), element (k, i, j) = S(i+1)(j+1) at frequency point k;
// reference impedance tables have rank 2, shape (F, N).
class ComplexArray {
public:
    ComplexArray() = default;
    // Zero-filled array of the given shape.
    explicit ComplexArray(std::vector<Index> shape);
    ComplexArray(std::vector<Index> shape, ComplexBuffer data);  // sizes must agree
    // An array whose elements the caller must all write.
    static ComplexArray uninitialized(std::vector<Index> shape);
    static ComplexArray stack(Index n_freqs, Index n_ports) { return ComplexArray({n_freqs, n_ports, n_ports}); }

    const std::vector<Index>& shape() const { return shape_; }
    Index rank() const { return static_cast<Index>(shape_.size()); }
    Index dim(Index d) const { return shape_[static_cast<std::size_t>(d)]; }
    Index size() const { return static_cast<Index>(data_.size()); }
    bool empty() const { return data_.empty(); }

    Complex* data() { return data_.data(); }
    const Complex* data() const { return data_.data(); }
    ComplexBuffer& values() { return data_; }
    const ComplexBuffer& values() const { return data_; }

    // Rank-3 access.
    Complex& operator()(Index k, Index i, Index j) { return data_[static_cast<std::size_t>((k * shape_[1] + i) * shape_[2] + j)]; }
    const Complex& operator()(Index k, Index i, Index j) const { return data_[static_cast<std::size_t>((k * shape_[1] + i) * shape_[2] + j)]; }
    // Rank-2 access.
    Complex& operator()(Index k, Index i) { return data_[static_cast<std::size_t>(k * shape_[1] + i)]; }
    const Complex& operator()(Index k, Index i) const { return data_[static_cast<std::size_t>(k * shape_[1] + i)]; }

    // The matrix at point k of a rank-3 array, as a view.
    MatrixMap matrix(Index k) { return MatrixMap(data() + k * shape_[1] * shape_[2], shape_[1], shape_[2]); }
    ConstMatrixMap matrix(Index k) const { return ConstMatrixMap(data() + k * shape_[1] * shape_[2], shape_[1], shape_[2]); }

    // "(201, 3, 3)", as shapes are quoted in messages.
    QString shape_text() const;

    bool operator==(const ComplexArray&) const = default;

private:
    std::vector<Index> shape_;
    ComplexBuffer data_;
};

// A frequency axis; the points are kept in Hz.
class Frequency {
public:
    Frequency() = default;
    // The axis of the given values in `unit` ("Hz", "kHz", "MHz", "GHz", any letter case).
    static Frequency from_f(std::vector<double> values, const QString& unit = QStringLiteral("Hz"));

    const std::vector<double>& f() const { return f_; }
    Index size() const { return static_cast<Index>(f_.size()); }
    Frequency copy() const { return *this; }

    bool operator==(const Frequency&) const = default;

private:
    std::vector<double> f_;
};

// One row of the noise block of a two-port file.
struct NoisePoint {
    double f_hz = 0.0;
    double nf_min_db = 0.0;
    Complex gamma_opt;       // optimum source reflection coefficient
    double rn = 0.0;         // effective noise resistance, normalised to the reference
    bool operator==(const NoisePoint&) const = default;
};

class Network {
public:
    Network() = default;
    // From named values. `s` has shape (F, N, N) with F = frequency.size(); a single
    // z0 applies to every port and point; a z0 table has shape (F, N).
    Network(Frequency frequency, ComplexArray s, Complex z0, QString name = {});
    Network(Frequency frequency, ComplexArray s, ComplexArray z0, QString name = {});
    Network(Frequency frequency, ComplexArray s, std::optional<ComplexArray> z0, QString name = {});

    // Reads the Touchstone file at `path` (see touchstone.h).
    static Network from_file(const QString& path);

    // The frequency points in Hz.
    const std::vector<double>& f() const { return frequency.f(); }
    Index n_freqs() const { return frequency.size(); }
    int number_of_ports() const { return s.rank() == 3 ? static_cast<int>(s.dim(1)) : 0; }
    int nports() const { return number_of_ports(); }

    // The reference impedance of port p at point k (50 ohm when none is set).
    Complex z0_at(Index k, Index p) const { return z0 ? (*z0)(k, p) : Complex(50.0, 0.0); }

    Network copy() const { return *this; }
    // Writes the data set as a Touchstone file at exactly `filename`, with
    // `comment_lines` as "! " comment lines at its head.
    void write_touchstone(const QString& filename, const QStringList& comment_lines = {}) const;

    Frequency frequency;
    ComplexArray s;                   // (F, N, N)
    std::optional<ComplexArray> z0;   // (F, N), or none
    QString name;                     // empty when the set has no name
    std::vector<NoisePoint> noise;    // the noise block of a two-port file, in Hz

    bool operator==(const Network&) const = default;
};

// A reference impedance as messages show it: "50.0 Ω", "(50.0+1.0j) Ω".
QString impedance_text(Complex z);

}  // namespace network

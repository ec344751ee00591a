/*
 * Implements the storage, frequency axis, shape checks and impedance text of the N-port data set.
 * ComplexArray keeps its elements in a ComplexBuffer, which takes blocks of kLargeBlock bytes or
 * more from allocate_large and returns them through free_large. The Network constructors that take
 * data all end in the one with an optional z0 table, which holds the shape checks. Reading and
 * writing files is handed to the Touchstone functions.
 */
#include "core/network/network.h"

#include "core/network/touchstone.h"
#include "core/support/errors.h"
#include "core/support/pyformat.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <new>

namespace network {

void* allocate_large(std::size_t bytes) {
#ifdef __linux__
    constexpr std::size_t huge = std::size_t{2} << 20;
    // The size is rounded up to whole 2 MiB units, and one unit more is mapped so that an aligned
    // start must exist inside. A 5 MiB request gives size = 6 MiB and maps 8 MiB; if the mapping
    // starts 0.5 MiB past a boundary, 1.5 MiB is returned at the front and 0.5 MiB at the back.
    const std::size_t size = (bytes + huge - 1) / huge * huge;
    void* raw = mmap(nullptr, size + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    // Keep exactly [aligned, aligned + size): the ends are given back.
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (base + huge - 1) / huge * huge;
    if (aligned > base) munmap(raw, aligned - base);
    const std::uintptr_t tail = base + size + huge - (aligned + size);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
    // This is only advice, so its result is ignored: if it is refused, the block still works on
    // ordinary pages.
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
#else
    return ::operator new(bytes);
#endif
}

void free_large(void* p, std::size_t bytes) {
#ifdef __linux__
    constexpr std::size_t huge = std::size_t{2} << 20;
    // Repeats the rounding of allocate_large to find the mapped length, so bytes must be the count
    // that was requested there.
    munmap(p, (bytes + huge - 1) / huge * huge);
#else
    ::operator delete(p);
#endif
}

namespace {

Index product(const std::vector<Index>& shape) {
    // An empty shape therefore counts as one element, while a zero dimension gives none.
    Index n = 1;
    for (Index d : shape) {
        if (d < 0) throw support::InvalidValueError(std::string("negative dimensions are not allowed"));
        n *= d;
    }
    return n;
}

}  // namespace

ComplexArray::ComplexArray(std::vector<Index> shape)
    : shape_(std::move(shape)), data_(static_cast<std::size_t>(product(shape_))) {
    // The buffer's allocator leaves new elements unset, so the zeros have to be written
    // explicitly.
    std::fill(data_.begin(), data_.end(), Complex(0.0, 0.0));
}

ComplexArray ComplexArray::uninitialized(std::vector<Index> shape) {
    ComplexArray a;
    // The size is computed before shape is moved from, and resize leaves the new elements unset.
    a.data_.resize(static_cast<std::size_t>(product(shape)));
    a.shape_ = std::move(shape);
    return a;
}

ComplexArray::ComplexArray(std::vector<Index> shape, ComplexBuffer data)
    : shape_(std::move(shape)), data_(std::move(data)) {
    if (product(shape_) != static_cast<Index>(data_.size()))
        throw support::InvalidValueError(std::string("array data does not fit its shape"));
}

QString ComplexArray::shape_text() const {
    QStringList parts;
    for (Index d : shape_) parts << support::int_text(d);
    return support::repr_tuple(parts);
}

Frequency Frequency::from_f(std::vector<double> values, const QString& unit) {
    const QString u = unit.toLower();
    double scale = 1.0;
    if (u == QLatin1String("hz")) scale = 1.0;
    else if (u == QLatin1String("khz")) scale = 1e3;
    else if (u == QLatin1String("mhz")) scale = 1e6;
    else if (u == QLatin1String("ghz")) scale = 1e9;
    else throw support::InvalidValueError(QStringLiteral("unknown frequency unit ") + support::repr_text(unit));
    Frequency fr;
    fr.f_ = std::move(values);
    if (scale != 1.0)
        for (double& v : fr.f_) v *= scale;
    return fr;
}

Network::Network(Frequency frequency_, ComplexArray s_, Complex z0_, QString name_)
    : Network(std::move(frequency_), std::move(s_), std::optional<ComplexArray>(), std::move(name_)) {
    // The delegated constructor has already checked s against the frequency axis, so these counts
    // give a table of the right shape to fill with the single impedance.
    const Index f = n_freqs(), n = number_of_ports();
    ComplexArray table({f, n});
    for (Complex& v : table.values()) v = z0_;
    z0 = std::move(table);
}

Network::Network(Frequency frequency_, ComplexArray s_, ComplexArray z0_, QString name_)
    : Network(std::move(frequency_), std::move(s_), std::optional<ComplexArray>(std::move(z0_)), std::move(name_)) {}

Network::Network(Frequency frequency_, ComplexArray s_, std::optional<ComplexArray> z0_, QString name_)
    : frequency(std::move(frequency_)), s(std::move(s_)), z0(std::move(z0_)), name(std::move(name_)) {
    // The rank is tested first because dim() indexes the shape without a bounds check; the z0 test
    // keeps the same order.
    if (s.rank() != 3 || s.dim(1) != s.dim(2))
        throw support::InvalidValueError(QStringLiteral("S-parameter data must have the shape (F, N, N), not ") + s.shape_text());
    if (s.dim(0) != frequency.size())
        throw support::InvalidValueError(QStringLiteral("S-parameter data has ") + support::int_text(s.dim(0)) +
                                         QStringLiteral(" frequency points, the frequency axis ") +
                                         support::int_text(frequency.size()));
    if (z0 && (z0->rank() != 2 || z0->dim(0) != s.dim(0) || z0->dim(1) != s.dim(1)))
        throw support::InvalidValueError(QStringLiteral("reference impedances must have the shape (") +
                                         support::int_text(s.dim(0)) + QStringLiteral(", ") +
                                         support::int_text(s.dim(1)) + QStringLiteral("), not ") + z0->shape_text());
}

Network Network::from_file(const QString& path) { return read_touchstone(path); }

void Network::write_touchstone(const QString& filename, const QStringList& comment_lines) const {
    // The qualifier is needed because the member of the same name hides the namespace function.
    network::write_touchstone(*this, filename, comment_lines);
}

QString impedance_text(Complex z) {
    if (z.imag() == 0.0) return support::number_text(z.real()) + QStringLiteral(" Ω");
    // The sign is written separately from the absolute value, so an imaginary part of -1 reads
    // "-1.0j" and not "+-1.0j".
    return QStringLiteral("(") + support::number_text(z.real()) + (z.imag() < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
           support::number_text(std::abs(z.imag())) + QStringLiteral("j) Ω");
}

}  // namespace network

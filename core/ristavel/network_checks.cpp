/*
 * Refuses networks whose values would make wave calculations meaningless, and builds the labels
 * used in those refusals. The impedance checks work on one value per port: port_references
 * collapses the frequency axis, check_junction compares slices of two such lists, and
 * reference_table expands a list back to one row per frequency.
 */
#include "core/ristavel/network_checks.h"

#include "core/support/errors.h"
#include "core/support/pyformat.h"

#include <QStringList>

#include <cmath>

namespace ristavel {

using network::Complex;
using network::ComplexArray;
using network::Index;
using network::Network;
using support::InvalidValueError;

namespace {

// Both parts must be finite, since either one alone can carry a NaN or an infinity.
bool finite(const Complex& v) { return std::isfinite(v.real()) && std::isfinite(v.imag()); }

QString side_text(const std::vector<Complex>& refs, int first, int count) {
    QStringList items;
    for (int p = first; p < first + count; ++p) items << network::impedance_text(refs[static_cast<std::size_t>(p)]);
    return items.join(QStringLiteral(", "));
}

}  // namespace

QString network_label(const Network& net, const QString& role, int position) {
    QString label = role;
    if (!net.name.isEmpty()) label += QStringLiteral(" ") + support::repr_text(net.name);
    if (position > 0) label += QStringLiteral("（第 ") + support::int_text(position) + QStringLiteral(" 个）");
    return label;
}

void check_finite(const Network& net, const QString& label) {
    for (const Complex& v : net.s.values())
        if (!finite(v)) throw InvalidValueError(label + QStringLiteral("的 S 参数含有非有限值（NaN 或无穷大），无法计算"));
    // Impedances are optional; without a table there is nothing to test.
    if (net.z0)
        for (const Complex& v : net.z0->values())
            if (!finite(v)) throw InvalidValueError(label + QStringLiteral("的参考阻抗含有非有限值（NaN 或无穷大），无法计算"));
}

std::vector<Complex> port_references(const Network& net, const Perm& perm, const QString& label) {
    const int n = net.number_of_ports();
    std::vector<Complex> refs(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        // Entry k of the result belongs to port perm[k], so with perm [2, 0, 3, 1] the first entry
        // is the impedance of port 2. The permutation is used unchecked and must hold n valid
        // indices when it is not empty.
        const Index p = perm.empty() ? k : perm[static_cast<std::size_t>(k)];
        const Complex first = net.z0_at(0, p);
        for (Index f = 1; f < net.n_freqs(); ++f)
            if (net.z0_at(f, p) != first)
                throw InvalidValueError(label + QStringLiteral("的参考阻抗随频率变化，无法计算"));
        refs[static_cast<std::size_t>(k)] = first;
    }
    return refs;
}

void check_junction(const std::vector<Complex>& a, int a_first, const QString& a_side, const std::vector<Complex>& b,
                    int b_first, const QString& b_side, int count) {
    // Equality is exact, without tolerance. With a_first = 2, b_first = 0 and count = 2, a[2]
    // meets b[0] and a[3] meets b[1]; one mismatch prints both sides in full.
    for (int i = 0; i < count; ++i)
        if (a[static_cast<std::size_t>(a_first + i)] != b[static_cast<std::size_t>(b_first + i)])
            throw InvalidValueError(a_side + QStringLiteral("与") + b_side + QStringLiteral("的参考阻抗不同（") +
                                    side_text(a, a_first, count) + QStringLiteral(" 与 ") + side_text(b, b_first, count) +
                                    QStringLiteral("），请先把它们换算到相同的参考阻抗"));
}

ComplexArray reference_table(const std::vector<Complex>& refs, Index n_freqs) {
    const Index n = static_cast<Index>(refs.size());
    ComplexArray table({n_freqs, n});
    for (Index k = 0; k < n_freqs; ++k)
        for (Index p = 0; p < n; ++p) table(k, p) = refs[static_cast<std::size_t>(p)];
    return table;
}

}  // namespace ristavel

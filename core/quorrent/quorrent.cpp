/*
 * Changes single-ended S parameters into differential and common modes, cuts one mode block out of
 * such a result, and renumbers ports. Both conversions check the port count and the pair indices,
 * then share convert, which applies one orthonormal transform at each frequency and takes the new
 * impedances from mixed_mode_references. Block extraction relies on the interleaved order convert
 * produces, differential before common within each pair, and gets its index lists from
 * mm_block_ports. Input networks are left unchanged: results are new networks with their own
 * frequency copy, and unusable arguments raise InvalidValueError.
 */
#include "core/quorrent/quorrent.h"

#include "core/support/errors.h"
#include "core/support/pyformat.h"
#include "core/support/text.h"

#include <algorithm>
#include <cmath>

namespace quorrent {

using network::Complex;
using network::ComplexArray;
using network::Index;
using network::Matrix;
using network::Network;
using support::InvalidValueError;

namespace {

QString num(long long v) { return support::int_text(v); }

// The references of the mixed-mode ports [D1, C1, D2, C2, ...] of the pairs
// (idx[0], idx[1]), (idx[2], idx[3]), ...: a pair whose lines share the
// reference Z gives its differential mode 2Z and its common mode Z/2. The
// conversion holds only for such pairs; others are refused.
ComplexArray mixed_mode_references(const Network& net, const std::vector<int>& idx) {
    const Index f = net.n_freqs(), n = static_cast<Index>(idx.size());
    ComplexArray z0({f, n});
    for (Index p = 0; p + 1 < n; p += 2) {
        const int pos = idx[static_cast<std::size_t>(p)], neg = idx[static_cast<std::size_t>(p + 1)];
        for (Index k = 0; k < f; ++k) {
            const Complex z = net.z0_at(k, pos), zn = net.z0_at(k, neg);
            // The comparison is exact and runs at every frequency, so a single differing point
            // refuses the whole conversion.
            if (z != zn)
                throw InvalidValueError(QStringLiteral("差分对 (") + num(pos) + QStringLiteral(", ") + num(neg) +
                                        QStringLiteral(") 的两个端口参考阻抗不同（") + network::impedance_text(z) + QStringLiteral(" 与 ") +
                                        network::impedance_text(zn) + QStringLiteral("），无法换算为混合模式"));
            // With Z = 50 on both lines, column p (differential) becomes 100 and column p + 1
            // (common) becomes 25.
            z0(k, p) = 2.0 * z;
            z0(k, p + 1) = z / 2.0;
        }
    }
    return z0;
}

QString name_or_default(const Network& net) { return net.name.isEmpty() ? QStringLiteral("network") : net.name; }

// M * S' * M^H at every point, S'(a, b) = S(idx[a], idx[b]).
Network convert(const Network& net, const std::vector<int>& idx) {
    const Index n = static_cast<Index>(idx.size()), f = net.n_freqs();
    // This factor gives the rows of M unit length; they are also orthogonal, so M^H is the inverse
    // of M and the transform keeps total wave power.
    const double h = 1.0 / std::sqrt(2.0);
    Matrix m = Matrix::Zero(n, n);
    // Each pair fills its own 2 x 2 diagonal block: row 2p is the difference (h, -h), row 2p + 1
    // the sum (h, h). For one pair with S11 = S22 = 0.1 and S12 = S21 = 0.3, the differential
    // entry is (0.1 - 0.3 - 0.3 + 0.1) / 2 = -0.2 and the common entry (0.1 + 0.3 + 0.3 + 0.1) / 2
    // = 0.4.
    for (Index p = 0; p < n / 2; ++p) {
        m(2 * p, 2 * p) = h;
        m(2 * p, 2 * p + 1) = -h;
        m(2 * p + 1, 2 * p) = h;
        m(2 * p + 1, 2 * p + 1) = h;
    }
    const Matrix mh = m.adjoint();
    ComplexArray s({f, n, n});
    Matrix sp(n, n), tmp(n, n);
    for (Index k = 0; k < f; ++k) {
        // Gathering by idx puts the lines of each pair side by side, positive first, which is the
        // layout M expects whatever the port numbering of the input.
        for (Index a = 0; a < n; ++a)
            for (Index b = 0; b < n; ++b) sp(a, b) = net.s(k, idx[static_cast<std::size_t>(a)], idx[static_cast<std::size_t>(b)]);
        // Two steps through tmp let both products be written directly: neither destination is one
        // of its own operands, which noalias requires.
        tmp.noalias() = m * sp;
        s.matrix(k).noalias() = tmp * mh;
    }
    Network out(net.frequency.copy(), std::move(s), mixed_mode_references(net, idx));
    out.name = name_or_default(net) + QStringLiteral("_mm");
    return out;
}

}  // namespace

Network se4p_to_mixedmode(const Network& net, PortPair p1, PortPair p2) {
    if (net.number_of_ports() != 4)
        throw InvalidValueError(QStringLiteral("se4p_to_mixedmode 仅支持 4 端口网络，当前端口数: ") + num(net.number_of_ports()));
    const std::vector<int> idx{p1.first, p1.second, p2.first, p2.second};
    // A sorted copy brings equal indices together, while idx keeps the caller's order for the
    // message. Pairs (0, 1) and (1, 3) sort to 0, 1, 1, 3 and are refused.
    std::vector<int> sorted = idx;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        QStringList items;
        for (int i : idx) items << num(i);
        throw InvalidValueError(QStringLiteral("端口索引不能重复: ") + support::repr_list(items));
    }
    // convert indexes the S matrix with these values unchecked, so the range has to be settled
    // here.
    for (int i : idx)
        if (i < 0 || i >= 4) throw InvalidValueError(QStringLiteral("端口索引 ") + num(i) + QStringLiteral(" 超出范围 (0~3)"));
    return convert(net, idx);
}

Network se2p_to_mixedmode(const Network& net, PortPair pair) {
    if (net.number_of_ports() != 2)
        throw InvalidValueError(QStringLiteral("se2p_to_mixedmode 仅支持 2 端口网络，当前端口数: ") + num(net.number_of_ports()));
    if (pair.first == pair.second)
        throw InvalidValueError(QStringLiteral("端口索引不能重复: ") + support::repr_tuple({num(pair.first), num(pair.second)}));
    for (int i : {pair.first, pair.second})
        if (i < 0 || i >= 2) throw InvalidValueError(QStringLiteral("端口索引 ") + num(i) + QStringLiteral(" 超出范围 (0~1)"));
    return convert(net, {pair.first, pair.second});
}

BlockPorts mm_block_ports(int n, const QString& block) {
    if (n != 2 && n != 4) throw InvalidValueError(QStringLiteral("输入必须是 2 端口或 4 端口混合模式网络"));
    // The stripped, lower-case key is used both for the lookup and in the error message, so " DC "
    // is looked up and reported as "dc".
    const QString key = support::py_strip(block).toLower();
    struct Entry {
        const char* key;
        BlockPorts ports;
    };
    // The first letter picks the rows and the second the columns. Differential modes sit at even
    // indices and common modes at odd ones, so "dc" on four ports takes rows 0, 2 and columns 1,
    // 3.
    const std::vector<Entry> table4{{"dd", {{0, 2}, {0, 2}}}, {"cc", {{1, 3}, {1, 3}}}, {"dc", {{0, 2}, {1, 3}}}, {"cd", {{1, 3}, {0, 2}}}};
    const std::vector<Entry> table2{{"dd", {{0}, {0}}}, {"cc", {{1}, {1}}}, {"dc", {{0}, {1}}}, {"cd", {{1}, {0}}}};
    const std::vector<Entry>& table = n == 4 ? table4 : table2;
    for (const Entry& e : table)
        if (key == QLatin1String(e.key)) return e.ports;
    QStringList keys;
    for (const Entry& e : table) keys << QString::fromLatin1(e.key);
    throw InvalidValueError(QStringLiteral("不支持的子块 '") + key + QStringLiteral("'，可选: ") + support::repr_text_list(keys));
}

Network extract_mm_block(const Network& mm, const QString& block) {
    // The lookup also refuses port counts other than 2 and 4, so the indices it returns fit the
    // network read below.
    const BlockPorts ports = mm_block_ports(mm.number_of_ports(), block);
    const Index f = mm.n_freqs(), m = static_cast<Index>(ports.rows.size());
    ComplexArray s({f, m, m});
    ComplexArray z0({f, m});
    for (Index k = 0; k < f; ++k)
        for (Index a = 0; a < m; ++a) {
            for (Index b = 0; b < m; ++b)
                s(k, a, b) = mm.s(k, ports.rows[static_cast<std::size_t>(a)], ports.cols[static_cast<std::size_t>(b)]);
            z0(k, a) = mm.z0_at(k, ports.rows[static_cast<std::size_t>(a)]);
        }
    Network out(mm.frequency.copy(), std::move(s), std::move(z0));
    // The suffix is built from the caller's text, not the table key: a network named "a_mm" with
    // block " dd " becomes "a_mm_DD".
    out.name = name_or_default(mm) + QStringLiteral("_") + support::py_strip(block).toUpper();
    return out;
}

Network reorder_ports(const Network& net, const std::vector<int>& perm) {
    const int n = net.number_of_ports();
    if (static_cast<int>(perm.size()) != n)
        throw InvalidValueError(QStringLiteral("排列长度 ") + num(static_cast<long long>(perm.size())) + QStringLiteral(" 与端口数 ") +
                                num(n) + QStringLiteral(" 不符"));
    // The length is already known to match, so indexing sorted up to n - 1 stays in bounds. A
    // permutation sorts to exactly 0, 1, ..., n - 1; [0, 2, 2, 3] fails at i = 1, where 2 stands.
    std::vector<int> sorted = perm;
    std::sort(sorted.begin(), sorted.end());
    bool ok = true;
    for (int i = 0; i < n; ++i) ok = ok && sorted[static_cast<std::size_t>(i)] == i;
    if (!ok) {
        QStringList items;
        // Messages count ports from 1. Widening before the addition keeps the largest int from
        // overflowing.
        for (int p : perm) items << num(static_cast<long long>(p) + 1);
        throw InvalidValueError(QStringLiteral("排列 ") + support::repr_list(items) + QStringLiteral(" 不是合法置换（应包含 1~") + num(n) +
                                QStringLiteral(" 各一次）"));
    }
    const Index f = net.n_freqs();
    ComplexArray s({f, n, n});
    for (Index k = 0; k < f; ++k)
        for (Index a = 0; a < n; ++a)
            for (Index b = 0; b < n; ++b) s(k, a, b) = net.s(k, perm[static_cast<std::size_t>(a)], perm[static_cast<std::size_t>(b)]);
    // Absent impedances stay absent, so the result does not gain an explicit table that the input
    // never had.
    std::optional<ComplexArray> z0;
    if (net.z0) {
        z0 = ComplexArray({f, n});
        for (Index k = 0; k < f; ++k)
            for (Index a = 0; a < n; ++a) (*z0)(k, a) = (*net.z0)(k, perm[static_cast<std::size_t>(a)]);
    }
    return Network(net.frequency.copy(), std::move(s), std::move(z0), net.name);
}

}  // namespace quorrent

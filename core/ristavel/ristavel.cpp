/*
 * Converts stacks of S matrices to chain (T) matrices and back, and cascades networks directly in
 * S parameters. Matrices are handled as four n x n blocks, with side 1 in the first half of the
 * ports and side 2 in the second, which is why port counts must be even. A cascade validates and
 * labels its inputs, permutes four-port networks into that layout, aligns the frequencies, then
 * folds the chain with star_point while next_error_bound tracks the rounding error. Each parallel
 * part owns a Workspace; failures meet in an atomic and are thrown after the loop.
 */
#include "core/ristavel/ristavel.h"

#include "core/support/errors.h"
#include "core/support/parallel.h"
#include "core/support/pyformat.h"

#include <atomic>
#include <cmath>

namespace ristavel {

using network::Complex;
using network::ComplexArray;
using network::Index;
using network::Matrix;
using network::Network;
using support::InvalidValueError;

namespace {

// Points per part when a stack is split over threads.
constexpr std::ptrdiff_t kChunk = 128;

// The unit roundoff of double arithmetic.
constexpr double kUnitRoundoff = 0x1p-53;

QString num(long long v) { return support::int_text(v); }

void check_stack(const ComplexArray& a, const char* letter) {
    const QString l = QString::fromLatin1(letter);
    if (a.rank() != 3)
        throw InvalidValueError(l + QStringLiteral(" 矩阵必须是三维数组 (n_freqs, n_ports, n_ports)，当前为 ") + num(a.rank()) +
                                QStringLiteral(" 维"));
    // The size must be even because the kernels split each matrix into halves: 4 ports give 2 x 2
    // blocks.
    const Index n = a.dim(1);
    if (n % 2 != 0 || a.dim(2) != n)
        throw InvalidValueError(l + QStringLiteral(" 矩阵端口数必须为偶数且行列数相等，当前形状为 ") + a.shape_text());
}

// Inverts the n x n block at (row, col) of m into ws.inv1; true when it is
// regular and its inverse is as accurate as ACCURACY_LIMIT asks.
bool invert_block(const Eigen::Ref<const Matrix>& m, Index row, Index col, Workspace& ws) {
    // A singular block yields an infinite condition number, hence an infinite error, and so fails
    // the comparison without a separate test.
    const double condition = invert_with_condition(m.block(row, col, ws.n, ws.n), ws.inv1, ws.pivots);
    return inversion_error(condition, ws.n) <= ACCURACY_LIMIT;
}

bool s_to_t_point(const Eigen::Ref<const Matrix>& s, Eigen::Ref<Matrix> t, Workspace& ws) {
    const Index n = ws.n;
    // Only S21 is inverted, since T22 is its inverse and the other blocks build on it. The kernel
    // finishes even when this fails; the false result is what makes the caller discard the output.
    const bool ok = invert_block(s, n, 0, ws);
    // This refers to ws.inv1 itself, so nothing may overwrite that matrix until T22 has been
    // stored.
    const Matrix& si = ws.inv1;
    // For one port per side with S11 = 0.2, S12 = S21 = 0.5 and S22 = 0.4: si = 2, T12 = 0.4, T11
    // = 0.5 - 0.4 * 0.4 = 0.34 and T21 = -2 * 0.4 = -0.8.
    ws.x.noalias() = s.block(0, 0, n, n).lazyProduct(si);                  // T12 = S11 S21^-1
    t.block(0, 0, n, n) = s.block(0, n, n, n);
    t.block(0, 0, n, n).noalias() -= ws.x.lazyProduct(s.block(n, n, n, n));  // T11 = S12 - S11 S21^-1 S22
    t.block(0, n, n, n) = ws.x;
    t.block(n, 0, n, n).noalias() = -(si.lazyProduct(s.block(n, n, n, n)));  // T21
    t.block(n, n, n, n) = si;                                                // T22
    return ok;
}

bool t_to_s_point(const Eigen::Ref<const Matrix>& t, Eigen::Ref<Matrix> s, Workspace& ws) {
    const Index n = ws.n;
    // The reverse direction hinges on T22, whose inverse is S21. T = [0.34, 0.4; -0.8, 2] gives ti
    // = 0.5, S11 = 0.2, S12 = 0.34 + 0.2 * 0.8 = 0.5 and S22 = 0.4.
    const bool ok = invert_block(t, n, n, ws);
    const Matrix& ti = ws.inv1;
    ws.x.noalias() = t.block(0, n, n, n).lazyProduct(ti);                    // S11 = T12 T22^-1
    s.block(0, 0, n, n) = ws.x;
    s.block(0, n, n, n) = t.block(0, 0, n, n);
    s.block(0, n, n, n).noalias() -= ws.x.lazyProduct(t.block(n, 0, n, n));  // S12 = T11 - T12 T22^-1 T21
    s.block(n, 0, n, n) = ti;                                                // S21
    s.block(n, n, n, n).noalias() = -(ti.lazyProduct(t.block(n, 0, n, n)));  // S22
    return ok;
}

}  // namespace

// The stack conversion and the cascade share this text, so both report a failing S21 block in the
// same words.
const QString& s21_message() {
    static const QString m = QStringLiteral("部分频率点的 S21 块接近奇异，S→T 转换数值不稳定。请检查网络数据是否有效。");
    return m;
}
const QString& t22_message() {
    static const QString m = QStringLiteral("部分频率点的 T22 块接近奇异，T→S 转换数值不稳定。请检查 T 矩阵数据是否有效。");
    return m;
}

// The largest column sum. The matrix [1, 2; 3i, 4] has column sums 4 and 6, giving 6.
double norm1(const Eigen::Ref<const Matrix>& a) {
    double best = 0.0;
    for (Index j = 0; j < a.cols(); ++j) {
        double sum = 0.0;
        // |re| + |im| (as LAPACK's condition estimates use): within a factor of
        // sqrt(2) of the modulus, and neither the cost of hypot nor the
        // overflow of re^2 + im^2.
        for (Index i = 0; i < a.rows(); ++i) sum += std::abs(a(i, j).real()) + std::abs(a(i, j).imag());
        if (!(sum <= best)) best = sum;  // a NaN wins
    }
    return best;
}

double invert_with_condition(const Eigen::Ref<const Matrix>& a, Matrix& inverse, std::vector<Index>& pivots) {
    inverse = a;
    // An empty matrix counts as perfectly conditioned, so networks without ports are not refused
    // as singular.
    if (a.rows() == 0) return 1.0;
    if (invert_in_place(inverse, pivots) == Complex(0.0, 0.0)) return INFINITY;
    // The condition number is |A| |A^-1|, which is why a must stay intact and the elimination runs
    // on the copy. A product that overflows is reported as infinite, like a singular matrix.
    const double c = norm1(a) * norm1(inverse);
    return std::isfinite(c) ? c : INFINITY;
}

bool block_regular(const Eigen::Ref<const Matrix>& s, Index row, Index col, Workspace& ws) {
    if (ws.n == 0) return true;
    const double condition = invert_with_condition(s.block(row, col, ws.n, ws.n), ws.inv1, ws.pivots);
    // Looser in kind than invert_block: it asks whether the block is numerically zero in some
    // direction, not how accurate its inverse is. The call overwrites ws.inv1 and ws.pivots, so no
    // inverse kept there survives it.
    return condition * S21_ZERO_THRESHOLD <= 1.0;
}

// Gauss-Jordan elimination with row pivoting, done inside a itself; the return value is the
// determinant. When no usable pivot is found it returns zero at once and leaves a half reduced, so
// its contents must not be used as an inverse.
Complex invert_in_place(Matrix& a, std::vector<Index>& pivots) {
    const Index n = a.rows();
    pivots.resize(static_cast<std::size_t>(n));
    Complex det(1.0, 0.0);
    auto cabs1 = [](const Complex& v) { return std::abs(v.real()) + std::abs(v.imag()); };
    for (Index k = 0; k < n; ++k) {
        Index p = k;
        double best = cabs1(a(k, k));
        // Taking the largest entry on or below the diagonal as pivot limits the growth of rounding
        // errors.
        for (Index i = k + 1; i < n; ++i) {
            const double v = cabs1(a(i, k));
            if (v > best) best = v, p = i;
        }
        // Written as a negation so that a NaN on the diagonal stops the elimination as well as a
        // column of zeros.
        if (!(best > 0.0)) return Complex(0.0, 0.0);
        pivots[static_cast<std::size_t>(k)] = p;
        if (p != k) {
            a.row(k).swap(a.row(p));
            // Each row swap flips the sign of the determinant.
            det = -det;
        }
        const Complex pivot = a(k, k);
        det *= pivot;
        const Complex inv = 1.0 / pivot;
        // The column just eliminated would become a unit column, so its storage is reused for the
        // inverse. Putting 1 here before scaling leaves 1 / pivot: a pivot of 4 ends as 0.25.
        a(k, k) = Complex(1.0, 0.0);
        a.row(k) *= inv;
        for (Index i = 0; i < n; ++i) {
            if (i == k) continue;
            const Complex f = a(i, k);
            if (f == Complex(0.0, 0.0)) continue;
            // Cleared after f is saved, so the subtraction leaves -f / pivot here, the entry of
            // the inverse. Without it the old value would be mixed in.
            a(i, k) = Complex(0.0, 0.0);
            a.row(i) -= f * a.row(k);
        }
    }
    // The loop above inverted the row-swapped matrix. Swapping the same columns, last swap first,
    // turns that into the inverse of the original.
    for (Index k = n; k-- > 0;) {
        const Index p = pivots[static_cast<std::size_t>(k)];
        if (p != k) a.col(k).swap(a.col(p));
    }
    return det;
}

// Holds one side's block size, half the port count, and allocates the scratch blocks once so the
// per-point kernels can reuse them. Threads must not share an instance.
Workspace::Workspace(Index n_ports) : n(n_ports / 2) {
    for (Matrix* m : {&m1, &m2, &inv1, &inv2, &x, &y, &z}) m->resize(n, n);
}

// Joins side 2 of a to side 1 of b and returns how strongly the step may amplify relative error,
// or infinity when it cannot be computed. c must not overlap a or b, because blocks of both are
// still read after parts of c are written. After an infinite return c may hold meaningless values.
double star_point(const Eigen::Ref<const Matrix>& a, const Eigen::Ref<const Matrix>& b, Eigen::Ref<Matrix> c,
                  Workspace& ws, bool* singular) {
    const Index n = ws.n;
    if (singular) *singular = false;
    if (n == 0) return 1.0;
    const auto a11 = a.block(0, 0, n, n), a12 = a.block(0, n, n, n), a21 = a.block(n, 0, n, n), a22 = a.block(n, n, n, n);
    const auto b11 = b.block(0, 0, n, n), b12 = b.block(0, n, n, n), b21 = b.block(n, 0, n, n), b22 = b.block(n, n, n, n);
    // W = (I - B11 A22)^-1 and V = (I - A22 B11)^-1: the waves bouncing between
    // the two networks, summed.
    ws.m1.noalias() = -(b11.lazyProduct(a22));
    ws.m1.diagonal().array() += 1.0;
    ws.m2.noalias() = -(a22.lazyProduct(b11));
    ws.m2.diagonal().array() += 1.0;
    Matrix& w = ws.inv1;
    Matrix& v = ws.inv2;
    const double c1 = invert_with_condition(ws.m1, w, ws.pivots);
    const double c2 = invert_with_condition(ws.m2, v, ws.pivots);
    // Forming I - B11 A22 costs u (1 + |B11| |A22|), which the inverse amplifies by |W|.
    const double reflect = 1.0 + norm1(b11) * norm1(a22);
    // With one port per side and A22 = B11 = 0.5, W = 1 / (1 - 0.25) = 1.333 and reflect = 1.25,
    // so growth is about 1.67. As B11 A22 nears 1, W and the growth rise without limit.
    const double growth = std::max(norm1(w) * reflect, norm1(v) * reflect);

    ws.x.noalias() = a12.lazyProduct(w);                                  // A12 W
    ws.y.noalias() = b11.lazyProduct(a21);                                // B11 A21
    c.block(0, 0, n, n) = a11;
    c.block(0, 0, n, n).noalias() += ws.x.lazyProduct(ws.y);              // C11 = A11 + A12 W B11 A21
    c.block(0, n, n, n).noalias() = ws.x.lazyProduct(b12);                // C12 = A12 W B12
    // ws.x is reused from here on, which is possible because C11 and C12, the users of A12 W, are
    // finished.
    ws.x.noalias() = b21.lazyProduct(v);                                  // B21 V
    c.block(n, 0, n, n).noalias() = ws.x.lazyProduct(a21);                // C21 = B21 V A21
    ws.z.noalias() = a22.lazyProduct(b12);                                // A22 B12
    c.block(n, n, n, n) = b22;
    c.block(n, n, n, n).noalias() += ws.x.lazyProduct(ws.z);              // C22 = B22 + B21 V A22 B12
    if (singular) *singular = !std::isfinite(c1) || !std::isfinite(c2);
    if (!std::isfinite(c1) || !std::isfinite(c2) || !std::isfinite(growth)) return INFINITY;
    // With a floor of 1, a junction cannot shrink the error gathered before it.
    return std::max(growth, 1.0);
}

// Estimates the relative error of an inverse as 8 n u times its condition number. For n_side = 2
// and a condition of 1e6 this is 16 * 1.11e-16 * 1e6, about 1.8e-9.
double inversion_error(double condition, Index n_side) {
    return condition * 8.0 * static_cast<double>(std::max<Index>(n_side, 1)) * kUnitRoundoff;
}

// Adds the rounding of one step to the error so far, then amplifies both. From bound 0 with growth
// 1.67 and one port per side, the first step gives about 1.5e-15 and a second equal one about
// 3.9e-15. The added term is positive, so infinite growth gives infinity even from a zero bound,
// not NaN.
double next_error_bound(double bound, double growth, Index n_side) { return growth * (bound + inversion_error(1.0, n_side)); }

// The permutation is not checked here, and sp must be a separate matrix of the same size: writing
// over s would destroy entries still to be read.
void permute_point(const Eigen::Ref<const Matrix>& s, const Perm& perm, Eigen::Ref<Matrix> sp) {
    const Index n = s.rows();
    for (Index i = 0; i < n; ++i)
        for (Index j = 0; j < n; ++j) sp(i, j) = s(perm[static_cast<std::size_t>(i)], perm[static_cast<std::size_t>(j)]);
}

void check_perm(const Perm& perm, int n) {
    if (static_cast<int>(perm.size()) != n)
        throw InvalidValueError(QStringLiteral("排列长度 ") + num(static_cast<long long>(perm.size())) +
                                QStringLiteral(" 与端口数 ") + num(n) + QStringLiteral(" 不符"));
    std::vector<char> seen(perm.size(), 0);
    bool ok = true;
    for (int p : perm) {
        // The range tests come first so that seen is only indexed with valid values. With the
        // length already equal to n, no repeats means every port occurs exactly once.
        if (p < 0 || p >= n || seen[static_cast<std::size_t>(p)]) {
            ok = false;
            break;
        }
        seen[static_cast<std::size_t>(p)] = 1;
    }
    if (!ok) {
        QStringList items;
        for (int p : perm) items << num(static_cast<long long>(p) + 1);
        throw InvalidValueError(QStringLiteral("排列 ") + support::repr_list(items) + QStringLiteral(" 不是合法置换（应包含 1~") +
                                num(n) + QStringLiteral(" 各一次）"));
    }
}

ComplexArray reorder_s(const ComplexArray& s, const Perm& perm) {
    if (s.rank() != 3 || s.dim(1) != s.dim(2))
        throw InvalidValueError(QStringLiteral("参数矩阵的形状必须为 (n_freqs, n_ports, n_ports)，当前为 ") + s.shape_text());
    const Index f = s.dim(0), n = s.dim(1);
    check_perm(perm, static_cast<int>(n));
    ComplexArray out({f, n, n});
    for (Index k = 0; k < f; ++k)
        for (Index i = 0; i < n; ++i)
            for (Index j = 0; j < n; ++j) out(k, i, j) = s(k, perm[static_cast<std::size_t>(i)], perm[static_cast<std::size_t>(j)]);
    return out;
}

// If perm is [2, 0, 3, 1] the inverse is [1, 3, 0, 2]; applying one after the other restores the
// port order. The length is checked only against itself, so a caller needing a given port count
// must check that separately.
Perm inverse_perm(const Perm& perm) {
    check_perm(perm, static_cast<int>(perm.size()));
    Perm inv(perm.size());
    for (std::size_t k = 0; k < perm.size(); ++k) inv[static_cast<std::size_t>(perm[k])] = static_cast<int>(k);
    return inv;
}

namespace {

// One pass over the points; the first failing point decides nothing alone: all
// points are converted, then a singular one anywhere refuses the stack.
template <class Kernel>
ComplexArray convert(const ComplexArray& in, Kernel kernel, const QString& message) {
    const Index f = in.dim(0), nn = in.dim(1);
    // Starting uninitialized relies on the kernel writing all four blocks at every point, even
    // where it reports failure.
    ComplexArray out = ComplexArray::uninitialized({f, nn, nn});
    std::atomic<bool> singular{false};
    support::parallel_for(f, kChunk, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
        Workspace ws(nn);
        // Parts write separate points of out and use their own workspace, so the flag is the only
        // thing they all write; it only ever goes from false to true.
        for (std::ptrdiff_t k = b; k < e; ++k)
            if (!kernel(in.matrix(k), out.matrix(k), ws)) singular = true;
    });
    if (singular) throw InvalidValueError(message);
    return out;
}

}  // namespace

ComplexArray s_to_t(const ComplexArray& s) {
    check_stack(s, "S");
    return convert(s, [](auto in, auto out, Workspace& ws) { return s_to_t_point(in, out, ws); }, s21_message());
}

ComplexArray t_to_s(const ComplexArray& t) {
    check_stack(t, "T");
    return convert(t, [](auto in, auto out, Workspace& ws) { return t_to_s_point(in, out, ws); }, t22_message());
}

Network cascade_networks(const std::vector<Network>& networks, const std::optional<Perm>& perm,
                         lintoria::TrimSummary* trim_summary) {
    if (networks.empty()) throw InvalidValueError(QStringLiteral("网络列表不能为空"));
    const int n = networks.front().number_of_ports();
    if (n % 2 != 0)
        throw InvalidValueError(QStringLiteral("级联仅支持偶数端口网络，第 1 个网络为 ") + num(n) + QStringLiteral(" 端口"));
    for (std::size_t i = 0; i < networks.size(); ++i)
        if (networks[i].number_of_ports() != n)
            throw InvalidValueError(QStringLiteral("所有网络必须具有相同端口数，第 1 个为 ") + num(n) + QStringLiteral(" 端口，第 ") +
                                    num(static_cast<long long>(i) + 1) + QStringLiteral(" 个为 ") +
                                    num(networks[i].number_of_ports()) + QStringLiteral(" 端口"));
    const std::size_t count = networks.size();
    std::vector<QString> labels;
    for (std::size_t i = 0; i < count; ++i) {
        labels.push_back(network_label(networks[i], QStringLiteral("网络"), static_cast<int>(i) + 1));
        check_finite(networks[i], labels.back());
    }
    // A single network is returned as a copy after the finiteness check alone: no alignment,
    // permutation or S21 test applies. Its trim summary needs a first and last frequency, so an
    // empty axis is refused when a summary is requested.
    if (count == 1) {
        Network only = networks.front().copy();
        if (trim_summary) {
            if (only.n_freqs() == 0)
                throw support::IndexError(std::string("index 0 is out of bounds for axis 0 with size 0"));
            *trim_summary = lintoria::TrimSummary(only.f().front(), only.f().back());
        }
        return only;
    }
    Perm p, inv;
    // Only four-port networks are permuted. For other sizes p stays empty, which port_references
    // reads as plain port order.
    if (n == 4) {
        p = perm ? *perm : PERM_4PORT;
        // This comes before inverse_perm, which would accept a valid permutation of the wrong
        // length.
        check_perm(p, 4);
        inv = inverse_perm(p);
    }
    // Side 2 of each network meets side 1 of the next on the same references.
    const int h = n / 2;
    std::vector<std::vector<Complex>> refs;
    // The lists are in permuted order, so entries below h are the input side and the rest the
    // output side. They are constant over frequency and can therefore be compared before the axes
    // are aligned.
    for (std::size_t i = 0; i < count; ++i) refs.push_back(port_references(networks[i], p, labels[i]));
    for (std::size_t i = 1; i < count; ++i)
        check_junction(refs[i - 1], h, labels[i - 1] + QStringLiteral("的输出侧"), refs[i], 0,
                       labels[i] + QStringLiteral("的输入侧"), h);

    std::vector<const Network*> inputs;
    for (const Network& net : networks) inputs.push_back(&net);
    lintoria::AlignedView aligned = lintoria::align_views(inputs);

    // The whole chain at each point in one pass, in S parameters. Failures are
    // noted by stage: i the S21 block of network i, count the chain's S21
    // block (its T22 block), count + i the junction of networks i - 1 and i
    // (an error bound beyond the limit, where nothing else refuses). The
    // earliest stage failing anywhere is the one reported, as if each stage
    // had run over all points before the next.
    const Index f = aligned.nets.front()->n_freqs();
    ComplexArray s = ComplexArray::uninitialized({f, n, n});
    // One more than the highest stage code. Three networks use 0 to 2 for their own S21 blocks, 3
    // for the chain and 4 to 5 for the junctions, leaving 6 for no failure.
    const std::size_t none = 2 * count;
    std::atomic<std::size_t> first_failure{none};
    support::parallel_for(f, kChunk, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
        Workspace ws(n);
        Matrix total(n, n), next(n, n), sp(n, n);
        std::size_t local = none;
        for (std::ptrdiff_t k = b; k < e; ++k) {
            double bound = 0.0;
            bool infinite_s21 = false;  // the last junction is singular
            for (std::size_t i = 0; i < count; ++i) {
                const auto m = aligned.nets[i]->s.matrix(k);
                if (n == 4) permute_point(m, p, sp);
                else sp = m;
                if (!block_regular(sp, h, 0, ws)) local = std::min(local, i);
                if (i == 0) {
                    // The first network starts the chain as it is. Swapping hands over storage
                    // without copying, and sp keeps the right size for the next network.
                    total.swap(sp);
                    continue;
                }
                bool singular = false;
                bound = next_error_bound(bound, star_point(total, sp, next, ws, &singular), h);
                // A singular last junction is charged to the chain's S21 block, while one earlier
                // in the chain makes the bound infinite and is noted as a junction failure. The
                // negated comparison also catches a NaN bound.
                if (singular && i + 1 == count) infinite_s21 = true;
                else if (!(bound <= ACCURACY_LIMIT) || !next.allFinite()) local = std::min(local, count + i);
                total.swap(next);
            }
            // A non-finite total is not tested, since the junction that produced it has already
            // been noted.
            if (infinite_s21 || (total.allFinite() && !block_regular(total, h, 0, ws))) local = std::min(local, count);
            auto dst = s.matrix(k);
            // The chain was computed in the permuted layout; the inverse permutation returns it to
            // the port numbering of the inputs.
            if (n == 4) permute_point(total, inv, dst);
            else dst = total;
        }
        std::size_t cur = first_failure.load();
        // An atomic minimum: a failed exchange reloads cur, and the loop ends once this part's
        // value is stored or another part has stored one at least as small.
        while (local < cur && !first_failure.compare_exchange_weak(cur, local)) {
        }
    });
    const std::size_t failed = first_failure.load();
    if (failed < count) throw InvalidValueError(s21_message());
    if (failed == count) throw InvalidValueError(t22_message());
    if (failed < none) {
        // Codes above count start at count + 1, so i is at least 1 and labels[i - 1] exists.
        const std::size_t i = failed - count;
        throw InvalidValueError(QStringLiteral("部分频率点上") + labels[i - 1] + QStringLiteral("与") + labels[i] +
                                QStringLiteral("之间的多次反射接近谐振（环路增益接近 1），级联结果的相对误差可能超过 1e-6，"
                                               "无法可靠计算。请检查网络数据是否有效。"));
    }

    // The chain's outer sides keep their references.
    std::vector<Complex> chain_refs(static_cast<std::size_t>(n));
    // Input-side values come from the first network and output-side values from the last, written
    // back through p to match the restored S matrix. With p = [2, 0, 3, 1], side entry 0 goes to
    // port 2 and side entry 2 to port 3.
    for (int k = 0; k < n; ++k) {
        const auto& side = k < h ? refs.front() : refs.back();
        chain_refs[static_cast<std::size_t>(n == 4 ? p[static_cast<std::size_t>(k)] : k)] = side[static_cast<std::size_t>(k)];
    }
    const Network& first = *aligned.nets.front();
    Network result(first.frequency.copy(), std::move(s), reference_table(chain_refs, f), QStringLiteral("cascade_result"));
    if (trim_summary) *trim_summary = std::move(aligned.summary);
    return result;
}

}  // namespace ristavel

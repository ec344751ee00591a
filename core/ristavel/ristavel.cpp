#include "core/ristavel/ristavel.h"

#include "core/support/errors.h"
#include "core/support/parallel.h"
#include "core/support/pyformat.h"

#include <Eigen/LU>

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
constexpr std::ptrdiff_t kChunk = 256;

QString num(long long v) { return support::int_text(v); }

void check_stack(const ComplexArray& a, const char* letter) {
    const QString l = QString::fromLatin1(letter);
    if (a.rank() != 3)
        throw InvalidValueError(l + QStringLiteral(" 矩阵必须是三维数组 (n_freqs, n_ports, n_ports)，当前为 ") + num(a.rank()) +
                                QStringLiteral(" 维"));
    const Index n = a.dim(1);
    if (n % 2 != 0 || a.dim(2) != n)
        throw InvalidValueError(l + QStringLiteral(" 矩阵端口数必须为偶数且行列数相等，当前形状为 ") + a.shape_text());
}

double norm1(const Matrix& a) {
    if (a.size() == 0) return 0.0;
    return a.cwiseAbs().colwise().sum().maxCoeff();
}

// Inverts the n x n block at (n, n) or (n, 0) of every point, after testing that
// every one of them is regular. Returns the inverses as a stack (F, n, n).
ComplexArray invert_blocks(const ComplexArray& a, Index row0, Index col0, const QString& singular_message) {
    const Index f = a.dim(0), n = a.dim(1) / 2;
    ComplexArray inv({f, n, n});
    if (n == 0) return inv;
    std::atomic<bool> singular{false};
    support::parallel_for(f, kChunk, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
        Matrix block(n, n), inverse(n, n);
        for (std::ptrdiff_t k = b; k < e; ++k) {
            block = a.matrix(k).block(row0, col0, n, n);
            if (!(rcond(block, &inverse) >= S21_ZERO_THRESHOLD)) singular = true;
            inv.matrix(k) = inverse;
        }
    });
    if (singular) throw InvalidValueError(singular_message);
    return inv;
}

}  // namespace

double rcond(const Matrix& a, Matrix* inverse) {
    if (a.rows() == 0) {
        if (inverse) inverse->resize(0, 0);
        return 1.0;
    }
    Eigen::PartialPivLU<Matrix> lu(a);
    Matrix inv = lu.inverse();
    const double na = norm1(a), ni = norm1(inv);
    if (inverse) *inverse = std::move(inv);
    if (!(na > 0) || !std::isfinite(ni) || !std::isfinite(na) || !(ni > 0)) return 0.0;
    const double r = 1.0 / (na * ni);
    return std::isfinite(r) ? r : 0.0;
}

void check_perm(const Perm& perm, int n) {
    if (static_cast<int>(perm.size()) != n)
        throw InvalidValueError(QStringLiteral("排列长度 ") + num(static_cast<long long>(perm.size())) +
                                QStringLiteral(" 与端口数 ") + num(n) + QStringLiteral(" 不符"));
    std::vector<char> seen(perm.size(), 0);
    bool ok = true;
    for (int p : perm) {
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

Perm inverse_perm(const Perm& perm) {
    check_perm(perm, static_cast<int>(perm.size()));
    Perm inv(perm.size());
    for (std::size_t k = 0; k < perm.size(); ++k) inv[static_cast<std::size_t>(perm[k])] = static_cast<int>(k);
    return inv;
}

ComplexArray s_to_t(const ComplexArray& s) {
    check_stack(s, "S");
    const Index f = s.dim(0), nn = s.dim(1), n = nn / 2;
    const ComplexArray inv = invert_blocks(
        s, n, 0, QStringLiteral("部分频率点的 S21 块接近奇异，S→T 转换数值不稳定。请检查网络数据是否有效。"));
    ComplexArray t({f, nn, nn});
    support::parallel_for(f, kChunk, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
        Matrix si(n, n), s11(n, n), s12(n, n), s22(n, n), a(n, n);
        for (std::ptrdiff_t k = b; k < e; ++k) {
            const auto m = s.matrix(k);
            si = inv.matrix(k);
            s11 = m.block(0, 0, n, n);
            s12 = m.block(0, n, n, n);
            s22 = m.block(n, n, n, n);
            auto out = t.matrix(k);
            a.noalias() = s11 * si;                              // T12
            out.block(0, 0, n, n).noalias() = s12 - a * s22;     // T11
            out.block(0, n, n, n) = a;
            out.block(n, 0, n, n).noalias() = -(si * s22);       // T21
            out.block(n, n, n, n) = si;                          // T22
        }
    });
    return t;
}

ComplexArray t_to_s(const ComplexArray& t) {
    check_stack(t, "T");
    const Index f = t.dim(0), nn = t.dim(1), n = nn / 2;
    const ComplexArray inv = invert_blocks(
        t, n, n, QStringLiteral("部分频率点的 T22 块接近奇异，T→S 转换数值不稳定。请检查 T 矩阵数据是否有效。"));
    ComplexArray s({f, nn, nn});
    support::parallel_for(f, kChunk, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
        Matrix ti(n, n), t11(n, n), t12(n, n), t21(n, n), a(n, n);
        for (std::ptrdiff_t k = b; k < e; ++k) {
            const auto m = t.matrix(k);
            ti = inv.matrix(k);
            t11 = m.block(0, 0, n, n);
            t12 = m.block(0, n, n, n);
            t21 = m.block(n, 0, n, n);
            auto out = s.matrix(k);
            a.noalias() = t12 * ti;                              // S11
            out.block(0, 0, n, n) = a;
            out.block(0, n, n, n).noalias() = t11 - a * t21;     // S12
            out.block(n, 0, n, n) = ti;                          // S21
            out.block(n, n, n, n).noalias() = -(ti * t21);       // S22
        }
    });
    return s;
}

ComplexArray multiply_stacks(const ComplexArray& a, const ComplexArray& b) {
    ComplexArray out({a.dim(0), a.dim(1), b.dim(2)});
    support::parallel_for(a.dim(0), kChunk, [&](std::ptrdiff_t lo, std::ptrdiff_t hi) {
        for (std::ptrdiff_t k = lo; k < hi; ++k) out.matrix(k).noalias() = a.matrix(k) * b.matrix(k);
    });
    return out;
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
    if (networks.size() == 1) {
        Network only = networks.front().copy();
        if (trim_summary) {
            if (only.n_freqs() == 0)
                throw support::IndexError(std::string("index 0 is out of bounds for axis 0 with size 0"));
            *trim_summary = lintoria::TrimSummary(only.f().front(), only.f().back());
        }
        return only;
    }
    Perm p, inv;
    if (n == 4) {
        p = perm ? *perm : PERM_4PORT;
        check_perm(p, 4);
        inv = inverse_perm(p);
    }
    auto [aligned, summary] = lintoria::align_networks_with_summary(networks);
    auto stack_of = [&](const Network& net) { return n == 4 ? reorder_s(net.s, p) : net.s; };
    ComplexArray total = s_to_t(stack_of(aligned.front()));
    for (std::size_t i = 1; i < aligned.size(); ++i) total = multiply_stacks(total, s_to_t(stack_of(aligned[i])));
    ComplexArray s = t_to_s(total);
    if (n == 4) s = reorder_s(s, inv);
    const Network& first = aligned.front();
    const Complex z0 = first.z0 ? (*first.z0)(0, 0) : Complex(50.0, 0.0);
    Network result(first.frequency.copy(), std::move(s), z0, QStringLiteral("cascade_result"));
    if (trim_summary) *trim_summary = std::move(summary);
    return result;
}

}  // namespace ristavel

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
constexpr std::ptrdiff_t kChunk = 128;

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

const QString& s21_message() {
    static const QString m = QStringLiteral("部分频率点的 S21 块接近奇异，S→T 转换数值不稳定。请检查网络数据是否有效。");
    return m;
}
const QString& t22_message() {
    static const QString m = QStringLiteral("部分频率点的 T22 块接近奇异，T→S 转换数值不稳定。请检查 T 矩阵数据是否有效。");
    return m;
}

double norm1_of(const Matrix& a) {
    double best = 0.0;
    for (Index j = 0; j < a.cols(); ++j) {
        double sum = 0.0;
        for (Index i = 0; i < a.rows(); ++i) {
            const Complex v = a(i, j);
            sum += std::sqrt(v.real() * v.real() + v.imag() * v.imag());
        }
        if (!(sum <= best)) best = sum;  // a NaN wins
    }
    return best;
}

// Inverts ws.block into ws.inverse; true when its reciprocal condition number
// reaches the limit.
bool regular(Workspace& ws) {
    if (ws.n == 0) return true;
    ws.inverse = ws.block;
    if (invert_in_place(ws.inverse, ws.pivots) == Complex(0.0, 0.0)) return false;
    const double na = norm1_of(ws.block), ni = norm1_of(ws.inverse);
    if (!(na > 0) || !(ni > 0) || !std::isfinite(na) || !std::isfinite(ni)) return false;
    const double r = 1.0 / (na * ni);
    return std::isfinite(r) && r >= S21_ZERO_THRESHOLD;
}

}  // namespace

Complex invert_in_place(Matrix& a, std::vector<Index>& pivots) {
    const Index n = a.rows();
    pivots.resize(static_cast<std::size_t>(n));
    Complex det(1.0, 0.0);
    auto cabs1 = [](const Complex& v) { return std::abs(v.real()) + std::abs(v.imag()); };
    for (Index k = 0; k < n; ++k) {
        Index p = k;
        double best = cabs1(a(k, k));
        for (Index i = k + 1; i < n; ++i) {
            const double v = cabs1(a(i, k));
            if (v > best) best = v, p = i;
        }
        if (!(best > 0.0)) return Complex(0.0, 0.0);
        pivots[static_cast<std::size_t>(k)] = p;
        if (p != k) {
            a.row(k).swap(a.row(p));
            det = -det;
        }
        const Complex pivot = a(k, k);
        det *= pivot;
        const Complex inv = 1.0 / pivot;
        a(k, k) = Complex(1.0, 0.0);
        a.row(k) *= inv;
        for (Index i = 0; i < n; ++i) {
            if (i == k) continue;
            const Complex f = a(i, k);
            if (f == Complex(0.0, 0.0)) continue;
            a(i, k) = Complex(0.0, 0.0);
            a.row(i) -= f * a.row(k);
        }
    }
    for (Index k = n; k-- > 0;) {
        const Index p = pivots[static_cast<std::size_t>(k)];
        if (p != k) a.col(k).swap(a.col(p));
    }
    return det;
}

Workspace::Workspace(Index n_ports) : n(n_ports / 2) {
    for (Matrix* m : {&block, &inverse, &a, &b, &c, &d}) m->resize(n, n);
}

bool s_to_t_point(const Eigen::Ref<const Matrix>& s, Eigen::Ref<Matrix> t, Workspace& ws) {
    const Index n = ws.n;
    ws.block = s.block(n, 0, n, n);
    const bool ok = regular(ws);
    const Matrix& si = ws.inverse;
    ws.a.noalias() = s.block(0, 0, n, n).lazyProduct(si);                  // T12 = S11 S21^-1
    t.block(0, 0, n, n) = s.block(0, n, n, n);
    t.block(0, 0, n, n).noalias() -= ws.a.lazyProduct(s.block(n, n, n, n));  // T11 = S12 - S11 S21^-1 S22
    t.block(0, n, n, n) = ws.a;
    t.block(n, 0, n, n).noalias() = -(si.lazyProduct(s.block(n, n, n, n)));  // T21
    t.block(n, n, n, n) = si;                                     // T22
    return ok;
}

bool t_to_s_point(const Eigen::Ref<const Matrix>& t, Eigen::Ref<Matrix> s, Workspace& ws) {
    const Index n = ws.n;
    ws.block = t.block(n, n, n, n);
    const bool ok = regular(ws);
    const Matrix& ti = ws.inverse;
    ws.a.noalias() = t.block(0, n, n, n).lazyProduct(ti);                    // S11 = T12 T22^-1
    s.block(0, 0, n, n) = ws.a;
    s.block(0, n, n, n) = t.block(0, 0, n, n);
    s.block(0, n, n, n).noalias() -= ws.a.lazyProduct(t.block(n, 0, n, n));  // S12 = T11 - T12 T22^-1 T21
    s.block(n, 0, n, n) = ti;                                     // S21
    s.block(n, n, n, n).noalias() = -(ti.lazyProduct(t.block(n, 0, n, n)));  // S22
    return ok;
}

void permute_point(const Eigen::Ref<const Matrix>& s, const Perm& perm, Eigen::Ref<Matrix> sp) {
    const Index n = s.rows();
    for (Index i = 0; i < n; ++i)
        for (Index j = 0; j < n; ++j) sp(i, j) = s(perm[static_cast<std::size_t>(i)], perm[static_cast<std::size_t>(j)]);
}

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

namespace {

// One pass over the points; the first failing point decides nothing alone: all
// points are converted, then a singular one anywhere refuses the stack.
template <class Kernel>
ComplexArray convert(const ComplexArray& in, Kernel kernel, const QString& message) {
    const Index f = in.dim(0), nn = in.dim(1);
    ComplexArray out = ComplexArray::uninitialized({f, nn, nn});
    std::atomic<bool> singular{false};
    support::parallel_for(f, kChunk, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
        Workspace ws(nn);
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

ComplexArray multiply_stacks(const ComplexArray& a, const ComplexArray& b) {
    ComplexArray out = ComplexArray::uninitialized({a.dim(0), a.dim(1), b.dim(2)});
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
    std::vector<const Network*> inputs;
    for (const Network& net : networks) inputs.push_back(&net);
    lintoria::AlignedView aligned = lintoria::align_views(inputs);

    // The whole chain at each point in one pass. Failures are noted by stage
    // (the S21 block of network 1, 2, ..., then the chain's T22 block); the
    // earliest stage that fails anywhere is the one reported, as if each stage
    // had run over all points before the next.
    const std::size_t count = aligned.nets.size();
    const Index f = aligned.nets.front()->n_freqs();
    ComplexArray s = ComplexArray::uninitialized({f, n, n});
    std::atomic<std::size_t> first_failure{count + 1};
    support::parallel_for(f, kChunk, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
        Workspace ws(n);
        Matrix total(n, n), t(n, n), prod(n, n), sp(n, n), out(n, n);
        std::size_t local = count + 1;
        for (std::ptrdiff_t k = b; k < e; ++k) {
            for (std::size_t i = 0; i < count; ++i) {
                const auto m = aligned.nets[i]->s.matrix(k);
                bool ok;
                if (n == 4) {
                    permute_point(m, p, sp);
                    ok = s_to_t_point(sp, i == 0 ? total : t, ws);
                } else {
                    ok = s_to_t_point(m, i == 0 ? total : t, ws);
                }
                if (!ok) local = std::min(local, i);
                if (i > 0) {
                    prod.noalias() = total.lazyProduct(t);
                    total.swap(prod);
                }
            }
            if (!t_to_s_point(total, out, ws)) local = std::min(local, count);
            auto dst = s.matrix(k);
            if (n == 4) permute_point(out, inv, dst);
            else dst = out;
        }
        std::size_t cur = first_failure.load();
        while (local < cur && !first_failure.compare_exchange_weak(cur, local)) {
        }
    });
    if (first_failure.load() < count) throw InvalidValueError(s21_message());
    if (first_failure.load() == count) throw InvalidValueError(t22_message());

    const Network& first = *aligned.nets.front();
    const Complex z0 = first.z0 ? (*first.z0)(0, 0) : Complex(50.0, 0.0);
    Network result(first.frequency.copy(), std::move(s), z0, QStringLiteral("cascade_result"));
    if (trim_summary) *trim_summary = std::move(aligned.summary);
    return result;
}

}  // namespace ristavel

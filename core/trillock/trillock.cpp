#include "core/trillock/trillock.h"

#include "core/support/errors.h"
#include "core/support/parallel.h"
#include "core/support/pyformat.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace trillock {

using network::Complex;
using network::ComplexArray;
using network::Index;
using network::Matrix;
using network::Network;
using support::InvalidValueError;

namespace {

QString num(long long v) { return support::int_text(v); }

const QString& fixture_message() {
    static const QString m = QStringLiteral("夹具 T 矩阵在部分频率点接近奇异，无法求逆。请检查夹具数据是否有效。");
    return m;
}

// The errors of one removal of a fixture at one point.
struct Removal {
    double s21_error;  // of inverting the fixture's S21 block
    double s12_error;  // of inverting its S12 block (what makes its T matrix invertible)
    double growth;     // of the multiple reflections between fixture and DUT
};

// d = the network that side 2 of the fixture l sees, when m is l followed by
// it: m = l * d in the star product, solved in S parameters. Only the
// fixture's transmission blocks and I + L22 X, I + X L22 (the multiple
// reflections) are inverted, never a block of the measured network or of the
// result, so a DUT that hardly transmits comes out as accurately as it went in.
//   X   = L12^-1 (M11 - L11) L21^-1      (= (I - D11 L22)^-1 D11)
//   P   = (I + L22 X)^-1,  Q = (I + X L22)^-1
//   D11 = X P,  D21 = M21 L21^-1 P,  D12 = Q L12^-1 M12,
//   D22 = M22 - D21 (I + L22 X) L22 D12
Removal remove_left(const Eigen::Ref<const Matrix>& m, const Eigen::Ref<const Matrix>& l, Eigen::Ref<Matrix> d,
                    ristavel::Workspace& ws, Matrix& l21_inv, Matrix& l12_inv, Matrix& g) {
    const Index n = ws.n;
    Removal r{0.0, 0.0, 1.0};
    if (n == 0) return r;
    const auto l11 = l.block(0, 0, n, n), l12 = l.block(0, n, n, n), l21 = l.block(n, 0, n, n), l22 = l.block(n, n, n, n);
    const auto m11 = m.block(0, 0, n, n), m12 = m.block(0, n, n, n), m21 = m.block(n, 0, n, n), m22 = m.block(n, n, n, n);
    const double c21 = ristavel::invert_with_condition(l21, l21_inv, ws.pivots);
    const double c12 = ristavel::invert_with_condition(l12, l12_inv, ws.pivots);
    // A transmission inverse enters the result twice (in X and in D21 or D12),
    // and elements far below the largest of their matrix feel it once more:
    // its bound grows with the square of its condition number.
    r.s21_error = ristavel::inversion_error(c21 * c21, n);
    r.s12_error = ristavel::inversion_error(c12 * c12, n);

    ws.y = m11 - l11;
    ws.z.noalias() = l12_inv.lazyProduct(ws.y);
    Matrix& x = ws.x;
    x.noalias() = ws.z.lazyProduct(l21_inv);
    g.noalias() = l22.lazyProduct(x);
    g.diagonal().array() += 1.0;                    // I + L22 X
    ws.m2.noalias() = x.lazyProduct(l22);
    ws.m2.diagonal().array() += 1.0;                // I + X L22
    Matrix& p = ws.inv1;
    Matrix& q = ws.inv2;
    const double cp = ristavel::invert_with_condition(g, p, ws.pivots);
    const double cq = ristavel::invert_with_condition(ws.m2, q, ws.pivots);
    const double reflect = 1.0 + ristavel::norm1(l22) * ristavel::norm1(x);
    r.growth = std::max({1.0, ristavel::norm1(p) * reflect, ristavel::norm1(q) * reflect});
    if (!std::isfinite(cp) || !std::isfinite(cq)) r.growth = INFINITY;

    d.block(0, 0, n, n).noalias() = x.lazyProduct(p);          // D11
    ws.y.noalias() = m21.lazyProduct(l21_inv);
    d.block(n, 0, n, n).noalias() = ws.y.lazyProduct(p);       // D21
    ws.y.noalias() = l12_inv.lazyProduct(m12);
    d.block(0, n, n, n).noalias() = q.lazyProduct(ws.y);       // D12
    ws.y.noalias() = d.block(n, 0, n, n).lazyProduct(g);
    ws.z.noalias() = ws.y.lazyProduct(l22);
    d.block(n, n, n, n) = m22;
    d.block(n, n, n, n).noalias() -= ws.z.lazyProduct(d.block(0, n, n, n));  // D22
    return r;
}

// The network with its two sides exchanged: the chain read from the other end.
void flip(const Eigen::Ref<const Matrix>& s, Eigen::Ref<Matrix> out, Index n) {
    out.block(0, 0, n, n) = s.block(n, n, n, n);
    out.block(0, n, n, n) = s.block(n, 0, n, n);
    out.block(n, 0, n, n) = s.block(0, n, n, n);
    out.block(n, n, n, n) = s.block(0, 0, n, n);
}

}  // namespace

ComplexArray invert_t_matrix(const ComplexArray& t) {
    const Index f = t.dim(0), n = t.dim(1);
    ComplexArray inv = ComplexArray::uninitialized({f, n, n});
    std::atomic<bool> singular{false};
    support::parallel_for(f, 256, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
        Matrix m(n, n);
        std::vector<Index> pivots;
        for (std::ptrdiff_t k = b; k < e; ++k) {
            // Judged by condition, not by the size of the determinant: refused
            // where the inverse could be off by more than the accuracy limit.
            const double condition = ristavel::invert_with_condition(t.matrix(k), m, pivots);
            if (!(ristavel::inversion_error(condition, n) <= ristavel::ACCURACY_LIMIT)) singular = true;
            inv.matrix(k) = m;
        }
    });
    if (singular) throw InvalidValueError(fixture_message());
    return inv;
}

Network deembed(const Network& measured, const Network* left, const Network* right,
                const std::optional<ristavel::Perm>& perm, lintoria::TrimSummary* trim_summary) {
    if (!left && !right) throw InvalidValueError(QStringLiteral("至少需要提供一个夹具（fixture_left 或 fixture_right）"));
    const int n = measured.number_of_ports();
    if (n % 2 != 0) throw InvalidValueError(QStringLiteral("被测件必须是偶数端口网络，当前为 ") + num(n) + QStringLiteral(" 端口"));
    if (left && left->number_of_ports() != n)
        throw InvalidValueError(QStringLiteral("左侧夹具端口数 (") + num(left->number_of_ports()) + QStringLiteral(") 与被测件 (") +
                                num(n) + QStringLiteral(") 不一致"));
    if (right && right->number_of_ports() != n)
        throw InvalidValueError(QStringLiteral("右侧夹具端口数 (") + num(right->number_of_ports()) + QStringLiteral(") 与被测件 (") +
                                num(n) + QStringLiteral(") 不一致"));
    const QString meas_label = ristavel::network_label(measured, QStringLiteral("被测件"));
    const QString left_label = left ? ristavel::network_label(*left, QStringLiteral("左侧夹具")) : QString();
    const QString right_label = right ? ristavel::network_label(*right, QStringLiteral("右侧夹具")) : QString();
    ristavel::check_finite(measured, meas_label);
    if (left) ristavel::check_finite(*left, left_label);
    if (right) ristavel::check_finite(*right, right_label);
    // A permutation that is not one is refused before any work is done.
    ristavel::Perm p, inv;
    if (n == 4) {
        p = perm ? *perm : ristavel::PERM_4PORT;
        ristavel::check_perm(p, 4);
        inv = ristavel::inverse_perm(p);
    }
    // The measured network's outer sides are the fixtures' outer sides; the
    // result is referred to the fixtures' inner sides.
    const int h = n / 2;
    std::vector<Complex> result_refs = ristavel::port_references(measured, p, meas_label);
    if (left) {
        const std::vector<Complex> l = ristavel::port_references(*left, p, left_label);
        ristavel::check_junction(result_refs, 0, meas_label + QStringLiteral("的输入侧"), l, 0,
                                 left_label + QStringLiteral("的输入侧"), h);
        std::copy(l.begin() + h, l.end(), result_refs.begin());
    }
    if (right) {
        const std::vector<Complex> r = ristavel::port_references(*right, p, right_label);
        ristavel::check_junction(result_refs, h, meas_label + QStringLiteral("的输出侧"), r, h,
                                 right_label + QStringLiteral("的输出侧"), h);
        std::copy(r.begin(), r.begin() + h, result_refs.begin() + h);
    }
    std::vector<Complex> port_refs(result_refs.size());
    for (int k = 0; k < n; ++k)
        port_refs[static_cast<std::size_t>(n == 4 ? p[static_cast<std::size_t>(k)] : k)] = result_refs[static_cast<std::size_t>(k)];

    std::vector<const Network*> inputs{&measured};
    if (left) inputs.push_back(left);
    if (right) inputs.push_back(right);
    lintoria::AlignedView aligned = lintoria::align_views(inputs);
    const Network* meas = aligned.nets[0];
    const Network* fl = left ? aligned.nets[1] : nullptr;
    const Network* fr = right ? aligned.nets[left ? 2 : 1] : nullptr;

    // Every point in one pass. Failures are noted by stage, in the order the
    // stages would meet them one after the other over all points: the measured
    // S21 block, the left fixture's S21 block, its S12 block (its T matrix) and
    // the accuracy of its removal, the same for the right fixture, and the
    // result's S21 block (the product's T22 block). The earliest stage failing
    // anywhere is reported.
    enum Stage { MeasS21, LeftS21, LeftDet, LeftAccuracy, RightS21, RightDet, RightAccuracy, ProductT22, None };
    const Index f = meas->n_freqs();
    ComplexArray s = ComplexArray::uninitialized({f, n, n});
    std::atomic<int> first_failure{None};
    support::parallel_for(f, 128, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
        ristavel::Workspace ws(n);
        Matrix cur(n, n), fix(n, n), out(n, n), flipped(n, n), l21_inv(h, h), l12_inv(h, h), g(h, h);
        int local = None;
        const auto take = [&](const Network& net, Index k, Matrix& dst) {
            if (n == 4) ristavel::permute_point(net.s.matrix(k), p, dst);
            else dst = net.s.matrix(k);
        };
        double bound = 0.0;
        const auto note = [&](const Removal& r, int s21, int det, int accuracy) {
            if (!(r.s21_error <= ristavel::ACCURACY_LIMIT)) local = std::min(local, s21);
            if (!(r.s12_error <= ristavel::ACCURACY_LIMIT)) local = std::min(local, det);
            bound = r.growth * (bound + r.s21_error + r.s12_error);
            if (!(bound <= ristavel::ACCURACY_LIMIT) || !out.allFinite()) local = std::min(local, accuracy);
        };
        for (std::ptrdiff_t k = b; k < e; ++k) {
            bound = 0.0;
            take(*meas, k, cur);
            if (!ristavel::block_regular(cur, h, 0, ws)) local = std::min(local, static_cast<int>(MeasS21));
            if (fl) {
                take(*fl, k, fix);
                note(remove_left(cur, fix, out, ws, l21_inv, l12_inv, g), LeftS21, LeftDet, LeftAccuracy);
                cur.swap(out);
            }
            if (fr) {
                // Read from the other end, the right fixture is a left one.
                take(*fr, k, out);
                flip(out, fix, h);
                flip(cur, flipped, h);
                Removal r = remove_left(flipped, fix, out, ws, l21_inv, l12_inv, g);
                std::swap(r.s21_error, r.s12_error);  // the flipped fixture's S21 block is its S12 block
                note(r, RightS21, RightDet, RightAccuracy);
                flip(out, cur, h);
            }
            if (!ristavel::block_regular(cur, h, 0, ws)) local = std::min(local, static_cast<int>(ProductT22));
            auto dst = s.matrix(k);
            if (n == 4) ristavel::permute_point(cur, inv, dst);
            else dst = cur;
        }
        int seen = first_failure.load();
        while (local < seen && !first_failure.compare_exchange_weak(seen, local)) {
        }
    });
    switch (first_failure.load()) {
        case MeasS21:
        case LeftS21:
        case RightS21:
            throw InvalidValueError(QStringLiteral("部分频率点的 S21 块接近奇异，S→T 转换数值不稳定。请检查网络数据是否有效。"));
        case LeftDet:
        case RightDet:
            throw InvalidValueError(fixture_message());
        case LeftAccuracy:
        case RightAccuracy:
            throw InvalidValueError(QStringLiteral("部分频率点上") + (first_failure.load() == LeftAccuracy ? left_label : right_label) +
                                    QStringLiteral("与被测件之间的多次反射接近无损谐振，去嵌入结果的相对误差可能超过 1e-6，"
                                                   "无法可靠计算。请检查夹具数据是否有效。"));
        case ProductT22:
            throw InvalidValueError(QStringLiteral("部分频率点的 T22 块接近奇异，T→S 转换数值不稳定。请检查 T 矩阵数据是否有效。"));
        default:
            break;
    }
    Network result(meas->frequency.copy(), std::move(s), ristavel::reference_table(port_refs, f),
                   QStringLiteral("deembed_result"));
    if (trim_summary) *trim_summary = std::move(aligned.summary);
    return result;
}

}  // namespace trillock

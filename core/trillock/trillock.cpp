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
    double c21, c12;    // condition numbers of the fixture's S21 and S12 blocks
    double s21_error;   // of inverting the fixture's S21 block
    double s12_error;   // of inverting its S12 block (what makes its T matrix invertible)
    double growth;      // of the multiple reflections between fixture and DUT
    bool singular;      // I + L22 X is singular: the result's S21 block is infinite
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
    Removal r{1.0, 1.0, 0.0, 0.0, 1.0, false};
    if (n == 0) return r;
    const auto l11 = l.block(0, 0, n, n), l12 = l.block(0, n, n, n), l21 = l.block(n, 0, n, n), l22 = l.block(n, n, n, n);
    const auto m11 = m.block(0, 0, n, n), m12 = m.block(0, n, n, n), m21 = m.block(n, 0, n, n), m22 = m.block(n, n, n, n);
    const double c21 = r.c21 = ristavel::invert_with_condition(l21, l21_inv, ws.pivots);
    const double c12 = r.c12 = ristavel::invert_with_condition(l12, l12_inv, ws.pivots);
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
    if (!std::isfinite(cp) || !std::isfinite(cq)) r.growth = INFINITY, r.singular = true;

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

// The largest error of an element of a against b relative to that element, or
// to 1e-9 of the largest element of b for elements more than 180 dB below it.
double elementwise_deviation(const Matrix& a, const Matrix& b) {
    const double floor = 1e-9 * b.cwiseAbs().maxCoeff();
    double worst = 0.0;
    for (Index j = 0; j < b.cols(); ++j)
        for (Index i = 0; i < b.rows(); ++i) {
            const double e = std::abs(a(i, j) - b(i, j)) / std::max({std::abs(b(i, j)), floor, 1e-300});
            if (!(e <= worst)) worst = e;  // a NaN wins
        }
    return worst;
}

// How far the estimate of a result's error (the difference between two
// solutions of nearly the same problem, each as wrong as the other) may fall
// short of the error itself.
constexpr double kEstimateMargin = 16.0;

// The removal of the fixtures at one point after another, with the scratch
// the points of one thread share. Matrices are in side order.
class PointSolver {
public:
    // What one removal found. The fixture's S21 and S12 blocks are judged as
    // the conversions judge them (regular by S21_ZERO_THRESHOLD); the result is
    // doubtful where the error bound of the removals exceeds ACCURACY_LIMIT.
    // Of that bound, the part that the multiple reflections alone give is the
    // result's sensitivity to the last digits of the data, which no test of
    // the result can see; the rest, from inverting the fixtures' transmission
    // blocks, is pessimistic and can be checked (`confirmed`).
    struct Verdict {
        bool s21[2] = {false, false};   // left, right: S21 block singular
        bool det[2] = {false, false};   // left, right: S12 block singular, so the T matrix is
        bool singular = false;          // the last removal left the result's S21 block infinite
        int doubtful = -1;              // the side (0 left, 1 right) whose removal first exceeded the bound
        bool checkable = true;          // only the transmission part of the bound is exceeded
        bool regular() const { return !s21[0] && !s21[1] && !det[0] && !det[1] && !singular; }
    };

    explicit PointSolver(Index n)
        : ws(n), h(n / 2), fix(n, n), tmp(n, n), flipped(n, n), l21_inv(h, h), l12_inv(h, h), g(h, h), remeasured(n, n),
          second(n, n) {}

    // d = the network between the fixtures l and r (either may be null) in m.
    Verdict solve(const Matrix& m, const Matrix* l, const Matrix* r, Matrix& d) {
        Verdict v;
        double bound = 0.0, sensitivity = 0.0;
        const auto doubt = [&](int side, bool checkable) {
            if (v.doubtful < 0) v.doubtful = side;
            v.checkable = v.checkable && checkable;
        };
        const auto note = [&](const Removal& x, int side, bool last) {
            v.s21[side] = v.s21[side] || !(x.c21 * ristavel::S21_ZERO_THRESHOLD <= 1.0);
            v.det[side] = v.det[side] || !(x.c12 * ristavel::S21_ZERO_THRESHOLD <= 1.0);
            bound = x.growth * (bound + x.s21_error + x.s12_error);
            sensitivity = ristavel::next_error_bound(sensitivity, x.growth, h);
            if (x.singular && last) v.singular = true;
            else if (!(sensitivity <= ristavel::ACCURACY_LIMIT)) doubt(side, false);
            else if (!(bound <= ristavel::ACCURACY_LIMIT)) doubt(side, true);
        };
        if (l) {
            note(remove_left(m, *l, d, ws, l21_inv, l12_inv, g), 0, !r);
        } else {
            d = m;
        }
        if (r) {
            // Read from the other end, the right fixture is a left one.
            flip(*r, fix, h);
            flip(d, flipped, h);
            Removal x = remove_left(flipped, fix, tmp, ws, l21_inv, l12_inv, g);
            std::swap(x.c21, x.c12);  // the flipped fixture's S21 block is its S12 block
            std::swap(x.s21_error, x.s12_error);
            note(x, 1, true);
            flip(tmp, d, h);
        }
        if (!v.singular && !d.allFinite()) doubt(r ? 1 : 0, false);
        return v;
    }

    // Where the transmission part of the bound is exceeded, the result is put
    // to the test instead: the fixtures are put back around it (a product
    // without any transmission inverse, accurate however weak the fixtures),
    // the result of that is de-embedded again, and the two results must agree
    // to ACCURACY_LIMIT. An error from a transmission inverse changes the
    // network put back by as much as it changes the result, and comes back
    // in the second result, so their difference measures it.
    bool confirmed(const Matrix* l, const Matrix& d, const Matrix* r) {
        Matrix& chain = remeasured;
        chain = d;
        if (l && !std::isfinite(ristavel::star_point(*l, d, chain, ws))) return false;
        if (r) {
            tmp = chain;
            if (!std::isfinite(ristavel::star_point(tmp, *r, chain, ws))) return false;
        }
        const Verdict again = solve(chain, l, r, second);
        if (!again.regular()) return false;
        return elementwise_deviation(second, d) * kEstimateMargin <= ristavel::ACCURACY_LIMIT;
    }

    ristavel::Workspace ws;

private:
    Index h;
    Matrix fix, tmp, flipped, l21_inv, l12_inv, g, remeasured, second;
};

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
    // S21 block, the left fixture's S21 block and its T matrix, the same for
    // the right fixture, the result's S21 block (the product's T22 block), and
    // last the accuracy of the result where its error bound alone refuses it.
    // The earliest stage failing anywhere is reported.
    enum Stage { MeasS21, LeftS21, LeftDet, RightS21, RightDet, ProductT22, LeftAccuracy, RightAccuracy, None };
    const Index f = meas->n_freqs();
    ComplexArray s = ComplexArray::uninitialized({f, n, n});
    std::atomic<int> first_failure{None};
    support::parallel_for(f, 128, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
        PointSolver solver(n);
        Matrix cur(n, n), lm(n, n), rm(n, n), out(n, n);
        int local = None;
        const auto take = [&](const Network& net, Index k, Matrix& dst) {
            if (n == 4) ristavel::permute_point(net.s.matrix(k), p, dst);
            else dst = net.s.matrix(k);
        };
        const auto fail = [&](int stage) { local = std::min(local, stage); };
        for (std::ptrdiff_t k = b; k < e; ++k) {
            take(*meas, k, cur);
            if (!ristavel::block_regular(cur, h, 0, solver.ws)) fail(MeasS21);
            if (fl) take(*fl, k, lm);
            if (fr) take(*fr, k, rm);
            const Matrix* lp = fl ? &lm : nullptr;
            const Matrix* rp = fr ? &rm : nullptr;
            const PointSolver::Verdict v = solver.solve(cur, lp, rp, out);
            if (v.s21[0]) fail(LeftS21);
            if (v.det[0]) fail(LeftDet);
            if (v.s21[1]) fail(RightS21);
            if (v.det[1]) fail(RightDet);
            if (v.singular || (out.allFinite() && !ristavel::block_regular(out, h, 0, solver.ws))) fail(ProductT22);
            if (v.regular() && v.doubtful >= 0 && !(v.checkable && solver.confirmed(lp, out, rp)))
                fail(v.doubtful == 0 ? LeftAccuracy : RightAccuracy);
            auto dst = s.matrix(k);
            if (n == 4) ristavel::permute_point(out, inv, dst);
            else dst = out;
        }
        int seen = first_failure.load();
        while (local < seen && !first_failure.compare_exchange_weak(seen, local)) {
        }
    });
    switch (first_failure.load()) {
        case MeasS21:
        case LeftS21:
        case RightS21:
            throw InvalidValueError(ristavel::s21_message());
        case LeftDet:
        case RightDet:
            throw InvalidValueError(fixture_message());
        case ProductT22:
            throw InvalidValueError(ristavel::t22_message());
        case LeftAccuracy:
        case RightAccuracy:
            throw InvalidValueError(QStringLiteral("部分频率点上去除") + (first_failure.load() == LeftAccuracy ? left_label : right_label) +
                                    QStringLiteral("后的结果对数据的微小误差过于敏感（多次反射接近谐振或夹具传输过弱），"
                                                   "去嵌入结果的相对误差可能超过 1e-6，无法可靠计算。请检查夹具数据是否有效。"));
        default:
            break;
    }
    Network result(meas->frequency.copy(), std::move(s), ristavel::reference_table(port_refs, f),
                   QStringLiteral("deembed_result"));
    if (trim_summary) *trim_summary = std::move(aligned.summary);
    return result;
}

}  // namespace trillock

#include "core/trillock/trillock.h"

#include "core/support/errors.h"
#include "core/support/parallel.h"
#include "core/support/pyformat.h"

#include <Eigen/LU>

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
}  // namespace

ComplexArray invert_t_matrix(const ComplexArray& t) {
    const Index f = t.dim(0), n = t.dim(1);
    ComplexArray inv = ComplexArray::uninitialized({f, n, n});
    std::atomic<bool> singular{false};
    support::parallel_for(f, 256, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
        Eigen::PartialPivLU<Matrix> lu(n);
        Matrix m(n, n);
        for (std::ptrdiff_t k = b; k < e; ++k) {
            m = t.matrix(k);
            lu.compute(m);
            if (!(std::abs(lu.determinant()) >= 1e-30)) {
                singular = true;
            }
            inv.matrix(k) = lu.inverse();
        }
    });
    if (singular)
        throw InvalidValueError(QStringLiteral("夹具 T 矩阵在部分频率点接近奇异，无法求逆。请检查夹具数据是否有效。"));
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
    // A permutation that is not one is refused before any work is done.
    ristavel::Perm p, inv;
    if (n == 4) {
        p = perm ? *perm : ristavel::PERM_4PORT;
        ristavel::check_perm(p, 4);
        inv = ristavel::inverse_perm(p);
    }
    std::vector<const Network*> inputs{&measured};
    if (left) inputs.push_back(left);
    if (right) inputs.push_back(right);
    lintoria::AlignedView aligned = lintoria::align_views(inputs);
    const Network* meas = aligned.nets[0];
    const Network* fl = left ? aligned.nets[1] : nullptr;
    const Network* fr = right ? aligned.nets[left ? 2 : 1] : nullptr;

    // Every point in one pass. Failures are noted by stage, in the order the
    // stages would meet them one after the other over all points: the measured
    // S21 block, the left fixture's S21 block and T determinant, the right
    // fixture's, and the product's T22 block. The earliest stage failing
    // anywhere is reported.
    enum Stage { MeasS21, LeftS21, LeftDet, RightS21, RightDet, ProductT22, None };
    const Index f = meas->n_freqs();
    ComplexArray s = ComplexArray::uninitialized({f, n, n});
    std::atomic<int> first_failure{None};
    support::parallel_for(f, 128, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
        ristavel::Workspace ws(n);
        Matrix t_dut(n, n), t(n, n), t_inv(n, n), prod(n, n), sp(n, n), out(n, n);
        int local = None;
        auto to_t = [&](const Network& net, Index k, Matrix& dst, int stage) {
            const auto m = net.s.matrix(k);
            bool ok;
            if (n == 4) {
                ristavel::permute_point(m, p, sp);
                ok = ristavel::s_to_t_point(sp, dst, ws);
            } else {
                ok = ristavel::s_to_t_point(m, dst, ws);
            }
            if (!ok) local = std::min(local, stage);
        };
        std::vector<Index> pivots;
        auto invert = [&](int stage) {
            t_inv = t;
            if (!(std::abs(ristavel::invert_in_place(t_inv, pivots)) >= 1e-30)) local = std::min(local, stage);
        };
        for (std::ptrdiff_t k = b; k < e; ++k) {
            to_t(*meas, k, t_dut, MeasS21);
            if (fl) {
                to_t(*fl, k, t, LeftS21);
                invert(LeftDet);
                prod.noalias() = t_inv.lazyProduct(t_dut);
                t_dut.swap(prod);
            }
            if (fr) {
                to_t(*fr, k, t, RightS21);
                invert(RightDet);
                prod.noalias() = t_dut.lazyProduct(t_inv);
                t_dut.swap(prod);
            }
            if (!ristavel::t_to_s_point(t_dut, out, ws)) local = std::min(local, static_cast<int>(ProductT22));
            auto dst = s.matrix(k);
            if (n == 4) ristavel::permute_point(out, inv, dst);
            else dst = out;
        }
        int cur = first_failure.load();
        while (local < cur && !first_failure.compare_exchange_weak(cur, local)) {
        }
    });
    switch (first_failure.load()) {
        case MeasS21:
        case LeftS21:
        case RightS21:
            throw InvalidValueError(QStringLiteral("部分频率点的 S21 块接近奇异，S→T 转换数值不稳定。请检查网络数据是否有效。"));
        case LeftDet:
        case RightDet:
            throw InvalidValueError(QStringLiteral("夹具 T 矩阵在部分频率点接近奇异，无法求逆。请检查夹具数据是否有效。"));
        case ProductT22:
            throw InvalidValueError(QStringLiteral("部分频率点的 T22 块接近奇异，T→S 转换数值不稳定。请检查 T 矩阵数据是否有效。"));
        default:
            break;
    }
    const Complex z0 = meas->z0 ? (*meas->z0)(0, 0) : Complex(50.0, 0.0);
    Network result(meas->frequency.copy(), std::move(s), z0, QStringLiteral("deembed_result"));
    if (trim_summary) *trim_summary = std::move(aligned.summary);
    return result;
}

}  // namespace trillock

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
    ComplexArray inv({f, n, n});
    std::atomic<bool> singular{false};
    support::parallel_for(f, 256, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
        Eigen::PartialPivLU<Matrix> lu(n);
        Matrix m(n, n);
        for (std::ptrdiff_t k = b; k < e; ++k) {
            m = t.matrix(k);
            lu.compute(m);
            if (!(std::abs(lu.determinant()) >= 1e-30)) {
                singular = true;
                continue;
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
    std::vector<Network> inputs{measured};
    if (left) inputs.push_back(*left);
    if (right) inputs.push_back(*right);
    // A permutation that is not one is refused before any work is done.
    ristavel::Perm p, inv;
    if (n == 4) {
        p = perm ? *perm : ristavel::PERM_4PORT;
        ristavel::check_perm(p, 4);
        inv = ristavel::inverse_perm(p);
    }
    auto [aligned, summary] = lintoria::align_networks_with_summary(inputs);
    auto get_s = [&](const Network& net) { return n == 4 ? ristavel::reorder_s(net.s, p) : net.s; };
    ComplexArray t_dut = ristavel::s_to_t(get_s(aligned[0]));
    std::size_t next = 1;
    if (left) {
        const ComplexArray t_left_inv = invert_t_matrix(ristavel::s_to_t(get_s(aligned[next++])));
        t_dut = ristavel::multiply_stacks(t_left_inv, t_dut);
    }
    if (right) {
        const ComplexArray t_right_inv = invert_t_matrix(ristavel::s_to_t(get_s(aligned[next++])));
        t_dut = ristavel::multiply_stacks(t_dut, t_right_inv);
    }
    ComplexArray s = ristavel::t_to_s(t_dut);
    if (n == 4) s = ristavel::reorder_s(s, inv);
    const Network& meas = aligned.front();
    const Complex z0 = meas.z0 ? (*meas.z0)(0, 0) : Complex(50.0, 0.0);
    Network result(meas.frequency.copy(), std::move(s), z0, QStringLiteral("deembed_result"));
    if (trim_summary) *trim_summary = std::move(summary);
    return result;
}

}  // namespace trillock

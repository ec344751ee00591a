#pragma once
// Parameter-stack operations (port permutation, S to T and back) and the
// cascade of networks. Stacks have the shape (F, N, N); for T parameters the
// first N/2 ports are side 1 (input), the rest side 2 (output), with
// [b1; a1] = T [a2; b2], so a chain multiplies in chain order.

#include "core/lintoria/lintoria.h"
#include "core/network/network.h"

#include <optional>
#include <vector>

namespace ristavel {

using Perm = std::vector<int>;

// The default 4-port permutation: old ports 1 and 3 form side 1, 2 and 4 side 2.
inline const Perm PERM_4PORT = {0, 2, 1, 3};

// Limit of the reciprocal condition number (1-norm) below which the S21 block
// (in s_to_t) or the T22 block (in t_to_s) counts as singular. Scale-free, so
// lossy many-port networks with tiny determinants are not refused.
inline constexpr double S21_ZERO_THRESHOLD = 1e-15;

// Refuses with InvalidValueError anything that is not a permutation of 0..n-1.
void check_perm(const Perm& perm, int n);

// result(k, i, j) = s(k, perm[i], perm[j]).
network::ComplexArray reorder_s(const network::ComplexArray& s, const Perm& perm);
// inv[perm[k]] = k.
Perm inverse_perm(const Perm& perm);

network::ComplexArray s_to_t(const network::ComplexArray& s_matrix);
network::ComplexArray t_to_s(const network::ComplexArray& t_matrix);

// The reciprocal 1-norm condition number of a square matrix (0 when singular).
double rcond(const network::Matrix& a, network::Matrix* inverse = nullptr);

// The chain networks[0] -> networks[1] -> ...; `perm` applies to 4-port
// networks only (PERM_4PORT when none). When trim_summary is given, it
// receives the summary of the alignment.
network::Network cascade_networks(const std::vector<network::Network>& networks,
                                  const std::optional<Perm>& perm = std::nullopt,
                                  lintoria::TrimSummary* trim_summary = nullptr);

// Per-point product a(k) * b(k) of two stacks of equal shape.
network::ComplexArray multiply_stacks(const network::ComplexArray& a, const network::ComplexArray& b);

// The conversions at one point, for callers that fuse whole chains into one
// pass over the frequency points. Each returns false when its block is singular
// (the result is then undefined).
struct Workspace {
    explicit Workspace(network::Index n_ports);
    network::Index n;  // ports per side
    network::Matrix block, inverse, a, b, c, d;
    std::vector<network::Index> pivots;
};
bool s_to_t_point(const Eigen::Ref<const network::Matrix>& s, Eigen::Ref<network::Matrix> t, Workspace& ws);
bool t_to_s_point(const Eigen::Ref<const network::Matrix>& t, Eigen::Ref<network::Matrix> s, Workspace& ws);
// Inverts a in place by Gauss-Jordan elimination with partial pivoting (pivots
// chosen by |re| + |im|, as LAPACK does) and returns the determinant; 0 when a
// zero pivot makes the matrix singular (a is then undefined).
network::Complex invert_in_place(network::Matrix& a, std::vector<network::Index>& pivots);

// sp(i, j) = s(perm[i], perm[j]).
void permute_point(const Eigen::Ref<const network::Matrix>& s, const Perm& perm, Eigen::Ref<network::Matrix> sp);

}  // namespace ristavel

#pragma once
// Parameter-stack operations (port permutation, S to T and back) and the
// cascade of networks. Stacks have the shape (F, N, N); for T parameters the
// first N/2 ports are side 1 (input), the rest side 2 (output), with
// [b1; a1] = T [a2; b2], so a chain multiplies in chain order.

#include "core/lintoria/lintoria.h"
#include "core/network/network.h"
#include "core/ristavel/network_checks.h"

#include <optional>
#include <vector>

namespace ristavel {

// The default 4-port permutation: old ports 1 and 3 form side 1, 2 and 4 side 2.
inline const Perm PERM_4PORT = {0, 2, 1, 3};

// Limit of the reciprocal condition number (1-norm) below which a block counts
// as singular: the S21 block of every input and of the result of a cascade or
// de-embedding, as the conversions to T parameters would need its inverse.
// Scale-free, so lossy many-port networks with tiny determinants are not refused.
inline constexpr double S21_ZERO_THRESHOLD = 1e-15;

// The largest relative error a result may carry. Where the error bound of a
// computation exceeds it, the computation is refused instead.
inline constexpr double ACCURACY_LIMIT = 1e-6;

// The refusals of a singular S21 block (S to T) and of a singular T22 block
// (T to S), also where a cascade or a de-embedding meets one.
const QString& s21_message();
const QString& t22_message();

// Refuses with InvalidValueError anything that is not a permutation of 0..n-1.
void check_perm(const Perm& perm, int n);

// result(k, i, j) = s(k, perm[i], perm[j]).
network::ComplexArray reorder_s(const network::ComplexArray& s, const Perm& perm);
// inv[perm[k]] = k.
Perm inverse_perm(const Perm& perm);

// Each refuses a stack whose S21 (T22) block is singular at some point, or so
// badly conditioned that the inverse it needs could be off by more than
// ACCURACY_LIMIT.
network::ComplexArray s_to_t(const network::ComplexArray& s_matrix);
network::ComplexArray t_to_s(const network::ComplexArray& t_matrix);

// The chain networks[0] -> networks[1] -> ...; `perm` applies to 4-port
// networks only (PERM_4PORT when none). When trim_summary is given, it
// receives the summary of the alignment. The inputs must be finite and their
// reference impedances must agree at every junction; the result keeps the
// references of the chain's outer sides.
network::Network cascade_networks(const std::vector<network::Network>& networks,
                                  const std::optional<Perm>& perm = std::nullopt,
                                  lintoria::TrimSummary* trim_summary = nullptr);

// The pieces of the chain computations at one frequency point, shared with
// de-embedding. Matrices are N x N with N = 2n, side 1 the first n ports.
struct Workspace {
    explicit Workspace(network::Index n_ports);
    network::Index n;  // ports per side
    network::Matrix m1, m2, inv1, inv2, x, y, z;
    std::vector<network::Index> pivots;
};

// Inverts a in place by Gauss-Jordan elimination with partial pivoting (pivots
// chosen by |re| + |im|, as LAPACK does) and returns the determinant; 0 when a
// zero pivot makes the matrix singular (a is then undefined).
network::Complex invert_in_place(network::Matrix& a, std::vector<network::Index>& pivots);

// The 1-norm of a matrix, with |re| + |im| for the size of an element (a NaN wins).
double norm1(const Eigen::Ref<const network::Matrix>& a);

// inverse = a^-1; returns the 1-norm condition number, infinity when a is singular.
double invert_with_condition(const Eigen::Ref<const network::Matrix>& a, network::Matrix& inverse,
                             std::vector<network::Index>& pivots);

// True when the n x n block at (row, col) of s is regular by S21_ZERO_THRESHOLD.
bool block_regular(const Eigen::Ref<const network::Matrix>& s, network::Index row, network::Index col, Workspace& ws);

// c = a * b, the network of a followed by b (side 2 of a meets side 1 of b),
// computed in S parameters (the Redheffer star product): no transmission block
// is inverted, only I - S22a S11b and I - S11b S22a, the multiple reflections
// at the junction. Returns the factor by which the step can amplify relative
// errors (>= 1; infinity when the waves bouncing between the two networks do
// not die out, a loop gain of exactly 1). When `singular` is given, it tells
// whether that is so: then c's transmission blocks are infinite and c holds no
// values. c must not be a or b.
double star_point(const Eigen::Ref<const network::Matrix>& a, const Eigen::Ref<const network::Matrix>& b,
                  Eigen::Ref<network::Matrix> c, Workspace& ws, bool* singular = nullptr);

// The relative error bound of inverting an n_side x n_side matrix with that
// condition number (and of a step of products on such blocks, at condition 1).
double inversion_error(double condition, network::Index n_side);
// The relative error bound after a step with that growth, from the bound before it.
double next_error_bound(double bound, double growth, network::Index n_side);

// sp(i, j) = s(perm[i], perm[j]).
void permute_point(const Eigen::Ref<const network::Matrix>& s, const Perm& perm, Eigen::Ref<network::Matrix> sp);

}  // namespace ristavel

#pragma once
// De-embedding: T_dut = T_left^-1 * T_measured * T_right^-1 on a common grid.

#include "core/lintoria/lintoria.h"
#include "core/network/network.h"
#include "core/ristavel/ristavel.h"

#include <optional>

namespace trillock {

// At least one fixture must be given (a null pointer means none). Fixtures are
// taken in the DUT's own orientation. `perm` applies to 4-port networks only
// (ristavel::PERM_4PORT when none). When trim_summary is given, it receives
// the summary of the alignment of [measured, left, right].
network::Network deembed(const network::Network& measured, const network::Network* fixture_left = nullptr,
                         const network::Network* fixture_right = nullptr,
                         const std::optional<ristavel::Perm>& perm = std::nullopt,
                         lintoria::TrimSummary* trim_summary = nullptr);

// The inverse of the whole matrix at every point; refuses |det| < 1e-30.
network::ComplexArray invert_t_matrix(const network::ComplexArray& t_matrix);

}  // namespace trillock

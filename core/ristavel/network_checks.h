#pragma once
// What cascading and de-embedding ask of their inputs before any work: values
// that are finite, and reference impedances that agree wherever two networks
// meet (the chain maths join waves, which only means something when both
// sides of a junction refer them to the same impedance). Networks are named
// in messages by their name (for a network read from a file, the file's name).

#include "core/network/network.h"

#include <QString>

#include <vector>

namespace ristavel {

using Perm = std::vector<int>;

// How a network is named in messages: the role ("网络", "被测件", ...), then the
// name in quotes when it has one, then the position when one is given (1-based).
QString network_label(const network::Network& net, const QString& role, int position = 0);

// Refuses a network with a NaN or infinite S parameter or reference impedance.
void check_finite(const network::Network& net, const QString& label);

// The reference impedance of each port (50 ohm where a network carries none),
// in the order `perm` gives (port order when empty). Refuses references that
// change with frequency, which no alignment keeps.
std::vector<network::Complex> port_references(const network::Network& net, const Perm& perm, const QString& label);

// Refuses when the ports [a_first, a_first + count) of a and [b_first, ...) of
// b do not have the same references; the sides are named in the message.
void check_junction(const std::vector<network::Complex>& a, int a_first, const QString& a_side,
                    const std::vector<network::Complex>& b, int b_first, const QString& b_side, int count);

// The reference impedance table of a result on n_freqs points: refs[p] for
// port p at every point.
network::ComplexArray reference_table(const std::vector<network::Complex>& refs, network::Index n_freqs);

}  // namespace ristavel

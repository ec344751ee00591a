#pragma once
// Single-ended to mixed-mode conversion (port order [D1, C1, D2, C2], or [D, C]
// for one pair), mode blocks of a mixed-mode network, and port reordering.
// Port indices are 0-based.

#include "core/network/network.h"

#include <QString>

#include <utility>
#include <vector>

namespace quorrent {

using PortPair = std::pair<int, int>;  // (positive port, negative port)

// The mixed-mode ports keep the references their values have: 2Z for a
// differential mode and Z/2 for a common mode, where Z is the reference of
// both lines of the pair (a pair whose lines differ is refused).
network::Network se4p_to_mixedmode(const network::Network& network, PortPair port_pair1 = {0, 1},
                                   PortPair port_pair2 = {2, 3});
network::Network se2p_to_mixedmode(const network::Network& network, PortPair port_pair = {0, 1});
// block: "dd", "cc", "dc" or "cd" (blanks around and letter case do not matter).
// Port a of the block has the reference of its row's mode; for "dc" and "cd"
// the columns are referred to the other mode's references, which no single
// reference per port can state.
network::Network extract_mm_block(const network::Network& mm_network, const QString& block = QStringLiteral("dd"));

// The mixed-mode ports (indices into [D1, C1, D2, C2], or [D, C]) that the
// rows and the columns of a block of an n_ports mixed-mode network take, as
// extract_mm_block takes them (and refuses them).
struct BlockPorts {
    std::vector<int> rows, cols;
};
BlockPorts mm_block_ports(int n_ports, const QString& block);

// Port k of the result is port perm[k] of the input; impedances move with their ports.
network::Network reorder_ports(const network::Network& network, const std::vector<int>& perm);

}  // namespace quorrent

#pragma once
// Reading, writing and describing the networks of the network-tool dialogs.

#include "core/network/network.h"
#include "core/support/ordered_map.h"
#include "gui/dialogs/quindle/network_files.h"

#include <QString>
#include <QVariant>

namespace ostrapel {

// Reading and writing are shared with the cascade dialog, whose module this
// one loads: load_network, save_network and format_freq.
using quindle::format_freq;
using quindle::load_network;
using quindle::save_network;

// "n_ports" (int), "n_freqs" (qlonglong), "freq_start" and "freq_stop" (double, Hz).
support::OrderedMap<QString, QVariant> get_network_info(const network::Network& network);

}  // namespace ostrapel

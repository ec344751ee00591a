#pragma once
// Reading, writing and describing the networks of the network-tool dialogs.

#include "core/network/network.h"
#include "core/support/ordered_map.h"

#include <QString>
#include <QVariant>

namespace ostrapel {

// The network in the Touchstone file at file_path; FileNotFoundError
// "File not found: <path>" when nothing exists there, the reader's error otherwise.
network::Network load_network(const QString& file_path);

// Writes network to exactly file_path, creating the missing folders above it.
void save_network(const network::Network& network, const QString& file_path);

// "n_ports" (int), "n_freqs" (qlonglong), "freq_start" and "freq_stop" (double, Hz).
support::OrderedMap<QString, QVariant> get_network_info(const network::Network& network);

// "2.5 GHz", "1.235 MHz", "10 kHz", "999.5 Hz": four significant digits.
QString format_freq(double freq_hz);

}  // namespace ostrapel

#pragma once
// Network files of the network-tool dialogs: reading, writing and frequency labels.

#include "core/network/network.h"

#include <QString>
#include <QStringList>

namespace quindle {

// The network in the Touchstone file at file_path; FileNotFoundError
// "File not found: <path>" when nothing exists there, the reader's error otherwise.
network::Network load_network(const QString& file_path);

// Writes network to exactly file_path, creating the missing folders above it.
// Each of comment_lines becomes a "! " comment line at the head of the file.
void save_network(const network::Network& network, const QString& file_path, const QStringList& comment_lines = {});

// "2.5 GHz", "1.235 MHz", "10 kHz", "999.5 Hz": four significant digits in the
// largest fitting unit.
QString format_freq(double freq_hz);

}  // namespace quindle

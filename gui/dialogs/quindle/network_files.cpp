/*
 * Reads and writes Touchstone networks through the Network class, with a check for a missing input
 * and the creation of the output folder around it, and turns frequencies in Hz into short labels.
 */
#include "gui/dialogs/quindle/network_files.h"

#include "core/support/errors.h"
#include "core/support/paths.h"
#include "core/support/pyformat.h"

#include <QDir>
#include <QFileInfo>

namespace quindle {

network::Network load_network(const QString& file_path) {
    if (!QFileInfo::exists(file_path)) throw support::FileNotFoundError(QStringLiteral("File not found: ") + file_path);
    return network::Network::from_file(file_path);
}

void save_network(const network::Network& network, const QString& file_path, const QStringList& comment_lines) {
    const QString folder = support::path_parent(file_path);
    // mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(folder))
        throw support::OSError(QStringLiteral("Cannot create the folder ") + support::repr_text(folder));
    network.write_touchstone(file_path, comment_lines);
}

// The unit is chosen before rounding, so 999999 Hz takes the kHz branch; zero and negative values
// fall through to Hz.
QString format_freq(double freq_hz) {
    if (freq_hz >= 1e9) return support::format_general(freq_hz / 1e9, 4) + QStringLiteral(" GHz");
    if (freq_hz >= 1e6) return support::format_general(freq_hz / 1e6, 4) + QStringLiteral(" MHz");
    if (freq_hz >= 1e3) return support::format_general(freq_hz / 1e3, 4) + QStringLiteral(" kHz");
    return support::format_general(freq_hz, 4) + QStringLiteral(" Hz");
}

}  // namespace quindle

/*
 * Summarises a network's port count and frequency range as keyed values for display, and refuses a
 * network without frequency points.
 */
#include "gui/dialogs/ostrapel/network_io.h"

#include "core/support/errors.h"

namespace ostrapel {

support::OrderedMap<QString, QVariant> get_network_info(const network::Network& network) {
    const auto& f = network.f();
    if (f.empty()) throw support::IndexError(std::string("index 0 is out of bounds for axis 0 with size 0"));
    support::OrderedMap<QString, QVariant> info;
    info.set(QStringLiteral("n_ports"), network.number_of_ports());
    info.set(QStringLiteral("n_freqs"), static_cast<qlonglong>(f.size()));
    // First and last points, not a computed minimum and maximum: they bound the range only when
    // the frequencies are sorted.
    info.set(QStringLiteral("freq_start"), f.front());
    info.set(QStringLiteral("freq_stop"), f.back());
    return info;
}

}  // namespace ostrapel

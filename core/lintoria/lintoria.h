#pragma once
// Bringing networks onto one frequency grid: resampling by not-a-knot cubic
// splines, the common range of several networks, and the record of how much of
// each input's span the common range cut away.

#include "core/network/network.h"

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lintoria_log)  // "core.lintoria"

namespace lintoria {

inline constexpr double LOW_TRIM_HZ_LIMIT = 1e8;
inline constexpr double HIGH_TRIM_HZ_LIMIT = 5e9;
inline constexpr double RELATIVE_LOSS_LIMIT = 0.05;

inline const QString REASON_LOW_TRIM = QStringLiteral("low_trim_gt_100mhz");
inline const QString REASON_HIGH_TRIM = QStringLiteral("high_trim_gt_5ghz");
inline const QString REASON_RELATIVE_LOSS = QStringLiteral("relative_loss_gt_5pct");

struct InputTrim {
    InputTrim(int index, QString name, double original_min, double original_max, double low_trim_hz,
              double high_trim_hz, double relative_loss, QStringList reasons)
        : index(index), name(std::move(name)), original_min(original_min), original_max(original_max),
          low_trim_hz(low_trim_hz), high_trim_hz(high_trim_hz), relative_loss(relative_loss),
          reasons(std::move(reasons)) {}

    int index;
    QString name;
    double original_min;
    double original_max;
    double low_trim_hz;
    double high_trim_hz;
    double relative_loss;
    QStringList reasons;

    bool operator==(const InputTrim&) const = default;
};

struct TrimSummary {
    TrimSummary(double f_min = 0.0, double f_max = 0.0, std::vector<InputTrim> per_input = {}, bool triggered = false)
        : f_min(f_min), f_max(f_max), per_input(std::move(per_input)), triggered(triggered) {}

    double f_min;
    double f_max;
    std::vector<InputTrim> per_input;
    bool triggered;

    bool operator==(const TrimSummary&) const = default;
};

// `network` resampled at `target_freqs` (Hz); a copy when the grids are equal.
// The result has no name and the first port's first reference impedance at
// every port and point.
network::Network interpolate_network(const network::Network& network, const std::vector<double>& target_freqs);

// The trim record of every input for the common range [f_min, f_max].
TrimSummary build_trim_summary(const std::vector<network::Network>& networks, double f_min, double f_max);

// The inputs on one grid (the points of the input with most points inside the
// common range), in input order, and the trim summary. Writes one warning line
// to lintoria_log for every input with a trim reason.
std::pair<std::vector<network::Network>, TrimSummary> align_networks_with_summary(
    const std::vector<network::Network>& networks);
std::vector<network::Network> align_networks(const std::vector<network::Network>& networks);

// The alignment without copies, for callers that only read the aligned data:
// each entry of `nets` is either the input itself (already on the grid) or a
// resampled network held in `owned`. Same checks, summary and warnings.
struct AlignedView {
    std::vector<const network::Network*> nets;
    std::vector<std::unique_ptr<network::Network>> owned;
    TrimSummary summary;
};
AlignedView align_views(const std::vector<const network::Network*>& networks);

// The warning line of one trimmed input.
QString trim_warning_line(const InputTrim& entry, double f_min, double f_max);

}  // namespace lintoria

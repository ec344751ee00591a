#pragma once
// Metrics and verdicts from the text the COM engine prints, and the pass test of
// a COM value. The pattern tables are built once when the library is loaded and
// are read-only afterwards: every function may be called from any thread.

#include <QString>
#include <optional>

#include "core/support/ordered_map.h"

namespace venmora {

// Always the same fifteen keys, in this order: "COM", "ERL", "VEO", "A_s", "VEC",
// "DER", "IL_die_to_die_dB", "run_time_min", "causality_dB", "truncation_dB",
// "AC_RMS_TP0_mV", "uneq_peak_mV", "ERL_min_dB", "sigma_hp_mV", "sigma_bn_mV".
// A value is the number as printed (no scaling), or none when nothing matched.
using MetricResults = support::OrderedMap<QString, std::optional<double>>;

// The engine's own verdicts, keys "COM", "ERL", "VEC", "VEO" in this order:
// true = passed, false = failed, none = neither printed.
using VerdictMap = support::OrderedMap<QString, std::optional<bool>>;

// Metric key -> unit text ("dB", "mV", "min", "" for DER); all fifteen keys.
extern const support::OrderedMap<QString, QString> METRIC_UNITS;
// Chinese display labels of the nine extra metrics (from "IL_die_to_die_dB" on).
extern const support::OrderedMap<QString, QString> METRIC_LABELS_CN;

// `stdout` is the whole output of a run, lines joined with "\n". Each metric is
// taken from the last match of its pattern anywhere in the text (matching ignores
// letter case; white space may span line breaks). Never throws: a last match
// whose captured digits do not form a number leaves that metric none.
MetricResults parse_results(const QString& stdout_text);

// A pass printed anywhere wins over a fail printed anywhere for the same key.
VerdictMap parse_pass_fail(const QString& stdout_text);

// none -> none; otherwise com_value >= threshold (a value at the threshold passes).
std::optional<bool> is_pass(std::optional<double> com_value, double threshold = 0.0);

}  // namespace venmora

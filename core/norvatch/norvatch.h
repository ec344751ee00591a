#pragma once
// Turns what the user chose for one run into the engine keyword overrides that
// are written into the configuration workbook before the engine starts. Uses no
// Qt classes beyond value types and keeps no state: callable from any thread.

#include <QString>
#include <optional>
#include <vector>

#include "core/support/ordered_map.h"

namespace norvatch {

// Engine keyword (exact, case-sensitive) -> value text, in insertion order.
using OverrideMap = support::OrderedMap<QString, QString>;
// 1-based case numbers, in the order the user gave them.
using CaseSelection = std::vector<int>;
// Amplitude keyword ("A_v", "A_fe", "A_ne", or any other) -> value text.
using AmplitudeMap = support::OrderedMap<QString, QString>;

// Returns a new map; `user_overrides` is never changed. An argument counts as
// given when it is present and non-empty; texts are never trimmed.
//   - "z_p select" = "[3 1 4]" (cases in the given order) when cases are given;
//   - calibration: RX_CALIBRATION "1", DISPLAY_WINDOW forced "0", "Sigma BBN step"
//     and "COM Pass threshold" when given;
//   - ordinary run: RX_CALIBRATION "0", PSDRXCAL "0", DISPLAY_WINDOW "1" unless the
//     user set it;
//   - RESULT_DIR: the folder with "\" turned into "/" and one trailing "/";
//   - every amplitude entry with a non-empty value, unchanged.
// Keys already present keep their place; new keys are appended in that order.
OverrideMap assemble_overrides(const OverrideMap& user_overrides,
                               const std::optional<CaseSelection>& selected_cases = std::nullopt,
                               bool calibration_mode = false,
                               const std::optional<QString>& calibration_step = std::nullopt,
                               const std::optional<QString>& pass_threshold = std::nullopt,
                               const std::optional<QString>& result_dir = std::nullopt,
                               const std::optional<AmplitudeMap>& amplitude = std::nullopt);

}  // namespace norvatch

/*
 * Builds one keyword map by layering the choices for a run over a copy of the user's overrides.
 * The steps write to that copy in sequence, and a later write to a keyword replaces the earlier
 * value, so the amplitude entries, written last, win over the steps before them. The two helpers
 * decide whether an optional text counts as given and turn case numbers into a bracketed list.
 */
#include "core/norvatch/norvatch.h"

namespace norvatch {

namespace {

bool given(const std::optional<QString>& text) { return text.has_value() && !text->isEmpty(); }

// Duplicates and order are kept: {2, 2} gives "[2 2]". An empty selection would give "[]", so the
// caller tests for that first.
QString case_list_text(const CaseSelection& cases) {
    QString out = QStringLiteral("[");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (i > 0) out += QLatin1Char(' ');
        out += QString::number(cases[i]);
    }
    out += QLatin1Char(']');
    return out;
}

}  // namespace

OverrideMap assemble_overrides(const OverrideMap& user_overrides,
                               const std::optional<CaseSelection>& selected_cases,
                               bool calibration_mode,
                               const std::optional<QString>& calibration_step,
                               const std::optional<QString>& pass_threshold,
                               const std::optional<QString>& result_dir,
                               const std::optional<AmplitudeMap>& amplitude) {
    OverrideMap out = user_overrides;

    if (selected_cases && !selected_cases->empty())
        out.set(QStringLiteral("z_p select"), case_list_text(*selected_cases));

    if (calibration_mode) {
        out.set(QStringLiteral("RX_CALIBRATION"), QStringLiteral("1"));
        // No chart windows: every visible window of the engine is then a message box
        // that the dialog closer may close.
        out.set(QStringLiteral("DISPLAY_WINDOW"), QStringLiteral("0"));
        if (given(calibration_step)) out.set(QStringLiteral("Sigma BBN step"), *calibration_step);
        if (given(pass_threshold)) out.set(QStringLiteral("COM Pass threshold"), *pass_threshold);
    } else {
        // Written in both branches, so a value from the user cannot contradict the mode of the
        // run.
        out.set(QStringLiteral("RX_CALIBRATION"), QStringLiteral("0"));
        // The engine also reads this keyword on its own; it must stay off outside
        // calibration.
        out.set(QStringLiteral("PSDRXCAL"), QStringLiteral("0"));
        if (!out.contains(QStringLiteral("DISPLAY_WINDOW")))
            out.set(QStringLiteral("DISPLAY_WINDOW"), QStringLiteral("1"));
    }

    if (given(result_dir)) {
        QString dir = *result_dir;
        dir.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // "C:\out" becomes "C:/out/", while "C:/out/" stays as it is.
        if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
        out.set(QStringLiteral("RESULT_DIR"), dir);
    }

    if (amplitude) {
        // Skipping an empty value leaves in place whatever the map already holds for that keyword.
        for (const auto& [key, value] : *amplitude)
            if (!value.isEmpty()) out.set(key, value);
    }
    return out;
}

}  // namespace norvatch

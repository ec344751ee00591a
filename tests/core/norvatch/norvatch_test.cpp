/*
 * Calls assemble_overrides with one kind of input after another and compares the ordered map that
 * comes back. The user's entries come first, then the case selection, then the run-mode keys, and
 * last the calibration texts, result folder or amplitudes. A key that is already present takes its
 * new value without moving, so position matters as much as value. The tests therefore compare
 * flattened key and value lists where order counts, and single keys with get where it does not.
 */
#include "core/norvatch/norvatch.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using norvatch::AmplitudeMap;
using norvatch::assemble_overrides;
using norvatch::CaseSelection;
using norvatch::OverrideMap;

namespace {

using Entries = std::vector<std::pair<QString, QString>>;

// Keeps the map's iteration order, so comparing two lists checks the order of the keys as well as
// their values.
Entries entries(const OverrideMap& m) {
    Entries out;
    for (const auto& [k, v] : m) out.emplace_back(k, v);
    return out;
}

// Entries are set one by one in list order, which gives the user's keys the positions that the
// expected lists rely on.
OverrideMap map_of(const Entries& e) {
    OverrideMap m;
    for (const auto& [k, v] : e) m.set(k, v);
    return m;
}

}  // namespace

// An ordinary run forces RX_CALIBRATION and PSDRXCAL to 0 but treats DISPLAY_WINDOW 1 as a default
// the user may override. A calibration run forces RX_CALIBRATION to 1 and DISPLAY_WINDOW to 0, and
// neither adds nor changes PSDRXCAL.
TEST(AssembleOverrides, RunModeKeysAndTheirOrder) {
    struct Case {
        const char* name;
        Entries user;
        bool calibration;
        Entries expected;
    };
    // In the third case DISPLAY_WINDOW 0 stays first and b_max(1) second, and the two missing
    // run-mode keys follow. Were DISPLAY_WINDOW removed and set again, it would end up behind them
    // and the list would differ.
    const std::vector<Case> cases = {
        {"ordinary, nothing from the user", {}, false,
         {{"RX_CALIBRATION", "0"}, {"PSDRXCAL", "0"}, {"DISPLAY_WINDOW", "1"}}},
        {"calibration, nothing from the user", {}, true, {{"RX_CALIBRATION", "1"}, {"DISPLAY_WINDOW", "0"}}},
        {"user DISPLAY_WINDOW 0 survives an ordinary run in its place",
         {{"DISPLAY_WINDOW", "0"}, {"b_max(1)", "0.7"}}, false,
         {{"DISPLAY_WINDOW", "0"}, {"b_max(1)", "0.7"}, {"RX_CALIBRATION", "0"}, {"PSDRXCAL", "0"}}},
        {"user DISPLAY_WINDOW 1 is forced to 0 in calibration", {{"DISPLAY_WINDOW", "1"}}, true,
         {{"DISPLAY_WINDOW", "0"}, {"RX_CALIBRATION", "1"}}},
        {"user RX_CALIBRATION and PSDRXCAL are overruled in an ordinary run",
         {{"PSDRXCAL", "1"}, {"RX_CALIBRATION", "1"}}, false,
         {{"PSDRXCAL", "0"}, {"RX_CALIBRATION", "0"}, {"DISPLAY_WINDOW", "1"}}},
        {"user PSDRXCAL stays in calibration", {{"PSDRXCAL", "1"}}, true,
         {{"PSDRXCAL", "1"}, {"RX_CALIBRATION", "1"}, {"DISPLAY_WINDOW", "0"}}},
        {"keywords are case-sensitive", {{"display_window", "0"}}, false,
         {{"display_window", "0"}, {"RX_CALIBRATION", "0"}, {"PSDRXCAL", "0"}, {"DISPLAY_WINDOW", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entries(assemble_overrides(map_of(c.user), std::nullopt, c.calibration)), c.expected);
    }
}

TEST(AssembleOverrides, CaseSelectionText) {
    struct Case {
        // An absent selection and an empty one are separate inputs with the same outcome: no key
        // is written.
        std::optional<CaseSelection> cases;
        std::optional<QString> expected;
    };
    // The numbers are joined by single spaces inside brackets, with no sorting and no removal of
    // repeats: {3, 1, 4} gives "[3 1 4]" and {2, 2, 1} gives "[2 2 1]".
    const std::vector<Case> cases = {
        {CaseSelection{1, 3}, "[1 3]"},
        {CaseSelection{3, 1, 4}, "[3 1 4]"},
        {CaseSelection{2}, "[2]"},
        {CaseSelection{2, 2, 1}, "[2 2 1]"},
        {CaseSelection{10, 12}, "[10 12]"},
        {CaseSelection{}, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The user map is empty here, so the key can come from nowhere but the selection.
        const auto out = assemble_overrides({}, c.cases);
        EXPECT_EQ(out.get("z_p select"), c.expected);
        // Set after the user's entries and before the run-mode keys.
        if (c.expected) {
            EXPECT_EQ(out.keys().front(), QString("z_p select"));
        }
    }
    // Without a selection the user's own entry stays; with one it is replaced in place.
    const OverrideMap user = map_of({{"A", "1"}, {"z_p select", "[5]"}});
    // An empty selection must not blank out an existing entry, so "[5]" survives.
    EXPECT_EQ(assemble_overrides(user, CaseSelection{}).get("z_p select"), QString("[5]"));
    const auto replaced = assemble_overrides(user, CaseSelection{1, 2});
    EXPECT_EQ(replaced.keys()[1], QString("z_p select"));
    EXPECT_EQ(replaced.get("z_p select"), QString("[1 2]"));
}

TEST(AssembleOverrides, CalibrationStepAndThresholdOnlyInCalibration) {
    const OverrideMap user = map_of({{"Sigma BBN step", "5e-5"}, {"COM Pass threshold", "3"}});

    // The spaces around 2.5 are deliberate input: the threshold has to come back character for
    // character.
    auto cal = assemble_overrides(user, std::nullopt, true, QString("1e-5"), QString(" 2.5 "));
    EXPECT_EQ(cal.get("Sigma BBN step"), QString("1e-5"));
    EXPECT_EQ(cal.get("COM Pass threshold"), QString(" 2.5 "));  // never trimmed or reformatted

    // Empty texts are not given: the user's entries stay.
    cal = assemble_overrides(user, std::nullopt, true, QString(""), QString(""));
    EXPECT_EQ(cal.get("Sigma BBN step"), QString("5e-5"));
    EXPECT_EQ(cal.get("COM Pass threshold"), QString("3"));

    // Without user entries, a calibration step is appended after the run-mode keys.
    EXPECT_EQ(entries(assemble_overrides({}, std::nullopt, true, QString("1e-5"), QString("3.0"))),
              (Entries{{"RX_CALIBRATION", "1"},
                       {"DISPLAY_WINDOW", "0"},
                       {"Sigma BBN step", "1e-5"},
                       {"COM Pass threshold", "3.0"}}));

    // Ignored in an ordinary run.
    const auto ordinary = assemble_overrides({}, std::nullopt, false, QString("1e-5"), QString("3.0"));
    // The user map was empty, so finding either key here would mean that a calibration text leaked
    // into an ordinary run.
    EXPECT_FALSE(ordinary.contains("Sigma BBN step"));
    EXPECT_FALSE(ordinary.contains("COM Pass threshold"));
}

TEST(AssembleOverrides, ResultFolderText) {
    struct Case {
        std::optional<QString> dir;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases = {
        {QString("C:\\res\\run1"), QString("C:/res/run1/")},
        {QString("C:\\res\\"), QString("C:/res/")},
        {QString("results/"), QString("results/")},
        {QString("a\\b\\"), QString("a/b/")},
        {QString("a/b//"), QString("a/b//")},
        {QString(" out "), QString(" out /")},
        {QString("{date}\\x"), QString("{date}/x/")},
        {QString(""), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir.value_or("<none>").toStdString());
        EXPECT_EQ(assemble_overrides({}, std::nullopt, false, std::nullopt, std::nullopt, c.dir).get("RESULT_DIR"),
                  c.expected);
    }
}

TEST(AssembleOverrides, AmplitudesWithValuesAreCopiedInTheirOrder) {
    AmplitudeMap amp;
    // An empty amplitude is skipped, so the user's A_v of 0.4 stays instead of being blanked.
    amp.set("A_v", "");
    amp.set("A_fe", "0.45");
    amp.set("A_custom", "7");
    amp.set("A_ne", "0.6");
    const OverrideMap user = map_of({{"A_v", "0.4"}, {"A_ne", "0.5"}});
    // A_ne is already in the user map and changes from 0.5 to 0.6 in second place. A_fe and
    // A_custom are new, so they land after the run-mode keys in the order they were set.
    const auto out = assemble_overrides(user, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, amp);
    EXPECT_EQ(entries(out), (Entries{{"A_v", "0.4"},
                                     {"A_ne", "0.6"},
                                     {"RX_CALIBRATION", "0"},
                                     {"PSDRXCAL", "0"},
                                     {"DISPLAY_WINDOW", "1"},
                                     {"A_fe", "0.45"},
                                     {"A_custom", "7"}}));
}

TEST(AssembleOverrides, FullRunOrderAndUserMapUntouched) {
    const OverrideMap user = map_of({{"RESULT_DIR", "old/"}, {"T_r", "0.01"}});
    // Copied before the call, so the last check can show that the caller's map was not changed.
    const OverrideMap before = user;
    AmplitudeMap amp;
    amp.set("A_v", "0.41");
    const auto out = assemble_overrides(user, CaseSelection{2, 1}, false, std::nullopt, std::nullopt,
                                        QString("D:\\com\\out"), amp);
    // RESULT_DIR is applied late but keeps first place because the user already had it; its text
    // goes from D:\com\out to D:/com/out/.
    EXPECT_EQ(entries(out), (Entries{{"RESULT_DIR", "D:/com/out/"},
                                     {"T_r", "0.01"},
                                     {"z_p select", "[2 1]"},
                                     {"RX_CALIBRATION", "0"},
                                     {"PSDRXCAL", "0"},
                                     {"DISPLAY_WINDOW", "1"},
                                     {"A_v", "0.41"}}));
    EXPECT_EQ(user, before);
}

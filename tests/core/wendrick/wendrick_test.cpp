/*
 * Checks how the arguments for one engine run turn into a models::RunConfig, and how many cases
 * that run is expected to produce. Each config test starts from the complete argument set of
 * base_args, changes the fields it looks at and compares what build_run_config returns. No run is
 * started, so the engine paths are plain text; the result folder test is the one that names
 * fixture workbooks. Most rules are written as tables with one row per combination. The
 * static_asserts below add a compile-time check that required arguments cannot be left out.
 */
#include "core/wendrick/wendrick.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <vector>

#include "core/tolvane/reading.h"

using models::CaseSelection;
using models::OptPath;
using wendrick::build_run_config;
using wendrick::derive_expected_cases;
using wendrick::RunConfigArgs;

namespace {

// VANTREL_FIXTURES_DIR must expand to a string literal, because it is joined to the suffix by
// literal concatenation at compile time.
const QString kFixtures = QStringLiteral(VANTREL_FIXTURES_DIR "/wendrick");

// Every required argument, with distinct values; tests change what they look at.
RunConfigArgs base_args(const QString& config = QStringLiteral("/nowhere/config.xlsx")) {
    // Both exe_path and matlab_exe are filled although the mode is "exe", so a test can see the
    // one that does not belong to the mode being dropped. selected_cases and parallel are left to
    // their defaults.
    return {.config_file = config,
            .thru_s4p = "thru.s4p",
            .fext_files = QStringList{"f1.s4p", "f2.s4p"},
            .next_files = QStringList{"n1.s4p"},
            .noise_file = "noise.s4p",
            .mode = "exe",
            .exe_path = "/opt/com/com_engine",
            .mcr_path = "/opt/mcr/v912",
            .matlab_exe = "/opt/matlab/bin/matlab",
            .script_file = "/opt/com/com_ieee8023.m",
            .close_figures = false,
            .quiet_seconds = 45,
            .expected_cases = 3,
            .calibration_mode = false,
            .result_dir = "/tmp/res"};
}

// A call must name every required argument: leaving one out does not compile.
template <class T>
concept takes_args_without_case_total = requires { T{.calibration_mode = true, .selected_cases = {1}}; };
// The counterpart of the concept above. A misspelt or renamed field would make both concepts
// false, so the negative check means something only together with this positive one.
template <class T>
concept takes_args_with_all = requires { T{.calibration_mode = true, .selected_cases = {1}, .case_total = 2}; };
static_assert(!takes_args_without_case_total<wendrick::ExpectedCasesArgs>);
static_assert(takes_args_with_all<wendrick::ExpectedCasesArgs>);
// An aggregate can be made from nothing as long as each member can, so this holds while at least
// one member has no default.
static_assert(!std::is_default_constructible_v<RunConfigArgs>);

}  // namespace

TEST(DeriveExpectedCases, ModeSelectionAndTotal) {
    struct Case {
        bool calibration;
        std::optional<CaseSelection> selected;
        int total;
        int expected;
    };
    // Calibration gives 0 whatever is selected. Otherwise a non-empty selection counts its
    // entries, duplicates included, so {2, 2} gives 2. An empty selection means the same as none:
    // all 8 cases of the total.
    const std::vector<Case> cases = {
        {true, CaseSelection{1, 2, 3}, 8, 0},
        {true, std::nullopt, 8, 0},
        {false, CaseSelection{2, 5}, 8, 2},
        {false, CaseSelection{2, 2}, 8, 2},
        {false, CaseSelection{}, 8, 8},
        {false, std::nullopt, 8, 8},
        {false, std::nullopt, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(derive_expected_cases(
                      {.calibration_mode = c.calibration, .selected_cases = c.selected, .case_total = c.total}),
                  c.expected);
}

TEST(BuildRunConfig, FieldsPassUnchanged) {
    RunConfigArgs args = base_args();
    args.selected_cases = CaseSelection{3, 1};
    args.parallel = 2;
    const models::RunConfig cfg = build_run_config(args);

    // Comparing whole structs also catches a field that build_run_config fills without being asked
    // to.
    models::RunConfig expected;
    expected.config_file = "/nowhere/config.xlsx";
    expected.thru_s4p = "thru.s4p";
    expected.fext_files = {"f1.s4p", "f2.s4p"};
    expected.next_files = {"n1.s4p"};
    expected.noise_file = "noise.s4p";
    expected.exe_path = "/opt/com/com_engine";
    expected.mcr_path = "/opt/mcr/v912";
    // The one path that does not pass: base_args supplies it, but it belongs to the other mode.
    expected.matlab_exe = std::nullopt;
    expected.script_file = "/opt/com/com_ieee8023.m";
    expected.close_figures = false;
    expected.quiet_seconds = 45;
    expected.expected_cases = 3;
    expected.calibration_mode = false;
    expected.result_dir = "/tmp/res";
    expected.parallel = 2;
    // The order given is kept, not sorted.
    expected.selected_cases = {3, 1};
    expected.asked_mode = "exe";
    EXPECT_EQ(cfg, expected);
    EXPECT_EQ(cfg.mode(), QString("exe"));
}

TEST(BuildRunConfig, OnlyTheModesExecutableSurvives) {
    struct Case {
        const char* mode;
        OptPath exe;
        OptPath matlab;
    };
    const std::vector<Case> cases = {
        {"exe", "/opt/com/com_engine", std::nullopt},
        {"matlab", std::nullopt, "/opt/matlab/bin/matlab"},
        {"EXE", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    // The mode is matched exactly, so "EXE" and the empty text select neither executable. The MCR
    // path and the script stay in place in each row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        RunConfigArgs args = base_args();
        args.mode = QString(c.mode);
        const auto cfg = build_run_config(args);
        EXPECT_EQ(cfg.exe_path, c.exe);
        EXPECT_EQ(cfg.matlab_exe, c.matlab);
        EXPECT_EQ(cfg.mcr_path, OptPath("/opt/mcr/v912"));
        EXPECT_EQ(cfg.script_file, OptPath("/opt/com/com_ieee8023.m"));
    }
    RunConfigArgs args = base_args();
    args.mode = QString("matlab");
    EXPECT_EQ(build_run_config(args).mode(), QString("matlab"));
    // Without its executable a mode is still the mode asked for, so the runner
    // names the executable that is missing.
    args.matlab_exe = OptPath();
    EXPECT_EQ(build_run_config(args).mode(), QString("matlab"));
    args.mode = QString("exe");
    // matlab_exe is still empty from the step above, so neither executable is present here and the
    // mode cannot have been worked out from the paths.
    args.exe_path = OptPath();
    EXPECT_EQ(build_run_config(args).mode(), QString("exe"));
}

TEST(BuildRunConfig, ParallelCount) {
    struct Case {
        bool calibration;
        int parallel;
        int expected;
    };
    // Calibration forces one process even when 4 are asked for. Without it the count passes
    // through, with 1 as the lower limit: 0 and -3 both give 1.
    const std::vector<Case> cases = {{true, 4, 1}, {false, 4, 4}, {false, 2, 2},
                                     {false, 1, 1}, {false, 0, 1}, {false, -3, 1}};
    for (const auto& c : cases) {
        RunConfigArgs args = base_args();
        args.calibration_mode = c.calibration;
        args.parallel = c.parallel;
        EXPECT_EQ(build_run_config(args).parallel, c.expected) << c.calibration << " " << c.parallel;
    }
    EXPECT_EQ(build_run_config(base_args()).parallel, 1);  // default
}

TEST(BuildRunConfig, ResultFolder) {
    const QString relative = kFixtures + "/result_dir_relative.xlsx";
    const QString empty = kFixtures + "/result_dir_empty.xlsx";
    // Without the workbook the fallback below would give no folder, which would look like an error
    // in the resolving code.
    ASSERT_TRUE(QFileInfo::exists(relative));

    // A given folder wins over the workbook's, an empty text included.
    for (const OptPath& given : {OptPath("/data/given"), OptPath("")}) {
        RunConfigArgs args = base_args(relative);
        args.result_dir = given;
        EXPECT_EQ(build_run_config(args).result_dir, given);
    }

    // None falls back on the workbook: relative to its folder, with today's date.
    RunConfigArgs args = base_args(relative);
    args.result_dir = std::nullopt;
    const OptPath resolved = build_run_config(args).result_dir;
    // Must stop the test here, since the checks below dereference the optional.
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved, tolvane::resolve_result_dir(relative));
    EXPECT_TRUE(resolved->startsWith(QFileInfo(relative).absolutePath())) << resolved->toStdString();
    EXPECT_TRUE(resolved->contains(tolvane::format_engine_date(QDate::currentDate()))) << resolved->toStdString();

    // No usable "RESULT_DIR": none, no other fallback, no error.
    for (const QString& config : {empty, QString("/nowhere/config.xlsx"), kFixtures}) {
        // The three inputs are a workbook without a usable entry, a path that does not exist and a
        // directory standing where a file is expected.
        SCOPED_TRACE(config.toStdString());
        RunConfigArgs none_args = base_args(config);
        none_args.result_dir = std::nullopt;
        EXPECT_EQ(build_run_config(none_args).result_dir, std::nullopt);
    }
}

TEST(BuildRunConfig, SelectionIsCopiedAndNeverNone) {
    CaseSelection mine = {2, 4};
    RunConfigArgs args = base_args();
    args.selected_cases = mine;
    const auto cfg = build_run_config(args);
    mine.push_back(7);
    // Both sources are changed after the config was built, the caller's list and the copy inside
    // args, so shared data in either place would show up.
    args.selected_cases->push_back(9);
    EXPECT_EQ(cfg.selected_cases, (CaseSelection{2, 4}));

    args.selected_cases = std::nullopt;
    // No selection arrives as an empty list, so readers of the config have no optional to test.
    EXPECT_TRUE(build_run_config(args).selected_cases.empty());
}

/*
 * Checks how RunConfig derives its mode and its file counts from plain fields. One test walks a
 * table of paths and asked modes; the other edits a copy through with and compares it with its
 * source, so derived values must follow the fields of the object they are read from.
 */
#include "core/models/run_config.h"

#include <gtest/gtest.h>

using models::RunConfig;

TEST(RunConfig, ModeFollowsWhichExecutableIsSet) {
    struct Row {
        models::OptPath exe, matlab;
        std::optional<QString> asked;
        const char* mode;
    } rows[] = {
        {QString("/e/com"), std::nullopt, std::nullopt, "exe"},
        {std::nullopt, QString("/m/matlab"), std::nullopt, "matlab"},
        {std::nullopt, std::nullopt, std::nullopt, "exe"},
        // the asked mode decides only where the paths cannot
        {std::nullopt, std::nullopt, QString("matlab"), "matlab"},
        {std::nullopt, std::nullopt, QString("exe"), "exe"},
        {std::nullopt, std::nullopt, QString("EXE"), "exe"},
        {QString("/e/com"), std::nullopt, QString("matlab"), "exe"},
        {std::nullopt, QString("/m/matlab"), QString("exe"), "matlab"},
    };
    for (const auto& r : rows) {
        RunConfig c;
        c.exe_path = r.exe;
        c.matlab_exe = r.matlab;
        c.asked_mode = r.asked;
        // Rows carry no name, so a failure prints the asked mode, with "none" for an unset one.
        EXPECT_EQ(c.mode(), r.mode) << (r.asked ? r.asked->toStdString() : "none");
    }
}

TEST(RunConfig, CopyWithReplacedFieldsKeepsDerivedValuesConsistent) {
    RunConfig c;
    c.config_file = "/w/a.xlsx";
    c.fext_files = {"f1", "f2"};
    c.next_files = {"n1"};
    c.exe_path = QString("/e/com");
    EXPECT_EQ(c.num_fext(), 2);
    EXPECT_EQ(c.num_next(), 1);

    // The lambda edits a separate object that with returns. Resetting exe_path leaves matlab_exe
    // as the one path set, which is what turns the mode to "matlab".
    RunConfig d = c.with([](RunConfig& x) {
        x.fext_files = {"only"};
        x.next_files.clear();
        x.exe_path.reset();
        x.matlab_exe = QString("/m/matlab");
        x.selected_cases = {3};
    });
    EXPECT_EQ(d.num_fext(), 1);
    EXPECT_EQ(d.num_next(), 0);
    EXPECT_EQ(d.mode(), "matlab");
    EXPECT_EQ(d.config_file, c.config_file);
    // The original is untouched.
    EXPECT_EQ(c.num_fext(), 2);
    EXPECT_EQ(c.mode(), "exe");
    EXPECT_TRUE(c.selected_cases.empty());
}

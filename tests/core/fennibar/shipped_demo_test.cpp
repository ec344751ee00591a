// The demo data that ships with the application: every scenario loads, names
// files that exist and pass the input checks, and the data itself holds up
// when read by independent tools.

#include "core/fennibar/fennibar.h"
#include "core/tolvane/tolvane.h"
#include "utils/app_paths/app_paths.h"
#include "utils/skellow/skellow.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>

namespace {

QString text(const fennibar::Workspace& v) { return QString::fromStdString(v.get<std::string>()); }

// Keeps the order of the JSON list and throws on an entry that is not a string.
QStringList texts(const fennibar::Workspace& list) {
    QStringList out;
    for (const auto& e : list) out << text(e);
    return out;
}

TEST(ShippedDemo, EveryScenarioLoadsAndItsFilesPassTheInputChecks) {
    const QString root = app_paths::get_app_root();
    const QStringList scenarios = fennibar::list_scenarios(root);
    // Must be fatal, because first() below needs a non-empty list.
    ASSERT_GE(scenarios.size(), 1) << root.toStdString();
    EXPECT_EQ(fennibar::default_scenario(root), scenarios.first());

    // Loaded paths have their links followed, so the prefix they are compared with has to be
    // canonical as well.
    const QString resources = QFileInfo(app_paths::get_resources_dir()).canonicalFilePath();
    bool some_crosstalk = false;
    for (const QString& path : scenarios) {
        SCOPED_TRACE(path.toStdString());
        const auto ws = fennibar::load_scenario(path);
        ASSERT_TRUE(ws.has_value());
        const QString config = text(ws->at("config_file"));
        const QString thru = text(ws->at("thru_file"));
        const QStringList fext = texts(ws->at("fext_files"));
        const QStringList next = texts(ws->at("next_files"));
        // Becomes true once a single scenario has both lists non-empty; one with only FEXT and
        // another with only NEXT would not satisfy the check after the loop.
        some_crosstalk = some_crosstalk || (!fext.isEmpty() && !next.isEmpty());

        // Comparing with an empty list, rather than testing for emptiness, makes a failure print
        // the reported errors.
        EXPECT_EQ(skellow::collect_errors(config, thru, fext, next), QStringList{});
        // Relative names led into the resources folder beside the demo folder.
        EXPECT_TRUE(config.startsWith(resources + "/ExcelConfigFiles/")) << config.toStdString();
        EXPECT_TRUE(thru.startsWith(resources + "/Sparameters/")) << thru.toStdString();
        EXPECT_EQ(text(ws->at("noise_file")), "");
        EXPECT_NE(fennibar::scenario_label(path), QFileInfo(path).completeBaseName());  // has a description
    }
    EXPECT_TRUE(some_crosstalk) << "no scenario uses the FEXT and NEXT files";
}

TEST(ShippedDemo, DefaultWorkbookReadsAsAnEngineConfiguration) {
    const auto scenario = fennibar::default_scenario(app_paths::get_app_root());
    ASSERT_TRUE(scenario.has_value());
    const QString book = text(fennibar::load_scenario(*scenario)->at("config_file"));

    // 53.125 is 53 + 1/8, which a binary double holds exactly, so no tolerance is needed.
    EXPECT_EQ(tolvane::get_baud_rate_ghz(book), 53.125);
    EXPECT_EQ(tolvane::read_port_order(book), (tolvane::PortOrder{1, 3, 2, 4}));
    EXPECT_EQ(tolvane::read_case_info(book), (std::pair<int, tolvane::CaseSelection>{2, {1, 2}}));
    // PSDRXCAL is also required among the settings below, so the keyword being present must not be
    // enough to set off the trigger.
    EXPECT_FALSE(tolvane::detect_psdrxcal_trigger(book));

    const auto settings = tolvane::read_com_settings(book);
    for (const char* kw : {"A_v", "A_fe", "A_ne", "DISPLAY_WINDOW", "PSDRXCAL", "RESULT_DIR"})
        EXPECT_TRUE(settings.contains(kw)) << kw;
    // Every catalogued parameter is there to be reviewed and overridden.
    QStringList listed;
    // The check runs one way: each catalogued keyword must occur in the workbook, while extra rows
    // in the workbook are accepted.
    for (const auto& row : tolvane::read_all_com_settings(book)) listed << row.keyword;
    for (const auto& def : tolvane::OVERRIDE_PARAMS_DEF)
        EXPECT_TRUE(listed.contains(def.keyword)) << def.keyword.toStdString();
}

TEST(ShippedDemo, DataHoldsUpUnderIndependentReaders) {
    const QString python = "/usr/bin/python3";
    if (!QFileInfo(python).isExecutable()) GTEST_SKIP() << "no /usr/bin/python3";
    QProcess p;
    // Error output is merged into standard output, so a Python traceback shows up in the failure
    // or skip message.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The folder macro is joined to the script path at compile time, so it has to expand to a
    // string literal.
    p.start(python, {VANTREL_SOURCE_DIR "/tools/demo_data/check_demo_data.py", app_paths::get_resources_dir()});
    // Allows two minutes; a process that fails to start also ends the test here.
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString out = QString::fromUtf8(p.readAll());
    // Has to come before the check for 0, since exit code 2 means a skip and not a failure.
    if (p.exitCode() == 2) GTEST_SKIP() << out.toStdString();  // openpyxl or scikit-rf absent
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
}

}  // namespace

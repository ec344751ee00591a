// The host's road of choosing a workbook, with the input files panel in the window.

#include "app/main_window.h"

#include "core/gorsand/gorsand.h"
#include "core/tolvane/reading.h"
#include "gui/i18n/i18n.h"
#include "gui/panels/brasket/brasket.h"
#include "gui/widgets/helpers/dialogs.h"

#include <QCheckBox>
#include <QDate>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

// Stays in the global namespace, where QString lives, because GoogleTest finds it by
// argument-dependent lookup; failed comparisons then print the text itself.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const QString kDemoWorkbook =
    QStringLiteral(VANTREL_SOURCE_DIR "/resources/ExcelConfigFiles/config_com_100G_KR_53p125GBd.xlsx");
const QString kFixtures = QStringLiteral(VANTREL_FIXTURES_DIR "/brasket");

// Stores made from the same directory share one s.ini, so a second store reads what an earlier one
// saved there.
std::unique_ptr<gorsand::SettingsManager> store_in(const QTemporaryDir& dir) {
    return std::make_unique<gorsand::SettingsManager>(
        std::make_unique<QSettings>(dir.filePath("s.ini"), QSettings::IniFormat));
}

class HostRoadTest : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_language("zh"); }
    QTemporaryDir dir;
    // As a fixture member it is in place before the test body builds its MainWindow and is
    // destroyed only after that window, so a dialog opened at any time in between goes to the
    // fake.
    widget_helpers::FakeDialogs dialogs;
};

TEST_F(HostRoadTest, ChoosingTheDemoWorkbookShowsItsCasesPortOrderAndValues) {
    auto settings = store_in(dir);
    MainWindow w(*settings, StartOptions{});
    brasket::FilePanel* panel = w.file_panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(w.input_tabs()->currentWidget(), panel);
    w.show();

    // The answer has to be queued before the click, because the click runs the whole choice and
    // returns only when the workbook is loaded.
    dialogs.files.push_back(kDemoWorkbook);
    panel->_config_btn->click();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].dir, brasket::default_config_dir());

    ASSERT_EQ(panel->_case_checkboxes.size(), 2u);
    EXPECT_EQ(panel->get_selected_cases(), QList<int>({1, 2}));
    EXPECT_EQ(panel->_case_info_label->text(), i18n::T("brasket.case.all_selected", {{"total", "2"}}));
    EXPECT_TRUE(panel->_thru_group->title().endsWith("    Port Order: [1,3,2,4]  (Tx+,Tx-,Rx+,Rx-)"));
    // The workbook's result folder as the workbook holds it: the template stays.
    EXPECT_EQ(panel->get_result_dir(), "results/{date}/");
    EXPECT_EQ(panel->get_pass_threshold(), "3");

    // A single-case workbook replaces the boxes by the label.
    panel->set_config_file(kFixtures + "/one_case.xlsx");
    EXPECT_TRUE(panel->_case_checkboxes.empty());
    EXPECT_EQ(panel->_case_info_label->text(), i18n::T("brasket.case.single"));
    EXPECT_EQ(panel->get_result_dir(), "results/");
}

TEST_F(HostRoadTest, WorkbookRestoredAtStartGoesTheSameRoad) {
    {
        // This scope destroys the first window and its store before the second pair is built, so
        // the workbook path can reach the second window only through s.ini.
        auto settings = store_in(dir);
        MainWindow w(*settings, StartOptions{});
        w.file_panel()->set_config_file(kFixtures + "/three_cases.xlsx");
        w.close();
    }
    auto settings = store_in(dir);
    MainWindow w(*settings, StartOptions{});
    // Cases 1 and 3 without 2: the selection holds case numbers, not a run of positions.
    EXPECT_EQ(w.file_panel()->get_selected_cases(), QList<int>({1, 3}));
    EXPECT_EQ(w.file_panel()->get_pass_threshold(), "2.5");
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(HostRoadTest, DamagedWorkbookIsReportedNotThrown) {
    auto settings = store_in(dir);
    MainWindow w(*settings, StartOptions{});
    const QString bad = kFixtures + "/damaged_sheet.xlsx";
    w.file_panel()->set_config_file(bad);
    // The panel keeps the path even though reading failed, and the one warning names that path.
    EXPECT_EQ(w.file_panel()->get_config_file(), bad);
    const auto warnings = dialogs.calls_of(widget_helpers::DialogKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].text.contains(bad));
}

}  // namespace

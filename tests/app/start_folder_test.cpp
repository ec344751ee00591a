// File dialogs that have no file of their own start beside the workbook in
// use (for the demo, the user's copy), never in the process's working folder.

#include "tests/app/demo_host.h"

#include "gui/dialogs/ostrapel/deembed_dialog.h"
#include "gui/dialogs/quindle/cascade_dialog.h"
#include "gui/panels/brasket/brasket.h"
#include "gui/panels/vellarin/vellarin.h"
#include "gui/widgets/file_selector/file_selector.h"
#include "gui/widgets/helpers/dialogs.h"

#include <QFileInfo>
#include <QPushButton>
#include <gtest/gtest.h>

// Checks the start path given to file dialogs that have nothing of their own to start from.
// FakeDialogs records the requests, so the test can trigger two saves and two opens and then read
// kinds and paths from its calls in order. Afterwards another workbook is made current and one
// save is repeated. PrintTo lets gtest show a QString as readable text when a comparison fails.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using namespace demo_host;
using widget_helpers::DialogKind;

TEST(StartFolder, ExportAndOpenDialogsStartBesideTheWorkbook) {
    DemoHost host;
    MainWindow& w = *host.window;
    const QString folder = QDir::toNativeSeparators(QFileInfo(UserData::workbook()).absolutePath());
    ASSERT_EQ(w.file_panel()->get_config_file().value_or(""), QDir::toNativeSeparators(UserData::workbook()));
    widget_helpers::FakeDialogs fake;

    w.result_panel()->add_report_entry({});
    w.result_panel()->_export_pdf();
    w.result_panel()->_save_log();
    w.open_deembed_dialog();
    w.deembed_dialog()->_dut_selector->_browse_btn->click();
    w.open_cascade_dialog();
    w.cascade_dialog()->_file_selector->_add_btn->click();

    const QString report = QDir::toNativeSeparators(QDir(folder).filePath("com_report.pdf"));
    const QString log = QDir::toNativeSeparators(QDir(folder).filePath("com_output.txt"));
    // Entries are in the order of the actions above: PDF, log, browse, add. Saves get a full path
    // with a proposed file name, opens just the folder.
    ASSERT_EQ(fake.calls.size(), 4u);
    EXPECT_EQ(fake.calls[0].kind, DialogKind::SaveFile);
    EXPECT_EQ(fake.calls[0].dir, report);
    EXPECT_EQ(fake.calls[1].dir, log);
    EXPECT_EQ(fake.calls[2].kind, DialogKind::OpenFile);
    EXPECT_EQ(fake.calls[2].dir, folder);
    EXPECT_EQ(fake.calls[3].kind, DialogKind::OpenFiles);
    EXPECT_EQ(fake.calls[3].dir, folder);

    // Another workbook moves them along.
    const QString other = host.dir.filePath("elsewhere/book.xlsx");
    // QFile::copy makes no folders, so "elsewhere" has to exist first.
    QDir().mkpath(QFileInfo(other).absolutePath());
    ASSERT_TRUE(QFile::copy(UserData::workbook(), other));
    w.file_panel()->set_config_file(other);
    // Drops the four earlier requests, so index 0 is the new one.
    fake.calls.clear();
    w.result_panel()->_export_pdf();
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].dir, QDir::toNativeSeparators(QFileInfo(other).absoluteDir().filePath("com_report.pdf")));
}

}  // namespace

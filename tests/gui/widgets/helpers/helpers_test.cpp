/*
 * Checks the replaceable dialog handler, the info box that closes itself, and the folder in which
 * dialogs start. The free dialog functions go through the handler that dialog_handler() returns; a
 * FakeDialogs puts itself there when constructed and restores the previous one when destroyed. The
 * info box test installs no fake, so a real message box appears. The start folder is shared state
 * that outlives a call, so its test clears it again.
 */
#include "gui/widgets/helpers/dialogs.h"
#include "gui/widgets/helpers/helpers.h"
#include "gui/widgets/helpers/start_folder.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

using namespace widget_helpers;

TEST(DialogSeam, FakeRecordsAnswersAndRestoresThePreviousHandler) {
    DialogHandler* real = &dialog_handler();
    {
        FakeDialogs outer;
        EXPECT_EQ(&dialog_handler(), &outer);
        {
            // Fakes nest like a stack: the inner scope has to end first for outer to become the
            // handler again.
            FakeDialogs inner;
            inner.files = {"/a.s4p"};
            inner.file_lists = {{"/b", "/c"}};
            inner.message_answer = QMessageBox::Yes;
            QWidget parent;
            EXPECT_EQ(get_open_file_name(&parent, "cap", "/start", "F (*.x)"), "/a.s4p");
            EXPECT_EQ(get_open_file_name(&parent, "cap"), "");  // queue empty: cancelled
            EXPECT_EQ(get_open_file_names(nullptr, "many"), (QStringList{"/b", "/c"}));
            EXPECT_EQ(get_existing_directory(nullptr, "dir", "/d"), "");
            EXPECT_EQ(question(nullptr, "t", "sure?"), QMessageBox::Yes);
            warning(nullptr, "t", "careful");
            show_autoclose_info(&parent, "Saved", "/out.s4p");
            QDialog d;
            // With no on_exec set, the fake answers Rejected by itself, so the test never blocks
            // in a dialog's event loop.
            EXPECT_EQ(exec_dialog(&d), QDialog::Rejected);
            // Takes the place of the user: accept() sets the result, which is then handed back as
            // the answer of exec_dialog.
            inner.on_exec = [](QDialog* dlg) {
                dlg->accept();
                return dlg->result();
            };
            EXPECT_EQ(exec_dialog(&d), QDialog::Accepted);

            // Cancelled calls count too: two single-file, one multi-file, one folder, one
            // question, one warning, one info and two exec calls make nine. Fatal on mismatch
            // because fixed indices follow.
            ASSERT_EQ(inner.calls.size(), 9u);
            EXPECT_EQ(inner.calls[0].parent, &parent);
            EXPECT_EQ(inner.calls[0].caption, "cap");
            EXPECT_EQ(inner.calls[0].dir, "/start");
            EXPECT_EQ(inner.calls[0].filter, "F (*.x)");
            EXPECT_EQ(inner.calls[3].kind, DialogKind::ExistingDir);
            EXPECT_EQ(inner.calls[4].kind, DialogKind::Question);
            EXPECT_EQ(inner.calls[4].text, "sure?");
            EXPECT_EQ(inner.calls[5].kind, DialogKind::Warning);
            const auto infos = inner.calls_of(DialogKind::AutocloseInfo);
            ASSERT_EQ(infos.size(), 1u);
            EXPECT_EQ(infos[0].caption, "Saved");
            EXPECT_EQ(infos[0].text, "/out.s4p");
            EXPECT_EQ(inner.calls[7].dialog, &d);
            // The inner fake answers alone and passes nothing on to the one it replaced.
            EXPECT_TRUE(outer.calls.empty());
        }
        EXPECT_EQ(&dialog_handler(), &outer);
    }
    EXPECT_EQ(&dialog_handler(), real);
}

TEST(AutocloseInfo, RealBoxReturnsAtOnceAndClosesItself) {
    QWidget parent;
    parent.show();
    show_autoclose_info(&parent, "Export", "Saved to /tmp/x.s4p");
    // The box is found as a child of parent. The pointer dangles once the box deletes itself, so
    // the wait below searches again instead of using it.
    QMessageBox* box = parent.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(box->text(), "Saved to /tmp/x.s4p");
    EXPECT_EQ(box->windowTitle(), "Export");
    // Deleted on close, after the auto-close delay.
    EXPECT_TRUE(QTest::qWaitFor([&] { return parent.findChild<QMessageBox*>() == nullptr; },
                                AUTOCLOSE_INFO_MSEC + 3000));
}

// Where dialogs without a file of their own start: the folder set while it
// exists, else the home folder, never a relative (working-folder) path.
TEST(StartFolder, TheFolderSetWhileItExistsElseHome) {
    const QString home = QDir::toNativeSeparators(QDir::homePath());
    // Holds only while no start folder has been set earlier in this process.
    EXPECT_EQ(start_folder(), home);
    {
        // Leaving the scope deletes the folder but not the setting, which is how the fallback to
        // home gets tested.
        QTemporaryDir dir;
        set_start_folder(dir.path());
        EXPECT_EQ(start_folder(), QDir::toNativeSeparators(dir.path()));
        EXPECT_EQ(in_start_folder("com_report.pdf"), QDir::toNativeSeparators(dir.filePath("com_report.pdf")));
    }
    EXPECT_EQ(start_folder(), home);  // the folder is gone
    // Clears the setting, which would otherwise still name the deleted folder in later tests.
    set_start_folder(QString());
    EXPECT_EQ(in_start_folder("x.s4p"), QDir::toNativeSeparators(QDir(home).filePath("x.s4p")));
}

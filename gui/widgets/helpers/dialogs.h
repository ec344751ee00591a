#pragma once
// The one way to modal dialogs: file dialogs, message boxes and QDialog::exec.
//
// Widgets call these functions instead of QFileDialog::getOpenFileName,
// QMessageBox::warning or dialog->exec(). In the application they open the real
// dialogs; a test installs its own handler, so nothing blocks offscreen:
//
//   widget_helpers::FakeDialogs fake;           // installs itself, restores on destruction
//   fake.files.push_back("/tmp/a.s4p");         // answer of the next file dialog
//   fake.on_exec = [](QDialog* d) { ...; return int(QDialog::Accepted); };
//   panel._exe_btn->click();
//   EXPECT_EQ(fake.calls.at(0).kind, widget_helpers::DialogKind::OpenFile);
//
// All functions run on the GUI thread.

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

namespace widget_helpers {

enum class DialogKind {
    OpenFile,        // QFileDialog::getOpenFileName
    OpenFiles,       // QFileDialog::getOpenFileNames
    SaveFile,        // QFileDialog::getSaveFileName
    ExistingDir,     // QFileDialog::getExistingDirectory
    Information,     // QMessageBox::information
    Warning,         // QMessageBox::warning
    Critical,        // QMessageBox::critical
    Question,        // QMessageBox::question
    AutocloseInfo,   // show_autoclose_info (not modal)
    Exec,            // QDialog::exec
};

// What a dialog was asked to show. For file dialogs: caption, dir, filter;
// for message boxes: title (in caption) and text.
struct DialogCall {
    DialogKind kind;
    QWidget* parent = nullptr;
    QString caption;
    QString dir;
    QString filter;
    QString text;
    QDialog* dialog = nullptr;  // for Exec
};

class DialogHandler {
public:
    virtual ~DialogHandler() = default;
    // File dialogs return the chosen path(s), empty when cancelled. A save
    // dialog may also report the chosen filter through selected_filter.
    virtual QString get_open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                       const QString& filter);
    virtual QStringList get_open_file_names(QWidget* parent, const QString& caption,
                                            const QString& dir, const QString& filter);
    virtual QString get_save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                       const QString& filter, QString* selected_filter);
    virtual QString get_existing_directory(QWidget* parent, const QString& caption,
                                           const QString& dir);
    // kind is one of Information, Warning, Critical, Question.
    virtual QMessageBox::StandardButton message(DialogKind kind, QWidget* parent,
                                                const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton default_button);
    virtual void autoclose_info(QWidget* parent, const QString& title, const QString& text,
                                int msec);
    virtual int exec(QDialog* dialog);
};

// The handler in use (the real dialogs unless a test replaced it).
DialogHandler& dialog_handler();
// Installs handler (not owned; nullptr restores the real dialogs); returns the previous one.
DialogHandler* set_dialog_handler(DialogHandler* handler);

QString get_open_file_name(QWidget* parent, const QString& caption, const QString& dir = {},
                           const QString& filter = {});
QStringList get_open_file_names(QWidget* parent, const QString& caption, const QString& dir = {},
                                const QString& filter = {});
QString get_save_file_name(QWidget* parent, const QString& caption, const QString& dir = {},
                           const QString& filter = {}, QString* selected_filter = nullptr);
QString get_existing_directory(QWidget* parent, const QString& caption, const QString& dir = {});

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton default_button = QMessageBox::NoButton);
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton default_button = QMessageBox::NoButton);
QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                     QMessageBox::StandardButton default_button = QMessageBox::NoButton);
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::StandardButton default_button = QMessageBox::NoButton);

// Runs dialog modally (dialog->exec() in the application); returns its result code.
int exec_dialog(QDialog* dialog);

// A handler for tests: records every call and answers from the queues below
// (an empty queue answers "cancelled": an empty path, an empty list,
// message_answer for message boxes, QDialog::Rejected for exec without on_exec).
// Constructing one installs it; destroying it puts back the previous handler.
class FakeDialogs : public DialogHandler {
public:
    FakeDialogs();
    ~FakeDialogs() override;
    FakeDialogs(const FakeDialogs&) = delete;
    FakeDialogs& operator=(const FakeDialogs&) = delete;

    std::vector<DialogCall> calls;
    std::deque<QString> files;           // answers of open-file, save-file and folder dialogs
    std::deque<QStringList> file_lists;  // answers of open-files dialogs
    QMessageBox::StandardButton message_answer = QMessageBox::Ok;
    // Called with the dialog instead of exec(); may fill fields and call
    // accept()/reject(). Its return value is the result code.
    std::function<int(QDialog*)> on_exec;

    // The calls of one kind, in order.
    std::vector<DialogCall> calls_of(DialogKind kind) const;

    QString get_open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                               const QString& filter) override;
    QStringList get_open_file_names(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter) override;
    QString get_save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                               const QString& filter, QString* selected_filter) override;
    QString get_existing_directory(QWidget* parent, const QString& caption,
                                   const QString& dir) override;
    QMessageBox::StandardButton message(DialogKind kind, QWidget* parent, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton default_button) override;
    void autoclose_info(QWidget* parent, const QString& title, const QString& text,
                        int msec) override;
    int exec(QDialog* dialog) override;

private:
    DialogHandler* _previous;
};

}  // namespace widget_helpers

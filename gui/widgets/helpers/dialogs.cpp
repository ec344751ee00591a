/*
 * Routes file dialogs, message boxes and modal dialogs through one replaceable handler. The free
 * functions ask dialog_handler() at each call, which gives the installed handler or, when there is
 * none, the real one built on Qt's own dialogs. FakeDialogs installs itself for its lifetime,
 * records what was asked and answers from queues filled beforehand, so code that opens dialogs can
 * run without a user. The handler pointer is plain process-wide state without a lock or ownership.
 */
#include "gui/widgets/helpers/dialogs.h"

#include <QFileDialog>
#include <QPointer>
#include <QTimer>

namespace widget_helpers {

namespace {

DialogHandler& real_handler() {
    static DialogHandler real;
    return real;
}

// Null means that the real handler is in use. The pointer does not own its target, which must
// outlive its time as the handler.
DialogHandler* g_handler = nullptr;

}  // namespace

QString DialogHandler::get_open_file_name(QWidget* parent, const QString& caption,
                                          const QString& dir, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QStringList DialogHandler::get_open_file_names(QWidget* parent, const QString& caption,
                                               const QString& dir, const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString DialogHandler::get_save_file_name(QWidget* parent, const QString& caption,
                                          const QString& dir, const QString& filter,
                                          QString* selected_filter) {
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, selected_filter);
}

QString DialogHandler::get_existing_directory(QWidget* parent, const QString& caption,
                                              const QString& dir) {
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

// One entry point for the four kinds of message box, so a replacement handler has a single method
// to override for them.
QMessageBox::StandardButton DialogHandler::message(DialogKind kind, QWidget* parent,
                                                   const QString& title, const QString& text,
                                                   QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton default_button) {
    switch (kind) {
    case DialogKind::Warning:
        return QMessageBox::warning(parent, title, text, buttons, default_button);
    case DialogKind::Critical:
        return QMessageBox::critical(parent, title, text, buttons, default_button);
    case DialogKind::Question:
        return QMessageBox::question(parent, title, text, buttons, default_button);
    // Information lands here, and so would any kind that is not a message box.
    default:
        return QMessageBox::information(parent, title, text, buttons, default_button);
    }
}

// Shows a box that does not block the caller and closes itself after msec milliseconds, unless the
// user closes it first.
void DialogHandler::autoclose_info(QWidget* parent, const QString& title, const QString& text,
                                   int msec) {
    auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    // Nobody keeps the pointer after this method returns, so the box must delete itself on
    // closing, whether by the user or by the timer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    QPointer<QMessageBox> guard(box);
    // The box is the timer's context object: once it is deleted, the callback is not run. The
    // guarded pointer covers the same case inside the lambda.
    QTimer::singleShot(msec, box, [guard] {
        if (guard)
            guard->close();
    });
    box->show();
}

int DialogHandler::exec(QDialog* dialog) { return dialog->exec(); }

DialogHandler& dialog_handler() { return g_handler ? *g_handler : real_handler(); }

// Returns the handler that was installed, null for the real one, so that a caller can put it back
// later; passing null restores the real handler.
DialogHandler* set_dialog_handler(DialogHandler* handler) {
    DialogHandler* previous = g_handler;
    g_handler = handler;
    return previous;
}

// Wrappers like this one keep callers unaware of which handler answers; they add only the choice
// of handler and, for message boxes, the kind.
QString get_open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter) {
    return dialog_handler().get_open_file_name(parent, caption, dir, filter);
}

QStringList get_open_file_names(QWidget* parent, const QString& caption, const QString& dir,
                                const QString& filter) {
    return dialog_handler().get_open_file_names(parent, caption, dir, filter);
}

QString get_save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter, QString* selected_filter) {
    return dialog_handler().get_save_file_name(parent, caption, dir, filter, selected_filter);
}

QString get_existing_directory(QWidget* parent, const QString& caption, const QString& dir) {
    return dialog_handler().get_existing_directory(parent, caption, dir);
}

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton default_button) {
    return dialog_handler().message(DialogKind::Information, parent, title, text, buttons,
                                    default_button);
}

QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton default_button) {
    return dialog_handler().message(DialogKind::Warning, parent, title, text, buttons,
                                    default_button);
}

QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton default_button) {
    return dialog_handler().message(DialogKind::Critical, parent, title, text, buttons,
                                    default_button);
}

QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton default_button) {
    return dialog_handler().message(DialogKind::Question, parent, title, text, buttons,
                                    default_button);
}

int exec_dialog(QDialog* dialog) { return dialog_handler().exec(dialog); }

// ---- FakeDialogs ----

FakeDialogs::FakeDialogs() : _previous(set_dialog_handler(this)) {}

// Puts back the handler that the constructor found. Nested fakes must therefore end in reverse
// order of creation; otherwise a fake that is already gone could be installed again.
FakeDialogs::~FakeDialogs() { set_dialog_handler(_previous); }

// Copies the matching records in the order in which they were made; the calls list itself stays as
// it is.
std::vector<DialogCall> FakeDialogs::calls_of(DialogKind kind) const {
    std::vector<DialogCall> out;
    for (const auto& c : calls)
        if (c.kind == kind)
            out.push_back(c);
    return out;
}

namespace {
// Hands out the answers first in, first out. An exhausted queue gives an empty string, which
// callers see as a cancelled dialog.
QString take(std::deque<QString>& q) {
    if (q.empty())
        return {};
    QString v = q.front();
    q.pop_front();
    return v;
}
}  // namespace

QString FakeDialogs::get_open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                        const QString& filter) {
    calls.push_back({DialogKind::OpenFile, parent, caption, dir, filter, {}, nullptr});
    // The files queue also feeds the save and folder dialogs, so its answers must be queued in the
    // order in which the tested code opens any of the three.
    return take(files);
}

QStringList FakeDialogs::get_open_file_names(QWidget* parent, const QString& caption,
                                             const QString& dir, const QString& filter) {
    calls.push_back({DialogKind::OpenFiles, parent, caption, dir, filter, {}, nullptr});
    // Several files come from a queue of their own, one whole list per call; with nothing queued
    // the call looks cancelled.
    if (file_lists.empty())
        return {};
    QStringList v = file_lists.front();
    file_lists.pop_front();
    return v;
}

QString FakeDialogs::get_save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                        const QString& filter, QString* selected_filter) {
    calls.push_back({DialogKind::SaveFile, parent, caption, dir, filter, {}, nullptr});
    const QString v = take(files);
    // Reports the first entry of the filter text as the chosen one: "A (*.a);;B (*.b)" gives "A
    // (*.a)". After a cancelled dialog the caller's value is left untouched.
    if (selected_filter && !v.isEmpty())
        *selected_filter = filter.section(QStringLiteral(";;"), 0, 0);
    return v;
}

QString FakeDialogs::get_existing_directory(QWidget* parent, const QString& caption,
                                            const QString& dir) {
    calls.push_back({DialogKind::ExistingDir, parent, caption, dir, {}, {}, nullptr});
    return take(files);
}

// Records the question and answers at once with message_answer, whatever the kind. The offered
// buttons and the default are ignored, so the answer need not be one of them.
QMessageBox::StandardButton FakeDialogs::message(DialogKind kind, QWidget* parent,
                                                 const QString& title, const QString& text,
                                                 QMessageBox::StandardButtons,
                                                 QMessageBox::StandardButton) {
    calls.push_back({kind, parent, title, {}, {}, text, nullptr});
    return message_answer;
}

// Leaves only a record: no box is made and no timer started.
void FakeDialogs::autoclose_info(QWidget* parent, const QString& title, const QString& text, int) {
    calls.push_back({DialogKind::AutocloseInfo, parent, title, {}, {}, text, nullptr});
}

int FakeDialogs::exec(QDialog* dialog) {
    calls.push_back({DialogKind::Exec, dialog->parentWidget(), dialog->windowTitle(), {}, {}, {},
                     dialog});
    // Without a callback the dialog is rejected as if the user had cancelled it; calling reject()
    // also sets its result and emits its signals, which returning the code alone would not do.
    if (!on_exec) {
        dialog->reject();
        return QDialog::Rejected;
    }
    // The callback stands in for the user: it may fill in the dialog, and its return value becomes
    // the result of exec.
    return on_exec(dialog);
}

}  // namespace widget_helpers

// The run log: coloured lines in the view, the plain lines in _full_log, and
// the log's export as a UTF-8 text file.

#include "gui/panels/vellarin/vellarin.h"

#include "core/support/file_io.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/helpers/dialogs.h"
#include "gui/widgets/helpers/start_folder.h"

#include <QPlainTextEdit>

#include <exception>

using i18n::T;

namespace vellarin {

// Keeps the run log in two forms: the plain texts in _full_log and coloured HTML lines in the
// view. append_log feeds both and clear_log empties both, so they stay in step; saving uses the
// plain texts alone. A level that is not recognised gets the default light colour.
QString ResultPanel::_level_color(const QString& level) {
    if (level == QLatin1String("ERROR"))
        return QStringLiteral("#e74c3c");
    if (level == QLatin1String("WARNING"))
        return QStringLiteral("#e67e22");
    if (level == QLatin1String("SUCCESS"))
        return QStringLiteral("#27ae60");
    return QStringLiteral("#ecf0f1");
}

void ResultPanel::append_log(const QString& text, const QString& level) {
    _full_log.append(text);
    QString escaped = text;
    // The ampersand has to go first. Replaced last, it would turn the "&lt;" made from "<" into
    // "&amp;lt;", and the view would show the entity instead of the sign.
    escaped.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    escaped.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    escaped.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    _log_view->appendHtml(QStringLiteral("<span style=\"color:") + _level_color(level) +
                          QStringLiteral("\">") + escaped + QStringLiteral("</span>"));
    _log_view->ensureCursorVisible();
}

void ResultPanel::clear_log(bool) {
    _full_log.clear();
    _log_view->clear();
}

QByteArray ResultPanel::_log_file_bytes() const {
#ifdef Q_OS_WIN
    const QString eol = QStringLiteral("\r\n");
#else
    const QString eol = QStringLiteral("\n");
#endif
    // Joined with line feeds first, so that one replacement also covers line feeds inside an
    // entry. On Windows the entries "a" and "b" give "a\r\nb"; no line end follows the last entry.
    QString content = _full_log.join(QLatin1Char('\n'));
    if (eol != QLatin1String("\n"))
        content.replace(QLatin1Char('\n'), eol);
    return content.toUtf8();
}

void ResultPanel::_save_log(bool) {
    const QString path = widget_helpers::get_save_file_name(
        this, T(QStringLiteral("vellarin.log.dlg_save_title")), widget_helpers::in_start_folder(QStringLiteral("com_output.txt")),
        T(QStringLiteral("vellarin.log.filter")));
    // An empty path means that the dialog was cancelled.
    if (path.isEmpty())
        return;
    // Through a temporary file renamed over the old one: a failed save leaves the old file whole.
    try {
        support::replace_file(path, _log_file_bytes());
    } catch (const std::exception& e) {
        // The failure goes into the log itself, so it is also part of the next save.
        append_log(T(QStringLiteral("vellarin.report.pdf_fail")) + QStringLiteral(": ") + QString::fromUtf8(e.what()),
                   QStringLiteral("ERROR"));
    }
}

}  // namespace vellarin

#include "gui/panels/vellarin/elided_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>

namespace vellarin {

void ElidedLabel::set_max_lines(int lines) {
    _max_lines = std::max(1, lines);
    updateGeometry();
    update();
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

QSize ElidedLabel::sizeHint() const {
    // As wide as the whole text on one line, as high as one line: a row with
    // room shows it whole, a narrower one wraps or shortens it.
    const QSize one_line = QLabel::sizeHint();
    return {one_line.width(), minimumSizeHint().height()};
}

bool ElidedLabel::hasHeightForWidth() const { return _max_lines > 1; }

int ElidedLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const int lines = static_cast<int>(shown_in(width - m.left() - m.right()).lines.size());
    return std::max(1, lines) * fontMetrics().lineSpacing() + m.top() + m.bottom();
}

ElidedLabel::Shown ElidedLabel::shown_in(int width) const {
    const QString all = text();
    const QFontMetrics metrics = fontMetrics();
    width = std::max(0, width);
    if (_max_lines == 1 || all.isEmpty() || width == 0) {
        const QString line = metrics.elidedText(all, Qt::ElideMiddle, width);
        return {{line}, line != all};
    }
    QTextLayout layout(all, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    Shown shown;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (static_cast<int>(shown.lines.size()) == _max_lines - 1) {
            // The last line takes the rest, shortened at its end if need be.
            const QString rest = all.mid(line.textStart()).trimmed();
            const QString last = metrics.elidedText(rest, Qt::ElideRight, width);
            shown.lines << last;
            shown.shortened = last != rest;
            break;
        }
        shown.lines << all.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return shown;
}

QString ElidedLabel::shown_text() const { return shown_in(contentsRect().width()).lines.join(QLatin1Char('\n')); }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), shown_text(),
                          foregroundRole());
}

bool ElidedLabel::event(QEvent* e) {
    // A shortened text shows whole in the tool tip; otherwise the label's own
    // tool tip, if it has one.
    if (e->type() != QEvent::ToolTip || !shown_in(contentsRect().width()).shortened)
        return QLabel::event(e);
    QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), text(), this);
    return true;
}

}  // namespace vellarin

#include "gui/panels/vellarin/elided_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace vellarin {

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

QString ElidedLabel::shown_text() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), shown_text(),
                          foregroundRole());
}

bool ElidedLabel::event(QEvent* e) {
    // A shortened text shows whole in the tool tip; otherwise the label's own
    // tool tip, if it has one.
    if (e->type() != QEvent::ToolTip || shown_text() == text())
        return QLabel::event(e);
    QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), text(), this);
    return true;
}

}  // namespace vellarin

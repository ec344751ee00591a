#pragma once
// A one-line label that never asks its layout for more width than the row
// gives it, so a long text (a long path in a read error, a long failure
// reason) cannot widen the window. A text that does not fit is shortened in
// the middle, and the tool tip shows it whole. Style sheets, fonts and colours
// apply as to any QLabel.

#include <QLabel>

namespace vellarin {

class ElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override;
    // The text as it is drawn in the label's present width.
    QString shown_text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};

}  // namespace vellarin

#pragma once
// A label that never asks its layout for more width than the row gives it, so
// a long text (a long path in a read error, a long failure reason) cannot
// widen the window. By default it shows one line and shortens a text that
// does not fit in the middle; with more lines allowed it wraps the text over
// them and shortens only the end of the last one. Where the text is
// shortened, the tool tip shows it whole. Style sheets, fonts and colours
// apply as to any QLabel.

#include <QLabel>
#include <QStringList>

namespace vellarin {

class ElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;
    // How many lines the text may take (at least 1).
    void set_max_lines(int lines);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // The text as it is drawn in the label's present width, its lines joined
    // by line feeds.
    QString shown_text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Shown {
        QStringList lines;
        bool shortened = false;  // some of the text is not drawn
    };
    // The lines drawn in `width` pixels.
    Shown shown_in(int width) const;
    int _max_lines = 1;
};

}  // namespace vellarin

#pragma once
// A dialog seam that runs `during_message` inside the first message box, as a
// queued remote signal would be delivered in the box's own event loop.

#include "gui/widgets/helpers/dialogs.h"

#include <functional>
#include <utility>

namespace testsupport {

class ReentrantDialogs : public widget_helpers::FakeDialogs {
public:
    std::function<void()> during_message;
    QMessageBox::StandardButton message(widget_helpers::DialogKind kind, QWidget* parent, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton default_button) override {
        auto r = FakeDialogs::message(kind, parent, title, text, buttons, default_button);
        if (during_message) {
            auto f = std::move(during_message);
            during_message = nullptr;
            f();
        }
        return r;
    }
};

}  // namespace testsupport

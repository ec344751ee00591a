/*
 * Looks the dialog handler up on each call, so a newly installed one takes effect at once.
 */
#include "gui/widgets/helpers/helpers.h"

#include "gui/widgets/helpers/dialogs.h"

namespace widget_helpers {

void show_autoclose_info(QWidget* parent, const QString& title, const QString& body) {
    dialog_handler().autoclose_info(parent, title, body, AUTOCLOSE_INFO_MSEC);
}

}  // namespace widget_helpers

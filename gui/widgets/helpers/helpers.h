#pragma once
// Small widget utilities shared by the panels and dialogs.

#include <QString>

class QWidget;

namespace widget_helpers {

// How long the box of show_autoclose_info stays open.
inline constexpr int AUTOCLOSE_INFO_MSEC = 2500;

// Shows an information box with title and body that closes by itself after
// AUTOCLOSE_INFO_MSEC; returns at once (the box is not modal). Goes through
// the dialog seam (dialogs.h), so tests see it as DialogKind::AutocloseInfo.
void show_autoclose_info(QWidget* parent, const QString& title, const QString& body);

}  // namespace widget_helpers

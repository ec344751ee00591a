#pragma once
// Where file dialogs start when they have no file of their own to start from:
// the folder of the workbook in use, which the host sets whenever a workbook
// is chosen. While none is set, or the folder is gone, the home folder; never
// the process's working folder, which may be the program's own tree.
// GUI thread only.

#include <QString>

namespace widget_helpers {

void set_start_folder(const QString& folder);
QString start_folder();
// file_name in start_folder(): the proposal of a save dialog.
QString in_start_folder(const QString& file_name);

}  // namespace widget_helpers

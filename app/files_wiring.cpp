// The input files panel in the host, and the road of choosing a workbook.
//
// The panel is placed as a tab (shown first when the window opens, since a run
// starts with choosing its files) and saved on close. When a workbook is chosen
// (config_file_changed), the host reads it and hands what it found to the
// panels: the case boxes (read_case_info), the port order in the titles
// (read_port_order), the workbook's "RESULT_DIR" as the workbook holds it
// (a "{date}" template stays a template: each run writes the edit's text back
// into the workbook, and only the run's own configuration gets the folder it
// names today) and the workbook's "COM Pass threshold" into the panel's edits. A workbook restored from the last start goes the same
// road once the panel is built, so its cases are shown at once. The
// workbook's folder becomes where file dialogs without a file of their own
// start (the report, log and network-tool exports, the tools' open dialogs).
//
// Panels that join later take their part of the road in
// _on_config_file_changed: the override table (load_params_from_excel) and the
// result view's chart (ResultPanel::set_port_order with the same port order).
// Remote control reaches the panel through the bridge's signals (thru, FEXT,
// NEXT and workbook paths, amplitudes, result folder, calibration values, case
// selection, initialize -> clear_all), connected in bridge_wiring.cpp.

#include "app/main_window.h"

#include "core/support/text.h"
#include "core/tolvane/reading.h"
#include "gui/i18n/i18n.h"
#include "gui/panels/brasket/brasket.h"
#include "gui/panels/marrowick/marrowick.h"
#include "gui/widgets/helpers/dialogs.h"
#include "gui/widgets/helpers/start_folder.h"

#include <QFileInfo>
#include <QTabWidget>
#include <exception>

using i18n::T;

void MainWindow::_setup_files_panel() {
    _file_panel = new brasket::FilePanel(_settings, _input_tabs);
    _add_input_tab(_file_panel, QStringLiteral("app.tab.files"));
    _input_tabs->setCurrentWidget(_file_panel);
    _add_persisting([panel = _file_panel] { panel->save_to_settings(); });
    connect(_file_panel, &brasket::FilePanel::config_file_changed, this,
            &MainWindow::_on_config_file_changed);
    if (const std::optional<QString> restored = _file_panel->get_config_file())
        _on_config_file_changed(*restored);
}

void MainWindow::_on_config_file_changed(const QString& path) {
    // File dialogs without a file of their own start beside the workbook.
    widget_helpers::set_start_folder(QFileInfo(path).absolutePath());
    // A file that is no readable workbook: the user is told at once, and the
    // panels show nothing of the previous workbook. The run road refuses it
    // before anything is written.
    if (const std::optional<QString> problem = tolvane::workbook_problem(path)) {
        _file_panel->clear_case_info();
        _file_panel->set_port_order_label({});
        _file_panel->set_result_dir(QString());
        _file_panel->set_pass_threshold(QString());
        if (_params_panel)
            _params_panel->clear_params();
        widget_helpers::warning(this, T("app.dlg.workbook_title"),
                                T("app.dlg.workbook_unreadable",
                                  {{QStringLiteral("path"), path}, {QStringLiteral("error"), *problem}}));
        return;
    }
    try {
        const auto [total, selected] = tolvane::read_case_info(path);
        _file_panel->update_case_info(total, QList<int>(selected.begin(), selected.end()));

        const tolvane::PortOrder port_order = tolvane::read_port_order(path);
        _file_panel->set_port_order_label(QList<int>(port_order.begin(), port_order.end()));

        _file_panel->set_result_dir(tolvane::get_result_dir(path).value_or(QString()));
        const tolvane::SettingsMap settings = tolvane::read_com_settings(path);
        _file_panel->set_pass_threshold(
            support::py_strip(settings.value(QStringLiteral("COM Pass threshold"), QString())));
        if (_params_panel)
            _params_panel->load_params_from_excel(path);
    } catch (const std::exception& e) {
        // A damaged sheet: the panel keeps the file, the user is told why nothing was read.
        widget_helpers::warning(this, T("app.dlg.workbook_title"),
                                T("app.dlg.workbook_unreadable",
                                  {{QStringLiteral("path"), path},
                                   {QStringLiteral("error"), QString::fromUtf8(e.what())}}));
    }
}

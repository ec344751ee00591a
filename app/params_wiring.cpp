// The parameter override panel in the host.
//
// The panel is placed as a tab after the input files. It takes its part of the
// road of choosing a workbook in _on_config_file_changed (files_wiring.cpp),
// which reloads the table for every chosen workbook; the workbook restored from
// the last start is loaded here, once the panel exists. The road of one engine
// run reads the ticked overrides with get_overrides() and the rows for the run
// report with get_checked_details(). Remote control reaches the panel through
// the bridge's parameter signals (param_changed -> set_overrides with the
// entries of its map, param_enable_all -> _select_all / _deselect_all),
// connected in bridge_wiring.cpp.

#include "app/main_window.h"

#include "gui/panels/brasket/brasket.h"
#include "gui/panels/marrowick/marrowick.h"

#include <QTabWidget>
#include <QtDebug>
#include <exception>

void MainWindow::_setup_params_panel() {
    _params_panel = new marrowick::ParamOverridePanel(_input_tabs);
    _add_input_tab(_params_panel, QStringLiteral("app.tab.params"));
    if (const std::optional<QString> restored = _file_panel->get_config_file()) {
        try {
            _params_panel->load_params_from_excel(*restored);
        } catch (const std::exception& e) {
            // The road of choosing a workbook has already told the user about this workbook.
            qWarning("override panel: cannot read %s: %s", qPrintable(*restored), e.what());
        }
    }
}

// The engine configuration panel in the host: placed as a tab, saved on close.
// Remote control reaches it through the bridge's engine-option signals
// (mode_changed -> set_exec_mode, path_changed -> the path setter of the field,
// gen_closefig_changed, gen_clearres_changed, gen_quiet_changed,
// parallel_cases_changed), and its user changes go to the server through
// set_scpi_callback; both are connected in bridge_wiring.cpp.

#include "app/main_window.h"

#include "gui/panels/selbrin/selbrin.h"

void MainWindow::_setup_config_panel() {
    _config_panel = new selbrin::ConfigPanel(_settings, _input_tabs);
    _add_input_tab(_config_panel, QStringLiteral("app.tab.config"));
    _add_persisting([panel = _config_panel] { panel->save_to_settings(); });
}

#pragma once
// The host window: it creates the settings-backed panels, places them, connects
// them to each other and to remote control, switches the language and saves the
// persisting panels when it closes.
//
// Adding a panel is a local change:
//   1. a member pointer below (e.g. `brasket::FilePanel* _file_panel`),
//   2. a file app/<area>_wiring.cpp that defines `void MainWindow::_setup_<area>()`:
//      create the panel, place it with `_add_input_tab(panel, "app.tab.<area>")`
//      (or into the splitter for the result view), register its
//      `save_to_settings` with `_add_persisting(...)` when it has one, and make
//      its connections,
//   3. one call in `_setup_panels()` (main_window.cpp) and the file in
//      app/CMakeLists.txt; texts go into app/texts.json.

#include <QDateTime>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/support/ordered_map.h"
#include "gui/panels/vellarin/run_failure.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QSplitter;
class QTabWidget;

namespace gorsand {
class SettingsManager;
}
namespace selbrin {
class ConfigPanel;
}
namespace brasket {
class FilePanel;
}
namespace vellarin {
class ResultPanel;
}
namespace models {
class RunConfig;
}
namespace drovana {
class EngineRunner;
}
namespace bexhollow {
class MatlabRunner;
}
namespace marrowick {
class ParamOverridePanel;
}
namespace dembrisk {
class ConsoleCaptureThread;
}
namespace faskerel {
class ScpiBridge;
}
namespace ostrapel {
class DeembedDialog;
}
namespace quindle {
class CascadeDialog;
}
class ScpiInstrument;

struct StartOptions {
    bool demo = false;  // --demo: open the shipped demo scenario
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(gorsand::SettingsManager& settings, const StartOptions& options,
               QWidget* parent = nullptr);

    selbrin::ConfigPanel* config_panel() const { return _config_panel; }
    brasket::FilePanel* file_panel() const { return _file_panel; }
    marrowick::ParamOverridePanel* params_panel() const { return _params_panel; }
    QTabWidget* input_tabs() const { return _input_tabs; }
    vellarin::ResultPanel* result_panel() const { return _result_panel; }
    QPushButton* run_button() const { return _run_btn; }
    QPushButton* stop_button() const { return _stop_btn; }
    QLabel* progress_label() const { return _progress_label; }
    // Whether an engine run is in progress (from its start to its end signal).
    bool is_running() const { return _runner != nullptr; }
    const StartOptions& start_options() const { return _options; }

    // Remote control: the bridge that the server's threads call, and the
    // in-process server stand-in that holds it as its listener.
    faskerel::ScpiBridge* scpi_bridge() const { return _bridge; }
    ScpiInstrument* scpi_instrument() const { return _scpi_instrument.get(); }
    // The network tools: the Tools menu and its dialogs (none until first used).
    QMenu* tools_menu() const { return _tools_menu; }
    ostrapel::DeembedDialog* deembed_dialog() const { return _deembed_dialog; }
    quindle::CascadeDialog* cascade_dialog() const { return _cascade_dialog; }
    // Shows the dialog modeless and brings it to the front, creating it once.
    void open_deembed_dialog();
    void open_cascade_dialog();

    // Writes every persisting panel to the settings store (also done on close).
    void save_panels();

public slots:
    void _retranslate(const QString& _lang = {});

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _init_ui();
    void _setup_panels();
    void _add_input_tab(QWidget* panel, const QString& title_key);
    void _add_persisting(std::function<void()> save);

    // config_wiring.cpp
    void _setup_config_panel();
    // files_wiring.cpp
    void _setup_files_panel();
    void _on_config_file_changed(const QString& path);
    // params_wiring.cpp
    void _setup_params_panel();
    // bridge_wiring.cpp
    void _setup_bridge();
    // tools_wiring.cpp
    void _setup_tools();
    ostrapel::DeembedDialog* _ensure_deembed_dialog();
    quindle::CascadeDialog* _ensure_cascade_dialog();
    // run_wiring.cpp
    void _setup_run_road();
    void _open_demo_scenario();
    void _on_result_workbook_changed(const QString& path);
    void _start_run(bool _checked = false);
    // Empties every result display when the user keeps no earlier results
    // ("clear earlier results" on); called as a run starts, also a remote one.
    void _clear_results_if_asked();
    void _stop_run(bool _checked = false);
    void _on_run_progress(int cases_done, double last_activity_ts);
    void _on_run_finished(int exit_code);
    void _on_run_error(const QString& error);
    // The end of a run, from its exit code or its error: log, result view, record.
    void _conclude_run(std::optional<int> exit_code, const std::optional<QString>& error);
    // Why the run did not end soundly (stopped, an error, a non-zero exit code,
    // failed cases of a parallel run, fewer cases than expected), or none.
    std::optional<vellarin::RunFailure> _run_failure_reason(std::optional<int> exit_code,
                                                            const std::optional<QString>& error) const;
    // The calibration noise a calibration run settled on, as the box shows it; none when it gave none.
    static std::optional<QString> _calibration_value(const drovana::EngineRunner& r);
    void _end_run();
    void _begin_run_record(const models::RunConfig& config, const QString& mode);
    void _finish_run_record(std::optional<int> exit_code, const std::optional<vellarin::RunFailure>& failure);
    void _update_progress_label();

    gorsand::SettingsManager& _settings;
    StartOptions _options;

    QSplitter* _splitter = nullptr;
    QTabWidget* _input_tabs = nullptr;
    std::vector<QString> _input_tab_keys;
    QMenu* _language_menu = nullptr;
    QActionGroup* _language_actions = nullptr;
    std::vector<std::function<void()>> _persisting;

    selbrin::ConfigPanel* _config_panel = nullptr;
    brasket::FilePanel* _file_panel = nullptr;
    marrowick::ParamOverridePanel* _params_panel = nullptr;

    vellarin::ResultPanel* _result_panel = nullptr;
    QPushButton* _run_btn = nullptr;
    QPushButton* _stop_btn = nullptr;
    QLabel* _progress_label = nullptr;
    QTimer* _progress_timer = nullptr;
    bexhollow::MatlabRunner* _runner = nullptr;  // the run in progress, owned by the window
    dembrisk::ConsoleCaptureThread* _console_mirror = nullptr;

    faskerel::ScpiBridge* _bridge = nullptr;
    // Shared with the dialogs' and the configuration panel's server getters,
    // so the server outlives every widget that may still report to it.
    std::shared_ptr<ScpiInstrument> _scpi_instrument;
    QMenu* _tools_menu = nullptr;
    QAction* _deembed_action = nullptr;
    QAction* _cascade_action = nullptr;
    ostrapel::DeembedDialog* _deembed_dialog = nullptr;
    quindle::CascadeDialog* _cascade_dialog = nullptr;
    int _expected_cases = 0;
    int _cases_done = 0;
    double _last_activity_ts = 0.0;
    bool _calibration_run = false;
    bool _stop_requested = false;  // the user pressed stop during this run
    // The run's record for the report, begun when the run starts (its
    // conditions) and completed when it ends (results and cases).
    support::OrderedMap<QString, QVariant> _run_record;
    QDateTime _run_started_at;
    QElapsedTimer _run_clock;
};

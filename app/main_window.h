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
#include <vector>

#include "core/support/ordered_map.h"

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
namespace bexhollow {
class MatlabRunner;
}
namespace marrowick {
class ParamOverridePanel;
}
namespace dembrisk {
class ConsoleCaptureThread;
}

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
    // run_wiring.cpp
    void _setup_run_road();
    void _open_demo_scenario();
    void _on_result_workbook_changed(const QString& path);
    void _start_run(bool _checked = false);
    void _stop_run(bool _checked = false);
    void _on_run_progress(int cases_done, double last_activity_ts);
    void _on_run_finished(int exit_code);
    void _on_run_error(const QString& error);
    void _end_run();
    void _begin_run_record(const models::RunConfig& config, const QString& mode);
    void _finish_run_record(int exit_code);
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
    int _expected_cases = 0;
    int _cases_done = 0;
    double _last_activity_ts = 0.0;
    bool _calibration_run = false;
    // The run's record for the report, begun when the run starts (its
    // conditions) and completed when it ends (results and cases).
    support::OrderedMap<QString, QVariant> _run_record;
    QDateTime _run_started_at;
    QElapsedTimer _run_clock;
};

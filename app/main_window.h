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

#include <QMainWindow>
#include <QString>
#include <functional>
#include <vector>

class QActionGroup;
class QMenu;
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
    QTabWidget* input_tabs() const { return _input_tabs; }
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
};

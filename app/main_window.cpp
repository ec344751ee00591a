/*
 * Builds the host window, then keeps its texts and saved settings in step with the panels.
 * Construction makes the tab widget and language menu first, because the panels are placed into
 * them, and sets the texts last. Panels register a title key and a save function, which
 * _retranslate and save_panels later walk through.
 */
#include "app/main_window.h"

#include "core/gorsand/gorsand.h"
#include "gui/i18n/i18n.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QMenuBar>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>
#include <QtDebug>

using i18n::T;

namespace {
// The menu text of a language code.
QString language_name(const QString& lang) {
    if (lang == QLatin1String("zh"))
        return T("app.lang.zh");
    if (lang == QLatin1String("en"))
        return T("app.lang.en");
    // A language without a menu text shows its bare code.
    return lang;
}
}  // namespace

MainWindow::MainWindow(gorsand::SettingsManager& settings, const StartOptions& options,
                       QWidget* parent)
    : QMainWindow(parent), _settings(settings), _options(options) {
    _init_ui();
    _setup_panels();
    _retranslate();
    connect(i18n::translator(), &i18n::Translator::language_changed, this,
            &MainWindow::_retranslate);
}

void MainWindow::_init_ui() {
    _splitter = new QSplitter(Qt::Horizontal, this);
    _input_tabs = new QTabWidget(_splitter);
    _splitter->addWidget(_input_tabs);
    setCentralWidget(_splitter);

    _language_menu = menuBar()->addMenu(QString());
    _language_actions = new QActionGroup(this);
    _language_actions->setExclusive(true);
    for (const QString& lang : i18n::languages()) {
        QAction* action = _language_menu->addAction(QString());
        action->setData(lang);
        action->setCheckable(true);
        action->setChecked(lang == i18n::language());
        _language_actions->addAction(action);
        connect(action, &QAction::triggered, this, [lang](bool) { i18n::set_language(lang); });
    }
    resize(900, 720);
}

// Every panel of the window, in the order of their tabs.
void MainWindow::_setup_panels() {
    // The order matters: _setup_bridge copies the panel pointers into its connections, so those
    // panels must exist by then. The files panel may load a restored workbook before the params
    // panel exists, which is why _on_config_file_changed checks that pointer.
    _setup_config_panel();
    _setup_files_panel();
    _setup_params_panel();
    _setup_run_road();
    _setup_bridge();
    _setup_tools();
}

void MainWindow::_add_input_tab(QWidget* panel, const QString& title_key) {
    _input_tabs->addTab(panel, T(title_key));
    _input_tab_keys.push_back(title_key);
}

void MainWindow::_add_persisting(std::function<void()> save) { _persisting.push_back(std::move(save)); }

void MainWindow::_retranslate(const QString&) {
    setWindowTitle(T("app.window.title"));
    _language_menu->setTitle(T("app.menu.language"));
    for (QAction* action : _language_actions->actions()) {
        const QString lang = action->data().toString();
        action->setText(language_name(lang));
        // setChecked emits toggled, not triggered, so updating the mark does not call set_language
        // again.
        action->setChecked(lang == i18n::language());
    }
    // Keys match tabs by index, so tabs must keep the order in which _add_input_tab added them.
    for (int i = 0; i < _input_tabs->count() && i < static_cast<int>(_input_tab_keys.size()); ++i)
        _input_tabs->setTabText(i, T(_input_tab_keys[static_cast<size_t>(i)]));
}

void MainWindow::save_panels() {
    for (const auto& save : _persisting) {
        // Each save has its own try, so one failing panel does not keep the later ones from
        // saving.
        try {
            save();
        } catch (const std::exception& e) {
            qWarning("vantrel: saving a panel's settings failed: %s", e.what());
        }
    }
    _settings.store().sync();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    save_panels();
    QMainWindow::closeEvent(event);
}

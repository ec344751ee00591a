// The network tools in the host: a "Tools" menu with the de-embedding and the
// cascade dialog.
//
// Each dialog is created once, with the window as its parent, when the user
// first opens it or when remote control first addresses it
// (bridge_wiring.cpp), and lives as long as the window. Opening shows it
// modeless and brings it to the front; closing only hides it, so its files and
// results are there when it is opened again. Both dialogs report the user's
// file and port choices to the remote-control server stand-in through their
// server getters.

#include "app/main_window.h"
#include "app/scpi_instrument.h"

#include "gui/dialogs/ostrapel/deembed_dialog.h"
#include "gui/dialogs/quindle/cascade_dialog.h"
#include "gui/i18n/i18n.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

using i18n::T;

void MainWindow::_setup_tools() {
    _tools_menu = menuBar()->addMenu(QString());
    _deembed_action = _tools_menu->addAction(QString());
    _cascade_action = _tools_menu->addAction(QString());
    connect(_deembed_action, &QAction::triggered, this, [this](bool) { open_deembed_dialog(); });
    connect(_cascade_action, &QAction::triggered, this, [this](bool) { open_cascade_dialog(); });

    auto retranslate = [this] {
        _tools_menu->setTitle(T("app.menu.tools"));
        _deembed_action->setText(T("app.tools.deembed"));
        _cascade_action->setText(T("app.tools.cascade"));
    };
    retranslate();
    connect(i18n::translator(), &i18n::Translator::language_changed, this, retranslate);
}

ostrapel::DeembedDialog* MainWindow::_ensure_deembed_dialog() {
    if (!_deembed_dialog) {
        std::shared_ptr<ScpiInstrument> server = _scpi_instrument;
        ostrapel::ScpiGetter getter;
        if (server)
            getter = [server]() -> ostrapel::DeembedServer* { return server.get(); };
        _deembed_dialog = new ostrapel::DeembedDialog(this, std::move(getter));
    }
    return _deembed_dialog;
}

quindle::CascadeDialog* MainWindow::_ensure_cascade_dialog() {
    if (!_cascade_dialog) {
        std::shared_ptr<ScpiInstrument> server = _scpi_instrument;
        quindle::CascadeScpiGetter getter;
        if (server)
            getter = [server]() -> quindle::CascadeServer* { return server.get(); };
        _cascade_dialog = new quindle::CascadeDialog(this, std::move(getter));
    }
    return _cascade_dialog;
}

namespace {
void bring_up(QWidget* dialog) {
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}
}  // namespace

void MainWindow::open_deembed_dialog() { bring_up(_ensure_deembed_dialog()); }

void MainWindow::open_cascade_dialog() { bring_up(_ensure_cascade_dialog()); }

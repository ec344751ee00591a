// Takes screenshots of the host with both network-tool dialogs open, their
// files set by remote control from a server thread:
//   vantrel_tools_screens <output folder>
// writes host_tools_<lang>.png (the whole screen) for both languages.

#include "app/main_window.h"

#include "core/gorsand/gorsand.h"
#include "gui/dialogs/ostrapel/deembed_dialog.h"
#include "gui/dialogs/quindle/cascade_dialog.h"
#include "gui/faskerel/faskerel.h"
#include "gui/i18n/i18n.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <thread>

// Opens the first two entries of the tools menu, places both dialogs and fills in their files
// through the SCPI bridge from a second thread, as a remote-control server would. After that
// thread has ended, the main thread runs its event loop, clicks the action button of each dialog
// and grabs the screen once per language. The exit code is 2 without a folder argument, 1 if a
// picture could not be saved and 0 otherwise.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: vantrel_tools_screens <folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    const QDir fixtures(QStringLiteral(VANTREL_FIXTURES_DIR));
    QTemporaryDir tmp;
    gorsand::SettingsManager settings(std::make_unique<QSettings>(tmp.filePath("s.ini"), QSettings::IniFormat));
    MainWindow w(settings, StartOptions{});
    w.move(0, 0);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        std::fprintf(stderr, "window not exposed\n");

    w.tools_menu()->actions().at(0)->trigger();
    w.tools_menu()->actions().at(1)->trigger();
    w.deembed_dialog()->move(80, 90);
    w.cascade_dialog()->move(760, 420);
    faskerel::ScpiBridge* bridge = w.scpi_bridge();
    std::thread server([&] {
        bridge->on_spar_deembed_dut_changed(fixtures.filePath("ostrapel/measured_4p.s4p"));
        bridge->on_spar_deembed_left_changed(fixtures.filePath("ostrapel/left_4p.s4p"));
        bridge->on_spar_deembed_right_changed(fixtures.filePath("ostrapel/right_4p.s4p"));
        bridge->on_spar_cascade_list_changed(
            QStringList{fixtures.filePath("quindle/line_a.s4p"), fixtures.filePath("quindle/line_b.s4p")});
    });
    // The GUI thread is blocked here, so a bridge call that waited for it would hang the program.
    server.join();
    // Lets the event loop handle what the bridge calls may have queued, so the files are in place
    // before the buttons are clicked.
    QTest::qWait(500);
    w.deembed_dialog()->_btn_deembed->click();
    w.cascade_dialog()->_btn_cascade->click();

    int failures = 0;
    for (const char* lang : {"zh", "en"}) {
        i18n::set_language(lang);
        QTest::qWait(500);
        const QPixmap shot = w.screen()->grabWindow(0);
        const QString file = QStringLiteral("%1/host_tools_%2.png").arg(out, lang);
        if (!shot.save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            ++failures;
        } else {
            std::printf("%s %dx%d\n", qPrintable(file), shot.width(), shot.height());
        }
    }
    return failures ? 1 : 0;
}

// Takes screenshots of the host window from the display server:
//   vantrel_screens <output folder>
// writes host_<lang>_mode_<a|b>.png for both languages and both execution modes.

#include "app/main_window.h"

#include "core/gorsand/gorsand.h"
#include "gui/i18n/i18n.h"
#include "gui/panels/selbrin/selbrin.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

// Opens one host window on throwaway settings, puts fixed program paths into its config panel,
// then walks the two languages and, inside each, the two execution modes, saving one screen grab
// per pair. The language is set through i18n and the mode on the panel, so both act on the same
// live window. The exit code is 2 without a folder argument, 1 if a picture could not be saved and
// 0 otherwise.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: vantrel_screens <folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QTemporaryDir tmp;
    gorsand::SettingsManager settings(
        std::make_unique<QSettings>(tmp.filePath("s.ini"), QSettings::IniFormat));
    MainWindow w(settings, StartOptions{});
    w.move(0, 0);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        std::fprintf(stderr, "window not exposed\n");
    selbrin::ConfigPanel* panel = w.config_panel();
    panel->set_exe_path("C:\\Program Files\\COM\\com_ieee8023_4p14p0.exe");
    panel->set_matlab_exe("C:\\Program Files\\MATLAB\\R2023b\\bin\\matlab.exe");
    int failures = 0;
    for (const char* lang : {"zh", "en"}) {
        i18n::set_language(lang);
        for (const char* mode : {"a", "b"}) {
            panel->set_exec_mode(mode);
            // Runs the event loop so that the window can repaint in the new language and mode; a
            // grab taken at once could still show the previous state.
            QTest::qWait(300);
            const QRect r = w.frameGeometry();
            const QPixmap shot = w.screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
            const QString file = QStringLiteral("%1/host_%2_mode_%3.png").arg(out, lang, mode);
            if (!shot.save(file)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                ++failures;
            } else {
                std::printf("%s %dx%d\n", qPrintable(file), shot.width(), shot.height());
            }
        }
    }
    return failures ? 1 : 0;
}

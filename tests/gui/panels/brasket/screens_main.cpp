// Screenshots of the host window with the demo workbook chosen in the input files panel:
//   brasket_screens <output folder>
// writes files_<lang>.png (case boxes, port order) and files_<lang>_calibration.png
// for both languages. Run under a display server (xvfb-run).

#include "app/main_window.h"

#include "core/gorsand/gorsand.h"
#include "gui/i18n/i18n.h"
#include "gui/panels/brasket/brasket.h"
#include "gui/widgets/helpers/dialogs.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

// Returns 2 when the folder argument is missing, 1 when at least one picture could not be written
// and 0 otherwise; a window that is not exposed is only reported.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: brasket_screens <folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    // Settings live in a temporary folder, so the pictures start from an empty store and the
    // settings of whoever runs the program stay untouched.
    QTemporaryDir tmp;
    gorsand::SettingsManager settings(std::make_unique<QSettings>(tmp.filePath("s.ini"), QSettings::IniFormat));
    MainWindow w(settings, StartOptions{});
    w.move(0, 0);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        std::fprintf(stderr, "window not exposed\n");

    brasket::FilePanel* panel = w.file_panel();
    const QString demo = brasket::default_config_dir() + "/config_com_100G_KR_53p125GBd.xlsx";
    const QString snp = brasket::default_snp_dir();
    {
        // The person's choices, answered through the dialog seam.
        widget_helpers::FakeDialogs dialogs;
        // Answers are queued in the order of the clicks below: the workbook first, then the thru
        // file. The crosstalk button asks for several files at once and takes its answer from the
        // separate list queue.
        dialogs.files.push_back(demo);
        dialogs.files.push_back(snp + "/backplane_thru.s4p");
        dialogs.file_lists.push_back({snp + "/backplane_fext1.s4p", snp + "/backplane_fext2.s4p"});
        panel->_config_btn->click();
        panel->_thru_btn->click();
        panel->_xtalk_add_btn->click();
    }
    int failures = 0;
    auto shoot = [&](const QString& name) {
        // Running the event loop for 300 ms lets the new texts be laid out and painted; the grab
        // copies screen pixels, so it would otherwise show the previous state.
        QTest::qWait(300);
        const QRect r = w.frameGeometry();
        const QPixmap shot = w.screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
        const QString file = QStringLiteral("%1/%2.png").arg(out, name);
        if (!shot.save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            ++failures;
        } else {
            std::printf("%s %dx%d\n", qPrintable(file), shot.width(), shot.height());
        }
    };
    for (const char* lang : {"zh", "en"}) {
        i18n::set_language(lang);
        // Switched off explicitly because the previous language's pass ended in calibration mode.
        panel->set_calibration_mode(false);
        shoot(QStringLiteral("files_%1").arg(lang));
        panel->set_calibration_mode(true);
        shoot(QStringLiteral("files_%1_calibration").arg(lang));
    }
    return failures ? 1 : 0;
}

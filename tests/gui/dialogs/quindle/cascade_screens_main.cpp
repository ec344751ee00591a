// Screenshots of the cascade dialog with a cascade result, taken from the
// display server (run under a display, e.g. xvfb-run):
//   quindle_cascade_screens <output folder>
// cascades the three 4-port test fixtures and writes
// cascade_<lang>_<comparison|preview>.png for both languages.

#include "gui/dialogs/quindle/cascade_dialog.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/file_selector/file_selector.h"

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: quindle_cascade_screens <folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    const QString fixtures = QStringLiteral(VANTREL_FIXTURES_DIR "/quindle/");
    const QStringList paths = {fixtures + "line_a.s4p", fixtures + "line_b.s4p", fixtures + "line_c.s4p"};
    int failures = 0;
    for (const char* lang : {"zh", "en"}) {
        i18n::set_language(lang);
        quindle::CascadeDialog dlg;
        dlg.move(0, 0);
        dlg.show();
        if (!QTest::qWaitForWindowExposed(&dlg)) std::fprintf(stderr, "window not exposed\n");
        dlg._file_selector->set_paths(paths);
        emit dlg._file_selector->files_changed(paths);
        dlg._btn_cascade->click();
        QTest::qWait(300);
        const auto save = [&](const char* name) {
            const QString file = QDir(out).filePath(QStringLiteral("cascade_%1_%2.png").arg(lang, name));
            if (!dlg.grab().save(file)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                ++failures;
            }
        };
        save("comparison");
        dlg._diff_group->setChecked(true);
        dlg._btn_preview->click();
        QTest::qWait(300);
        save("preview");
    }
    return failures == 0 ? 0 : 1;
}

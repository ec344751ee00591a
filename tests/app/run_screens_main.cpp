// Screenshots of a finished demo run, taken from the display server:
//   vantrel_run_screens <output folder>
// runs the shipped demo scenario through the stand-in engine (on a private copy
// of the resources and demo folders, with the demo's data copy beside them) and
// writes run_<lang>_<summary|details|chart|report|log>.png for both languages,
// and run_zh-en_<summary|chart|report>.png after switching the Chinese window to
// English (with the override table's tab open).

#include "app/main_window.h"

#include "core/gorsand/gorsand.h"
#include "gui/i18n/i18n.h"
#include "gui/panels/vellarin/vellarin.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <vector>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: vantrel_run_screens <folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QTemporaryDir tmp;
    namespace fs = std::filesystem;
    for (const char* sub : {"resources", "demo"})
        fs::copy(fs::path(VANTREL_SOURCE_DIR) / sub, fs::path(tmp.path().toStdString()) / sub,
                 fs::copy_options::recursive);
    qputenv("VANTREL_APP_ROOT", tmp.path().toUtf8());
    qputenv("XDG_DATA_HOME", tmp.filePath("data").toUtf8());  // the demo's copy of the data
    gorsand::SettingsManager settings(
        std::make_unique<QSettings>(tmp.filePath("s.ini"), QSettings::IniFormat));

    int failures = 0;
    for (const char* lang : {"zh", "en"}) {
        i18n::set_language(lang);
        MainWindow w(settings, StartOptions{true});
        w.move(0, 0);
        w.show();
        if (!QTest::qWaitForWindowExposed(&w))
            std::fprintf(stderr, "window not exposed\n");
        QTest::qWait(200);
        w.run_button()->click();
        QElapsedTimer t;
        t.start();
        while (w.is_running() && t.elapsed() < 90000) QTest::qWait(100);
        if (w.is_running()) {
            std::fprintf(stderr, "run did not finish\n");
            ++failures;
            continue;
        }
        vellarin::ResultPanel* view = w.result_panel();
        const auto shoot = [&](const QString& stem, const std::vector<std::pair<int, const char*>>& tabs) {
            for (const auto& [index, name] : tabs) {
                view->_tabs->setCurrentIndex(index);
                QTest::qWait(150);
                const QString file = QDir(out).filePath(QStringLiteral("%1_%2.png").arg(stem, name));
                if (!w.grab().save(file)) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                    ++failures;
                }
            }
        };
        shoot(QStringLiteral("run_%1").arg(lang), {{0, "summary"}, {1, "details"}, {2, "chart"}, {3, "report"}, {4, "log"}});
        if (QLatin1String(lang) == QLatin1String("zh")) {
            // The same window after a switch to English, and the override table's tab.
            i18n::set_language("en");
            QTest::qWait(300);
            w.input_tabs()->setCurrentIndex(2);
            shoot(QStringLiteral("run_zh-en"), {{0, "summary"}, {2, "chart"}, {3, "report"}});
            w.input_tabs()->setCurrentIndex(0);
        }
    }
    return failures == 0 ? 0 : 1;
}

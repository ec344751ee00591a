// The application entry: one QApplication, the settings store and the host window.
//
//   vantrel [--demo]
//
// With the environment variable VANTREL_REPORT_FIRST_PAINT set, the program
// writes "first_paint_epoch_ms=<ms since the epoch>" to stderr once the window
// has painted for the first time (start-up measurements); with the value "exit"
// it quits right after.

#include "app/main_window.h"
#include "core/gorsand/gorsand.h"
#include "gui/i18n/i18n.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QEvent>
#include <QTimer>
#include <cstdio>

namespace {

class FirstPaintProbe : public QObject {
public:
    FirstPaintProbe(QWidget* window, bool quit) : _window(window), _quit(quit) {}

protected:
    bool eventFilter(QObject* obj, QEvent* event) override {
        if (!_done && event->type() == QEvent::Paint && obj->isWidgetType() &&
            static_cast<QWidget*>(obj)->window() == _window) {
            _done = true;
            // Report after this round of painting has been flushed to the screen.
            QTimer::singleShot(0, this, [this] {
                std::fprintf(stderr, "first_paint_epoch_ms=%lld\n",
                             static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
                std::fflush(stderr);
                if (_quit)
                    QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    QWidget* _window;
    bool _quit;
    bool _done = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Orvanta"));
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    i18n::install_toolkit_translation();

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption demo_option(QStringLiteral("demo"),
                                         QStringLiteral("Open the shipped demo scenario."));
    parser.addOption(demo_option);
    parser.process(app);

    StartOptions options;
    options.demo = parser.isSet(demo_option);

    gorsand::SettingsManager settings;
    MainWindow window(settings, options);

    std::unique_ptr<FirstPaintProbe> probe;
    if (qEnvironmentVariableIsSet("VANTREL_REPORT_FIRST_PAINT")) {
        probe = std::make_unique<FirstPaintProbe>(
            &window, qEnvironmentVariable("VANTREL_REPORT_FIRST_PAINT") == QLatin1String("exit"));
        app.installEventFilter(probe.get());
    }

    window.show();
    const int rc = app.exec();
    if (probe)
        app.removeEventFilter(probe.get());
    return rc;
}

#pragma once
// Host windows for the run-road tests: the demo opened on a private copy of
// the shipped resources and demo folders, the user's data folder of the test,
// and the scripted stand-in engine.

#include "app/demo_copy.h"
#include "app/main_window.h"

#include "core/gorsand/gorsand.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <memory>

namespace demo_host {

inline const QString WORKBOOK_NAME = QStringLiteral("config_com_100G_KR_53p125GBd.xlsx");

// The user's data folder of the test, where the demo keeps its copy of the
// shipped data.
class UserData {
public:
    UserData() { qputenv("XDG_DATA_HOME", _dir.path().toUtf8()); }
    ~UserData() { qunsetenv("XDG_DATA_HOME"); }
    // The demo's copy of a shipped file, by its path under the shipped root.
    static QString copy_of(const QString& rel) { return QDir(demo_copy::copy_root()).filePath(rel); }
    static QString workbook() { return copy_of("resources/ExcelConfigFiles/" + WORKBOOK_NAME); }

private:
    QTemporaryDir _dir;
};

// A private copy of the shipped resources and demo folders as the application
// root, so that nothing a test does can reach the shipped tree.
class DemoRoot {
public:
    DemoRoot() {
        namespace fs = std::filesystem;
        const fs::path src(VANTREL_SOURCE_DIR);
        const fs::path dst(_dir.path().toStdString());
        for (const char* sub : {"resources", "demo"})
            fs::copy(src / sub, dst / sub, fs::copy_options::recursive);
        qputenv("VANTREL_APP_ROOT", _dir.path().toUtf8());
    }
    ~DemoRoot() { qunsetenv("VANTREL_APP_ROOT"); }
    QString path(const QString& rel) const { return _dir.filePath(rel); }

private:
    UserData _data;
    QTemporaryDir _dir;
};

inline std::unique_ptr<gorsand::SettingsManager> store_in(const QTemporaryDir& dir) {
    return std::make_unique<gorsand::SettingsManager>(
        std::make_unique<QSettings>(dir.filePath("s.ini"), QSettings::IniFormat));
}

// A host window opened on the demo of a private application root; `dir` is a
// scratch folder of the test (the settings store lies in it).
struct DemoHost {
    DemoRoot root;
    QTemporaryDir dir;
    std::unique_ptr<gorsand::SettingsManager> settings;
    std::unique_ptr<MainWindow> window;
    DemoHost() : settings(store_in(dir)), window(std::make_unique<MainWindow>(*settings, StartOptions{true})) {
        QCoreApplication::processEvents();  // the demo opens once the event loop runs
    }
};

inline QByteArray digest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

inline bool wait_until_idle(const MainWindow& w, int msec) {
    QElapsedTimer t;
    t.start();
    while (w.is_running() && t.elapsed() < msec) QTest::qWait(50);
    return !w.is_running();
}

// The stand-in engine follows the scenario text for the runs started while
// this object lives.
class EngineScript {
public:
    EngineScript(const QTemporaryDir& dir, const QByteArray& text) {
        const QString path = dir.filePath("scenario.txt");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        f.close();
        qputenv("VANTREL_STANDIN_SCENARIO", path.toUtf8());
    }
    ~EngineScript() { qunsetenv("VANTREL_STANDIN_SCENARIO"); }
};

}  // namespace demo_host

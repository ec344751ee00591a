/*
 * Drives a real MainWindow through its widgets and menu actions and checks what reaches the
 * settings store and the visible texts. Each test keeps its store in a temporary folder, so the
 * user's own settings are not touched. The store is created before the window that refers to it
 * and outlives it.
 */
#include "app/main_window.h"

#include "core/gorsand/gorsand.h"
#include "gui/i18n/i18n.h"
#include "gui/panels/selbrin/selbrin.h"

#include <QAction>
#include <QGroupBox>
#include <QMenuBar>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {
// Two stores made for the same folder share one ini file, which is how a restart is simulated.
std::unique_ptr<gorsand::SettingsManager> store_in(const QTemporaryDir& dir) {
    return std::make_unique<gorsand::SettingsManager>(
        std::make_unique<QSettings>(dir.filePath("s.ini"), QSettings::IniFormat));
}
}  // namespace

// Changes two controls, closes the window, then reads the values back both from a new store and
// from a new window's panel.
TEST(MainWindow, HoldsTheConfigPanelAndSavesItOnClose) {
    QTemporaryDir dir;
    auto settings = store_in(dir);
    {
        MainWindow w(*settings, StartOptions{true});
        EXPECT_TRUE(w.start_options().demo);
        ASSERT_NE(w.config_panel(), nullptr);
        EXPECT_EQ(w.input_tabs()->indexOf(w.config_panel()), 0);
        w.show();
        w.config_panel()->_mode_matlab_radio->click();
        w.config_panel()->_quiet_spin->setValue(42);
        EXPECT_TRUE(settings->store().allKeys().isEmpty());  // nothing written before close
        w.close();
    }
    // Destroying QSettings writes its pending changes to the file, so the next store can read
    // them. The inner scope has already destroyed the window using this one.
    settings.reset();
    auto restarted = store_in(dir);
    EXPECT_EQ(restarted->get_exec_mode(), "matlab");
    EXPECT_EQ(restarted->get_int(gorsand::SettingsManager::KEY_QUIET_SECONDS), 42);
    MainWindow again(*restarted, StartOptions{});
    EXPECT_EQ(again.config_panel()->get_exec_mode(), "matlab");
    EXPECT_EQ(again.config_panel()->get_quiet_seconds(), 42);
}

TEST(MainWindow, LanguageMenuSwitchesEveryText) {
    QTemporaryDir dir;
    auto settings = store_in(dir);
    // The language is shared state outside the window, so it is set before construction to give a
    // known start.
    i18n::set_language("zh");
    MainWindow w(*settings, StartOptions{});
    QMenu* menu = w.menuBar()->findChildren<QMenu*>().value(0);
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> actions = menu->actions();
    // Stops the test here if the count differs, because the indexing below would be out of range.
    ASSERT_EQ(actions.size(), 2);
    EXPECT_TRUE(actions[0]->isChecked());  // 中文

    const QString title_zh = w.windowTitle();
    const QString tab_zh = w.input_tabs()->tabText(0);
    const QString menu_zh = menu->title();
    const QString group_zh = w.config_panel()->_mode_group_box->title();
    EXPECT_EQ(tab_zh, i18n::T("app.tab.config"));

    actions[1]->trigger();  // English
    EXPECT_EQ(i18n::language(), "en");
    EXPECT_TRUE(actions[1]->isChecked());
    EXPECT_FALSE(actions[0]->isChecked());
    // The texts must differ from the first language, and the tab must also equal the current
    // translation, so a change to some wrong text fails too.
    EXPECT_NE(w.windowTitle(), title_zh);
    EXPECT_NE(w.input_tabs()->tabText(0), tab_zh);
    EXPECT_NE(menu->title(), menu_zh);
    EXPECT_NE(w.config_panel()->_mode_group_box->title(), group_zh);
    EXPECT_EQ(w.input_tabs()->tabText(0), i18n::T("app.tab.config"));

    // Switching back must bring the first texts again, and it leaves the language as the test set
    // it.
    actions[0]->trigger();
    EXPECT_EQ(w.windowTitle(), title_zh);
    EXPECT_EQ(w.input_tabs()->tabText(0), tab_zh);
}

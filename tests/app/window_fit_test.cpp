// Texts that the host window shows in fixed places fit the window as it opens:
// a long failure reason never widens the window, and the chart hint shows
// whole in both languages.

#include "app/main_window.h"

#include "core/gorsand/gorsand.h"
#include "gui/i18n/i18n.h"
#include "gui/panels/vellarin/elided_label.h"
#include "gui/panels/vellarin/run_failure.h"
#include "gui/panels/vellarin/vellarin.h"

#include <QHelpEvent>
#include <QLabel>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

class WindowFit : public ::testing::Test {
protected:
    QTemporaryDir dir;
    gorsand::SettingsManager settings{std::make_unique<QSettings>(dir.filePath("s.ini"), QSettings::IniFormat)};
    MainWindow w{settings, StartOptions{}};
    vellarin::ResultPanel* view = w.result_panel();

    void SetUp() override {
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    }
    void TearDown() override { i18n::set_language("zh"); }
};

// The reason shows in the COM box and, for a calibration run, in the
// calibration box too: neither widens the window.
TEST_F(WindowFit, ALongFailureReasonLeavesTheWindowWidthAndShowsWholeInTheToolTip) {
    const int width = w.width();
    QString reason;
    while (reason.size() < 300) reason += QStringLiteral("results for only 0 of 2 cases, exit code 1; ");
    reason.truncate(300);
    view->set_run_failure(reason);
    view->show_results({});
    view->show_calibration_failure();
    QTest::qWait(50);
    EXPECT_EQ(w.width(), width);
    EXPECT_LE(w.minimumSizeHint().width(), width);

    for (QLabel* label : {view->_com_status_label, view->_cal_status_label}) {
        auto* status = dynamic_cast<vellarin::ElidedLabel*>(label);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->text(), reason);
        EXPECT_NE(QString(status->shown_text()).replace('\n', ' '), reason);
        QHelpEvent tip(QEvent::ToolTip, QPoint(1, 1), status->mapToGlobal(QPoint(1, 1)));
        QCoreApplication::sendEvent(status, &tip);
        EXPECT_EQ(QToolTip::text(), reason);
        QToolTip::hideText();
    }
}

// A reason of the usual length wraps beside the COM value and shows whole, in
// both languages.
TEST_F(WindowFit, AUsualFailureReasonShowsWhole) {
    const int width = w.width();
    const vellarin::RunFailure failure{vellarin::RunFailure::Kind::Failed, 1, std::pair{1, 2}};
    for (const char* lang : {"zh", "en"}) {
        SCOPED_TRACE(lang);
        i18n::set_language(lang);
        view->set_run_failure(failure);
        view->show_results({});
        QTest::qWait(50);
        EXPECT_EQ(w.width(), width);
        auto* status = dynamic_cast<vellarin::ElidedLabel*>(view->_com_status_label);
        ASSERT_NE(status, nullptr);
        const QString shown = status->shown_text();
        EXPECT_FALSE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_EQ(QString(shown).remove('\n').remove(' '), QString(vellarin::run_failure_text(failure)).remove(' '));
        EXPECT_GE(status->height(), status->heightForWidth(status->width()));
    }
}

TEST_F(WindowFit, TheChartHintShowsWholeInBothLanguages) {
    view->_tabs->setCurrentIndex(2);
    for (const char* lang : {"zh", "en"}) {
        SCOPED_TRACE(lang);
        i18n::set_language(lang);
        QTest::qWait(50);
        auto* hint = dynamic_cast<vellarin::ElidedLabel*>(view->_chart_hint);
        ASSERT_NE(hint, nullptr);
        EXPECT_EQ(hint->text(), i18n::T("vellarin.chart_hint"));
        EXPECT_EQ(hint->shown_text(), hint->text());
    }
}

}  // namespace

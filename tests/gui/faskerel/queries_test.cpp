// The bridge's synchronous queries: answered from the attached result view and
// VNA window on the GUI thread, from a server thread while the GUI thread runs
// its loop and directly on the GUI thread; every failure gives the empty answer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gui/faskerel/faskerel.h"

using faskerel::ScpiBridge;

namespace {

// Stands in for the result view: the two chart operations the bridge uses.
class FakeChart : public QObject {
public:
    explicit FakeChart(QByteArray png_bytes = "PNG", QStringList names = {QStringLiteral("THRU")})
        : png(std::move(png_bytes)), labels(std::move(names)) {}

    std::optional<QByteArray> get_chart_png() {
        enter();
        if (fail) throw std::runtime_error("render failed");
        return png;
    }
    QStringList get_chart_curve_names(const QVariant& subplot) {
        enter();
        received.push_back(subplot);
        if (fail) throw std::runtime_error("no figure");
        if (echo) return {faskerel::to_text(subplot)};
        return labels;
    }

    std::optional<QByteArray> png;
    QStringList labels;
    bool fail = false;
    bool echo = false;
    std::vector<QVariant> received;
    std::atomic<int> calls{0};
    std::atomic<int> off_gui{0};

private:
    void enter() {
        ++calls;
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++off_gui;
    }
};

// A result view whose curve query takes the subplot name as text.
class TextChart : public QObject {
public:
    std::optional<QByteArray> get_chart_png() { return std::nullopt; }
    QStringList get_chart_curve_names(const QString& subplot) { return {subplot}; }
};

// The VNA window with its measured-data text view.
class FakeVna : public QObject {
public:
    QPlainTextEdit* sp4_text_edit = nullptr;
};

// A window that offers no text view at all.
class BareVna : public QObject {};

// A text view that fails when read.
struct BrokenText {
    QString toPlainText() const { throw std::runtime_error("gone"); }
};
class BrokenVna : public QObject {
public:
    BrokenText* sp4_text_edit = &text;
    BrokenText text;
};

bool pump_until(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 10000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void expect_empty(ScpiBridge& bridge) {
    EXPECT_EQ(bridge.query_chart_png(), std::nullopt);
    EXPECT_EQ(bridge.query_chart_curves(QStringLiteral("ALL")), QStringList());
    EXPECT_EQ(bridge.query_vna_snp_data(), QString());
}

TEST(Queries, EmptyAnswersBeforeAnythingIsAttached) {
    ScpiBridge bridge;
    expect_empty(bridge);
}

TEST(Queries, AnswersFollowTheLatestAttachment) {
    ScpiBridge bridge;
    FakeChart first("PNG-1", {QStringLiteral("THRU"), QStringLiteral("FEXT1")});
    FakeChart second("PNG-2", {QStringLiteral("NEXT1")});
    QPlainTextEdit edit;
    edit.setPlainText(QStringLiteral("! data\n# GHz S RI R 50\n1 0 0\n"));
    FakeVna vna;
    vna.sp4_text_edit = &edit;

    bridge.attach_vellarin(&first);
    bridge.attach_vna_window(&vna);
    EXPECT_EQ(bridge.query_chart_png(), QByteArray("PNG-1"));
    EXPECT_EQ(bridge.query_chart_curves(QStringLiteral("SDD21")),
              (QStringList{QStringLiteral("THRU"), QStringLiteral("FEXT1")}));
    EXPECT_EQ(bridge.query_vna_snp_data(), QStringLiteral("! data\n# GHz S RI R 50\n1 0 0\n"));

    bridge.attach_vellarin(&second);
    EXPECT_EQ(bridge.query_chart_png(), QByteArray("PNG-2"));
    EXPECT_EQ(bridge.query_chart_curves(QStringLiteral("ALL")), QStringList{QStringLiteral("NEXT1")});
    EXPECT_EQ(first.calls.load(), 2);

    // A chart without subplots answers none, and that none is passed on.
    second.png = std::nullopt;
    EXPECT_EQ(bridge.query_chart_png(), std::nullopt);

    bridge.attach_vellarin(nullptr);
    bridge.attach_vna_window(nullptr);
    expect_empty(bridge);
}

TEST(Queries, DestroyedAttachmentsReadAsAbsent) {
    ScpiBridge bridge;
    auto chart = std::make_unique<FakeChart>();
    auto edit = std::make_unique<QPlainTextEdit>(QStringLiteral("1 0 0"));
    auto vna = std::make_unique<FakeVna>();
    vna->sp4_text_edit = edit.get();
    bridge.attach_vellarin(chart.get());
    bridge.attach_vna_window(vna.get());
    ASSERT_EQ(bridge.query_vna_snp_data(), QStringLiteral("1 0 0"));
    chart.reset();
    vna.reset();
    expect_empty(bridge);
}

TEST(Queries, SubplotNameReachesTheViewUnchanged) {
    ScpiBridge bridge;
    FakeChart chart;
    bridge.attach_vellarin(&chart);
    bridge.query_chart_curves(1);
    bridge.query_chart_curves(QStringLiteral("sdd21"));
    ASSERT_EQ(chart.received.size(), 2u);
    EXPECT_EQ(chart.received[0].typeId(), QMetaType::Int);
    EXPECT_EQ(chart.received[0].toInt(), 1);
    EXPECT_EQ(chart.received[1], QVariant(QStringLiteral("sdd21")));

    // A view that takes text gets the name's text form.
    TextChart text_chart;
    bridge.attach_vellarin(&text_chart);
    EXPECT_EQ(bridge.query_chart_curves(2), QStringList{QStringLiteral("2")});
    EXPECT_EQ(bridge.query_chart_png(), std::nullopt);
}

TEST(Queries, VnaWindowWithoutTextGivesEmptyText) {
    ScpiBridge bridge;
    BareVna bare;
    bridge.attach_vna_window(&bare);
    EXPECT_EQ(bridge.query_vna_snp_data(), QString());

    FakeVna no_view;  // the member is there but holds none
    bridge.attach_vna_window(&no_view);
    EXPECT_EQ(bridge.query_vna_snp_data(), QString());

    QPlainTextEdit empty_edit;
    FakeVna empty;
    empty.sp4_text_edit = &empty_edit;
    bridge.attach_vna_window(&empty);
    EXPECT_EQ(bridge.query_vna_snp_data(), QString());
}

TEST(Queries, FailuresGiveEmptyAnswersAndTheNextQueryWorks) {
    ScpiBridge bridge;
    FakeChart chart;
    BrokenVna broken;
    bridge.attach_vellarin(&chart);
    bridge.attach_vna_window(&broken);
    chart.fail = true;
    expect_empty(bridge);
    chart.fail = false;
    EXPECT_EQ(bridge.query_chart_png(), QByteArray("PNG"));
    EXPECT_EQ(bridge.query_chart_curves(QStringLiteral("ALL")), QStringList{QStringLiteral("THRU")});

    // Callables attached directly: a failing one, then the attachment of a
    // destroyed guard object.
    int png_calls = 0;
    QObject guard;
    bridge.attach_vellarin(
        &guard, [&]() -> std::optional<QByteArray> { ++png_calls; throw 1; },
        [](const QVariant&) -> QStringList { throw std::logic_error("x"); });
    EXPECT_EQ(bridge.query_chart_png(), std::nullopt);
    EXPECT_EQ(bridge.query_chart_curves(QStringLiteral("ALL")), QStringList());
    EXPECT_EQ(png_calls, 1);
}

TEST(Queries, OnTheGuiThreadAnswersAtOnce) {
    // No event loop runs here: a hand-over to the GUI thread would wait forever.
    ScpiBridge bridge;
    FakeChart chart;
    bridge.attach_vellarin(&chart);
    EXPECT_EQ(bridge.query_chart_png(), QByteArray("PNG"));
    EXPECT_EQ(chart.calls.load(), 1);
    EXPECT_EQ(chart.off_gui.load(), 0);
}

TEST(Queries, FromAServerThreadTheGuiThreadAnswers) {
    ScpiBridge bridge;
    FakeChart chart;
    QPlainTextEdit edit(QStringLiteral("measured"));
    FakeVna vna;
    vna.sp4_text_edit = &edit;
    bridge.attach_vellarin(&chart);
    bridge.attach_vna_window(&vna);

    std::optional<QByteArray> png;
    QStringList curves;
    QString snp;
    std::optional<QByteArray> failed_png = QByteArray("unset");
    QStringList failed_curves{QStringLiteral("unset")};
    std::atomic<int> phase{0};
    std::atomic<bool> done{false};
    std::thread server([&] {
        png = bridge.query_chart_png();
        curves = bridge.query_chart_curves(QStringLiteral("SDD21"));
        snp = bridge.query_vna_snp_data();
        phase = 1;
        while (phase.load() != 2) std::this_thread::yield();
        // The GUI side fails: the server still gets its answer, the empty one.
        failed_png = bridge.query_chart_png();
        failed_curves = bridge.query_chart_curves(QStringLiteral("ALL"));
        done = true;
    });
    ASSERT_TRUE(pump_until([&] { return phase.load() == 1; }));
    chart.fail = true;
    phase = 2;
    const bool finished = pump_until([&] { return done.load(); });
    server.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(png, QByteArray("PNG"));
    EXPECT_EQ(curves, QStringList{QStringLiteral("THRU")});
    EXPECT_EQ(snp, QStringLiteral("measured"));
    EXPECT_EQ(failed_png, std::nullopt);
    EXPECT_EQ(failed_curves, QStringList());
    EXPECT_EQ(chart.calls.load(), 4);
    EXPECT_EQ(chart.off_gui.load(), 0);
}

TEST(Queries, ServerThreadWaitsWhileTheGuiThreadIsBusy) {
    ScpiBridge bridge;
    FakeChart chart;
    bridge.attach_vellarin(&chart);
    std::atomic<bool> asking{false}, answered{false};
    std::optional<QByteArray> png;
    std::thread server([&] {
        asking = true;
        png = bridge.query_chart_png();
        answered = true;
    });
    while (!asking.load()) std::this_thread::yield();
    // The GUI thread is busy and processes no events: nothing is answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(answered.load());
    EXPECT_EQ(chart.calls.load(), 0);
    const bool ok = pump_until([&] { return answered.load(); });
    server.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(png, QByteArray("PNG"));
    EXPECT_EQ(chart.off_gui.load(), 0);
}

TEST(Queries, ManyServerThreadsEachGetTheirOwnAnswer) {
    ScpiBridge bridge;
    FakeChart chart;
    chart.echo = true;
    bridge.attach_vellarin(&chart);
    const int threads = 6, per_thread = 25;
    std::atomic<int> wrong{0}, finished{0};
    // The GUI thread runs a real event loop, ended by the last server thread
    // (or by a watchdog, which fails the test).
    QEventLoop loop;
    bool timed_out = false;
    QTimer::singleShot(10000, &loop, [&] {
        timed_out = true;
        loop.quit();
    });
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                const QString name = QStringLiteral("T%1-%2").arg(t).arg(i);
                if (bridge.query_chart_curves(name) != QStringList{name}) ++wrong;
            }
            if (++finished == threads) QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    }
    loop.exec();
    for (auto& th : pool) th.join();
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(chart.calls.load(), threads * per_thread);
    EXPECT_EQ(chart.off_gui.load(), 0);
}

TEST(Queries, BridgeDestroyedWhileAServerThreadWaits) {
    auto bridge = std::make_unique<ScpiBridge>();
    FakeChart chart;
    bridge->attach_vellarin(&chart);
    std::atomic<bool> asking{false}, answered{false};
    std::optional<QByteArray> png = QByteArray("unset");
    std::thread server([&, b = bridge.get()] {
        asking = true;
        png = b->query_chart_png();
        answered = true;
    });
    while (!asking.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the query is posted by now
    bridge.reset();  // its pending call is dropped, which releases the waiting thread
    server.join();
    EXPECT_TRUE(answered.load());
    EXPECT_EQ(png, std::nullopt);
    EXPECT_EQ(chart.calls.load(), 0);
}

}  // namespace

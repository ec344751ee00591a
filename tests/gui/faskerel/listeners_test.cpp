// The bridge's listener methods: each emits exactly its one signal with the
// converted payload, emits nothing when a conversion fails, and its emissions
// from a server thread reach receivers queued, in order, on the GUI thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/harlowen/harlowen.h"
#include "core/norvatch/norvatch.h"
#include "core/support/errors.h"
#include "core/venmora/venmora.h"
#include "gui/faskerel/faskerel.h"

using faskerel::CaseList;
using faskerel::MetricMap;
using faskerel::ScpiBridge;
using faskerel::TextMap;
using faskerel::ValueMap;

// The host hands these payloads to the panels and the result view as they are:
// the record types are the very types the core modules use (only the case
// record differs: a (label, fields) pair instead of harlowen::CaseResult).
static_assert(std::is_same_v<MetricMap, venmora::MetricResults>);
// is_same_v accepts no lookalike: a separate struct with equal members, or one that merely
// converts, stops the build here instead of failing in a slot connection at run time.
static_assert(std::is_same_v<TextMap, norvatch::OverrideMap>);
static_assert(std::is_same_v<faskerel::CaseEntry::second_type, harlowen::CaseFields>);

namespace {

// A default-constructed QVariant is invalid and plays the part of "none". What becomes of it
// depends on the listener: path_changed turns it into the text "None", chart_marker_edit passes it
// on untouched, and a number parameter refuses it.
const QVariant kNone;

// One spy per signal of the bridge, by signal name.
class AllSignals {
public:
    // The signals are found through the meta-object, so a signal added to the bridge gets a spy
    // without a change here. The bridge must exist first, and emissions made before this
    // constructor runs are not recorded.
    explicit AllSignals(ScpiBridge* bridge) {
        const QMetaObject* mo = bridge->metaObject();
        // Starting at methodOffset leaves out what the base classes declare, such as QObject's
        // destroyed, which would otherwise be counted as signals of the bridge.
        for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
            const QMetaMethod m = mo->method(i);
            // The meta-object lists slots and invokable methods as well; a spy can attach to
            // signals alone.
            if (m.methodType() != QMetaMethod::Signal) continue;
            names_.push_back(m.name());
            // A QSignalSpy cannot be copied, so the map owns it through a pointer. An overloaded
            // signal would add its name twice to names_ but keep one spy here, and the size check
            // against the table would then notice it.
            spies_[m.name()] = std::make_unique<QSignalSpy>(bridge, m);
        }
    }
    const std::vector<QByteArray>& names() const { return names_; }
    // at() throws for a name that is not a signal of the bridge, where operator[] would insert a
    // null pointer and the dereference would crash. The reference lives as long as this object.
    QSignalSpy& spy(const QByteArray& name) { return *spies_.at(name); }
    // Names of the signals that fired, each with its count.
    std::map<QByteArray, int> fired() const {
        std::map<QByteArray, int> out;
        // Silent signals are left out, so one comparison with {{name, 1}} detects a missing
        // emission, a repeated one and a stray one from another signal.
        for (const auto& [name, spy] : spies_)
            if (spy->count() > 0) out[name] = static_cast<int>(spy->count());
        return out;
    }

private:
    // Kept beside the map because the map sorts by name and would lose the declaration order that
    // the table is checked against.
    std::vector<QByteArray> names_;
    std::map<QByteArray, std::unique_ptr<QSignalSpy>> spies_;
};

// ERL is present but has no value, so the payload checks also cover a metric that was not
// computed. Each call builds a new map; equality with the expected one therefore rests on content,
// not on a shared object.
MetricMap sample_metrics() {
    MetricMap m;
    m.set(QStringLiteral("COM"), 3.25);
    m.set(QStringLiteral("ERL"), std::nullopt);
    m.set(QStringLiteral("VEO"), 12.5);
    return m;
}

// The second case has a label and no fields, which makes an empty inner map part of every
// comparison that uses this list.
CaseList sample_cases() {
    TextMap fields;
    fields.set(QStringLiteral("COM dB"), QStringLiteral("3.25"));
    fields.set(QStringLiteral("Case"), QStringLiteral("1"));
    return {{QStringLiteral("Case 1"), fields}, {QStringLiteral("Case 2"), TextMap()}};
}

// The keys are deliberately not alphabetical: a map that sorted them on the way through the bridge
// would differ from this one, since TextMap equality depends on order.
TextMap sample_overrides() {
    TextMap m;
    m.set(QStringLiteral("sigma_RJ"), QStringLiteral("0.01"));
    m.set(QStringLiteral("A_v"), QStringLiteral("0.4"));
    return m;
}

// The C++ type of each literal decides the kind stored in the QVariant: 1e7 is kept as a double
// and 401 as an int. Comparisons of these maps start from those kinds.
ValueMap value_map(std::initializer_list<std::pair<QString, QVariant>> entries) {
    ValueMap m;
    for (const auto& [k, v] : entries) m.set(k, v);
    return m;
}

// Gives listeners a QString even where the parameter is a QVariant, so a row such as s("4") for
// the port count really exercises the conversion from text to number.
QString s(const char* text) { return QString::fromUtf8(text); }

// One row of the table: the signal expected to fire, the listener call that should cause it, and
// the payload in the order of the signal's parameters. The name is spelled out because listener
// and signal names can differ, as on_vna_vendor_change and vna_vendor_changed do.
struct ListenerCase {
    const char* signal;
    std::function<void(ScpiBridge&)> call;
    QVariantList args;
};

// Every listener once, in the order of the signals; arguments chosen so that
// the converted parameters are converted.
std::vector<ListenerCase> listener_table() {
    // The row's lambda captures this map by value. The table is returned and called after this
    // function has ended, so a reference to the local would dangle.
    const ValueMap setup = value_map({{s("start"), 1e7}, {s("points"), 401}});
    return {
        {"file_changed", [](ScpiBridge& b) { b.on_file_changed(s("thru"), {s("a.s4p"), s("b.s4p")}); },
         {s("thru"), QStringList{s("a.s4p"), s("b.s4p")}}},
        {"param_changed", [](ScpiBridge& b) { b.on_param_changed(sample_overrides()); },
         {QVariant::fromValue(sample_overrides())}},
        {"run_started", [](ScpiBridge& b) { b.on_run_started(); }, {}},
        {"log_line", [](ScpiBridge& b) { b.on_log_line(s("COM = 3.1 dB")); }, {s("COM = 3.1 dB")}},
        {"run_finished", [](ScpiBridge& b) { b.on_run_finished(false, sample_metrics(), sample_cases()); },
         {false, QVariant::fromValue(sample_metrics()), QVariant::fromValue(sample_cases())}},
        {"reset", [](ScpiBridge& b) { b.on_reset(); }, {}},
        {"calibration_mode_changed", [](ScpiBridge& b) { b.on_calibration_mode_changed(true); }, {true}},
        {"case_selection_changed",
         [](ScpiBridge& b) { b.on_case_selection_changed(QVariant::fromValue(QList<int>{2, 3})); },
         {QVariantList{2, 3}}},
        {"result_dir_changed", [](ScpiBridge& b) { b.on_result_dir_changed(s("/data/res")); }, {s("/data/res")}},
        {"vna_connect", [](ScpiBridge& b) { b.on_vna_connect(s("TCPIP::10.0.0.5")); }, {s("TCPIP::10.0.0.5")}},
        {"vna_disconnect", [](ScpiBridge& b) { b.on_vna_disconnect(); }, {}},
        {"vna_apply_setup", [setup](ScpiBridge& b) { b.on_vna_apply_setup(setup); }, {QVariant::fromValue(setup)}},
        {"vna_measure", [](ScpiBridge& b) { b.on_vna_measure(s("S4P")); }, {s("S4P")}},
        {"vna_screenshot", [](ScpiBridge& b) { b.on_vna_screenshot(); }, {}},
        {"vna_scpi_send", [](ScpiBridge& b) { b.on_vna_scpi_send(s("*IDN?")); }, {s("*IDN?")}},
        {"vna_vendor_changed", [](ScpiBridge& b) { b.on_vna_vendor_change(s("vendor_a")); }, {s("vendor_a")}},
        {"vna_ports_changed", [](ScpiBridge& b) { b.on_vna_ports_change(s("4")); }, {4}},
        {"update_install", [](ScpiBridge& b) { b.on_update_install(); }, {}},
        {"vna_averaging_changed", [](ScpiBridge& b) { b.on_vna_averaging_change(s("16"), s("0")); }, {16, true}},
        {"vna_ifbw_changed", [](ScpiBridge& b) { b.on_vna_ifbw_change(s("1e3")); }, {1000.0}},
        {"vna_com_preset_apply",
         [](ScpiBridge& b) {
             // A list of two-item lists is read as key and value: {a, 1}, {b, 2} arrives as a map
             // with a = 1 and b = 2. RecordPayloadsCrossThreadsByValue passes a ready map to the
             // same listener, so both forms have to work.
             b.on_vna_com_preset_apply(QVariantList{QVariantList{s("a"), 1}, QVariantList{s("b"), 2}});
         },
         {QVariant::fromValue(value_map({{s("a"), 1}, {s("b"), 2}}))}},
        {"vna_snp_send", [](ScpiBridge& b) { b.on_vna_snp_send(s("s4p"), 5); }, {s("s4p"), s("5")}},
        {"vna_power_changed", [](ScpiBridge& b) { b.on_vna_power_changed(-10); }, {-10.0}},
        {"vna_smoothing_changed", [](ScpiBridge& b) { b.on_vna_smoothing_changed(QString()); }, {false}},
        {"vna_sweep_type_changed", [](ScpiBridge& b) { b.on_vna_sweep_type_changed(s("LOG")); }, {s("LOG")}},
        {"spar_cascade_diff_enable_changed", [](ScpiBridge& b) { b.on_spar_cascade_diff_enable_changed(1); }, {true}},
        {"spar_cascade_diff_mode_changed", [](ScpiBridge& b) { b.on_spar_cascade_diff_mode_changed(s("SDD")); },
         {s("SDD")}},
        {"spar_cascade_diff_pair_changed", [](ScpiBridge& b) { b.on_spar_cascade_diff_pair_changed(s("13-24")); },
         {s("13-24")}},
        {"spar_deembed_diff_enable_changed", [](ScpiBridge& b) { b.on_spar_deembed_diff_enable_changed(0); },
         {false}},
        {"spar_deembed_diff_mode_changed", [](ScpiBridge& b) { b.on_spar_deembed_diff_mode_changed(s("SCC")); },
         {s("SCC")}},
        {"spar_deembed_diff_pair_changed", [](ScpiBridge& b) { b.on_spar_deembed_diff_pair_changed(2); }, {s("2")}},
        {"mode_changed", [](ScpiBridge& b) { b.on_mode_changed(s("matlab")); }, {s("matlab")}},
        {"path_changed", [](ScpiBridge& b) { b.on_path_changed(s("exe_path"), kNone); }, {s("exe_path"), s("None")}},
        {"gen_closefig_changed", [](ScpiBridge& b) { b.on_gen_closefig_changed(true); }, {true}},
        {"gen_quiet_changed", [](ScpiBridge& b) { b.on_gen_quiet_changed(s("30")); }, {30}},
        {"gen_expected_changed", [](ScpiBridge& b) { b.on_gen_expected_changed(3); }, {3}},
        {"gen_clearres_changed", [](ScpiBridge& b) { b.on_gen_clearres_changed(false); }, {false}},
        {"parallel_cases_changed", [](ScpiBridge& b) { b.on_parallel_cases_changed(4.0); }, {4}},
        {"cal_step_changed", [](ScpiBridge& b) { b.on_cal_step_changed(1); }, {1.0}},
        {"cal_threshold_changed", [](ScpiBridge& b) { b.on_cal_threshold_changed(s("3.0")); }, {3.0}},
        {"spar_cascade_list_changed",
         [](ScpiBridge& b) { b.on_spar_cascade_list_changed(QStringList{s("a.s4p"), s("b.s4p")}); },
         {QVariantList{s("a.s4p"), s("b.s4p")}}},
        {"spar_cascade_perm_changed", [](ScpiBridge& b) { b.on_spar_cascade_perm_changed(s("1,3,2,4")); },
         {s("1,3,2,4")}},
        {"spar_cascade_run_completed",
         [](ScpiBridge& b) { b.on_spar_cascade_run_completed(s("out.s4p"), true, QString()); },
         {s("out.s4p"), true, QString(), QVariantList()}},
        {"spar_deembed_dut_changed", [](ScpiBridge& b) { b.on_spar_deembed_dut_changed(s("dut.s4p")); },
         {s("dut.s4p")}},
        {"spar_deembed_left_changed", [](ScpiBridge& b) { b.on_spar_deembed_left_changed(s("l.s4p")); },
         {s("l.s4p")}},
        {"spar_deembed_right_changed", [](ScpiBridge& b) { b.on_spar_deembed_right_changed(s("r.s4p")); },
         {s("r.s4p")}},
        {"spar_deembed_perm_changed", [](ScpiBridge& b) { b.on_spar_deembed_perm_changed(s("1,2,3,4")); },
         {s("1,2,3,4")}},
        {"spar_deembed_run_completed",
         [](ScpiBridge& b) {
             // Two conversions at once: the integer 0 becomes the flag false, and the text list
             // becomes a QVariantList with the same items in the same order.
             b.on_spar_deembed_run_completed(QString(), 0, s("boom"), QStringList{s("w1"), s("w2")});
         },
         {QString(), false, s("boom"), QVariantList{s("w1"), s("w2")}}},
        {"report_clear", [](ScpiBridge& b) { b.on_report_clear(); }, {}},
        {"initialize", [](ScpiBridge& b) { b.on_initialize(); }, {}},
        {"chart_marker_edit", [](ScpiBridge& b) { b.on_chart_marker_edit(s("SDD21"), s("2.5"), 3, kNone); },
         {s("SDD21"), 2.5, 3.0, kNone}},
        {"chart_marker_clear_subplot", [](ScpiBridge& b) { b.on_chart_marker_clear_subplot(s("ALL")); },
         {s("ALL")}},
        {"chart_curve_visible", [](ScpiBridge& b) { b.on_chart_curve_visible(s("SDD21"), s("THRU"), 1); },
         {s("SDD21"), s("THRU"), true}},
        {"param_enable_all", [](ScpiBridge& b) { b.on_param_enable_all(s("x")); }, {true}},
        {"display_tab", [](ScpiBridge& b) { b.on_display_tab(s("LOG")); }, {s("LOG")}},
        {"report_export", [](ScpiBridge& b) { b.on_report_export(s("/tmp/r.pdf")); }, {s("/tmp/r.pdf")}},
        {"vna_snp_load", [](ScpiBridge& b) { b.on_vna_snp_load(s("m.s4p")); }, {s("m.s4p")}},
    };
}

// Same kind and same value (the kinds matter: an int signal must not carry a
// double, a list signal must not carry a text list).
void expect_same(const QVariant& actual, const QVariant& expected) {
    // The type is compared separately because QVariant equality converts between numbers: an int 3
    // equals a double 3.0, so the value check alone would let a wrong kind through.
    EXPECT_EQ(actual.metaType(), expected.metaType())
        << actual.metaType().name() << " vs " << expected.metaType().name();
    // The texts are built for the failure message and take no part in the comparison.
    EXPECT_TRUE(actual == expected) << faskerel::to_text(actual).toStdString() << " vs "
                                    << faskerel::to_text(expected).toStdString();
}

// Both directions are needed. QVariant reports values of a type without a usable equality as
// different, which the equal pair would reveal; an equality that ignored content would be revealed
// by the unequal pairs.
TEST(Listeners, PayloadComparisonTellsMapsApart) {
    // The table below relies on QVariant equality of the record types.
    MetricMap other = sample_metrics();
    // Changes COM from 3.25 to 3.0 and keeps the keys, so the maps differ in one value alone.
    other.set(QStringLiteral("COM"), 3.0);
    EXPECT_TRUE(QVariant::fromValue(sample_metrics()) == QVariant::fromValue(sample_metrics()));
    EXPECT_FALSE(QVariant::fromValue(sample_metrics()) == QVariant::fromValue(other));
    CaseList cases = sample_cases();
    // Alters just the label of the last case, which shows that the comparison goes past the first
    // entry and includes labels as well as fields.
    cases[1].first = QStringLiteral("Case 3");
    EXPECT_FALSE(QVariant::fromValue(sample_cases()) == QVariant::fromValue(cases));
    // The same two entries as sample_overrides in the opposite order. They must compare unequal,
    // otherwise the param_changed row could not notice a reordered map.
    TextMap reordered;
    reordered.set(QStringLiteral("A_v"), QStringLiteral("0.4"));
    reordered.set(QStringLiteral("sigma_RJ"), QStringLiteral("0.01"));
    EXPECT_FALSE(QVariant::fromValue(sample_overrides()) == QVariant::fromValue(reordered));
}

TEST(Listeners, EachListenerEmitsExactlyItsSignal) {
    const auto table = listener_table();
    // This bridge serves to list the signal names; the listeners are called on other instances.
    ScpiBridge probe;
    AllSignals all_names(&probe);
    // The table covers every signal once, in the declared order.
    ASSERT_EQ(all_names.names().size(), 57u);
    // Fatal on a mismatch, because the next loop uses one index for both sequences. A new signal
    // needs a row at the same position as its declaration, and the count above raised.
    ASSERT_EQ(table.size(), all_names.names().size());
    for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(all_names.names()[i], QByteArray(table[i].signal));

    for (const auto& row : table) {
        SCOPED_TRACE(row.signal);
        // A new bridge and new spies for each row start the counts at zero, so an emission caused
        // by one row cannot be credited to another.
        ScpiBridge bridge;
        AllSignals all(&bridge);
        row.call(bridge);
        const std::map<QByteArray, int> want{{QByteArray(row.signal), 1}};
        // Must be fatal: reading emission 0 below is valid only if the signal has fired. No event
        // loop is needed first, as a QSignalSpy records directly during the emission.
        ASSERT_EQ(all.fired(), want);
        const QList<QVariant> got = all.spy(row.signal).at(0);
        // Guards the indexing of row.args in the loop; a signal without parameters compares two
        // empty lists and skips it.
        ASSERT_EQ(got.size(), row.args.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            expect_same(got[i], row.args[i]);
        }
    }
}

TEST(Listeners, FailedConversionRaisesAndEmitsNothing) {
    // The error kinds follow the reason for refusal. Text that does not read as the wanted number,
    // such as "four" or "2.5" for an integer, is InvalidValue; a value of an unsuitable type, such
    // as none or a list, is Type; a number that does not fit is Overflow. For example 1 << 40 is
    // 1099511627776, while a 32-bit int ends at 2147483647.
    const struct {
        const char* name;
        std::function<void(ScpiBridge&)> call;
        support::ErrorKind error;
    } cases[] = {
        {"port count without a number", [](ScpiBridge& b) { b.on_vna_ports_change(s("four")); },
         support::ErrorKind::InvalidValue},
        {"integer from a decimal fraction text", [](ScpiBridge& b) { b.on_gen_quiet_changed(s("2.5")); },
         support::ErrorKind::InvalidValue},
        {"averaging count fails before the flag", [](ScpiBridge& b) { b.on_vna_averaging_change(s("x"), true); },
         support::ErrorKind::InvalidValue},
        {"IF bandwidth of none", [](ScpiBridge& b) { b.on_vna_ifbw_change(kNone); }, support::ErrorKind::Type},
        {"power as a list", [](ScpiBridge& b) { b.on_vna_power_changed(QVariantList{1}); },
         support::ErrorKind::Type},
        {"preset of none", [](ScpiBridge& b) { b.on_vna_com_preset_apply(kNone); }, support::ErrorKind::Type},
        {"case list that is a number", [](ScpiBridge& b) { b.on_case_selection_changed(5); },
         support::ErrorKind::Type},
        {"marker moved to no number",
         [](ScpiBridge& b) { b.on_chart_marker_edit(s("SDD21"), 2.5, s("abc"), 1.0); },
         support::ErrorKind::InvalidValue},
        {"cascade list of none", [](ScpiBridge& b) { b.on_spar_cascade_list_changed(kNone); },
         support::ErrorKind::Type},
        {"warnings that are a number", [](ScpiBridge& b) { b.on_spar_deembed_run_completed(s("o"), true, s(""), 5); },
         support::ErrorKind::Type},
        {"infinite quiet period",
         [](ScpiBridge& b) { b.on_gen_quiet_changed(std::numeric_limits<double>::infinity()); },
         support::ErrorKind::Overflow},
        {"parallel count beyond int", [](ScpiBridge& b) { b.on_parallel_cases_changed(qlonglong(1) << 40); },
         support::ErrorKind::Overflow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScpiBridge bridge;
        AllSignals all(&bridge);
        try {
            c.call(bridge);
            // Reached only when the listener returns normally. An exception of a type other than
            // support::Error is not caught below and fails the test as a whole.
            ADD_FAILURE() << "no error";
        } catch (const support::Error& e) {
            EXPECT_EQ(e.kind(), c.error) << e.what();
        }
        // This also rules out partial work. In the averaging row the flag is valid and the count
        // is not, and in the marker row the first number is valid and the second is not, so
        // conversions have to be complete before the emit.
        EXPECT_TRUE(all.fired().empty());
        // A failure leaves the bridge as it was: the next call emits.
        bridge.on_log_line(s("after"));
        // Exactly one: the failed call must not have left an emission behind that shows up with
        // the next one.
        EXPECT_EQ(all.spy("log_line").count(), 1);
    }
}

TEST(Listeners, RunOutcomeWarnings) {
    // Each row ends in one emission and states the list expected as its last argument. Leaving the
    // warnings out, passing none and passing an empty sequence are to be indistinguishable to the
    // receiver.
    const struct {
        const char* name;
        std::function<void(ScpiBridge&)> call;
        QVariantList warnings;
    } cases[] = {
        {"left out", [](ScpiBridge& b) { b.on_spar_cascade_run_completed(s("o"), 1, s("")); }, {}},
        {"none", [](ScpiBridge& b) { b.on_spar_cascade_run_completed(s("o"), 1, s(""), kNone); }, {}},
        {"empty sequence", [](ScpiBridge& b) { b.on_spar_cascade_run_completed(s("o"), 1, s(""), QStringList()); },
         {}},
        {"two texts in order",
         [](ScpiBridge& b) {
             // The texts are in reverse alphabetical order, so sorting them would show.
             b.on_spar_cascade_run_completed(s("o"), 1, s(""), QVariantList{s("second"), s("first")});
         },
         {s("second"), s("first")}},
        {"items passed on unchanged",
         [](ScpiBridge& b) { b.on_spar_cascade_run_completed(s("o"), 1, s(""), QVariantList{1, kNone}); },
         {1, kNone}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScpiBridge bridge;
        QSignalSpy spy(&bridge, &ScpiBridge::spar_cascade_run_completed);
        c.call(bridge);
        ASSERT_EQ(spy.count(), 1);
        // Index 3 is the warnings, after output, success flag and message. Wrapping the expected
        // list in a QVariant makes expect_same demand a QVariantList and not a text list.
        expect_same(spy.at(0).at(3), QVariant(c.warnings));
    }
    // The success flag by truth value: a non-empty text is true.
    ScpiBridge bridge;
    QSignalSpy spy(&bridge, &ScpiBridge::spar_deembed_run_completed);
    // Three conversions in one call: the number 1.5 becomes the text "1.5", the text "no" counts
    // as true because its content is not interpreted, and none as the message becomes the text
    // "None".
    bridge.on_spar_deembed_run_completed(1.5, s("no"), kNone);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), s("1.5"));
    EXPECT_EQ(spy.at(0).at(1).toBool(), true);
    EXPECT_EQ(spy.at(0).at(2).toString(), s("None"));
}

// Runs the GUI thread's event loop until `done` holds or 10 s pass.
bool pump_until(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    // The condition is tested before the time limit, so a result that arrived in the last pass
    // still counts as success.
    while (!done()) {
        if (t.elapsed() > 10000) return false;
        // Returns as soon as no events are pending, or after about 10 ms, and one pass may deliver
        // many queued calls. Conditions are therefore checked between passes, not after each
        // delivery. Call this on the thread that owns the receivers.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

TEST(Listeners, EmissionsFromAServerThreadArriveQueuedInOrderOnTheGuiThread) {
    ScpiBridge bridge;
    // As the context object of the connection it decides where the lambda runs: it belongs to this
    // thread, so an emission from another thread is queued here. Without a context the lambda
    // would run directly on the emitting thread.
    QObject receiver;
    QThread* const gui = QThread::currentThread();
    QStringList lines;
    // Atomic because the case it counts is a slot running on the server thread.
    std::atomic<int> off_gui{0};
    QObject::connect(&bridge, &ScpiBridge::log_line, &receiver, [&](const QString& line) {
        if (QThread::currentThread() != gui) ++off_gui;
        lines.append(line);
    });

    const int n = 200;
    std::thread server([&] {
        for (int i = 0; i < n; ++i) bridge.on_log_line(QStringLiteral("line %1").arg(i));
    });
    // Joining first guarantees that all 200 emissions are posted and that the thread no longer
    // uses the locals it captured by reference. It also precedes the first ASSERT, since leaving
    // the test with a joinable std::thread would terminate the program.
    server.join();
    // The listener returned without waiting for its receiver: nothing has run yet.
    EXPECT_TRUE(lines.isEmpty());

    // Fails after the time limit if lines are lost, and also if extra ones in the same pass push
    // the size beyond 200.
    ASSERT_TRUE(pump_until([&] { return lines.size() == n; }));
    EXPECT_EQ(off_gui.load(), 0);
    for (int i = 0; i < n; ++i) ASSERT_EQ(lines[i], QStringLiteral("line %1").arg(i));
}

TEST(Listeners, TwoServerThreadsAtOnceEachEmissionArrivesOnce) {
    ScpiBridge bridge;
    QObject receiver;
    QThread* const gui = QThread::currentThread();
    // The last count seen from each thread, starting at -1 so that the first expected count is 0.
    std::vector<int> last(2, -1);
    int received = 0, out_of_order = 0, off_gui = 0;
    QObject::connect(&bridge, &ScpiBridge::vna_averaging_changed, &receiver, [&](int count, bool second) {
        if (QThread::currentThread() != gui) ++off_gui;
        // The boolean payload doubles as the sender's identity: false selects slot 0, true slot 1.
        // Order is checked per thread, because the interleaving of the two is not defined.
        int& prev = last[second ? 1 : 0];
        // After 7 the next count from that thread must be 8; a second 7 or a jump to 9 adds one.
        // Since prev is then updated, a single gap is counted once and not for all later values.
        if (count != prev + 1) ++out_of_order;
        prev = count;
        ++received;
    });
    const int n = 500;
    // A starting gate: both threads spin until it opens, so the first cannot finish its loop while
    // the second is still being created.
    std::atomic<bool> go{false};
    auto work = [&](bool second) {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < n; ++i) bridge.on_vna_averaging_change(i, second);
    };
    std::thread a(work, false), b(work, true);
    go = true;
    a.join();
    b.join();
    // Uses >= so that duplicates do not turn into a timeout; the exact total is checked
    // afterwards.
    ASSERT_TRUE(pump_until([&] { return received >= 2 * n; }));
    // One more pass delivers surplus emissions still in the queue, so that the comparison with
    // 1000 can detect them.
    QCoreApplication::processEvents();
    EXPECT_EQ(received, 2 * n);
    EXPECT_EQ(out_of_order, 0);
    EXPECT_EQ(off_gui, 0);
    // Both threads must have reached their final count, 499, which together with the order check
    // shows that neither stream was cut short.
    EXPECT_EQ(last, (std::vector<int>{n - 1, n - 1}));
}

TEST(Listeners, RecordPayloadsCrossThreadsByValue) {
    ScpiBridge bridge;
    QObject receiver;
    QVariantList cascade;
    MetricMap metrics;
    CaseList cases;
    TextMap overrides;
    ValueMap preset;
    // Starts as a valid text, so the final check for an invalid value can succeed only if the slot
    // has overwritten it.
    QVariant level = QStringLiteral("unset");
    int calls = 0;
    // The slots copy their arguments, because the references point at the queued copies, which are
    // destroyed once the slot returns.
    QObject::connect(&bridge, &ScpiBridge::spar_cascade_list_changed, &receiver, [&](const QVariantList& l) {
        cascade = l;
        ++calls;
    });
    QObject::connect(&bridge, &ScpiBridge::run_finished, &receiver,
                     [&](bool, const MetricMap& m, const CaseList& c) {
                         metrics = m;
                         cases = c;
                         ++calls;
                     });
    QObject::connect(&bridge, &ScpiBridge::param_changed, &receiver, [&](const TextMap& m) {
        overrides = m;
        ++calls;
    });
    QObject::connect(&bridge, &ScpiBridge::vna_com_preset_apply, &receiver, [&](const ValueMap& m) {
        preset = m;
        ++calls;
    });
    QObject::connect(&bridge, &ScpiBridge::chart_marker_edit, &receiver,
                     [&](const QString&, double, double, const QVariant& db) {
                         level = db;
                         ++calls;
                     });

    std::thread server([&] {
        QStringList paths{s("a.s4p"), s("b.s4p")};
        bridge.on_spar_cascade_list_changed(paths);
        paths[0] = s("changed.s4p");  // the server's own list changes afterwards
        paths.append(s("c.s4p"));
        MetricMap m = sample_metrics();
        CaseList c = sample_cases();
        bridge.on_run_finished(true, m, c);
        // Modifies the source after the emission, as do the clear() calls on the cases and
        // overrides. A payload that still referred to these objects would show -1.0 or an empty
        // container on the GUI thread.
        m.set(QStringLiteral("COM"), -1.0);
        c.clear();
        TextMap o = sample_overrides();
        bridge.on_param_changed(o);
        o.clear();
        bridge.on_vna_com_preset_apply(QVariant::fromValue(value_map({{s("ifbw"), 1000}})));
        bridge.on_chart_marker_edit(s("SDD21"), 1, 2, kNone);
    });
    // The GUI thread is blocked here, so no slot runs until all the changes above are made and the
    // server's locals are gone. The values compared below can therefore come only from copies
    // taken at emission.
    server.join();
    // One call for each of the five connected signals; a missing or additional delivery within the
    // pass ends in the time limit.
    ASSERT_TRUE(pump_until([&] { return calls == 5; }));
    EXPECT_EQ(cascade, (QVariantList{s("a.s4p"), s("b.s4p")}));
    EXPECT_EQ(metrics, sample_metrics());
    EXPECT_EQ(cases, sample_cases());
    EXPECT_EQ(overrides, sample_overrides());
    EXPECT_EQ(preset, value_map({{s("ifbw"), 1000}}));
    EXPECT_FALSE(level.isValid());  // none stays none
}

}  // namespace

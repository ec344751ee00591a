/*
 * Checks the parser that turns the text output of an engine run into fifteen named metrics and
 * four pass or fail verdicts. Most tests feed a short text to parse_results or parse_pass_fail and
 * compare the whole returned table, so a value that turns up under the wrong key fails as well as
 * a missing one. kKeys holds the metric names in their fixed order, and expect_metrics walks it
 * for each comparison. The later tests try the patterns on generated input: every code point as
 * white space, every short number tail, very long digit runs and broken surrogates.
 */
#include "core/venmora/venmora.h"
#include "core/support/pyparse.h"
#include "core/support/text.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <future>
#include <map>
#include <vector>

using venmora::is_pass;
using venmora::MetricResults;
using venmora::parse_pass_fail;
using venmora::parse_results;

namespace {

// The order matters: keys() of the results and of METRIC_UNITS are compared with this list, and
// the units further down are matched to it by position.
const QStringList kKeys = {"COM",           "ERL",           "VEO",          "A_s",
                           "VEC",           "DER",           "IL_die_to_die_dB",
                           "run_time_min",  "causality_dB",  "truncation_dB",
                           "AC_RMS_TP0_mV", "uneq_peak_mV",  "ERL_min_dB",
                           "sigma_hp_mV",   "sigma_bn_mV"};

QStringList list(const std::vector<QString>& v) { return QStringList(v.begin(), v.end()); }

using Expected = std::map<QString, double>;  // keys not listed must be none

// A key left out of expected still has to be in the table, with no value. The function returns
// void because the ASSERT macros leave it with a plain return.
void expect_metrics(const MetricResults& got, const Expected& expected) {
    ASSERT_EQ(got.size(), 15u);
    for (const auto& key : kKeys) {
        SCOPED_TRACE(key.toStdString());
        // Two kinds of absence are kept apart: a null pointer means that the table lacks the key,
        // an empty optional that the text gave no value. The assertion also guards the dereference
        // below.
        const auto* value = got.find(key);
        ASSERT_NE(value, nullptr);
        auto it = expected.find(key);
        if (it == expected.end())
            EXPECT_EQ(*value, std::nullopt);
        else
            EXPECT_EQ(*value, std::optional<double>(it->second));  // exact: decimal conversion is exact
    }
}

}  // namespace

TEST(ParseResults, MetricLines) {
    struct Case {
        const char* text;
        Expected expected;
    };
    // The refused COM numbers fail at different places: ".5" has no digit before the point, and
    // "3,5" stops at the comma where the unit is due. Run time follows another rule, so ".5" is
    // good there while "1e3" is not. The two calibration lines differ in one space: sigma_hp has
    // one between the bracket and "rms", sigma_bn must have none.
    const std::vector<Case> cases = {
        // The last match wins.
        {"COM = 2.1 dB\nother line\nCOM = 3.4 dB", {{"COM", 3.4}}},
        // Letter case and a colon.
        {"com: -0.25 DB", {{"COM", -0.25}}},
        // White space runs over line breaks.
        {"COM =\n3\ndB", {{"COM", 3.0}}},
        {"run time =\r\n 1.25 \nmin", {{"run_time_min", 1.25}}},
        // Not anchored to a line or a word.
        {"Available COM = 3.05 dB", {{"COM", 3.05}}},
        {"XCOM=1dB", {{"COM", 1.0}}},
        // Numbers the syntax refuses, and a missing unit.
        {"COM = .5 dB", {}},
        {"COM = 5", {}},
        {"COM = 3,5 dB", {}},
        {"COM = inf dB\nCOM = nan dB", {}},
        // Numbers it accepts.
        {"COM = 12. dB", {{"COM", 12.0}}},
        {"COM = +1.5e-3 dB", {{"COM", 0.0015}}},
        {"COM = 2E4 dB", {{"COM", 20000.0}}},
        {"COM = 0.1 dB", {{"COM", 0.1}}},
        // One ERL line can feed two metrics; with a colon only ERL.
        {"ERL = 12.3 dB (min)", {{"ERL", 12.3}, {"ERL_min_dB", 12.3}}},
        {"ERL: 12.3 dB (min)", {{"ERL", 12.3}}},
        {"ERL = 12.3 dB\n(min)", {{"ERL", 12.3}, {"ERL_min_dB", 12.3}}},
        // VEO from EH or VEO lines.
        {"EH = 8.5 mV", {{"VEO", 8.5}}},
        {"VEO = 8.5 mV", {{"VEO", 8.5}}},
        {"VEO: 8.5 mV\nEH = 9 mV", {{"VEO", 9.0}}},
        {"A_s = 17.8 mV\nVEC: 10.2 dB", {{"A_s", 17.8}, {"VEC", 10.2}}},
        // DER needs the equals sign.
        {"DER = 1e-12 at COM threshold", {{"DER", 1e-12}}},
        {"DER: 1e-12 at COM threshold", {}},
        // Equals-only diagnostics.
        {"Die to die loss = 14.8 dB\nCausality correction = 0.013 dB\nTruncation ratio = -41.5 dB",
         {{"IL_die_to_die_dB", 14.8}, {"causality_dB", 0.013}, {"truncation_dB", -41.5}}},
        {"AC RMS at TP0 = 262.4 mV\nUnequalized pulse peak = 88.7 mV",
         {{"AC_RMS_TP0_mV", 262.4}, {"uneq_peak_mV", 88.7}}},
        {"Die to die loss: 14.8 dB", {}},
        // Run time: digits and points only.
        {"run time = 1.25 min", {{"run_time_min", 1.25}}},
        {"run time = .5 min", {{"run_time_min", 0.5}}},
        {"run time = 1e3 min", {}},
        {"run time = -1 min", {}},
        // Calibration noise.
        {"Set calibration noise (sigma_bn)rms voltage to 2.5e-1 mV", {{"sigma_bn_mV", 0.25}}},
        {"Set calibration noise (sigma_bn) rms voltage to 2.5e-1 mV", {}},
        {"Set Tx calibration noise(sigma_hp) rms voltage to 0.12 mV", {{"sigma_hp_mV", 0.12}}},
        // Unicode white space and digits.
        {"COM\u00a0=\u20033.5\u2028dB", {{"COM", 3.5}}},
        {"COM = \u0663.\u0665 dB", {{"COM", 3.5}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expect_metrics(parse_results(QString::fromUtf8(c.text)), c.expected);
    }
}

TEST(ParseResults, UnreadableDigitRunLeavesOnlyThatMetricEmpty) {
    // A last run-time or calibration-noise line whose digits form no number makes
    // that metric none; every other metric of the run is kept.
    const struct {
        const char* line;
        const char* key;
    } cases[] = {
        {"run time = 1.2.3 min", "run_time_min"},
        {"run time = . min", "run_time_min"},
        {"Set Tx calibration noise(sigma_hp) rms voltage to 1..2 mV", "sigma_hp_mV"},
        {"Set calibration noise (sigma_bn)rms voltage to .e-3 mV", "sigma_bn_mV"},
    };
    // The head gives each metric under test a good value first. With "run time = 1.2.3 min" added,
    // the run time must become none rather than fall back to 0.5, while COM stays 3.1.
    const QString head = QStringLiteral(
        "COM = 3.1 dB\nERL = 11 dB (min)\nrun time = 0.5 min\n"
        "Set Tx calibration noise(sigma_hp) rms voltage to 0.2 mV\n"
        "Set calibration noise (sigma_bn)rms voltage to 0.3 mV\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Declared outside the assertion because the macro runs its statement in a block of its
        // own, and the result is needed after it.
        MetricResults got;
        ASSERT_NO_THROW(got = parse_results(head + QString::fromUtf8(c.line)));
        Expected expected = {{"COM", 3.1}, {"ERL", 11.0}, {"ERL_min_dB", 11.0}, {"run_time_min", 0.5},
                             {"sigma_hp_mV", 0.2}, {"sigma_bn_mV", 0.3}};
        expected.erase(c.key);  // the last line counts, not an earlier good one
        expect_metrics(got, expected);
    }
}

TEST(ParseResults, KeysInFixedOrder) {
    // An empty text still gives all the keys, and in the second text VEC standing before COM does
    // not change their order.
    EXPECT_EQ(list(parse_results("").keys()), kKeys);
    EXPECT_EQ(list(parse_results("VEC = 1 dB\nCOM = 2 dB").keys()), kKeys);
}

TEST(ParseResults, EngineOutputOfTwoCasesTakesTheLastCase) {
    QFile f(VANTREL_FIXTURES_DIR "/venmora/two_cases_output.txt");
    // Without this stop an unreadable file would look like an empty output, and the metrics would
    // be reported as wrong instead.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // Thirteen metrics are listed, so sigma_hp_mV and sigma_bn_mV must come out as none. ERL and
    // ERL_min_dB share the value 10.94, as one "(min)" line can feed both.
    expect_metrics(parse_results(text), {{"COM", 2.87},
                                         {"ERL", 10.94},
                                         {"VEO", 4.105},
                                         {"A_s", 12.61},
                                         {"VEC", 13.71},
                                         {"DER", 1e-05},
                                         {"IL_die_to_die_dB", 21.334},
                                         {"run_time_min", 0.91},
                                         {"causality_dB", 0.0211},
                                         {"truncation_dB", -39.07},
                                         {"AC_RMS_TP0_mV", 262.4},
                                         {"uneq_peak_mV", 61.02},
                                         {"ERL_min_dB", 10.94}});
    const auto verdicts = parse_pass_fail(text);
    // The inner optional is the verdict, which may itself be none; the outer one belongs to the
    // lookup by get().
    EXPECT_EQ(verdicts.get("COM"), std::optional<std::optional<bool>>(true));  // a pass anywhere wins

    // The tables are shared by every thread.
    std::vector<std::future<MetricResults>> runs;
    // The async policy gives each parse a thread of its own, where the default policy could put it
    // off until get(). The lambda holds text by reference, which works because futures from
    // std::async wait in their destructors and runs is destroyed before text.
    for (int i = 0; i < 4; ++i) runs.push_back(std::async(std::launch::async, [&] { return parse_results(text); }));
    const auto reference = parse_results(text);
    for (auto& r : runs) EXPECT_EQ(r.get(), reference);
}

TEST(ParsePassFail, Verdicts) {
    using V = std::optional<bool>;
    struct Case {
        const char* text;
        std::vector<V> expected;  // COM, ERL, VEC, VEO
    };
    // A pass outranks a fail in either order. The VEO verdict is read from lines that say EH, so
    // "PASS ... VEO" gives none. Exactly three dots and an equals sign are needed, but white
    // space, line breaks included, may stand around the dots.
    const std::vector<Case> cases = {
        {"", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {"FAIL ... COM = 1.2 dB\nPASS ... COM = 3.1 dB", {true, std::nullopt, std::nullopt, std::nullopt}},
        {"PASS ... COM = 3.1 dB\nFAIL ... COM = 1.2 dB", {true, std::nullopt, std::nullopt, std::nullopt}},
        {"FAIL ... EH = 3 mV", {std::nullopt, std::nullopt, std::nullopt, false}},
        {"PASS ... VEO = 3 mV", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {"fail...erl=9 dB\npass \n...\n VEC = 8 dB", {std::nullopt, false, true, std::nullopt}},
        {"PASS .. COM = 3 dB\nPASS ... COM: 3 dB", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_pass_fail(QString::fromUtf8(c.text));
        // The verdicts are compared by position below, so the key order has to be settled first.
        ASSERT_EQ(got.keys(), (std::vector<QString>{"COM", "ERL", "VEC", "VEO"}));
        EXPECT_EQ(got.values(), c.expected);
    }
}

TEST(IsPass, Threshold) {
    EXPECT_EQ(is_pass(std::nullopt), std::nullopt);
    EXPECT_EQ(is_pass(std::nullopt, 3.0), std::nullopt);
    EXPECT_EQ(is_pass(0.0), true);
    EXPECT_EQ(is_pass(-0.0), true);
    EXPECT_EQ(is_pass(-0.001), false);
    EXPECT_EQ(is_pass(2.9, 3.0), false);
    EXPECT_EQ(is_pass(3.0, 3.0), true);
    EXPECT_EQ(is_pass(std::numeric_limits<double>::quiet_NaN()), false);
}

TEST(MetricTables, UnitsAndLabels) {
    EXPECT_EQ(list(venmora::METRIC_UNITS.keys()), kKeys);
    // Matched to kKeys by position; the sixth, empty unit is that of DER.
    const QStringList units = {"dB", "dB", "mV", "mV", "dB", "", "dB", "min", "dB", "dB", "mV", "mV", "dB", "mV", "mV"};
    EXPECT_EQ(list(venmora::METRIC_UNITS.values()), units);
    EXPECT_EQ(venmora::METRIC_LABELS_CN.keys().front(), QString("IL_die_to_die_dB"));
    EXPECT_EQ(venmora::METRIC_LABELS_CN.size(), 9u);
    EXPECT_EQ(venmora::METRIC_LABELS_CN.at("sigma_bn_mV"), QString::fromUtf8("校准噪声 \u03c3_bn"));
    EXPECT_EQ(venmora::METRIC_LABELS_CN.at("ERL_min_dB"), QString::fromUtf8("ERL 最小值"));
}

namespace {

// One code point as text; not fromUcs4, which drops a leading U+FEFF.
QString code_point(char32_t c) {
    // A code point beyond U+FFFF needs two units: U+1F600 becomes D83D DE00. Below that the second
    // entry is computed too, but the length of 1 given to QString leaves it out. Surrogate code
    // points are not meant to be passed in.
    const QChar units[] = {c < 0x10000 ? QChar(static_cast<char16_t>(c)) : QChar(QChar::highSurrogate(c)),
                           QChar(QChar::lowSurrogate(c))};
    return QString(units, c < 0x10000 ? 1 : 2);
}

}  // namespace

TEST(Patterns, WhiteSpaceIsTheOneLinesAreTrimmedByOnEveryCodePoint) {
    // U+180E is no white space, U+001C..U+001F are: as support::is_space has it.
    std::vector<char32_t> wrong;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are no characters on their own; unpaired ones have a test of their own below.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const QString s = code_point(c);
        const bool ws = support::is_space(c);
        // The character stands where the pattern allows only white space, so a value is found
        // exactly when the pattern takes it as such: a space gives "COM = 2 dB" and a value, an x
        // gives "COMx= 2 dB" and none.
        const bool metric = parse_results(QStringLiteral("COM") + s + QStringLiteral("= 2 dB")).at("COM").has_value();
        // The verdict pattern ends at the equals sign, so no number has to follow. EH feeds the
        // VEO verdict.
        const bool verdict = parse_pass_fail(QStringLiteral("PASS") + s + QStringLiteral("... EH =")).at("VEO").has_value();
        // Differences are collected and reported once, since a wrong character class could
        // otherwise print a failure for a great many code points.
        if (metric != ws || verdict != ws) wrong.push_back(c);
    }
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " code points disagree, the first U+" << std::hex
                               << static_cast<unsigned>(wrong.front());
}

TEST(Patterns, NumbersMatchAsTheBacktrackingFormDid) {
    // The possessive number form against the plain one of the same grammar, over
    // every text of up to six characters from those that can meet at a number's
    // end (digit, point, exponent, sign, space, unit).
    const QRegularExpression reference(
        QStringLiteral(R"(COM\s*[=:]\s*([-+]?\d+\.?\d*(?:e[-+]?\d+)?)\s*dB)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const QString alphabet = QStringLiteral("1.e- dB");
    std::vector<QString> texts{QString()};
    // Each round appends every character to the texts of the round before, which lie between begin
    // and end: the first turns the empty text into 7, the second turns those into 49. The end is
    // taken before the inner loop because texts grows meanwhile, and indices are used because
    // growth can move the elements.
    for (std::size_t begin = 0, length = 0; length < 6; ++length) {
        const std::size_t end = texts.size();
        for (std::size_t i = begin; i < end; ++i)
            for (QChar c : alphabet) texts.push_back(texts[i] + c);
        begin = end;
    }
    int compared = 0;
    for (const QString& tail : texts) {
        const QString text = QStringLiteral("COM = ") + tail;
        std::optional<double> expected;
        auto it = reference.globalMatch(text);
        std::optional<QString> last;
        while (it.hasNext()) last = it.next().captured(1);
        // No match leaves expected empty, as with the tail "1e-dB", where the exponent has no
        // digits and the unit does not follow the 1. The tail "1e1dB" gives 10.
        if (last) expected = support::try_parse_float(*last, support::kPlainDecimal);
        const auto got = parse_results(text).at("COM");
        if (got != expected) ADD_FAILURE() << text.toStdString();
        ++compared;
    }
    // Guards the generator: a slip in the loop or the alphabet that left texts out would otherwise
    // pass unnoticed.
    EXPECT_EQ(compared, 137257);  // 1 + 7 + ... + 7^6
}

TEST(Patterns, ALongDigitRunWithoutAUnitLosesNothingAfterIt) {
    // Both lengths must give the same values. A pattern that gave the digits back one by one could
    // run into the match limit of PCRE2, the engine behind QRegularExpression, on the long run,
    // and the search would then end before the good lines.
    for (int digits : {10, 100000}) {
        SCOPED_TRACE(digits);
        const QString run(digits, QLatin1Char('7'));
        // Each run of sevens is followed by a line break and then another word instead of its
        // unit, so none of the three is a match; the values must come from the last three lines.
        const QString text = QStringLiteral("COM = ") + run + QStringLiteral("\nrun time = ") + run +
                             QStringLiteral("\nSet calibration noise (sigma_bn)rms voltage to ") + run +
                             QStringLiteral("\nCOM = 1.5 dB\nrun time = 2 min\n"
                                            "Set calibration noise (sigma_bn)rms voltage to 0.5 mV");
        const MetricResults got = parse_results(text);
        EXPECT_EQ(got.at("COM"), 1.5);
        EXPECT_EQ(got.at("run_time_min"), 2.0);
        EXPECT_EQ(got.at("sigma_bn_mV"), 0.5);
    }
}

TEST(ParseResults, TextOutsideTheBasicPlaneAndUnpairedSurrogates) {
    // Engine output decoded from bytes holds no unpaired surrogate, but a text
    // built by hand can; such a text gives what the parse has always given it,
    // and characters outside the basic plane neither shift nor hide a match.
    // An unpaired surrogate anywhere leaves every metric and verdict none.
    const QString block = QStringLiteral("COM = 2.5 dB\nERL = 10.5 dB (min)\n PASS ... COM = 2.5 dB\n");
    // The two halves of U+1F600: valid in the order high, low, and unpaired alone or reversed.
    const QString high(QChar(0xD83D)), low(QChar(0xDE00));
    struct Case {
        QString text;
        Expected metrics;
        std::optional<bool> com_verdict;
    };
    const Expected full = {{"COM", 2.5}, {"ERL", 10.5}, {"ERL_min_dB", 10.5}};
    // U+1D7DA is a digit two, so "COM = " with it and ".5 dB" reads as 2.5. In high, high, low the
    // last two form a pair, but the first stays unpaired, and that alone empties the whole result.
    const std::vector<Case> cases = {
        {QString::fromUtf8("\xF0\x9F\x98\x80 ") + block + QString::fromUtf8("\xF0\x9D\x9F\x98"), full, true},
        {QString::fromUtf8("COM = \xF0\x9D\x9F\x9A.5 dB"), {{"COM", 2.5}}, std::nullopt},  // a digit outside the basic plane
        {QString::fromUtf8("VEC\xF0\x9F\x98\x80= 3 dB\nA_s = 1 mV"), {{"A_s", 1.0}}, std::nullopt},
        {block + high, {}, std::nullopt},
        {low + block, {}, std::nullopt},
        {block + low + high + QStringLiteral("x"), {}, std::nullopt},
        {block + high + high + low, {}, std::nullopt},
        {block + high + low, full, true},  // a pair: valid
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The index names the case, because some of these texts cannot be printed as valid UTF-8.
        SCOPED_TRACE(i);
        expect_metrics(parse_results(cases[i].text), cases[i].metrics);
        EXPECT_EQ(parse_pass_fail(cases[i].text).at("COM"), cases[i].com_verdict);
    }
}

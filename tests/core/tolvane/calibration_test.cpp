// Prediction of the engine's PSDRXCAL calibration path.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/tolvane/reading.h"
#include "tests/core/tolvane/read_workbook_builder.h"

using namespace tolvane;
using tolvane::calibration_detail::_to_bool;
using tolvane::calibration_detail::_to_int;
using tolvane_test::SheetXml;

namespace {

// Leading zeros, trailing dots, letter case and surrounding blanks make no difference, so 001, 1..
// and even 0true are on. In 1.0 a zero follows the dot, so it is off, as is any other number such
// as 2 or 10.
TEST(CalibrationFlags, ToBool) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"1", true},     {"01", true},  {"001", true},    {"1.", true},    {"1..", true}, {" Yes ", true},
        {"TRUE", true},  {"on", true},  {"0", false},     {"1.0", false},  {"1.00", false}, {"10", false},
        {"2", false},    {"y", false},  {"enable", false}, {"", false},    {"  ", false}, {"off", false},
        {"0true", true}, {"\u00a01\u3000", true},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(_to_bool(QString::fromUtf8(text)), want) << text;
}

// The text is read as a decimal number and cut toward zero: 0.9 and -0.9 give 0, and +7.9 gives 7.
// Texts that are no number, NaN and infinities, including 1e400 which overflows to one, give 0 as
// well.
TEST(CalibrationFlags, ToInt) {
    const std::vector<std::pair<const char*, long long>> cases = {
        {"3", 3},   {"0.9", 0},  {"-0.9", 0}, {"-1", -1},  {"1e1", 10}, {" 2 ", 2}, {".5", 0}, {"2.", 2},
        {"abc", 0}, {"", 0},     {"inf", 0},  {"nan", 0},  {"-inf", 0}, {"1e400", 0}, {"+7.9", 7},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(_to_int(QString::fromUtf8(text)), want) << text;
}

// Builds a small settings workbook for each case in a temporary directory that is removed with the
// fixture.
class Psdrxcal : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // A sheet holding the given keyword/value texts in A/B (or the user region for "V:" keys).
    QString workbook(const std::vector<std::pair<std::string, std::string>>& kvs) {
        SheetXml s;
        s.kv("A1", "Values and settings", "");
        // Row 1 holds the title. Both regions draw on the same counter, so entries keep their
        // given order from top to bottom, which decides between repeated keywords.
        int row = 2;
        for (const auto& [k, v] : kvs) {
            // rfind from position 0 tests for a prefix, and substr(2) drops that marker:
            // V:PSDRXCAL is written as PSDRXCAL in column V, with its value beside it.
            if (k.rfind("V:", 0) == 0) s.kv("V" + std::to_string(row++), k.substr(2), v);
            else s.kv("A" + std::to_string(row++), k, v);
        }
        // The counter gives each workbook its own name, c1.xlsx, c2.xlsx and so on, so a case
        // never reads the file of an earlier one.
        const QString p = dir.filePath(QStringLiteral("c%1.xlsx").arg(++count_));
        tolvane_test::write_settings(p, s);
        return p;
    }
    int count_ = 0;
};

// PSDRXCAL switched on decides alone, even against a false override and method ZF. Otherwise three
// things must hold: calibration is on, the method is MMSE or not given, and at least one tap
// length is nonzero after cutting to an integer. So override true with pre taps 0.9 and post taps
// 0 gives false, while a tap length of -1 counts.
TEST_F(Psdrxcal, Decisions) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> kvs;
        // When set, it takes the place of RX_CALIBRATION in either direction; nullopt leaves the
        // decision to the sheet.
        std::optional<bool> override_;
        bool want;
    };
    const std::vector<Case> cases = {
        {"explicit PSDRXCAL wins over everything", {{"PSDRXCAL", "1"}, {"FFE_OPT_METHOD", "ZF"}}, false, true},
        {"PSDRXCAL 1.0 is not set; nothing else on", {{"PSDRXCAL", "1.0"}, {"ffe_pre_tap_len", "3"}}, std::nullopt,
         false},
        {"PSDRXCAL 1.0 falls to the implicit rule",
         {{"PSDRXCAL", "1.0"}, {"RX_CALIBRATION", "1"}, {"ffe_pre_tap_len", "3"}}, std::nullopt, true},
        {"override false beats RX_CALIBRATION 1", {{"RX_CALIBRATION", "1"}, {"ffe_pre_tap_len", "3"}}, false, false},
        {"override true, defaults, post taps", {{"ffe_post_tap_len", "2"}}, true, true},
        {"Yes with blanks counts as on", {{"RX_CALIBRATION", " Yes "}, {"ffe_pre_tap_len", "1"}}, std::nullopt, true},
        {"1.0 counts as off", {{"RX_CALIBRATION", "1.0"}, {"ffe_pre_tap_len", "1"}}, std::nullopt, false},
        {"mmse in apostrophes", {{"FFE_OPT_METHOD", "'mmse'"}, {"ffe_pre_tap_len", "1"}}, true, true},
        {"MMSE in double quotes", {{"FFE_OPT_METHOD", "\"MMSE\""}, {"ffe_pre_tap_len", "1"}}, true, true},
        {"mixed quotes around blanks", {{"FFE_OPT_METHOD", " '\" MMSE \"' "}, {"ffe_pre_tap_len", "1"}}, true, false},
        {"ZF", {{"FFE_OPT_METHOD", "ZF"}, {"ffe_pre_tap_len", "1"}}, true, false},
        {"taps 0.9 and 0", {{"ffe_pre_tap_len", "0.9"}, {"ffe_post_tap_len", "0"}}, true, false},
        {"tap -1", {{"ffe_pre_tap_len", "-1"}}, true, true},
        {"tap abc", {{"ffe_pre_tap_len", "abc"}}, true, false},
        {"tap 1e1", {{"ffe_post_tap_len", "1e1"}}, true, true},
        {"first occurrence counts", {{"ffe_pre_tap_len", "0"}, {"ffe_pre_tap_len", "4"}}, true, false},
        {"the user insert region counts", {{"V:PSDRXCAL", "1"}}, std::nullopt, true},
        {"keywords are case-sensitive", {{"psdrxcal", "1"}}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(detect_psdrxcal_trigger(workbook(c.kvs), c.override_), c.want);
    }
}

// A sheet with only a title, a damaged sheet and a file that does not exist give false without an
// exception, and an override of true does not change that.
TEST_F(Psdrxcal, NothingToReadIsFalse) {
    SheetXml only_title;
    only_title.text("A1", "Values and settings");
    const QString empty_sheet = dir.filePath(QStringLiteral("empty.xlsx"));
    tolvane_test::write_settings(empty_sheet, only_title);
    SheetXml damaged;
    // The first row sets PSDRXCAL to 1, but the numeric cell below it holds text that is no
    // number. The expected false shows that one unreadable cell discards the readable keyword too.
    damaged.kv("A1", "PSDRXCAL", "1").raw("A2", "<c r=\"A2\"><v>oops</v></c>");
    const QString broken = dir.filePath(QStringLiteral("broken.xlsx"));
    tolvane_test::write_settings(broken, damaged);
    for (const QString& p : {empty_sheet, broken, dir.filePath(QStringLiteral("missing.xlsx"))})
        for (std::optional<bool> o : {std::optional<bool>(), std::optional<bool>(true), std::optional<bool>(false)})
            EXPECT_FALSE(detect_psdrxcal_trigger(p, o)) << p.toStdString();
}

// With the override the answer flips, because both workbooks meet the method and tap conditions
// and only the calibration flag is off.
TEST(PsdrxcalFixtures, BothWorkbooks) {
    for (const char* name : {"com_settings_libreoffice.xlsx", "com_settings_openpyxl.xlsx"}) {
        const QString p = tolvane_test::fixture(name);
        EXPECT_FALSE(detect_psdrxcal_trigger(p)) << name;       // RX_CALIBRATION 0
        EXPECT_TRUE(detect_psdrxcal_trigger(p, true)) << name;  // 'MMSE', 2 post taps
    }
}

}  // namespace

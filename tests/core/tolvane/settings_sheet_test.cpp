// The settings map and the readers built on it, on real workbooks and on small
// sheets that show one rule each.

#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include "core/tolvane/reading.h"
#include "tests/core/tolvane/read_workbook_builder.h"

using namespace tolvane;
using tolvane_test::SheetXml;

namespace {

// Checks how the COM_Settings sheet of a workbook becomes an ordered map of keyword to text, and
// how the readers on top of it turn those texts into a port order, a result folder, a signalling
// rate and a case selection. Two fixture workbooks are held against one expected list; the other
// sheets are built in a temporary folder, one rule at a time. Most expectations run from the file
// path to the final value, while the helpers for one row, for path expansion and for date text are
// called directly. The fixed date makes "{date}" expand to 05-Mar-2026 on whatever day the tests
// run.
const QDate kDate(2026, 3, 5);

// The settings map that both fixtures hold, in reading order.
const std::vector<std::pair<QString, QString>> kFixtureSettings = {
    {"Values and settings", ""}, {"Values and settings (I/O)", ""}, {"Operational", ""}, {"Other", ""},
    {"Parameter", "Setting"},
    {"f_b", "106.25"},  // A3 holds 53.125, O4 repeats it: the value read last wins, the place stays
    {"RESULT_DIR", "results/{date}"}, {"RX_CALIBRATION", "0"}, {"AUTO_TFX", "0"},
    {"f_min", "0.05"}, {"ERL", "1"}, {"PSDRXCAL", "0"},
    {"Delta_f", "0.01"}, {"ERL_ONLY", "0"}, {"FFE_OPT_METHOD", "'MMSE'"}, {"Big", "1e+20"},
    {"z_p (TX)", "[12 30 45; 1.8 1.8 1.8]"}, {"CSV_REPORT", "1"}, {"ffe_pre_tap_len", "0"}, {"Negative", "-3"},
    {"z_p select", "[1 3]"}, {"Port Order", "[1 3 2 4]"}, {"ffe_post_tap_len", "2"}, {"Inner  blanks", " a  b "},
    {"c(0)", "0.6"}, {"DISPLAY_WINDOW", "False"}, {"Sigma BBN step", "0.005"}, {"中文参数", "值 "},
    {"N_b", "12"}, {"SAVE_FIGURES", "True"}, {"Missing", "#N/A"},
    {"sigma_RJ", "0.01"}, {"Label", "ch1 "},
    {"eta_0", "5.2e-08"}, {"SNR_TX", "33"}, {"A_DD", "0.02"}, {"g_DC", "[-20:1:0]"},
    {"COM Pass threshold", "3"}, {"R_LM", "0.95"}, {"N_v", "200"}, {"Empty value", ""}, {"Two blanks", "  "},
};

// Both fixture tests loop over this list, so a workbook added here has to hold exactly the pairs
// of kFixtureSettings, in that order.
const char* const kFixtures[] = {"com_settings_libreoffice.xlsx", "com_settings_openpyxl.xlsx"};

TEST(SettingsFixtures, BothWorkbooksGiveTheSameSettingsMap) {
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        const SettingsMap map = read_com_settings(tolvane_test::fixture(name));
        // Copied into a vector of pairs so that the comparison covers the order of the keywords as
        // well as their values.
        std::vector<std::pair<QString, QString>> got(map.begin(), map.end());
        EXPECT_EQ(got, kFixtureSettings);
    }
}

TEST(SettingsFixtures, ReadersOnBothWorkbooks) {
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        const QString p = tolvane_test::fixture(name);
        EXPECT_EQ(read_port_order(p), (PortOrder{1, 3, 2, 4}));
        // The total 3 counts 12, 30 and 45, the numbers before the semicolon in "z_p (TX)"; the
        // selection {1, 3} comes from "z_p select".
        EXPECT_EQ(read_case_info(p), (std::pair<int, CaseSelection>{3, {1, 3}}));
        EXPECT_EQ(get_baud_rate_ghz(p), 106.25);
        EXPECT_EQ(get_result_dir(p), QStringLiteral("results/{date}"));
        // The stored folder is relative, so it is resolved against the folder that holds the
        // workbook, not the working directory.
        EXPECT_EQ(resolve_result_dir(p, kDate),
                  QStringLiteral(VANTREL_FIXTURES_DIR "/tolvane/results/05-Mar-2026"));
        // Without a given date the expanded name is not pinned here, so only the presence of a
        // path is checked.
        EXPECT_TRUE(resolve_result_dir(p).has_value());
    }
}

class SettingsSheet : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each test has its own folder, which
    // is deleted with its files when the test ends.
    QTemporaryDir dir;
    // With the default name each call replaces the workbook of the call before at the same path. A
    // path kept from an earlier call then leads to the new content, so finish reading one sheet
    // before writing the next, or pass another name.
    QString write(const SheetXml& sheet, const char* name = "w.xlsx") {
        const QString p = dir.filePath(QString::fromUtf8(name));
        tolvane_test::write_settings(p, sheet);
        return p;
    }
    // A sheet with one keyword in A1 and its value text as an inline string in B1.
    QString one(const std::string& key, const std::string& value) {
        SheetXml s;
        s.kv("A1", key, value);
        return write(s);
    }
};

// Five paths that give no settings: a sheet name in the wrong case, plain text, a cut-off
// workbook, a path with no file and a folder. The readers answer each with an empty result or
// their default instead of failing.
TEST_F(SettingsSheet, WorkbooksWithoutSettingsGiveEveryReaderItsDefault) {
    SheetXml sheet;
    sheet.kv("A1", "f_b", "212.5").kv("A2", "Port Order", "[1 3 2 4]").kv("A3", "RESULT_DIR", "out");
    const QString wrong_case = dir.filePath("case.xlsx");
    // The sheet itself holds good settings that differ from the defaults, so a reader that ignored
    // the case of the sheet name would be noticed.
    tolvane_test::write_workbook(wrong_case, {{"com_settings", sheet}});
    const QString text = dir.filePath("text.xlsx");
    {
        // The inner block closes the file, which flushes its buffered bytes to disk before a
        // reader opens it.
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("f_b;212.5\n");
    }
    const QString truncated = dir.filePath("truncated.xlsx");
    {
        QFile src(tolvane_test::fixture("com_settings_libreoffice.xlsx"));
        ASSERT_TRUE(src.open(QIODevice::ReadOnly));
        QFile f(truncated);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A zip archive keeps its directory at the end, so the first 2000 bytes start like a
        // workbook but cannot be opened as one.
        f.write(src.read(2000));
    }
    for (const QString& p : {wrong_case, text, truncated, dir.filePath("missing.xlsx"), dir.path()}) {
        SCOPED_TRACE(p.toStdString());
        EXPECT_TRUE(read_com_settings(p).empty());
        EXPECT_EQ(read_port_order(p), (PortOrder{1, 2, 3, 4}));
        EXPECT_EQ(get_result_dir(p), std::nullopt);
        EXPECT_EQ(resolve_result_dir(p), std::nullopt);
        EXPECT_EQ(get_baud_rate_ghz(p), std::nullopt);
        EXPECT_EQ(read_case_info(p), (std::pair<int, CaseSelection>{1, {1}}));
        EXPECT_TRUE(read_all_com_settings(p).empty());
        EXPECT_FALSE(detect_psdrxcal_trigger(p, true));
        EXPECT_EQ(read_com_sweep_params(p), std::nullopt);
        // Only the check says why.
        const std::optional<QString> problem = workbook_problem(p);
        // An assertion that stops the test, because the next line dereferences the optional.
        ASSERT_TRUE(problem.has_value());
        EXPECT_FALSE(problem->isEmpty());
    }
    // A readable workbook that lacks the sheet is reported with its own fixed text; the same sheet
    // under the right name, written next, reports no problem.
    EXPECT_EQ(workbook_problem(wrong_case), NO_SETTINGS_SHEET_TEXT);
    EXPECT_EQ(workbook_problem(write(sheet)), std::nullopt);
}

// A leading U+FEFF is part of the text: "\ufeffPort Order" is no "Port Order".
// A character reference of many leading zeros in the shared strings is a character.
TEST_F(SettingsSheet, TextsReadAsStored) {
    SheetXml s;
    // Cells of type "s" hold a zero-based index into the shared strings passed to write_workbook
    // below: A1 is entry 0, B1 entry 1, A2 entry 2 and B2 entry 3.
    s.raw("A1", "<c r=\"A1\" t=\"s\"><v>0</v></c>").raw("B1", "<c r=\"B1\" t=\"s\"><v>1</v></c>");
    s.raw("A2", "<c r=\"A2\" t=\"s\"><v>2</v></c>").raw("B2", "<c r=\"B2\" t=\"s\"><v>3</v></c>");
    // The literal is split because a hex escape in C++ takes in every hex digit that follows:
    // unsplit, the digits 53 would become part of the last escape.
    s.kv("A3", "f_b", "\xEF\xBB\xBF" "53.125");
    const QString p = dir.filePath("bom.xlsx");
    tolvane_test::write_workbook(p, {{"COM_Settings", s}},
                                 {"<si><t>\xEF\xBB\xBFPort Order</t></si>", "<si><t>[1 3 2 4]</t></si>",
                                  "<si><t>RESULT_DIR</t></si>", "<si><r><t>&#xFEFF;</t></r><r><t>res&#x000000034;</t></r></si>"});
    const QString bom(QChar(0xFEFF));
    const SettingsMap map = read_com_settings(p);
    // The fallback "missing" tells an absent keyword from one that is stored with an empty value.
    EXPECT_EQ(map.value(bom + QStringLiteral("Port Order"), QStringLiteral("missing")), QStringLiteral("[1 3 2 4]"));
    EXPECT_FALSE(map.contains(QStringLiteral("Port Order")));
    EXPECT_EQ(read_port_order(p), (PortOrder{1, 2, 3, 4}));
    // The two rich text runs are joined into one string, and the reference with the leading zeros
    // is code point 0x34, the digit 4, hence "res4".
    EXPECT_EQ(get_result_dir(p), bom + QStringLiteral("res4"));
    EXPECT_EQ(get_baud_rate_ghz(p), std::nullopt);  // U+FEFF is no white space around a number
    EXPECT_EQ(workbook_problem(p), std::nullopt);
}

// Ten rows go in and seven settings come out: the keys that are a number, a boolean or only blanks
// are dropped. Keys are trimmed, whereas values keep their blanks.
TEST_F(SettingsSheet, KeywordCellsAndValueTexts) {
    SheetXml s;
    s.text("A1", "  f_b \t").num("B1", "212.5");
    s.num("A2", "5").text("B2", "number key");
    s.boolean("A3", true).text("B3", "boolean key");
    s.text("A4", "   ").text("B4", "blank key");
    // A cell with a style but no value still counts as a setting with an empty text, so the
    // keyword stays in the map.
    s.text("A5", "RESULT_DIR").raw("B5", "<c r=\"B5\" s=\"1\"/>");
    // The number's text is kept as the file spells it: 1.0 here and 1 in the next row stay
    // different.
    s.text("A6", "one").num("B6", "1.0");
    s.text("A7", "int").num("B7", "1");
    s.text("A8", "Blanks").text("B8", "  ");
    s.text("A9", "Keep").text("B9", " x ");
    s.text("A10", "flag").boolean("B10", false);
    const QString p = write(s);
    const SettingsMap m = read_com_settings(p);
    std::vector<std::pair<QString, QString>> got(m.begin(), m.end());
    const std::vector<std::pair<QString, QString>> want = {
        {"f_b", "212.5"}, {"RESULT_DIR", ""}, {"one", "1.0"}, {"int", "1"},
        {"Blanks", "  "}, {"Keep", " x "}, {"flag", "False"},
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(get_result_dir(p), std::nullopt);  // present but empty
    EXPECT_EQ(resolve_result_dir(p), std::nullopt);

    SheetXml blanks;
    blanks.kv("A1", "RESULT_DIR", "  ");
    // Only a truly empty text counts as no folder; two blanks are returned unchanged.
    EXPECT_EQ(get_result_dir(write(blanks)), QStringLiteral("  "));
}

// The pairs A/B, F/G, J/K and O/P are read row by row from the top, and from left to right within
// a row. A later occurrence of a keyword replaces the earlier value, which decides the first three
// cases.
TEST_F(SettingsSheet, WhichOccurrenceWinsAndWhichRegionsAreRead) {
    struct Case {
        const char* what;
        SheetXml sheet;
        std::optional<QString> value_of_k;  // none: "k" absent
    };
    std::vector<Case> cases;
    cases.push_back({"A/B of row 3 beats F/G of row 2",
                     SheetXml().kv("F2", "k", "fg2").kv("A3", "k", "ab3"), QStringLiteral("ab3")});
    cases.push_back({"O/P beats A/B in one row", SheetXml().kv("A4", "k", "ab").kv("O4", "k", "op"),
                     QStringLiteral("op")});
    // J4 is added before F4 and still has to win, so the column decides and not the order in which
    // the sheet was built.
    cases.push_back({"J/K beats F/G in one row", SheetXml().kv("J4", "k", "jk").kv("F4", "k", "fg"),
                     QStringLiteral("jk")});
    cases.push_back({"the user insert region V/W is not read", SheetXml().kv("V2", "k", "vw"), std::nullopt});
    cases.push_back({"columns outside the regions are not read", SheetXml().kv("C2", "k", "cd"), std::nullopt});
    // The declared extent limits what is read: it ends at O, so the value column P lies outside
    // and the pair is skipped although both cells are in the row.
    cases.push_back({"an extent ending at O hides O/P",
                     SheetXml().kv("O2", "k", "op").dimension(std::string("A1:O2")), std::nullopt});
    cases.push_back({"an extent ending at P shows O/P",
                     SheetXml().kv("O2", "k", "op").dimension(std::string("A1:P2")), QStringLiteral("op")});
    // With no declared extent the last cell of each row sets the limit, so a keyword without a
    // value cell at the row's end gives no setting, not even an empty one.
    cases.push_back({"no extent: a row ending at its key cell skips that region",
                     SheetXml().text("F2", "k").dimension(std::nullopt), std::nullopt});
    cases.push_back({"no extent: a row ending at its value cell is read",
                     SheetXml().kv("F2", "k", "fg").dimension(std::nullopt), QStringLiteral("fg")});
    cases.push_back({"no extent: a shorter row skips only the region it does not reach",
                     SheetXml().kv("A2", "a", "1").text("F2", "k").dimension(std::nullopt), std::nullopt});
    cases.push_back({"keywords are case-sensitive", SheetXml().kv("A2", "K", "upper"), std::nullopt});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SettingsMap m = read_com_settings(write(c.sheet));
        EXPECT_EQ(m.get(QStringLiteral("k")), c.value_of_k);
    }
}

TEST_F(SettingsSheet, TryExtractOnOneRow) {
    auto text = [](const char* s) {
        Cell c;
        c.kind = CellKind::Text;
        c.text = QString::fromUtf8(s);
        return c;
    };
    SettingsMap m;
    std::vector<Cell> row = {text(" a "), text("1"), Cell{}};
    _try_extract(row, m, 0, 1);
    // Index 3 lies past the end of a three-cell row; had the bounds not been checked, the text "1"
    // would have become a second keyword.
    _try_extract(row, m, 1, 3);  // the row has no element 3: nothing
    _try_extract(row, m, 0, 2);  // empty value cell: replaces with ""
    EXPECT_EQ(m.size(), 1u);
    // An absent keyword would give an empty optional and fail here. Qt treats null and empty
    // strings as equal, so either form of the empty value passes.
    EXPECT_EQ(m.get(QStringLiteral("a")), QString());
    std::vector<Cell> number_key = {Cell{}, text("x")};
    // The kind of the cell rules out the key, not its text: "5" in a text cell would be an
    // ordinary keyword.
    number_key[0].kind = CellKind::Integer;
    number_key[0].text = QStringLiteral("5");
    _try_extract(number_key, m, 0, 1);
    EXPECT_EQ(m.size(), 1u);
    // Counted from 1, columns 22 and 23 are V and W, the region shown above to be unread. The
    // indexes given to _try_extract count from 0 instead.
    EXPECT_EQ(_find_user_insert_region(XlsxWorkbook(write(SheetXml().text("A1", "x")))
                                           .sheet(QStringLiteral("COM_Settings"))),
              (std::pair<int, int>{22, 23}));
}

// An order needs exactly four whole numbers separated by white space; otherwise 1 2 3 4 is
// returned. In "[1 3 2 x 4]" the x is dropped and four numbers remain, while commas, a plus sign
// or a fifth number lead to the default. A single minus is accepted, and values are not checked
// against a port range.
TEST_F(SettingsSheet, PortOrder) {
    const std::vector<std::pair<std::string, PortOrder>> cases = {
        {"[ 1 3 2 4 ]", {1, 3, 2, 4}}, {"[1,3,2,4]", {1, 2, 3, 4}},   {"1 3 2", {1, 2, 3, 4}},
        {"[1 3 2 4 5]", {1, 2, 3, 4}}, {"[1 3 2 x 4]", {1, 3, 2, 4}}, {"[-1 3 2 4]", {-1, 3, 2, 4}},
        {"[--1 3 2 4]", {1, 2, 3, 4}}, {"[[1 2 3 4]]", {1, 2, 3, 4}}, {" 4\t3\n2 1 ", {4, 3, 2, 1}},
        {"[1 3] [2 4]", {1, 2, 3, 4}}, {"", {1, 2, 3, 4}},            {"[+1 3 2 4]", {1, 2, 3, 4}},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_port_order(one("Port Order", text)), want);
    }
    SheetXml number;
    number.text("A1", "Port Order").num("B1", "5");
    EXPECT_EQ(read_port_order(write(number)), (PortOrder{1, 2, 3, 4}));
}

TEST_F(SettingsSheet, ResultFolderPaths) {
    struct Case {
        const char* raw;
        const char* workbook;
        const char* want;
    };
    // Windows and POSIX paths are told apart by their text, so all cases hold on either platform
    // and the workbooks named need not exist. Each "{date}" is replaced, in lower case only; an
    // absolute folder ignores the workbook's; doubled and trailing slashes go, but ".." stays.
    const std::vector<Case> cases = {
        {"results/{date}", "C:\\cfg\\a.xlsx", "C:\\cfg\\results\\05-Mar-2026"},
        {"D:\\out\\{date}_{date}", "C:\\cfg\\a.xlsx", "D:\\out\\05-Mar-2026_05-Mar-2026"},
        {"out/{DATE}", "/home/u/cfg/a.xlsx", "/home/u/cfg/out/{DATE}"},
        {"/data/runs/{date}/", "/home/u/cfg/a.xlsx", "/data/runs/05-Mar-2026"},
        {"../runs//x", "/home/u/cfg/a.xlsx", "/home/u/cfg/../runs/x"},
        {"runs", "a.xlsx", "runs"},
        {"\\\\server\\share\\runs", "C:\\cfg\\a.xlsx", "\\\\server\\share\\runs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(expand_result_dir(QString::fromUtf8(c.raw), QString::fromUtf8(c.workbook), kDate),
                  QString::fromUtf8(c.want));
    }
    // Through the workbook: relative to the workbook's own folder.
    EXPECT_EQ(resolve_result_dir(one("RESULT_DIR", "r_{date}"), QDate(2025, 12, 31)),
              dir.filePath(QStringLiteral("r_31-Dec-2025")));
}

TEST(EngineDate, EnglishMonthsWhateverTheLocale) {
    // The default locale belongs to the whole process, so it is saved here and restored at the
    // end; otherwise later tests would run under German settings. The checks between are EXPECT,
    // which do not leave the test early.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 1; m <= 12; ++m)
        EXPECT_EQ(format_engine_date(QDate(2026, m, 5)),
                  QStringLiteral("05-%1-2026").arg(QString::fromLatin1(months[m - 1])));
    // The year is padded to four digits.
    EXPECT_EQ(format_engine_date(QDate(987, 11, 30)), QStringLiteral("30-Nov-0987"));
    QLocale::setDefault(before);
}

// The whole text, apart from surrounding blanks, has to be a finite number, so a unit after it or
// an underscore within it gives no rate. A negative rate passes here; the sweep plan is what turns
// it down.
TEST_F(SettingsSheet, SignallingRate) {
    const std::vector<std::pair<std::string, std::optional<double>>> texts = {
        {"212.5", 212.5}, {" 53.125 ", 53.125}, {"1e2", 100.0}, {"-4", -4.0},
        {"abc", std::nullopt}, {"", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
        {"1_0", std::nullopt}, {"212.5 GBd", std::nullopt},
    };
    for (const auto& [text, want] : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(get_baud_rate_ghz(one("f_b", text)), want);
    }
    SheetXml number;
    number.text("A1", "f_b").num("B1", "106");
    EXPECT_EQ(get_baud_rate_ghz(write(number)), 106.0);
    EXPECT_EQ(get_baud_rate_ghz(one("F_B", "212.5")), std::nullopt);
}

TEST_F(SettingsSheet, CaseInfo) {
    struct Case {
        std::optional<std::string> zp_tx;
        std::optional<std::string> zp_select;
        int total;
        CaseSelection selection;
    };
    // The total counts the numbers in the first row that is not empty, so ";; 12 30" gives 2, and
    // it never falls below 1. The selection collects runs of digits: "2.0" gives 2 and 0, and "[-2
    // 2 2]" loses its sign but keeps its repeats. Without digits it is {1}.
    const std::vector<Case> cases = {
        {"[12 30 45; 1.8 1.8 1.8]", std::nullopt, 3, {1}},
        {";; 12 30", std::nullopt, 2, {1}},
        {"[abc]", std::nullopt, 1, {1}},
        {"[]", std::nullopt, 1, {1}},
        {"[-12 +30.5 7.]", std::nullopt, 3, {1}},
        {std::nullopt, "[1 3]", 1, {1, 3}},
        {std::nullopt, "0", 1, {0}},
        {std::nullopt, "[]", 1, {1}},
        {std::nullopt, "2.0", 1, {2, 0}},
        {std::nullopt, "[-2 2 2]", 1, {2, 2, 2}},
        {"[12 30]", "[5]", 2, {5}},  // a selection above the total is returned as found
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zp_tx.value_or("-") + " | " + c.zp_select.value_or("-"));
        SheetXml s;
        s.text("A1", "other");
        // An unset optional writes no row at all, which tests a missing keyword rather than an
        // empty value.
        if (c.zp_tx) s.kv("A2", "z_p (TX)", *c.zp_tx);
        if (c.zp_select) s.kv("A3", "z_p select", *c.zp_select);
        EXPECT_EQ(read_case_info(write(s)), (std::pair<int, CaseSelection>{c.total, c.selection}));
    }
    SheetXml number;
    number.text("A1", "z_p (TX)").num("B1", "12");
    EXPECT_EQ(read_case_info(write(number)).first, 1);
}

}  // namespace

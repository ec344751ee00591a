// The parameter catalogue and the listing of every keyword of the sheet.

#include <gtest/gtest.h>

#include <QSet>
#include <QTemporaryDir>

#include "core/tolvane/reading.h"
#include "tests/core/tolvane/read_workbook_builder.h"

using namespace tolvane;
using tolvane_test::SheetXml;

namespace tolvane {
// GoogleTest finds this by argument-dependent lookup, so it has to be in the namespace of
// ComSettingRow. Without it a failed comparison would print the rows as raw bytes.
void PrintTo(const ComSettingRow& r, std::ostream* os) {
    *os << "{" << r.keyword.toStdString() << " = '" << r.value.toStdString() << "' @" << r.row << "," << r.col_val
        << " " << r.description.toStdString() << " | " << r.unit.toStdString() << " | " << r.category.toStdString()
        << "}";
}
}  // namespace tolvane

namespace {

TEST(Catalogue, RowsAndIndex) {
    // Asserted, not just expected, because the checks below index the list directly.
    ASSERT_EQ(OVERRIDE_PARAMS_DEF.size(), 23u);
    EXPECT_EQ(KNOWN_PARAMS.size(), 23u);  // all keywords distinct
    // Spot checks of texts that the override panel keys its translations by.
    const ParamDef& fb = OVERRIDE_PARAMS_DEF.front();
    EXPECT_EQ(fb.id, QStringLiteral("param.fb"));
    EXPECT_EQ(fb.keyword, QStringLiteral("f_b"));
    // Compared as bytes so that the full-width parentheses cannot be confused with ASCII ones,
    // which would break the lookup of a translation.
    EXPECT_EQ(fb.description.toUtf8(), QByteArray("\xe4\xbf\xa1\xe5\x8f\xb7\xe9\x80\x9f\xe7\x8e\x87\xef\xbc\x88"
                                                  "\xe6\xb3\xa2\xe7\x89\xb9\xe7\x8e\x87\xef\xbc\x89"));  // full-width ( )
    EXPECT_EQ(KNOWN_PARAMS.at(QStringLiteral("A_DD")).unit.toUtf8(), QByteArray("V\xc2\xb2/GHz"));
    // eta_0 is a noise spectral density like A_DD, in the same unit; the rest of its row as it always was.
    const ParamDef& eta = OVERRIDE_PARAMS_DEF[12];
    EXPECT_EQ(eta.id, QStringLiteral("param.eta_0"));
    EXPECT_EQ(eta.keyword, QStringLiteral("eta_0"));
    EXPECT_EQ(eta.unit.toUtf8(), QByteArray("V\xc2\xb2/GHz"));
    EXPECT_EQ(eta.description, QStringLiteral("噪声本底"));
    EXPECT_EQ(eta.category, QStringLiteral("噪声"));
    const ParamDef& last = OVERRIDE_PARAMS_DEF.back();
    EXPECT_EQ(last.id, QStringLiteral("OP.sigma_bn_STEP"));
    EXPECT_EQ(last.keyword, QStringLiteral("Sigma BBN step"));
    EXPECT_EQ(last.description, QStringLiteral("校准步长（BBN噪声步进）"));
    // Lookup is case-sensitive: the catalogue has f_b, not F_B.
    EXPECT_FALSE(KNOWN_PARAMS.contains(QStringLiteral("F_B")));

    QStringList categories;
    for (const ParamDef& d : OVERRIDE_PARAMS_DEF) {
        // Collects each category at its first appearance, so the comparison after the loop checks
        // the order of the groups as well as their names.
        if (!categories.contains(d.category)) categories.append(d.category);
        EXPECT_TRUE(d.id.startsWith(QStringLiteral("param.")) || d.id.startsWith(QStringLiteral("OP.")));
        // The index repeats the texts of the list, so the two must not drift apart.
        const KnownParam& k = KNOWN_PARAMS.at(d.keyword);
        EXPECT_EQ(k.description, d.description);
        EXPECT_EQ(k.unit, d.unit);
        EXPECT_EQ(k.category, d.category);
    }
    EXPECT_EQ(categories, (QStringList{"信号", "均衡", "TX FFE", "噪声", "阈值", "控制"}));
    // The keys keep the order of the catalogue; sorted by character code, A_DD would come before
    // f_b.
    EXPECT_EQ(KNOWN_PARAMS.keys().front(), QStringLiteral("f_b"));
}

// The same settings saved by two different programs must give identical rows, so what holds for
// one list below holds for both.
TEST(ListingFixtures, BothWorkbooksListTheSameRows) {
    const auto lo = read_all_com_settings(tolvane_test::fixture("com_settings_libreoffice.xlsx"));
    const auto op = read_all_com_settings(tolvane_test::fixture("com_settings_openpyxl.xlsx"));
    EXPECT_EQ(lo, op);
    // Stops the test here if the list is too short for the element access at the end.
    ASSERT_GE(lo.size(), 10u);
    // The first "f_b" (A3) is listed; its repetition in O4 is not.
    int fb = 0;
    for (const ComSettingRow& r : lo) {
        if (r.keyword == QStringLiteral("f_b")) {
            ++fb;
            // The keyword stands in A3, and the row records its value cell: row 3, column 2, which
            // is B3.
            EXPECT_EQ(r, (ComSettingRow{"f_b", "53.125", 3, 2, "信号速率（波特率）", "GBd", "信号"}));
        }
        EXPECT_FALSE(r.keyword.startsWith(QStringLiteral("Values and settings")));
    }
    EXPECT_EQ(fb, 1);
    // J1 and O1; A1 and F1 begin with "Values and settings".
    EXPECT_EQ(lo[0].keyword, QStringLiteral("Operational"));
    EXPECT_EQ(lo[1].keyword, QStringLiteral("Other"));
}

// Writes a sheet to a temporary workbook and lists it again, so the tests state cells and compare
// rows.
class Listing : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Each call overwrites the same file; the rows are returned by value, so earlier results stay
    // valid.
    std::vector<ComSettingRow> list(const SheetXml& s) {
        const QString p = dir.filePath(QStringLiteral("l.xlsx"));
        tolvane_test::write_settings(p, s);
        return read_all_com_settings(p);
    }
    // Leaves out description, unit and category, which these made-up keywords do not need to
    // state.
    static std::vector<std::tuple<QString, QString, int, int>> brief(const std::vector<ComSettingRow>& rows) {
        std::vector<std::tuple<QString, QString, int, int>> out;
        for (const ComSettingRow& r : rows) out.emplace_back(r.keyword, r.value, r.row, r.col_val);
        return out;
    }
};

// Rows are listed from top to bottom, and within a row from the left region to the right. The
// first occurrence in that order wins: k in F4 beats k in A10 although column A lies further left,
// and in row 5 column A beats O.
TEST_F(Listing, OrderFirstOccurrenceAndRegions) {
    SheetXml s;
    s.kv("A10", "k", "a10").kv("F4", "k", "f4");     // F4 comes first (row 4)
    s.kv("A5", "m", "a5").kv("O5", "m", "o5");       // one row: A wins
    s.kv("V12", "user", "w12").kv("A12", "fixed", "b12").kv("J12", "mid", "k12");
    s.kv("V3", "only_v", " x ");
    // The last number is the value column, one to the right of the keyword: 2 is B, 7 is G, 11 is
    // K and 23 is W. The value " x " keeps its blanks.
    const std::vector<std::tuple<QString, QString, int, int>> want = {
        {"only_v", " x ", 3, 23}, {"k", "f4", 4, 7}, {"m", "a5", 5, 2},
        {"fixed", "b12", 12, 2}, {"mid", "k12", 12, 11}, {"user", "w12", 12, 23},
    };
    EXPECT_EQ(brief(list(s)), want);
}

// Numbers, booleans and blank texts are no keywords, even with a value beside them. Titles are
// recognized by how they begin and with exact case, so the lower-case one in J1 is listed.
TEST_F(Listing, WhatIsNoKeyword) {
    SheetXml s;
    s.kv("A1", "Values and settings", "x").kv("F1", "Values and settings (defaults)", "x");
    s.kv("J1", "values and settings", "lower case stays");
    s.num("A2", "5").text("B2", "number");
    s.boolean("A3", true).text("B3", "boolean");
    s.text("A4", "  ").text("B4", "blanks");
    s.text("A5", "empty value");
    // A keyword without a value cell is still listed, with an empty value.
    s.text("A6", "c(0)").num("B6", "0.6");
    // This keyword is in the catalogue, so its row gains a description and category; unknown
    // keywords leave those fields empty.
    s.text("A7", " AUTO_TFX ").num("B7", "1.0");
    // The keyword is trimmed for the listing, while the number keeps its text 1.0 and is not
    // shortened to 1.
    s.text("A8", "last");
    s.dimension(std::string("A1:W8"));
    const std::vector<ComSettingRow> rows = list(s);
    const std::vector<ComSettingRow> want = {
        {"values and settings", "lower case stays", 1, 11, "", "", ""},
        {"empty value", "", 5, 2, "", "", ""},
        {"c(0)", "0.6", 6, 2, "TX FFE 主游标最小值", "", "TX FFE"},
        {"AUTO_TFX", "1.0", 7, 2, "", "", ""},
        {"last", "", 8, 2, "", "", ""},
    };
    EXPECT_EQ(rows, want);
}

// A region is read only if its value column lies within the extent: O needs P, and V needs W. With
// A1:O2 the keyword o is therefore dropped although its own cell is inside.
TEST_F(Listing, DeclaredExtentLimitsTheRegions) {
    struct Case {
        const char* what;
        std::optional<std::string> dimension;
        std::vector<QString> keywords;
    };
    const std::vector<Case> cases = {
        {"extent to W: every region", std::string("A1:W2"), {"a", "o", "v"}},
        {"extent to V: no user region", std::string("A1:V2"), {"a", "o"}},
        {"extent to P: no user region", std::string("A1:P2"), {"a", "o"}},
        {"extent to O: no O/P either", std::string("A1:O2"), {"a"}},
        {"no extent: the row's own cells", std::nullopt, {"a", "o", "v"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SheetXml s;
        // The cells are the same in each case; only the declared extent differs, so it alone
        // explains the different lists.
        s.kv("A2", "a", "1").kv("O2", "o", "2").kv("V2", "v", "3").dimension(c.dimension);
        std::vector<QString> got;
        for (const ComSettingRow& r : list(s)) got.push_back(r.keyword);
        EXPECT_EQ(got, c.keywords);
    }
    // A row that ends before P skips O/P only.
    SheetXml short_row;
    // With no declared extent the row's last cell, O2, sets the limit. Column P lies beyond it, so
    // o is not listed, not even with an empty value.
    short_row.kv("A2", "a", "1").text("O2", "o").dimension(std::nullopt);
    EXPECT_EQ(brief(list(short_row)), (std::vector<std::tuple<QString, QString, int, int>>{{"a", "1", 2, 2}}));
}

}  // namespace

// The report tab: run records, the report tree and its clearing.

#include "gui/panels/vellarin/run_failure.h"
#include "gui/panels/vellarin/vellarin.h"

#include "gui/i18n/i18n.h"

#include <QLabel>
#include <QTreeWidget>
#include <gtest/gtest.h>

using i18n::T;
using namespace vellarin;

namespace {

QString t(const char* key) { return T(QString::fromLatin1(key)); }
// The same for texts with a count: n goes in as text for the placeholder "n".
QString tn(const char* key, int n) { return T(QString::fromLatin1(key), {{"n", QString::number(n)}}); }

// Qt gives null for an index out of range, so tests check childCount before they reach for a child
// that might not be there.
QTreeWidgetItem* child(QTreeWidgetItem* item, int i) { return item->child(i); }

// The child of item whose column 0 is text, or null.
QTreeWidgetItem* find(QTreeWidgetItem* item, const QString& text) {
    // Looks at direct children and not deeper; the first match wins.
    for (int i = 0; i < item->childCount(); ++i)
        if (item->child(i)->text(0) == text) return item->child(i);
    return nullptr;
}

// The helpers find a record's two sections by their titles in the current language and fetch them
// from the tree on each call, so they still work after a language change. The record asked for has
// to exist, because find() uses its item without a check.
class ReportTreeTest : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_language("zh"); }
    ResultPanel panel;
    QTreeWidgetItem* run(int i) { return panel._report_tree->topLevelItem(i); }
    QTreeWidgetItem* cond(int i) { return find(run(i), t("vellarin.report.conditions")); }
    QTreeWidgetItem* res(int i) { return find(run(i), t("vellarin.report.results")); }
    // Records are added at the end, so this is the one added last.
    QTreeWidgetItem* res_of_last() { return res(panel._report_tree->topLevelItemCount() - 1); }
};

// The hint and the tree take turns: one is hidden whenever the other is shown, from the empty
// start through two records and back to empty.
TEST_F(ReportTreeTest, HintUntilTheFirstRecordAndAgainAfterClearing) {
    EXPECT_FALSE(panel._report_hint->isHidden());
    EXPECT_TRUE(panel._report_tree->isHidden());
    panel.clear_report();  // on an empty list: only the hint
    EXPECT_FALSE(panel._report_hint->isHidden());
    EXPECT_TRUE(panel._report_tree->isHidden());

    panel.add_report_entry({{"timestamp", "t1"}});
    panel.add_report_entry({{"timestamp", "t2"}});
    EXPECT_TRUE(panel._report_hint->isHidden());
    EXPECT_FALSE(panel._report_tree->isHidden());
    ASSERT_EQ(panel._report_tree->topLevelItemCount(), 2);
    EXPECT_EQ(run(0)->text(0), tn("vellarin.report.run_n", 1));
    EXPECT_EQ(run(1)->text(0), tn("vellarin.report.run_n", 2));
    EXPECT_EQ(run(1)->text(1), "t2");
    // A new record opens with both of its sections, so its details can be read without a click.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(run(i)->isExpanded());
        EXPECT_TRUE(run(i)->font(0).bold());
        EXPECT_TRUE(cond(i)->isExpanded());
        EXPECT_TRUE(res(i)->isExpanded());
    }

    panel.clear_report(true);
    EXPECT_TRUE(panel._report_entries.empty());
    EXPECT_EQ(panel._report_tree->topLevelItemCount(), 0);
    EXPECT_FALSE(panel._report_hint->isHidden());
    EXPECT_TRUE(panel._report_tree->isHidden());
    // Numbering follows the position in the list, so it starts at 1 again after clearing, with
    // nothing left of the old records.
    panel.add_report_entry({{"timestamp", "t3"}});
    EXPECT_EQ(run(0)->text(0), tn("vellarin.report.run_n", 1));
    EXPECT_EQ(run(0)->text(1), "t3");
}

// Fixed rows stay in place when their data is missing, so the order of the rows can be relied on.
// Optional ones, such as settings, overrides and cases, are left out.
TEST_F(ReportTreeTest, EmptyRecordShowsPlaceholders) {
    panel.add_report_entry({});
    QTreeWidgetItem* c = cond(0);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->childCount(), 6);  // mode, workbook, thru, FEXT, NEXT, chart
    // Mode, workbook and thru are shown with a blank value, while the file lists below them say
    // that they hold 0 files.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(child(c, i)->text(1), "");
    EXPECT_EQ(child(c, 3)->text(0), t("vellarin.report.fext_files"));
    EXPECT_EQ(child(c, 3)->text(1), tn("vellarin.report.n_files", 0));
    EXPECT_EQ(child(c, 3)->childCount(), 0);
    EXPECT_EQ(child(c, 4)->text(1), tn("vellarin.report.n_files", 0));
    EXPECT_EQ(child(c, 5)->text(0), t("vellarin.report.chart_status"));
    EXPECT_EQ(child(c, 5)->text(1), t("vellarin.report.chart_none"));
    QTreeWidgetItem* r = res(0);
    ASSERT_EQ(r->childCount(), 4);  // run time, total time, exit code, COM; no cases
    for (int i = 0; i < 3; ++i) EXPECT_EQ(child(r, i)->text(1), "");
    // Without a COM value there is no verdict, hence no bold type.
    EXPECT_EQ(child(r, 3)->text(1), "N/A");
    EXPECT_FALSE(child(r, 3)->font(1).bold());
}

// A record with all its parts, checked row by row. Its lists mix types on purpose: FEXT is a
// string list and NEXT a list of variants, and both must be read.
TEST_F(ReportTreeTest, FullRecordInItsOrder) {
    ReportConditions cfg{{"exec_mode", "exe"},
                         {"config_file", "/w/config.xlsx"},
                         {"thru_file", "/w/thru.s4p"},
                         {"fext_files", QStringList{"/w/f1.s4p", "/w/f2.s4p"}},
                         {"next_files", QVariantList{QString("/w/n1.s4p")}},
                         {"excel_settings", QVariant::fromValue(TextMap{{"b", "1"}, {"A", "2"}, {"a", "3"}})},
                         {"param_overrides", QVariant::fromValue(TextPairs{{"ignored", "1"}})}};
    // Three kinds of override: one with both values, a unit and a description; one with an empty
    // value and no workbook value; and one with a workbook value given as a number and no
    // override.
    QList<OverrideDetail> details{
        {{"var", "A_v"}, {"override_val", "8"}, {"excel_val", "5"}, {"unit", "mV"}, {"desc", "swing"}},
        {{"var", "f_b"}, {"override_val", ""}, {"unit", "GHz"}},
        {{"var", "eta_0"}, {"excel_val", 0.5}, {"desc", ""}},
    };
    cfg.set("override_details", QVariant::fromValue(details));
    ReportResults results{{"COM", 1.23456}, {"pass", true}};
    // Case 2 has no fields, but it still has to get a row of its own and be counted.
    CaseList cases{{"Case 1", {{"COM_dB", "3.1"}, {"ERL", "12"}}}, {"Case 2", {}}};
    ReportEntry e{{"timestamp", "2024-05-01 12:00"}, {"elapsed", "1m 3s"}, {"exit_code", 0},
                  {"config", QVariant::fromValue(cfg)}, {"results", QVariant::fromValue(results)},
                  {"cases", QVariant::fromValue(cases)}, {"chart_png", QByteArray("png")}};
    panel.add_report_entry(e);

    QTreeWidgetItem* c = cond(0);
    EXPECT_EQ(child(c, 0)->text(1), "exe");
    EXPECT_EQ(child(c, 3)->text(1), tn("vellarin.report.n_files", 2));
    EXPECT_EQ(child(child(c, 3), 1)->text(1), "/w/f2.s4p");
    EXPECT_EQ(child(child(c, 4), 0)->text(1), "/w/n1.s4p");
    QTreeWidgetItem* es = find(c, t("vellarin.report.excel_settings"));
    ASSERT_NE(es, nullptr);
    // Workbook settings can be many, so unlike the sections around them they start closed.
    EXPECT_FALSE(es->isExpanded());
    EXPECT_EQ(es->text(1), tn("vellarin.report.n_settings", 3));
    ASSERT_EQ(es->childCount(), 3);
    // The settings were entered as b, A, a, so this order shows that they are sorted by key.
    EXPECT_EQ(QStringList({es->child(0)->text(0), es->child(1)->text(0), es->child(2)->text(0)}),
              QStringList({"A", "a", "b"}));
    EXPECT_EQ(es->child(0)->text(1), "2");

    // Details win over plain pairs.
    EXPECT_EQ(find(c, t("vellarin.report.overrides")), nullptr);
    QTreeWidgetItem* ov = find(c, t("vellarin.report.overrides_enabled"));
    ASSERT_NE(ov, nullptr);
    ASSERT_EQ(ov->childCount(), 3);
    const QString orig5 = T("vellarin.report.original_val", {{"val", "5"}});
    // The workbook value is set two blanks after the override, and the unit comes last: "8", the
    // original 5, then "mV".
    EXPECT_EQ(ov->child(0)->text(1), "8  " + orig5 + " mV");
    EXPECT_EQ(ov->child(0)->toolTip(0), "swing");
    // The unit GHz of f_b is dropped, as there is no number for it to belong to.
    EXPECT_EQ(ov->child(1)->text(1), t("vellarin.report.no_override_val"));  // unit only with a workbook value
    EXPECT_EQ(ov->child(1)->toolTip(0), "");
    // eta_0 has no unit, so the text ends with the workbook value and no trailing blank. The
    // number 0.5 is shown as "0.5".
    EXPECT_EQ(ov->child(2)->text(1), t("vellarin.report.no_override_val") + "  " +
                                         T("vellarin.report.original_val", {{"val", "0.5"}}));
    EXPECT_EQ(find(c, t("vellarin.report.chart_status"))->text(1), t("vellarin.report.chart_captured"));

    QTreeWidgetItem* r = res(0);
    EXPECT_EQ(child(r, 0)->text(1), "2024-05-01 12:00");
    EXPECT_EQ(child(r, 1)->text(1), "1m 3s");
    EXPECT_EQ(child(r, 2)->text(1), "0");
    // 1.23456 is rounded to four decimals and gets a sign.
    EXPECT_EQ(child(r, 3)->text(1), "+1.2346 dB (PASS)");
    QTreeWidgetItem* cn = child(r, 4);
    EXPECT_EQ(cn->text(1), tn("vellarin.report.n_cases", 2));
    ASSERT_EQ(cn->childCount(), 2);
    EXPECT_EQ(cn->child(0)->text(0), "Case 1");
    ASSERT_EQ(cn->child(0)->childCount(), 2);
    EXPECT_EQ(cn->child(0)->child(0)->text(0), "COM_dB");  // file order
    EXPECT_EQ(cn->child(0)->child(1)->text(1), "12");
    EXPECT_EQ(cn->child(1)->childCount(), 0);
}

// Without details, the plain name and value pairs are listed under another title.
TEST_F(ReportTreeTest, PlainOverridePairsWhenThereAreNoDetails) {
    ReportConditions cfg{{"param_overrides", QVariant::fromValue(TextPairs{{"z", "1"}, {"a", "2"}})}};
    panel.add_report_entry({{"config", QVariant::fromValue(cfg)}});
    QTreeWidgetItem* ov = find(cond(0), t("vellarin.report.overrides"));
    ASSERT_NE(ov, nullptr);
    EXPECT_EQ(ov->text(1), tn("vellarin.report.n_settings", 2));
    // Not sorted, unlike the workbook settings: z was entered before a.
    EXPECT_EQ(ov->child(0)->text(0), "z");  // list order
    EXPECT_EQ(ov->child(1)->text(1), "2");
}

// The verdict comes from the "pass" value and not from the sign of COM: 3 with a null pass is
// FAIL, and so is a COM whose record has no pass at all. Zero gets a plus sign. A null COM is N/A
// even when pass is true.
TEST_F(ReportTreeTest, ComTextAndColour) {
    struct Case {
        QVariant com;
        QVariant pass;  // invalid: absent
        QString text;
        QString colour;  // empty: no colour, not bold
    };
    const std::vector<Case> cases{
        {1.23456, true, "+1.2346 dB (PASS)", "#27ae60"},
        {0.0, true, "+0.0000 dB (PASS)", "#27ae60"},
        {-1.5, {}, "-1.5000 dB (FAIL)", "#e74c3c"},
        {-0.5, false, "-0.5000 dB (FAIL)", "#e74c3c"},
        {3, QVariant::fromValue(nullptr), "+3.0000 dB (FAIL)", "#e74c3c"},
        {QVariant::fromValue(nullptr), true, "N/A", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ReportResults res{{"COM", c.com}};
        // An invalid variant means that the key is left out; the null pointer variant is stored,
        // so both ways of having no verdict are covered.
        if (c.pass.isValid()) res.set("pass", c.pass);
        panel.add_report_entry({{"results", QVariant::fromValue(res)}, {"exit_code", -1}});
        // The records pile up in one panel, so each round reads the last one.
        QTreeWidgetItem* r = res_of_last();
        EXPECT_EQ(child(r, 2)->text(1), "-1");
        QTreeWidgetItem* com = child(r, 3);
        EXPECT_EQ(com->text(1), c.text);
        EXPECT_EQ(com->font(1).bold(), !c.colour.isEmpty());
        if (!c.colour.isEmpty()) EXPECT_EQ(com->foreground(1).color(), QColor(c.colour));
    }
}

// A failure reason and the total time kept as data are worded in the tree's
// language; a record that holds them as texts shows the texts.
TEST_F(ReportTreeTest, FailureReasonAndTotalTimeFollowTheLanguage) {
    // The three failures cover a structured one with case details, a run stopped by the user, and
    // a plain text. Case 2 has an exit code, case 3 a reason instead, and the pair 1, 3 becomes
    // "only 1 of 3 cases".
    RunFailure failed;
    failed.exit_code = -1;
    failed.cases = {{2, 2, std::nullopt}, {3, std::nullopt, QStringLiteral("Stopped before launch")}};
    failed.cases_short = std::pair{1, 3};
    // Times given as numbers are seconds: 83 becomes 1 min 23 s, and 5 keeps its zero minutes. The
    // last record holds texts, so it reads the same in both languages.
    const struct {
        QVariant failure;
        QVariant elapsed;
        QString zh_verdict, en_verdict, zh_time, en_time;
    } records[] = {
        {run_failure_value(failed), 83,
         "运行失败：用例 2 退出码 2；用例 3：Stopped before launch，仅有 1/3 个用例的结果",
         "Run failed: case 2 exit code 2; case 3: Stopped before launch, results for only 1 of 3 cases", "1 分 23 秒",
         "1 min 23 s"},
        {run_failure_value(RunFailure::stopped()), 5, "运行已由用户停止", "Run stopped by the user", "0 分 5 秒", "0 min 5 s"},
        {QStringLiteral("旧的原因"), QStringLiteral("2 分 1 秒"), "旧的原因", "旧的原因", "2 分 1 秒", "2 分 1 秒"},
    };
    for (const auto& r : records) {
        // COM is positive, yet the failure reason takes the place of PASS or FAIL in the brackets
        // and the failure colour is used.
        ReportResults res{{"COM", 1.5}, {"pass", QVariant()}, {"failure", r.failure}};
        panel.add_report_entry({{"elapsed", r.elapsed}, {"results", QVariant::fromValue(res)}});
    }
    // All the records were added before this loop, so the English round checks that existing rows
    // are reworded, not just new ones.
    for (const char* lang : {"zh", "en"}) {
        i18n::set_language(lang);
        const bool en = QString::fromLatin1(lang) == "en";
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::string(lang) + " record " + std::to_string(i));
            const auto& r = records[i];
            EXPECT_EQ(find(res(i), t("vellarin.report.total_time"))->text(1), en ? r.en_time : r.zh_time);
            QTreeWidgetItem* com = find(res(i), t("vellarin.report.com_value"));
            EXPECT_EQ(com->text(1), "+1.5000 dB (" + (en ? r.en_verdict : r.zh_verdict) + ")");
            EXPECT_EQ(com->foreground(1).color(), QColor(FAIL_COLOR));
        }
    }
}

// A language change has to reword the whole tree and still leave open or closed what the user had
// left that way.
TEST_F(ReportTreeTest, LanguageChangeRewordsTheTreeAndKeepsWhatIsOpen) {
    panel.add_report_entry({});
    panel.add_report_entry({});
    const QString zh = run(0)->text(0);
    const QString zh_conditions = child(run(1), 0)->text(0);
    run(0)->setExpanded(false);          // closed by the user
    child(run(1), 0)->setExpanded(false);
    // An empty record has no files to list here, so it is the item's open state that is checked,
    // not its contents.
    child(child(run(1), 0), 3)->setExpanded(true);  // the FEXT file list, opened
    i18n::set_language("en");
    EXPECT_EQ(panel._report_tree->headerItem()->text(0), t("vellarin.report_col.item"));
    ASSERT_EQ(panel._report_tree->topLevelItemCount(), 2);
    // The items are fetched from the tree again after the change instead of being kept as
    // pointers, so the test also holds if the tree was built anew.
    EXPECT_EQ(run(0)->text(0), tn("vellarin.report.run_n", 1));
    EXPECT_NE(run(0)->text(0), zh);
    EXPECT_EQ(child(run(1), 0)->text(0), t("vellarin.report.conditions"));
    EXPECT_NE(child(run(1), 0)->text(0), zh_conditions);
    EXPECT_FALSE(run(0)->isExpanded());
    EXPECT_TRUE(run(1)->isExpanded());
    EXPECT_FALSE(child(run(1), 0)->isExpanded());
    EXPECT_TRUE(child(child(run(1), 0), 3)->isExpanded());
    // the item column shows every item's text in full, opened or not
    panel._report_tree->expandAll();
    // The width set by the panel has to be read before the next line changes it. Qt's own measure
    // may then be no wider, or a text would be cut off.
    const int width = panel._report_tree->columnWidth(0);
    panel._report_tree->resizeColumnToContents(0);  // what Qt measures the texts to need
    EXPECT_LE(panel._report_tree->columnWidth(0), width);
    i18n::set_language("zh");
    // Going back gives the first wording again, so nothing is lost by switching twice.
    EXPECT_EQ(run(0)->text(0), zh);
}

}  // namespace

/*
 * Feeds a result panel metrics, case lists, calibration values, log lines and report entries, then
 * reads its widgets and stored fields directly to check text, colour, visibility and the selected
 * tab. Small helpers build the input cases and pull tables, colours and file bytes back out. The
 * interface language and the dialog start folder outlive a single panel, so tests that change them
 * put them back. Tests that reach a dialog create a FakeDialogs first: answers are queued in its
 * file list, and the requests made by the panel are read from its call list.
 */
#include "gui/panels/vellarin/vellarin.h"

#include "gui/i18n/i18n.h"
#include "gui/widgets/helpers/dialogs.h"
#include "gui/widgets/helpers/start_folder.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFragment>
#include <QTreeWidget>
#include <cmath>
#include <gtest/gtest.h>

// googletest finds this overload by argument-dependent lookup, so it has to sit in the global
// namespace with QString and not in the anonymous one below. It lets a failed comparison print
// readable text instead of a sequence of characters.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using harlowen::CaseFields;
using harlowen::CaseResult;
using vellarin::ResultPanel;

namespace {

// Every test starts in Chinese and leaves the language as it found it.
class ResultPanelTest : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_language("zh"); }
    // TearDown also runs when a fatal assertion has ended the test early, so a test that switched
    // to English cannot change the texts the next one expects.
    void TearDown() override { i18n::set_language("zh"); }
};

// An absent com still makes a COM entry, one without a value. That differs from a map with no COM
// entry at all, which has its own test. ERL is filled in so that the map is not empty in either
// case.
venmora::MetricResults metrics_with_com(std::optional<double> com) {
    venmora::MetricResults m;
    m.set("COM", com);
    m.set("ERL", 12.5);
    return m;
}

// The case table and the detail tabs are empty and hidden, their hints shown.
void expect_no_cases(const ResultPanel& p) {
    EXPECT_EQ(p._case_table->rowCount(), 0);
    // isHidden() reads the widget's own hide flag, so it works on a panel that was not shown.
    // isVisible() would be false for every child of such a panel and prove nothing.
    EXPECT_TRUE(p._case_table->isHidden());
    EXPECT_FALSE(p._no_cases_label->isHidden());
    EXPECT_EQ(p._detail_tabs->count(), 0);
    EXPECT_TRUE(p._detail_tabs->isHidden());
    EXPECT_FALSE(p._csv_no_data_label->isHidden());
}

// Fields are set in the order of the list. The detail-table tests count on that order when they
// address rows by number.
CaseResult make_case(const QString& label, std::initializer_list<std::pair<QString, QString>> fields) {
    CaseResult c;
    c.label = label;
    for (const auto& [k, v] : fields) c.fields.set(k, v);
    return c;
}

// The table is searched for below the tab's page, not expected to be the page itself. The tab
// index must exist, because widget() returns null for one out of range; callers with several tabs
// assert the count first.
QTableWidget* detail_table(const ResultPanel& p, int tab) {
    return p._detail_tabs->widget(tab)->findChild<QTableWidget*>();
}

QStringList column_texts(QTableWidget* t, int col) {
    QStringList out;
    // Each cell of the column needs an item, since item() returns null for a cell that was not
    // filled.
    for (int r = 0; r < t->rowCount(); ++r) out << t->item(r, col)->text();
    return out;
}

// The colour of the text of the last paragraph of the log view.
QColor last_log_color(const ResultPanel& p) {
    // Only the first fragment is read, which is enough while a log line has a single colour. The
    // last paragraph must hold text, or there is no fragment to take a colour from.
    QTextBlock block = p._log_view->document()->lastBlock();
    return block.begin().fragment().charFormat().foreground().color();
}

QByteArray file_bytes(const QString& path) {
    QFile f(path);
    // The ASSERT macros need a function returning void, so a failed open is recorded here and the
    // function goes on to return an empty array.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

}  // namespace

// ---------------------------------------------------------------- frame

TEST_F(ResultPanelTest, FreshViewShowsWaitingStateAndNineHeaders) {
    ResultPanel p;
    EXPECT_EQ(p._tabs->count(), 5);
    EXPECT_EQ(p._tabs->currentIndex(), 0);
    EXPECT_EQ(p._com_value_label->text(), "—");
    // At construction the sheet holds the colour alone, while size and weight come from the
    // label's font, checked at the end of this test. After a verdict or a clear the sheet itself
    // carries all three.
    EXPECT_EQ(p._com_value_label->styleSheet(), "color:#7f8c8d;");
    // The status starts out blank; the waiting text appears there only after clear_results.
    EXPECT_EQ(p._com_status_label->text(), "");
    EXPECT_TRUE(p._calibration_box->isHidden());
    EXPECT_FALSE(p._no_cases_label->isHidden());
    EXPECT_TRUE(p._case_table->isHidden());
    EXPECT_FALSE(p._csv_no_data_label->isHidden());
    EXPECT_TRUE(p._detail_tabs->isHidden());
    EXPECT_EQ(p._detail_tabs->count(), 0);
    EXPECT_TRUE(p._full_log.isEmpty());
    EXPECT_EQ(p._port_order, (QList<int>{1, 2, 3, 4}));
    EXPECT_TRUE(p._log_view->isReadOnly());
    EXPECT_EQ(p._com_value_label->font().pointSize(), 28);
    EXPECT_TRUE(p._com_value_label->font().bold());
}

TEST_F(ResultPanelTest, CaseTableHeadersInBothLanguages) {
    for (const char* lang : {"zh", "en"}) {
        SCOPED_TRACE(lang);
        i18n::set_language(lang);
        ResultPanel p;
        QStringList headers;
        for (int c = 0; c < p._case_table->columnCount(); ++c)
            headers << p._case_table->horizontalHeaderItem(c)->text();
        // Quantity names and units such as "COM (dB)" are the same in both languages. Only the
        // descriptive words go through the translation table, with the unit appended outside it
        // for run time and calibration noise.
        const QStringList expected{i18n::T("vellarin.col.case"),
                                   "COM (dB)",
                                   "ERL (dB)",
                                   "VEO (mV)",
                                   "VEC (dB)",
                                   i18n::T("vellarin.col.der_thresh"),
                                   "IL (dB)",
                                   i18n::T("vellarin.col.runtime") + " (min)",
                                   i18n::T("vellarin.col.cal_noise") + " (V)"};
        EXPECT_EQ(headers, expected);
    }
    i18n::set_language("en");
    EXPECT_EQ(i18n::T("vellarin.col.runtime"), "Run time");  // a real English table, not a fallback
}

TEST_F(ResultPanelTest, CaseTableHeadersFitTheirColumnsAfterALanguageChange) {
    i18n::set_language("zh");
    ResultPanel p;
    p.resize(1200, 800);
    p.show();
    p.show_all_cases({make_case("Case 1", {{"COM_dB", "1.0"}, {"DER_thresh", "1e-4"}})});
    // The same shown table is measured in both rounds, so the columns must be fitted again at each
    // switch. Widths kept from a language with shorter headers would fall below the size hint.
    QHeaderView* header = p._case_table->horizontalHeader();
    for (const char* lang : {"en", "zh"}) {
        SCOPED_TRACE(lang);
        i18n::set_language(lang);
        // the last column stretches; every other one is at least as wide as its header needs
        for (int c = 0; c + 1 < p._case_table->columnCount(); ++c)
            EXPECT_GE(p._case_table->columnWidth(c), header->sectionSizeHint(c))
                << p._case_table->horizontalHeaderItem(c)->text().toStdString();
    }
}

TEST_F(ResultPanelTest, LanguageChangeRelabelsStaticTextsOnly) {
    ResultPanel p;
    p.show_calibration_result("1.2e-4", "BBN");
    p.show_results(metrics_with_com(1.0));
    p.show_all_cases({make_case("Case 1", {{"COM_dB", "1.0"}})});
    // Taken while the panel is still Chinese, to prove later that the switch leaves this text
    // untouched.
    const QString status_zh = p._cal_status_label->text();
    QTableWidget* detail = detail_table(p, 0);
    const QString detail_header = detail->horizontalHeaderItem(0)->text();
    // An index other than the initial one is chosen so that a combo box refilled on the language
    // change would be noticed: it would fall back to another entry and take the metric mode with
    // it.
    p._combo_metric->setCurrentIndex(1);
    ASSERT_EQ(p._metric_mode, "phase");
    // The spy is attached after the selection above, so it counts only the signals sent during the
    // language switch. Relabelling has to happen without one, or listeners would react as if the
    // user had picked a metric.
    QSignalSpy combo_spy(p._combo_metric, &QComboBox::currentIndexChanged);

    i18n::set_language("en");

    EXPECT_EQ(p._tabs->tabText(0), "Summary");
    EXPECT_EQ(p._tabs->tabText(4), "Run log");
    EXPECT_EQ(p._cal_title_label->text(), "Calibration noise:");  // the given title is gone
    EXPECT_EQ(p._cal_status_label->text(), status_zh);           // set by an operation: stays
    EXPECT_EQ(p._cal_value_label->text(), "1.2e-4");
    EXPECT_EQ(p._com_value_label->text(), "+1.0000 dB");
    EXPECT_EQ(p._case_table->horizontalHeaderItem(0)->text(), "Case");
    EXPECT_EQ(p._case_table->item(0, 0)->text(), "Case 1");
    EXPECT_EQ(detail->horizontalHeaderItem(0)->text(), detail_header);  // existing tables keep theirs
    EXPECT_EQ(p._combo_metric->currentIndex(), 1);
    EXPECT_EQ(p._combo_metric->itemText(1), "Phase (°)");
    EXPECT_EQ(combo_spy.count(), 0);
    EXPECT_EQ(p._metric_mode, "phase");
    EXPECT_EQ(p._report_tree->headerItem()->text(1), "Value");
    EXPECT_EQ(p._save_log_btn->text(), "Save log");
    EXPECT_EQ(p._chart_hint->text(), i18n::T("vellarin.chart_hint"));

    // New cases build new detail tables, and these take the current language. The table is looked
    // up again here instead of going through the earlier pointer.
    p.show_all_cases({make_case("Case 1", {{"COM_dB", "1.0"}})});
    EXPECT_EQ(detail_table(p, 0)->horizontalHeaderItem(0)->text(), "Field");  // the next run's tables
}

TEST_F(ResultPanelTest, ButtonsClearOnlyTheirOwnTabAndExportAsksNothingWithoutRecords) {
    // Must exist before the export button is clicked, so that the request is recorded instead of
    // opening a real dialog.
    widget_helpers::FakeDialogs fake;
    ResultPanel p;
    p.append_log("line");
    p.add_report_entry({{"timestamp", "now"}});
    p._clear_report_btn->click();
    EXPECT_TRUE(p._report_entries.empty());
    EXPECT_EQ(p._full_log.size(), 1);
    p._clear_log_btn->click();
    EXPECT_TRUE(p._full_log.isEmpty());
    EXPECT_TRUE(p._log_view->toPlainText().isEmpty());

    p._export_pdf_btn->click();
    // Exactly one call means that the notice was the whole exchange: no file name was asked for
    // before or after it.
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].kind, widget_helpers::DialogKind::Information);
    EXPECT_EQ(fake.calls[0].text, i18n::T("vellarin.report.no_data"));
}

// ---------------------------------------------------------------- COM verdict

struct VerdictCase {
    const char* name;
    std::optional<double> com;
    double threshold;
    // Sign always written and four decimals, so 3.14159 becomes "+3.1416 dB" and zero becomes
    // "+0.0000 dB".
    QString value_text;
    QString status_text;  // empty: the parse-failure text
    // Colours the value in every state. The status label shares it for pass and fail, but the
    // parse-failure text has a sheet of its own without size or weight.
    QString color;
};

TEST_F(ResultPanelTest, VerdictStatesAndTexts) {
    const std::vector<VerdictCase> cases{
        {"pass", 3.14159, 0.0, "+3.1416 dB", "PASS ✓", "#27ae60"},
        {"exactly zero passes", 0.0, 0.0, "+0.0000 dB", "PASS ✓", "#27ae60"},
        {"just below zero", -0.0001, 0.0, "-0.0001 dB", "FAIL ✗", "#e74c3c"},
        {"negative", -0.25, 0.0, "-0.2500 dB", "FAIL ✗", "#e74c3c"},
        {"below the workbook threshold", 1.5, 3.0, "+1.5000 dB", "FAIL ✗", "#e74c3c"},
        {"at the workbook threshold", 3.0, 3.0, "+3.0000 dB", "PASS ✓", "#27ae60"},
        {"negative threshold", -0.5, -1.0, "-0.5000 dB", "PASS ✓", "#27ae60"},
        {"no value", std::nullopt, 0.0, "N/A", "", "#7f8c8d"},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResultPanel p;
        p.set_pass_threshold(c.threshold);
        // Starting on the last tab shows that show_results itself brings the summary forward; a
        // fresh panel is on tab 0 anyway.
        p._tabs->setCurrentIndex(4);
        p.show_results(metrics_with_com(c.com));
        EXPECT_EQ(p._tabs->currentIndex(), 0);
        EXPECT_EQ(p._com_value_label->text(), c.value_text);
        EXPECT_EQ(p._com_value_label->styleSheet(),
                  "color:" + c.color + ";font-size:28pt;font-weight:bold;");
        if (c.status_text.isEmpty()) {
            EXPECT_EQ(p._com_status_label->text(), i18n::T("vellarin.status.parse_fail"));
            EXPECT_EQ(p._com_status_label->styleSheet(), "color:#7f8c8d;");
        } else {
            EXPECT_EQ(p._com_status_label->text(), c.status_text);
            EXPECT_EQ(p._com_status_label->styleSheet(),
                      "color:" + c.color + ";font-size:14pt;font-weight:bold;");
        }
    }
}

TEST_F(ResultPanelTest, MapWithoutComAndVerdictWithoutValue) {
    ResultPanel p;
    // With no COM entry at all the display is the same as for an entry without a value: "N/A".
    venmora::MetricResults only_erl;
    only_erl.set("ERL", 20.0);
    p.show_results(only_erl);
    EXPECT_EQ(p._com_value_label->text(), "N/A");

    p._update_com_display(2.5, std::nullopt);  // an absent verdict counts as a fail
    EXPECT_EQ(p._com_value_label->text(), "+2.5000 dB");
    EXPECT_EQ(p._com_status_label->text(), "FAIL ✗");
}

TEST_F(ResultPanelTest, CalibrationResultAndPortOrder) {
    ResultPanel p;
    p.show_calibration_result("0.00123 V", "");
    EXPECT_FALSE(p._calibration_box->isHidden());
    // The second argument becomes the title with a colon appended, so an empty name leaves the
    // bare colon.
    EXPECT_EQ(p._cal_title_label->text(), ":");
    EXPECT_EQ(p._cal_value_label->text(), "0.00123 V");
    EXPECT_EQ(p._cal_status_label->text(), i18n::T("vellarin.cal_done"));
    EXPECT_EQ(p._cal_status_label->styleSheet(), "color:#1565c0;");
    p.hide_calibration_result();
    EXPECT_TRUE(p._calibration_box->isHidden());
    // Hiding affects only the box; the value written into it stays.
    EXPECT_EQ(p._cal_value_label->text(), "0.00123 V");

    p.set_port_order({3, 4, 1, 2});
    // An order that does not list four ports is ignored as a whole. The lists of three and of zero
    // entries leave 3, 4, 1, 2 in force.
    p.set_port_order({1, 2, 3});
    p.set_port_order({});
    EXPECT_EQ(p._port_order, (QList<int>{3, 4, 1, 2}));
}

TEST_F(ResultPanelTest, ClearResultsEmptiesEveryResultButTheLog) {
    ResultPanel p;
    p.append_log("kept");
    p.show_results(metrics_with_com(1.0));
    p.show_all_cases({make_case("Case 1", {{"COM_dB", "1"}}), make_case("Case 2", {{"COM_dB", "2"}})});
    p.show_calibration_result("1", "x");
    p.add_report_entry({{"timestamp", "t"}});
    // Port order and threshold are settings, not results, so both are given values other than the
    // defaults to show that clearing does not reset them.
    p.set_port_order({2, 1, 4, 3});
    p.set_pass_threshold(2.0);
    p._tabs->setCurrentIndex(4);

    p.clear_results();
    EXPECT_EQ(p._com_value_label->text(), "—");
    EXPECT_EQ(p._com_value_label->styleSheet(), "color:#7f8c8d;font-size:28pt;font-weight:bold;");
    EXPECT_EQ(p._com_status_label->text(), i18n::T("vellarin.status.waiting"));
    expect_no_cases(p);
    EXPECT_TRUE(p._calibration_box->isHidden());
    EXPECT_TRUE(p._report_entries.empty());
    EXPECT_TRUE(p._report_tree->isHidden());
    EXPECT_EQ(p._full_log, QStringList{"kept"});
    EXPECT_EQ(p._port_order, (QList<int>{2, 1, 4, 3}));
    EXPECT_EQ(p.pass_threshold(), 2.0);  // belongs to the workbook, not to the run
    // Unlike show_results, clearing does not change the tab the user is on.
    EXPECT_EQ(p._tabs->currentIndex(), 4);
}

// ---------------------------------------------------------------- case table

TEST_F(ResultPanelTest, CaseTableCellsFollowTheirRules) {
    ResultPanel p;
    // Each value is trimmed before display. An empty one, a field that is not there or the text
    // "struct" becomes a grey dash. In the COM column a text that is a number as a whole is bold
    // and coloured against the threshold, so "-0.5" is red and "0" green, whereas "1.5 dB" stays
    // plain.
    p.show_all_cases({
        make_case("Case 1", {{"COM_dB", "-0.5"}, {"ERL", "struct"}, {"VEC_dB", " 12.25 "}}),
        make_case("Case 2", {{"COM_dB", "0"}, {"VEO_mV", "41.3"}}),
        make_case("Case 3", {{"COM_dB", "1.23456789"}, {"rtmin", "0.8"}, {"sigma_bn", ""}}),
        make_case("Case 4", {{"COM_dB", "1.5 dB"}}),
        make_case("Case 5", {{"COM_dB", " \t "}, {"channel_operating_margin_dB", "4"}}),
        make_case("Case 6", {{"COM_dB", "oops"}}),
    });
    ASSERT_EQ(p._case_table->rowCount(), 6);
    EXPECT_FALSE(p._case_table->isHidden());
    EXPECT_TRUE(p._no_cases_label->isHidden());

    const QColor grey("#999999"), green("#27ae60"), red("#e74c3c");
    struct Cell {
        int row, col;
        QString text;
        std::optional<QColor> color;  // none: the table's default foreground
        bool bold;
    };
    const std::vector<Cell> cells{
        {0, 0, "Case 1", std::nullopt, true},
        {0, 1, "-0.5", red, true},
        {0, 2, "—", grey, false},       // "struct"
        {0, 3, "—", grey, false},       // no VEO_mV field
        {0, 4, "12.25", std::nullopt, false},  // trimmed, no formatting
        {1, 1, "0", green, true},
        {1, 3, "41.3", std::nullopt, false},
        {2, 1, "1.23456789", green, true},
        {2, 7, "0.8", std::nullopt, false},
        {2, 8, "—", grey, false},       // empty value
        {3, 1, "1.5 dB", std::nullopt, false},  // not a number: plain
        {4, 1, "—", grey, false},       // white space only, no fallback in the column
        {5, 1, "oops", std::nullopt, false},
    };
    for (const Cell& c : cells) {
        SCOPED_TRACE(QString("row %1 col %2").arg(c.row).arg(c.col).toStdString());
        QTableWidgetItem* item = p._case_table->item(c.row, c.col);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->text(), c.text);
        if (c.color)
            EXPECT_EQ(item->foreground().color(), *c.color);
        else
            EXPECT_EQ(item->foreground().style(), Qt::NoBrush);
        // Apart from the case label in column 0, only a COM cell that received a verdict colour is
        // bold.
        EXPECT_EQ(item->font().bold(), c.bold);
        // The exact set of flags is compared, so a cell that became editable would fail.
        EXPECT_EQ(item->flags(), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
    // Worst COM: -0.5 of case 1 (case 5's fallback 4 takes part but is larger).
    EXPECT_EQ(p._com_value_label->text(), "-0.5000 dB");
    EXPECT_EQ(p._com_status_label->text(), "FAIL ✗");
    EXPECT_EQ(p._tabs->currentIndex(), 0);
}

struct WorstCase {
    const char* name;
    std::vector<CaseResult> cases;
    // Both texts are left empty together; the loop then expects the display of the earlier
    // show_results call.
    QString value_text;  // empty: the display is left as it was
    QString status_text;
};

// The lowest numeric COM over all cases gives the verdict. The second field is consulted only when
// COM_dB is absent or empty: "struct" counts as present, so the -9 beside it is not used and 3
// wins. A text that is not a plain number drops its case, so "-2 dB" does not beat 1.
TEST_F(ResultPanelTest, WorstComDecidesTheVerdict) {
    const std::vector<WorstCase> table{
        {"lowest of three",
         {make_case("A", {{"COM_dB", "2.1"}}), make_case("B", {{"COM_dB", "-0.3"}}),
          make_case("C", {{"COM_dB", "1.0"}})},
         "-0.3000 dB", "FAIL ✗"},
        {"zero is a pass", {make_case("A", {{"COM_dB", "2.1"}}), make_case("B", {{"COM_dB", "0.0"}})},
         "+0.0000 dB", "PASS ✓"},
        {"fallback field only",
         {make_case("A", {{"COM_dB", "3"}}), make_case("B", {{"channel_operating_margin_dB", "1.5"}})},
         "+1.5000 dB", "PASS ✓"},
        {"empty COM_dB falls back",
         {make_case("A", {{"COM_dB", "3"}}),
          make_case("B", {{"COM_dB", ""}, {"channel_operating_margin_dB", "2.0"}})},
         "+2.0000 dB", "PASS ✓"},
        {"struct is left out even with a fallback",
         {make_case("A", {{"COM_dB", "3"}}),
          make_case("B", {{"COM_dB", "struct"}, {"channel_operating_margin_dB", "-9"}})},
         "+3.0000 dB", "PASS ✓"},
        {"white-space COM_dB is left out", {make_case("A", {{"COM_dB", "   "}})}, "", ""},
        {"text with a unit is left out",
         {make_case("A", {{"COM_dB", "-2 dB"}}), make_case("B", {{"COM_dB", "1"}})}, "+1.0000 dB",
         "PASS ✓"},
        {"no numeric COM", {make_case("A", {{"COM_dB", "n/a"}}), make_case("B", {{"ERL", "3"}})}, "", ""},
    };
    for (const WorstCase& w : table) {
        SCOPED_TRACE(w.name);
        ResultPanel p;
        // Puts a known "+7.0000 dB" and PASS on display first. Cases without a numeric COM must
        // leave that standing, and any other list must overwrite it.
        p.show_results(metrics_with_com(7.0));
        p.show_all_cases(w.cases);
        EXPECT_EQ(p._com_value_label->text(), w.value_text.isEmpty() ? "+7.0000 dB" : w.value_text);
        EXPECT_EQ(p._com_status_label->text(), w.status_text.isEmpty() ? "PASS ✓" : w.status_text);
        // Cases left out of the worst-value search still get their row.
        EXPECT_EQ(p._case_table->rowCount(), static_cast<int>(w.cases.size()));
        EXPECT_EQ(p._tabs->currentIndex(), 0);
    }
}

TEST_F(ResultPanelTest, NanInTheFirstCaseHoldsTheWorstPlace) {
    ResultPanel p;
    // Comparisons with NaN are false, so the -5 that follows does not displace it, and NaN does
    // not reach the threshold of 0 either.
    p.show_all_cases({make_case("A", {{"COM_dB", "nan"}}), make_case("B", {{"COM_dB", "-5"}})});
    // A NaN COM is no pass: it is shown as a failing value.
    EXPECT_EQ(p._com_value_label->text(), "+nan dB");
    EXPECT_EQ(p._com_status_label->text(), "FAIL ✗");
}

TEST_F(ResultPanelTest, WorkbookThresholdAppliesToTheCases) {
    ResultPanel p;
    // With the default threshold of 0 both cases would be green. At 3.0 the 1.5 turns red and
    // decides the verdict, while 4 stays green.
    p.set_pass_threshold(3.0);
    p.show_all_cases({make_case("A", {{"COM_dB", "1.5"}}), make_case("B", {{"COM_dB", "4"}})});
    EXPECT_EQ(p._case_table->item(0, 1)->foreground().color(), QColor("#e74c3c"));
    EXPECT_EQ(p._case_table->item(1, 1)->foreground().color(), QColor("#27ae60"));
    EXPECT_EQ(p._com_value_label->text(), "+1.5000 dB");
    EXPECT_EQ(p._com_status_label->text(), "FAIL ✗");
}

// A run without cases shows none of the previous run's; the COM box keeps
// what show_results wrote for it.
TEST_F(ResultPanelTest, EmptyListShowsNoCasesAndRowsShrink) {
    ResultPanel p;
    std::vector<CaseResult> four;
    for (int i = 1; i <= 4; ++i) four.push_back(make_case(QString("Case %1").arg(i), {{"COM_dB", "1"}}));
    p.show_all_cases(four);
    p._tabs->setCurrentIndex(3);
    // Same order as for a run that yields nothing: the empty metrics write "N/A", and the empty
    // case list after them must not touch it.
    p.show_results({});
    p.show_all_cases({});
    expect_no_cases(p);
    EXPECT_EQ(p._com_value_label->text(), "N/A");
    EXPECT_EQ(p._tabs->currentIndex(), 0);

    // Two cases after four and then none: rows and tabs of the earlier run must not linger. Case Y
    // has no fields and still gets a row and a tab.
    p.show_all_cases({make_case("X", {{"COM_dB", "2"}}), make_case("Y", {})});
    EXPECT_EQ(p._case_table->rowCount(), 2);
    EXPECT_EQ(p._case_table->item(1, 0)->text(), "Y");
    EXPECT_EQ(p._detail_tabs->count(), 2);
    EXPECT_EQ(p._detail_tabs->tabText(0), "X");
}

// ---------------------------------------------------------------- detail tabs

TEST_F(ResultPanelTest, DetailTablesCutLongValuesAndGreyEmptyOnes) {
    ResultPanel p;
    // The limit is 500 characters. Exactly 500 stay whole; 501 are cut to 500 plus the
    // 12-character suffix, which gives the 512 checked below.
    const QString exact(500, QChar('a'));
    const QString longer = QString(500, QChar('b')) + "c";
    const QString long_name(600, QChar('n'));
    p.show_all_cases({make_case("Case 1", {{"exact", exact}, {"longer", longer}, {"empty", ""},
                                           {long_name, "v"}}),
                      make_case("Case 1", {}),
                      make_case("Case 3", {{"COM_dB", "1"}})});
    ASSERT_EQ(p._detail_tabs->count(), 3);
    EXPECT_EQ(p._detail_tabs->tabText(0), "Case 1");
    EXPECT_EQ(p._detail_tabs->tabText(1), "Case 1");  // same label, two tabs
    EXPECT_FALSE(p._detail_tabs->isHidden());
    EXPECT_TRUE(p._csv_no_data_label->isHidden());

    QTableWidget* t = detail_table(p, 0);
    ASSERT_EQ(t->rowCount(), 4);
    EXPECT_EQ(t->item(0, 1)->text(), exact);
    EXPECT_EQ(t->item(1, 1)->text(), QString(500, QChar('b')) + "…(truncated)");
    EXPECT_EQ(t->item(1, 1)->text().size(), 512);
    EXPECT_EQ(t->item(2, 1)->text(), "");
    EXPECT_EQ(t->item(2, 1)->foreground().color(), QColor("#999999"));
    EXPECT_EQ(t->item(2, 0)->foreground().style(), Qt::NoBrush);
    EXPECT_EQ(t->item(3, 0)->text(), long_name);  // names are never cut
    EXPECT_EQ(t->item(0, 0)->flags(), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    // Sorting is switched on, yet the rows above were still found in field order, since no sort
    // column applies until the user picks one.
    EXPECT_TRUE(t->isSortingEnabled());
    EXPECT_TRUE(t->verticalHeader()->isHidden());

    QTableWidget* empty = detail_table(p, 1);
    EXPECT_EQ(empty->rowCount(), 0);
    EXPECT_EQ(empty->columnCount(), 2);
}

TEST_F(ResultPanelTest, DetailTableKeepsTheFileOrderUntilTheUserSorts) {
    ResultPanel p;
    // The names are in neither ascending nor descending order, so a table that sorted itself in
    // either direction would be caught.
    p.show_all_cases({make_case("Case 1", {{"mid", "2"}, {"zeta", "3"}, {"alpha", "1"}, {"beta", "4"}})});
    QTableWidget* t = detail_table(p, 0);
    EXPECT_EQ(column_texts(t, 0), (QStringList{"mid", "zeta", "alpha", "beta"}));

    t->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);  // a click on the header
    EXPECT_EQ(column_texts(t, 0), (QStringList{"alpha", "beta", "mid", "zeta"}));
    // Whole rows move, so each value stays beside its name: alpha keeps 1 and beta keeps 4.
    EXPECT_EQ(column_texts(t, 1), (QStringList{"1", "4", "2", "3"}));
}

TEST_F(ResultPanelTest, DetailTabComesForwardOnlyInsideTheUpdate) {
    ResultPanel p;
    // Called on its own, the update selects the detail tab when there are cases. show_all_cases
    // ends on the summary tab instead, as the tests above check.
    p._update_detail_tabs({make_case("A", {{"k", "v"}})});
    EXPECT_EQ(p._tabs->currentIndex(), 1);
    p._tabs->setCurrentIndex(4);
    p._update_detail_tabs({});
    EXPECT_EQ(p._detail_tabs->count(), 0);
    EXPECT_TRUE(p._detail_tabs->isHidden());
    EXPECT_FALSE(p._csv_no_data_label->isHidden());
    // An empty list empties and hides the tabs but leaves the user's current tab alone.
    EXPECT_EQ(p._tabs->currentIndex(), 4);
}

// ---------------------------------------------------------------- run log

TEST_F(ResultPanelTest, LogLevelsChooseColours) {
    // Level names are matched with case, so "error" gets the same light colour as INFO and as a
    // level without a colour of its own.
    const std::vector<std::pair<QString, QString>> levels{
        {"ERROR", "#e74c3c"}, {"WARNING", "#e67e22"}, {"SUCCESS", "#27ae60"},
        {"INFO", "#ecf0f1"},  {"error", "#ecf0f1"},   {"DEBUG", "#ecf0f1"},
    };
    ResultPanel p;
    for (const auto& [level, color] : levels) {
        SCOPED_TRACE(level.toStdString());
        p.append_log("line " + level, level);
        EXPECT_EQ(last_log_color(p), QColor(color));
    }
    p.append_log("default");
    EXPECT_EQ(last_log_color(p), QColor("#ecf0f1"));
    // Six levels and the one line without a level.
    EXPECT_EQ(p._full_log.size(), 7);
    EXPECT_EQ(p._full_log.first(), "line ERROR");  // no level or time stamp stored
}

TEST_F(ResultPanelTest, LogShowsMarkupCharactersLiterally) {
    ResultPanel p;
    p.append_log("a < b && c > d", "ERROR");
    p.append_log("already &lt; escaped");
    p.append_log("<b>not bold</b>");
    p.append_log("tab\there  spaces\nnext");
    // Every call adds one paragraph, so four pieces also prove that the line feed inside the last
    // message did not start a fifth.
    const QStringList shown = p._log_view->toPlainText().split('\n');
    ASSERT_EQ(shown.size(), 4);
    EXPECT_EQ(shown[0], "a < b && c > d");
    EXPECT_EQ(shown[1], "already &lt; escaped");
    EXPECT_EQ(shown[2], "<b>not bold</b>");
    EXPECT_EQ(shown[3], "tab here spaces next");  // rich text folds white space
    // The last block is the fourth message, so the one before it is the line with the literal bold
    // tags.
    EXPECT_FALSE(p._log_view->document()->lastBlock().previous().begin().fragment().charFormat().font().bold());
    // The stored line keeps its tab, double space and line feed. Saving works from this list, not
    // from the folded text of the view.
    EXPECT_EQ(p._full_log[3], "tab\there  spaces\nnext");
}

TEST_F(ResultPanelTest, SavedLogHasExactBytes) {
    QTemporaryDir dir;
    widget_helpers::FakeDialogs fake;
    ResultPanel p;
    p.append_log("a < b && c > d", "ERROR");
    p.append_log("中文 ✓ line");
    p.append_log("tab\tand\nfeed");
    const QString path = dir.filePath("log.txt");
    fake.files.push_back(path);
    // Fixes the folder that the dialog proposes, so the suggested path can be compared exactly.
    // The setting is global and is reset right after the click, before any assertion can leave the
    // test.
    widget_helpers::set_start_folder(dir.path());
    p._save_log_btn->click();
    widget_helpers::set_start_folder(QString());

    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].kind, widget_helpers::DialogKind::SaveFile);
    EXPECT_EQ(fake.calls[0].caption, i18n::T("vellarin.log.dlg_save_title"));
    EXPECT_EQ(fake.calls[0].dir, QDir::toNativeSeparators(dir.filePath("com_output.txt")));
    EXPECT_EQ(fake.calls[0].filter, i18n::T("vellarin.log.filter"));
#ifdef Q_OS_WIN
    const QByteArray eol = "\r\n";
#else
    const QByteArray eol = "\n";
#endif
    // Lines are joined by the platform's line end with none after the last, and a line feed inside
    // a message is converted too. The escapes are the UTF-8 bytes of the second message; no byte
    // order mark comes first.
    const QByteArray expected = QByteArray("a < b && c > d") + eol + "\xe4\xb8\xad\xe6\x96\x87 \xe2\x9c\x93 line" +
                                eol + "tab\tand" + eol + "feed";
    EXPECT_EQ(file_bytes(path), expected);
    EXPECT_EQ(p._full_log.size(), 3);  // a successful save is silent

    p.clear_log();
    fake.files.push_back(path);
    p._save_log();
    // Saving an empty log still writes the file: the three earlier lines are gone and no stray
    // line end remains.
    EXPECT_EQ(file_bytes(path), QByteArray());
    EXPECT_EQ(QFile(path).size(), 0);
}

#ifdef Q_OS_UNIX
TEST_F(ResultPanelTest, SavedLogReplacesTheOldFileInsteadOfWritingIntoIt) {
    QTemporaryDir dir;
    widget_helpers::FakeDialogs fake;
    ResultPanel p;
    const QString path = dir.filePath("log.txt");
    const QByteArray yesterday = "yesterday's log, longer than today's";
    {
        // The inner scope closes the file, so its content is on disk before it is opened again for
        // reading.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(yesterday);
    }
    // The old file, still open, shows whether it was truncated in place.
    QFile old_file(path);
    // On Unix an open file goes on referring to the old data after another file takes over its
    // name. Had the save truncated it in place, the read further down would not return yesterday's
    // text.
    ASSERT_TRUE(old_file.open(QIODevice::ReadOnly));
    p.append_log("today");
    fake.files.push_back(path);
    p._save_log();
    EXPECT_EQ(file_bytes(path), "today");
    EXPECT_EQ(old_file.readAll(), yesterday);
    // Hidden files are listed as well, so a temporary file left behind by the replacement would
    // show up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"log.txt"});
    EXPECT_EQ(p._full_log, QStringList{"today"});
}
#endif

TEST_F(ResultPanelTest, FailedSaveAddsOneErrorLineAndCancelDoesNothing) {
    QTemporaryDir dir;
    widget_helpers::FakeDialogs fake;
    ResultPanel p;
    p.append_log("first");
    p._save_log();  // cancelled: no answer queued
    EXPECT_EQ(p._full_log, QStringList{"first"});

    // The parent folder does not exist, so the file cannot be created and the save fails.
    fake.files.push_back(dir.filePath("missing-folder/log.txt"));
    p._save_log();
    ASSERT_EQ(p._full_log.size(), 2);
    EXPECT_TRUE(p._full_log[1].startsWith(i18n::T("vellarin.report.pdf_fail") + ": "));
    // Longer than the prefix alone, so a reason has to follow the colon. Its wording depends on
    // the system and is not compared.
    EXPECT_GT(p._full_log[1].size(), (i18n::T("vellarin.report.pdf_fail") + ": ").size());
    EXPECT_EQ(last_log_color(p), QColor("#e74c3c"));
    // The failure is reported in the log only, with no warning dialog on top.
    EXPECT_EQ(fake.calls_of(widget_helpers::DialogKind::Warning).size(), 0u);

    const QString good = dir.filePath("log.txt");
    fake.files.push_back(good);
    p._save_log();
    // The error line has become part of the log and is saved with it next time. endsWith can match
    // because no line end follows the last line.
    EXPECT_TRUE(QString::fromUtf8(file_bytes(good)).endsWith(p._full_log[1]));
}

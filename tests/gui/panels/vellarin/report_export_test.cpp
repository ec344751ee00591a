// The PDF report export: its flow through the dialog seam, the record fields
// it writes, and the document read back with poppler.

#include "gui/panels/vellarin/pdf_report.h"
#include "gui/panels/vellarin/run_failure.h"
#include "gui/panels/vellarin/vellarin.h"

#include "gui/i18n/i18n.h"
#include "gui/plotting/canvas.h"
#include "gui/widgets/helpers/dialogs.h"
#include "gui/widgets/helpers/start_folder.h"
#include "pdf_test_tools.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <cstdio>
#include <map>
#include <set>
#include <gtest/gtest.h>

using i18n::T;
using namespace vellarin;
using widget_helpers::DialogKind;

namespace {

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body itself; in a
// helper it would leave just the helper and the test would run on.
#define NEED_POPPLER() \
    if (!pdf_test::have_poppler()) GTEST_SKIP() << "poppler-utils (pdftotext, pdfimages, pdfinfo) not installed"

QString t(const char* key) { return T(QString::fromLatin1(key)); }

// A record with a value for each awkward path: markup characters in a path and a description, a
// 300-character setting, a metric without a value and case fields that are blank or "struct". It
// has no NEXT files and no chart, which the tests rely on for the "0 files" and "no chart" texts.
// The settings table gets n_settings + 1 entries, because LONG_VALUE is added after the loop.
ReportEntry full_record(int n_settings = 6) {
    TextMap settings;
    // Zero-padded to four digits, so 5 becomes key_0005 and the keys sort in the order of their
    // numbers.
    for (int i = 0; i < n_settings; ++i) settings.set(QString("key_%1").arg(i, 4, 10, QChar('0')), QString("v%1").arg(i));
    settings.set("LONG_VALUE", QString(300, QChar('z')));
    ReportConditions cfg{{"exec_mode", "exe"},
                         {"config_file", "/w/a<b & c>d.xlsx"},
                         {"thru_file", "/w/thru.s4p"},
                         {"fext_files", QStringList{"/w/f1.s4p", "/w/f2.s4p", "/w/f3.s4p"}},
                         {"excel_settings", QVariant::fromValue(settings)}};
    QList<OverrideDetail> details{{{"var", "A_v"}, {"override_val", "0.45"}, {"excel_val", "0.4"}, {"unit", "V"},
                                   {"desc", "发送幅度 <peak>"}}};
    cfg.set("override_details", QVariant::fromValue(details));
    // 1e-05 and 12.5 check number formatting, and the empty DER value must come out as "None".
    // odd_key is a name with no expectation attached.
    venmora::MetricResults metrics{{"VEO", 12.5}, {"COM", 3.0}, {"DER", std::nullopt}, {"causality_dB", 1e-05}, {"odd_key", 2.0}};
    ReportResults res{{"COM", 3.0}, {"pass", true}, {"all_metrics", QVariant::fromValue(metrics)}};
    // " struct " has blanks around it, so the report has to trim before comparing. Case 2 lacks
    // most of the fields that Case 1 has, which leaves gaps in the table that covers both.
    CaseList cases{{"Case 1", {{"COM_dB", "3.1"}, {"ERL", " struct "}, {"VEO_mV", ""}, {"zeta", "  "}, {"alpha", "1"}}},
                   {"Case 2", {{"COM_dB", "-0.01"}}}};
    return {{"timestamp", "2024-05-01 12:00:03"}, {"elapsed", "1 分 3 秒"}, {"exit_code", 0},
            {"config", QVariant::fromValue(cfg)}, {"results", QVariant::fromValue(res)},
            {"cases", QVariant::fromValue(cases)}};
}

// Members are destroyed in reverse order, so the panel goes first, while the fake dialogs and the
// temporary folder still exist. The fake is not handed to the panel; merely existing is enough for
// it to receive the dialog calls. SetUp runs after the panel is built, so the panel gets its
// Chinese texts through a language change or finds them already set.
class ReportExportTest : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_language("zh"); }
    widget_helpers::FakeDialogs fake;
    QTemporaryDir dir;
    ResultPanel panel;
    QString path(const QString& name = "report.pdf") const { return dir.filePath(name); }
};

// The two calls differ in their path: without one, as from the button, the user is told that there
// is nothing to export; with one, the export returns quietly.
TEST_F(ReportExportTest, NoRecordTellsOrStaysSilent) {
    panel._export_pdf();
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].kind, DialogKind::Information);
    EXPECT_EQ(fake.calls[0].caption, t("vellarin.report.export_pdf_title"));
    EXPECT_EQ(fake.calls[0].text, t("vellarin.report.no_data"));
    panel._export_pdf(false, path());
    // Still the one call from before: the second export opened no dialog.
    EXPECT_EQ(fake.calls.size(), 1u);
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_TRUE(panel._full_log.isEmpty());
}

TEST_F(ReportExportTest, SaveDialogAndItsCancel) {
    // An empty record is enough to get past the "no data" message and reach the save dialog.
    panel.add_report_entry({});
    widget_helpers::set_start_folder(dir.path());
    panel._export_pdf(true);  // the button's checked flag: no path, so the dialog asks
    // The start folder is set through a free function and not on the panel, so it is cleared at
    // once, before an ASSERT can leave the test early and pass the folder on to later tests.
    widget_helpers::set_start_folder(QString());
    const auto saves = fake.calls_of(DialogKind::SaveFile);
    // No file was queued in the fake, and it answers such a save dialog as if the user had
    // cancelled.
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].caption, t("vellarin.report.export_pdf_title"));
    // In the start folder, never in the working folder.
    EXPECT_EQ(saves[0].dir, QDir::toNativeSeparators(path("com_report.pdf")));
    EXPECT_EQ(saves[0].filter, t("vellarin.report.pdf_filter"));
    EXPECT_EQ(fake.calls.size(), 1u);  // cancelled: no message
    EXPECT_TRUE(panel._full_log.isEmpty());
    // Nothing was captured before the path was known.
    EXPECT_FALSE(panel._report_entries.back().contains("markers"));
    EXPECT_FALSE(panel._report_entries.back().contains("chart_png"));

    // A queued path is the answer to the next save dialog, so the same call now goes through to
    // the file.
    fake.files.push_back(path("chosen.pdf"));
    panel._export_pdf();
    EXPECT_TRUE(QFile::exists(path("chosen.pdf")));
}

// Exports one record without a chart and looks for its texts in the PDF, which covers glyph
// mapping for Chinese and Latin text as well as the wording.
TEST_F(ReportExportTest, DocumentTextsInBothScripts) {
    NEED_POPPLER();
    panel.add_report_entry(full_record());
    panel._export_pdf(false, path());
    ASSERT_TRUE(QFile::exists(path()));
    const QString saved = T("vellarin.report.pdf_saved", {{"path", path()}});
    // value(0) gives an empty string when the log is empty, so a missing line fails the comparison
    // instead of reading out of range.
    EXPECT_EQ(panel._full_log.value(0), ">>> " + saved);
    const auto infos = fake.calls_of(DialogKind::Information);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].text, saved);

    const QString text = pdf_test::text(path());
    // Each entry has to appear unbroken in the extracted text. COM 3.0 is expected with a sign and
    // four decimals, while the metrics 12.5 and 1e-05 keep their short form. "3 files" comes from
    // the FEXT list and "0 files" from the NEXT list that the record lacks.
    const QStringList wanted{
        t("vellarin.report.pdf_title"),
        "IEEE 802.3 Channel Operating Margin",
        T("vellarin.report.run_n", {{"n", "1"}}) + " — 2024-05-01 12:00:03",
        "+3.0000 dB",
        "PASS",
        "1e-05",  // metric values in their shortest form
        "12.5",
        "None",
        t("venmora.causality_dB"),
        "/w/a<b & c>d.xlsx",  // escaped, printed as typed
        "发送幅度 <peak>",
        T("vellarin.report.n_files", {{"n", "3"}}),
        "/w/f3.s4p",
        T("vellarin.report.n_files", {{"n", "0"}}),
        t("vellarin.report.excel_cfg_settings") + " (COM_Settings)",
        "key_0005",
        "COM (dB)",
        "-0.01",
        "—",
        t("vellarin.report.case_detail") + ": Case 1",
        t("vellarin.report.chart_section_mag"),
        t("vellarin.report.chart_none"),
        t("vellarin.report.pdf_title") + " — IEEE Std 802.3 Annex 93A/178A",
    };
    for (const QString& w : wanted) EXPECT_TRUE(text.contains(w)) << w.toStdString() << "\n" << text.left(600).toStdString();
    // pdftotext drops the blanks between CJK and Latin glyphs; the page shows them.
    EXPECT_TRUE(pdf_test::squeeze(text).contains("1分3秒"));
    EXPECT_TRUE(pdf_test::squeeze(text).contains(QString(300, QChar('z'))));  // long value in full
    // Case fields: blank and "struct" values are left out.
    const QString cases_page = pdf_test::text(path(), 3);
    // Page 3 follows the run sections and the settings. Finding "alpha" first proves that this is
    // the page with the case details; otherwise the missing "zeta" would also pass on an empty or
    // wrong page.
    EXPECT_TRUE(cases_page.contains("alpha"));
    EXPECT_FALSE(cases_page.contains("zeta"));
    // Metric order: character code order, upper case first.
    const int com_at = text.indexOf(t("venmora.COM") + "\n");
    EXPECT_LT(text.indexOf(t("venmora.VEO")), text.indexOf(t("venmora.causality_dB")));
    // The line break in the search text makes the label end its line, so a longer text that merely
    // starts with it does not count. indexOf gives -1 when there is no such line.
    EXPECT_GE(com_at, 0);
    // Pages: run sections, settings, cases, two chart pages.
    EXPECT_EQ(pdf_test::pages(path()), 5);
    // Nothing was drawn on the panel and the record has no image bytes, so the two chart pages
    // hold text alone.
    EXPECT_TRUE(pdf_test::images(path()).isEmpty());
}

// Compares two exports that differ just in their number of settings: 7 entries against 601.
TEST_F(ReportExportTest, PageCountGrowsWithLongSettingTables) {
    NEED_POPPLER();
    panel.add_report_entry(full_record(6));
    panel._export_pdf(false, path("short.pdf"));
    // Without this the second file would also hold the short record, and its extra pages would
    // come from that record instead of the longer table.
    panel.clear_report();
    panel.add_report_entry(full_record(600));
    panel._export_pdf(false, path("long.pdf"));
    const int short_pages = pdf_test::pages(path("short.pdf"));
    const int long_pages = pdf_test::pages(path("long.pdf"));
    EXPECT_GE(long_pages, short_pages + 3);
    const QString text = pdf_test::text(path("long.pdf"));
    // The first, the two middle and the last of the 600 keys: rows lost at a page break or at the
    // end of the table would show up here.
    for (int i : {0, 299, 300, 599}) EXPECT_TRUE(text.contains(QString("key_%1").arg(i, 4, 10, QChar('0')))) << i;
}

// Two records go into one file: an older one with ready-made images and markers, and a newest one
// whose images must be taken from the chart on the panel during the export.
TEST_F(ReportExportTest, ChartImagesOfEveryRecordAndTheMarkerTable) {
    NEED_POPPLER();
    const QString sp = QString(VANTREL_SOURCE_DIR) + "/resources/Sparameters/";
    ReportEntry older = full_record();
    older.set("chart_png", pdf_test::png(800, 600));
    // At the full width of 170 mm this image would be 238 mm high (170 * 1400 / 1000), above the
    // 220 mm limit, so it is narrowed to about 157 mm.
    older.set("chart_png_phase", pdf_test::png(1000, 1400));  // tall: 220 mm high
    // The numbers show the rounding: frequencies get four decimals (1.0 becomes 1.0000) and values
    // two (-24.0123 becomes -24.01). The second marker has no file label.
    older.set("markers", QVariant::fromValue(MarkerList{{"SDD21 (dB)", "thru", 26.5625, -24.0123}, {"SDD11", "", 1.0, 2.0}}));
    panel.add_report_entry(older);
    panel.add_report_entry(full_record());
    panel.plot_s4p(sp + "backplane_thru.s4p", QStringList{sp + "backplane_fext1.s4p"}, QStringList{sp + "backplane_next1.s4p"});
    // The combo box signals the change within this call, so the mode can be checked on the next
    // line. The export then has to draw the magnitude chart, which is not on screen, and switch
    // back.
    panel._combo_metric->setCurrentIndex(1);  // the user looks at the phase
    ASSERT_EQ(panel._chart_metric_mode, "phase");
    panel._export_pdf(false, path());
    ASSERT_TRUE(QFile::exists(path()));

    // The chart is back in the user's mode; the newest record holds both images.
    EXPECT_EQ(panel._chart_metric_mode, "phase");
    EXPECT_EQ(panel._combo_metric->currentIndex(), 1);
    const ReportEntry& newest = panel._report_entries.back();
    const auto mag = record_bytes(newest, "chart_png");
    const auto phase = record_bytes(newest, "chart_png_phase");
    // Both must hold a value before they are dereferenced below. Differing bytes then show that
    // the mode really changed between the two captures.
    ASSERT_TRUE(mag && phase);
    EXPECT_NE(*mag, *phase);
    // The older record keeps its own images.
    EXPECT_EQ(record_bytes(panel._report_entries.front(), "chart_png"), pdf_test::png(800, 600));

    const QList<QSize> imgs = pdf_test::images(path());
    // An ASSERT, because the next lines index into the list. The order is record by record,
    // magnitude before phase.
    ASSERT_EQ(imgs.size(), 4);
    EXPECT_EQ(imgs[0], QSize(800, 600));
    EXPECT_EQ(imgs[1], QSize(1000, 1400));
    // The size of a captured chart depends on the panel, so the expected size is read from the
    // stored bytes instead of being written here.
    EXPECT_EQ(imgs[2], pdf::image_pixel_size(*mag));
    EXPECT_EQ(imgs[3], pdf::image_pixel_size(*phase));
    const QString text = pdf_test::text(path());
    for (const char* w : {"Freq (GHz)", "Mag (dB)", "26.5625", "-24.01", "1.0000", "2.00"})
        EXPECT_TRUE(text.contains(w)) << w;
    // Two records: one separator; each record's settings and cases on their own pages.
    EXPECT_EQ(pdf_test::pages(path()), 10);
}

// The demo channel drawn on the panel, with one marker on the SDD21 subplot.
void draw_demo_chart(ResultPanel& panel) {
    const QString sp = QString(VANTREL_SOURCE_DIR) + "/resources/Sparameters/";
    panel.plot_s4p(sp + "backplane_thru.s4p", QStringList{sp + "backplane_fext1.s4p"});
    // front() needs at least one subplot, which the plot call above supplies.
    panel._add_marker(panel._fig->panels().front(), 10.0, -10.0);
}

// Counts the canvas's drawn signals to show what an export costs: nothing when the dialog is
// cancelled, two redraws when it goes through.
TEST_F(ReportExportTest, EachImageIsRenderedOnceAfterThePathIsChosen) {
    panel.add_report_entry(full_record());
    draw_demo_chart(panel);
    // Created after the demo chart is drawn, so its count starts at 0 for the export.
    QSignalSpy draws(panel._canvas, &plotting::Canvas::drawn);
    panel._export_pdf();  // dialog cancelled
    EXPECT_EQ(draws.count(), 0);
    EXPECT_FALSE(panel._report_entries.back().contains("chart_png"));

    // The mode on screen is rendered as it stands; the other is drawn once,
    // then the chart is drawn back in the user's mode: two draws, not three.
    panel._export_pdf(false, path());
    EXPECT_EQ(draws.count(), 2);
    const ReportEntry& r = panel._report_entries.back();
    ASSERT_TRUE(record_bytes(r, "chart_png") && record_bytes(r, "chart_png_phase"));
    EXPECT_NE(*record_bytes(r, "chart_png"), *record_bytes(r, "chart_png_phase"));
    // The markers are stored with the mode they were set in, since their values are dB in one mode
    // and degrees in the other.
    EXPECT_EQ(record_text(r, "markers_mode"), "mag");
    EXPECT_EQ(record_markers(r, "markers").size(), 1);
    EXPECT_EQ(panel._chart_metric_mode, "mag");
    // Drawing the other mode and coming back must not cost the user the marker on the panel.
    EXPECT_EQ(panel._markers.size(), 1u);
    // The report tree says the newest record now holds its chart.
    QStringList status;
    // Walks the whole tree and collects every status row, so the comparison below also proves that
    // there is exactly one.
    for (QTreeWidgetItemIterator it(panel._report_tree); *it; ++it)
        if ((*it)->text(0) == t("vellarin.report.chart_status")) status << (*it)->text(1);
    EXPECT_EQ(status, QStringList{t("vellarin.report.chart_captured")});
}

// The unit in the marker table must follow the mode the marker was set in, although the export
// draws the chart in both modes.
TEST_F(ReportExportTest, PhaseModeMarkerTableSaysDegrees) {
    NEED_POPPLER();
    panel.add_report_entry(full_record());
    draw_demo_chart(panel);
    panel._combo_metric->setCurrentIndex(1);
    panel._add_marker(panel._fig->panels().front(), 10.0, 0.0);
    // The first marker must read in degrees: the dB marker from draw_demo_chart may not stay in
    // front with its old unit after the switch.
    ASSERT_TRUE(panel._markers.front()->ann->text().endsWith(QString::fromUtf8("\u00B0")));
    panel._export_pdf(false, path());
    ASSERT_TRUE(QFile::exists(path()));
    EXPECT_EQ(panel._chart_metric_mode, "phase");
    EXPECT_EQ(panel._combo_metric->currentIndex(), 1);
    const QString text = pdf_test::text(path());
    // The last match is taken, so an earlier mention of the same heading cannot be mistaken for
    // the table.
    const int at = text.lastIndexOf(t("vellarin.report.marker_info"));
    ASSERT_GE(at, 0);
    // Cut from the heading to the next report title, which the page footer repeats. Other parts of
    // the report do say "dB", as in "COM (dB)", and would upset the last check below.
    const QString table = text.mid(at, text.indexOf(t("vellarin.report.pdf_title"), at) - at);
    EXPECT_TRUE(table.contains("Phase (deg)")) << table.toStdString();
    EXPECT_TRUE(table.contains("(deg)"));  // the phase-mode subplot title
    EXPECT_FALSE(table.contains("dB")) << table.toStdString();
}

// A chart from an earlier run must not end up in the record of a later run whose own chart could
// not be drawn.
TEST_F(ReportExportTest, ExportAfterAFailedDrawingAndALanguageChangeHasNoChart) {
    NEED_POPPLER();
    panel.add_report_entry(full_record());
    draw_demo_chart(panel);
    panel._export_pdf(false, path("first.pdf"));
    // Confirms that the first export did store an image; without one there would be nothing old to
    // leak into the next record.
    ASSERT_TRUE(record_bytes(panel._report_entries.back(), "chart_png"));

    // A workbook names a port the thru lacks: the chart cannot be drawn.
    panel.set_port_order({1, 2, 3, 7});
    // Added before the failing draw, so this is the record the next export fills.
    panel.add_report_entry(full_record());
    draw_demo_chart(panel);
    i18n::set_language("en");  // redraws the failed chart: nothing may leave the slot
    fake.calls.clear();
    // Emptied so that the single log line checked below is the one from the second export, without
    // lines left by the first export or the failed draw.
    panel._full_log.clear();
    panel._export_pdf(false, path());
    ASSERT_TRUE(QFile::exists(path()));
    const ReportEntry& r = panel._report_entries.back();
    EXPECT_FALSE(record_bytes(r, "chart_png"));
    EXPECT_FALSE(record_bytes(r, "chart_png_phase"));
    ASSERT_EQ(panel._full_log.size(), 1);
    EXPECT_TRUE(panel._full_log[0].startsWith(">>> " + T("vellarin.report.pdf_saved", {{"path", path()}})));
    EXPECT_EQ(fake.calls_of(DialogKind::Warning).size(), 0u);
    // The new record's chart pages say there is no chart; the older one keeps its images.
    EXPECT_TRUE(pdf_test::text(path()).contains(t("vellarin.report.chart_none")));
    // Both are the magnitude and phase images of the older record; a third would mean that an old
    // chart was put into the new one.
    EXPECT_EQ(pdf_test::images(path()).size(), 2);
}

// The same rule as in the test before, with a thru file that does not exist. The result is read
// from the record, so poppler is not needed.
TEST_F(ReportExportTest, ExportAfterAnUnreadableThruDoesNotReuseThePreviousChart) {
    panel.add_report_entry(full_record());
    draw_demo_chart(panel);
    panel._export_pdf(false, path("first.pdf"));
    panel.add_report_entry(full_record());
    panel.plot_s4p(dir.filePath("gone.s4p"));
    panel._export_pdf(false, path());
    ASSERT_TRUE(QFile::exists(path()));
    EXPECT_FALSE(record_bytes(panel._report_entries.back(), "chart_png"));
    EXPECT_FALSE(record_bytes(panel._report_entries.back(), "chart_png_phase"));
    // The marker set on the previous chart must not carry over either.
    EXPECT_TRUE(record_markers(panel._report_entries.back(), "markers").isEmpty());
}

// A failure while drawing one mode costs that image alone; the PDF is still written with the other
// one.
TEST_F(ReportExportTest, ARedrawThatThrowsLeavesTheImageOutAndTheExportGoesOn) {
    panel.add_report_entry(full_record());
    draw_demo_chart(panel);
    // The magnitude chart is already on screen and can be captured without these arguments. The
    // phase chart has to be drawn from them, and that is where the missing network is noticed.
    panel._last_draw_args->nw = nullptr;  // the redraw for the other mode throws
    panel._export_pdf(false, path());
    ASSERT_TRUE(QFile::exists(path()));
    const ReportEntry& r = panel._report_entries.back();
    EXPECT_TRUE(record_bytes(r, "chart_png"));  // the chart as it was shown
    EXPECT_FALSE(record_bytes(r, "chart_png_phase"));
    // One line for the failed redraw and one for the saved file, in that order.
    ASSERT_EQ(panel._full_log.size(), 2);
    EXPECT_TRUE(panel._full_log[0].contains("no thru network to draw"));
    EXPECT_TRUE(panel._full_log[1].startsWith(">>> " + T("vellarin.report.pdf_saved", {{"path", path()}})));
}

// Resident memory of this process in MB (Linux); 0 where it cannot be read.
double rss_mb() {
    // The second field of statm is the resident size in memory pages. With pages of 4096 bytes,
    // 25600 pages give 100 MB.
    QFile f("/proc/self/statm");
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

// Repeats one export twenty times in one process and compares the memory after the first with that
// after the last. It needs a real CJK font file, so it is skipped where that is not installed.
TEST_F(ReportExportTest, TwentyExportsWithACjkFontKeepTheMemoryFlat) {
    const QString wqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
    if (!QFile::exists(wqy)) GTEST_SKIP() << "fonts-wqy-microhei not installed";
    if (rss_mb() <= 0) GTEST_SKIP() << "no /proc/self/statm";
    QTemporaryDir windir;
    ASSERT_TRUE(QDir().mkpath(windir.filePath("Fonts")));
    ASSERT_TRUE(QFile::copy(wqy, windir.filePath("Fonts/msyh.ttc")));
    const QByteArray old = qgetenv("WINDIR");
    // Kept apart from the value, because qgetenv gives an empty array both for an unset variable
    // and for an empty one.
    const bool had = qEnvironmentVariableIsSet("WINDIR");
    qputenv("WINDIR", windir.path().toLocal8Bit());
    panel.add_report_entry(full_record());
    panel._export_pdf(false, path());
    // Measured after one export, so the one-time cost of loading the font and setting up the PDF
    // code is not counted as growth.
    const double first = rss_mb();
    // Nineteen more exports. At the 10 MB a time named below they would add about 190 MB, far
    // above the limit of 20.
    for (int i = 1; i < 20; ++i) panel._export_pdf(false, path());
    const double last = rss_mb();
    // Put back before the checks, so the environment is restored whatever they find.
    if (had) qputenv("WINDIR", old); else qunsetenv("WINDIR");
    std::printf("resident memory after export 1: %.1f MB, after export 20: %.1f MB (%+.1f MB)\n", first, last,
                last - first);
    // Adding the 5 MB font file again at every export grew it by about 10 MB each time.
    EXPECT_LT(last - first, 20.0);
    EXPECT_EQ(panel._full_log.size(), 20);
}

// Bytes that are no image must not stop the document: the chart page carries an error text and the
// export still counts as a success.
TEST_F(ReportExportTest, UnreadableChartBytesGiveAFailureLineOnly) {
    NEED_POPPLER();
    ReportEntry r = full_record();
    r.set("chart_png", QByteArray("not a png"));
    panel.add_report_entry(r);
    // A newer record makes the damaged one an older record, which keeps its stored bytes during an
    // export.
    panel.add_report_entry({});
    panel._export_pdf(false, path());
    ASSERT_TRUE(QFile::exists(path()));
    const QString text = pdf_test::text(path());
    EXPECT_TRUE(text.contains(t("vellarin.report.pdf_fail") + ": cannot read image"));
    // The footer text shows that pages were still completed around the error.
    EXPECT_TRUE(text.contains("IEEE Std 802.3 Annex 93A/178A"));
    // That is the line for the saved file; the unreadable image is reported in the document and
    // not in the log.
    EXPECT_EQ(panel._full_log.size(), 1);
}

// Any failure to write has to show up twice with the same reason: as a log line and as a warning
// dialog.
TEST_F(ReportExportTest, UnwritablePathLogsTheErrorAndWarns) {
    panel.add_report_entry(full_record());
    // The second path is an empty string passed on purpose. It counts as a given path and fails,
    // whereas leaving the argument out opens the save dialog.
    const std::vector<QString> bad{dir.filePath("missing/folder/r.pdf"), QString()};
    for (const QString& p : bad) {
        SCOPED_TRACE(p.toStdString());
        fake.calls.clear();
        // Log and dialog calls are emptied in each round, so the counts of one belong to that path
        // alone.
        panel._full_log.clear();
        panel._export_pdf(false, p);
        ASSERT_EQ(panel._full_log.size(), 1);
        EXPECT_TRUE(panel._full_log[0].startsWith(">>> " + t("vellarin.report.pdf_fail") + ": ")) << panel._full_log[0].toStdString();
        const auto warns = fake.calls_of(DialogKind::Warning);
        ASSERT_EQ(warns.size(), 1u);
        EXPECT_EQ(warns[0].caption, t("vellarin.report.pdf_fail"));
        // The reason is whatever follows the fixed prefix in the log. Its wording is left open,
        // but the dialog has to repeat it exactly.
        const QString err = panel._full_log[0].mid(QString(">>> " + t("vellarin.report.pdf_fail") + ": ").size());
        EXPECT_EQ(warns[0].text, T("vellarin.report.pdf_fail_msg", {{"err", err}}));
        EXPECT_TRUE(fake.calls_of(DialogKind::Information).empty());
        EXPECT_TRUE(fake.calls_of(DialogKind::SaveFile).empty());
    }
    // A failed export keeps the record, so the user can try again with another path.
    EXPECT_EQ(panel._report_entries.size(), 1u);
}

// Short pairs are laid out two to a row, with the first half on the left and the second half on
// the right; long values get a table of their own. No panel or PDF file is needed, and the labels
// are compared through t(), so the language left by an earlier test does not matter.
TEST(ReportStoryTest, HybridTableLayout) {
    const ReportStory s(ReportFonts{});
    auto pairs = [](int n) {
        std::vector<std::pair<QString, QString>> out;
        for (int i = 0; i < n; ++i) out.emplace_back(QString("p%1").arg(i), QString("v%1").arg(i));
        return out;
    };
    // No pairs give no table at all, not one with a header alone.
    EXPECT_TRUE(s._build_hybrid_table({}).empty());
    // Five short pairs: (p0, p3), (p1, p4), (p2, empty).
    auto five = s._build_hybrid_table(pairs(5));
    ASSERT_EQ(five.size(), 1u);
    // One header row and three rows for five pairs, the half being rounded up.
    ASSERT_EQ(five[0].rows.size(), 4u);
    EXPECT_EQ(five[0].rows[0][0].text, t("vellarin.report.param"));
    EXPECT_EQ(five[0].rows[0][3].text, t("vellarin.report.value"));
    EXPECT_EQ(five[0].rows[1][0].text + five[0].rows[1][2].text, "p0p3");
    EXPECT_EQ(five[0].rows[2][0].text + five[0].rows[2][2].text, "p1p4");
    // Joining the texts also checks that the unused right half of the last row is empty.
    EXPECT_EQ(five[0].rows[3][0].text + five[0].rows[3][2].text + five[0].rows[3][3].text, "p2");
    EXPECT_EQ(five[0].col_widths, std::vector<double>(4, s.page_w / 4));
    // 120 characters are short, 121 long; characters, not UTF-16 units.
    const QString clef = QString::fromUtf8("𝄞");
    // The clef takes two UTF-16 units, so the value of "c" has a size() of 240 but is 120
    // characters long and must still count as short.
    std::vector<std::pair<QString, QString>> mixed{{"a", QString(121, 'x')}, {"b", QString(120, 'x')},
                                                   {"c", clef.repeated(120)}, {"d", QString(500, 'y')}};
    // The pair given here replaces the header of the long table; the short table comes first in
    // the result.
    auto two = s._build_hybrid_table(mixed, std::pair<QString, QString>{"F", "V"});
    ASSERT_EQ(two.size(), 2u);
    ASSERT_EQ(two[0].rows.size(), 2u);  // b, c
    EXPECT_EQ(two[0].rows[1][0].text + two[0].rows[1][2].text, "bc");
    // Long pairs keep their input order, although "b" and "c" between them went to the other
    // table.
    ASSERT_EQ(two[1].rows.size(), 3u);  // header, a, d
    EXPECT_EQ(two[1].rows[0][0].text, "F");
    EXPECT_EQ(two[1].rows[1][0].text + two[1].rows[2][0].text, "ad");
    EXPECT_EQ(two[1].rows[2][1].style.name, "RptCellWrap");
    EXPECT_TRUE(two[1].split_in_row);
    EXPECT_FALSE(two[0].split_in_row);
}

// Checks the table building blocks without writing a PDF: the style commands, the escaping of cell
// text and the colour of COM values at and around zero.
TEST(ReportStoryTest, TableStyleCellTextAndCaseColours) {
    const ReportStory s(ReportFonts{});
    EXPECT_EQ(s._tbl_style().size(), 13u);
    EXPECT_EQ(s._tbl_style(false).size(), 9u);
    // The command at index 8 starts at row 1 under a header and at row 0 without one, so a header
    // row stays out of its range.
    EXPECT_EQ(s._tbl_style(false)[8].from.row, 0);
    EXPECT_EQ(s._tbl_style(true)[8].from.row, 1);
    // The ampersand must be escaped before the angle brackets: done afterwards, "&lt;" would turn
    // into "&amp;lt;".
    EXPECT_EQ(s._p("a<b & c>d").text, "a&lt;b &amp; c&gt;d");
    EXPECT_EQ(s._p("a<b & c>d").style.name, "RptCell");
    EXPECT_EQ(s._p("3", s.s_cell_b).style.name, "RptCellB");

    // The COM values are the edge cases for the colours: zero passes, "n/a" is no number, and "
    // -0.01 " has to be trimmed and then fails. The "struct" field in c4 must be shown as a dash.
    CaseList cases{{"c1", {{"COM_dB", "0"}}}, {"c2", {{"COM_dB", "n/a"}}}, {"c3", {{"COM_dB", " -0.01 "}}},
                   {"c4", {{"COM_dB", "0.0"}, {"DER_thresh", "struct"}}}};
    pdf::Story story;
    s.add_case_sections(story, {{"cases", QVariant::fromValue(cases)}});
    const pdf::Table* table = nullptr;
    // The story mixes several kinds of element; the first table in it is the one with a row per
    // case.
    for (const auto& e : story)
        if (const auto* tb = std::get_if<pdf::Table>(&e)) { table = tb; break; }
    ASSERT_NE(table, nullptr);
    // Row 0 is the header, so row 4 is c4 and column 5 holds its DER_thresh.
    EXPECT_EQ(table->rows[4][5].text, "—");
    EXPECT_EQ(table->rows[1][5].text, "—");  // absent field
    std::map<int, QColor> colour;
    // Takes the text colours of the COM column below the header. A later command for the same row
    // replaces an earlier one in the map.
    for (const auto& c : table->style)
        if (c.kind == pdf::Cmd::TextColor && c.from.col == 1 && c.from.row > 0) colour[c.from.row] = c.color;
    // Row 2 is missing on purpose: a value that is no number gets no colour.
    EXPECT_EQ(colour, (std::map<int, QColor>{{1, QColor("#27ae60")}, {3, QColor("#e74c3c")}, {4, QColor("#27ae60")}}));
}

// The case table's COM colours follow the run's threshold; a run that did not
// end soundly has no pass colour and its failed cases' labels stand out.
TEST(ReportStoryTest, CaseColoursFollowTheThresholdAndTheRunsEnd) {
    const ReportStory s(ReportFonts{});
    const CaseList cases{{"Case 1", {{"COM_dB", "3.2514"}}}, {"Case 2", {{"COM_dB", "1.7276"}}},
                         {"Case 3", {{"COM_dB", "-0.5"}}}};
    RunFailure failed;
    failed.exit_code = -1;
    // Case number 2 ended with exit code 2 and has no reason text.
    failed.cases = {{2, 2, std::nullopt}};
    const QColor pass(PASS_COLOR), fail(FAIL_COLOR), pend(PEND_COLOR);
    // With no threshold kept, zero is the limit, so 1.7276 passes. With 3.0 it fails while 3.2514
    // still passes. After a failure, values that would have passed get the pending colour and
    // those below the limit stay failed. A failure held as plain text names no case, so no label
    // is marked.
    const struct {
        const char* what;
        ReportResults results;
        std::map<int, QColor> com;
        std::set<int> marked;
    } runs[] = {
        {"no threshold kept", {}, {{1, pass}, {2, pass}, {3, fail}}, {}},
        {"threshold 3 dB", {{"threshold", 3.0}}, {{1, pass}, {2, fail}, {3, fail}}, {}},
        {"failed case 2", {{"threshold", 3.0}, {"failure", run_failure_value(failed)}}, {{1, pend}, {2, fail}, {3, fail}}, {2}},
        {"failure as text", {{"failure", QStringLiteral("运行失败")}}, {{1, pend}, {2, pend}, {3, fail}}, {}},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.what);
        pdf::Story story;
        s.add_case_sections(story, {{"cases", QVariant::fromValue(cases)}, {"results", QVariant::fromValue(r.results)}});
        const pdf::Table* table = nullptr;
        for (const auto& e : story)
            if (const auto* tb = std::get_if<pdf::Table>(&e)) { table = tb; break; }
        ASSERT_NE(table, nullptr);
        std::map<int, QColor> com;
        std::set<int> marked;
        for (const auto& c : table->style) {
            // Row 0 is the header, whose own text colour would otherwise end up in the results.
            if (c.kind != pdf::Cmd::TextColor || c.from.row == 0) continue;
            if (c.from.col == 1) com[c.from.row] = c.color;
            // Column 0 is the case label. Only the failure colour counts here, so a label with an
            // ordinary colour is not taken as marked.
            if (c.from.col == 0 && c.color == fail) marked.insert(c.from.row);
        }
        EXPECT_EQ(com, r.com);
        EXPECT_EQ(marked, r.marked);
    }
}

// An image is scaled to fit 170 by 220 mm. 400 x 100 fills the width and becomes 42.5 mm high. 100
// x 200 would be 340 mm high at that width, so the height limit decides and the width is 110 mm.
// The 10 x 10 image shows that small ones are enlarged too.
TEST(ReportStoryTest, ChartPlacementKeepsProportions) {
    const ReportStory s(ReportFonts{});
    struct Case {
        int w, h;
        double want_w, want_h;
    };
    for (const Case& c : {Case{400, 100, 170 * pdf::MM, 42.5 * pdf::MM}, Case{100, 200, 110 * pdf::MM, 220 * pdf::MM},
                          Case{10, 10, 170 * pdf::MM, 170 * pdf::MM}}) {
        pdf::Story story;
        s._embed_chart(story, pdf_test::png(c.w, c.h), "vellarin.report.chart_section_mag");
        ASSERT_EQ(story.size(), 3u);
        // The image is the third element; std::get throws if something else stands there, such as
        // the error text.
        const auto& img = std::get<pdf::Image>(story[2]);
        EXPECT_NEAR(img.width, c.want_w, 1e-9);
        EXPECT_NEAR(img.height, c.want_h, 1e-9);
    }
    pdf::Story none;
    s._embed_chart(none, QByteArray(), "vellarin.report.chart_section_phase");
    // Without image bytes the story gets the same number of elements, with a note in the image's
    // place.
    ASSERT_EQ(none.size(), 3u);
    EXPECT_EQ(std::get<pdf::Paragraph>(none[2]).text, t("vellarin.report.chart_none"));
}

// Tries the font lookup on made-up font folders, then the lookup of the folder itself through
// WINDIR.
TEST(ReportFontsTest, CandidatesInTheFontsFolder) {
    const QString wqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
    if (!QFile::exists(wqy)) GTEST_SKIP() << "fonts-wqy-microhei not installed";
    struct Case {
        std::vector<std::pair<QString, bool>> files;  // name, real font (else junk)
        QString fn, fn_b;
    };
    // No file at all gives the Helvetica pair. msyh without its bold file serves as its own bold,
    // but a bold file that is there and unreadable gives Helvetica-Bold instead. simhei alone
    // fills both names, and it is also the next choice when msyh is junk.
    const std::vector<Case> cases{
        {{}, "Helvetica", "Helvetica-Bold"},
        {{{"msyh.ttc", true}}, "CJK", "CJK"},
        {{{"msyh.ttc", true}, {"msyhbd.ttc", true}}, "CJK", "CJK-B"},
        {{{"simhei.ttf", true}}, "CJK", "CJK-B"},
        {{{"msyh.ttc", false}, {"simhei.ttf", true}}, "CJK", "CJK-B"},
        {{{"msyh.ttc", true}, {"msyhbd.ttc", false}}, "CJK", "Helvetica-Bold"},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so files from the one before cannot be found.
        QTemporaryDir dir;
        QStringList names;
        for (const auto& [name, real] : c.files) {
            names << name;
            // The same real font stands in under each name, so the outcome depends on the file
            // name and on whether the file can be read.
            if (real) {
                ASSERT_TRUE(QFile::copy(wqy, dir.filePath(name)));
            } else {
                // The file is closed at the end of this block, so the junk is on disk before the
                // fonts are registered.
                QFile f(dir.filePath(name));
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("junk");
            }
        }
        SCOPED_TRACE(names.join(",").toStdString());
        const ReportFonts f = register_report_fonts(dir.path());
        EXPECT_EQ(f.fn, c.fn);
        EXPECT_EQ(f.fn_b, c.fn_b);
    }
    const QByteArray old = qgetenv("WINDIR");
    const bool had = qEnvironmentVariableIsSet("WINDIR");
    // Without the variable the usual Windows path is the fallback.
    qunsetenv("WINDIR");
    EXPECT_TRUE(windows_fonts_dir().startsWith("C:\\Windows"));
    EXPECT_TRUE(windows_fonts_dir().endsWith("Fonts"));
    qputenv("WINDIR", "/opt/win");
    EXPECT_EQ(windows_fonts_dir(), "/opt/win/Fonts");
    if (had) qputenv("WINDIR", old); else qunsetenv("WINDIR");
}

}  // namespace

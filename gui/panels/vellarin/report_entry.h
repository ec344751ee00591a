#pragma once
// The run record of the report and its parts.
//
// A record is a map of text keys to values; every key is optional and every
// reader takes a default for an absent key. Keys that no reader knows stay in
// the map without effect. "None" is an invalid QVariant (QVariant{}) or one
// holding std::nullptr_t; is_none tells both.
//
// What the host puts into the record of one run (add_report_entry):
//   "timestamp"  QString                 when the run took place
//   "elapsed"    int                     the run's total time in whole seconds,
//                                        worded when shown (a text is shown as it is)
//   "exit_code"  int                     the runner's exit code
//   "config"     ReportConditions        the run conditions:
//       "exec_mode"        QString
//       "config_file"      QString       workbook path
//       "thru_file"        QString
//       "fext_files"       QStringList
//       "next_files"       QStringList
//       "excel_settings"   TextMap       workbook keyword -> value text
//       "override_details" QList<OverrideDetail>   enabled override rows:
//             "var", "desc", "unit", "excel_val", "override_val" (QString each)
//       "param_overrides"  TextPairs     (keyword, value) of the overrides
//   "results"    ReportResults           the run's results:
//       "COM"              double, or none
//       "pass"             bool, or none
//       "failure"          only for a run that did not end soundly: why
//                          (exit code, failed cases, missing cases, error,
//                          stop) as data, run_failure.h; the tree and the PDF
//                          word it in place of the verdict
//       "threshold"        double, the COM pass threshold (dB) of the run's verdicts
//       "all_metrics"      venmora::MetricResults
//   "cases"      std::vector<harlowen::CaseResult>
// The PDF export adds to the newest record:
//   "chart_png", "chart_png_phase"   QByteArray (PNG), or none
//   "markers"                        MarkerList
//   "markers_mode"                   QString: "mag" (levels in dB) or "phase" (degrees)
//
// Build nested values with QVariant::fromValue, e.g.
//   entry.set("config", QVariant::fromValue(conditions));

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <utility>
#include <vector>

#include "core/harlowen/harlowen.h"
#include "core/support/ordered_map.h"
#include "core/venmora/venmora.h"

namespace vellarin {

using ReportRecord = support::OrderedMap<QString, QVariant>;
// One run record.
using ReportEntry = ReportRecord;
// The record's "config" map.
using ReportConditions = ReportRecord;
// The record's "results" map.
using ReportResults = ReportRecord;
// One enabled row of the override table.
using OverrideDetail = ReportRecord;
// Keyword -> value text, in the map's own order (workbook settings).
using TextMap = support::OrderedMap<QString, QString>;
// (keyword, value) pairs.
using TextPairs = std::vector<std::pair<QString, QString>>;
using CaseList = std::vector<harlowen::CaseResult>;

// One chart marker as the chart lists it.
struct MarkerInfo {
    QString subplot;        // title of the marker's subplot
    QString curve;          // curve name, "" when unknown
    double freq_ghz = 0.0;  // marker frequency in GHz
    double db = 0.0;        // plotted value (dB, or degrees in phase mode)
    friend bool operator==(const MarkerInfo&, const MarkerInfo&) = default;
};
using MarkerList = QList<MarkerInfo>;

// ---- reading record values with defaults ----

// True for an invalid QVariant and for one holding std::nullptr_t.
bool is_none(const QVariant& v);

// The value under key; an invalid QVariant when absent.
QVariant record_value(const ReportRecord& r, const QString& key);

// The value as display text: texts as they are, integers in decimal, other
// numbers in the shortest form that reads back the same ("3.0", "1e-05"),
// booleans "True"/"False", none "None"; lists and maps give "".
QString variant_text(const QVariant& v);

// Text under key; fallback when absent (a present none gives "None").
QString record_text(const ReportRecord& r, const QString& key, const QString& fallback = {});

// A nested map under key; empty when absent or of another type.
ReportRecord record_map(const ReportRecord& r, const QString& key);
// The value as a map (a ReportRecord or a QVariantMap); empty for anything else.
ReportRecord variant_map(const QVariant& v);
bool is_map(const QVariant& v);

// A list of texts (QStringList, or a QVariantList of values shown as text).
QStringList record_texts(const ReportRecord& r, const QString& key);

// Keyword -> value texts (TextMap, or a ReportRecord/QVariantMap of values).
TextMap record_text_map(const ReportRecord& r, const QString& key);

TextPairs record_pairs(const ReportRecord& r, const QString& key);
QList<OverrideDetail> record_details(const ReportRecord& r, const QString& key);
CaseList record_cases(const ReportRecord& r, const QString& key);
MarkerList record_markers(const ReportRecord& r, const QString& key);
venmora::MetricResults record_metrics(const ReportRecord& r, const QString& key);

// A number (int, double, ...) or none; none also for an absent key or text.
std::optional<double> record_number(const ReportRecord& r, const QString& key);

// Whether the value tests true: true, a non-zero number, a non-empty text.
bool variant_truth(const QVariant& v);

// The verdict of a record's results as the report shows it: for a run that did
// not end soundly its "failure" reason in the current language and never a
// pass, else "PASS" when "pass" tests true and "FAIL" otherwise.
struct ReportVerdict {
    QString text;
    bool passed = false;
    bool failed_run = false;  // the results carry a "failure" reason
};
ReportVerdict record_verdict(const ReportResults& results);

// The record's "elapsed" as the report shows it: seconds worded in the
// current language ("1 min 23 s"), a text as it is, "" when absent.
QString record_elapsed_text(const ReportEntry& entry);

// PNG bytes under key; none when absent, none or not bytes.
std::optional<QByteArray> record_bytes(const ReportRecord& r, const QString& key);

}  // namespace vellarin


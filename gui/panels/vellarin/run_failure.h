#pragma once
// Why a run did not end soundly, kept as data (its kind and figures) and
// worded only when it is shown, in the language of that moment: the COM box,
// the calibration box, the case table, the report tree and the PDF.
//
// In a run record it lies under the results' "failure" key as a map:
//   "kind"       QString   "stopped", "error", "failed", "incomplete", "remote"
//                          or "text"
//   "exit_code"  int       the runner's exit code ("failed")
//   "done"       int       cases with results   } only when fewer cases than
//   "expected"   int       cases expected       } expected have results
//   "text"       QString   the error ("error") or the reason as given ("text")
//   "cases"      QVariantList of maps, one per failed case of a parallel run:
//       "case"       int
//       "exit_code"  int, or none when that case's engine never ended by itself
//       "error"      QString, or none
// A "failure" that is a text (a record written before the reason was data)
// is shown as it is.

#include <QString>
#include <QVariant>
#include <optional>
#include <utility>
#include <vector>

#include "gui/panels/vellarin/report_entry.h"

namespace vellarin {

// One failed case of a parallel run: its number, its engine's own exit code
// and its error text.
struct FailedCase {
    int case_number = 0;
    std::optional<int> exit_code;
    std::optional<QString> error;
    friend bool operator==(const FailedCase&, const FailedCase&) = default;
};

struct RunFailure {
    enum class Kind {
        Stopped,     // stopped by the user
        Error,       // the runner reported an error (text)
        Failed,      // a non-zero exit code, perhaps also short of cases
        Incomplete,  // exit code 0, but fewer cases than expected
        Remote,      // a run ordered remotely that the server says failed
        Text,        // a reason given as text only
    };
    Kind kind = Kind::Failed;
    std::optional<int> exit_code;
    // Set when fewer cases than expected have results: (done, expected).
    std::optional<std::pair<int, int>> cases_short;
    QString text;
    std::vector<FailedCase> cases;

    static RunFailure stopped() { return {Kind::Stopped}; }
    static RunFailure remote() { return {Kind::Remote}; }
    static RunFailure error(const QString& text) { return {Kind::Error, std::nullopt, std::nullopt, text}; }
    static RunFailure reason_text(const QString& text) { return {Kind::Text, std::nullopt, std::nullopt, text}; }

    friend bool operator==(const RunFailure&, const RunFailure&) = default;
};

// The reason in the current language.
QString run_failure_text(const RunFailure& failure);
// How one failed case failed, in the current language: with its number
// ("case 2 exit code 2") for the run's reason, without it ("exit code 2", or
// the error text) beside the case's own label.
QString failed_case_text(const FailedCase& c);
QString failed_case_how(const FailedCase& c);
// The case number of a case label "Case <n>", as the parallel runner names its
// cases; none for any other label.
std::optional<int> case_number_of(const QString& label);
// The failed case of a case label ("Case <n>"); none when the label names no
// failed case.
const FailedCase* failed_case_of(const RunFailure& failure, const QString& label);

// The record form of the reason (the map above), and back. A text gives a
// reason of kind Text; anything else that is no such map gives none.
QVariant run_failure_value(const RunFailure& failure);
std::optional<RunFailure> run_failure_from(const QVariant& value);

}  // namespace vellarin

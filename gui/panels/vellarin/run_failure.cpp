// The run failure reason: its wording and its record form.

#include "gui/panels/vellarin/run_failure.h"

#include "gui/i18n/i18n.h"

#include <QRegularExpression>
#include <QStringList>
#include <QVariantList>

using i18n::T;

namespace vellarin {

namespace {

// Turns the reason a run ended badly into a sentence and into a map that can be stored, and reads
// that map back. The wording looks up its translation on every call, so a stored reason holds only
// kind, figures and raw text and can be shown in whichever language is current. Writing and
// reading mirror each other: kind_name and kind_of share the constants below, and the keys set by
// run_failure_value are the ones run_failure_from looks up. The case helpers link a label such as
// "Case 3" to its entry in the failure.
const QString KIND_STOPPED = QStringLiteral("stopped");
const QString KIND_ERROR = QStringLiteral("error");
const QString KIND_FAILED = QStringLiteral("failed");
const QString KIND_INCOMPLETE = QStringLiteral("incomplete");
const QString KIND_REMOTE = QStringLiteral("remote");
const QString KIND_TEXT = QStringLiteral("text");

// The result goes into stored records, so a changed name would make kind_of reject records already
// written. The switch has no default, which lets a compiler warn when a new Kind is not handled
// here.
QString kind_name(RunFailure::Kind kind) {
    switch (kind) {
    case RunFailure::Kind::Stopped: return KIND_STOPPED;
    case RunFailure::Kind::Error: return KIND_ERROR;
    case RunFailure::Kind::Failed: return KIND_FAILED;
    case RunFailure::Kind::Incomplete: return KIND_INCOMPLETE;
    case RunFailure::Kind::Remote: return KIND_REMOTE;
    case RunFailure::Kind::Text: break;
    }
    return KIND_TEXT;
}

// Inverse of kind_name. A name outside the six gives none, and run_failure_from then drops the
// whole map rather than guess a kind.
std::optional<RunFailure::Kind> kind_of(const QString& name) {
    if (name == KIND_STOPPED) return RunFailure::Kind::Stopped;
    if (name == KIND_ERROR) return RunFailure::Kind::Error;
    if (name == KIND_FAILED) return RunFailure::Kind::Failed;
    if (name == KIND_INCOMPLETE) return RunFailure::Kind::Incomplete;
    if (name == KIND_REMOTE) return RunFailure::Kind::Remote;
    if (name == KIND_TEXT) return RunFailure::Kind::Text;
    return std::nullopt;
}

QString num(int n) { return QString::number(n); }

// Numbers are read as double and cut toward zero, so 3.0 gives 3 and 2.9 gives 2. None stays
// distinct from a stored 0, which matters for exit codes.
std::optional<int> optional_int(const ReportRecord& r, const QString& key) {
    if (const std::optional<double> v = record_number(r, key)) return static_cast<int>(*v);
    return std::nullopt;
}

// Checks the stored type instead of converting, so a number is not taken for text and the empty
// QVariant written for a case without an error reads back as none.
std::optional<QString> optional_text(const ReportRecord& r, const QString& key) {
    const QVariant v = record_value(r, key);
    if (v.metaType().id() == QMetaType::QString) return v.toString();
    return std::nullopt;
}

}  // namespace

// The exit code takes precedence: a case with both a code and an error text is worded by its code
// alone.
QString failed_case_text(const FailedCase& c) {
    if (c.exit_code)
        return T(QStringLiteral("vellarin.failure.case_exit"),
                 {{QStringLiteral("case"), num(c.case_number)}, {QStringLiteral("code"), num(*c.exit_code)}});
    return T(QStringLiteral("vellarin.failure.case_error"),
             {{QStringLiteral("case"), num(c.case_number)}, {QStringLiteral("error"), c.error.value_or(QString())}});
}

// Follows the same precedence as failed_case_text. The error text is returned untranslated, and a
// case with neither code nor error gives an empty string.
QString failed_case_how(const FailedCase& c) {
    if (c.exit_code)
        return T(QStringLiteral("vellarin.failure.exit_code"), {{QStringLiteral("code"), num(*c.exit_code)}});
    return c.error.value_or(QString());
}

QString run_failure_text(const RunFailure& f) {
    switch (f.kind) {
    case RunFailure::Kind::Stopped:
        return T(QStringLiteral("vellarin.failure.stopped"));
    case RunFailure::Kind::Remote:
        return T(QStringLiteral("vellarin.failure.remote"));
    case RunFailure::Kind::Error:
        return T(QStringLiteral("vellarin.failure.error"), {{QStringLiteral("error"), f.text}});
    case RunFailure::Kind::Text:
        return f.text;
    case RunFailure::Kind::Incomplete: {
        // The pair is optional even for this kind, for instance when a record lacks one of the two
        // figures; the wording then shows 0 of 0.
        const auto [done, expected] = f.cases_short.value_or(std::pair{0, 0});
        return T(QStringLiteral("vellarin.failure.incomplete"),
                 {{QStringLiteral("done"), num(done)}, {QStringLiteral("expected"), num(expected)}});
    }
    case RunFailure::Kind::Failed:
        // Failed is the one kind that leaves the switch, because its sentence is put together
        // below from several parts.
        break;
    }
    // A parallel run names its failed cases; its own exit code (-1) says nothing more.
    QString what;
    if (f.cases.empty()) {
        what = T(QStringLiteral("vellarin.failure.exit_code"), {{QStringLiteral("code"), num(f.exit_code.value_or(-1))}});
    } else {
        QStringList parts;
        for (const FailedCase& c : f.cases) parts << failed_case_text(c);
        what = parts.join(T(QStringLiteral("vellarin.failure.separator")));
    }
    // The shortfall is added to whatever was worded above. With case 2 ending in exit code 3 and
    // cases_short (6, 8), "what" holds the wording for case 2, and the sentence also receives done
    // 6 and expected 8.
    if (!f.cases_short)
        return T(QStringLiteral("vellarin.failure.failed"), {{QStringLiteral("what"), what}});
    return T(QStringLiteral("vellarin.failure.failed_incomplete"),
             {{QStringLiteral("what"), what},
              {QStringLiteral("done"), num(f.cases_short->first)},
              {QStringLiteral("expected"), num(f.cases_short->second)}});
}

// The pattern is anchored and case-sensitive: "Case 12" gives 12, while "case 12" and "Case 12b"
// give none. The expression is static so that it is built once, not for each label.
std::optional<int> case_number_of(const QString& label) {
    static const QRegularExpression re(QStringLiteral("^Case (\\d+)$"));
    const QRegularExpressionMatch m = re.match(label);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1).toInt();
}

// The pointer refers into failure.cases, so it holds only while that failure lives and its vector
// is unchanged. If a number occurs twice, the first entry wins.
const FailedCase* failed_case_of(const RunFailure& failure, const QString& label) {
    const std::optional<int> n = case_number_of(label);
    if (!n) return nullptr;
    for (const FailedCase& c : failure.cases)
        if (c.case_number == *n) return &c;
    return nullptr;
}

// Keys are written only for what is set, so a stopped run yields just its kind. run_failure_from
// turns absent keys back into empty members.
QVariant run_failure_value(const RunFailure& f) {
    ReportRecord r;
    r.set(QStringLiteral("kind"), kind_name(f.kind));
    if (f.exit_code) r.set(QStringLiteral("exit_code"), *f.exit_code);
    if (f.cases_short) {
        r.set(QStringLiteral("done"), f.cases_short->first);
        r.set(QStringLiteral("expected"), f.cases_short->second);
    }
    if (!f.text.isEmpty()) r.set(QStringLiteral("text"), f.text);
    if (!f.cases.empty()) {
        QVariantList cases;
        for (const FailedCase& c : f.cases) {
            ReportRecord one;
            one.set(QStringLiteral("case"), c.case_number);
            // Unlike the top-level keys, both case keys are always written, with an empty QVariant
            // for none, so every case map has the same shape.
            one.set(QStringLiteral("exit_code"), c.exit_code ? QVariant(*c.exit_code) : QVariant());
            one.set(QStringLiteral("error"), c.error ? QVariant(*c.error) : QVariant());
            cases << QVariant::fromValue(one);
        }
        r.set(QStringLiteral("cases"), cases);
    }
    return QVariant::fromValue(r);
}

std::optional<RunFailure> run_failure_from(const QVariant& value) {
    // Plain text has to be handled before the map test, which would reject it. An empty text means
    // there is no failure at all.
    if (value.metaType().id() == QMetaType::QString) {
        if (value.toString().isEmpty()) return std::nullopt;
        return RunFailure::reason_text(value.toString());
    }
    if (!is_map(value)) return std::nullopt;
    const ReportRecord r = variant_map(value);
    const std::optional<RunFailure::Kind> kind = kind_of(record_text(r, QStringLiteral("kind")));
    if (!kind) return std::nullopt;
    RunFailure f;
    f.kind = *kind;
    f.exit_code = optional_int(r, QStringLiteral("exit_code"));
    const std::optional<int> done = optional_int(r, QStringLiteral("done"));
    const std::optional<int> expected = optional_int(r, QStringLiteral("expected"));
    // Half a pair is dropped: a record with "done" but no "expected" counts as not short of cases.
    if (done && expected) f.cases_short = std::pair{*done, *expected};
    f.text = optional_text(r, QStringLiteral("text")).value_or(QString());
    // A value that is no list converts to an empty one, so the loop is skipped. Items that are not
    // maps are passed over without losing the rest, and a case without a number gets 0.
    for (const QVariant& item : record_value(r, QStringLiteral("cases")).toList()) {
        if (!is_map(item)) continue;
        const ReportRecord one = variant_map(item);
        f.cases.push_back({optional_int(one, QStringLiteral("case")).value_or(0),
                           optional_int(one, QStringLiteral("exit_code")), optional_text(one, QStringLiteral("error"))});
    }
    return f;
}

}  // namespace vellarin

// Reading run record values with defaults. Records are never validated: a
// value of an unexpected type reads as the reader's default.

#include "gui/panels/vellarin/report_entry.h"

#include "core/support/pyformat.h"
#include "gui/i18n/i18n.h"
#include "gui/panels/vellarin/run_failure.h"

#include <QMetaType>
#include <QVariantList>
#include <QVariantMap>

namespace vellarin {

// Turns the loosely typed values of a run record into the types the report needs, without ever
// signalling an error. Most readers fetch a value through record_value, compare its meta type with
// the types they accept and return an empty result on a mismatch. Display text goes through
// variant_text and yes/no decisions through variant_truth, so lists, maps and single values share
// one wording. record_verdict and record_elapsed_text sit on top and combine these readers into
// finished report text. Nothing here keeps state or changes the record passed in.
bool is_none(const QVariant& v) {
    return !v.isValid() || v.metaType().id() == QMetaType::Nullptr;
}

QVariant record_value(const ReportRecord& r, const QString& key) {
    const QVariant* v = r.find(key);
    return v ? *v : QVariant();
}

namespace {

// Bool is left out on purpose of the callers: a boolean stored under a numeric key makes
// record_number return none instead of 1 or 0.
bool is_integer_type(int id) {
    switch (id) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

}  // namespace

QString variant_text(const QVariant& v) {
    if (is_none(v))
        return QStringLiteral("None");
    const int id = v.metaType().id();
    if (id == QMetaType::QString)
        return v.toString();
    if (id == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    // The wide unsigned types take their own path because the signed one below would turn
    // 18446744073709551615 into -1. UShort and UChar always fit a signed 64-bit value and may fall
    // through.
    if (id == QMetaType::ULongLong || id == QMetaType::ULong || id == QMetaType::UInt)
        return QString::number(v.toULongLong());
    if (is_integer_type(id))
        return support::int_text(v.toLongLong());
    if (id == QMetaType::Double || id == QMetaType::Float)
        return support::number_text(v.toDouble());
    if (id == QMetaType::QChar || id == QMetaType::QByteArray || id == QMetaType::QUrl)
        return v.toString();
    // Must come before the general QString conversion so that an empty optional reads as "None",
    // like any other missing value.
    if (v.canConvert<std::optional<double>>()) {
        const auto o = v.value<std::optional<double>>();
        return o ? support::number_text(*o) : QStringLiteral("None");
    }
    // QVariant can convert a QStringList to QString, so without the exclusions a list could appear
    // as text instead of the promised "".
    if (v.canConvert<QString>() && id != QMetaType::QStringList && id != QMetaType::QVariantList)
        return v.toString();
    return QString();
}

QString record_text(const ReportRecord& r, const QString& key, const QString& fallback) {
    // Looks the key up directly instead of through record_value, which returns an invalid QVariant
    // both for an absent key and for a stored none. Only the absent key may yield the fallback.
    const QVariant* v = r.find(key);
    return v ? variant_text(*v) : fallback;
}

ReportRecord record_map(const ReportRecord& r, const QString& key) { return variant_map(record_value(r, key)); }

bool is_map(const QVariant& v) {
    return v.metaType() == QMetaType::fromType<ReportRecord>() || v.metaType().id() == QMetaType::QVariantMap;
}

ReportRecord variant_map(const QVariant& v) {
    // Custom types are compared as QMetaType objects, since they have no built-in enum id as
    // QVariantMap has.
    if (v.metaType() == QMetaType::fromType<ReportRecord>())
        return v.value<ReportRecord>();
    if (v.metaType().id() == QMetaType::QVariantMap) {
        ReportRecord out;
        const QVariantMap m = v.toMap();
        // A QVariantMap iterates in ascending key order, so the keys are set in that order,
        // whatever order the host inserted them in.
        for (auto it = m.cbegin(); it != m.cend(); ++it) out.set(it.key(), it.value());
        return out;
    }
    return {};
}

QStringList record_texts(const ReportRecord& r, const QString& key) {
    const QVariant v = record_value(r, key);
    const int id = v.metaType().id();
    if (id == QMetaType::QStringList)
        return v.toStringList();
    QStringList out;
    // Elements are worded one by one: a list of 3, true and an invalid value gives "3", "True",
    // "None". A lone QString is no list and gives an empty result.
    if (id == QMetaType::QVariantList) {
        for (const QVariant& e : v.toList()) out << variant_text(e);
    } else if (v.metaType() == QMetaType::fromType<std::vector<QString>>()) {
        for (const QString& s : v.value<std::vector<QString>>()) out << s;
    }
    return out;
}

TextMap record_text_map(const ReportRecord& r, const QString& key) {
    const QVariant v = record_value(r, key);
    if (v.metaType() == QMetaType::fromType<TextMap>())
        return v.value<TextMap>();
    TextMap out;
    if (v.metaType() == QMetaType::fromType<ReportRecord>()) {
        for (const auto& [k, val] : v.value<ReportRecord>()) out.set(k, variant_text(val));
    } else if (v.metaType().id() == QMetaType::QVariantMap) {
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it) out.set(it.key(), variant_text(it.value()));
    }
    return out;
}

TextPairs record_pairs(const ReportRecord& r, const QString& key) {
    const QVariant v = record_value(r, key);
    if (v.metaType() == QMetaType::fromType<TextPairs>())
        return v.value<TextPairs>();
    // QList and std::vector are distinct meta types even with equal elements, so each container
    // has to be tested by itself. The detail, case and marker readers do the same.
    if (v.metaType() == QMetaType::fromType<QList<std::pair<QString, QString>>>()) {
        const auto l = v.value<QList<std::pair<QString, QString>>>();
        return TextPairs(l.begin(), l.end());
    }
    return {};
}

QList<OverrideDetail> record_details(const ReportRecord& r, const QString& key) {
    const QVariant v = record_value(r, key);
    if (v.metaType() == QMetaType::fromType<QList<OverrideDetail>>())
        return v.value<QList<OverrideDetail>>();
    if (v.metaType() == QMetaType::fromType<std::vector<OverrideDetail>>()) {
        const auto l = v.value<std::vector<OverrideDetail>>();
        return QList<OverrideDetail>(l.begin(), l.end());
    }
    return {};
}

CaseList record_cases(const ReportRecord& r, const QString& key) {
    const QVariant v = record_value(r, key);
    if (v.metaType() == QMetaType::fromType<CaseList>())
        return v.value<CaseList>();
    if (v.metaType() == QMetaType::fromType<QList<harlowen::CaseResult>>()) {
        const auto l = v.value<QList<harlowen::CaseResult>>();
        return CaseList(l.begin(), l.end());
    }
    return {};
}

MarkerList record_markers(const ReportRecord& r, const QString& key) {
    const QVariant v = record_value(r, key);
    if (v.metaType() == QMetaType::fromType<MarkerList>())
        return v.value<MarkerList>();
    if (v.metaType() == QMetaType::fromType<std::vector<MarkerInfo>>()) {
        const auto l = v.value<std::vector<MarkerInfo>>();
        return MarkerList(l.begin(), l.end());
    }
    return {};
}

venmora::MetricResults record_metrics(const ReportRecord& r, const QString& key) {
    const QVariant v = record_value(r, key);
    if (v.metaType() == QMetaType::fromType<venmora::MetricResults>())
        return v.value<venmora::MetricResults>();
    return {};
}

std::optional<double> record_number(const ReportRecord& r, const QString& key) {
    const QVariant v = record_value(r, key);
    if (is_none(v))
        return std::nullopt;
    const int id = v.metaType().id();
    if (id == QMetaType::Double || id == QMetaType::Float || is_integer_type(id))
        return v.toDouble();
    // An optional is handed on as it is, so an empty one gives none just as an absent key does.
    if (v.metaType() == QMetaType::fromType<std::optional<double>>())
        return v.value<std::optional<double>>();
    return std::nullopt;
}

ReportVerdict record_verdict(const ReportResults& results) {
    // The failure is tested before "pass", so a record holding both a failure reason and a true
    // "pass" still comes out as not passed.
    if (const std::optional<RunFailure> failure = run_failure_from(record_value(results, QStringLiteral("failure"))))
        return {run_failure_text(*failure), false, true};
    const bool passed = variant_truth(record_value(results, QStringLiteral("pass")));
    return {passed ? QStringLiteral("PASS") : QStringLiteral("FAIL"), passed, false};
}

bool variant_truth(const QVariant& v) {
    if (is_none(v))
        return false;
    const int id = v.metaType().id();
    if (id == QMetaType::Bool)
        return v.toBool();
    // NaN compares unequal to 0.0 and therefore tests true.
    if (id == QMetaType::Double || id == QMetaType::Float)
        return v.toDouble() != 0.0;
    if (is_integer_type(id))
        return v.toLongLong() != 0;
    if (id == QMetaType::QString)
        return !v.toString().isEmpty();
    if (v.metaType() == QMetaType::fromType<std::optional<bool>>())
        return v.value<std::optional<bool>>().value_or(false);
    // Types not handled above test true by mere presence, even an empty list, map or byte array.
    return true;
}

std::optional<QByteArray> record_bytes(const ReportRecord& r, const QString& key) {
    const QVariant v = record_value(r, key);
    if (v.metaType().id() == QMetaType::QByteArray)
        return v.toByteArray();
    return std::nullopt;
}

QString record_elapsed_text(const ReportEntry& entry) {
    if (const std::optional<double> seconds = record_number(entry, QStringLiteral("elapsed"))) {
        // The cast drops fractions before the split: 83.9 becomes 83, then 83 / 60 = 1 and 83 % 60
        // = 23. A text value yields no number and takes the record_text path below.
        const long long s = static_cast<long long>(*seconds);
        return i18n::T(QStringLiteral("vellarin.report.elapsed"),
                       {{QStringLiteral("min"), QString::number(s / 60)}, {QStringLiteral("sec"), QString::number(s % 60)}});
    }
    return record_text(entry, QStringLiteral("elapsed"));
}

}  // namespace vellarin

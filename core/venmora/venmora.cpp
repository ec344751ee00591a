#include "core/venmora/venmora.h"

#include <QRegularExpression>
#include <vector>

#include "core/support/pyparse.h"
#include "core/support/text.h"

namespace venmora {

const support::OrderedMap<QString, QString> METRIC_UNITS = {
    {QStringLiteral("COM"), QStringLiteral("dB")},
    {QStringLiteral("ERL"), QStringLiteral("dB")},
    {QStringLiteral("VEO"), QStringLiteral("mV")},
    {QStringLiteral("A_s"), QStringLiteral("mV")},
    {QStringLiteral("VEC"), QStringLiteral("dB")},
    {QStringLiteral("DER"), QString()},
    {QStringLiteral("IL_die_to_die_dB"), QStringLiteral("dB")},
    {QStringLiteral("run_time_min"), QStringLiteral("min")},
    {QStringLiteral("causality_dB"), QStringLiteral("dB")},
    {QStringLiteral("truncation_dB"), QStringLiteral("dB")},
    {QStringLiteral("AC_RMS_TP0_mV"), QStringLiteral("mV")},
    {QStringLiteral("uneq_peak_mV"), QStringLiteral("mV")},
    {QStringLiteral("ERL_min_dB"), QStringLiteral("dB")},
    {QStringLiteral("sigma_hp_mV"), QStringLiteral("mV")},
    {QStringLiteral("sigma_bn_mV"), QStringLiteral("mV")},
};

const support::OrderedMap<QString, QString> METRIC_LABELS_CN = {
    {QStringLiteral("IL_die_to_die_dB"), QStringLiteral("Die-to-Die 插入损耗")},
    {QStringLiteral("run_time_min"), QStringLiteral("运行时间")},
    {QStringLiteral("causality_dB"), QStringLiteral("因果性修正")},
    {QStringLiteral("truncation_dB"), QStringLiteral("截断比")},
    {QStringLiteral("AC_RMS_TP0_mV"), QStringLiteral("TP0 AC RMS")},
    {QStringLiteral("uneq_peak_mV"), QStringLiteral("未均衡脉冲峰值")},
    {QStringLiteral("ERL_min_dB"), QStringLiteral("ERL 最小值")},
    {QStringLiteral("sigma_hp_mV"), QStringLiteral("校准噪声 σ_hp")},
    {QStringLiteral("sigma_bn_mV"), QStringLiteral("校准噪声 σ_bn")},
};

namespace {

constexpr QRegularExpression::PatternOptions kOptions =
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

// `\s` is the white space of support::is_space, the one the same lines are
// trimmed by.
QRegularExpression compiled(const QString& pattern) {
    QRegularExpression re(support::with_py_space(pattern), kOptions);
    re.optimize();  // compile now, at load, not on the first (possibly concurrent) match
    return re;
}

using PatternTable = support::OrderedMap<QString, QRegularExpression>;

// A signed decimal number: digits, an optional point and fraction, an optional
// exponent. Each part is possessive: what follows a number in every pattern (a
// unit, white space) is no digit, point or "e", so giving back characters can
// never lead to a match, and a long digit run without a unit fails in linear
// instead of quadratic time.
#define VANTREL_NUM R"(([-+]?\d++\.?+\d*+(?:e[-+]?\d++)?+))"

// The six core metrics.
const PatternTable PATTERNS = {
    {QStringLiteral("COM"), compiled(QStringLiteral(R"(COM\s*[=:]\s*)" VANTREL_NUM R"(\s*dB)"))},
    {QStringLiteral("ERL"), compiled(QStringLiteral(R"(ERL\s*[=:]\s*)" VANTREL_NUM R"(\s*dB)"))},
    {QStringLiteral("VEO"), compiled(QStringLiteral(R"((?:VEO|EH)\s*[=:]\s*)" VANTREL_NUM R"(\s*mV)"))},
    {QStringLiteral("A_s"), compiled(QStringLiteral(R"(A_s\s*[=:]\s*)" VANTREL_NUM R"(\s*mV)"))},
    {QStringLiteral("VEC"), compiled(QStringLiteral(R"(VEC\s*[=:]\s*)" VANTREL_NUM R"(\s*dB)"))},
    {QStringLiteral("DER"), compiled(QStringLiteral(R"(DER\s*=\s*)" VANTREL_NUM R"(\s*at COM threshold)"))},
};

// The nine diagnostic metrics.
const PatternTable EXTRA_PATTERNS = {
    {QStringLiteral("IL_die_to_die_dB"),
     compiled(QStringLiteral(R"(Die to die loss\s*=\s*)" VANTREL_NUM R"(\s*dB)"))},
    {QStringLiteral("run_time_min"), compiled(QStringLiteral(R"(run time\s*=\s*([\d.]++)\s*min)"))},
    {QStringLiteral("causality_dB"),
     compiled(QStringLiteral(R"(Causality correction\s*=\s*)" VANTREL_NUM R"(\s*dB)"))},
    {QStringLiteral("truncation_dB"),
     compiled(QStringLiteral(R"(Truncation ratio\s*=\s*)" VANTREL_NUM R"(\s*dB)"))},
    {QStringLiteral("AC_RMS_TP0_mV"),
     compiled(QStringLiteral(R"(AC RMS at TP0\s*=\s*)" VANTREL_NUM R"(\s*mV)"))},
    {QStringLiteral("uneq_peak_mV"),
     compiled(QStringLiteral(R"(Unequalized pulse peak\s*=\s*)" VANTREL_NUM R"(\s*mV)"))},
    {QStringLiteral("ERL_min_dB"), compiled(QStringLiteral(R"(ERL\s*=\s*)" VANTREL_NUM R"(\s*dB\s*\()"))},
    {QStringLiteral("sigma_hp_mV"),
     compiled(QStringLiteral(
         R"(Set Tx calibration noise\(sigma_hp\) rms voltage to ([\d.]++(?:e[-+]?\d++)?+)\s*mV)"))},
    {QStringLiteral("sigma_bn_mV"),
     compiled(QStringLiteral(
         R"(Set calibration noise \(sigma_bn\)rms voltage to ([\d.]++(?:e[-+]?\d++)?+)\s*mV)"))},
};

#undef VANTREL_NUM

struct VerdictPatterns {
    QString key;
    QRegularExpression pass;
    QRegularExpression fail;
};

VerdictPatterns verdict(const char* key, const char* name) {
    const QString tail = QStringLiteral(R"(\s*\.\.\.\s*%1\s*=)").arg(QLatin1String(name));
    return {QString::fromLatin1(key), compiled(QStringLiteral("PASS") + tail),
            compiled(QStringLiteral("FAIL") + tail)};
}

const std::vector<VerdictPatterns> VERDICT_PATTERNS = {
    verdict("COM", "COM"),
    verdict("ERL", "ERL"),
    verdict("VEC", "VEC"),
    verdict("VEO", "EH"),
};

// The regex library checks a text for valid UTF-16 before each pattern scans
// it, which for a long log costs more than the scans. The text is checked here
// once per call instead. Engine output is decoded from bytes and always passes;
// a text that does not (only a QString built by hand can hold an unpaired
// surrogate) keeps the library's own check and so matches as it always did.
QRegularExpression::MatchOptions subject_options(const QString& text) {
    return text.isValidUtf16() ? QRegularExpression::DontCheckSubjectStringMatchOption
                               : QRegularExpression::NoMatchOption;
}

// The captured text of the last match, or none when the pattern never matches.
std::optional<QString> last_capture(const QRegularExpression& re, const QString& text,
                                    QRegularExpression::MatchOptions options) {
    std::optional<QString> last;
    auto it = re.globalMatch(text, 0, QRegularExpression::NormalMatch, options);
    while (it.hasNext()) last = it.next().captured(1);
    return last;
}

void extract(const PatternTable& table, const QString& text, QRegularExpression::MatchOptions options,
             MetricResults& out) {
    for (const auto& [key, re] : table) {
        std::optional<double> value;
        if (const auto captured = last_capture(re, text, options)) {
            // Digits and points alone ("1.2.3", ".") are no number: the metric
            // stays none and the others are kept.
            value = support::try_parse_float(*captured, support::kPlainDecimal);
        }
        out.set(key, value);
    }
}

}  // namespace

MetricResults parse_results(const QString& stdout_text) {
    MetricResults out;
    const QRegularExpression::MatchOptions options = subject_options(stdout_text);
    extract(PATTERNS, stdout_text, options, out);
    extract(EXTRA_PATTERNS, stdout_text, options, out);
    return out;
}

VerdictMap parse_pass_fail(const QString& stdout_text) {
    VerdictMap out;
    const QRegularExpression::MatchOptions options = subject_options(stdout_text);
    for (const auto& v : VERDICT_PATTERNS) {
        std::optional<bool> result;
        if (v.pass.match(stdout_text, 0, QRegularExpression::NormalMatch, options).hasMatch())
            result = true;
        else if (v.fail.match(stdout_text, 0, QRegularExpression::NormalMatch, options).hasMatch())
            result = false;
        out.set(v.key, result);
    }
    return out;
}

std::optional<bool> is_pass(std::optional<double> com_value, double threshold) {
    if (!com_value) return std::nullopt;
    return *com_value >= threshold;
}

}  // namespace venmora

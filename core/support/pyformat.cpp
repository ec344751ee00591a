/*
 * Writes doubles and texts in the forms that Python's str and repr give them. The number
 * formatters take their digits from std::to_chars, which ignores the locale, after special_text
 * has dealt with infinities and NaN. number_text lays out the shortest digits itself, while the
 * fixed, general and exponent forms pass their result through with_sign. repr_text quotes a single
 * text, and the list and tuple functions join items that are already quoted.
 */
#include "core/support/pyformat.h"

#include <charconv>
#include <cmath>
#include <string>

namespace support {

namespace {

QString special_text(double v) {
    // NaN is tested first because every ordered comparison with it is false, so it would otherwise
    // come out as "inf".
    if (std::isnan(v)) return QStringLiteral("nan");
    return v < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
}

// Adds just the plus; a minus is already in the text. signbit is used rather than a comparison
// with 0 so that -0.0, which arrives as "-0", does not become "+-0". NaN gets a plus whatever its
// sign bit, since its text carries no sign.
QString with_sign(QString s, double v, bool plus_sign) {
    if (plus_sign && !std::signbit(v) && !std::isnan(v)) s.prepend(QLatin1Char('+'));
    if (plus_sign && std::isnan(v)) s.prepend(QLatin1Char('+'));
    return s;
}

}  // namespace

QString number_text(double v) {
    if (!std::isfinite(v)) return special_text(v);
    // Shortest round-trip digits in scientific form: d[.ddd]e[+-]XX.
    char buf[64];
    // Without a precision argument to_chars yields the fewest digits that read back as v. At most
    // 17 digits, a sign, a point and an exponent are written, so 64 characters suffice.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    bool neg = false;
    std::size_t pos = 0;
    if (sci[0] == '-') {
        neg = true;
        pos = 1;
    }
    std::size_t epos = sci.find('e');
    std::string mant = sci.substr(pos, epos - pos);
    // stoi accepts the sign in the exponent: "1.25e-05" gives -5, and the mantissa leaves the
    // digits "125".
    int exp10 = std::stoi(sci.substr(epos + 1));
    std::string digits;
    for (char c : mant)
        if (c != '.') digits.push_back(c);
    // Trailing zeros never appear in shortest output except for the value 0.
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out;
    if (neg) out.push_back('-');
    // True for -0.0 as well; its minus was already taken from the text through neg, so the result
    // is "-0.0".
    const bool zero = (v == 0.0);
    if (zero || (exp10 >= -4 && exp10 < 16)) {
        if (zero) {
            out += "0.0";
        } else if (exp10 < 0) {
            out += "0.";
            // The zeros between the point and the first digit: 0.00125 has exponent -3 and digits
            // "125", so two zeros are added.
            out.append(static_cast<std::size_t>(-exp10 - 1), '0');
            out += digits;
        } else {
            // An exponent of 3 means four digits before the point. 1500 has digits "15", is padded
            // with two zeros and ends as "1500.0"; 12.5 has digits "125" and an integer length of
            // 2, so it is split as "12" and "5".
            const std::size_t int_len = static_cast<std::size_t>(exp10) + 1;
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, int_len);
                out += '.';
                out += digits.substr(int_len);
            }
        }
    } else {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out.push_back(exp10 < 0 ? '-' : '+');
        int a = exp10 < 0 ? -exp10 : exp10;
        // The exponent has at least two digits, as in 1e-05; three-digit exponents are written as
        // they are.
        if (a < 10) out.push_back('0');
        out += std::to_string(a);
    }
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

QString format_fixed(double v, int decimals, bool plus_sign) {
    if (!std::isfinite(v)) return with_sign(special_text(v), v, plus_sign);
    // The largest double has 309 digits before the point, so 350 leaves room for these, the sign
    // and the point beside the requested decimals.
    std::string buf(static_cast<std::size_t>(decimals) + 350, '\0');
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
    return with_sign(QString::fromLatin1(buf.data(), res.ptr - buf.data()), v, plus_sign);
}

QString format_general(double v, int precision, bool plus_sign) {
    if (!std::isfinite(v)) return with_sign(special_text(v), v, plus_sign);
    // As with printf, a precision of 0 counts as one significant digit; a negative one is treated
    // the same here.
    if (precision <= 0) precision = 1;
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
    return with_sign(QString::fromLatin1(buf, res.ptr - buf), v, plus_sign);
}

QString format_exponent(double v, int decimals, bool plus_sign) {
    if (!std::isfinite(v)) return with_sign(special_text(v), v, plus_sign);
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, decimals);
    return with_sign(QString::fromLatin1(buf, res.ptr - buf), v, plus_sign);
}

QString int_text(long long v) { return QString::fromStdString(std::to_string(v)); }

namespace {

bool is_printable(char32_t c) {
    // The plain space must be let through first, since its category is Separator_Space, which is
    // refused below. A no-break space is thereby escaped as \xa0.
    if (c == U' ') return true;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

QString hex_escape(char32_t c) {
    const char* prefix;
    int width;
    if (c < 0x100) {
        prefix = "\\x";
        width = 2;
    } else if (c < 0x10000) {
        prefix = "\\u";
        width = 4;
    } else {
        prefix = "\\U";
        width = 8;
    }
    return QString::fromLatin1(prefix) +
           QString::number(static_cast<uint>(c), 16).rightJustified(width, QLatin1Char('0'));
}

}  // namespace

QString repr_text(const QString& s) {
    const bool has_apos = s.contains(QLatin1Char('\''));
    const bool has_quote = s.contains(QLatin1Char('"'));
    // A text holding both kinds of quote also gets apostrophes, and its own apostrophes are then
    // escaped in the loop.
    const QChar delim = (has_apos && !has_quote) ? QLatin1Char('"') : QLatin1Char('\'');
    QString out;
    out.reserve(s.size() + 2);
    out += delim;
    // Goes by code points, so that a character stored as a surrogate pair is judged and escaped as
    // one.
    const auto ucs4 = s.toUcs4();
    for (char32_t c : ucs4) {
        if (c == U'\\') {
            out += QLatin1String("\\\\");
        } else if (c == delim.unicode()) {
            out += QLatin1Char('\\');
            out += delim;
        } else if (c == U'\t') {
            out += QLatin1String("\\t");
        } else if (c == U'\n') {
            out += QLatin1String("\\n");
        } else if (c == U'\r') {
            out += QLatin1String("\\r");
        } else if (!is_printable(c)) {
            out += hex_escape(c);
        } else {
            out += QString::fromUcs4(&c, 1);
        }
    }
    out += delim;
    return out;
}

QString repr_list(const QStringList& item_reprs) {
    return QLatin1Char('[') + item_reprs.join(QLatin1String(", ")) + QLatin1Char(']');
}

QString repr_tuple(const QStringList& item_reprs) {
    // The comma marks a tuple of one, which would otherwise read as a parenthesised value.
    if (item_reprs.size() == 1) return QLatin1Char('(') + item_reprs.front() + QLatin1String(",)");
    return QLatin1Char('(') + item_reprs.join(QLatin1String(", ")) + QLatin1Char(')');
}

QString repr_text_list(const QStringList& texts) {
    QStringList reprs;
    reprs.reserve(texts.size());
    for (const auto& t : texts) reprs << repr_text(t);
    return repr_list(reprs);
}

}  // namespace support

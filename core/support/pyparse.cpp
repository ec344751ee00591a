/*
 * Parses integers and floats in two steps: the text is checked against the grammar and rewritten
 * as plain ASCII, then the C library converts that form. int_canonical and float_canonical do the
 * first step with the help of scan_digits and signal a refusal by an empty string, which an
 * accepted text cannot produce because it holds at least one digit or a word. The try functions
 * report failure as nullopt, the parse functions by throwing.
 */
#include "core/support/pyparse.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

#include "core/support/errors.h"
#include "core/support/pyformat.h"
#include "core/support/text.h"

namespace support {

namespace {

// Reads [sign] digits-with-underscores from ucs4 starting at i into out (ASCII).
// Returns false when no digit is there or an underscore is misplaced.
bool scan_digits(const std::u32string& s, std::size_t& i, std::string& out, bool underscores) {
    bool any = false;
    bool last_underscore = false;
    while (i < s.size()) {
        char32_t c = s[i];
        int d = QChar::digitValue(c);
        // digitValue also gives a value for characters such as a superscript two, so the category
        // check keeps to real decimal digits. Those of other scripts are accepted and written as
        // ASCII.
        if (d >= 0 && QChar::category(c) == QChar::Number_DecimalDigit) {
            out.push_back(static_cast<char>('0' + d));
            any = true;
            last_underscore = false;
            ++i;
        } else if (c == U'_' && underscores && any && !last_underscore) {
            // An underscore must stand between two digits: "1_000" gives "1000", whereas "1__0"
            // stops at the second underscore with this flag set and is refused.
            last_underscore = true;
            ++i;
        } else {
            break;
        }
    }
    if (last_underscore) return false;
    return any;
}

std::u32string stripped_ucs4(const QString& s) {
    const auto v = py_strip(s).toUcs4();
    return std::u32string(v.begin(), v.end());
}

// Canonical ASCII form of an integer text ("-123"), or empty when outside the grammar.
std::string int_canonical(const QString& text, bool underscores) {
    std::u32string s = stripped_ucs4(text);
    std::size_t i = 0;
    std::string out;
    if (i < s.size() && (s[i] == U'+' || s[i] == U'-')) {
        if (s[i] == U'-') out.push_back('-');
        ++i;
    }
    std::string digits;
    // Anything left after the digits, such as the ".5" of "1.5", refuses the whole text.
    if (!scan_digits(s, i, digits, underscores) || i != s.size()) return {};
    return out + digits;
}

std::string lower_ascii(const std::u32string& s, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < s.size(); ++i) {
        char32_t c = s[i];
        // One non-ASCII character empties the result, so it matches none of the special words, and
        // tolower gets no value outside its range.
        if (c > 127) return {};
        out.push_back(static_cast<char>(std::tolower(static_cast<int>(c))));
    }
    return out;
}

// Canonical ASCII form of a float text for strtod, or empty when outside the grammar.
std::string float_canonical(const QString& text, FloatGrammar g) {
    std::u32string s = stripped_ucs4(text);
    std::size_t i = 0;
    std::string out;
    if (i < s.size() && (s[i] == U'+' || s[i] == U'-')) {
        if (s[i] == U'-') out.push_back('-');
        ++i;
    }
    if (g.special) {
        std::string rest = lower_ascii(s, i);
        if (rest == "inf" || rest == "infinity") return out + "inf";
        if (rest == "nan") return out + "nan";
    }
    std::string int_part, frac_part;
    bool has_int = scan_digits(s, i, int_part, g.underscores);
    // Digits were read but ended in an underscore, as in "1_.5". With no digits at all, as in
    // ".5", the fraction may still make the text valid.
    if (!has_int && !int_part.empty()) return {};
    bool has_frac = false;
    if (i < s.size() && s[i] == U'.') {
        ++i;
        if (i < s.size() && s[i] != U'_') {
            std::size_t before = i;
            has_frac = scan_digits(s, i, frac_part, g.underscores);
            // If i has moved, the fraction ended in an underscore and is refused; if it has not,
            // there are no fraction digits, which "1." and "1.e5" allow.
            if (!has_frac && i != before) return {};
        }
    }
    if (!has_int && !has_frac) return {};
    // Both sides of the point are filled in, so ".5" becomes "0.5" and "1e5" becomes "1.0e5".
    out += int_part.empty() ? "0" : int_part;
    out += '.';
    out += frac_part.empty() ? "0" : frac_part;
    if (i < s.size() && (s[i] == U'e' || s[i] == U'E')) {
        ++i;
        out += 'e';
        if (i < s.size() && (s[i] == U'+' || s[i] == U'-')) {
            out.push_back(static_cast<char>(s[i]));
            ++i;
        }
        std::string exp_digits;
        // An exponent mark needs digits after it: "1e" and "1e+" are refused.
        if (!scan_digits(s, i, exp_digits, g.underscores)) return {};
        out += exp_digits;
    }
    if (i != s.size()) return {};
    return out;
}

locale_t c_locale() {
    // Created on the first call and kept for the life of the process. strtod would otherwise
    // expect the decimal point of the current locale and could stop at the "." in the canonical
    // text.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
    return loc;
}

double strtod_c(const std::string& text) {
    errno = 0;
    return strtod_l(text.c_str(), nullptr, c_locale());
}

}  // namespace

// Checks the grammar alone: a text too long for a long long still counts as an integer here,
// though try_parse_int returns nullopt for it.
bool is_int_text(const QString& s, bool underscores) { return !int_canonical(s, underscores).empty(); }

bool is_float_text(const QString& s, FloatGrammar g) { return !float_canonical(s, g).empty(); }

std::optional<long long> try_parse_int(const QString& s, bool underscores) {
    std::string c = int_canonical(s, underscores);
    if (c.empty()) return std::nullopt;
    // strtoll sets errno on failure but does not clear it on success, so an old ERANGE would
    // reject a good value. The check is needed because an out-of-range result is clamped to the
    // nearest limit.
    errno = 0;
    long long v = std::strtoll(c.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return v;
}

long long parse_int(const QString& s, bool underscores) {
    std::string c = int_canonical(s, underscores);
    if (c.empty())
        throw InvalidValueError(QStringLiteral("invalid literal for int() with base 10: ") + repr_text(s));
    errno = 0;
    long long v = std::strtoll(c.c_str(), nullptr, 10);
    if (errno == ERANGE) throw OverflowError(std::string("int too large"));
    return v;
}

double parse_int_to_double(const QString& s, bool underscores) {
    std::string c = int_canonical(s, underscores);
    if (c.empty())
        throw InvalidValueError(QStringLiteral("invalid literal for int() with base 10: ") + repr_text(s));
    // Converting straight to double accepts integers beyond the range of long long, rounded to a
    // double; one of 400 digits becomes infinite and throws.
    double v = strtod_c(c);
    if (std::isinf(v)) throw OverflowError(std::string("int too large to convert to float"));
    return v;
}

std::optional<double> try_parse_float(const QString& s, FloatGrammar g) {
    std::string c = float_canonical(s, g);
    if (c.empty()) return std::nullopt;
    // A magnitude too large is no failure here: "1e999" yields infinity.
    return strtod_c(c);
}

double parse_float(const QString& s, FloatGrammar g) {
    auto v = try_parse_float(s, g);
    if (!v) throw InvalidValueError(QStringLiteral("could not convert string to float: ") + repr_text(s));
    return *v;
}

}  // namespace support

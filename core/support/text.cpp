/*
 * Trims, splits and case-maps text, and rewrites regular expressions, around one definition of
 * white space. is_space holds that definition; the trimming and splitting functions test single
 * UTF-16 units with it, and space_class_body scans it to build the character class that
 * with_py_space puts into patterns. A change to is_space therefore reaches them all together.
 */
#include "core/support/text.h"

namespace support {

bool is_space(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

// All white-space characters lie in the BMP, so UTF-16 units can be tested alone.
inline bool unit_is_space(QChar c) { return is_space(c.unicode()); }

}  // namespace

// Moves both ends inwards; a text of white space alone leaves b equal to e and gives an empty
// string. Untrimmed text is returned as it is, without a copy of its characters.
QString py_strip(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && unit_is_space(s[b])) ++b;
    while (e > b && unit_is_space(s[e - 1])) --e;
    return (b == 0 && e == s.size()) ? s : s.mid(b, e - b);
}

QString py_lstrip(const QString& s) {
    qsizetype b = 0;
    while (b < s.size() && unit_is_space(s[b])) ++b;
    return s.mid(b);
}

QString py_rstrip(const QString& s) {
    qsizetype e = s.size();
    while (e > 0 && unit_is_space(s[e - 1])) --e;
    return s.left(e);
}

// `chars` is a set, not a prefix or suffix: the order of its characters does not matter, and an
// empty one strips nothing.
QString py_strip_chars(const QString& s, const QString& chars) {
    qsizetype b = 0, e = s.size();
    while (b < e && chars.contains(s[b])) ++b;
    while (e > b && chars.contains(s[e - 1])) --e;
    return s.mid(b, e - b);
}

namespace {

// The ranges of is_space as the body of a character class ("\\x{9}-\\x{d}...").
QString space_class_body() {
    QString body;
    char32_t c = 0;
    while (c <= 0xFFFF) {  // all white space lies in the BMP
        if (!is_space(c)) {
            ++c;
            continue;
        }
        char32_t last = c;
        while (last + 1 <= 0xFFFF && is_space(last + 1)) ++last;
        // A run becomes one range, a lone character a single escape: U+001C to U+0020 gives
        // \x{1c}-\x{20}, U+0085 gives \x{85}.
        body += QStringLiteral("\\x{%1}").arg(static_cast<uint>(c), 0, 16);
        if (last != c) body += QStringLiteral("-\\x{%1}").arg(static_cast<uint>(last), 0, 16);
        c = last + 1;
    }
    return body;
}

}  // namespace

QString with_py_space(const QString& pattern) {
    static const QString body = space_class_body();
    QString out;
    out.reserve(pattern.size() + 8 * body.size());
    bool in_class = false;
    qsizetype class_open = -1;  // where the class's members begin
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        // An escape is consumed as a pair, so an escaped bracket opens or closes no class, and the
        // "s" after an escaped backslash is not taken for \s.
        if (c == QLatin1Char('\\') && i + 1 < pattern.size()) {
            const QChar next = pattern[++i];
            if (next == QLatin1Char('s')) {
                // Inside a class the ranges go in bare, since the brackets are already there.
                out += in_class ? body : QStringLiteral("[") + body + QStringLiteral("]");
            } else if (next == QLatin1Char('S') && !in_class) {
                out += QStringLiteral("[^") + body + QStringLiteral("]");
            } else {
                out += c;
                out += next;
            }
            continue;
        }
        if (!in_class && c == QLatin1Char('[')) {
            in_class = true;
            class_open = i + 1;
            // Steps over the "^" of a negated class, so that in [^]a] the first "]" still counts
            // as a member.
            if (class_open < pattern.size() && pattern[class_open] == QLatin1Char('^')) ++class_open;
        } else if (in_class && c == QLatin1Char(']') && i != class_open) {
            in_class = false;  // a "]" first in its class is a member
        }
        out += c;
    }
    return out;
}

QString py_lower(const QString& s) { return s.toLower(); }
QString py_upper(const QString& s) { return s.toUpper(); }

QStringList py_split_ws(const QString& s) {
    QStringList out;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        while (i < n && unit_is_space(s[i])) ++i;
        qsizetype start = i;
        while (i < n && !unit_is_space(s[i])) ++i;
        // Trailing white space leaves start equal to i, which adds no piece: " a  b " gives "a"
        // and "b".
        if (i > start) out << s.mid(start, i - start);
    }
    return out;
}

}  // namespace support

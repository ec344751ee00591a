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

QString py_strip_chars(const QString& s, const QString& chars) {
    qsizetype b = 0, e = s.size();
    while (b < e && chars.contains(s[b])) ++b;
    while (e > b && chars.contains(s[e - 1])) --e;
    return s.mid(b, e - b);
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
        if (i > start) out << s.mid(start, i - start);
    }
    return out;
}

}  // namespace support

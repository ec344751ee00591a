#pragma once
// Text helpers shared by every module: trimming by Unicode white space (the
// separators U+001C..U+001F included), full Unicode case mapping.

#include <QString>
#include <QStringList>

namespace support {

// White space as str.isspace() defines it: \t \n \v \f \r, U+001C..U+001F, space,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_space(char32_t c);

QString py_strip(const QString& s);
QString py_lstrip(const QString& s);
QString py_rstrip(const QString& s);
// Strips only the given characters from both ends (str.strip(chars)).
QString py_strip_chars(const QString& s, const QString& chars);

// Full Unicode case mapping ("ß" upper-cases to "SS").
QString py_lower(const QString& s);
QString py_upper(const QString& s);

// Splits at runs of white space, dropping empty pieces (str.split()).
QStringList py_split_ws(const QString& s);

// A regular expression for QRegularExpression in which every `\s` (and `\S`
// outside a character class) stands for exactly the characters of is_space,
// so that a pattern and the trimming of the same text agree on white space.
// PCRE's own `\s` takes U+180E in some versions and leaves U+001C..U+001F out.
QString with_py_space(const QString& pattern);

}  // namespace support

#pragma once
// Parsing of integer and floating-point texts with the usual scripting-language
// grammar, independent of the process locale.
//
// Integer: surrounding white space (Unicode, as strip() trims it), an optional
// sign, decimal digits, single underscores allowed between digits.
// Float: surrounding white space, an optional sign, then digits with an optional
// point and fraction (or a point and digits), an optional exponent ("e"/"E",
// optional sign, digits); and, when allowed, "inf", "infinity" and "nan" in any
// letter case. Underscores between digits when allowed.

#include <QString>
#include <optional>

namespace support {

struct FloatGrammar {
    bool special = true;      // inf, infinity, nan
    bool underscores = true;  // 1_000.5
};

// A grammar for plain decimal texts: no inf/nan, no underscores.
inline constexpr FloatGrammar kPlainDecimal{false, false};

bool is_int_text(const QString& s, bool underscores = true);
bool is_float_text(const QString& s, FloatGrammar g = {});

// Throws InvalidValueError ("invalid literal for int() with base 10: '…'") for a
// text outside the grammar, OverflowError when the value exceeds 64 bits.
long long parse_int(const QString& s, bool underscores = true);
std::optional<long long> try_parse_int(const QString& s, bool underscores = true);

// An integer text of any length converted to the nearest double. Throws
// InvalidValueError outside the grammar, OverflowError ("int too large to
// convert to float") when it exceeds the double range.
double parse_int_to_double(const QString& s, bool underscores = true);

// Throws InvalidValueError ("could not convert string to float: '…'"). Values
// beyond the double range become ±inf, tiny ones ±0.0, as such parsers do.
double parse_float(const QString& s, FloatGrammar g = {});
std::optional<double> try_parse_float(const QString& s, FloatGrammar g = {});

}  // namespace support

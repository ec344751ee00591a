#pragma once
// Number and value texts in the forms the workbook, the engine and the user see.
// These never depend on the process locale and never round through
// QString::number, which differs (0.125 -> "0.13", 2.0 -> "2").

#include <QString>
#include <QStringList>

namespace support {

// The number text form: the shortest digits that read back as the same double;
// positional when the value is 0 or its magnitude lies in [1e-4, 1e16) (with ".0"
// when no fractional digit remains), otherwise d[.ddd]e±XX. 5.0, 0.05, 1e-05,
// 1e+16, -0.0; inf, -inf and nan for the special values.
QString number_text(double v);

// C's "%.Nf" ("%+.Nf" with plus_sign): exact decimal value rounded half-even on
// ties of the binary value, as printf does. 0.125 at 2 -> "0.12", -0.0 -> "-0.00".
QString format_fixed(double v, int decimals, bool plus_sign = false);

// C's "%.Ng" ("%+.Ng" with plus_sign).
QString format_general(double v, int precision, bool plus_sign = false);

// C's "%.Ne".
QString format_exponent(double v, int decimals, bool plus_sign = false);

// The decimal text of an integer.
QString int_text(long long v);

// The quoted form of a text as an error message shows it: between apostrophes
// (double quotes when the text holds an apostrophe and no double quote), with
// backslash, the delimiter, \t \n \r and unprintable characters escaped
// (\xNN, \uNNNN, \UNNNNNNNN).
QString repr_text(const QString& s);

// "[a, b]" and "(a, b)" / "(a,)" / "()" from items that are already in their
// quoted or number form.
QString repr_list(const QStringList& item_reprs);
QString repr_tuple(const QStringList& item_reprs);

// A list of texts in the list form: ['a', 'b'].
QString repr_text_list(const QStringList& texts);

}  // namespace support

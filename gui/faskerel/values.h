#pragma once
// The payload kinds that travel from the remote-control server to the interface,
// and the conversions that turn a loosely typed value (a QVariant from the
// server) into the kind a signal carries.
//
// A value's kind is read from its QVariant: an invalid variant or a nullptr is
// none; Bool is a truth value; the C integer types are integers; Double and
// Float are floating-point numbers; QString and QChar are texts; QVariantMap,
// QVariantHash, ValueMap and TextMap are maps; QVariantList, QStringList and
// every other registered sequential container are sequences.
//
// Failed conversions throw the support error kinds: TypeError for a value of
// the wrong kind, InvalidValueError for a text without a numeric reading (or
// NaN to integer), OverflowError for infinity or an integer beyond the range of
// int.

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <optional>
#include <utility>
#include <vector>

#include "core/support/ordered_map.h"

namespace faskerel {

// A map whose keys and values the server and the VNA measurement window agree
// on (setup values, COM presets); keys keep their first-insertion order.
using ValueMap = support::OrderedMap<QString, QVariant>;

// Engine keyword -> override value text, in the server's order.
using TextMap = support::OrderedMap<QString, QString>;

// Metric key -> value, none where the engine gave no value.
using MetricMap = support::OrderedMap<QString, std::optional<double>>;

// One case of a run: its label and its result fields (field name -> value text).
using CaseEntry = std::pair<QString, TextMap>;
using CaseList = std::vector<CaseEntry>;

// True for an invalid variant and for a variant holding nullptr.
bool is_none(const QVariant& v);

// Integer conversion: integers unchanged, booleans 1/0, floating-point numbers
// truncated toward zero, texts holding a decimal integer numeral (sign and
// surrounding white space allowed). Anything else fails.
int to_int(const QVariant& v);

// Floating-point conversion: numbers and booleans by value, texts holding a
// decimal or scientific numeral or a word for infinity / not-a-number.
double to_float(const QVariant& v);

// Truth value: none is false, a number is true unless zero, a text, sequence
// or map is true unless empty, every other value is true. Never fails.
bool to_bool(const QVariant& v);

// Text form: texts unchanged; integers in decimal digits; floating-point numbers
// in the shortest form that reads back (always with a point or an exponent);
// "True"/"False"; "None"; sequences as [a, 'b'] and maps as {'k': v}, items in
// their quoted form. Never fails.
QString to_text(const QVariant& v);

// A new list of the elements of a sequence, in order (a text gives its
// characters, a map its keys). None or a number fails.
QVariantList list_copy(const QVariant& v);

// A new map from a map, or from a sequence of key/value pairs where a later pair
// for the same key replaces the value of an earlier one. Keys become texts by
// the text form. Anything else fails.
ValueMap map_copy(const QVariant& v);

}  // namespace faskerel

Q_DECLARE_METATYPE(faskerel::ValueMap)
Q_DECLARE_METATYPE(faskerel::TextMap)
Q_DECLARE_METATYPE(faskerel::MetricMap)
Q_DECLARE_METATYPE(faskerel::CaseList)

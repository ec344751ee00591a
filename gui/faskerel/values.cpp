/*
 * Converts loosely typed QVariant values to int, double, bool, text, list and map by Python's
 * rules. kind_of first sorts a value into one of a few kinds, and the converters branch on that
 * kind, so a newly supported type is added there. The converters build on one another: truth and
 * text of containers use list_copy and map_entries, and the text of a container recurses into its
 * items. Values without a meaningful conversion raise the exceptions of core/support, whereas
 * to_bool and to_text also accept none and unknown types.
 */
#include "gui/faskerel/values.h"

#include <QAssociativeIterable>
#include <QSequentialIterable>
#include <cmath>
#include <limits>

#include "core/support/errors.h"
#include "core/support/pyformat.h"
#include "core/support/pyparse.h"

namespace faskerel {
namespace {

// Other collects the types that match no test in kind_of; for to_bool they are true, and the
// numeric and container converters reject them.
enum class Kind { None, Bool, Int, Float, Text, Sequence, Map, Other };

// The char types count as numbers here, while QChar is treated as text. Bool is in neither integer
// list because it has a kind of its own.
bool is_signed_int(int id) {
    switch (id) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
        return true;
    default:
        return false;
    }
}

// Kept apart from the signed types because an unsigned 64-bit value may not fit in a long long and
// has to be read through toULongLong().
bool is_unsigned_int(int id) {
    switch (id) {
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool is_own_map(int id) {
    return id == QMetaType::fromType<ValueMap>().id() || id == QMetaType::fromType<TextMap>().id();
}

// The order matters. Exact type ids are settled before the general container tests, so a text
// stays a text even where Qt could iterate it, and the associative test precedes the sequential
// one, so a type that passes both is a map.
Kind kind_of(const QVariant& v) {
    if (is_none(v)) return Kind::None;
    const int id = v.typeId();
    if (id == QMetaType::Bool) return Kind::Bool;
    if (is_signed_int(id) || is_unsigned_int(id)) return Kind::Int;
    if (id == QMetaType::Double || id == QMetaType::Float) return Kind::Float;
    if (id == QMetaType::QString || id == QMetaType::QChar) return Kind::Text;
    if (id == QMetaType::QVariantMap || id == QMetaType::QVariantHash || is_own_map(id)) return Kind::Map;
    if (id == QMetaType::QVariantList || id == QMetaType::QStringList) return Kind::Sequence;
    if (v.canConvert<QAssociativeIterable>()) return Kind::Map;
    if (v.canConvert<QSequentialIterable>()) return Kind::Sequence;
    return Kind::Other;
}

// The kind's name as error messages give it.
QString kind_name(const QVariant& v) {
    switch (kind_of(v)) {
    case Kind::None: return QStringLiteral("NoneType");
    case Kind::Bool: return QStringLiteral("bool");
    case Kind::Int: return QStringLiteral("int");
    case Kind::Float: return QStringLiteral("float");
    case Kind::Text: return QStringLiteral("str");
    case Kind::Sequence: return QStringLiteral("list");
    case Kind::Map: return QStringLiteral("dict");
    case Kind::Other: break;
    }
    // A type outside the known kinds is reported by its C++ name from the meta-type.
    return QString::fromLatin1(v.metaType().name());
}

QString text_of(const QVariant& v) {
    // A QChar is wrapped by hand so that both text types take the same path in the converters.
    return v.typeId() == QMetaType::QChar ? QString(v.toChar()) : v.toString();
}

// Signed value of an integer variant; unsigned values beyond 64-bit signed range
// are reported as overflow by the caller's range check.
long long int_value(const QVariant& v, bool& too_large) {
    too_large = false;
    if (is_unsigned_int(v.typeId())) {
        const qulonglong u = v.toULongLong();
        // The first value that does not fit is 9223372036854775808. The 0 returned for it is only
        // a filler, so callers must test too_large before using the result.
        if (u > static_cast<qulonglong>(std::numeric_limits<long long>::max())) {
            too_large = true;
            return 0;
        }
        return static_cast<long long>(u);
    }
    return v.toLongLong();
}

// Decimal digits of an integer variant (a char variant too, which toString()
// would give as its character).
QString int_digits(const QVariant& v) {
    // Reading unsigned values separately keeps the digits of large ones: 18446744073709551615
    // would come out as -1 through a signed 64-bit conversion.
    if (is_unsigned_int(v.typeId())) return QString::number(v.toULongLong());
    return support::int_text(v.toLongLong());
}

int checked_int(long long value, bool too_large, const QString& shown) {
    // The message uses the ready-made text instead of the value, because the value is a
    // meaningless 0 when too_large is set. 2147483647 passes and 2147483648 throws.
    if (too_large || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw support::OverflowError(QStringLiteral("integer %1 is out of the range of a 32-bit integer").arg(shown));
    return static_cast<int>(value);
}

// Map entries in their own order (QVariantMap sorts its keys, QVariantHash has
// none; both are taken as they iterate).
ValueMap map_entries(const QVariant& v) {
    const int id = v.typeId();
    if (id == QMetaType::fromType<ValueMap>().id()) return v.value<ValueMap>();
    ValueMap out;
    if (id == QMetaType::fromType<TextMap>().id()) {
        // Text values are wrapped in a QVariant each, so callers handle a single map type.
        for (const auto& [k, val] : v.value<TextMap>()) out.insert_or_assign(k, QVariant(val));
        return out;
    }
    const QAssociativeIterable it = v.value<QAssociativeIterable>();
    // Keys are reduced to their text form. Should two keys share one, they fall together into one
    // entry that holds the later value.
    for (auto e = it.begin(); e != it.end(); ++e) out.insert_or_assign(to_text(e.key()), e.value());
    return out;
}

// Declared ahead because the list and map forms call it for their items, while it comes back to
// them through to_text for nested containers.
QString repr_of(const QVariant& v);

QString repr_sequence(const QVariantList& items) {
    QStringList reprs;
    reprs.reserve(items.size());
    for (const QVariant& item : items) reprs.append(repr_of(item));
    return support::repr_list(reprs);
}

QString repr_map(const ValueMap& map) {
    // An empty map gives "{}". Keys are quoted like text items, and values take their item form,
    // so nested containers are written out in full.
    QStringList parts;
    for (const auto& [k, val] : map) parts.append(support::repr_text(k) + QStringLiteral(": ") + repr_of(val));
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// The quoted form of an item inside a list or map text.
QString repr_of(const QVariant& v) {
    // Only text differs from to_text: it is quoted inside a container but plain at top level,
    // which keeps the number 1 and the text "1" apart in a list.
    if (kind_of(v) == Kind::Text) return support::repr_text(text_of(v));
    return to_text(v);
}

}  // namespace

bool is_none(const QVariant& v) {
    // A variant holding a null QString is valid and therefore counts as an empty text, not as
    // none.
    return !v.isValid() || v.typeId() == QMetaType::Nullptr;
}

int to_int(const QVariant& v) {
    switch (kind_of(v)) {
    case Kind::Bool:
        return v.toBool() ? 1 : 0;
    case Kind::Int: {
        bool too_large = false;
        const long long value = int_value(v, too_large);
        return checked_int(value, too_large, int_digits(v));
    }
    case Kind::Float: {
        const double d = v.toDouble();
        // NaN has to be caught first: each comparison in the range check below would be false for
        // it, and casting it to int is undefined.
        if (std::isnan(d)) throw support::InvalidValueError(std::string("cannot convert float NaN to integer"));
        if (std::isinf(d)) throw support::OverflowError(std::string("cannot convert float infinity to integer"));
        // Cutting toward zero comes before the range check, so -2.9 gives -2 and 2147483647.5 is
        // still accepted as 2147483647. Both int limits are exact as doubles, so the comparison
        // loses nothing.
        const double t = std::trunc(d);
        if (t < static_cast<double>(std::numeric_limits<int>::min()) ||
            t > static_cast<double>(std::numeric_limits<int>::max()))
            throw support::OverflowError(
                QStringLiteral("integer %1 is out of the range of a 32-bit integer").arg(support::number_text(t)));
        return static_cast<int>(t);
    }
    case Kind::Text: {
        const QString s = text_of(v);
        // A failure of the parser passes through to the caller. The result is already a long long,
        // so only the 32-bit range is left to check.
        const long long value = support::parse_int(s);
        return checked_int(value, false, support::int_text(value));
    }
    default:
        break;
    }
    // None, lists, maps and unknown types end here; none is not taken as 0.
    throw support::TypeError(
        QStringLiteral("int() argument must be a string, a bytes-like object or a real number, not '%1'")
            .arg(kind_name(v)));
}

double to_float(const QVariant& v) {
    switch (kind_of(v)) {
    case Kind::Bool:
        return v.toBool() ? 1.0 : 0.0;
    case Kind::Int: {
        // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
        if (is_unsigned_int(v.typeId())) return static_cast<double>(v.toULongLong());
        return static_cast<double>(v.toLongLong());
    }
    case Kind::Float:
        // NaN and infinities are passed on, unlike in to_int.
        return v.toDouble();
    case Kind::Text:
        return support::parse_float(text_of(v));
    default:
        break;
    }
    throw support::TypeError(
        QStringLiteral("float() argument must be a string or a real number, not '%1'").arg(kind_name(v)));
}

bool to_bool(const QVariant& v) {
    switch (kind_of(v)) {
    case Kind::None:
        return false;
    case Kind::Bool:
        return v.toBool();
    case Kind::Int:
        return is_unsigned_int(v.typeId()) ? v.toULongLong() != 0 : v.toLongLong() != 0;
    case Kind::Float:
        return v.toDouble() != 0.0;  // NaN is true
    case Kind::Text:
        // Only the length counts, so "0", "False" and a single space are all true.
        return !text_of(v).isEmpty();
    case Kind::Map:
        return !map_entries(v).empty();
    case Kind::Sequence:
        return !list_copy(v).isEmpty();
    case Kind::Other:
        break;
    }
    // An unknown type is true simply because it is present; its content is not examined.
    return true;
}

// The results for none and bool are the words "None", "True" and "False", so callers that want an
// empty text for none have to test with is_none first.
QString to_text(const QVariant& v) {
    switch (kind_of(v)) {
    case Kind::None:
        return QStringLiteral("None");
    case Kind::Bool:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::Int:
        return int_digits(v);
    case Kind::Float:
        return support::number_text(v.toDouble());
    case Kind::Text:
        return text_of(v);
    case Kind::Map:
        return repr_map(map_entries(v));
    case Kind::Sequence:
        return repr_sequence(list_copy(v));
    case Kind::Other:
        break;
    }
    // Qt's own text conversion is used where the type has one; otherwise the type name in angle
    // brackets stands in, so this branch does not throw.
    if (v.canConvert<QString>()) return v.toString();
    return QStringLiteral("<%1>").arg(QString::fromLatin1(v.metaType().name()));
}

QVariantList list_copy(const QVariant& v) {
    QVariantList out;
    switch (kind_of(v)) {
    case Kind::Text:
        // The split is by UTF-16 unit: "ab" gives "a" and "b", while a character outside the basic
        // plane gives two items, one for each surrogate.
        for (QChar c : text_of(v)) out.append(QString(c));
        return out;
    case Kind::Map:
        // Iterating a map yields its keys only; the values are dropped.
        for (const auto& [k, val] : map_entries(v)) out.append(k);
        return out;
    case Kind::Sequence: {
        const int id = v.typeId();
        if (id == QMetaType::QVariantList) return v.toList();  // a new list: the caller's is shared copy-on-write
        if (id == QMetaType::QStringList) {
            for (const QString& s : v.toStringList()) out.append(s);
            return out;
        }
        // Other container types are read through Qt's generic iterator, each item arriving as a
        // QVariant.
        const QSequentialIterable it = v.value<QSequentialIterable>();
        for (const QVariant& item : it) out.append(item);
        return out;
    }
    default:
        break;
    }
    // None is refused as well, so a caller that accepts a missing list must check for it
    // beforehand, as the warnings of a tool run do.
    throw support::TypeError(QStringLiteral("'%1' object is not iterable").arg(kind_name(v)));
}

ValueMap map_copy(const QVariant& v) {
    const Kind k = kind_of(v);
    if (k == Kind::Map) return map_entries(v);
    if (k != Kind::Sequence && k != Kind::Text)
        throw support::TypeError(QStringLiteral("'%1' object is not iterable").arg(kind_name(v)));
    ValueMap out;
    const QVariantList items = list_copy(v);
    // Every item must yield exactly two parts: [["a", 1], ["b", 2]] gives a = 1 and b = 2, and the
    // two-letter text "ab" gives a = "b". An empty list or text gives an empty map. Positions in
    // the messages count from 0.
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Kind ik = kind_of(items[i]);
        if (ik != Kind::Sequence && ik != Kind::Text && ik != Kind::Map)
            throw support::TypeError(
                QStringLiteral("cannot convert dictionary update sequence element #%1 to a sequence").arg(i));
        // An item that is itself a map contributes its keys, so one with two entries pairs its
        // first key with its second.
        const QVariantList pair = list_copy(items[i]);
        if (pair.size() != 2)
            throw support::InvalidValueError(
                QStringLiteral("dictionary update sequence element #%1 has length %2; 2 is required")
                    .arg(i)
                    .arg(pair.size()));
        // A repeated key keeps the value of the last pair, and a key that is not text is stored in
        // its text form.
        out.insert_or_assign(to_text(pair[0]), pair[1]);
    }
    return out;
}

}  // namespace faskerel

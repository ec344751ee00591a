// The six conversions that turn the server's loosely typed values into the
// kinds the bridge's signals carry.
#include <gtest/gtest.h>

#include <QList>
#include <QVariantMap>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "core/support/errors.h"
#include "gui/faskerel/values.h"

using faskerel::ValueMap;
using support::ErrorKind;

namespace {

// A default-constructed QVariant holds no value. The tables use it as the "none" input, whose text
// form is "None" and whose type is called "NoneType" in error messages.
const QVariant kNone;

// Callers look at `error` before `value`. On failure `value` is an invalid QVariant whose toInt()
// is 0, so a failed conversion would otherwise look like a correct zero.
struct Outcome {
    QVariant value;                   // on success
    std::optional<ErrorKind> error;  // on failure
};

// Runs a conversion and returns its result as a QVariant, or the error kind.
template <class F>
Outcome run(F&& f) {
    // Catching the base class by reference keeps the kind of the derived error, so one handler
    // serves type, value and overflow failures. An exception of another class passes through and
    // fails the test that called.
    try {
        return {QVariant::fromValue(f()), std::nullopt};
    } catch (const support::Error& e) {
        return {QVariant(), e.kind()};
    }
}

// One row of the integer table. An empty `out` marks a row that must fail, and `error` is read
// just for those rows.
struct IntCase {
    const char* name;
    QVariant in;
    std::optional<int> out;  // none: fails with `error`
    // The default lets a failing row that gives no kind, such as "word", expect InvalidValue. Rows
    // with Overflow or Type name it.
    ErrorKind error = ErrorKind::InvalidValue;
};

// The source type decides how strict the conversion is. The float 2.9 is cut to 2 and -2.9 to -2,
// but the text "2.5" is refused, because text must spell a whole integer. NaN is an invalid value
// while infinity counts as overflow, and a value that is neither number nor text is a type error.
TEST(Conversions, IntegerTable) {
    // The overflow rows catch a plain narrowing cast. 1 << 40 has 32 zero low bits and would turn
    // into 0, and the largest unsigned value would turn into -1. 3e9 lies just above the int limit
    // of 2147483647.
    const IntCase cases[] = {
        {"int", QVariant(8), 8},
        {"text", QVariant(QStringLiteral("8")), 8},
        {"signed text with white space", QVariant(QStringLiteral("  -12\t")), -12},
        {"float truncates", QVariant(2.9), 2},
        {"negative float truncates toward zero", QVariant(-2.9), -2},
        {"whole float", QVariant(4.0), 4},
        {"true", QVariant(true), 1},
        {"false", QVariant(false), 0},
        {"unsigned", QVariant(qulonglong(7)), 7},
        {"text holding a decimal fraction", QVariant(QStringLiteral("2.5")), std::nullopt},
        {"empty text", QVariant(QString()), std::nullopt},
        {"word", QVariant(QStringLiteral("four")), std::nullopt},
        {"nan", QVariant(std::nan("")), std::nullopt},
        {"infinity", QVariant(std::numeric_limits<double>::infinity()), std::nullopt, ErrorKind::Overflow},
        {"float beyond int", QVariant(3e9), std::nullopt, ErrorKind::Overflow},
        {"integer beyond int", QVariant(qlonglong(1) << 40), std::nullopt, ErrorKind::Overflow},
        {"text beyond int", QVariant(QStringLiteral("99999999999")), std::nullopt, ErrorKind::Overflow},
        {"largest unsigned", QVariant(std::numeric_limits<qulonglong>::max()), std::nullopt, ErrorKind::Overflow},
        {"none", kNone, std::nullopt, ErrorKind::Type},
        {"list", QVariant(QVariantList{1}), std::nullopt, ErrorKind::Type},
        {"map", QVariant::fromValue(ValueMap{{QStringLiteral("a"), 1}}), std::nullopt, ErrorKind::Type},
    };
    for (const auto& c : cases) {
        // Adds the row's name to a failure message, since the line number is the same for the
        // whole table.
        SCOPED_TRACE(c.name);
        const Outcome o = run([&] { return faskerel::to_int(c.in); });
        if (c.out) {
            // A failed ASSERT leaves the test function, so the rows after it are not run. The
            // EXPECT below it lets the loop go on.
            ASSERT_FALSE(o.error.has_value());
            EXPECT_EQ(o.value.toInt(), *c.out);
        } else {
            // Must stop here when no error was raised, because the next line dereferences the
            // optional.
            ASSERT_TRUE(o.error.has_value());
            EXPECT_EQ(*o.error, c.error);
        }
    }
}

// The message has to show the offending input: refused text appears in single quotes, and an empty
// variant by its type name.
TEST(Conversions, IntegerErrorsDescribeTheValue) {
    try {
        faskerel::to_int(QStringLiteral("2.5"));
        // FAIL returns from the test, so a missing exception ends it before the second conversion
        // is tried. An exception of a class the handler does not name also fails the test.
        FAIL() << "no error";
    } catch (const support::InvalidValueError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("'2.5'"))) << e.what();
    }
    try {
        faskerel::to_int(kNone);
        FAIL() << "no error";
    } catch (const support::TypeError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("NoneType"))) << e.what();
    }
}

// Follows the same convention as IntCase: an empty `out` means failure with `error`.
struct FloatCase {
    const char* name;
    QVariant in;
    std::optional<double> out;
    ErrorKind error = ErrorKind::InvalidValue;
};

// Text may carry outer white space, an exponent or a word for infinity, but the whole of it must
// be one number, so "1 2" fails. The row with 1 << 53 expects exactly 9007199254740992, which a
// double holds without rounding.
TEST(Conversions, FloatTable) {
    const double inf = std::numeric_limits<double>::infinity();
    const FloatCase cases[] = {
        {"scientific text", QVariant(QStringLiteral("1e3")), 1000.0},
        {"signed text with white space", QVariant(QStringLiteral(" -2.5 ")), -2.5},
        {"integer", QVariant(1), 1.0},
        {"large integer", QVariant(qlonglong(1) << 53), 9007199254740992.0},
        {"true", QVariant(true), 1.0},
        {"float", QVariant(0.1), 0.1},
        {"infinity word", QVariant(QStringLiteral("-Infinity")), -inf},
        {"inf word", QVariant(QStringLiteral("inf")), inf},
        {"empty text", QVariant(QString()), std::nullopt},
        {"word", QVariant(QStringLiteral("abc")), std::nullopt},
        {"two numbers", QVariant(QStringLiteral("1 2")), std::nullopt},
        {"none", kNone, std::nullopt, ErrorKind::Type},
        {"list", QVariant(QVariantList{1.0}), std::nullopt, ErrorKind::Type},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run([&] { return faskerel::to_float(c.in); });
        if (c.out) {
            ASSERT_FALSE(o.error.has_value());
            // Compares exactly, with no tolerance: 0.1 must come back as the same double, and the
            // infinities must match in sign.
            EXPECT_EQ(o.value.toDouble(), *c.out);
        } else {
            ASSERT_TRUE(o.error.has_value());
            EXPECT_EQ(*o.error, c.error);
        }
    }
    // NaN stands outside the table because it is unequal to itself, so EXPECT_EQ could not accept
    // even a correct result.
    EXPECT_TRUE(std::isnan(faskerel::to_float(QStringLiteral("nan"))));
}

// Zero numbers, empty text and empty containers are false. Content is not interpreted: "0" and
// "OFF" are true because they have characters, and a list holding one zero is true because it has
// an item. NaN is true, as it does not equal zero.
TEST(Conversions, TruthValueTable) {
    const struct {
        const char* name;
        QVariant in;
        bool out;
    } cases[] = {
        {"none", kNone, false},
        {"nullptr", QVariant::fromValue(nullptr), false},
        {"empty text", QVariant(QString()), false},
        {"text 0 is not read as a word", QVariant(QStringLiteral("0")), true},
        {"text OFF is not read as a word", QVariant(QStringLiteral("OFF")), true},
        {"false", QVariant(false), false},
        {"zero", QVariant(0), false},
        {"float zero", QVariant(0.0), false},
        {"negative zero", QVariant(-0.0), false},
        {"nan", QVariant(std::nan("")), true},
        {"two", QVariant(2), true},
        {"empty list", QVariant(QVariantList()), false},
        {"list of a zero", QVariant(QVariantList{0}), true},
        {"empty text list", QVariant(QStringList()), false},
        {"empty map", QVariant::fromValue(ValueMap()), false},
        {"map", QVariant(QVariantMap{{QStringLiteral("a"), 0}}), true},
        {"empty sequence of another type", QVariant::fromValue(QList<int>()), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(faskerel::to_bool(c.in), c.out);
    }
}

// Text at the top level comes back unchanged, but inside a list or map it is quoted. The quotes
// turn double when the text holds an apostrophe, as the key "it's" shows. Floats keep a sign that
// they are floats, so 2.0 gives "2.0" and not "2", and 1e-5 gets a two-digit exponent.
TEST(Conversions, TextTable) {
    ValueMap map;
    // "k" goes in before "it's", the reverse of alphabetical order, so the expected text shows
    // that insertion order is kept.
    map.set(QStringLiteral("k"), 1);
    map.set(QStringLiteral("it's"), QStringLiteral("v"));
    const struct {
        const char* name;
        QVariant in;
        const char* out;
    } cases[] = {
        {"text unchanged", QVariant(QStringLiteral("a b ")), "a b "},
        {"none", kNone, "None"},
        {"integer", QVariant(-42), "-42"},
        {"char is a number", QVariant::fromValue(char(65)), "65"},
        {"large unsigned", QVariant(std::numeric_limits<qulonglong>::max()), "18446744073709551615"},
        {"whole float keeps its point", QVariant(2.0), "2.0"},
        {"shortest float", QVariant(0.1), "0.1"},
        {"small float", QVariant(1e-5), "1e-05"},
        {"large float", QVariant(1e16), "1e+16"},
        {"negative zero", QVariant(-0.0), "-0.0"},
        {"true", QVariant(true), "True"},
        {"false", QVariant(false), "False"},
        {"list with quoted items", QVariant(QVariantList{1, QStringLiteral("a"), QVariant(), 2.5}),
         "[1, 'a', None, 2.5]"},
        {"map in its order", QVariant::fromValue(map), "{'k': 1, \"it's\": 'v'}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(faskerel::to_text(c.in), QString::fromUtf8(c.out));
    }
}

// What counts as an item depends on the source: elements for a sequence, single characters for
// text, keys without their values for a map.
TEST(Conversions, ListCopyTable) {
    ValueMap map;
    // "z" is set before "a", so a result in sorted order would fail the row on map keys.
    map.set(QStringLiteral("z"), 1);
    map.set(QStringLiteral("a"), 2);
    const struct {
        const char* name;
        QVariant in;
        QVariantList out;
    } cases[] = {
        {"list", QVariant(QVariantList{1, QStringLiteral("x")}), QVariantList{1, QStringLiteral("x")}},
        {"text list", QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")}),
         QVariantList{QStringLiteral("a"), QStringLiteral("b")}},
        {"sequence of another type", QVariant::fromValue(QList<int>{3, 1, 2}), QVariantList{3, 1, 2}},
        {"text gives its characters", QVariant(QStringLiteral("ab")),
         QVariantList{QStringLiteral("a"), QStringLiteral("b")}},
        {"map gives its keys in order", QVariant::fromValue(map),
         QVariantList{QStringLiteral("z"), QStringLiteral("a")}},
        {"empty list", QVariant(QVariantList()), QVariantList()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(faskerel::list_copy(c.in), c.out);
    }
    // An empty variant and a number have no items to copy. They raise a type error instead of
    // giving an empty list.
    EXPECT_THROW(faskerel::list_copy(kNone), support::TypeError);
    EXPECT_THROW(faskerel::list_copy(QVariant(5)), support::TypeError);
}

// Calls set() in the order of the list, so the written order of a row is the insertion order of
// its map.
ValueMap make_map(std::initializer_list<std::pair<QString, QVariant>> entries) {
    ValueMap m;
    for (const auto& [k, v] : entries) m.set(k, v);
    return m;
}

// Besides maps, a sequence whose elements hold two items each is accepted, the first item being
// the key. A number as key becomes text, 1 giving "1", while the value 2.5 stays a float. The text
// "xy" counts as the pair x and y because text splits into characters.
TEST(Conversions, MapCopyTable) {
    const QString a = QStringLiteral("a"), b = QStringLiteral("b");
    const struct {
        const char* name;
        QVariant in;
        ValueMap out;
    } cases[] = {
        {"map", QVariant::fromValue(make_map({{b, 1}, {a, 2}})), make_map({{b, 1}, {a, 2}})},
        {"Qt map", QVariant(QVariantMap{{a, 1}, {b, QStringLiteral("x")}}), make_map({{a, 1}, {b, QStringLiteral("x")}})},
        // A later pair replaces the value and keeps the key's first place.
        {"pairs", QVariant(QVariantList{QVariantList{a, 1}, QVariantList{b, 2}, QVariantList{a, 3}}),
         make_map({{a, 3}, {b, 2}})},
        {"pairs as text lists", QVariant(QVariantList{QStringList{a, b}}), make_map({{a, b}})},
        {"two-character texts are pairs", QVariant(QStringList{QStringLiteral("xy")}),
         make_map({{QStringLiteral("x"), QStringLiteral("y")}})},
        {"keys take their text form", QVariant(QVariantList{QVariantList{1, 2.5}}),
         make_map({{QStringLiteral("1"), 2.5}})},
        {"empty list", QVariant(QVariantList()), ValueMap()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(faskerel::map_copy(c.in), c.out);
    }

    // Something that is no sequence is a type error, while a sequence of the wrong length is an
    // invalid value. The text "ab" falls in the second group: it splits into "a" and "b", and each
    // of these is a sequence of one item.
    const struct {
        const char* name;
        QVariant in;
        ErrorKind error;
    } failures[] = {
        {"none", kNone, ErrorKind::Type},
        {"number", QVariant(5), ErrorKind::Type},
        {"element that is no sequence", QVariant(QVariantList{5}), ErrorKind::Type},
        {"element of one item", QVariant(QVariantList{QVariantList{a}}), ErrorKind::InvalidValue},
        {"element of three items", QVariant(QVariantList{QVariantList{a, 1, 2}}), ErrorKind::InvalidValue},
        {"text of single characters", QVariant(QStringLiteral("ab")), ErrorKind::InvalidValue},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        const Outcome o = run([&] { return faskerel::map_copy(f.in); });
        ASSERT_TRUE(o.error.has_value());
        EXPECT_EQ(*o.error, f.error);
    }
}

}  // namespace

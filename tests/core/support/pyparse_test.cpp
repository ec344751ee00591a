/*
 * Checks that integer and float texts are accepted, refused and reported as Python's int() and
 * float() would. The try_ functions give an empty optional for a bad text where the parse_
 * functions throw, and the error texts are compared literally.
 */
#include "core/support/pyparse.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/support/errors.h"

using namespace support;

// Surrounding white space, including the ideographic space and the control characters 0x1c to
// 0x1f, is ignored. An underscore counts only between two digits, so 1_000 passes and _1, 1_ and
// 1__0 do not.
TEST(ParseInt, Grammar) {
    struct Row {
        QString in;
        std::optional<long long> v;
    } rows[] = {
        {"5", 5},
        {"  -3 ", -3},
        {"+7", 7},
        {"007", 7},
        {"-0", 0},
        {"1_000", 1000},
        {QString::fromUtf8("\u3000 42\u2003"), 42},
        {"\x1c" "9\x1f", 9},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {"1__0", std::nullopt},
        {"--1", std::nullopt},
        {"0x10", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in.toStdString());
        EXPECT_EQ(try_parse_int(r.in), r.v);
        // The yes-or-no check has to agree with the parser on each row.
        EXPECT_EQ(is_int_text(r.in), r.v.has_value());
    }
    EXPECT_FALSE(is_int_text("1_000", false));
}

TEST(ParseInt, ErrorsByKind) {
    try {
        parse_int("abc");
        FAIL();
    } catch (const InvalidValueError& e) {
        EXPECT_EQ(e.message(), "invalid literal for int() with base 10: 'abc'");
    }
    // Twenty nines are a valid integer text but exceed long long, so the error is an overflow, not
    // a bad value. As a double they fit; 400 nines pass the limit near 1.8e308.
    EXPECT_THROW(parse_int("99999999999999999999"), OverflowError);
    EXPECT_DOUBLE_EQ(parse_int_to_double("99999999999999999999"), 1e20);
    EXPECT_THROW(parse_int_to_double(QString(400, '9')), OverflowError);
}

// Too large or too small an exponent is no error: 1e999 gives infinity and 1e-999 gives zero.
TEST(ParseFloat, Grammar) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        QString in;
        std::optional<double> v;
    } rows[] = {
        {"2.50", 2.5},
        {"1e3", 1000.0},
        {"1E-5", 1e-5},
        {"5.", 5.0},
        {".5", 0.5},
        {" -0.25 ", -0.25},
        {"+1.5e+2", 150.0},
        {"1_0.2_5", 10.25},
        {"inf", inf},
        {"-Infinity", -inf},
        {"1e999", inf},
        {"1e-999", 0.0},
        {"0.1", 0.1},
        {"", std::nullopt},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1._5", std::nullopt},
        {"1,5", std::nullopt},
        {"infinit", std::nullopt},
        {"0x1p3", std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in.toStdString());
        EXPECT_EQ(try_parse_float(r.in), r.v);
    }
    // NaN is unequal to itself, so it cannot be a row of the table above.
    EXPECT_TRUE(std::isnan(parse_float("NaN")));
    EXPECT_FALSE(try_parse_float("nan", kPlainDecimal));
    EXPECT_FALSE(try_parse_float("1_0", kPlainDecimal));
    EXPECT_EQ(try_parse_float("1e3", kPlainDecimal), 1000.0);
    try {
        parse_float("1.2.3");
        FAIL();
    } catch (const InvalidValueError& e) {
        EXPECT_EQ(e.message(), "could not convert string to float: '1.2.3'");
    }
}

TEST(ParseFloat, IndependentOfProcessLocale) {
    const char* old = setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    std::string saved = old ? old : "C";
    // The German locale uses a decimal comma; where it is not installed the fallback keeps the
    // test running, though without that comma.
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8")) setlocale(LC_NUMERIC, "C.UTF-8");
    EXPECT_EQ(try_parse_float("2.5"), 2.5);
    EXPECT_FALSE(try_parse_float("2,5"));
    setlocale(LC_NUMERIC, saved.c_str());
}

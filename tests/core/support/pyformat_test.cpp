/*
 * Compares number and text formatting with the output Python and printf would give. Most tests
 * walk a table of inputs and literal texts; one feeds pseudo-random doubles to a real Python
 * process and compares line by line. That test is skipped where the interpreter is not installed,
 * so the tables have to cover the edge cases on their own.
 */
#include "core/support/pyformat.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <charconv>
#include <cstring>
#include <QRandomGenerator>
#include <cmath>
#include <limits>

using namespace support;

// The text is the shortest that reads back as the same double. Plain notation holds from 0.0001 up
// to just below 1e16: 9999999999999998.0 stays plain while 1e16 becomes 1e+16, and 1e-05 already
// takes an exponent.
TEST(NumberText, Table) {
    struct Row {
        double v;
        const char* text;
    } rows[] = {
        {5.0, "5.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.05, "0.05"},
        {212.5, "212.5"},
        {0.0001, "0.0001"},
        {1e-05, "1e-05"},
        {0.00012345, "0.00012345"},
        {1e16, "1e+16"},
        {9999999999999998.0, "9999999999999998.0"},
        {1.2345678901234568e+17, "1.2345678901234568e+17"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e22, "1e+22"},
        {-3.0, "-3.0"},
        {123456789.0, "123456789.0"},
        {1.5e-10, "1.5e-10"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {1e100, "1e+100"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(number_text(r.v), QString(r.text));
    }
}

// The shortest-digit form must agree with an independent implementation on
// values of every magnitude.
TEST(NumberText, AgreesWithPythonRepr) {
    const QString py = "/usr/bin/python3";
    if (!QFile::exists(py)) GTEST_SKIP() << "/usr/bin/python3 is not installed";
    // The fixed seed gives the same values on every run, so a failing index can be reproduced.
    QRandomGenerator rng(12345);
    std::vector<double> values;
    for (int i = 0; i < 3000; ++i) {
        // Random bit patterns reach all exponents, including subnormals; infinities and NaNs are
        // dropped. The two values after them add moderate magnitudes and multiples of 0.001 up to
        // 1000, which have short decimal forms.
        quint64 bits = rng.generate64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d)) values.push_back(d);
        values.push_back(std::ldexp(rng.generateDouble(), static_cast<int>(rng.bounded(-60, 60))));
        values.push_back(std::round(rng.generateDouble() * 1e6) / 1000.0);
    }
    QByteArray input;
    for (double d : values) {  // exact hexadecimal form
        char buf[64];
        // Hexadecimal digits carry the double without decimal rounding, so both sides format the
        // same value. to_chars writes no terminator, hence the length taken from res.ptr.
        auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::hex);
        input += QByteArray(buf, res.ptr - buf) + '\n';
    }
    QProcess p;
    p.start(py, {"-c", "import sys\nfor l in sys.stdin: print(repr(float.fromhex(l.strip())))"});
    ASSERT_TRUE(p.waitForStarted());
    p.write(input);
    // The Python loop ends only at end of input; without this close it would keep waiting and
    // waitForFinished would time out.
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
    // Splitting after the final newline leaves one empty extra element, so the count may exceed
    // the number of values.
    ASSERT_GE(lines.size(), static_cast<qsizetype>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(number_text(values[i]), QString::fromLatin1(lines[static_cast<qsizetype>(i)])) << i;
}

TEST(FormatFixed, TiesAndSigns) {
    struct Row {
        double v;
        int decimals;
        bool plus;
        const char* text;
    } rows[] = {
        {0.125, 2, false, "0.12"},   // exact tie: half-even
        {0.375, 2, false, "0.38"},
        {2.675, 2, false, "2.67"},   // binary value lies below the tie
        {1.005, 2, false, "1.00"},
        {-0.0, 2, false, "-0.00"},
        {-0.001, 2, false, "-0.00"},
        {3.14159265, 4, true, "+3.1416"},
        {-0.0001, 4, true, "-0.0001"},
        {0.0, 4, true, "+0.0000"},
        {2.5, 0, false, "2"},
        {3.5, 0, false, "4"},
        {1e20, 1, false, "100000000000000000000.0"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(format_fixed(r.v, r.decimals, r.plus), QString(r.text));
    }
}

// Exponent form is used when the decimal exponent is below -4 or not below the precision:
// 0.0001234567 stays plain, 0.00001 does not, and 1234567 has exponent 6 against precision 4.
// Trailing zeros go, so -2.00049 becomes -2.
TEST(FormatGeneral, MatchesPrintfG) {
    struct Row {
        double v;
        int precision;
        const char* text;
    } rows[] = {
        {0.0001234567, 4, "0.0001235"},
        {1234567.0, 4, "1.235e+06"},
        {12.5, 4, "12.5"},
        {100.0, 4, "100"},
        {0.00001, 4, "1e-05"},
        {0.0, 4, "0"},
        {-2.00049, 4, "-2"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(format_general(r.v, r.precision), QString(r.text));
    }
    EXPECT_EQ(format_exponent(1234.5, 2), "1.23e+03");
}

TEST(Repr, TextsListsTuples) {
    struct Row {
        QString in;
        const char* out;
    } rows[] = {
        {"abc", "'abc'"},
        {"it's", "\"it's\""},
        {"both ' and \"", "'both \\' and \"'"},
        {"a\tb\nc\rd", "'a\\tb\\nc\\rd'"},
        {"back\\slash", "'back\\\\slash'"},
        {QString::fromUtf8("中文 é"), "'中文 é'"},
        {QString(QChar(0x01)), "'\\x01'"},
        {QString(QChar(0xA0)), "'\\xa0'"},
        {QString(QChar(0x200B)), "'\\u200b'"},
        {QString(QChar(0x2028)), "'\\u2028'"},
        {QString::fromUcs4(U"\U000F0000", 1), "'\\U000f0000'"},
        {"AUTO,TFX", "'AUTO,TFX'"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.out);
        EXPECT_EQ(repr_text(r.in), QString::fromUtf8(r.out));
    }
    EXPECT_EQ(repr_text_list({"a", "b"}), "['a', 'b']");
    EXPECT_EQ(repr_text_list({}), "[]");
    // The items are already in repr form, so they are not quoted again. A single item needs the
    // trailing comma that makes it a tuple.
    EXPECT_EQ(repr_tuple({"'x'"}), "('x',)");
    EXPECT_EQ(repr_tuple({"'x'", "1"}), "('x', 1)");
    EXPECT_EQ(repr_tuple({}), "()");
}

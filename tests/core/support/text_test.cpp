/*
 * Checks stripping, case mapping and splitting of text against Python's behaviour. The central
 * test asks three sources which code points are white space: the helpers, patterns rewritten by
 * with_py_space, and a running Python interpreter. All must agree on every code point outside the
 * surrogate range, so a change to one notion of white space has to be made in the others too.
 */
#include "core/support/text.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <optional>
#include <set>
#include <vector>

using namespace support;

TEST(Strip, UnicodeWhiteSpace) {
    struct Row {
        QString in, out;
    } rows[] = {
        {"  a b  ", "a b"},
        {"\t\n\v\f\ra\r\n", "a"},
        {QString::fromUtf8("\u00a0\u3000x\u2028\u205f"), "x"},
        {"\x1c\x1d" "y\x1e\x1f", "y"},
        {QString::fromUtf8("\u200bz\u200b"), QString::fromUtf8("\u200bz\u200b")},  // zero-width space is not white space
        {"", ""},
        {"   ", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in.toStdString());
        EXPECT_EQ(py_strip(r.in), r.out);
    }
    EXPECT_EQ(py_lstrip("  a  "), "a  ");
    EXPECT_EQ(py_rstrip("  a  "), "  a");
    // The second argument is a set of characters, not a prefix or suffix.
    EXPECT_EQ(py_strip_chars("[1 2]", "[]"), "1 2");
}

// Upper-casing may lengthen a text: the single ß becomes SS, so code must not assume equal
// lengths.
TEST(CaseMapping, FullUnicode) {
    EXPECT_EQ(py_upper(QString::fromUtf8("straße")), "STRASSE");
    EXPECT_EQ(py_lower(QString::fromUtf8("ÄBC")), QString::fromUtf8("äbc"));
    EXPECT_EQ(py_split_ws("  a \t b\u3000c "), (QStringList{"a", "b", "c"}));
}

namespace {

// The code points that Python's str.isspace accepts, from the interpreter itself.
std::optional<std::set<char32_t>> python_space() {
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("print(' '.join(str(c) for c in range(0x110000) if chr(c).isspace()))")});
    // Failing to start, running too long and a nonzero exit code all give nullopt, which the
    // caller turns into a skipped test.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) return std::nullopt;
    std::set<char32_t> out;
    for (const QString& n : QString::fromLatin1(python.readAllStandardOutput()).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        out.insert(static_cast<char32_t>(n.trimmed().toUInt()));
    return out;
}

}  // namespace

TEST(WhiteSpace, PatternsTrimmingAndPythonAgreeOnEveryCodePoint) {
    // The pattern is anchored so that it must match the whole text.
    const auto rx = [](const char* p) {
        return QRegularExpression(QRegularExpression::anchoredPattern(with_py_space(QString::fromLatin1(p))),
                                  QRegularExpression::UseUnicodePropertiesOption);
    };
    // Outside a class, inside one, negated, and next to a "]" that is a member.
    const QRegularExpression space = rx(R"(\s)"), not_space = rx(R"(\S)"), in_class = rx(R"([x\s])"),
                             bracket = rx(R"([]\s])");
    // An invalid pattern matches nothing and would show up below as many false disagreements, so
    // the test stops here.
    for (const auto* re : {&space, &not_space, &in_class, &bracket}) ASSERT_TRUE(re->isValid()) << re->pattern().toStdString();
    const auto py = python_space();
    if (!py) GTEST_SKIP() << "/usr/bin/python3 did not run";
    EXPECT_EQ(py->size(), 29u);  // Unicode 14: the set of white space is closed

    // Disagreements are collected and reported once, instead of one failure for each of over a
    // million code points.
    std::vector<char32_t> wrong;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;  // no text holds a lone surrogate
        // Not fromUcs4 or fromUtf16, which take a leading U+FEFF for a byte-order mark.
        const QChar units[] = {c < 0x10000 ? QChar(static_cast<char16_t>(c)) : QChar(QChar::highSurrogate(c)),
                               QChar(QChar::lowSurrogate(c))};
        // Below 0x10000 only the first unit is used; above it the surrogate pair makes a text of
        // two units.
        const QString s(units, c < 0x10000 ? 1 : 2);
        const bool ws = is_space(c);
        // The negated pattern must give the opposite answer. The two classes also match their
        // literal members x and ], which are not white space, so those are allowed for separately.
        if (ws != (py->count(c) == 1) || space.match(s).hasMatch() != ws || not_space.match(s).hasMatch() == ws ||
            in_class.match(s).hasMatch() != (ws || c == U'x') || bracket.match(s).hasMatch() != (ws || c == U']') ||
            (py_strip(s).isEmpty() != ws))
            wrong.push_back(c);
    }
    // The streamed message is evaluated only when the check fails, so front() is never called on
    // an empty vector.
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " code points disagree, the first U+" << std::hex
                               << static_cast<unsigned>(wrong.front());
    // Other escapes pass unchanged.
    EXPECT_EQ(with_py_space(QStringLiteral(R"(a\.\d\\s)")), QStringLiteral(R"(a\.\d\\s)"));
}

#include "core/support/text.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(py_strip_chars("[1 2]", "[]"), "1 2");
}

TEST(CaseMapping, FullUnicode) {
    EXPECT_EQ(py_upper(QString::fromUtf8("straße")), "STRASSE");
    EXPECT_EQ(py_lower(QString::fromUtf8("ÄBC")), QString::fromUtf8("äbc"));
    EXPECT_EQ(py_split_ws("  a \t b\u3000c "), (QStringList{"a", "b", "c"}));
}

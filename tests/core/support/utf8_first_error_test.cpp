/*
 * Runs byte sequences through the strict UTF-8 check and compares the position and reason of the
 * first error, or expects none.
 */
#include "core/support/utf8.h"

#include <gtest/gtest.h>

using support::first_utf8_error;

// The position is where the faulty sequence starts, not the byte that breaks it: in x e4 b8 the
// error lies at 1, the lead byte. Overlong three-byte forms, surrogates and values beyond U+10FFFF
// already fail at their second byte, hence the continuation reason.
TEST(StrictUtf8, FirstErrorPositionAndReason) {
    struct Row {
        QByteArray bytes;
        qsizetype pos;  // -1: valid
        const char* reason;
    } rows[] = {
        {"plain ascii", -1, ""},
        {"\xe4\xb8\xad\xe6\x96\x87", -1, ""},          // 中文
        {"\xef\xbb\xbf" "bom", -1, ""},
        {"\xf0\x9f\x98\x80", -1, ""},                  // U+1F600
        {"ab\xff", 2, "invalid start byte"},
        {"\xc0\xaf", 0, "invalid start byte"},          // overlong 2-byte
        {"\xe0\x80\xaf", 0, "invalid continuation byte"},  // overlong 3-byte
        {"\xed\xa0\x80", 0, "invalid continuation byte"},  // surrogate
        {"\xf4\x90\x80\x80", 0, "invalid continuation byte"},  // beyond U+10FFFF
        {"x\xe4\xb8", 1, "unexpected end of data"},
        {"\xe4\x41\x41", 0, "invalid continuation byte"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.bytes.toHex().toStdString());
        const auto err = first_utf8_error(r.bytes);
        if (r.pos < 0) {
            EXPECT_FALSE(err.has_value());
            EXPECT_TRUE(support::is_strict_utf8(r.bytes));
        } else {
            ASSERT_TRUE(err.has_value());
            EXPECT_EQ(err->position, r.pos);
            EXPECT_STREQ(err->reason, r.reason);
        }
    }
}

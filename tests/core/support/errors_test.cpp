/*
 * Checks that errors keep their kind and their non-ASCII text, as a QString and as UTF-8 bytes
 * from what(), when caught by reference as a base class.
 */
#include "core/support/errors.h"

#include <gtest/gtest.h>

using namespace support;

TEST(Errors, KindsAndUtf8Messages) {
    try {
        throw InvalidValueError(QString::fromUtf8("Excel 文件中未找到 COM_Settings 工作表"));
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::InvalidValue);
        EXPECT_EQ(e.message(), QString::fromUtf8("Excel 文件中未找到 COM_Settings 工作表"));
        EXPECT_STREQ(e.what(), "Excel 文件中未找到 COM_Settings 工作表");
    }
    // File-not-found and permission errors are caught as operating-system errors.
    EXPECT_THROW(throw FileNotFoundError("x"), OSError);
    EXPECT_THROW(throw PermissionError("x"), OSError);
    try {
        throw PermissionError("denied");
    } catch (const OSError& e) {
        // The kind still tells permission errors from other operating-system errors here.
        EXPECT_EQ(e.kind(), ErrorKind::Permission);
    }
}

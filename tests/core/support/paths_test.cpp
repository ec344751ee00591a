/*
 * Checks how path text is split into name, suffix, stem and parent, and how paths are joined and
 * normalized, against literal expected results. Calls without a Seps argument are given forward
 * slashes; those with Seps::Both also count backslashes and drive letters as path syntax.
 */
#include "core/support/paths.h"

#include <gtest/gtest.h>

using namespace support;

// Only the last dot starts a suffix, so c.tar.gz splits into c.tar and .gz, and a leading or final
// dot starts none. A trailing slash is ignored: /x/dir/ has the name dir.
TEST(Paths, PartsOfAPath) {
    struct Row {
        QString p;
        const char *name, *suffix, *stem, *parent;
    } rows[] = {
        {"a/b/c.tar.gz", "c.tar.gz", ".gz", "c.tar", "a/b"},
        {"/x/y.xlsx", "y.xlsx", ".xlsx", "y", "/x"},
        {"y.xlsx", "y.xlsx", ".xlsx", "y", "."},
        {".bashrc", ".bashrc", "", ".bashrc", "."},
        {"a.", "a.", "", "a.", "."},
        {"/x/dir/", "dir", "", "dir", "/x"},
        {"/", "", "", "", "/"},
        {"/top", "top", "", "top", "/"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.p.toStdString());
        EXPECT_EQ(path_name(r.p), r.name);
        EXPECT_EQ(path_suffix(r.p), r.suffix);
        EXPECT_EQ(path_stem(r.p), r.stem);
        EXPECT_EQ(path_parent(r.p), r.parent);
    }
}

// A drive letter alone does not make a path absolute: C:w lacks the separator after the colon. The
// parent of a file at the drive root keeps its backslash.
TEST(Paths, BackslashesCountOnlyWhenAsked) {
    EXPECT_EQ(path_name("C:\\w\\cfg.xlsx", Seps::Both), "cfg.xlsx");
    EXPECT_EQ(path_parent("C:\\w\\cfg.xlsx", Seps::Both), "C:\\w");
    EXPECT_EQ(path_parent("C:\\cfg.xlsx", Seps::Both), "C:\\");
    EXPECT_EQ(path_name("C:\\w\\cfg.xlsx", Seps::Slash), "C:\\w\\cfg.xlsx");
    EXPECT_TRUE(path_is_absolute("C:/w", Seps::Both));
    EXPECT_TRUE(path_is_absolute("\\w", Seps::Both));
    EXPECT_FALSE(path_is_absolute("C:w", Seps::Both));
    EXPECT_FALSE(path_is_absolute("C:/w", Seps::Slash));
}

TEST(Paths, SuffixJoinNormalize) {
    EXPECT_EQ(path_with_suffix("/w/cfg.xlsx", ".xlsx.bak"), "/w/cfg.xlsx.bak");
    EXPECT_EQ(path_with_suffix("/w/cfg", ".bak"), "/w/cfg.bak");
    EXPECT_EQ(path_with_suffix("/w/a.b.c", ""), "/w/a.b");
    EXPECT_EQ(path_join("/w", "r"), "/w/r");
    EXPECT_EQ(path_join("/w/", "r"), "/w/r");
    EXPECT_EQ(path_join("/w", "/abs"), "/abs");
    EXPECT_EQ(path_join("C:\\w", "D:\\r", Seps::Both), "D:\\r");
    EXPECT_EQ(path_join("C:\\w", "r", Seps::Both), "C:\\w\\r");
    struct Row {
        const char *in, *out;
    } rows[] = {
        {"a//b/./c", "a/b/c"}, {"a/b/../c", "a/c"}, {"../x/../../y", "../../y"},
        {"/../a", "/a"},       {"", "."},           {"./", "."},
        {"a/..", "."},
    };
    // A ".." cancels the part before it. With nothing left to cancel it stays in a relative path
    // but is dropped at the root.
    for (const auto& r : rows) EXPECT_EQ(path_normalize(r.in), r.out) << r.in;
    EXPECT_EQ(path_normalize("C:/w/../x\\y", Seps::Both), "C:\\x\\y");
}

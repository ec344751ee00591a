// Which scenario paths lie in the shipped resources folder, whatever
// separators the paths come with.

#include "app/demo_copy.h"

#include <gtest/gtest.h>

// Lets googletest print a QString readably in failure messages. It must stay in the global
// namespace, where QString lives, because googletest finds it by argument-dependent lookup.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// The folder must match by whole path components, so resources2 is not below resources, and the
// folder itself does not count. Dot segments are resolved before the comparison:
// resources/../elsewhere falls outside. A result is relative and uses forward slashes, and letter
// case is ignored only on Windows.
TEST(DemoCopy, PathBelowTheResourcesFolderWithEitherSeparator) {
    const struct {
        const char* path;
        const char* folder;
        std::optional<QString> below;
    } cases[] = {
        // Windows: fennibar gives backslashes, the canonical folder slashes.
        {R"(C:\Vantrel\resources\ExcelConfigFiles\book.xlsx)", "C:/Vantrel/resources", "ExcelConfigFiles/book.xlsx"},
        {R"(C:\Vantrel\resources\Sparameters\thru.s4p)", R"(C:\Vantrel\resources\)", "Sparameters/thru.s4p"},
        {"/opt/vantrel/resources/Sparameters/thru.s4p", "/opt/vantrel/resources", "Sparameters/thru.s4p"},
        {"/opt/vantrel/resources/./Sparameters//thru.s4p", "/opt/vantrel/resources/", "Sparameters/thru.s4p"},
        // Not below the folder.
        {R"(C:\Vantrel\resources2\book.xlsx)", "C:/Vantrel/resources", std::nullopt},
        {R"(C:\Vantrel\resources)", "C:/Vantrel/resources", std::nullopt},
        {R"(D:\data\book.xlsx)", "C:/Vantrel/resources", std::nullopt},
        {"/opt/vantrel/resources/../elsewhere/x.s4p", "/opt/vantrel/resources", std::nullopt},
        {"", "/opt/vantrel/resources", std::nullopt},
#ifdef Q_OS_WIN
        {R"(c:\vantrel\RESOURCES\book.xlsx)", "C:/Vantrel/resources", "book.xlsx"},
#else
        {"/opt/vantrel/RESOURCES/book.xlsx", "/opt/vantrel/resources", std::nullopt},
#endif
    };
    for (const auto& c : cases) {
        // Adds the input path to a failure message, since all cases share one expectation line.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(demo_copy::path_below(QString::fromUtf8(c.path), QString::fromUtf8(c.folder)), c.below);
    }
}

/*
 * Checks how the application's root folder is found, and that the resources and demo folders hang
 * off it. Without the environment variable the root comes from where the program runs; with it,
 * the given path is used. The fixture clears the variable around each test, so neither the
 * caller's shell nor an earlier test decides the result.
 */
#include "utils/app_paths/app_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

// Resolves symbolic links, so two spellings of one folder compare equal. A path that does not
// exist gives an empty string.
QString canonical(const QString& p) { return QFileInfo(p).canonicalFilePath(); }

class AppPathsTest : public ::testing::Test {
protected:
    void SetUp() override { ::unsetenv(app_paths::APP_ROOT_ENV); }
    void TearDown() override { ::unsetenv(app_paths::APP_ROOT_ENV); }
};

TEST_F(AppPathsTest, BuildTreeProgramsFindTheShippedFolders) {
    // Test programs run from <build>/bin, like the application itself.
    EXPECT_EQ(app_paths::executable_dir(), canonical(VANTREL_BINARY_DIR "/bin"));
    EXPECT_EQ(canonical(app_paths::get_app_root()), canonical(VANTREL_BINARY_DIR));
    const QString res = app_paths::get_resources_dir();
    EXPECT_EQ(res, app_paths::get_app_root() + "/resources");
    EXPECT_TRUE(QFileInfo(res + "/ExcelConfigFiles").isDir()) << res.toStdString();
    EXPECT_TRUE(QFileInfo(res + "/Sparameters").isDir());
    EXPECT_TRUE(QFileInfo(app_paths::get_demo_dir()).isDir());
    EXPECT_EQ(app_paths::get_demo_dir(), app_paths::get_app_root() + "/demo");
}

TEST_F(AppPathsTest, EnvironmentNamesTheRoot) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ::setenv(app_paths::APP_ROOT_ENV, (tmp.path() + "/x/../inst/").toUtf8().constData(), 1);
    // The path is tidied as text, x/.. and the final slash included.
    EXPECT_EQ(app_paths::get_app_root(), tmp.path() + "/inst");  // no need to exist
    EXPECT_EQ(app_paths::get_resources_dir(), tmp.path() + "/inst/resources");
    EXPECT_EQ(app_paths::get_demo_dir(), tmp.path() + "/inst/demo");

    ::setenv(app_paths::APP_ROOT_ENV, "", 1);  // empty: ignored
    EXPECT_EQ(canonical(app_paths::get_app_root()), canonical(VANTREL_BINARY_DIR));
}

}  // namespace

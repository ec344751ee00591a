/*
 * Checks the validators for channel files, workbooks and executables, and collect_errors, which
 * gathers messages for a whole set of inputs. The fixture fills a temporary folder with empty
 * files and two folders, and the tests compare the exact message for each path. An empty optional,
 * or an empty list from collect_errors, means that the input is accepted.
 */
#include "utils/skellow/skellow.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <map>

namespace {

using Check = std::function<std::optional<QString>(const QString&)>;

const QString kSnpChoices = "['.s1p', '.s2p', '.s3p', '.s4p', '.snp']";

class InputValidationTest : public ::testing::Test {
protected:
    // The files stay empty, so acceptance rests on the path and its kind, not on content. The two
    // folders carry accepted extensions, which shows that the kind is tested apart from the name.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        for (const char* name : {"chan.s4p", "chan.S4P", "chan.s1p", "chan.s2p", "chan.s3p", "chan.snp",
                                 "chan.TXT", "chan.txt", "noext", ".s4p", "book.XLSX", "book.xls",
                                 "book.xlsm", "engine", "engine.exe"}) {
            QFile f(at(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.s4p"));
        ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.xlsx"));
    }
    QString at(const QString& name) const { return dir_.path() + "/" + name; }

    QTemporaryDir dir_;
};

// One row of the table below: check is a key of the checks map, and name is an entry in the
// fixture's folder or a missing one.
struct Case {
    const char* check;
    const char* name;
    const char* expected;  // "{p}" stands for the full path; nullptr for acceptance
};

TEST_F(InputValidationTest, ChecksGiveTheirMessagesInOrder) {
    // All three validators share one signature, so a single loop can run the whole table.
    const std::map<QString, Check> checks = {
        {"snp", skellow::validate_snp_file},
        {"config", skellow::validate_config_file},
        {"exe", skellow::validate_executable},
    };
    // The rows also fix the order of the tests: existence, then kind, then extension. A name such
    // as .s4p counts as having no extension, hence the empty quotes in its message.
    const Case cases[] = {
        // Touchstone: every member, case ignored.
        {"snp", "chan.s4p", nullptr},
        {"snp", "chan.S4P", nullptr},
        {"snp", "chan.s1p", nullptr},
        {"snp", "chan.s2p", nullptr},
        {"snp", "chan.s3p", nullptr},
        {"snp", "chan.snp", nullptr},
        {"snp", "chan.txt", "不支持的格式 '.txt'，请选择 ['.s1p', '.s2p', '.s3p', '.s4p', '.snp']"},
        {"snp", "chan.TXT", "不支持的格式 '.TXT'，请选择 ['.s1p', '.s2p', '.s3p', '.s4p', '.snp']"},
        {"snp", "noext", "不支持的格式 ''，请选择 ['.s1p', '.s2p', '.s3p', '.s4p', '.snp']"},
        {"snp", ".s4p", "不支持的格式 ''，请选择 ['.s1p', '.s2p', '.s3p', '.s4p', '.snp']"},
        {"snp", "folder.s4p", "路径不是文件: {p}"},
        {"snp", "missing.txt", "文件不存在: {p}"},  // existence is tested before the name
        // Workbook.
        {"config", "book.XLSX", nullptr},
        {"config", "book.xls", nullptr},
        {"config", "book.xlsm", "不支持的格式 '.xlsm'，请选择 .xlsx 或 .xls"},
        {"config", "chan.s4p", "不支持的格式 '.s4p'，请选择 .xlsx 或 .xls"},
        {"config", "folder.xlsx", "路径不是文件: {p}"},
        {"config", "missing.xlsx", "文件不存在: {p}"},
        // Executable: existence and kind only.
        {"exe", "engine", nullptr},
        {"exe", "engine.exe", nullptr},
        {"exe", "chan.TXT", nullptr},
        {"exe", "folder.s4p", "路径不是文件: {p}"},
        {"exe", "missing.exe", "可执行文件不存在: {p}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.check) + " " + c.name);
        const QString p = at(c.name);
        const auto got = checks.at(c.check)(p);
        if (!c.expected) {
            // On failure this prints the unexpected message; value_or keeps that safe to evaluate
            // when there is none.
            EXPECT_EQ(got, std::nullopt) << got.value_or("").toStdString();
        } else {
            ASSERT_TRUE(got.has_value());
            // Messages show the path with the platform's own separators, so the expected text is
            // converted too.
            EXPECT_EQ(*got, QString(c.expected).replace("{p}", QDir::toNativeSeparators(p)));
        }
    }
}

TEST_F(InputValidationTest, CollectErrorsPromptsForMissingInputsFirst) {
    // Only the workbook and the thru file are required: the empty crosstalk lists add no message.
    EXPECT_EQ(skellow::collect_errors(std::nullopt, std::nullopt, {}, {}),
              (QStringList{"请选择配置文件（.xlsx）", "请选择直通信道 S 参数文件（.s4p）"}));
    // Any Touchstone extension serves as thru, .xls as workbook.
    EXPECT_TRUE(skellow::collect_errors(at("book.xls"), at("chan.s2p"), {}, {}).isEmpty());
}

TEST_F(InputValidationTest, CollectErrorsNumbersCrosstalkFilesByListPosition) {
    const QString gone = at("gone.s4p");
    // The number counts from 1 over the whole list, accepted files included, so the second of
    // three is [2].
    EXPECT_EQ(skellow::collect_errors(at("book.xls"), at("chan.s4p"),
                                      {at("chan.s4p"), gone, at("chan.snp")}, {}),
              QStringList{"FEXT [2]: 文件不存在: " + QDir::toNativeSeparators(gone)});

    // Messages come in a fixed order, workbook, thru, FEXT, NEXT, and an early error does not hide
    // later ones. Each list has its own numbering: the missing file follows two good ones in NEXT
    // and so becomes [3].
    const QStringList all = skellow::collect_errors(
        at("chan.s4p"), at("folder.s4p"), {at("chan.txt")}, {at("chan.s4p"), at("chan.s4p"), gone});
    EXPECT_EQ(all, (QStringList{
                       "不支持的格式 '.s4p'，请选择 .xlsx 或 .xls",
                       "路径不是文件: " + QDir::toNativeSeparators(at("folder.s4p")),
                       "FEXT [1]: 不支持的格式 '.txt'，请选择 " + kSnpChoices,
                       "NEXT [3]: 文件不存在: " + QDir::toNativeSeparators(gone),
                   }));
}

}  // namespace

/*
 * Checks how scenario files in a demo folder are found, loaded and labelled, using a throwaway
 * folder tree on disk. A test writes JSON files below a temporary root, hands the root or a file
 * path to the functions under test, and compares the resulting paths, values or labels. Listing
 * and choosing a default take the root, while loading and labelling take one scenario file.
 * Loading yields an empty optional for unusable input, and labelling then falls back to the file
 * name.
 */
#include "core/fennibar/fennibar.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using fennibar::Workspace;

namespace {

class DemoScenarioTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        // The loader follows links, so the root must be canonical too. If the temporary folder
        // were itself reached through a link, the expected paths built from the raw name would not
        // match.
        root_ = QFileInfo(tmp_.path()).canonicalFilePath();
    }
    QString demo() const { return root_ + "/demo"; }
    // Missing parent folders are created first, so a name such as "demo/sub/x.json" works on an
    // empty root. Opening with WriteOnly truncates, which lets a test write the same name again to
    // replace its content. The file closes when the helper returns, so the bytes are on disk
    // before the code under test reads them.
    void write(const QString& rel, const QByteArray& bytes) const {
        const QString p = root_ + "/" + rel;
        QDir().mkpath(QFileInfo(p).path());
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QStringList names(const QStringList& paths) {
        QStringList out;
        for (const auto& p : paths) out << QFileInfo(p).fileName();
        return out;
    }
    // Extraction throws if the value is not a string, so each use also checks the type.
    static QString text(const Workspace& v) { return QString::fromStdString(v.get<std::string>()); }

    // Googletest builds a new fixture object for each test, and this member deletes its folder
    // when destroyed, so no files carry over between tests.
    QTemporaryDir tmp_;
    QString root_;
};

TEST_F(DemoScenarioTest, NoDemoFolderMeansNoScenarios) {
    EXPECT_EQ(fennibar::demo_dir(root_), root_ + "/demo");
    EXPECT_TRUE(fennibar::list_scenarios(root_).isEmpty());
    EXPECT_EQ(fennibar::default_scenario(root_), std::nullopt);
    write("demo", "");  // a file where the folder should be
    EXPECT_TRUE(fennibar::list_scenarios(root_).isEmpty());
}

TEST_F(DemoScenarioTest, ListsMatchingNamesInPlainTextOrder) {
    // Of these nine, only four have both the "scenario_" prefix and the ".json" suffix directly in
    // the demo folder. The one under "sub" shows that the listing does not descend.
    for (const char* n : {"scenario_2_b.json", "scenario_10_c.json", "scenario_1_a.json", "scenario_.json",
                          "scenario_3.json.bak", "my_scenario_4.json", "notes.json", "scenario_5.txt",
                          "sub/scenario_6.json"})
        write(QString("demo/") + n, "{}");
    ASSERT_TRUE(QDir(demo()).mkdir("scenario_7_folder.json"));  // entries are not tested for being files
#ifndef _WIN32
    // Names differing only in case are expected to be left out, a check made only where the
    // platform is not Windows.
    write("demo/Scenario_8.json", "{}");
    write("demo/scenario_9.JSON", "{}");
#endif
    const QStringList listed = fennibar::list_scenarios(root_);
    // Order goes character by character, not by number: "." sorts before the digits, and in
    // "scenario_10_c" the "0" sorts before the "_" of "scenario_1_a", so 10 comes ahead of 1.
    EXPECT_EQ(names(listed), (QStringList{"scenario_.json", "scenario_10_c.json", "scenario_1_a.json",
                                          "scenario_2_b.json", "scenario_7_folder.json"}));
    EXPECT_EQ(listed.first(), demo() + "/scenario_.json");
    EXPECT_EQ(fennibar::default_scenario(root_), demo() + "/scenario_.json");
}

TEST_F(DemoScenarioTest, UnreadableOrNonObjectFilesLoadAsNothing) {
    // Some entries are valid JSON of the wrong kind, such as a list or null; the others fail on
    // syntax or encoding. The byte-order mark precedes an otherwise good object, so the mark alone
    // must cause the rejection.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty file", ""},
        {"top-level list", "[{\"thru_file\": \"a.s4p\"}]"},
        {"top-level text", "\"a.s4p\""},
        {"null", "null"},
        {"byte-order mark", "\xEF\xBB\xBF{\"thru_file\": \"a.s4p\"}"},
        {"broken JSON", "{\"thru_file\": "},
        {"trailing garbage", "{} x"},
        {"latin-1 byte in a text", "{\"description\": \"caf\xE9\"}"},
        {"encoded surrogate", "{\"description\": \"\xED\xA0\x80\"}"},
        {"overlong slash", "{\"description\": \"\xC0\xAF\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every pass overwrites the same file, so the expected label stays the stem "scenario_x"
        // throughout.
        write("demo/scenario_x.json", c.bytes);
        EXPECT_EQ(fennibar::load_scenario(demo() + "/scenario_x.json"), std::nullopt);
        EXPECT_EQ(fennibar::scenario_label(demo() + "/scenario_x.json"), "scenario_x");
    }
    EXPECT_EQ(fennibar::load_scenario(demo() + "/missing.json"), std::nullopt);
}

TEST_F(DemoScenarioTest, PathsResolveAgainstTheScenarioFolderAndKeysKeepTheirOrder) {
    // The keys are deliberately not alphabetical; a container that sorts its keys would put
    // "alpha" first and fail the order check below.
    write("demo/scenario_1.json", R"({
        "zeta": 1,
        "fext_files": ["f1.s4p", ""],
        "thru_file": "thru.s4p",
        "config_file": "../resources/ExcelConfigFiles/book.xlsx",
        "noise_file": "",
        "next_files": "single.s4p",
        "description": "通道 1",
        "alpha": {"b": 2, "a": 1}
    })");
    const auto ws = fennibar::load_scenario(demo() + "/scenario_1.json");
    ASSERT_TRUE(ws.has_value());
    std::vector<std::string> keys;
    for (const auto& [k, v] : ws->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "fext_files", "thru_file", "config_file", "noise_file",
                                              "next_files", "description", "alpha"}));
    EXPECT_EQ(text(ws->at("thru_file")), demo() + "/thru.s4p");
    // The ".." is taken from the scenario's folder: demo/../resources becomes resources under the
    // root. The workbook is never created, so resolving does not depend on it existing.
    EXPECT_EQ(text(ws->at("config_file")), root_ + "/resources/ExcelConfigFiles/book.xlsx");
    // A lone empty string stays empty, unlike an empty entry inside a list, which is resolved.
    EXPECT_EQ(text(ws->at("noise_file")), "");
    ASSERT_EQ(ws->at("fext_files").size(), 2u);
    EXPECT_EQ(text(ws->at("fext_files")[0]), demo() + "/f1.s4p");
    EXPECT_EQ(text(ws->at("fext_files")[1]), demo());  // an empty entry is the folder itself
    EXPECT_EQ(text(ws->at("next_files")), "single.s4p");  // not a list: left as it is
    EXPECT_EQ(ws->at("zeta"), 1);
    EXPECT_EQ(ws->at("alpha").dump(), R"({"b":2,"a":1})");
    EXPECT_EQ(fennibar::scenario_label(demo() + "/scenario_1.json"), "通道 1");
}

TEST_F(DemoScenarioTest, EmptyAndAbsentValuesStayAsTheyAre) {
    // Null, false, 0 and an empty list must each keep their own type rather than turn into a path
    // or an empty string.
    write("demo/scenario_1.json", R"({"config_file": null, "thru_file": false, "noise_file": 0,
                                      "fext_files": [], "next_files": null})");
    const auto ws = fennibar::load_scenario(demo() + "/scenario_1.json");
    ASSERT_TRUE(ws.has_value());
    EXPECT_TRUE(ws->at("config_file").is_null());
    EXPECT_EQ(ws->at("thru_file"), false);
    EXPECT_EQ(ws->at("noise_file"), 0);
    EXPECT_EQ(ws->at("fext_files"), Workspace::array());
    EXPECT_TRUE(ws->at("next_files").is_null());
    EXPECT_EQ(ws->size(), 5u);  // nothing added for absent keys
}

TEST_F(DemoScenarioTest, AbsoluteValuesAreNormalisedAndLinksFollowed) {
    write("elsewhere/real/thru.s4p", "");
    ASSERT_TRUE(QDir().mkpath(demo()));
    ASSERT_TRUE(QFile::link(root_ + "/elsewhere/real", demo() + "/linked"));
    // The folder "x" does not exist, yet "x/.." must still cancel out in the absolute path.
    const QByteArray json = "{\"thru_file\": \"" + (root_ + "/elsewhere/./x/../real/thru.s4p").toUtf8() +
                            "\", \"noise_file\": \"linked/n.s4p\", \"next_files\": [\"linked/../up.s4p\"]}";
    write("demo/scenario_1.json", json);
    const auto ws = fennibar::load_scenario(demo() + "/scenario_1.json");
    ASSERT_TRUE(ws.has_value());
    EXPECT_EQ(text(ws->at("thru_file")), root_ + "/elsewhere/real/thru.s4p");
    EXPECT_EQ(text(ws->at("noise_file")), root_ + "/elsewhere/real/n.s4p");  // need not exist
    // Plain text clean-up would reduce linked/../up.s4p to demo/up.s4p. Following the link first
    // gives elsewhere/real, whose parent is elsewhere.
    EXPECT_EQ(text(ws->at("next_files")[0]), root_ + "/elsewhere/up.s4p");  // ".." after the link's target
}

TEST_F(DemoScenarioTest, RelativeScenarioPathResolvesAgainstTheCurrentFolder) {
    write("demo/scenario_1.json", R"({"thru_file": "t.s4p"})");
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(root_));
    const auto ws = fennibar::load_scenario("demo/scenario_1.json");
    // The current folder belongs to the whole process, so it is restored before the assertions; a
    // failure there would otherwise leave later tests in a deleted folder.
    QDir::setCurrent(before);
    ASSERT_TRUE(ws.has_value());
    EXPECT_EQ(text(ws->at("thru_file")), demo() + "/t.s4p");
}

TEST_F(DemoScenarioTest, LabelFallsBackToTheStem) {
    const QString p = demo() + "/scenario_1_26p5625GBd_50G_KR.json";
    EXPECT_EQ(fennibar::scenario_label(p), "scenario_1_26p5625GBd_50G_KR");  // no file at all
    write("demo/scenario_1_26p5625GBd_50G_KR.json", R"({"description": ""})");
    EXPECT_EQ(fennibar::scenario_label(p), "scenario_1_26p5625GBd_50G_KR");
    write("demo/scenario_1_26p5625GBd_50G_KR.json", R"({"description": "from file"})");
    EXPECT_EQ(fennibar::scenario_label(p), "from file");
    // Data handed in is used without reading the file.
    EXPECT_EQ(fennibar::scenario_label(p, Workspace{{"description", "given"}}), "given");
    // An empty object still counts as data handed in: the label is the stem, although the file on
    // disk says "from file".
    EXPECT_EQ(fennibar::scenario_label(p, Workspace::object()), "scenario_1_26p5625GBd_50G_KR");
}

}  // namespace

/*
 * Checks the reading of two-row CSV results into an ordered map of names and values, and the
 * search for result files by name and age. One table of byte strings feeds the parser twice, first
 * against written expectations and then against Python's csv module. The search tests build
 * folders of tiny files with set modification times and check which files are found, under which
 * labels and in which order. Ages count back from the current time, so the limits are tested with
 * gaps of seconds or more.
 */
#include "core/harlowen/harlowen.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <utility>
#include <vector>

using harlowen::CaseFields;
using harlowen::find_all_case_csvs;
using harlowen::find_newest_csv;
using harlowen::parse_csv;

namespace {

using Entries = std::vector<std::pair<QString, QString>>;

// Keeps the map's own iteration order, so a comparison fails on a changed order of names as well
// as on a wrong value.
Entries entries(const CaseFields& m) {
    Entries out;
    for (const auto& [k, v] : m) out.emplace_back(k, v);
    return out;
}

// Creates missing parent folders first. The ASSERT needs a void function and returns from this
// helper only, so the calling test goes on with the failure recorded.
void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// Sets the modification time to `age` seconds before now (negative: in the future).
void set_age(const QString& path, double age) {
    using namespace std::chrono;
    // The age is in seconds as a double, so it must be cast to the clock's ticks, and
    // last_write_time needs the result on the file clock. An age of -3600 gives a time one hour
    // ahead.
    const auto when = system_clock::now() - duration_cast<system_clock::duration>(duration<double>(age));
    std::filesystem::last_write_time(std::filesystem::path(path.toStdString()), file_clock::from_sys(when));
}

// A file with the given age, made inside `root`.
QString make(const QString& root, const QString& rel, double age) {
    const QString path = root + "/" + rel;
    write_file(path, "COM\n1\n");
    // Has to follow the write, which itself sets the modification time to now.
    set_age(path, age);
    return path;
}

// The input is raw bytes, not a QString, so that rows can hold invalid UTF-8 and exact line ends.
struct CsvCase {
    const char* name;
    QByteArray bytes;
    Entries expected;
};

// The first record gives names and the second values, paired by position up to the shorter one and
// then trimmed. Columns with an empty name are dropped after pairing, so "A,,  ,B," over 1,2,3,4,5
// gives A=1 and B=4, not B=2. A repeated name keeps its first place with its last value: A,B,A
// over 1,2,3 gives A=3, then B=2. An empty second line is a record without fields and gives no
// entries, while a line of blanks has one field and gives A an empty value.
const std::vector<CsvCase>& csv_cases() {
    // Built once and shared by both table tests. Some literals are split after the escapes because
    // a hex escape takes in every hex digit that follows, and the A or C of the name would join
    // it. Replacement follows UTF-8 validity: the cut-off pair e2 82 becomes one replacement
    // character, but ed a0 80 becomes three, as no valid character starts with ed a0.
    static const std::vector<CsvCase> cases = {
        {"plain", "COM_dB,ERL\n3.1,12.5\n", {{"COM_dB", "3.1"}, {"ERL", "12.5"}}},
        {"blanks trimmed, blank value kept", " COM , ERL \n 3.1 ,   \n", {{"COM", "3.1"}, {"ERL", ""}}},
        {"unicode blanks trimmed", "\xe3\x80\x80" "A\xc2\xa0\n\xe2\x80\x83x\x1c\n", {{"A", "x"}}},
        {"empty header cells drop their column", "A,,  ,B,\n1,2,3,4,5", {{"A", "1"}, {"B", "4"}}},
        {"header longer than values", "A,B,C\n1,2", {{"A", "1"}, {"B", "2"}}},
        {"values longer than header", "A\n1,2,3", {{"A", "1"}}},
        {"repeated name keeps place, takes last value", "A,B,A\n1,2,3", {{"A", "3"}, {"B", "2"}}},
        {"one row", "A,B\n", {}},
        {"empty file", "", {}},
        {"blank second line", "A,B\n\n1,2\n", {}},
        {"blank first line", "\nA,B\n1,2\n", {}},
        {"blank line of blanks is a row", "A,B\n  \n1,2\n", {{"A", ""}}},
        {"rows after the second ignored", "A\n1\n2\n\"3\n", {{"A", "1"}}},
        {"CR line ends", "A,B\r1,2\r3,4", {{"A", "1"}, {"B", "2"}}},
        {"CR LF line ends, no final newline", "A,B\r\n1,2", {{"A", "1"}, {"B", "2"}}},
        {"trailing comma gives an empty field", "A,B\n1,", {{"A", "1"}, {"B", ""}}},
        {"quoted comma, line break, doubled quote", "A,B\n\"x, \"\"y\"\"\r\nz\",2\n",
         {{"A", "x, \"y\"\r\nz"}, {"B", "2"}}},
        {"quoted header", "\"A,1\",\" B \"\n1,2", {{"A,1", "1"}, {"B", "2"}}},
        {"quote inside an unquoted field is text", "A,B\nx\"y\",z", {{"A", "x\"y\""}, {"B", "z"}}},
        {"text after a closing quote is appended", "A\n\"ab\"cd", {{"A", "abcd"}}},
        {"unclosed quote runs to the end", "A,B\n1,\"2,3\n4\n", {{"A", "1"}, {"B", "2,3\n4"}}},
        {"invalid UTF-8 replaced", "A,B\n\xff" "x,\xe2\x82\n",
         {{"A", "\xef\xbf\xbdx"}, {"B", "\xef\xbf\xbd"}}},
        {"surrogate bytes replaced one by one", "A\n\xed\xa0\x80", {{"A", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}}},
        {"four-byte characters and out-of-range lead bytes", "A,B\n\xf0\x9f\x98\x80,\xf4\x90\x80\x80",
         {{"A", "\xf0\x9f\x98\x80"}, {"B", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}}},
        {"byte-order mark stays on the first name", "\xef\xbb\xbf" "COM,ERL\n1,2",
         {{QChar(0xFEFF) + QString("COM"), "1"}, {"ERL", "2"}}},
    };
    return cases;
}

}  // namespace

TEST(ParseCsv, LenientReading) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Numbers the files so that each case has its own.
    int i = 0;
    for (const auto& c : csv_cases()) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString("c%1_results.csv").arg(i++));
        write_file(path, c.bytes);
        EXPECT_EQ(entries(parse_csv(path)), c.expected);
    }
}

// The same files read by Python's csv module, paired the same way, give the same maps.
TEST(ParseCsv, AgreesWithPythonCsvModule) {
    // Skipping returns from the test at once and reports it as skipped, so machines without this
    // interpreter do not fail.
    if (!QFileInfo::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList paths;
    for (std::size_t i = 0; i < csv_cases().size(); ++i) {
        // The order of this list is the order of the script's output, which is matched back by
        // index.
        paths << dir.filePath(QString("c%1.csv").arg(i));
        write_file(paths.back(), csv_cases()[i].bytes);
    }
    paths << VANTREL_FIXTURES_DIR "/harlowen/engine_case1_results.csv";
    // Opening with newline="" leaves CR and LF for the csv module to interpret. The dict keeps a
    // repeated name at its first place with the last value, and pairs are sent as lists, which
    // keeps their order through JSON. json.dumps escapes non-ASCII characters by default, so the
    // encoding of standard output has no influence.
    const char* script = R"(
import csv, json, sys
out = []
for p in sys.argv[1:]:
    with open(p, encoding="utf-8", errors="replace", newline="") as f:
        rows = list(csv.reader(f))
    pairs = {}
    if len(rows) >= 2:
        for k, v in zip(rows[0], rows[1]):
            k = k.strip()
            if k:
                pairs[k] = v.strip()
    out.append(list(pairs.items()))
sys.stdout.write(json.dumps(out))
)";
    QProcess py;
    // With -c, sys.argv[0] is "-c" itself and the paths begin at index 1.
    py.start("/usr/bin/python3", QStringList{"-c", script} + paths);
    // The limit is 30 seconds. The call also returns false when the process could not be started.
    ASSERT_TRUE(py.waitForFinished(30000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    const QJsonArray files = QJsonDocument::fromJson(py.readAllStandardOutput()).array();
    // Output that is not valid JSON gives an empty array and stops here, before the loop indexes
    // files by path.
    ASSERT_EQ(files.size(), paths.size());
    for (qsizetype i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i].toStdString());
        Entries expected;
        for (const auto& pair : files[i].toArray())
            expected.emplace_back(pair.toArray()[0].toString(), pair.toArray()[1].toString());
        EXPECT_EQ(entries(parse_csv(paths[i])), expected);
    }
}

TEST(ParseCsv, EngineFileAndUnreadablePaths) {
    const CaseFields fields = parse_csv(VANTREL_FIXTURES_DIR "/harlowen/engine_case1_results.csv");
    EXPECT_EQ(fields.size(), 9u);
    // The byte-order mark remains part of the first name, so a lookup of plain "code_revision"
    // would not match this entry.
    EXPECT_EQ(fields.keys().front(), QChar(0xFEFF) + QString("code_revision"));
    EXPECT_EQ(fields.get("config_file"), QString("C:\\COM\\config, v2.xlsx"));
    EXPECT_EQ(fields.get("COM"), QString("3.05"));
    EXPECT_EQ(fields.get("txffe"), QString("[0 -0.05 0.7 -0.2 0]"));
    EXPECT_EQ(fields.get("note"), QString("said \"ok\"\r\nsecond line"));

    QTemporaryDir dir;
    // A missing file, a folder and an empty path all give an empty map instead of an error.
    EXPECT_TRUE(parse_csv(dir.filePath("missing_results.csv")).empty());
    EXPECT_TRUE(parse_csv(dir.path()).empty());
    EXPECT_TRUE(parse_csv("").empty());
}

// Python's csv module refuses fields above 131072 characters by default, so this 300000-byte field
// could not be in the table shared with it.
TEST(ParseCsv, LongFieldIsNotRefused) {
    QTemporaryDir dir;
    const QByteArray big(300000, 'x');
    const QString path = dir.filePath("big_results.csv");
    write_file(path, "A,B\n\"" + big + "\",2\n");
    const CaseFields fields = parse_csv(path);
    EXPECT_EQ(fields.get("A")->size(), big.size());
    EXPECT_EQ(fields.get("B"), QString("2"));
}

TEST(FieldGroups, HeadingsInOrder) {
    const auto headings = harlowen::FIELD_GROUPS.keys();
    // Stops on a wrong count, because the lines below index up to 5.
    ASSERT_EQ(headings.size(), 6u);
    EXPECT_EQ(headings[0], QString::fromUtf8("COM 核心结果"));
    EXPECT_EQ(headings[2], QString::fromUtf8("噪声分量 (mV)"));
    EXPECT_EQ(headings[5], QString::fromUtf8("运行信息"));
    EXPECT_EQ(harlowen::FIELD_GROUPS.at(headings[1]), (QStringList{"ERL_min", "ERL", "ERL1", "ERL2"}));
    EXPECT_EQ(harlowen::FIELD_GROUPS.at(headings[0]).size(), 7);
}

// The label takes the digits after "_case" as written, so 07 keeps its zero; other files are
// labelled with their name without the extension. Sorting compares characters, which puts "Case
// 10" before "Case 2" and capital "Zeta_results" before "case4_results". Name matching ignores
// case, as RUN_CASE12_RESULTS.CSV shows.
TEST(FindAllCaseCsvs, LabelsSortAsText) {
    QTemporaryDir tmp;
    const QString run = tmp.path() + "/run";
    make(run, "run_case3_results.csv", 10);
    make(run, "RUN_CASE12_RESULTS.CSV", 11);
    make(run, "run_case07_results.csv", 12);
    make(run, "summary_results.csv", 13);
    make(run, "x_case1_results.csv", 14);
    make(run, "x_case10_results.csv", 15);
    make(run, "x_case2_results.csv", 16);
    make(run, "Zeta_results.csv", 17);
    make(run, "results.csv", 1);             // no "_results.csv" ending
    make(run, "a_results.csv.bak", 1);       // other ending
    make(run, "run_case5_results.txt", 1);   // other extension
    make(run, "case4_results.csv", 18);      // no "_case" before the digits

    const auto found = find_all_case_csvs({run});
    std::vector<std::pair<QString, QString>> got;
    for (const auto& f : found) got.emplace_back(f.label, QFileInfo(f.path).fileName());
    EXPECT_EQ(got, (std::vector<std::pair<QString, QString>>{
                       {"Case 07", "run_case07_results.csv"},
                       {"Case 1", "x_case1_results.csv"},
                       {"Case 10", "x_case10_results.csv"},
                       {"Case 12", "RUN_CASE12_RESULTS.CSV"},
                       {"Case 2", "x_case2_results.csv"},
                       {"Case 3", "run_case3_results.csv"},
                       {"Zeta_results", "Zeta_results.csv"},
                       {"case4_results", "case4_results.csv"},
                       {"summary_results", "summary_results.csv"},
                   }));
    // Paths as found below the search folder.
    EXPECT_EQ(found.front().path, run + "/run_case07_results.csv");
}

// A file dated in the future has a negative age and passes every limit used here.
TEST(FindAllCaseCsvs, AgeLimit) {
    QTemporaryDir tmp;
    const QString run = tmp.path();
    make(run, "r_case1_results.csv", 30);
    make(run, "r_case2_results.csv", 700);   // older than the default 600 s
    make(run, "r_case3_results.csv", -3600); // dated in the future
    // Ten seconds under the default limit, to leave room for a slow test run.
    make(run, "r_case4_results.csv", 590);

    auto labels = [](const harlowen::CaseFileList& l) {
        QStringList out;
        for (const auto& f : l) out << f.label;
        return out;
    };
    EXPECT_EQ(labels(find_all_case_csvs({run})), (QStringList{"Case 1", "Case 3", "Case 4"}));
    EXPECT_EQ(labels(find_all_case_csvs({run}, 60)), (QStringList{"Case 1", "Case 3"}));
    EXPECT_EQ(labels(find_all_case_csvs({run}, 1e6)), (QStringList{"Case 1", "Case 2", "Case 3", "Case 4"}));
    // Search folders that do not exist are passed over without an error.
    EXPECT_TRUE(find_all_case_csvs({tmp.path() + "/missing", tmp.path() + "/also_missing"}).empty());
    EXPECT_TRUE(find_all_case_csvs({}).empty());
}

// The newest file picks one folder, and the result holds the matching files directly in it. Here
// new_case2 at 5 seconds selects b/run, so new_case1 at 6 seconds is listed too, while new_case3
// at 7 seconds in the subfolder and the files in a are left out.
TEST(FindAllCaseCsvs, OnlyTheNewestFilesFolder) {
    QTemporaryDir tmp;
    const QString root = tmp.path();
    // Older run in "a", newer run in "b/run", deeper and older files below it.
    make(root, "a/old_case1_results.csv", 20);
    make(root, "a/old_case2_results.csv", 8);
    make(root, "b/run/new_case1_results.csv", 6);
    make(root, "b/run/new_case2_results.csv", 5);
    make(root, "b/run/sub/new_case3_results.csv", 7);
    make(root, "b/other_case9_results.csv", 9);

    struct Case {
        const char* name;
        QStringList dirs;
    };
    const std::vector<Case> cases = {
        {"one folder above all", {root}},
        {"both folders, nested search folders", {root + "/a", root + "/b", root + "/b/run", root}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = find_all_case_csvs(c.dirs);
        QStringList names;
        for (const auto& f : found) names << QFileInfo(f.path).fileName();
        // The order is by label, not by age: case 1 comes first although case 2 is newer.
        EXPECT_EQ(names, (QStringList{"new_case1_results.csv", "new_case2_results.csv"}));
    }

    // A search folder inside another lists each file once.
    const auto once = find_all_case_csvs({root + "/b/run", root + "/b/run", root + "/b"});
    ASSERT_EQ(once.size(), 2u);
    EXPECT_EQ(once[0].path, root + "/b/run/new_case1_results.csv");
}

TEST(FindAllCaseCsvs, EqualTimesFirstSearchFolderWins) {
    QTemporaryDir tmp;
    const QString a = make(tmp.path(), "a/p_case1_results.csv", 50);
    const QString b = make(tmp.path(), "b/q_case2_results.csv", 50);
    // Each make call reads the clock anew, so equal ages still give slightly different times.
    // Copying the time makes a real tie, which the order of the search folders then decides.
    std::filesystem::last_write_time(b.toStdString(), std::filesystem::last_write_time(a.toStdString()));
    const auto ab = find_all_case_csvs({tmp.path() + "/a", tmp.path() + "/b"});
    ASSERT_EQ(ab.size(), 1u);
    EXPECT_EQ(ab[0].path, a);
    const auto ba = find_all_case_csvs({tmp.path() + "/b", tmp.path() + "/a"});
    ASSERT_EQ(ba.size(), 1u);
    EXPECT_EQ(ba[0].path, b);
}

// Files ending in _results.csv that are fresh enough win over other CSV files, even newer ones.
// The others count when no such file is left, and then names containing settings, config or
// template in any case are passed over.
TEST(FindNewestCsv, PrefersResultFilesThenFiltersOtherNames) {
    QTemporaryDir tmp;
    const QString root = tmp.path();
    EXPECT_EQ(find_newest_csv({root}), std::nullopt);

    make(root, "x/data.csv", 40);
    make(root, "x/MySettings.csv", 1);
    make(root, "x/run_Config.csv", 2);
    make(root, "TEMPLATE_sheet.csv", 3);
    make(root, "x/old_results.csv", 900);
    // The three files of 1 to 3 seconds are filtered by name and old_results.csv at 900 seconds is
    // too old, which leaves data.csv at 40.
    EXPECT_EQ(find_newest_csv({root}), root + "/x/data.csv");

    const QString older = make(root, "y/a_case1_results.csv", 300);
    const QString newer = make(root, "y/deep/b_case1_RESULTS.csv", 100);
    EXPECT_EQ(find_newest_csv({root}), newer);
    EXPECT_EQ(find_newest_csv({root + "/y", root + "/y/deep"}), newer);
    EXPECT_EQ(find_newest_csv({root}, 200), newer);
    // At a limit of 50 seconds the result files of 100 and 300 seconds drop out, so the search
    // falls back to data.csv at 40.
    EXPECT_EQ(find_newest_csv({root}, 50), root + "/x/data.csv");
    EXPECT_EQ(find_newest_csv({root}, 30), std::nullopt);  // only filtered names are fresh
    EXPECT_EQ(find_newest_csv({root + "/y"}, 1e6), newer);
    // Now beyond the 600-second limit, so the file of 300 seconds takes its place.
    set_age(newer, 1000);
    EXPECT_EQ(find_newest_csv({root + "/y"}, 600), older);
    EXPECT_EQ(find_newest_csv({root + "/missing"}), std::nullopt);
}

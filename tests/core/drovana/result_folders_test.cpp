// The result-folder search list and the count of a run's result files.

#include <gtest/gtest.h>

#include "tests/core/drovana/qt_print.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/drovana/result_folders.h"

namespace {

using drovana::count_result_csvs;
using drovana::get_search_dirs;
using models::RunConfig;
using support::Seps;

// Both places in the path get the same text, with the day padded to two digits: 5 March 2025 gives
// 05-Mar-2025. Braces around another word, as in {dat}, stay as written.
TEST(DatePlaceholder, EnglishMonthTwoDigitDayEveryOccurrence) {
    const QDate d(2025, 3, 5);
    EXPECT_EQ(drovana::_resolve_result_dir_placeholders(QStringLiteral("r/{date}/x_{date}"), d),
              QStringLiteral("r/05-Mar-2025/x_05-Mar-2025"));
    EXPECT_EQ(drovana::_resolve_result_dir_placeholders(QStringLiteral("r/{dat}"), d), QStringLiteral("r/{dat}"));
    EXPECT_EQ(drovana::_resolve_result_dir_placeholders(QStringLiteral("{date}"), QDate(2024, 12, 31)),
              QStringLiteral("31-Dec-2024"));
}

// The expected order is the result folder as written, the same with its date filled in, its
// parent, then a "results" and base pair for the workbook's folder, for cwd and for the process's
// current folder. Order matters to the comparison, and duplicates stay in the list.
TEST(SearchDirs, OrderAndEntriesForEachKindOfResultFolder) {
    const QString here = QDir::toNativeSeparators(QDir::currentPath());
    const QString today = drovana::_resolve_result_dir_placeholders(QStringLiteral("{date}"));
    struct Case {
        const char* name;
        // Without a result folder the list starts directly with the workbook's pair.
        std::optional<QString> result_dir;
        QString cwd;
        Seps seps;
        QStringList expected;
    };
    const QString wb = QStringLiteral("D:\\w\\ch1\\setup.xlsx");
    // The workbook's folder and cwd are the same in these rows, so the two pairs look alike. The
    // row with an empty cwd tells them apart: its first pair is the workbook's, its second the
    // current folder's.
    const QStringList tail_w = {"D:\\w\\ch1\\results", "D:\\w\\ch1", "D:\\w\\ch1\\results", "D:\\w\\ch1"};
    // Takes the list by value, so each row can extend tail_w without changing it for the next.
    auto with_here = [&](QStringList l) {
        l << support::path_join(here, QStringLiteral("results"), Seps::Both) << here;
        return l;
    };
    const std::vector<Case> cases = {
        {"no result folder", std::nullopt, "D:\\w\\ch1", Seps::Both, with_here(tail_w)},
        {"empty result folder", QString(), "D:\\w\\ch1", Seps::Both, with_here(tail_w)},
        {"relative results", QStringLiteral("results"), "D:\\w\\ch1", Seps::Both,
         with_here(QStringList{"D:\\w\\ch1\\results", "D:\\w\\ch1\\results", "D:\\w\\ch1"} + tail_w)},
        {"absolute with date", QStringLiteral("E:\\out\\{date}"), "D:\\w\\ch1", Seps::Both,
         with_here(QStringList{"E:\\out\\{date}", "E:\\out\\" + today, "E:\\out"} + tail_w)},
        {"a root folder has no parent entry", QStringLiteral("D:\\"), "D:\\w\\ch1", Seps::Both,
         with_here(QStringList{"D:\\", "D:\\"} + tail_w)},
        {"the working folder itself as '.'", QStringLiteral("."), "D:\\w\\ch1", Seps::Both,
         with_here(QStringList{"D:\\w\\ch1", "D:\\w\\ch1"} + tail_w)},
        {"empty cwd is the current folder", std::nullopt, "", Seps::Both,
         with_here(QStringList{"D:\\w\\ch1\\results", "D:\\w\\ch1",
                               support::path_join(here, QStringLiteral("results"), Seps::Both), here})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunConfig cfg;
        cfg.config_file = wb;
        cfg.result_dir = c.result_dir;
        EXPECT_EQ(get_search_dirs(cfg, c.cwd, c.seps), c.expected);
    }
}

// Takes seconds since the Unix epoch, with a fraction, and works for files and folders alike.
void set_mtime(const QString& path, double epoch) {
    namespace fs = std::filesystem;
    // The cast to whole clock ticks drops what is finer than a tick. A half second survives it
    // exactly, which the row with a time equal to the start depends on.
    const auto sys = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(epoch)));
    fs::last_write_time(fs::path(path.toStdString()), std::chrono::file_clock::from_sys(sys));
}

// Makes a small result file with a header and one data row, and any folders missing above it.
// Creating the file also renews the modification time of its folder.
QString touch(const QString& path, double mtime) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("a,b\n1,2\n");
    f.close();
    // Set after the close, since writing would put the current time back.
    set_mtime(path, mtime);
    return path;
}

// The count also walks the process's current folder: keep it inside the fixture.
class InFolder {
public:
    // Declare it after the QTemporaryDir: it is then destroyed first, and the process has left the
    // folder before that is removed.
    explicit InFolder(const QString& dir) : old_(QDir::currentPath()) { QDir::setCurrent(dir); }
    ~InFolder() { QDir::setCurrent(old_); }

private:
    QString old_;
};

TEST(CountResultCsvs, StrictlyLaterTimesOneCountPerResolvedFile) {
    QTemporaryDir tmp;
    InFolder here(tmp.path());
    const QString w = tmp.path();
    const double start = 1700000000.5;  // exactly representable
    struct File {
        const char* rel;
        double mtime;
        bool counts;
    };
    const std::vector<File> files = {
        {"results/a_case1_results.csv", start + 0.001, true},
        {"results/a_case2_results.csv", start, false},          // equal to the start: not later
        {"results/old_case3_results.csv", start - 5.0, false},  // earlier run
        {"results/deep/x/_results.csv", start + 10, true},      // bare suffix, any depth
        {"b_results.csv", start + 1, true},                     // in the workbook's folder
        {"results.csv", start + 1, false},
        {"a_results.csv.bak", start + 1, false},
        {"a_Results.csv", start + 1, false},                   // letter case counts here
    };
    // Three of the eight files count: case 1, the bare suffix deep below results, and the one
    // beside the workbook.
    for (const auto& f : files) touch(QDir(w).filePath(f.rel), f.mtime);
    // A link to a counted file is the same file.
    QFile::link(QDir(w).filePath("b_results.csv"), QDir(w).filePath("results/link_results.csv"));

    RunConfig cfg;
    cfg.config_file = QDir(w).filePath("setup.xlsx");
    // The result folder is listed twice (as written and resolved) and lies inside
    // the workbook's folder, which is searched too: still one count per file.
    cfg.result_dir = QStringLiteral("results");
    EXPECT_EQ(count_result_csvs(w, start, cfg), 3);

    // A result folder that doesn't exist is no error. The three files are still found, because the
    // search from the workbook's folder goes down into results.
    cfg.result_dir = QDir(w).filePath("missing/{date}");
    EXPECT_EQ(count_result_csvs(w, start, cfg), 3);
    // The newest file is at start + 10, so nothing is later than start + 100.
    EXPECT_EQ(count_result_csvs(w, start + 100, cfg), 0);
}

TEST(CountResultCsvs, AnUnreadableFolderIsSkipped) {
    QTemporaryDir tmp;
    InFolder here(tmp.path());
    const double start = 1700000000.0;
    touch(QDir(tmp.path()).filePath("ok/a_results.csv"), start + 1);
    touch(QDir(tmp.path()).filePath("locked/b_results.csv"), start + 1);
    // With no permissions left the folder can't be listed; the count has to go on with "ok"
    // instead of throwing.
    QFile::setPermissions(QDir(tmp.path()).filePath("locked"), QFileDevice::Permissions{});
    RunConfig cfg;
    cfg.config_file = QDir(tmp.path()).filePath("setup.xlsx");
    const int n = count_result_csvs(tmp.path(), start, cfg);
    // Given back before the check, so that the temporary folder can be removed whatever the count
    // was.
    QFile::setPermissions(QDir(tmp.path()).filePath("locked"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // As root the locked folder is readable after all.
    EXPECT_TRUE(n == 1 || n == 2) << n;
}

// Sets every folder below `root` (and `root`) to an old modification time, as
// a tree looks that nobody has changed for a while.
void settle_folders(const QString& root) {
    namespace fs = std::filesystem;
    // The folders are gathered first and changed afterwards, so the walk is over before any time
    // is set. File times stay as they are.
    std::vector<fs::path> folders{fs::path(root.toStdString())};
    for (const auto& e : fs::recursive_directory_iterator(folders.front()))
        if (e.is_directory()) folders.push_back(e.path());
    for (const auto& f : folders) set_mtime(QString::fromStdString(f.string()), 1600000000.0);
}

// One counter lives through all the steps and remembers what it listed. Each result is compared
// with a walk that has no memory, so a change the counter overlooks shows up as a difference
// between the two.
TEST(ResultFileCounter, RepeatedCountsListOnlyChangedFoldersAndMissNothing) {
    QTemporaryDir tmp;
    const QString w = tmp.path();
    const double start = 1700000000.5;
    touch(QDir(w).filePath("results/a_case1_results.csv"), start + 1);
    touch(QDir(w).filePath("results/old_results.csv"), start - 5);
    // Spreads 30 folders over five parents: i = 13 lands in tree/3/13, where a later step adds its
    // file. With the five parents, tree, results and the root that makes 38 folders.
    for (int i = 0; i < 30; ++i) touch(QDir(w).filePath(QStringLiteral("tree/%1/%2/data.txt").arg(i % 5).arg(i)), start);
    settle_folders(w);
    // The search list names the results folder and the folder above it, as a run's does.
    const QStringList dirs = {QDir(w).filePath("results"), w};

    drovana::ResultFileCounter counter;
    struct Step {
        const char* name;
        std::function<void()> change;
        int count;
    };
    // The steps build on one another and can't be reordered: each count includes what earlier
    // steps left behind.
    const std::vector<Step> steps = {
        {"first count", [] {}, 1},
        {"nothing changed", [] {}, 1},
        {"a file rewritten in place, its folder untouched",
         [&] {
             // The file moves from start - 5 to start + 2, so it becomes a result of this run
             // while no folder gains or loses an entry.
             set_mtime(QDir(w).filePath("results/old_results.csv"), start + 2);
             // Holding the folder at its settled time leaves the file's own time as the only sign
             // of the change.
             set_mtime(QDir(w).filePath("results"), 1600000000.0);
         },
         2},
        {"a new file deep in an old tree", [&] { touch(QDir(w).filePath("tree/3/13/b_results.csv"), start + 3); }, 3},
        {"a new folder with a result file", [&] { touch(QDir(w).filePath("tree/4/new/c_results.csv"), start + 4); }, 4},
        {"a file removed", [&] { QFile::remove(QDir(w).filePath("results/a_case1_results.csv")); }, 3},
        {"a folder renamed", [&] { QDir(w).rename("tree/4", "tree/moved"); }, 3},
        {"a folder removed", [&] { QDir(QDir(w).filePath("tree/moved")).removeRecursively(); }, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_EQ(counter.count(dirs, start), step.count);
        EXPECT_EQ(drovana::count_result_csvs_in(dirs, start), step.count);  // a walk of its own agrees
    }

    // Once the tree has settled again (and been listed so), a count lists no
    // folder, until every tenth count, which lists them all. Counts 9 to 11:
    settle_folders(w);
    // These follow the eight counts of the steps. The full listing falls on count 11, so the
    // number taken next is a base with the whole tree freshly listed.
    for (int i = 0; i < 3; ++i) counter.count(dirs, start);
    const long long listed = counter.listings();
    EXPECT_EQ(counter.count(dirs, start), 2);
    EXPECT_EQ(counter.listings(), listed);
    for (int i = 0; i < 8; ++i) counter.count(dirs, start);  // counts 13 to 20
    EXPECT_EQ(counter.listings(), listed);
    counter.count(dirs, start);
    // Count 21 is a full one again. Removing tree/moved took its six numbered folders and "new"
    // with it, which leaves 4 parents, 24 folders below them, tree, results and the root: 31, just
    // over the limit checked.
    EXPECT_GT(counter.listings() - listed, 30);
}

namespace finished {

// Replaces the whole content, then sets the time, so that a step controls both the size and the
// time the counter sees.
void write(const QString& path, const QByteArray& text, double mtime) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
    f.close();
    set_mtime(path, mtime);
}

// A file has to look the same in two successive calls and hold more than its header row before its
// case is finished. Being reached twice in one call, through results and through the folder above,
// is not a second look: the first step expects 0.
TEST(ResultFileCounter, ACaseIsFinishedOnceItsFileStaysTheSameAndReadsWhole) {
    QTemporaryDir tmp;
    const QString w = tmp.path();
    const QString results = QDir(w).filePath("results");
    const double start = 1700000000.5;
    const QStringList dirs = {results, w};
    auto file = [&](const char* name) { return QDir(results).filePath(name); };

    drovana::ResultFileCounter counter;
    struct Step {
        const char* name;
        std::function<void()> change;
        int finished;
    };
    // Finished is not final. When case 2 grows, the count falls from 2 to 1. The next step brings
    // it back to 2 because case 2 stayed the same, not because of the new summary file, which adds
    // its own 1 a call later. Cases are counted by key, so b_case1 and c_case01 add nothing to
    // case 1.
    const std::vector<Step> steps = {
        {"case 1 written, first seen", [&] { write(file("a_case1_results.csv"), "a,b\n1,2\n", start + 1); }, 0},
        {"case 1 unchanged since", [] {}, 1},
        {"case 2 opened: its header row only",
         [&] { write(file("a_case2_results.csv"), "a,b\n", start + 2); }, 1},
        {"case 2 still a header row", [] {}, 1},
        {"case 2 filled", [&] { write(file("a_case2_results.csv"), "a,b\n1,2\n", start + 3); }, 1},
        {"case 2 unchanged since", [] {}, 2},
        {"a second file of case 1, and case 01", [&] {
             write(file("b_case1_results.csv"), "a,b\n1,2\n", start + 4);
             write(QDir(w).filePath("c_case01_results.csv"), "a,b\n1,2\n", start + 4);
         }, 2},
        {"... unchanged: still two cases", [] {}, 2},
        {"case 2 grows again", [&] { write(file("a_case2_results.csv"), "a,b\n1,2\n3,4\n", start + 5); }, 1},
        {"a file without a case number", [&] { write(file("summary_results.csv"), "a,b\n1,2\n", start + 6); }, 2},
        {"... unchanged", [] {}, 3},
        {"an old file of an earlier run", [&] { write(file("z_case9_results.csv"), "a,b\n1,2\n", start - 1); }, 3},
        {"... unchanged", [] {}, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // One call per step, since each call is itself a look at the files; a second call here
        // would finish cases too early.
        EXPECT_EQ(counter.finished_cases(dirs, start), step.finished);
    }
}

// Leading zeros and letter case don't make a new case: CASE03 and case3 share one key. Without a
// number the whole stem is the key, including its "_results".
TEST(ResultCaseKey, CaseNumberOrTheStem) {
    EXPECT_EQ(drovana::result_case_key("thru_case3_results.csv"), "Case 3");
    EXPECT_EQ(drovana::result_case_key("x_CASE03_Results.CSV"), "Case 3");
    EXPECT_EQ(drovana::result_case_key("summary_results.csv"), "summary_results");
}

}  // namespace finished

}  // namespace

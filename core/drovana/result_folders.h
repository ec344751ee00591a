#pragma once
// Where the engine's result files ("*_results.csv") are looked for, and how
// many of them a run has written so far.

#include <QDate>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "core/models/run_config.h"
#include "core/support/paths.h"

namespace drovana {

// `p` with every "{date}" replaced by today's local date as "%d-%b-%Y" in English
// month names (05-Mar-2025); `p` itself when it holds no placeholder.
QString _resolve_result_dir_placeholders(const QString& p);
QString _resolve_result_dir_placeholders(const QString& p, const QDate& today);

// The ordered search list, W being `cwd` (the process's current folder when
// empty): the result folder as written and with its date filled in, the folder
// above it, then the workbook's folder with and without "results", W with and
// without "results" and the current folder with and without "results". Nothing
// is looked up on disk; duplicates stay.
QStringList get_search_dirs(const models::RunConfig& config, const QString& cwd,
                            support::Seps seps = support::Seps::Native);

// The number of distinct result files (by resolved path) under the search list
// whose modification time is strictly later than `start_time` (seconds since the
// epoch). Never fails: whatever cannot be read is skipped.
int count_result_csvs(const QString& cwd, double start_time, const models::RunConfig& config);

// The same count over a given search list.
int count_result_csvs_in(const QStringList& dirs, double start_time);

// The count of count_result_csvs_in, repeated: a poll that counts once a second
// keeps one. Each folder's listing (its result-file names and subfolders) is
// kept with the folder's modification time; a folder whose time has not changed
// is not listed again, only looked at, and its result files are examined anew
// (a file rewritten in place leaves its folder's time alone). A listing taken
// within a few seconds of the folder's change is not trusted, lest a second
// change in the same clock tick go unseen, and every tenth count lists every
// folder again, for file systems that keep no folder times.
class ResultFileCounter {
public:
    ResultFileCounter();
    ~ResultFileCounter();
    ResultFileCounter(const ResultFileCounter&) = delete;
    ResultFileCounter& operator=(const ResultFileCounter&) = delete;

    int count(const QStringList& dirs, double start_time);
    // The number of cases whose result file is finished: a file of the count
    // that this counter saw with the same size and modification time at its
    // previous count, and that reads as a header row and a value row. Files of
    // one case (result_case_key) count once. An engine that opens a result file
    // and fills it later has no finished case in it until it has filled it and
    // one count has passed; it is called once per poll.
    int finished_cases(const QStringList& dirs, double start_time);
    // Folders listed since construction (for tests and benchmarks).
    long long listings() const { return _listings; }

private:
    struct NewFile {
        std::filesystem::path path;  // resolved
        std::filesystem::file_time_type mtime;
        std::uintmax_t size;  // uintmax_t(-1): unknown
    };
    // Every file of the count: distinct by resolved path, changed after start_time.
    std::vector<NewFile> new_files(const QStringList& dirs, double start_time);

    struct Observed {
        std::filesystem::file_time_type mtime;
        std::uintmax_t size;
        bool finished;
    };
    struct Folders;
    std::unique_ptr<Folders> _folders;
    std::map<std::filesystem::path, Observed> _observed;  // the files of the last finished_cases
    long long _listings = 0;
    int _counts = 0;
};

// The entries of `dirs` that are `folder` or lie below it (links resolved where
// the paths exist), in their order.
QStringList dirs_within(const QStringList& dirs, const QString& folder);

// The case a result file belongs to: "Case <n>" for a name ending in
// "_case<n>_results.csv" (letter case ignored), else the name without ".csv".
QString result_case_key(const QString& file_name);

// Whether a file name ends in "_results.csv" (letter case ignored on Windows).
bool is_result_csv_name(const QString& name);

// The modification time in seconds since the epoch, or a negative value when it
// cannot be read.
double file_mtime_seconds(const QString& path);

}  // namespace drovana

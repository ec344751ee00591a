#pragma once
// The engine's result CSV files: finding the files of the latest run and reading
// one file into field name -> value text. Nothing here throws because of a file,
// keeps state between calls or uses Qt beyond value and file classes.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/support/ordered_map.h"

namespace harlowen {

// Header text -> value text of one result file (rows 1 and 2), both trimmed;
// headers that trim to nothing are left out. Empty when the file is unreadable
// or has fewer than two rows.
using CaseFields = support::OrderedMap<QString, QString>;

// One case of a run.
struct CaseResult {
    QString label;
    CaseFields fields;
    friend bool operator==(const CaseResult&, const CaseResult&) = default;
};

// One result file found by find_all_case_csvs: its label ("Case 3", or the
// file's stem) and its path as found below the search folder.
struct CaseFile {
    QString label;
    QString path;
    friend bool operator==(const CaseFile&, const CaseFile&) = default;
};
using CaseFileList = std::vector<CaseFile>;

// Display heading -> result field names, six headings in display order.
extern const support::OrderedMap<QString, QStringList> FIELD_GROUPS;

// Reads a result file leniently (UTF-8 with undecodable bytes replaced, a byte-
// order mark kept, quoted fields, CR LF / LF / CR rows). Never throws.
CaseFields parse_csv(const QString& csv_path);

// The "*_results.csv" files (any depth, letter case ignored, each file once) of
// the latest run: those modified at most max_age_seconds ago that lie directly in
// the folder of the newest one. Sorted by label as text ("Case 10" < "Case 2").
CaseFileList find_all_case_csvs(const QStringList& search_dirs, double max_age_seconds = 600);

// The newest recent "*_results.csv"; failing that, the newest recent "*.csv"
// whose name holds none of "config", "setting", "template" in any letter case;
// otherwise none.
std::optional<QString> find_newest_csv(const QStringList& search_dirs, double max_age_seconds = 600);

}  // namespace harlowen

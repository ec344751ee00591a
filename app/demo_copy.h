#pragma once
// The demo's own copy of the shipped data. The demo writes its workbook (the
// overrides, a backup, the result folder beside it), so it never works on the
// files that ship with the application: every file of the scenario that lies
// in the shipped resources folder is copied, when the copy is missing, to the
// same place under a folder of the user's data (the copy keeps what earlier
// demo runs wrote into it), and the scenario is pointed at the copies.

#include <QString>
#include <optional>

#include "core/fennibar/fennibar.h"

namespace demo_copy {

// The part of `path` below `folder` ("ExcelConfigFiles/a.xlsx", '/'-separated),
// or none when the path does not lie below the folder. Either may come with
// '\' or '/' separators (scenario paths carry the platform's own); on Windows
// the comparison ignores case, as the file system does.
std::optional<QString> path_below(const QString& path, const QString& folder);

// <user data folder>/demo: the root of the copies.
QString copy_root();

// Points the paths of `scenario` (as load_scenario gives them) that lie under
// `resources_dir` at their copies under `root`, copying the files that are
// missing there (made writable for the owner). Paths elsewhere and empty ones
// stay as they are. Returns the error text when a copy cannot be made; the
// scenario is then left unchanged.
std::optional<QString> use_copies(fennibar::Workspace& scenario, const QString& resources_dir, const QString& root);

}  // namespace demo_copy

#pragma once
// The engine's command line and environment for mode A (the compiled engine on
// the MATLAB Runtime) and mode B (MATLAB run with "-batch").

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

#include "core/models/run_config.h"
#include "core/support/ordered_map.h"
#include "core/support/paths.h"

namespace drovana {

// Variable name -> value, in the order the variables were met.
using Environment = support::OrderedMap<QString, QString>;

// The script run in mode B when the configuration names none, looked up in the
// workbook's folder.
inline const QString DEFAULT_ENGINE_SCRIPT = QStringLiteral("com_ieee8023_4p14p0.m");
// Prefix of the temporary folder that holds a copy of a script kept in a folder
// named "resources".
inline const QString MODE_B_TMPDIR_PREFIX = QStringLiteral("vantrel_matlab_");

// Mode A: exe_path, config_file, num_fext, num_next, thru_s4p, the FEXT files,
// the NEXT files and, when given, the noise file. Throws support::InvalidValueError
// "Mode A 需要 exe_path" without an executable.
QStringList build_cmd_mode_a(const models::RunConfig& config);

// Mode B: matlab_exe, "-batch" and one statement
//   addpath('<script folder>'); cd('<workbook folder>'); <fn>('<workbook>', n, m, ...); exit
// with paths in forward slashes and single quotes doubled. Returns the list and
// the temporary folder made for a copy of a script that lies in a folder named
// "resources" (none when no copy was made); the caller removes that folder.
// Throws support::InvalidValueError "Mode B 需要 matlab_exe" without MATLAB, and
// a support::InvalidValueError naming the script when its name is no MATLAB
// function name, both before anything is made; file errors of the copy pass on.
// `seps` says which characters separate path components (tests of Windows paths).
std::pair<QStringList, std::optional<QString>> build_cmd_mode_b(
    const models::RunConfig& config,
    const std::function<void(const QString&)>& on_diag = [](const QString&) {},
    support::Seps seps = support::Seps::Native);

// Whether `name` can be called as a MATLAB function: a letter, then letters,
// digits and underscores, 63 characters at most.
bool is_matlab_identifier(const QString& name);

// The complete mode A environment: the application's own with the MATLAB Runtime
// folders put in front of PATH (Windows, ";") or LD_LIBRARY_PATH (elsewhere, ":").
Environment build_env_mode_a(const models::RunConfig& config);
// The same from a given environment, by Windows rules (PATH, names without regard
// to case, "\", "win64") or by the rules of other systems.
Environment build_env_mode_a(const models::RunConfig& config, const Environment& base,
                             bool windows_rules);

// The application's environment as it is now.
Environment current_environment();

}  // namespace drovana

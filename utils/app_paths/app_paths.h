#pragma once
// Where the files that ship with the application lie. The application root
// holds "resources" (with "ExcelConfigFiles" and "Sparameters") and, beside it,
// "demo". It is found from the running executable, so the same binary works
// from the build tree (<build>/bin/<program>, with <build>/resources and
// <build>/demo linked to the source tree at configure time) and from an
// install (<prefix>/bin/<program> with <prefix>/resources, or everything beside
// the executable as on Windows).
//
// The environment variable VANTREL_APP_ROOT, when set and not empty, names the
// root directly (tests, unusual installs).
//
// None of these needs a QCoreApplication: they may be called while a module is
// being loaded.

#include <QString>

namespace app_paths {

// Name of the environment variable that overrides the search.
inline constexpr const char* APP_ROOT_ENV = "VANTREL_APP_ROOT";

// Folder of the running executable (absolute, "/" separators).
QString executable_dir();
// The application root: the override, else the first of <exe dir> and
// <exe dir>/.. that holds a "resources" folder, else <exe dir>/.. .
QString get_app_root();
// <root>/resources
QString get_resources_dir();
// <root>/demo
QString get_demo_dir();

}  // namespace app_paths

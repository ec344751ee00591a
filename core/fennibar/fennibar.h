#pragma once
// Demo scenarios: JSON files named "scenario_*.json" in the "demo" folder under
// the application root. A scenario names its workbook, thru, crosstalk and noise
// files relative to its own folder, so the demo folder can move with the
// installation. This module only finds the files and resolves the paths; it never
// checks that a named file exists. No Qt objects or event loop: callable from any
// thread.

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace fennibar {

// A scenario's content, keys in file order.
using Workspace = nlohmann::ordered_json;

inline constexpr const char* SCENARIO_GLOB = "scenario_*.json";

// <app_root>/demo (not checked).
QString demo_dir(const QString& app_root);

// The scenario files directly in the demo folder, sorted by file name (plain
// character order, so "scenario_10_..." comes before "scenario_2_..."). Empty
// when the folder is missing.
QStringList list_scenarios(const QString& app_root);

// The first of list_scenarios, or std::nullopt.
std::optional<QString> default_scenario(const QString& app_root);

// The scenario's object with "config_file", "thru_file", "noise_file" and the
// entries of "fext_files"/"next_files" made absolute against the file's folder
// (links followed, "." and ".." removed). std::nullopt when the file cannot be
// read, is not strict UTF-8, starts with a byte-order mark, is not JSON, or its
// top level is not an object.
std::optional<Workspace> load_scenario(const QString& path);

// The scenario's "description" when it is non-empty, else the file's stem.
// With no data given, the file is loaded.
QString scenario_label(const QString& path, const std::optional<Workspace>& data = std::nullopt);

}  // namespace fennibar

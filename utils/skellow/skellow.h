#pragma once
// Checks of the input files a user has chosen for an engine run. Nothing here
// raises or shows anything: each check gives a message for the user, or
// std::nullopt when the input is acceptable. Only existence and kind of a path
// are examined; no file is opened.

#include <QString>
#include <QStringList>
#include <optional>
#include <set>

namespace skellow {

// Lower-case Touchstone extensions, ".snp" included as a literal member.
extern const std::set<QString> VALID_SNP_EXTENSIONS;
// Workbook extensions.
extern const std::set<QString> VALID_CONFIG_EXTENSIONS;

std::optional<QString> validate_snp_file(const QString& path);
std::optional<QString> validate_config_file(const QString& path);
// Existence and kind only: neither the extension nor the execute permission.
std::optional<QString> validate_executable(const QString& path);

// The messages for one run's inputs, in order: workbook, thru, FEXT files
// ("FEXT [n]: ..." by list position from 1), NEXT files. Empty when all pass.
QStringList collect_errors(const std::optional<QString>& config_file,
                           const std::optional<QString>& thru_s4p,
                           const QStringList& fext_files,
                           const QStringList& next_files);

}  // namespace skellow

/*
 * Checks chosen input files by path alone and words the outcome for the user. The validators test
 * existence first, then kind, then extension where one is required, and report only the first
 * failure, so a file yields at most one message. `collect_errors` applies them to a whole run and
 * carries on after a failure, so the user sees the problems of all inputs together.
 */
#include "utils/skellow/skellow.h"

#include "core/support/paths.h"
#include "core/support/pyformat.h"
#include "core/support/text.h"

#include <QDir>
#include <QFileInfo>

namespace skellow {

const std::set<QString> VALID_SNP_EXTENSIONS = {".s1p", ".s2p", ".s3p", ".s4p", ".snp"};
const std::set<QString> VALID_CONFIG_EXTENSIONS = {".xlsx", ".xls"};

namespace {

// Used for display only; the checks work on the path as given.
QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

// Existence and kind, the first failing check decides. A path that cannot be
// examined counts as missing.
std::optional<QString> check_exists_and_file(const QString& path, const QString& missing_prefix) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) return missing_prefix + shown(path);
    if (!info.isFile()) return QStringLiteral("路径不是文件: ") + shown(path);
    return std::nullopt;
}

QString sorted_list_text(const std::set<QString>& exts) {
    QStringList items(exts.begin(), exts.end());  // std::set is already in ascending order
    return support::repr_text_list(items);
}

}  // namespace

std::optional<QString> validate_snp_file(const QString& path) {
    if (auto m = check_exists_and_file(path, QStringLiteral("文件不存在: "))) return m;
    const QString suffix = support::path_suffix(path);
    // Only the comparison ignores case: ".S4P" is accepted, and a refused suffix is shown as the
    // user wrote it.
    if (!VALID_SNP_EXTENSIONS.count(support::py_lower(suffix)))
        return QStringLiteral("不支持的格式 '") + suffix + QStringLiteral("'，请选择 ") +
               sorted_list_text(VALID_SNP_EXTENSIONS);
    return std::nullopt;
}

std::optional<QString> validate_config_file(const QString& path) {
    if (auto m = check_exists_and_file(path, QStringLiteral("文件不存在: "))) return m;
    const QString suffix = support::path_suffix(path);
    if (!VALID_CONFIG_EXTENSIONS.count(support::py_lower(suffix)))
        return QStringLiteral("不支持的格式 '") + suffix + QStringLiteral("'，请选择 .xlsx 或 .xls");
    return std::nullopt;
}

std::optional<QString> validate_executable(const QString& path) {
    return check_exists_and_file(path, QStringLiteral("可执行文件不存在: "));
}

// A missing optional means nothing was chosen and asks for a choice; an empty string counts as a
// chosen path and is reported as not existing.
QStringList collect_errors(const std::optional<QString>& config_file,
                           const std::optional<QString>& thru_s4p,
                           const QStringList& fext_files,
                           const QStringList& next_files) {
    QStringList errors;
    if (!config_file)
        errors << QStringLiteral("请选择配置文件（.xlsx）");
    else if (auto m = validate_config_file(*config_file))
        errors << *m;

    if (!thru_s4p)
        errors << QStringLiteral("请选择直通信道 S 参数文件（.s4p）");
    else if (auto m = validate_snp_file(*thru_s4p))
        errors << *m;

    // Positions are list positions, not a count of failures: if only the second FEXT file is bad,
    // its message begins with "FEXT [2]: ".
    auto add_list = [&errors](const QStringList& files, const QString& tag) {
        for (qsizetype i = 0; i < files.size(); ++i) {
            if (auto m = validate_snp_file(files[i]))
                errors << tag + QStringLiteral(" [") + support::int_text(i + 1) + QStringLiteral("]: ") + *m;
        }
    };
    add_list(fext_files, QStringLiteral("FEXT"));
    add_list(next_files, QStringLiteral("NEXT"));
    return errors;
}

}  // namespace skellow

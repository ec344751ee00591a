/*
 * Tells the run mode from the paths; a set exe_path always wins.
 */
#include "core/models/run_config.h"

namespace models {

QString RunConfig::mode() const {
    if (!exe_path && (matlab_exe || asked_mode == QLatin1String("matlab"))) return QStringLiteral("matlab");
    return QStringLiteral("exe");
}

}  // namespace models

#include "core/wendrick/wendrick.h"

#include "core/tolvane/reading.h"

namespace wendrick {

int derive_expected_cases(const ExpectedCasesArgs& args) {
    if (args.calibration_mode.get()) return 0;
    const auto& selected = args.selected_cases.get();
    if (selected && !selected->empty()) return static_cast<int>(selected->size());
    return args.case_total.get();
}

models::RunConfig build_run_config(const RunConfigArgs& args) {
    // A given folder (an empty text included) is kept; only none falls back on the
    // workbook, and whatever the workbook gives, none included, is final.
    models::OptPath result_dir = args.result_dir;
    if (!result_dir) result_dir = tolvane::resolve_result_dir(args.config_file.get());

    const bool calibration = args.calibration_mode.get();
    const int eff_parallel = calibration ? 1 : (args.parallel > 1 ? args.parallel : 1);

    // The record tells its mode by which executable is set, so only the chosen
    // mode's executable may survive.
    const QString& mode = args.mode.get();
    const models::OptPath exe_path = mode == QLatin1String("exe") ? args.exe_path.get() : std::nullopt;
    const models::OptPath matlab_exe = mode == QLatin1String("matlab") ? args.matlab_exe.get() : std::nullopt;

    models::RunConfig cfg;
    cfg.config_file = args.config_file.get();
    cfg.thru_s4p = args.thru_s4p.get();
    cfg.fext_files = args.fext_files.get();
    cfg.next_files = args.next_files.get();
    cfg.noise_file = args.noise_file.get();
    cfg.exe_path = exe_path;
    cfg.mcr_path = args.mcr_path.get();
    cfg.matlab_exe = matlab_exe;
    cfg.script_file = args.script_file.get();
    cfg.close_figures = args.close_figures.get();
    cfg.quiet_seconds = args.quiet_seconds.get();
    cfg.expected_cases = args.expected_cases.get();
    cfg.calibration_mode = calibration;
    cfg.result_dir = result_dir;
    cfg.parallel = eff_parallel;
    cfg.selected_cases = args.selected_cases.value_or(models::CaseSelection{});
    // Without the chosen mode's executable the paths no longer tell the mode,
    // and a missing MATLAB would be reported as a missing mode A engine.
    cfg.asked_mode = mode;
    return cfg;
}

}  // namespace wendrick

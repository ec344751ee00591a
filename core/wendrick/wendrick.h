#pragma once
// Builds the run configuration of one engine run from what a caller (the GUI
// host or the remote-control side) gathered. Validates nothing, keeps no state,
// uses no Qt objects: callable from any thread.
//
// Both functions take their arguments by name, as a struct with designated
// initialisers. Every required argument is a `Required<T>`, which has no default,
// so a call that leaves one out does not compile:
//
//   auto cfg = wendrick::build_run_config({
//       .config_file = path, .thru_s4p = thru, .fext_files = fext, .next_files = next,
//       .noise_file = std::nullopt, .mode = "exe", .exe_path = exe, .mcr_path = mcr,
//       .matlab_exe = std::nullopt, .script_file = std::nullopt, .close_figures = true,
//       .quiet_seconds = 120, .expected_cases = n, .calibration_mode = false});

#include <QString>
#include <QStringList>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/models/run_config.h"

namespace wendrick {

// An argument that must be named in the call: no default constructor.
template <class T>
class Required {
public:
    Required(T v) : value_(std::move(v)) {}
    template <class U>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
                 !std::is_same_v<std::remove_cvref_t<U>, Required>)
    Required(U&& v) : value_(std::forward<U>(v)) {}
    // A brace list of values: .selected_cases = {2, 5}.
    template <class E>
        requires std::is_constructible_v<T, std::initializer_list<E>>
    Required(std::initializer_list<E> list) : value_(list) {}

    const T& get() const noexcept { return value_; }
    operator const T&() const noexcept { return value_; }

private:
    T value_;
};

struct ExpectedCasesArgs {
    Required<bool> calibration_mode;
    Required<std::optional<models::CaseSelection>> selected_cases;
    Required<int> case_total;
};

// 0 in calibration runs (the engine prints its run-time line on every iteration,
// so the runner must not stop on a case count); otherwise the number of selected
// cases, or case_total when none are selected.
int derive_expected_cases(const ExpectedCasesArgs& args);

struct RunConfigArgs {
    Required<QString> config_file;
    Required<QString> thru_s4p;
    Required<QStringList> fext_files;
    Required<QStringList> next_files;
    Required<models::OptPath> noise_file;
    Required<QString> mode;  // "exe" or "matlab", compared exactly
    Required<models::OptPath> exe_path;
    Required<models::OptPath> mcr_path;
    Required<models::OptPath> matlab_exe;
    Required<models::OptPath> script_file;
    Required<bool> close_figures;
    Required<int> quiet_seconds;
    Required<int> expected_cases;
    Required<bool> calibration_mode;
    models::OptPath result_dir = std::nullopt;
    int parallel = 1;
    std::optional<models::CaseSelection> selected_cases = std::nullopt;
};

// A new record. result_dir none -> the workbook's "RESULT_DIR" as resolved by
// tolvane::resolve_result_dir (which may give none); a given result_dir, even an
// empty text, is kept and the workbook is not opened. parallel is 1 in calibration
// runs and for counts below 2. Only the executable of the mode survives: exe_path
// for "exe", matlab_exe for "matlab", neither for any other text. The selection is
// copied (an absent one becomes an empty list). Errors of the workbook reader pass
// to the caller.
models::RunConfig build_run_config(const RunConfigArgs& args);

}  // namespace wendrick

#pragma once
// The parameters of one engine run, as the run configuration builder makes them
// and the engine runners read them.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace models {

using OptPath = std::optional<QString>;
using CaseSelection = std::vector<int>;  // 1-based case numbers

class RunConfig {
public:
    QString config_file;
    QString thru_s4p;
    QStringList fext_files;
    QStringList next_files;
    OptPath noise_file;
    OptPath exe_path;    // set only in mode "exe"
    OptPath mcr_path;
    OptPath matlab_exe;  // set only in mode "matlab"
    OptPath script_file;
    bool close_figures = true;
    int quiet_seconds = 120;
    int expected_cases = 0;
    bool calibration_mode = false;
    OptPath result_dir;
    int parallel = 1;
    CaseSelection selected_cases;
    // The mode text the builder was asked for. The builder keeps just the
    // executable of that mode, so the paths tell the mode, except when that
    // executable was not given; then this does. None: not made by the builder.
    std::optional<QString> asked_mode;

    // "matlab" when only the MATLAB executable is set, or when neither is and
    // "matlab" was asked for; "exe" otherwise.
    QString mode() const;
    int num_fext() const { return static_cast<int>(fext_files.size()); }
    int num_next() const { return static_cast<int>(next_files.size()); }

    // A copy with replaced fields; the derived values follow the new fields.
    // Usage: cfg.with([](RunConfig& c) { c.config_file = ...; });
    template <class F>
    RunConfig with(F&& change) const {
        RunConfig copy = *this;
        change(copy);
        return copy;
    }

    friend bool operator==(const RunConfig&, const RunConfig&) = default;
};

}  // namespace models

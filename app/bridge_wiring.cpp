// The remote-control bridge in the host.
//
// The host creates one ScpiBridge and the instrument server stand-in that
// holds it as its listener. The server's threads call the bridge's on_
// methods; every signal is connected here with a queued connection to the
// widget that applies it, so each receiver runs on the GUI thread:
//   inputs      file_changed (by kind: "config", "thru", "noise" take the first
//               path, "fext", "next" the whole list), calibration_mode_changed,
//               case_selection_changed, result_dir_changed, cal_step_changed,
//               cal_threshold_changed (as number texts), initialize -> FilePanel
//   overrides   param_changed, param_enable_all -> ParamOverridePanel
//   run         run_started, log_line, run_finished, reset, update_install
//               -> the result view's log, results and case tables
//   engine      mode_changed, path_changed (by field), gen_closefig_changed,
//               gen_quiet_changed, gen_clearres_changed, parallel_cases_changed
//               -> ConfigPanel's remote setters
//   tools       spar_deembed_* and spar_cascade_* -> the network-tool dialogs,
//               created (not shown) when a signal for them arrives
//   result view report_clear, report_export, display_tab and the chart
//               operations -> ResultPanel
// The VNA signals and vna_snp_load belong to the VNA measurement window, which
// this application does not have; the differential-option signals and
// gen_expected_changed have no receiver. They stay unconnected.
//
// In the other direction the engine configuration panel's user changes are
// mirrored into the server's state through its callback, and the dialogs
// report theirs through their server getters (tools_wiring.cpp).
//
// No exception leaves a receiver: a remote value that cannot be applied is
// logged as a warning, in the log of the result view and on the console.

#include "app/main_window.h"
#include "app/scpi_instrument.h"

#include "core/harlowen/harlowen.h"
#include "core/support/errors.h"
#include "core/support/pyformat.h"
#include "core/support/text.h"
#include "gui/dialogs/ostrapel/deembed_dialog.h"
#include "gui/dialogs/quindle/cascade_dialog.h"
#include "gui/faskerel/faskerel.h"
#include "gui/i18n/i18n.h"
#include "gui/panels/brasket/brasket.h"
#include "gui/panels/marrowick/marrowick.h"
#include "gui/panels/selbrin/selbrin.h"
#include "gui/panels/vellarin/run_failure.h"
#include "gui/panels/vellarin/vellarin.h"

#include <QtDebug>
#include <exception>
#include <optional>
#include <vector>

using i18n::T;

namespace {

// Tells the user, in the log and on the console, that a remote command could
// not be applied. Never throws.
void report_failure(vellarin::ResultPanel* log, const char* command, const QString& error) noexcept {
    try {
        qWarning("remote control: %s: %s", command, qPrintable(error));
        if (log)
            log->append_log(T("app.remote.failed", {{QStringLiteral("command"), QString::fromUtf8(command)},
                                                    {QStringLiteral("error"), error}}),
                            QStringLiteral("WARNING"));
    } catch (...) {
    }
}

// Connects `signal` of the bridge queued to `fn`, run on the GUI thread while
// `context` lives; what `fn` throws is reported and goes no further.
template <class Signal, class Fn>
void connect_remote(faskerel::ScpiBridge* bridge, Signal signal, QObject* context, vellarin::ResultPanel* log,
                    const char* command, Fn fn) {
    QObject::connect(
        bridge, signal, context,
        [log, command, fn](const auto&... args) {
            try {
                fn(args...);
            } catch (const std::exception& e) {
                report_failure(log, command, QString::fromUtf8(e.what()));
            } catch (...) {
                report_failure(log, command, QStringLiteral("unknown error"));
            }
        },
        Qt::QueuedConnection);
}

// The first path of a single-file kind; none for an empty list or an empty path.
std::optional<QString> single_path(const QStringList& paths) {
    if (paths.isEmpty() || paths.first().isEmpty())
        return std::nullopt;
    return paths.first();
}

void apply_file_change(brasket::FilePanel* panel, const QString& kind, const QStringList& paths) {
    const QString k = support::py_strip(kind).toLower();
    if (k == QLatin1String("fext")) {
        panel->set_fext_files(paths);
    } else if (k == QLatin1String("next")) {
        panel->set_next_files(paths);
    } else if (k == QLatin1String("noise")) {
        panel->set_noise_file(single_path(paths));  // no path clears the noise file
    } else if (k == QLatin1String("config") || k == QLatin1String("thru")) {
        // The panel has no empty workbook or thru file: it keeps the one it has.
        const std::optional<QString> path = single_path(paths);
        if (!path)
            throw support::InvalidValueError(T("app.remote.no_path", {{QStringLiteral("kind"), kind}}).toStdString());
        if (k == QLatin1String("config"))
            panel->set_config_file(*path);
        else
            panel->set_thru_file(*path);
    } else {
        throw support::InvalidValueError(T("app.remote.unknown_file_kind", {{QStringLiteral("kind"), kind}}).toStdString());
    }
}

void apply_path_change(selbrin::ConfigPanel* panel, const QString& field, const QString& value) {
    if (field == QLatin1String("exe_path"))
        panel->set_exe_path(value);
    else if (field == QLatin1String("mcr_path"))
        panel->set_mcr_path(value);
    else if (field == QLatin1String("matlab_exe"))
        panel->set_matlab_exe(value);
    else if (field == QLatin1String("script_file"))
        panel->set_script_file(value);
    else
        throw support::InvalidValueError(T("app.remote.unknown_path_field", {{QStringLiteral("field"), field}}).toStdString());
}

QList<int> case_numbers(const QVariantList& cases) {
    QList<int> out;
    out.reserve(cases.size());
    for (const QVariant& c : cases) out << faskerel::to_int(c);
    return out;
}

std::vector<harlowen::CaseResult> case_results(const faskerel::CaseList& cases) {
    std::vector<harlowen::CaseResult> out;
    out.reserve(cases.size());
    for (const auto& [label, fields] : cases) out.push_back({label, fields});
    return out;
}

}  // namespace

void MainWindow::_setup_bridge() {
    _bridge = new faskerel::ScpiBridge(this);
    _scpi_instrument = std::make_shared<ScpiInstrument>(_bridge);
    _bridge->attach_vellarin(_result_panel);

    // User changes of the engine configuration go into the server's state.
    _config_panel->set_scpi_callback(
        [server = _scpi_instrument](const QString& field, const QVariant& value) { server->update_config(field, value); });

    faskerel::ScpiBridge* b = _bridge;
    using B = faskerel::ScpiBridge;
    vellarin::ResultPanel* log = _result_panel;
    brasket::FilePanel* files = _file_panel;
    selbrin::ConfigPanel* config = _config_panel;
    marrowick::ParamOverridePanel* params = _params_panel;

    // ---- inputs ----
    connect_remote(b, &B::file_changed, files, log, "file_changed",
                   [files](const QString& kind, const QStringList& paths) { apply_file_change(files, kind, paths); });
    connect_remote(b, &B::calibration_mode_changed, files, log, "calibration_mode_changed",
                   [files](bool enabled) { files->set_calibration_mode(enabled); });
    connect_remote(b, &B::case_selection_changed, files, log, "case_selection_changed",
                   [files](const QVariantList& cases) { files->set_selected_cases(case_numbers(cases)); });
    connect_remote(b, &B::result_dir_changed, files, log, "result_dir_changed",
                   [files](const QString& path) { files->set_result_dir(path); });
    connect_remote(b, &B::cal_step_changed, files, log, "cal_step_changed",
                   [files](double step) { files->set_calibration_step(support::number_text(step)); });
    connect_remote(b, &B::cal_threshold_changed, files, log, "cal_threshold_changed",
                   [files](double threshold) { files->set_pass_threshold(support::number_text(threshold)); });
    connect_remote(b, &B::initialize, files, log, "initialize", [files] { files->clear_all(); });

    // ---- overrides ----
    connect_remote(b, &B::param_changed, params, log, "param_changed", [params](const faskerel::TextMap& overrides) {
        marrowick::OverridePairs pairs;
        pairs.reserve(overrides.size());
        for (const auto& [keyword, value] : overrides) pairs.emplace_back(keyword, value);
        params->set_overrides(pairs);
    });
    connect_remote(b, &B::param_enable_all, params, log, "param_enable_all", [params](bool enabled) {
        if (enabled)
            params->_select_all();
        else
            params->_deselect_all();
    });

    // ---- a run ordered remotely ----
    connect_remote(b, &B::run_started, log, log, "run_started", [this, log] {
        _clear_results_if_asked();
        log->append_log(T("app.remote.run_started"));
    });
    connect_remote(b, &B::log_line, log, log, "log_line", [log](const QString& line) { log->append_log(line); });
    connect_remote(b, &B::run_finished, log, log, "run_finished",
                   [log](bool success, const faskerel::MetricMap& results, const faskerel::CaseList& cases) {
                       // A remote run that failed passes nothing.
                       log->set_run_failure(success ? std::nullopt
                                                    : std::optional(vellarin::RunFailure::remote()));
                       log->show_results(results);
                       log->show_all_cases(case_results(cases));
                       log->append_log(T(success ? "app.remote.run_succeeded" : "app.remote.run_failed"),
                                       success ? QStringLiteral("SUCCESS") : QStringLiteral("WARNING"));
                   });
    connect_remote(b, &B::reset, log, log, "reset", [log] { log->append_log(T("app.remote.reset")); });
    connect_remote(b, &B::update_install, log, log, "update_install",
                   [log] { log->append_log(T("app.remote.update_install"), QStringLiteral("WARNING")); });

    // ---- engine options ----
    connect_remote(b, &B::mode_changed, config, log, "mode_changed",
                   [config](const QString& mode) { config->set_exec_mode(mode); });
    connect_remote(b, &B::path_changed, config, log, "path_changed",
                   [config](const QString& field, const QString& value) { apply_path_change(config, field, value); });
    connect_remote(b, &B::gen_closefig_changed, config, log, "gen_closefig_changed",
                   [config](bool enabled) { config->set_close_figures(enabled); });
    connect_remote(b, &B::gen_quiet_changed, config, log, "gen_quiet_changed",
                   [config](int seconds) { config->set_quiet_seconds(seconds); });
    connect_remote(b, &B::gen_clearres_changed, config, log, "gen_clearres_changed",
                   [config](bool enabled) { config->set_clear_results(enabled); });
    connect_remote(b, &B::parallel_cases_changed, config, log, "parallel_cases_changed",
                   [config](int n) { config->set_parallel_cases(n); });

    // ---- network tools ----
    connect_remote(b, &B::spar_deembed_dut_changed, this, log, "spar_deembed_dut_changed",
                   [this](const QString& path) { _ensure_deembed_dialog()->set_dut(path); });
    connect_remote(b, &B::spar_deembed_left_changed, this, log, "spar_deembed_left_changed",
                   [this](const QString& path) { _ensure_deembed_dialog()->set_left(path); });
    connect_remote(b, &B::spar_deembed_right_changed, this, log, "spar_deembed_right_changed",
                   [this](const QString& path) { _ensure_deembed_dialog()->set_right(path); });
    connect_remote(b, &B::spar_deembed_perm_changed, this, log, "spar_deembed_perm_changed",
                   [this](const QString& perm) { _ensure_deembed_dialog()->set_perm(perm); });
    connect_remote(b, &B::spar_deembed_run_completed, this, log, "spar_deembed_run_completed",
                   [this](const QString& out_path, bool success, const QString& error, const QVariantList& warnings) {
                       _ensure_deembed_dialog()->show_run_completed(out_path, success, error, warnings);
                   });
    connect_remote(b, &B::spar_cascade_list_changed, this, log, "spar_cascade_list_changed",
                   [this](const QVariantList& paths) {
                       QStringList texts;
                       for (const QVariant& p : paths) texts << faskerel::to_text(p);
                       _ensure_cascade_dialog()->set_cascade_list(texts);
                   });
    connect_remote(b, &B::spar_cascade_perm_changed, this, log, "spar_cascade_perm_changed",
                   [this](const QString& perm) { _ensure_cascade_dialog()->set_perm(perm); });
    connect_remote(b, &B::spar_cascade_run_completed, this, log, "spar_cascade_run_completed",
                   [this](const QString& out_path, bool success, const QString& error, const QVariantList& warnings) {
                       _ensure_cascade_dialog()->show_run_completed(out_path, success, error, warnings);
                   });

    // ---- report, chart and display ----
    connect_remote(b, &B::report_clear, log, log, "report_clear", [log] { log->clear_report(); });
    connect_remote(b, &B::report_export, log, log, "report_export",
                   [log](const QString& path) { log->scpi_export_pdf(path); });
    connect_remote(b, &B::display_tab, log, log, "display_tab",
                   [log](const QString& tab) { log->scpi_set_active_tab(tab); });
    connect_remote(b, &B::chart_marker_edit, log, log, "chart_marker_edit",
                   [log](const QString& subplot, double old_freq, double new_freq, const QVariant& new_db) {
                       log->scpi_edit_marker(subplot, old_freq, new_freq, new_db);
                   });
    connect_remote(b, &B::chart_marker_clear_subplot, log, log, "chart_marker_clear_subplot",
                   [log](const QString& subplot) { log->scpi_clear_markers_subplot(subplot); });
    connect_remote(b, &B::chart_curve_visible, log, log, "chart_curve_visible",
                   [log](const QString& subplot, const QString& curve, bool visible) {
                       log->scpi_set_curve_visible(subplot, curve, visible);
                   });
}

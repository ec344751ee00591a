// The result view in the host, and the road of one engine run.
//
// The result view sits on the right of the splitter under a bar with the run
// and stop buttons and the progress of the run. Pressing run:
//   1. gathers the files, the case selection, the amplitudes and the
//      calibration values from the input files panel and the mode, paths and
//      options from the engine configuration panel;
//   2. checks the input files (and the engine program of the mode); any
//      message is shown and nothing is written or started;
//   3. turns the choices into engine keyword overrides and writes them into
//      the workbook;
//   4. derives the expected case count, builds the run configuration and
//      starts a runner thread for it, whose output lines go to the log and
//      whose progress updates the bar; with "clear earlier results" on, every
//      result display (the report included) is emptied first, as it is when a
//      remote run starts;
//   5. at the end hands the metrics, the cases and a calibration result to the
//      result view; the case table and the detail tabs then show this run's
//      cases only, none when it produced none.
// When a workbook is chosen the result view takes its port order and its
// "COM Pass threshold", which every verdict of the view uses.
//
// With --demo the shipped default scenario's files, copied into the user's
// data folder (demo_copy.h), are put into the input files panel, and an engine
// configuration without an engine program is pointed at the stand-in engine
// that ships beside the application.

#include "app/main_window.h"

#include "app/demo_copy.h"

#include "core/ambrecht/ambrecht.h"
#include "core/bexhollow/bexhollow.h"
#include "core/dembrisk/dembrisk.h"
#include "core/fennibar/fennibar.h"
#include "core/norvatch/norvatch.h"
#include "core/support/pyformat.h"
#include "core/support/pyparse.h"
#include "core/support/text.h"
#include "core/tolvane/reading.h"
#include "core/tolvane/writing.h"
#include "core/wendrick/wendrick.h"
#include "gui/i18n/i18n.h"
#include "gui/panels/brasket/brasket.h"
#include "gui/panels/marrowick/marrowick.h"
#include "gui/panels/selbrin/selbrin.h"
#include "gui/panels/vellarin/report_entry.h"
#include "gui/panels/vellarin/run_failure.h"
#include "gui/panels/vellarin/vellarin.h"
#include "gui/widgets/helpers/dialogs.h"
#include "utils/app_paths/app_paths.h"
#include "utils/skellow/skellow.h"

#include <QCheckBox>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>

using i18n::T;

namespace {

// The stand-in engine's program beside the application's executable.
QString standin_engine_path() {
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("vantrel_standin_engine.exe");
#else
    const QString name = QStringLiteral("vantrel_standin_engine");
#endif
    return QDir(app_paths::executable_dir()).filePath(name);
}

std::optional<QString> non_empty(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// A threshold text as a number; none when it is blank or no number.
std::optional<double> threshold_number(const QString& text) {
    const std::optional<double> v = support::try_parse_float(support::py_strip(text));
    if (v && std::isfinite(*v))
        return v;
    return std::nullopt;
}

std::optional<QString> text_of(const fennibar::Workspace& data, const char* key) {
    if (!data.contains(key) || !data[key].is_string())
        return std::nullopt;
    return non_empty(QString::fromStdString(data[key].get<std::string>()));
}

QStringList list_of(const fennibar::Workspace& data, const char* key) {
    QStringList out;
    if (data.contains(key) && data[key].is_array())
        for (const auto& item : data[key])
            if (item.is_string())
                out << QString::fromStdString(item.get<std::string>());
    return out;
}

}  // namespace

void MainWindow::_setup_run_road() {
    auto* side = new QWidget(_splitter);
    auto* layout = new QVBoxLayout(side);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    _run_btn = new QPushButton(side);
    _stop_btn = new QPushButton(side);
    _stop_btn->setEnabled(false);
    _progress_label = new QLabel(side);
    bar->addWidget(_run_btn);
    bar->addWidget(_stop_btn);
    bar->addWidget(_progress_label, 1);
    layout->addLayout(bar);
    _result_panel = new vellarin::ResultPanel(side);
    layout->addWidget(_result_panel, 1);
    _splitter->addWidget(side);
    _splitter->setStretchFactor(1, 1);
    resize(1400, 820);

    _progress_timer = new QTimer(this);
    _progress_timer->setInterval(1000);
    connect(_progress_timer, &QTimer::timeout, this, &MainWindow::_update_progress_label);
    connect(_run_btn, &QPushButton::clicked, this, [this](bool checked) { _start_run(checked); });
    connect(_stop_btn, &QPushButton::clicked, this, [this](bool checked) { _stop_run(checked); });
    connect(_file_panel, &brasket::FilePanel::config_file_changed, this,
            &MainWindow::_on_result_workbook_changed);

    auto retranslate = [this] {
        _run_btn->setText(T("app.run.start"));
        _stop_btn->setText(T("app.run.stop"));
        _update_progress_label();
    };
    retranslate();
    connect(i18n::translator(), &i18n::Translator::language_changed, this, retranslate);

    // The application's own console (where a mode A engine writes on Windows)
    // is mirrored into the log; elsewhere the mirror starts no worker.
    _console_mirror = new dembrisk::ConsoleCaptureThread();
    _console_mirror->setParent(this);
    connect(_console_mirror, &dembrisk::ConsoleCaptureThread::line, _result_panel,
            [panel = _result_panel](const QString& line) { panel->append_log(line); });
    _console_mirror->start();

    if (const std::optional<QString> restored = _file_panel->get_config_file())
        _on_result_workbook_changed(*restored);
    // The demo is opened once the event loop runs, so that the window is up
    // before the workbook is read and any message box has it as its parent.
    if (_options.demo)
        QTimer::singleShot(0, this, &MainWindow::_open_demo_scenario);
}

void MainWindow::_open_demo_scenario() {
    const QString root = app_paths::get_app_root();
    const std::optional<QString> scenario = fennibar::default_scenario(root);
    std::optional<fennibar::Workspace> data = scenario ? fennibar::load_scenario(*scenario) : std::nullopt;
    if (!data) {
        widget_helpers::warning(this, T("app.dlg.demo_title"),
                                T("app.dlg.demo_missing", {{QStringLiteral("dir"), fennibar::demo_dir(root)}}));
        return;
    }
    // The demo runs on the user's own copy of the shipped files, never on them.
    const QString copies = demo_copy::copy_root();
    if (const std::optional<QString> error = demo_copy::use_copies(*data, app_paths::get_resources_dir(), copies)) {
        widget_helpers::warning(this, T("app.dlg.demo_title"),
                                T("app.dlg.demo_copy_failed",
                                  {{QStringLiteral("dir"), copies}, {QStringLiteral("error"), *error}}));
        return;
    }
    if (!_config_panel->get_exe_path() && _config_panel->get_exec_mode() == QLatin1String("exe"))
        _config_panel->set_exe_path(QDir::toNativeSeparators(standin_engine_path()));
    _file_panel->set_thru_file(text_of(*data, "thru_file").value_or(QString()));
    _file_panel->set_fext_files(list_of(*data, "fext_files"));
    _file_panel->set_next_files(list_of(*data, "next_files"));
    _file_panel->set_noise_file(text_of(*data, "noise_file"));
    if (const std::optional<QString> workbook = text_of(*data, "config_file"))
        _file_panel->set_config_file(*workbook);
}

void MainWindow::_on_result_workbook_changed(const QString& path) {
    try {
        const tolvane::PortOrder order = tolvane::read_port_order(path);
        _result_panel->set_port_order(QList<int>(order.begin(), order.end()));
        const tolvane::SettingsMap settings = tolvane::read_com_settings(path);
        _result_panel->set_pass_threshold(
            threshold_number(settings.value(QStringLiteral("COM Pass threshold"), QString())).value_or(0.0));
    } catch (const std::exception&) {
        // The files panel's road tells the user about a damaged workbook.
        _result_panel->set_pass_threshold(0.0);
    }
}

void MainWindow::_start_run(bool) {
    if (_runner)
        return;

    // 1. The run's inputs.
    const std::optional<QString> config_file = _file_panel->get_config_file();
    const std::optional<QString> thru = _file_panel->get_thru_file();
    const QStringList fext = _file_panel->get_fext_files();
    const QStringList next = _file_panel->get_next_files();
    const std::optional<QString> noise = _file_panel->get_noise_file();
    const std::optional<QString> result_dir = non_empty(_file_panel->get_result_dir());
    const bool calibration = _file_panel->is_calibration_mode();
    const QList<int> chosen = _file_panel->get_selected_cases();
    std::optional<models::CaseSelection> cases;
    if (!chosen.isEmpty())
        cases = models::CaseSelection(chosen.begin(), chosen.end());
    const QString mode = _config_panel->get_exec_mode();
    const std::optional<QString> exe_path = _config_panel->get_exe_path();
    const std::optional<QString> matlab_exe = _config_panel->get_matlab_exe();

    // 2. Input checks: nothing is written for a run that does not start.
    QStringList errors = skellow::collect_errors(config_file, thru, fext, next);
    if (config_file && QFileInfo(*config_file).isFile())
        if (const std::optional<QString> problem = tolvane::workbook_problem(*config_file))
            errors << T("app.dlg.workbook_unreadable",
                        {{QStringLiteral("path"), *config_file}, {QStringLiteral("error"), *problem}});
    const std::optional<QString>& program = mode == QLatin1String("matlab") ? matlab_exe : exe_path;
    if (!program)
        errors << T("app.run.no_engine");
    else if (const std::optional<QString> message = skellow::validate_executable(*program))
        errors << *message;
    if (!errors.isEmpty()) {
        widget_helpers::warning(this, T("app.run.input_title"), errors.join(QLatin1Char('\n')));
        return;
    }

    // 3. Overrides into the workbook.
    norvatch::AmplitudeMap amplitude;
    amplitude.set(QStringLiteral("A_v"), _file_panel->get_av());
    amplitude.set(QStringLiteral("A_fe"), _file_panel->get_afe());
    amplitude.set(QStringLiteral("A_ne"), _file_panel->get_ane());
    norvatch::OverrideMap user_overrides;
    if (_params_panel)
        for (const auto& [keyword, value] : _params_panel->get_overrides())
            user_overrides.set(keyword, value);
    const norvatch::OverrideMap overrides = norvatch::assemble_overrides(
        user_overrides, cases, calibration, non_empty(_file_panel->get_calibration_step()),
        non_empty(_file_panel->get_pass_threshold()), result_dir, amplitude);

    // The workbook keeps the folder text as the user gave it (a "{date}"
    // template included); the runners get the folder it names today, beside
    // the workbook when relative, where the engine writes.
    std::optional<QString> run_result_dir;
    if (result_dir)
        run_result_dir = tolvane::expand_result_dir(*result_dir, *config_file, QDate::currentDate());

    models::RunConfig config;
    try {
        tolvane::write_com_settings(*config_file, overrides);

        // 4. Expected cases and the run configuration.
        const int case_total = tolvane::read_case_info(*config_file).first;
        const int expected = wendrick::derive_expected_cases(
            {.calibration_mode = calibration, .selected_cases = cases, .case_total = case_total});
        config = wendrick::build_run_config({
            .config_file = *config_file,
            .thru_s4p = *thru,
            .fext_files = fext,
            .next_files = next,
            .noise_file = noise,
            .mode = mode,
            .exe_path = exe_path,
            .mcr_path = _config_panel->get_mcr_path(),
            .matlab_exe = matlab_exe,
            .script_file = _config_panel->get_script_file(),
            .close_figures = _config_panel->get_close_figures(),
            .quiet_seconds = _config_panel->get_quiet_seconds(),
            .expected_cases = expected,
            .calibration_mode = calibration,
            .result_dir = run_result_dir,
            .parallel = _config_panel->get_parallel_cases(),
            .selected_cases = cases,
        });
    } catch (const std::exception& e) {
        widget_helpers::critical(this, T("app.run.failed_title"),
                                 T("app.run.prepare_failed", {{QStringLiteral("error"), QString::fromUtf8(e.what())}}));
        return;
    }

    // The verdicts use the threshold the workbook now holds.
    if (const QString* written = overrides.find(QStringLiteral("COM Pass threshold")))
        if (const std::optional<double> t = threshold_number(*written))
            _result_panel->set_pass_threshold(*t);

    _begin_run_record(config, mode);
    // The override table's current values as the workbook now holds them.
    if (_params_panel) {
        try {
            _params_panel->load_params_from_excel(*config_file);
        } catch (const std::exception& e) {
            qWarning("override panel: cannot read %s again: %s", qPrintable(*config_file), e.what());
        }
    }

    // 5. The runner thread. With "clear earlier results" on, the result view
    // starts empty; otherwise the report keeps the earlier runs' records (the
    // case table and the detail tabs show only this run's cases either way).
    _clear_results_if_asked();
    _runner = new bexhollow::MatlabRunner(config);
    _runner->setParent(this);
    _expected_cases = config.expected_cases;
    _cases_done = 0;
    _last_activity_ts = 0.0;
    _calibration_run = calibration;
    _stop_requested = false;
    connect(_runner, &bexhollow::MatlabRunner::output_received, _result_panel,
            [panel = _result_panel](const QString& line) { panel->append_log(line); });
    connect(_runner, &bexhollow::MatlabRunner::progress_updated, this, &MainWindow::_on_run_progress);
    connect(_runner, &bexhollow::MatlabRunner::finished, this, &MainWindow::_on_run_finished);
    connect(_runner, &bexhollow::MatlabRunner::error_occurred, this, &MainWindow::_on_run_error);
    _run_btn->setEnabled(false);
    _stop_btn->setEnabled(true);
    _result_panel->append_log(T("app.run.started", {{QStringLiteral("workbook"), *config_file}}));
    _progress_timer->start();
    _update_progress_label();
    _runner->start();
}

void MainWindow::_clear_results_if_asked() {
    if (_config_panel->_clear_results_cb->isChecked())
        _result_panel->clear_results();
}

void MainWindow::_stop_run(bool) {
    if (!_runner)
        return;
    _stop_requested = true;
    _runner->stop();
}

void MainWindow::_on_run_progress(int cases_done, double last_activity_ts) {
    _cases_done = cases_done;
    _last_activity_ts = last_activity_ts;
    _update_progress_label();
}

void MainWindow::_update_progress_label() {
    if (!_runner) {
        _progress_label->setText(QString());
        return;
    }
    const QString done = _expected_cases > 0
                             ? T("app.run.progress_cases", {{QStringLiteral("done"), QString::number(_cases_done)},
                                                            {QStringLiteral("expected"), QString::number(_expected_cases)}})
                             : T("app.run.progress_done", {{QStringLiteral("done"), QString::number(_cases_done)}});
    QString idle;
    if (_last_activity_ts > 0.0) {
        const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        const long long seconds = std::max(0LL, static_cast<long long>(now - _last_activity_ts));
        idle = T("app.run.progress_idle", {{QStringLiteral("seconds"), QString::number(seconds)}});
    }
    _progress_label->setText(idle.isEmpty() ? done : done + QStringLiteral(" · ") + idle);
}

void MainWindow::_on_run_finished(int exit_code) {
    if (_runner)
        _conclude_run(exit_code, std::nullopt);
}

void MainWindow::_on_run_error(const QString& error) {
    if (_runner)
        _conclude_run(std::nullopt, error);
}

std::optional<vellarin::RunFailure> MainWindow::_run_failure_reason(std::optional<int> exit_code,
                                                                  const std::optional<QString>& error) const {
    using vellarin::RunFailure;
    const drovana::EngineRunner& r = _runner->runner();
    if (_stop_requested || r.aborted)
        return RunFailure::stopped();
    if (error)
        return RunFailure::error(*error);
    // Cases are counted by their labels: two result files of one case (found
    // in two folders) are still one case with results.
    QSet<QString> labels;
    for (const harlowen::CaseResult& c : r.cases) labels.insert(c.label);
    const int parsed = static_cast<int>(labels.size());
    // The runner also marks a run that its quiet period ended before every case
    // had finished, whatever the parsed figures say.
    const bool short_of_cases = (_expected_cases > 0 && parsed < _expected_cases) || r.incomplete;
    RunFailure failure;
    if (short_of_cases)
        failure.cases_short = std::pair{parsed, _expected_cases};
    // A parallel run's own exit code says only that some case failed: which
    // ones and with what code of their engine is kept beside it.
    if (const auto* multi = dynamic_cast<const ambrecht::ComMultiRunner*>(&r))
        for (const ambrecht::CaseFailure& c : multi->case_failures)
            failure.cases.push_back({c.case_idx, c.exit_code, c.error});
    if (exit_code != 0 || !failure.cases.empty()) {
        failure.kind = RunFailure::Kind::Failed;
        failure.exit_code = exit_code.value_or(-1);
        return failure;
    }
    if (short_of_cases) {
        failure.kind = RunFailure::Kind::Incomplete;
        return failure;
    }
    return std::nullopt;
}

void MainWindow::_conclude_run(std::optional<int> exit_code, const std::optional<QString>& error) {
    const drovana::EngineRunner& r = _runner->runner();
    const bool stopped = _stop_requested || r.aborted;
    const std::optional<vellarin::RunFailure> failure = _run_failure_reason(exit_code, error);
    if (error)
        _result_panel->append_log(T("app.run.error", {{QStringLiteral("error"), *error}}), QStringLiteral("ERROR"));
    else if (stopped)
        _result_panel->append_log(T("app.run.stopped"), QStringLiteral("WARNING"));
    else
        _result_panel->append_log(T("app.run.finished", {{QStringLiteral("code"), QString::number(*exit_code)}}),
                                  failure ? QStringLiteral("WARNING") : QStringLiteral("SUCCESS"));
    if (failure && !stopped && !error)
        _result_panel->append_log(
            T("app.run.no_verdict", {{QStringLiteral("reason"), vellarin::run_failure_text(*failure)}}),
            QStringLiteral("WARNING"));

    _result_panel->set_run_failure(failure);
    _result_panel->show_results(r.results);
    _result_panel->show_all_cases(r.cases);
    if (_calibration_run) {
        // The box is the calibration run's result: a run that did not end
        // soundly has no calibrated value, only its reason.
        if (failure) {
            _result_panel->show_calibration_failure();
        } else if (const std::optional<QString> value = _calibration_value(r)) {
            _result_panel->show_calibration_result(*value, QStringLiteral("sigma_bn"));
        } else {
            _result_panel->hide_calibration_result();
        }
    }
    _finish_run_record(exit_code, failure);
    _end_run();
}

std::optional<QString> MainWindow::_calibration_value(const drovana::EngineRunner& r) {
    // The calibration noise the run settled on: the last case's sigma_bn (V),
    // or the metric printed by the engine (mV).
    std::optional<QString> value;
    for (const harlowen::CaseResult& c : r.cases)
        if (const QString* v = c.fields.find(QStringLiteral("sigma_bn")); v && !support::py_strip(*v).isEmpty())
            value = support::py_strip(*v) + QStringLiteral(" V");
    if (!value)
        if (const auto* mv = r.results.find(QStringLiteral("sigma_bn_mV")); mv && *mv)
            value = support::number_text(**mv) + QStringLiteral(" mV");
    return value;
}

void MainWindow::_end_run() {
    bexhollow::MatlabRunner* runner = _runner;
    _runner = nullptr;
    _progress_timer->stop();
    _update_progress_label();
    _run_btn->setEnabled(true);
    _stop_btn->setEnabled(false);
    // Lines of an engine that was left running may still arrive; the log keeps
    // taking them until the thread object goes.
    runner->wait(5000);
    runner->deleteLater();
}

void MainWindow::_begin_run_record(const models::RunConfig& config, const QString& mode) {
    _run_started_at = QDateTime::currentDateTime();
    _run_clock.start();

    vellarin::ReportConditions conditions;
    conditions.set(QStringLiteral("exec_mode"), mode);
    conditions.set(QStringLiteral("config_file"), config.config_file);
    conditions.set(QStringLiteral("thru_file"), config.thru_s4p);
    conditions.set(QStringLiteral("fext_files"), config.fext_files);
    conditions.set(QStringLiteral("next_files"), config.next_files);
    // The workbook as the run reads it, the overrides just written included.
    vellarin::TextMap settings;
    try {
        for (const auto& [keyword, value] : tolvane::read_com_settings(config.config_file))
            settings.set(keyword, value);
    } catch (const std::exception&) {
        // A workbook that cannot be read again leaves the settings out of the report.
    }
    conditions.set(QStringLiteral("excel_settings"), QVariant::fromValue(settings));
    QList<vellarin::OverrideDetail> details;
    vellarin::TextPairs pairs;
    if (_params_panel) {
        for (const marrowick::OverrideDetail& d : _params_panel->get_checked_details()) {
            vellarin::OverrideDetail row;
            row.set(QStringLiteral("var"), d.var);
            row.set(QStringLiteral("desc"), d.desc);
            row.set(QStringLiteral("unit"), d.unit);
            row.set(QStringLiteral("excel_val"), d.excel_val);
            row.set(QStringLiteral("override_val"), d.override_val);
            details << row;
        }
        for (const auto& [keyword, value] : _params_panel->get_overrides()) pairs.emplace_back(keyword, value);
    }
    conditions.set(QStringLiteral("override_details"), QVariant::fromValue(details));
    conditions.set(QStringLiteral("param_overrides"), QVariant::fromValue(pairs));

    _run_record.clear();
    _run_record.set(QStringLiteral("timestamp"), _run_started_at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    _run_record.set(QStringLiteral("config"), QVariant::fromValue(conditions));
}

void MainWindow::_finish_run_record(std::optional<int> exit_code, const std::optional<vellarin::RunFailure>& failure) {
    const drovana::EngineRunner& r = _runner->runner();
    // Whole seconds; the report words them in the language it is shown in.
    const qint64 seconds = _run_clock.isValid() ? _run_clock.elapsed() / 1000 : 0;
    _run_record.set(QStringLiteral("elapsed"), seconds);
    if (exit_code)
        _run_record.set(QStringLiteral("exit_code"), *exit_code);

    // The run's COM: the worst case COM the result view settled on, else the
    // metric the engine printed.
    std::optional<double> com;
    for (const harlowen::CaseResult& c : r.cases)
        if (const std::optional<double> v = vellarin::read_number(vellarin::ResultPanel::_case_com_text(c.fields)))
            com = com ? std::min(*com, *v) : *v;
    if (!com)
        if (const auto* v = r.results.find(QStringLiteral("COM")); v && *v)
            com = **v;
    vellarin::ReportResults results;
    results.set(QStringLiteral("COM"), com ? QVariant(*com) : QVariant());
    // A run that did not end soundly has no verdict, only the reason.
    const double threshold = _result_panel->pass_threshold();
    const std::optional<bool> pass = com && !failure ? std::optional<bool>(*com >= threshold) : std::nullopt;
    results.set(QStringLiteral("pass"), pass ? QVariant(*pass) : QVariant());
    results.set(QStringLiteral("threshold"), threshold);
    if (failure)
        results.set(QStringLiteral("failure"), vellarin::run_failure_value(*failure));
    results.set(QStringLiteral("all_metrics"), QVariant::fromValue(r.results));
    _run_record.set(QStringLiteral("results"), QVariant::fromValue(results));
    _run_record.set(QStringLiteral("cases"), QVariant::fromValue(vellarin::CaseList(r.cases)));
    _result_panel->add_report_entry(_run_record);

    // The chart of the run's channel: the thru, crosstalk and noise files.
    const models::RunConfig& config = _runner->config();
    try {
        _result_panel->plot_s4p(config.thru_s4p, config.fext_files, config.next_files, config.noise_file);
    } catch (const std::exception& e) {
        _result_panel->append_log(T("app.run.chart_failed", {{QStringLiteral("error"), QString::fromUtf8(e.what())}}),
                                  QStringLiteral("WARNING"));
    }
}

/*
 * Relays remote-control calls to the interface as Qt signals and answers queries about what the
 * interface shows. Loosely typed arguments pass through the converters of values.h before the
 * emit, so a converter that throws leaves the signal unsent and the exception goes to the caller.
 * The queries instead go through _answer_on_gui_thread, which turns a failure into an empty
 * answer. They read the references stored by the attach methods and therefore answer empty until
 * something is attached. The listeners store nothing in the bridge, so a signal emitted while no
 * receiver is connected is lost.
 */
#include "gui/faskerel/faskerel.h"

#include <QMetaObject>
#include <QThread>

namespace faskerel {

// A QObject belongs to the thread that constructs it, and the queries use thread() as the place to
// run their work. The bridge must therefore be built on the GUI thread, and a parent must live on
// that same thread.
ScpiBridge::ScpiBridge(QObject* parent) : QObject(parent) {}

ScpiBridge::~ScpiBridge() = default;

// ---- inputs and run ----

void ScpiBridge::on_file_changed(const QString& file_type, const QStringList& paths) {
    emit file_changed(file_type, paths);
}

void ScpiBridge::on_param_changed(const TextMap& overrides) { emit param_changed(overrides); }

void ScpiBridge::on_run_started() { emit run_started(); }

void ScpiBridge::on_log_line(const QString& line) { emit log_line(line); }

void ScpiBridge::on_run_finished(bool success, const MetricMap& results, const CaseList& cases) {
    emit run_finished(success, results, cases);
}

void ScpiBridge::on_reset() { emit reset(); }

void ScpiBridge::on_calibration_mode_changed(bool enabled) { emit calibration_mode_changed(enabled); }

// list_copy decides what counts as a list: a map gives its keys, a text gives its single
// characters, and none throws instead of giving an empty selection.
void ScpiBridge::on_case_selection_changed(const QVariant& cases) { emit case_selection_changed(list_copy(cases)); }

void ScpiBridge::on_result_dir_changed(const QString& path) { emit result_dir_changed(path); }

// ---- VNA and update ----

void ScpiBridge::on_vna_connect(const QString& address) { emit vna_connect(address); }

void ScpiBridge::on_vna_disconnect() { emit vna_disconnect(); }

void ScpiBridge::on_vna_apply_setup(const ValueMap& settings) { emit vna_apply_setup(settings); }

void ScpiBridge::on_vna_measure(const QString& meas_type) { emit vna_measure(meas_type); }

void ScpiBridge::on_vna_screenshot() { emit vna_screenshot(); }

void ScpiBridge::on_vna_scpi_send(const QString& cmd) { emit vna_scpi_send(cmd); }

// The signal name ends in "changed" although the listener ends in "change", so the pairing cannot
// be derived by dropping the "on_" prefix. The ports, averaging and IFBW listeners differ in the
// same way.
void ScpiBridge::on_vna_vendor_change(const QString& vendor_id) { emit vna_vendor_changed(vendor_id); }

// Fractions are cut toward zero, so 2.9 is sent as 2, and a value outside the 32-bit range throws
// before anything is emitted.
void ScpiBridge::on_vna_ports_change(const QVariant& num_ports) { emit vna_ports_changed(to_int(num_ports)); }

void ScpiBridge::on_update_install() { emit update_install(); }

void ScpiBridge::on_vna_averaging_change(const QVariant& count, const QVariant& enabled) {
    // The conversions are separate statements because C++ leaves the evaluation order of call
    // arguments open. This way a bad count is reported before the enabled flag is looked at.
    const int n = to_int(count);
    const bool on = to_bool(enabled);
    emit vna_averaging_changed(n, on);
}

// Only the type is checked here: a NaN, an infinity or a negative number held as a float reaches
// the receivers unchanged.
void ScpiBridge::on_vna_ifbw_change(const QVariant& hz) { emit vna_ifbw_changed(to_float(hz)); }

// Besides a map, the preset may be a sequence of two-item pairs, which map_copy assembles into a
// map.
void ScpiBridge::on_vna_com_preset_apply(const QVariant& preset) { emit vna_com_preset_apply(map_copy(preset)); }

void ScpiBridge::on_vna_snp_send(const QVariant& kind, const QVariant& path) {
    // An absent kind or path does not become an empty text: to_text turns none into the word
    // "None", and that is what receivers get.
    const QString k = to_text(kind);
    const QString p = to_text(path);
    emit vna_snp_send(k, p);
}

void ScpiBridge::on_vna_power_changed(const QVariant& dbm) { emit vna_power_changed(to_float(dbm)); }

// The flag follows truth value, not wording: the number 0 and an empty text switch it off, while
// the texts "0" and "False" are non-empty and switch it on. The other flags converted by to_bool
// behave alike.
void ScpiBridge::on_vna_smoothing_changed(const QVariant& enabled) { emit vna_smoothing_changed(to_bool(enabled)); }

void ScpiBridge::on_vna_sweep_type_changed(const QVariant& sweep_type) {
    emit vna_sweep_type_changed(to_text(sweep_type));
}

// ---- network-tool differential options ----

void ScpiBridge::on_spar_cascade_diff_enable_changed(const QVariant& enabled) {
    emit spar_cascade_diff_enable_changed(to_bool(enabled));
}

void ScpiBridge::on_spar_cascade_diff_mode_changed(const QVariant& mode) {
    emit spar_cascade_diff_mode_changed(to_text(mode));
}

void ScpiBridge::on_spar_cascade_diff_pair_changed(const QVariant& pair) {
    emit spar_cascade_diff_pair_changed(to_text(pair));
}

void ScpiBridge::on_spar_deembed_diff_enable_changed(const QVariant& enabled) {
    emit spar_deembed_diff_enable_changed(to_bool(enabled));
}

void ScpiBridge::on_spar_deembed_diff_mode_changed(const QVariant& mode) {
    emit spar_deembed_diff_mode_changed(to_text(mode));
}

void ScpiBridge::on_spar_deembed_diff_pair_changed(const QVariant& pair) {
    emit spar_deembed_diff_pair_changed(to_text(pair));
}

// ---- engine options ----

void ScpiBridge::on_mode_changed(const QVariant& mode) { emit mode_changed(to_text(mode)); }

void ScpiBridge::on_path_changed(const QVariant& field, const QVariant& value) {
    // The field is converted before the value, and both are finished before the emit, so receivers
    // never see half of a pair.
    const QString f = to_text(field);
    const QString v = to_text(value);
    emit path_changed(f, v);
}

void ScpiBridge::on_gen_closefig_changed(const QVariant& enabled) { emit gen_closefig_changed(to_bool(enabled)); }

// Whole seconds only: 0.9 is cut to 0 and not rounded up to 1.
void ScpiBridge::on_gen_quiet_changed(const QVariant& seconds) { emit gen_quiet_changed(to_int(seconds)); }

void ScpiBridge::on_gen_expected_changed(const QVariant& count) { emit gen_expected_changed(to_int(count)); }

void ScpiBridge::on_gen_clearres_changed(const QVariant& enabled) { emit gen_clearres_changed(to_bool(enabled)); }

// No lower limit is applied, so 0 and negative numbers are passed on and the receiver has to deal
// with them.
void ScpiBridge::on_parallel_cases_changed(const QVariant& n) { emit parallel_cases_changed(to_int(n)); }

void ScpiBridge::on_cal_step_changed(const QVariant& step) { emit cal_step_changed(to_float(step)); }

void ScpiBridge::on_cal_threshold_changed(const QVariant& threshold) {
    emit cal_threshold_changed(to_float(threshold));
}

// ---- network tools ----

namespace {

// The warnings of a tool run: a new empty list when they are false by truth
// value (none, an empty sequence), otherwise a copy with the items unchanged.
QVariantList warnings_list(const QVariant& warnings) {
    // The truth test has to come first because list_copy throws on none. A true value that cannot
    // be iterated, such as the number 5, still throws, and the completion signal is then not sent.
    return to_bool(warnings) ? list_copy(warnings) : QVariantList();
}

}  // namespace

void ScpiBridge::on_spar_cascade_list_changed(const QVariant& paths) {
    // A single path must be wrapped in a list. Given as plain text, "a.s2p" would be taken apart
    // into five one-character entries.
    emit spar_cascade_list_changed(list_copy(paths));
}

void ScpiBridge::on_spar_cascade_perm_changed(const QVariant& perm) { emit spar_cascade_perm_changed(to_text(perm)); }

void ScpiBridge::on_spar_cascade_run_completed(const QVariant& out_path, const QVariant& success,
                                               const QVariant& error, const QVariant& warnings) {
    // Everything is converted before the emit, in parameter order, so a failure in the warnings
    // also holds back the path and the success flag.
    const QString path = to_text(out_path);
    const bool ok = to_bool(success);
    // A run without an error should pass an empty text, since none arrives at the receivers as the
    // four-letter text "None".
    const QString message = to_text(error);
    const QVariantList list = warnings_list(warnings);
    emit spar_cascade_run_completed(path, ok, message, list);
}

void ScpiBridge::on_spar_deembed_dut_changed(const QVariant& dut) { emit spar_deembed_dut_changed(to_text(dut)); }

void ScpiBridge::on_spar_deembed_left_changed(const QVariant& left) { emit spar_deembed_left_changed(to_text(left)); }

void ScpiBridge::on_spar_deembed_right_changed(const QVariant& right) {
    emit spar_deembed_right_changed(to_text(right));
}

void ScpiBridge::on_spar_deembed_perm_changed(const QVariant& perm) { emit spar_deembed_perm_changed(to_text(perm)); }

void ScpiBridge::on_spar_deembed_run_completed(const QVariant& out_path, const QVariant& success,
                                               const QVariant& error, const QVariant& warnings) {
    // Same conversion order and same treatment of none as in the cascade counterpart; receivers
    // can handle both results alike.
    const QString path = to_text(out_path);
    const bool ok = to_bool(success);
    const QString message = to_text(error);
    const QVariantList list = warnings_list(warnings);
    emit spar_deembed_run_completed(path, ok, message, list);
}

// ---- report, chart and display ----

void ScpiBridge::on_report_clear() { emit report_clear(); }

void ScpiBridge::on_initialize() { emit initialize(); }

void ScpiBridge::on_chart_marker_edit(const QVariant& subplot, const QVariant& old_freq, const QVariant& new_freq,
                                      const QVariant& new_db) {
    // The name and both frequencies are converted in order, so the first bad one decides the
    // exception. new_db skips conversion because its signal carries a QVariant; none or a text
    // there reaches the receiver as it came.
    const QString name = to_text(subplot);
    const double from = to_float(old_freq);
    const double to = to_float(new_freq);
    emit chart_marker_edit(name, from, to, new_db);
}

void ScpiBridge::on_chart_marker_clear_subplot(const QVariant& subplot) {
    emit chart_marker_clear_subplot(to_text(subplot));
}

void ScpiBridge::on_chart_curve_visible(const QVariant& subplot, const QVariant& curve, const QVariant& visible) {
    const QString name = to_text(subplot);
    const QString label = to_text(curve);
    const bool shown = to_bool(visible);
    emit chart_curve_visible(name, label, shown);
}

void ScpiBridge::on_param_enable_all(const QVariant& enabled) { emit param_enable_all(to_bool(enabled)); }

void ScpiBridge::on_display_tab(const QVariant& tab) { emit display_tab(to_text(tab)); }

void ScpiBridge::on_report_export(const QVariant& path) { emit report_export(to_text(path)); }

void ScpiBridge::on_vna_snp_load(const QVariant& path) { emit vna_snp_load(to_text(path)); }

// ---- attachments ----

void ScpiBridge::attach_vellarin(QObject* panel, ChartPngFn chart_png, CurveNamesFn curve_names) {
    // The whole reference is replaced at once, so the callables of an earlier panel are never
    // paired with the new guard. The QPointer turns null when the panel is destroyed, which is
    // what keeps the queries from calling into a dead object.
    _vellarin_ref = ChartRef{panel, std::move(chart_png), std::move(curve_names)};
}

// Assigning an empty reference also destroys the stored callables, and with them whatever they
// captured.
void ScpiBridge::attach_vellarin(std::nullptr_t) { _vellarin_ref = ChartRef{}; }

void ScpiBridge::attach_vna_window(QObject* window, SnpTextFn snp_text) {
    _vna_window_ref = VnaRef{window, std::move(snp_text)};
}

void ScpiBridge::attach_vna_window(std::nullptr_t) { _vna_window_ref = VnaRef{}; }

// ---- queries ----

template <class R, class Work>
R ScpiBridge::_answer_on_gui_thread(Work work, const R& empty) {
    // Exceptions are caught inside the work itself because it may run from the GUI thread's event
    // loop, where one must not escape and could not reach the waiting caller anyway.
    auto guarded = [&]() -> R {
        try {
            return work();
        } catch (...) {
            return empty;
        }
    };
    // The direct call is required, not just quicker: a blocking queued call to one's own thread
    // would wait for itself forever.
    if (QThread::currentThread() == thread()) return guarded();
    // The caller's thread waits here until the GUI thread has run the work. When
    // the bridge is destroyed first, Qt drops the call and releases the wait,
    // and the empty answer stands; nothing of the bridge is touched after that.
    R answer = empty;
    // Capturing by reference works because this frame stays alive while the caller is blocked. The
    // GUI thread must be running its event loop, and the caller must not hold a lock that the GUI
    // thread may be waiting for, or neither side goes on.
    QMetaObject::invokeMethod(
        this, [&answer, &guarded] { answer = guarded(); }, Qt::BlockingQueuedConnection);
    return answer;
}

std::optional<QByteArray> ScpiBridge::query_chart_png() {
    // The result type is spelled out because the empty value std::nullopt would otherwise be
    // deduced as a type of its own.
    return _answer_on_gui_thread<std::optional<QByteArray>>(
        [this]() -> std::optional<QByteArray> {
            // The guard is tested inside the work, on the GUI thread, since the panel may be
            // destroyed between the request and its execution.
            if (!_vellarin_ref.panel || !_vellarin_ref.chart_png) return std::nullopt;
            return _vellarin_ref.chart_png();
        },
        std::nullopt);
}

QStringList ScpiBridge::query_chart_curves(const QVariant& subplot) {
    // The subplot can be captured by reference since the caller is held until the work is done,
    // and it goes to the callable without conversion.
    return _answer_on_gui_thread<QStringList>(
        [this, &subplot]() -> QStringList {
            if (!_vellarin_ref.panel || !_vellarin_ref.curve_names) return {};
            return _vellarin_ref.curve_names(subplot);
        },
        QStringList());
}

QString ScpiBridge::query_vna_snp_data() {
    return _answer_on_gui_thread<QString>(
        [this]() -> QString {
            if (!_vna_window_ref.window || !_vna_window_ref.snp_text) return {};
            // A window without a text view and one whose text is empty give the same empty answer,
            // so callers cannot tell them apart.
            return _vna_window_ref.snp_text().value_or(QString());
        },
        QString());
}

}  // namespace faskerel

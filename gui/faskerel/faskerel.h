#pragma once
// ScpiBridge: the one object through which the remote-control server drives the
// interface. The server calls the on_ listener methods from its socket threads;
// each converts its loosely typed arguments, emits exactly one signal and
// returns without waiting. The bridge lives in the GUI thread, so every
// receiver the host connects runs there (queued delivery, in emission order per
// calling thread, payloads by value).
//
// The three queries are synchronous: called on a socket thread they hand the
// work to the GUI thread and wait for its answer; called on the GUI thread they
// answer at once. Any failure, and any missing or destroyed attachment, gives
// the empty answer (none, an empty list, an empty text).
//
// The result view and the VNA measurement window are attached by the host as
// objects plus callables, so this library links neither. The template
// overloads build the callables from an object that offers
// get_chart_png() / get_chart_curve_names(subplot) or a member sp4_text_edit.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "gui/faskerel/values.h"

namespace faskerel {

class ScpiBridge : public QObject {
    Q_OBJECT

public:
    // The chart as PNG bytes, or none when the chart has no subplots.
    using ChartPngFn = std::function<std::optional<QByteArray>()>;
    // The curve labels of the subplots that a subplot name selects.
    using CurveNamesFn = std::function<QStringList(const QVariant& subplot)>;
    // The measured network as Touchstone text; none when the window has no text view.
    using SnpTextFn = std::function<std::optional<QString>()>;

    explicit ScpiBridge(QObject* parent = nullptr);
    ~ScpiBridge() override;

    // ---- inputs and run ----
    void on_file_changed(const QString& file_type, const QStringList& paths);
    void on_param_changed(const TextMap& overrides);
    void on_run_started();
    void on_log_line(const QString& line);
    void on_run_finished(bool success, const MetricMap& results, const CaseList& cases);
    void on_reset();
    void on_calibration_mode_changed(bool enabled);
    void on_case_selection_changed(const QVariant& cases);
    void on_result_dir_changed(const QString& path);

    // ---- VNA and update ----
    void on_vna_connect(const QString& address);
    void on_vna_disconnect();
    void on_vna_apply_setup(const ValueMap& settings);
    void on_vna_measure(const QString& meas_type);
    void on_vna_screenshot();
    void on_vna_scpi_send(const QString& cmd);
    void on_vna_vendor_change(const QString& vendor_id);
    void on_vna_ports_change(const QVariant& num_ports);
    void on_update_install();
    void on_vna_averaging_change(const QVariant& count, const QVariant& enabled);
    void on_vna_ifbw_change(const QVariant& hz);
    void on_vna_com_preset_apply(const QVariant& preset);
    void on_vna_snp_send(const QVariant& kind, const QVariant& path);
    void on_vna_power_changed(const QVariant& dbm);
    void on_vna_smoothing_changed(const QVariant& enabled);
    void on_vna_sweep_type_changed(const QVariant& sweep_type);

    // ---- network-tool differential options ----
    void on_spar_cascade_diff_enable_changed(const QVariant& enabled);
    void on_spar_cascade_diff_mode_changed(const QVariant& mode);
    void on_spar_cascade_diff_pair_changed(const QVariant& pair);
    void on_spar_deembed_diff_enable_changed(const QVariant& enabled);
    void on_spar_deembed_diff_mode_changed(const QVariant& mode);
    void on_spar_deembed_diff_pair_changed(const QVariant& pair);

    // ---- engine options ----
    void on_mode_changed(const QVariant& mode);
    void on_path_changed(const QVariant& field, const QVariant& value);
    void on_gen_closefig_changed(const QVariant& enabled);
    void on_gen_quiet_changed(const QVariant& seconds);
    void on_gen_expected_changed(const QVariant& count);
    void on_gen_clearres_changed(const QVariant& enabled);
    void on_parallel_cases_changed(const QVariant& n);
    void on_cal_step_changed(const QVariant& step);
    void on_cal_threshold_changed(const QVariant& threshold);

    // ---- network tools ----
    void on_spar_cascade_list_changed(const QVariant& paths);
    void on_spar_cascade_perm_changed(const QVariant& perm);
    void on_spar_cascade_run_completed(const QVariant& out_path, const QVariant& success, const QVariant& error,
                                       const QVariant& warnings = QVariant(QVariantList()));
    void on_spar_deembed_dut_changed(const QVariant& dut);
    void on_spar_deembed_left_changed(const QVariant& left);
    void on_spar_deembed_right_changed(const QVariant& right);
    void on_spar_deembed_perm_changed(const QVariant& perm);
    void on_spar_deembed_run_completed(const QVariant& out_path, const QVariant& success, const QVariant& error,
                                       const QVariant& warnings = QVariant(QVariantList()));

    // ---- report, chart and display ----
    void on_report_clear();
    void on_initialize();
    void on_chart_marker_edit(const QVariant& subplot, const QVariant& old_freq, const QVariant& new_freq,
                              const QVariant& new_db);
    void on_chart_marker_clear_subplot(const QVariant& subplot);
    void on_chart_curve_visible(const QVariant& subplot, const QVariant& curve, const QVariant& visible);
    void on_param_enable_all(const QVariant& enabled);
    void on_display_tab(const QVariant& tab);
    void on_report_export(const QVariant& path);
    void on_vna_snp_load(const QVariant& path);

    // ---- attachments (GUI thread) ----
    // The result view: `panel` guards the callables' life; none (or a destroyed
    // panel) makes the chart queries answer their empty values.
    void attach_vellarin(QObject* panel, ChartPngFn chart_png, CurveNamesFn curve_names);
    void attach_vellarin(std::nullptr_t);
    template <class Panel>
    void attach_vellarin(Panel* panel);

    // The VNA measurement window, guarded the same way.
    void attach_vna_window(QObject* window, SnpTextFn snp_text);
    void attach_vna_window(std::nullptr_t);
    template <class Window>
    void attach_vna_window(Window* window);

    // ---- queries (any thread) ----
    std::optional<QByteArray> query_chart_png();
    QStringList query_chart_curves(const QVariant& subplot);
    QString query_vna_snp_data();

signals:
    void file_changed(const QString& file_type, const QStringList& paths);
    void param_changed(const faskerel::TextMap& overrides);
    void run_started();
    void log_line(const QString& line);
    void run_finished(bool success, const faskerel::MetricMap& results, const faskerel::CaseList& cases);
    void reset();
    void calibration_mode_changed(bool enabled);
    void case_selection_changed(const QVariantList& cases);
    void result_dir_changed(const QString& path);

    void vna_connect(const QString& address);
    void vna_disconnect();
    void vna_apply_setup(const faskerel::ValueMap& settings);
    void vna_measure(const QString& meas_type);
    void vna_screenshot();
    void vna_scpi_send(const QString& cmd);
    void vna_vendor_changed(const QString& vendor_id);
    void vna_ports_changed(int num_ports);
    void update_install();
    void vna_averaging_changed(int count, bool enabled);
    void vna_ifbw_changed(double hz);
    void vna_com_preset_apply(const faskerel::ValueMap& preset);
    void vna_snp_send(const QString& kind, const QString& path);
    void vna_power_changed(double dbm);
    void vna_smoothing_changed(bool enabled);
    void vna_sweep_type_changed(const QString& sweep_type);

    void spar_cascade_diff_enable_changed(bool enabled);
    void spar_cascade_diff_mode_changed(const QString& mode);
    void spar_cascade_diff_pair_changed(const QString& pair);
    void spar_deembed_diff_enable_changed(bool enabled);
    void spar_deembed_diff_mode_changed(const QString& mode);
    void spar_deembed_diff_pair_changed(const QString& pair);

    void mode_changed(const QString& mode);
    void path_changed(const QString& field, const QString& value);
    void gen_closefig_changed(bool enabled);
    void gen_quiet_changed(int seconds);
    void gen_expected_changed(int count);
    void gen_clearres_changed(bool enabled);
    void parallel_cases_changed(int n);
    void cal_step_changed(double step);
    void cal_threshold_changed(double threshold);

    void spar_cascade_list_changed(const QVariantList& paths);
    void spar_cascade_perm_changed(const QString& perm);
    void spar_cascade_run_completed(const QString& out_path, bool success, const QString& error,
                                    const QVariantList& warnings);
    void spar_deembed_dut_changed(const QString& dut);
    void spar_deembed_left_changed(const QString& left);
    void spar_deembed_right_changed(const QString& right);
    void spar_deembed_perm_changed(const QString& perm);
    void spar_deembed_run_completed(const QString& out_path, bool success, const QString& error,
                                    const QVariantList& warnings);

    void report_clear();
    void initialize();
    void chart_marker_edit(const QString& subplot, double old_freq, double new_freq, const QVariant& new_db);
    void chart_marker_clear_subplot(const QString& subplot);
    void chart_curve_visible(const QString& subplot, const QString& curve, bool visible);
    void param_enable_all(bool enabled);
    void display_tab(const QString& tab);
    void report_export(const QString& path);
    void vna_snp_load(const QString& path);

private:
    struct ChartRef {
        QPointer<QObject> panel;
        ChartPngFn chart_png;
        CurveNamesFn curve_names;
    };
    struct VnaRef {
        QPointer<QObject> window;
        SnpTextFn snp_text;
    };

    // Runs `work` on the bridge's thread (directly when already there, else by
    // a blocking queued call) and returns its result; `empty` when it throws or
    // the call cannot be delivered.
    template <class R, class Work>
    R _answer_on_gui_thread(Work work, const R& empty);

    // Only read and written on the GUI thread.
    ChartRef _vellarin_ref;
    VnaRef _vna_window_ref;
};

template <class Panel>
void ScpiBridge::attach_vellarin(Panel* panel) {
    static_assert(std::is_base_of_v<QObject, Panel>, "the result view must be a QObject");
    if (!panel) {
        attach_vellarin(nullptr);
        return;
    }
    ChartPngFn png = [panel]() -> std::optional<QByteArray> { return panel->get_chart_png(); };
    CurveNamesFn curves = [panel](const QVariant& subplot) {
        QStringList out;
        // The name goes on unchanged when the view takes any value; a view that
        // takes text gets the name's text form, which is what it reads anyway.
        if constexpr (requires { panel->get_chart_curve_names(subplot); }) {
            for (const auto& label : panel->get_chart_curve_names(subplot)) out.append(label);
        } else {
            for (const auto& label : panel->get_chart_curve_names(to_text(subplot))) out.append(label);
        }
        return out;
    };
    attach_vellarin(panel, std::move(png), std::move(curves));
}

template <class Window>
void ScpiBridge::attach_vna_window(Window* window) {
    static_assert(std::is_base_of_v<QObject, Window>, "the VNA window must be a QObject");
    if (!window) {
        attach_vna_window(nullptr);
        return;
    }
    SnpTextFn text;
    if constexpr (requires { window->sp4_text_edit; }) {
        text = [window]() -> std::optional<QString> {
            const auto& edit = window->sp4_text_edit;
            if (!edit) return std::nullopt;
            return edit->toPlainText();
        };
    } else {
        text = []() -> std::optional<QString> { return std::nullopt; };
    }
    attach_vna_window(window, std::move(text));
}

}  // namespace faskerel

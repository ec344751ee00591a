#pragma once
// NetworkToolDialog: the common base of the network-tool dialogs (de-embedding
// and cascading). It builds the shared frame of controls and chart, and holds
// the machinery both dialogs use: the port input/output permutation, the
// mixed-mode output options and conversion, the export preview mode, the
// result-dependent controls, and the chart helpers (frequency scaling, axis
// finishing, trace toggles and rescaling to the visible traces).
//
// A derived dialog
//   - creates its state and calls _setup_ui() from its own constructor (the
//     frame asks it for its input section, its action button, the tooltip key of
//     the differential group and the legend height through the hooks below);
//   - provides its drawings (_plot_inputs, _plot_comparison,
//     _plot_result_preview), its run (_run_tool), its legend rows
//     (_rebuild_trace_toggles, usually through _build_trace_toggle_rows) and its
//     permutation notification (_notify_scpi_perm).
//
// Also here: the option tables of the differential output group and their hint
// keys, which translate their labels at every call.
//
// GUI thread only.

#include "core/network/network.h"
#include "core/ristavel/ristavel.h"
#include "core/support/ordered_map.h"
#include "gui/plotting/figure.h"
#include "gui/widgets/plot_canvas/plot_canvas.h"

#include <QDialog>
#include <QtGlobal>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <exception>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QSplitter;
class QVBoxLayout;

namespace quindle {

using PortPair = std::pair<int, int>;  // (positive port, negative port), 0-based

// One row of the 4-port output table: display text and output key (none: the
// whole mixed-mode matrix; "dd", "cc", "dc", "cd": one mode block).
struct DiffOutputOption {
    QString label;
    std::optional<QString> key;
};
// One row of the 2-port output table: display text and "se" or "sdd_sdc".
struct DiffOutputOption2p {
    QString label;
    QString key;
};
// One row of the pairing table; both pairs none for the custom row (the last).
struct PortPairingOption {
    QString label;
    std::optional<PortPair> pair1;
    std::optional<PortPair> pair2;
};

// A network as the export writes it, with the comment lines for the head of its file.
struct ExportForm {
    network::Network network;
    QStringList comments;
};

// The comment line of a file holding the mode block "dc" or "cd" of the
// mixed-mode network mm: the references of the block's rows and columns.
QString mode_block_comment(const network::Network& mm, const QString& block);

// Fresh lists with labels in the current language.
std::vector<DiffOutputOption> diff_output_options();
std::vector<DiffOutputOption2p> diff_output_options_2p();
std::vector<PortPairingOption> port_pairing_options();

// Output key to hint text key. The 4-port table has an entry for the key none;
// the 2-port table has none for it.
using HintKeys = std::vector<std::pair<std::optional<QString>, QString>>;
const HintKeys& DIFF_HINT_KEYS();
const HintKeys& DIFF_HINT_KEYS_2P();
// The hint key of an output key, "" when the table has no entry for it.
QString hint_key_for(const HintKeys& table, const std::optional<QString>& output_key);

// Runs a slot body; nothing that it throws leaves the slot (it is logged).
template <class F>
void guarded(const char* where, F&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        qWarning("%s: %s", where, e.what());
    } catch (...) {
        qWarning("%s: unknown error", where);
    }
}

// Sets a flag for the life of the object and gives it back its previous value
// however the scope ends, so that a remote setter running inside another
// (from the event loop of a message box) leaves the outer one's flag set.
class SyncFlag {
public:
    explicit SyncFlag(bool& flag) : flag_(flag), previous_(flag) { flag_ = true; }
    ~SyncFlag() { flag_ = previous_; }
    SyncFlag(const SyncFlag&) = delete;
    SyncFlag& operator=(const SyncFlag&) = delete;

private:
    bool& flag_;
    bool previous_;
};

using TraceGroups = std::vector<std::pair<QString, QStringList>>;
using SavedVisibility = support::OrderedMap<QString, bool>;
using TogglePair = std::pair<QCheckBox*, plotting::LinePtr>;

class NetworkToolDialog : public QDialog {
    Q_OBJECT
public:
    explicit NetworkToolDialog(QWidget* parent = nullptr);
    ~NetworkToolDialog() override;

    // --- state that the base reads and writes ---
    bool _syncing_from_scpi = false;
    std::optional<network::Network> _result;
    std::optional<network::Network> _preview_network;
    bool _previewing = false;
    plot_canvas::TraceLines _trace_lines;
    TraceGroups _trace_groups;

    // --- frame widgets ---
    QSplitter* _splitter = nullptr;
    QScrollArea* _left_scroll = nullptr;
    QGroupBox* _reorder_group = nullptr;
    QLabel* _reorder_hint = nullptr;
    QLabel* _lbl_in1 = nullptr;
    QLabel* _lbl_in2 = nullptr;
    QLabel* _lbl_out1 = nullptr;
    QLabel* _lbl_out2 = nullptr;
    QSpinBox* _spin_in1 = nullptr;
    QSpinBox* _spin_in2 = nullptr;
    QSpinBox* _spin_out1 = nullptr;
    QSpinBox* _spin_out2 = nullptr;
    QLabel* _reorder_warn = nullptr;
    QGroupBox* _diff_group = nullptr;
    QLabel* _lbl_pairing = nullptr;
    QComboBox* _combo_pairing = nullptr;
    QWidget* _custom_pairing_widget = nullptr;
    std::vector<QLabel*> _custom_pairing_labels;
    QSpinBox* _spin_p1p = nullptr;
    QSpinBox* _spin_p1n = nullptr;
    QSpinBox* _spin_p2p = nullptr;
    QSpinBox* _spin_p2n = nullptr;
    QLabel* _lbl_output = nullptr;
    QComboBox* _combo_diff_output = nullptr;
    QLabel* _lbl_diff_info = nullptr;
    QPushButton* _btn_preview = nullptr;
    QPushButton* _btn_export = nullptr;
    QLabel* _lbl_display = nullptr;
    QComboBox* _combo_plot_type = nullptr;
    plot_canvas::PlotWidget* _plot_widget = nullptr;
    QScrollArea* _legend_scroll = nullptr;
    QWidget* _legend_container = nullptr;
    QVBoxLayout* _legend_layout = nullptr;

    // Builds the frame; called once by the derived constructor.
    void _setup_ui();
    // Minimum width of the control column: its content's minimum size hint + 18, at least 200.
    void _sync_left_min();

    // --- chart helpers ---
    // Frequencies in Hz scaled to the unit of their largest value (GHz for an empty array).
    static std::pair<std::vector<double>, QString> _smart_freq(const std::vector<double>& f);
    // The divisor of a unit text of _smart_freq.
    static double _unit_divisor(const QString& unit);
    void _finalize_ax(plotting::Panel& ax, const QString& freq_unit, bool show_phase, const QString& title,
                      plotting::Figure& fig);
    void _set_group(const std::vector<TogglePair>& pairs, bool visible);
    void _rescale_to_visible();

    // --- result step ---
    void _update_result_controls();

    // --- port permutation ---
    void _on_port_io_changed();
    std::optional<ristavel::Perm> _get_wcm_perm() const;
    // Remote entry: "1,3,2,4"; a malformed text is ignored.
    void set_perm(const QString& perm_str);
    // The four port numbers as the remote side exchanges them ("1,3,2,4").
    QString _perm_text() const;

    // --- mixed-mode output ---
    void _on_pairing_changed(int index);
    void _on_diff_output_changed(int index);
    int _result_nports() const;
    std::pair<PortPair, PortPair> _get_port_pairing() const;
    network::Network _apply_diff_conversion(const network::Network& ntwk) const;
    // The result as the export writes it (_apply_diff_conversion of _result).
    // A mode-conversion block (Sdc, Scd) has its rows and its columns referred
    // to different impedances; the file states the rows' ones as the port
    // references and both in a comment line.
    ExportForm _export_form() const;
    std::vector<std::pair<int, int>> _diff_ij_pairs() const;
    QString _make_diff_label(int i, int j) const;

    // --- preview ---
    void _on_preview();
    void _exit_preview();

    // --- hooks of the derived dialog ---
    virtual void _plot_inputs() = 0;
    virtual void _plot_comparison() = 0;
    virtual void _plot_result_preview(const network::Network& result_ntwk) = 0;
    virtual void _run_tool() = 0;
    // The plot type chooser and the export button of the dialog.
    virtual void _on_plot_type_changed(int _index = 0) = 0;
    virtual void _on_export() = 0;
    virtual void _notify_scpi_perm() = 0;
    virtual void _rebuild_trace_toggles(const SavedVisibility* saved_visibility) = 0;
    // The input networks that the differential preview draws beside the
    // result, each with its group label, in drawing order.
    virtual std::vector<std::pair<QString, const network::Network*>> _reference_networks() const = 0;

protected:
    // Frame contributions, asked for by _setup_ui in this order.
    virtual void _add_input_section(QVBoxLayout* column) = 0;
    virtual QPushButton* _make_action_button() = 0;
    virtual QString _diff_tooltip_key() const = 0;
    virtual int _legend_max_height() const = 0;

    // After a language change: the current chart drawn again with the new
    // texts, keeping which traces are shown and the markers on them.
    void _redraw_in_current_language();
    // Legend rows from _trace_groups and _trace_lines, one per group, with the
    // group label at least `group_label_min_width` pixels wide.
    void _build_trace_toggle_rows(const SavedVisibility* saved_visibility, int group_label_min_width);

    // The redraw frame shared by the drawings: the visibility of the current
    // traces by label; a cleared chart with one axes area and an empty trace
    // registry; and the closing steps (axes, trace lines, markers, legend).
    SavedVisibility _take_saved_visibility() const;
    plotting::PanelPtr _begin_chart();
    void _end_chart(plotting::Panel& ax, const QString& freq_unit, bool show_phase, const QString& title,
                    const SavedVisibility& saved);
    bool _phase_mode() const;
    // y values of S(i+1)(j+1) of ntwk: dB of |s| + 1e-30, or the angle in degrees.
    static std::vector<double> _trace_y(const network::Network& ntwk, int i, int j, bool phase);
    static std::vector<double> _scaled_x(const network::Network& ntwk, double divisor);
    // Draws one line and registers it under label.
    void _draw_trace(plotting::Panel& ax, const QString& label, std::vector<double> x, std::vector<double> y,
                     const plotting::LineOptions& opt, QStringList& group_labels);
    // The label of S(i+1)(j+1) of an n-port: "S21" up to 9 ports; beyond, the
    // two port numbers apart ("S1_11"), so that S(1,11) and S(11,1) differ.
    static QString _port_pair_label(int i, int j, int n_ports);
    // All n*n single-ended traces of ntwk, row by row; labels prefix + _port_pair_label.
    void _draw_single_ended(plotting::Panel& ax, const network::Network& ntwk, double divisor, bool phase,
                            const QString& prefix, const plotting::LineOptions& opt,
                            QStringList& group_labels);

    // The wiring of the controls both dialogs share: preview, export, plot
    // type, port pairing and output option, the port group and its numbers,
    // the differential group; each slot body runs guarded.
    void _connect_shared_signals();
    // The texts of the port group (title, hint, the four port labels).
    void _retranslate_port_io();
    // Every text of the dialog in the current language.
    virtual void _retranslate(const QString& _lang = {}) = 0;
    // The outcome of a run ordered remotely: the failure box (with the
    // dialog's own title and text keys), or the trim warnings if any and the
    // self-closing export notice.
    void _show_run_outcome(const QString& out_path, bool success, const QString& error,
                           const QVariantList& warnings, const QString& failed_title_key,
                           const QString& failed_body_key);
    // The closing steps of a dialog's construction, after its frame and wiring:
    // re-labelling on a language change and the left column's minimum width
    // once the texts are laid out.
    void _finish_construction();
    // The texts of the shared controls below the action button: the pairing,
    // output and display labels, the custom pairing labels, the preview and
    // export buttons, the output table and hint of the result's port count and
    // the three option combos.
    void _retranslate_shared();

    // Clears combo and fills it with texts under a signal blocker; keeps the index when keep_index.
    static void _refill_combo(QComboBox* combo, const QStringList& texts, std::optional<int> index);
};

// Shows a critical box for a failed step (title key, text key with the error's message).
void show_error_box(QWidget* parent, const QString& title_key, const QString& text_key,
                    const QString& error_text);
// The message text of a caught exception.
QString error_text(const std::exception& e);

}  // namespace quindle

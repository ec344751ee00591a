#pragma once
// CascadeDialog: cascades an ordered list of Touchstone networks into one
// network (first file leftmost in the chain), with an optional 4-port port
// assignment, compares the inputs with the result in magnitude or phase,
// previews the result in its export form (single-ended or mixed-mode) and
// exports it as a Touchstone file. It exchanges its file list and its port
// assignment with the remote-control server and shows the outcome of cascade
// runs that the server carried out.
//
// The host creates one dialog (modeless) with a getter of the server, e.g.
//   auto* dlg = new quindle::CascadeDialog(main_window, [server] { return server->cascade(); });
// and connects the bridge's signals (queued onto the GUI thread):
//   spar_cascade_list_changed  -> set_cascade_list
//   spar_cascade_perm_changed  -> set_perm
//   spar_cascade_run_completed -> show_run_completed
//
// GUI thread only.

#include "core/network/network.h"
#include "core/support/ordered_map.h"
#include "gui/dialogs/quindle/network_tool.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <vector>

class QGroupBox;
class QListWidget;
class QPushButton;

namespace file_selector {
class MultiFileSelector;
}

namespace quindle {

// The remote-control server as the cascade dialog reaches it.
class CascadeServer {
public:
    virtual ~CascadeServer() = default;
    // One named value per call: name "list_paths" with the file list (a
    // QStringList in list order), or name "perm" with the four port numbers
    // as a text ("1,3,2,4").
    virtual void update_spar_cascade(const QString& name, const QVariant& value) = 0;
};

// Gives the server while one runs, nullptr otherwise. Asked anew before every
// notification. An empty function means the dialog has no remote control.
using CascadeScpiGetter = std::function<CascadeServer*()>;

// "name" (the network's name, "(unnamed)" when it has none), "n_ports" (int),
// "n_freqs" (qlonglong), "freq_start" and "freq_stop" (double, Hz, as stored).
// IndexError for a network without frequency points.
support::OrderedMap<QString, QVariant> get_network_info(const network::Network& network);

class CascadeDialog : public NetworkToolDialog {
    Q_OBJECT
public:
    explicit CascadeDialog(QWidget* parent = nullptr, CascadeScpiGetter scpi_getter = {});
    ~CascadeDialog() override;

    CascadeScpiGetter _scpi_getter;
    std::vector<network::Network> _networks;

    file_selector::MultiFileSelector* _file_selector = nullptr;
    QGroupBox* _info_group = nullptr;
    QListWidget* _info_list = nullptr;
    QPushButton* _btn_cascade = nullptr;

    void _connect_signals();
    void _retranslate(const QString& _lang = {}) override;

    // The list and the run.
    void _on_files_changed(const QStringList& paths);
    void _on_cascade();

    // Drawings.
    void _plot_individual();
    void _plot_comparison() override;
    void _plot_result_preview(const network::Network& result_ntwk) override;
    void _rebuild_trace_toggles(const SavedVisibility* saved_visibility = nullptr) override;
    void _on_plot_type_changed(int _index = 0) override;

    void _on_export() override;

    // Remote control.
    void set_cascade_list(const QStringList& paths);
    void show_run_completed(const QString& out_path, bool success, const QString& error,
                            const QVariantList& warnings = {});
    void _notify_scpi_list();
    void _notify_scpi_perm() override;

    // Hooks of the base.
    void _plot_inputs() override { _plot_individual(); }
    void _run_tool() override { _on_cascade(); }
    std::vector<std::pair<QString, const network::Network*>> _reference_networks() const override;

protected:
    void _add_input_section(QVBoxLayout* column) override;
    QPushButton* _make_action_button() override;
    QString _diff_tooltip_key() const override;
    int _legend_max_height() const override { return 110; }

private:
    void _notify(const QString& name, const std::function<QVariant()>& value);
    // Counts the reloads of the list; a load or run that finds it changed after
    // one of its modal boxes was overtaken by a newer list and stops.
    std::uint64_t _list_generation = 0;
};

}  // namespace quindle

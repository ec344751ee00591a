#pragma once
// DeembedDialog: removes a left fixture, a right fixture or both from a
// measured network (the DUT file), compares the DUT with the result in
// magnitude or phase, single-ended or mixed-mode, previews the result in its
// export form and exports it as a Touchstone file. It exchanges its file and
// port choices with the remote-control server and shows the outcome of
// de-embedding runs that the server carried out.
//
// The host creates one dialog (modeless) and connects the bridge's signals:
//   spar_deembed_dut_changed   -> set_dut
//   spar_deembed_left_changed  -> set_left
//   spar_deembed_right_changed -> set_right
//   spar_deembed_perm_changed  -> set_perm
//   spar_deembed_run_completed -> show_run_completed
//
// GUI thread only.

#include "core/network/network.h"
#include "gui/dialogs/ostrapel/network_io.h"
#include "gui/dialogs/quindle/network_tool.h"

#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <optional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace file_selector {
class SingleFileSelector;
}

namespace ostrapel {

// The option tables of the differential output group, shared with the cascade dialog.
using quindle::DIFF_HINT_KEYS;
using quindle::DIFF_HINT_KEYS_2P;
using quindle::diff_output_options;
using quindle::diff_output_options_2p;
using quindle::port_pairing_options;

// The remote-control server as this dialog reaches it.
class DeembedServer {
public:
    virtual ~DeembedServer() = default;
    // One named value per call: name is "dut", "left" or "right" (a path text)
    // or "perm" (the four port numbers, "1,3,2,4").
    virtual void update_spar_deembed(const QString& name, const QString& value) = 0;
};

// Gives the server while one runs, nullptr otherwise. Asked anew before every
// notification. An empty function means the dialog has no remote control.
using ScpiGetter = std::function<DeembedServer*()>;

class DeembedDialog : public quindle::NetworkToolDialog {
    Q_OBJECT
public:
    explicit DeembedDialog(QWidget* parent = nullptr, ScpiGetter scpi_getter = {});
    ~DeembedDialog() override;

    ScpiGetter _scpi_getter;
    std::optional<network::Network> _dut_network;
    std::optional<network::Network> _left_network;
    std::optional<network::Network> _right_network;

    file_selector::SingleFileSelector* _dut_selector = nullptr;
    QLabel* _lbl_dut_info = nullptr;
    QGroupBox* _fixture_group = nullptr;
    QCheckBox* _chk_left = nullptr;
    file_selector::SingleFileSelector* _left_selector = nullptr;
    QCheckBox* _chk_right = nullptr;
    file_selector::SingleFileSelector* _right_selector = nullptr;
    QPushButton* _btn_deembed = nullptr;

    void _connect_signals();
    void _retranslate(const QString& _lang = {}) override;

    // Loading and running.
    void _on_dut_changed(const QString& path);
    void _on_left_changed(const QString& path);
    void _on_right_changed(const QString& path);
    void _update_deembed_button();
    void _on_deembed();

    // Drawings.
    void _plot_dut();
    void _plot_comparison() override;
    void _plot_result_preview(const network::Network& result_ntwk) override;
    void _rebuild_trace_toggles(const quindle::SavedVisibility* saved_visibility) override;

    void _on_plot_type_changed(int _index = 0) override;
    void _on_export() override;

    // Remote control.
    void set_dut(const QString& path);
    void set_left(const QString& path);
    void set_right(const QString& path);
    void show_run_completed(const QString& out_path, bool success, const QString& error,
                            const QVariantList& warnings = {});
    void _notify_scpi_dut();
    void _notify_scpi_left();
    void _notify_scpi_right();
    void _notify_scpi_perm() override;

    // Hooks of the base.
    void _plot_inputs() override { _plot_dut(); }
    void _run_tool() override { _on_deembed(); }
    std::vector<std::pair<QString, const network::Network*>> _reference_networks() const override;

protected:
    void _add_input_section(QVBoxLayout* column) override;
    QPushButton* _make_action_button() override;
    QString _diff_tooltip_key() const override;
    int _legend_max_height() const override { return 80; }

private:
    // Counted up by every load of the DUT and of each fixture: a handler that
    // finds its count changed after a message box (whose event loop delivered
    // a remote setter) leaves the newer state alone.
    std::uint64_t _dut_generation = 0;
    std::uint64_t _left_generation = 0;
    std::uint64_t _right_generation = 0;

    void _on_fixture_changed(bool left, const QString& path);
    void _set_fixture_remote(bool left, const QString& path);
    void _notify(const QString& name, const std::function<QString()>& value);
};

}  // namespace ostrapel

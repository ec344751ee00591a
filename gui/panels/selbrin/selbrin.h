#pragma once
// The engine configuration panel: execution mode, the engine, runtime, MATLAB
// and engine-script paths, and the run options, with their persistence, the
// reports of user changes to remote control and the remote-side setters.

#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace gorsand {
class SettingsManager;
}

namespace selbrin {

// The host's callable for user changes: field name and value (a QString for
// "mode" and the path fields, bool for "close_figures" and "clear_results",
// int for "quiet_seconds" and "parallel_cases").
using ConfigSyncCallback = std::function<void(const QString& field, const QVariant& value)>;

// The start folder of the engine-executable and engine-script dialogs: the
// application's resources folder (native separators), taken once.
const QString& resources_dir();
// The start folder of the runtime-folder dialog.
inline const QString DEFAULT_MCR_DIR = QStringLiteral("C:/Program Files/MATLAB/MATLAB Runtime");

// The text of a path made from text, as a path object writes it: native
// separators, no doubled separator, no trailing separator and no "." component
// ("." for a text that keeps nothing). ".." is kept.
QString path_text(const QString& text);

/// 运行环境配置面板，含执行模式选择和路径设置。
class ConfigPanel : public QWidget {
    Q_OBJECT
public:
    // Edit attribute name -> field reported to the callback, in this order.
    static const std::vector<std::pair<QString, QString>>& _PATH_FIELD_MAP();

    explicit ConfigPanel(gorsand::SettingsManager& settings, QWidget* parent = nullptr);

    // ---- getters for the host ----
    QString get_exec_mode() const;  // "exe" or "matlab"
    std::optional<QString> get_exe_path() const;
    std::optional<QString> get_mcr_path() const;
    std::optional<QString> get_matlab_exe() const;
    std::optional<QString> get_script_file() const;
    int get_parallel_cases() const;
    bool get_close_figures() const;
    int get_quiet_seconds() const;

    // Writes all eleven settings keys.
    void save_to_settings();
    // Puts the stored choices into the widgets; the constructor calls it once.
    void _restore_from_settings();

    // ---- remote control ----
    void set_scpi_callback(ConfigSyncCallback cb);

    // ---- path browsing helpers ----
    static QString _resolve_start(const QString& text, const QString& default_dir);
    std::optional<QString> _field_for_edit(const QLineEdit* edit) const;
    static std::pair<QLineEdit*, QPushButton*> _make_path_row();
    static QWidget* _make_row_widget(QLineEdit* edit, QPushButton* btn);

    // ---- widgets ----
    QGroupBox* _mode_group_box = nullptr;
    QRadioButton* _mode_exe_radio = nullptr;
    QRadioButton* _mode_matlab_radio = nullptr;
    QButtonGroup* _mode_group = nullptr;

    QGroupBox* _exe_group_box = nullptr;
    QLabel* _exe_label = nullptr;
    QLineEdit* _exe_edit = nullptr;
    QPushButton* _exe_btn = nullptr;
    QLabel* _mcr_label = nullptr;
    QLineEdit* _mcr_edit = nullptr;
    QPushButton* _mcr_btn = nullptr;

    QGroupBox* _matlab_group_box = nullptr;
    QLabel* _matlab_label = nullptr;
    QLineEdit* _matlab_edit = nullptr;
    QPushButton* _matlab_btn = nullptr;
    QLabel* _script_label = nullptr;
    QLineEdit* _script_edit = nullptr;
    QPushButton* _script_btn = nullptr;

    QGroupBox* _general_group_box = nullptr;
    QCheckBox* _close_figures_cb = nullptr;
    QCheckBox* _clear_results_cb = nullptr;
    QLabel* _quiet_time_label = nullptr;
    QSpinBox* _quiet_spin = nullptr;
    QLabel* _quiet_hint_label = nullptr;
    QCheckBox* _scpi_autostart_cb = nullptr;
    QLabel* _scpi_port_label = nullptr;
    QSpinBox* _scpi_port_spin = nullptr;
    QLabel* _parallel_label = nullptr;
    QSpinBox* _parallel_spin = nullptr;
    QLabel* _parallel_hint_label = nullptr;

    bool _syncing_from_scpi = false;

signals:
    void config_changed();

public slots:
    // Remote-side setters: apply a value without reporting it back.
    void set_exec_mode(const QString& mode);
    void set_exe_path(const QString& path);
    void set_mcr_path(const QString& path);
    void set_matlab_exe(const QString& path);
    void set_script_file(const QString& path);
    void set_close_figures(bool enabled);
    void set_clear_results(bool enabled);
    void set_quiet_seconds(int seconds);
    void set_parallel_cases(int n);

    void _retranslate(const QString& _lang = {});
    void _on_mode_changed(QAbstractButton* _btn = nullptr);
    void _browse_file(QLineEdit* edit, const QString& caption, const QString& filter_str,
                      const QString& default_dir = {});
    void _browse_dir(QLineEdit* edit, const QString& caption, const QString& default_dir = {});

private:
    void _init_ui();
    QGroupBox* _build_mode_group();
    QGroupBox* _build_exe_group();
    QGroupBox* _build_matlab_group();
    QGroupBox* _build_general_group();
    void _connect_signals();
    void _restore_path(QLineEdit* edit, const QString& key);
    void _notify_scpi(const QString& field, const QVariant& value);
    void _set_path_edit(QLineEdit* edit, const QString& path);
    void _chosen_path(QLineEdit* edit, const QString& path);
    QLineEdit* _edit_named(const QString& attribute) const;

    gorsand::SettingsManager* _settings;
    ConfigSyncCallback _scpi_callback;
};

}  // namespace selbrin

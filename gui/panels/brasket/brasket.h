#pragma once
// The input files panel: the configuration workbook, the thru, FEXT, NEXT and
// noise network files, the result folder, the amplitudes, the calibration mode
// with its step and pass threshold, and the case selection. Every change is
// reported through the panel's signals; the chosen files are written to the
// settings store at once and come back at the next start.
//
// Paths are texts in the form a path object gives them (support::path_text):
// native separators, no doubled or trailing separator. "No path" is std::nullopt.

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

class QCheckBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace gorsand {
class SettingsManager;
}

namespace brasket {

// The application's resources folder, taken once (native separators).
const QString& resources_dir();
// Default start folder of the workbook dialog: <resources>/ExcelConfigFiles.
const QString& default_config_dir();
// Default start folder of the thru, noise and crosstalk dialogs: <resources>/Sparameters.
const QString& default_snp_dir();
// Fixed width of the workbook and thru edits and of the crosstalk list page;
// the noise edit is 80 narrower.
inline constexpr int FILE_PATH_WIDTH = 520;

// The key under which two path texts count as the same file: separators and
// "." components folded, and on Windows letter case too. Used by the crosstalk
// lists' duplicate check, so that a stored "C:\a\b.s4p" and a chosen
// "C:/a/b.s4p" are one file.
QString same_file_key(const QString& path_text);

/// 输入文件面板：配置表、通道文件、串扰列表、噪声文件、结果目录与用例选择。
class FilePanel : public QWidget {
    Q_OBJECT
public:
    explicit FilePanel(gorsand::SettingsManager& settings, QWidget* parent = nullptr);

    // ---- getters (text getters trim) ----
    QString get_result_dir() const;
    std::optional<QString> get_config_file() const { return _config_path; }
    std::optional<QString> get_thru_file() const { return _thru_path; }
    std::optional<QString> get_noise_file() const { return _noise_path; }
    QString get_av() const;
    QString get_afe() const;
    QString get_ane() const;
    QStringList get_fext_files() const;
    QStringList get_next_files() const;
    QString get_calibration_step() const;
    QString get_pass_threshold() const;
    bool is_calibration_mode() const;
    QList<int> get_selected_cases() const;

    // Writes the chosen files and both crosstalk lists to the settings store.
    void save_to_settings();

    // ---- plain state ----
    QString _xtalk_mode = QStringLiteral("fext");
    std::vector<QCheckBox*> _case_checkboxes;
    std::optional<QString> _config_path;
    std::optional<QString> _thru_path;
    std::optional<QString> _noise_path;
    QList<int> _port_order;

    // ---- widgets ----
    QGroupBox* _config_group = nullptr;
    QLineEdit* _config_edit = nullptr;
    QPushButton* _config_btn = nullptr;
    QLabel* _case_info_label = nullptr;
    QWidget* _case_cb_container = nullptr;
    QHBoxLayout* _case_cb_layout = nullptr;
    QLabel* _result_dir_label = nullptr;
    QLineEdit* _result_dir_edit = nullptr;
    QPushButton* _result_dir_btn = nullptr;

    QGroupBox* _calibration_group = nullptr;
    QCheckBox* _calibration_cb = nullptr;
    QLabel* _cal_step_label = nullptr;
    QLineEdit* _cal_step_edit = nullptr;
    QLabel* _pass_threshold_label = nullptr;
    QLineEdit* _pass_threshold_edit = nullptr;
    QLabel* _calibration_hint = nullptr;
    QLabel* _noise_label = nullptr;
    QLineEdit* _noise_edit = nullptr;
    QPushButton* _noise_btn = nullptr;
    QPushButton* _noise_clear_btn = nullptr;

    QGroupBox* _thru_group = nullptr;
    QLineEdit* _thru_edit = nullptr;
    QPushButton* _thru_btn = nullptr;
    QLabel* _av_label = nullptr;
    QLineEdit* _av_edit = nullptr;

    QGroupBox* _xtalk_group = nullptr;
    QPushButton* _fext_tab_btn = nullptr;
    QLabel* _afe_label = nullptr;
    QLineEdit* _afe_edit = nullptr;
    QPushButton* _next_tab_btn = nullptr;
    QLabel* _ane_label = nullptr;
    QLineEdit* _ane_edit = nullptr;
    QPushButton* _xtalk_add_btn = nullptr;
    QPushButton* _xtalk_del_btn = nullptr;
    QPushButton* _xtalk_clear_btn = nullptr;
    QLabel* _xtalk_count_label = nullptr;
    QStackedWidget* _xtalk_stack = nullptr;
    QListWidget* _fext_list = nullptr;
    QListWidget* _next_list = nullptr;
    QString _xtalk_active_style;
    QString _xtalk_inactive_style;

    // ---- internal operations (public for the tests) ----
    static QString _resolve_start_dir(const std::optional<QString>& saved, const QString& default_dir);
    static void _add_snp_item(QListWidget* list_widget, const QString& full_path);
    QListWidget* _active_xtalk_list() const;
    void _update_xtalk_count();
    void _switch_xtalk_tab(const QString& mode);
    void _update_calibration_hint();
    void _set_noise_row_visible(bool visible);
    void _update_case_label_color();
    void _persist_xtalk_lists();
    void _add_snp_files(QListWidget* list_widget);
    void _del_selected(QListWidget* list_widget);
    void _clear_list(QListWidget* list_widget);

signals:
    void files_changed();
    void config_file_changed(const QString& path);
    void case_selection_changed(const QList<int>& cases);
    void calibration_toggled(bool checked);
    void amplitude_changed(const QString& keyword, const QString& value);
    void override_field_changed(const QString& keyword, const QString& value);

public slots:
    void set_result_dir(const QString& value);
    void set_av(const QString& value);
    void set_afe(const QString& value);
    void set_ane(const QString& value);
    void set_calibration_step(const QString& value);
    void set_pass_threshold(const QString& value);
    void set_config_file(const QString& path);
    void set_thru_file(const QString& path);
    void set_fext_files(const QStringList& paths);
    void set_next_files(const QStringList& paths);
    void set_noise_file(const std::optional<QString>& path);
    void set_calibration_mode(bool enabled);
    void set_port_order_label(const QList<int>& port_order);

    // total cases of the workbook and the 1-based numbers checked at first.
    void update_case_info(int total, const QList<int>& selected);
    // Empty means every case.
    void set_selected_cases(const QList<int>& cases);
    void clear_case_info();

    // Empties every input, the case row and the remembered files.
    void clear_all();

    void _retranslate(const QString& _lang = {});
    void _on_calibration_toggled(bool checked);
    void _on_case_cb_toggled(bool _checked = false);
    void _browse_config(bool _checked = false);
    void _browse_thru(bool _checked = false);
    void _browse_result_dir(bool _checked = false);
    void _browse_noise(bool _checked = false);

private:
    void _init_ui();
    QGroupBox* _build_config_group();
    QGroupBox* _build_calibration_group();
    QGroupBox* _build_thru_group();
    QGroupBox* _build_xtalk_group();
    void _connect_signals();
    void _restore_from_settings();
    void _set_xtalk_files(QListWidget* list_widget, const QStringList& paths);
    QString _list_text(const QStringList& paths) const;

    gorsand::SettingsManager* _settings;
};

}  // namespace brasket

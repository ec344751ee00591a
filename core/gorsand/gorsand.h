#pragma once
// The user's settings between two starts of the application: a thin typed layer
// over QSettings (organisation "Orvanta", application "Vantrel", native format,
// current user). Every call reads or writes the store at once; nothing is cached.
//
// Paths are texts; "no path" is std::nullopt and is stored as the empty text.
// The typed getters accept a value in its own type or as its text, since the
// native store on Linux and macOS gives every value back as text.

#include <QString>
#include <memory>
#include <optional>

class QSettings;
class QVariant;

namespace gorsand {

class SettingsManager {
public:
    // Key texts, "group/name".
    static constexpr const char* KEY_EXE_PATH = "paths/exe_path";          // engine executable (mode A)
    static constexpr const char* KEY_MCR_PATH = "paths/mcr_path";          // runtime folder (mode A)
    static constexpr const char* KEY_MATLAB_EXE = "paths/matlab_exe";      // MATLAB executable (mode B)
    static constexpr const char* KEY_SCRIPT_DIR = "paths/script_dir";      // engine script file (mode B)
    static constexpr const char* KEY_LAST_CONFIG = "files/last_config";    // last workbook
    static constexpr const char* KEY_LAST_THRU = "files/last_thru";        // last thru file
    static constexpr const char* KEY_LAST_FEXT_DIR = "files/last_fext_dir";  // start folder of both crosstalk dialogs
    static constexpr const char* KEY_LAST_NEXT_DIR = "files/last_next_dir";  // defined, unused
    static constexpr const char* KEY_EXEC_MODE = "run/exec_mode";          // "exe" or "matlab"
    static constexpr const char* KEY_CLOSE_FIGURES = "run/close_figures";  // bool
    static constexpr const char* KEY_QUIET_SECONDS = "run/quiet_seconds";  // int
    static constexpr const char* KEY_CLEAR_RESULTS = "run/clear_results";  // bool
    static constexpr const char* KEY_SCPI_AUTOSTART = "run/scpi_autostart";  // bool
    static constexpr const char* KEY_SCPI_PORT = "run/scpi_port";          // int
    static constexpr const char* KEY_PARALLEL_CASES = "run/parallel_cases";  // int
    static constexpr const char* KEY_LAST_OUTPUT_DIR = "files/last_output_dir";
    static constexpr const char* KEY_LAST_FEXT_FILES = "files/last_fext_files";  // paths joined by "\n"
    static constexpr const char* KEY_LAST_NEXT_FILES = "files/last_next_files";  // paths joined by "\n"
    static constexpr const char* KEY_LAST_NOISE = "files/last_noise";      // last noise file
    static constexpr const char* KEY_FEEDBACK_SID = "feedback/session_id";
    static constexpr const char* KEY_FEEDBACK_CONTACT = "feedback/contact";

    // The store of the current user: QSettings("Orvanta", "Vantrel").
    SettingsManager();
    // Uses the given store instead (a test's private file, for one).
    explicit SettingsManager(std::unique_ptr<QSettings> store);
    ~SettingsManager();
    SettingsManager(const SettingsManager&) = delete;
    SettingsManager& operator=(const SettingsManager&) = delete;

    // The stored text; `default_value` when the key is absent. A value that is
    // not a text comes back as its text form.
    QString get(const QString& key, const QString& default_value = QString()) const;
    void set(const QString& key, const QString& value);

    // std::nullopt when the stored text is empty or absent; the text as stored
    // otherwise (not trimmed, existence not examined).
    std::optional<QString> get_path(const QString& key) const;
    // Stores the text unchanged, or the empty text for std::nullopt.
    void set_path(const QString& key, const std::optional<QString>& path);

    // The stored mode text unchanged ("exe" when absent).
    QString get_exec_mode() const;
    void set_exec_mode(const QString& mode);

    // A stored truth value as it is; any other value is true exactly when its
    // text, lower-cased and untrimmed, is "true", "1" or "yes".
    bool get_bool(const QString& key, bool default_value = true) const;
    void set_bool(const QString& key, bool value);

    // A stored whole number as it is; a text of a decimal whole number (sign and
    // surrounding white space allowed); a float truncated toward zero; a truth
    // value as 1/0. Anything else gives `default_value`.
    long long get_int(const QString& key, long long default_value = 0) const;
    void set_int(const QString& key, long long value);

    // The underlying store (for the host's own needs, e.g. sync before exit).
    QSettings& store() const { return *_s; }

private:
    std::unique_ptr<QSettings> _s;
};

}  // namespace gorsand

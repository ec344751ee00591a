#pragma once
// Translation layer: every user-visible text is looked up by a dotted key.
//
//   QString s = i18n::T("selbrin.group.mode");
//   QString m = i18n::T("param_panel.dlg.insert.invalid_keyword", {{"kw", kw}});
//
// Placeholders in a text are written "{name}" and filled from the named
// arguments ("{{" and "}}" give literal braces; an unknown name stays as written).
// The built-in language is Chinese ("zh"); "en" is the other shipped language.
// A key missing in the current language falls back to its Chinese text, and a
// key missing everywhere comes back as the key itself.
//
// Changing the language at run time:
//   i18n::set_language("en");   // emits language_changed("en") when it changes
// Every widget connects the signal to its _retranslate slot:
//   connect(i18n::translator(), &i18n::Translator::language_changed,
//           this, &MyWidget::_retranslate);
//
// HOW A MODULE SHIPS ITS TEXTS
// Each module keeps its own table beside its sources, e.g.
// gui/panels/selbrin/texts.json:
//     { "zh": { "selbrin.group.mode": "执行模式", ... },
//       "en": { "selbrin.group.mode": "Execution mode", ... } }
// and compiles it into its library in its CMakeLists.txt:
//     include(${VANTREL_SOURCE_ROOT}/gui/i18n/texts.cmake)
//     vantrel_module(selbrin SOURCES ... LOADS i18n ...)
//     vantrel_i18n_table(selbrin texts.json PREFIXES selbrin. common.)
// The table lands in the resources under /i18n/<target>/texts.json; the first
// lookup merges every *.json found under /i18n/ (tables are read in path order;
// a key defined by two tables keeps the first text and logs a warning when the
// texts differ). Keys used by several modules ("common.") may appear in the
// shared table gui/i18n/texts.json or in a module's own table.
// vantrel_i18n_table also registers the CTest check <target>.i18n_keys: it
// scans the module's sources for string literals that begin with one of the
// PREFIXES and fails when a key is missing from the Chinese or the English
// table, when a table's two languages hold different keys, or when a text's
// placeholders differ between the languages.

#include <QObject>
#include <QString>
#include <QStringList>
#include <utility>

namespace i18n {

using Args = QList<std::pair<QString, QString>>;

// The text of key in the current language, placeholders filled from args.
QString T(const QString& key, const Args& args = {});

// Fills "{name}" placeholders of text (no lookup).
QString format_text(const QString& text, const Args& args);

// The current language code ("zh" at start).
QString language();
// Switches the language; emits language_changed(lang) when it differs from the
// current one. An unknown language code is refused (returns false, no change).
bool set_language(const QString& lang);
// Loads Qt's own translations (standard buttons, file and message dialogs)
// for the current language in place of those loaded before; set_language
// calls it at every change. Call it once after the application object exists.
// False when the toolkit's catalogue for the language is not installed.
bool install_toolkit_translation();
// The language codes that the merged tables hold, "zh" first.
QStringList languages();
// True when the table of lang holds key (no fallback).
bool has_text(const QString& lang, const QString& key);
// Drops the merged tables, so the next lookup reads every table again
// (for tests that register a table after the first lookup).
void reload_tables();

class Translator : public QObject {
    Q_OBJECT
public:
    static Translator* instance();

signals:
    void language_changed(const QString& lang);

private:
    Translator() = default;
};

inline Translator* translator() { return Translator::instance(); }

}  // namespace i18n

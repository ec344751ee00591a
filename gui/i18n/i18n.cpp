/*
 * Looks texts up by key in tables merged from the JSON resources under :/i18n. The tables, the
 * language list and the current language live in one State per process, guarded by its mutex, and
 * the first lookup that needs the tables loads them. T copies the text out under the lock and
 * fills its placeholders after releasing it. set_language also releases the lock before it
 * reinstalls Qt's own catalogue and emits language_changed, because slots of that signal call T
 * again and the mutex is not recursive.
 */
#include "gui/i18n/i18n.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QTranslator>
#include <QtDebug>
#include <algorithm>

namespace i18n {

namespace {

const QString kBuiltIn = QStringLiteral("zh");
const QString kRoot = QStringLiteral(":/i18n");

// Shared by the free functions of this namespace; every access to a field happens with the mutex
// held. The language is kept apart from the tables, so it survives reload_tables.
struct State {
    QMutex mutex;
    bool loaded = false;
    QString language = kBuiltIn;
    // language -> key -> text
    QHash<QString, QHash<QString, QString>> tables;
    QStringList languages;
};

State& state() {
    static State s;
    return s;
}

// Adds one file to the tables without replacing a text already there, so the order of calls
// decides which text wins. An unreadable or malformed file is logged and skipped as a whole, while
// a top-level entry that is no object is skipped on its own.
void merge_table(State& s, const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        qWarning("i18n: cannot read %s", qUtf8Printable(path));
        return;
    }
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        qWarning("i18n: %s is no JSON object: %s", qUtf8Printable(path),
                 qUtf8Printable(err.errorString()));
        return;
    }
    const QJsonObject root = doc.object();
    for (auto lang = root.begin(); lang != root.end(); ++lang) {
        if (!lang.value().isObject())
            continue;
        auto& table = s.tables[lang.key()];
        if (!s.languages.contains(lang.key()))
            s.languages.append(lang.key());
        const QJsonObject texts = lang.value().toObject();
        for (auto it = texts.begin(); it != texts.end(); ++it) {
            // A value that is no JSON string gives an empty text here. The key still counts as
            // present, so T shows the empty text instead of falling back.
            const QString text = it.value().toString();
            auto found = table.constFind(it.key());
            if (found == table.constEnd()) {
                table.insert(it.key(), text);
            } else if (*found != text) {
                qWarning("i18n: key %s (%s) defined again in %s with another text; kept the first",
                         qUtf8Printable(it.key()), qUtf8Printable(lang.key()),
                         qUtf8Printable(path));
            }
        }
    }
}

// Caller holds the mutex.
void ensure_loaded(State& s) {
    if (s.loaded)
        return;
    // Set before reading, so a table that fails to load is reported once and not tried again at
    // each lookup; reload_tables clears the flag.
    s.loaded = true;
    QStringList paths;
    QDirIterator it(kRoot, {QStringLiteral("*.json")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    // The iterator promises no order. Sorting the paths makes the rule that the first text is kept
    // give the same result on each run.
    std::sort(paths.begin(), paths.end());
    for (const QString& p : paths)
        merge_table(s, p);
    // Keeps the built-in language selectable even when no table could be read; T then returns the
    // keys themselves.
    if (!s.languages.contains(kBuiltIn))
        s.languages.prepend(kBuiltIn);
    // Built-in language first, the others in a stable order.
    std::sort(s.languages.begin(), s.languages.end(), [](const QString& a, const QString& b) {
        // The comparison must be false for an element against itself: "zh" before "en" is true,
        // "en" before "zh" is false, and "zh" before "zh" is false, as std::sort requires.
        if (a == kBuiltIn || b == kBuiltIn)
            return a == kBuiltIn && b != kBuiltIn;
        return a < b;
    });
}

// The catalogue of Qt's own texts for one of our languages; English needs none.
QString toolkit_catalogue(const QString& lang) {
    if (lang == kBuiltIn)
        return QStringLiteral("qt_zh_CN");
    if (lang == QLatin1String("en"))
        return QString();
    return QStringLiteral("qt_") + lang;
}

}  // namespace

// Keeps at most one toolkit translator installed and owns it through the static pointer. That
// pointer has no lock. A language that needs no catalogue returns true after the old translator is
// removed.
bool install_toolkit_translation() {
    static QTranslator* installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    const QString catalogue = toolkit_catalogue(language());
    if (catalogue.isEmpty())
        return true;
    auto* translator = new QTranslator;
    if (!translator->load(catalogue, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qWarning("i18n: Qt's own texts (%s) are not installed; its standard buttons stay in English",
                 qUtf8Printable(catalogue));
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

// Scans once from left to right, so braces inside an inserted argument are not expanded again.
// With n = 3, "{{x}} {n}" becomes "{x} 3": the doubled braces shrink to one each and {n} is
// replaced.
QString format_text(const QString& text, const Args& args) {
    if (!text.contains(QLatin1Char('{')) && !text.contains(QLatin1Char('}')))
        return text;
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('{')) {
            if (i + 1 < n && text.at(i + 1) == QLatin1Char('{')) {
                out += QLatin1Char('{');
                ++i;
                continue;
            }
            const qsizetype close = text.indexOf(QLatin1Char('}'), i + 1);
            // A brace that is never closed ends the scan, and the rest of the text is copied as
            // written.
            if (close < 0) {
                out += text.mid(i);
                break;
            }
            const QString name = text.mid(i + 1, close - i - 1);
            auto arg = std::find_if(args.begin(), args.end(),
                                    [&](const auto& a) { return a.first == name; });
            if (arg != args.end())
                out += arg->second;
            else
                out += text.mid(i, close - i + 1);
            i = close;
        } else if (c == QLatin1Char('}') && i + 1 < n && text.at(i + 1) == QLatin1Char('}')) {
            out += QLatin1Char('}');
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

QString T(const QString& key, const Args& args) {
    State& s = state();
    QString text;
    {
        QMutexLocker lock(&s.mutex);
        ensure_loaded(s);
        auto lang = s.tables.constFind(s.language);
        // Tests for the key and not for a non-empty text, so an empty translation is used as it
        // stands.
        if (lang != s.tables.constEnd() && lang->contains(key)) {
            text = lang->value(key);
        } else {
            auto base = s.tables.constFind(kBuiltIn);
            text = (base != s.tables.constEnd() && base->contains(key)) ? base->value(key) : key;
        }
    }
    return format_text(text, args);
}

QString language() {
    State& s = state();
    QMutexLocker lock(&s.mutex);
    return s.language;
}

bool set_language(const QString& lang) {
    State& s = state();
    {
        QMutexLocker lock(&s.mutex);
        ensure_loaded(s);
        if (!s.languages.contains(lang))
            return false;
        if (s.language == lang)
            return true;
        s.language = lang;
    }
    // Translators can be installed only on an existing application object; before that the
    // language changes without touching Qt's own texts.
    if (QCoreApplication::instance())
        install_toolkit_translation();
    emit Translator::instance()->language_changed(lang);
    return true;
}

QStringList languages() {
    State& s = state();
    QMutexLocker lock(&s.mutex);
    ensure_loaded(s);
    return s.languages;
}

bool has_text(const QString& lang, const QString& key) {
    State& s = state();
    QMutexLocker lock(&s.mutex);
    ensure_loaded(s);
    auto table = s.tables.constFind(lang);
    return table != s.tables.constEnd() && table->contains(key);
}

// Leaves the current language as it is. If the newly read tables no longer hold it, T falls back
// to the built-in texts.
void reload_tables() {
    State& s = state();
    QMutexLocker lock(&s.mutex);
    s.loaded = false;
    s.tables.clear();
    s.languages.clear();
}

Translator* Translator::instance() {
    static Translator* t = new Translator();  // lives for the whole program
    return t;
}

}  // namespace i18n

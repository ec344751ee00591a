// i18n_keycheck: fails when a module's sources use a text key that its tables
// lack.
//
//   i18n_keycheck --table a.json [--table b.json ...] --prefix selbrin. [--prefix common. ...]
//                 -- <source files or folders...>
//
// Every string literal in the sources (*.h, *.cpp) that begins with one of the
// prefixes is a key and must be in the "zh" and the "en" map of one of the
// tables. Each table must hold the same keys in both languages, with the same
// "{name}" placeholders. Exit code 0 when all holds, 1 otherwise (each fault on
// its own line), 2 for bad arguments.

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>
#include <algorithm>
#include <cstdio>

namespace {

QTextStream& out() {
    static QTextStream s(stdout);
    return s;
}

// Collects the distinct names, so order and repetition do not matter: "{a} {b}" and "{b} {a} {a}"
// give the same set. A name must start with a letter or underscore, so "{0}" is not counted.
QSet<QString> placeholders(const QString& text) {
    static const QRegularExpression re(QStringLiteral("\\{([A-Za-z_][A-Za-z0-9_]*)\\}"));
    QSet<QString> names;
    for (auto it = re.globalMatch(text); it.hasNext();)
        names.insert(it.next().captured(1));
    return names;
}

// A QSet has no fixed iteration order; sorting keeps the messages the same from run to run.
QStringList sorted(QSet<QString> s) {
    QStringList l(s.begin(), s.end());
    l.sort();
    return l;
}

}  // namespace

// Works in three passes: read the arguments, load and compare the tables, then scan the sources
// against the keys gathered. Faults are counted and printed without stopping, so one run reports
// them all.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList tables, prefixes, sources;
    const QStringList args = app.arguments().mid(1);
    bool rest = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // After "--" each argument is a source, even one that looks like an option.
        if (rest) {
            sources << a;
        } else if (a == QLatin1String("--")) {
            rest = true;
        } else if ((a == QLatin1String("--table") || a == QLatin1String("--prefix")) && i + 1 < args.size()) {
            (a == QLatin1String("--table") ? tables : prefixes) << args[++i];
        } else {
            // Words before "--" that are no option count as sources too. An option without a value
            // also lands here, and the source pass then reports it unless a file has that name.
            sources << a;
        }
    }
    if (tables.isEmpty() || prefixes.isEmpty() || sources.isEmpty()) {
        out() << "usage: i18n_keycheck --table T.json --prefix P. -- SOURCES...\n";
        return 2;
    }

    int faults = 0;
    auto fault = [&](const QString& msg) {
        out() << msg << '\n';
        ++faults;
    };

    const QStringList langs{QStringLiteral("zh"), QStringLiteral("en")};
    // Pooled over all tables, so a used key may come from whichever table defines it, while the
    // comparison of the two languages below is made within each table.
    QHash<QString, QSet<QString>> known;  // language -> keys over all tables
    for (const QString& path : tables) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            fault(QStringLiteral("%1: cannot be read").arg(path));
            continue;
        }
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject()) {
            fault(QStringLiteral("%1: not a JSON object (%2)").arg(path, err.errorString()));
            continue;
        }
        const QJsonObject root = doc.object();
        // A missing map is reported here and then read as an empty object, so each key of the
        // other language is reported as well.
        for (const QString& lang : langs) {
            if (!root.value(lang).isObject())
                fault(QStringLiteral("%1: no \"%2\" map").arg(path, lang));
        }
        const QJsonObject zh = root.value(QStringLiteral("zh")).toObject();
        const QJsonObject en = root.value(QStringLiteral("en")).toObject();
        for (auto it = zh.begin(); it != zh.end(); ++it) {
            known[QStringLiteral("zh")].insert(it.key());
            if (!en.contains(it.key())) {
                fault(QStringLiteral("%1: %2 has no English text").arg(path, it.key()));
                continue;
            }
            // Compared only when both languages hold the key; the loop has already moved on
            // otherwise.
            const auto pz = placeholders(it.value().toString());
            const auto pe = placeholders(en.value(it.key()).toString());
            if (pz != pe)
                fault(QStringLiteral("%1: %2 has placeholders {%3} in Chinese but {%4} in English")
                          .arg(path, it.key(), sorted(pz).join(QStringLiteral("},{")),
                               sorted(pe).join(QStringLiteral("},{"))));
        }
        // The first loop started from the Chinese keys and cannot see a key that exists only in
        // English, so this one looks from the other side. Placeholders need no second comparison.
        for (auto it = en.begin(); it != en.end(); ++it) {
            known[QStringLiteral("en")].insert(it.key());
            if (!zh.contains(it.key()))
                fault(QStringLiteral("%1: %2 has no Chinese text").arg(path, it.key()));
        }
    }

    QStringList escaped;
    // Escaping makes the dot of a prefix match a dot alone and not any character.
    for (const QString& p : prefixes)
        escaped << QRegularExpression::escape(p);
    // Matches a whole quoted literal that ends in a letter, digit or underscore. With the prefix
    // "common.", the literal "common.btn.browse" is a key, while "common." and "common.btn." are
    // not, so a literal that serves as the stem of a key built at run time is passed over.
    const QRegularExpression key_re(QStringLiteral("\"((?:%1)[A-Za-z0-9_.]*[A-Za-z0-9_])\"")
                                        .arg(escaped.join(QLatin1Char('|'))));

    QStringList files;
    for (const QString& s : sources) {
        QFileInfo info(s);
        if (info.isDir()) {
            QDirIterator it(s, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
        } else if (info.isFile()) {
            files << s;
        } else {
            fault(QStringLiteral("%1: no such source").arg(s));
        }
    }
    // Gives the report a stable order. Duplicates stay, so a file named both directly and through
    // its folder is scanned and counted twice.
    files.sort();

    int used = 0;
    for (const QString& path : files) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            fault(QStringLiteral("%1: cannot be read").arg(path));
            continue;
        }
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        // The scan goes line by line and knows no C++ syntax, so a quoted key inside a comment
        // counts as a use. The index starts at 0 and the message adds 1.
        for (qsizetype n = 0; n < lines.size(); ++n) {
            for (auto it = key_re.globalMatch(lines[n]); it.hasNext();) {
                const QString key = it.next().captured(1);
                ++used;
                for (const QString& lang : langs) {
                    // Indexing creates an empty set for a language that no table supplied, so each
                    // use is then reported as missing in it.
                    if (!known[lang].contains(key))
                        fault(QStringLiteral("%1:%2: key %3 has no %4 text")
                                  .arg(path).arg(n + 1).arg(key, lang));
                }
            }
        }
    }
    out() << "i18n_keycheck: " << used << " key uses in " << files.size() << " files, "
          << faults << " faults\n";
    out().flush();
    return faults == 0 ? 0 : 1;
}

/*
 * Finds the scenario files in the demo folder below an application root and reads one as a JSON
 * object whose path entries are made absolute against the file's own folder. A file that cannot be
 * read, starts with a byte order mark, is not strict UTF-8 or holds no JSON object gives no value
 * instead of a partial one. The label is taken from the data and falls back on the file name, so a
 * scenario that does not load still has one.
 */
#include "core/fennibar/fennibar.h"

#include "core/support/paths.h"
#include "core/support/utf8.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fennibar {

namespace {

namespace fs = std::filesystem;

const char* const kPathKeys[] = {"config_file", "thru_file", "noise_file"};
const char* const kPathListKeys[] = {"fext_files", "next_files"};

// Truthiness of a JSON value: null, false, 0, "", [] and {} count as empty.
bool is_empty_value(const Workspace& v) {
    switch (v.type()) {
    case Workspace::value_t::null:
        return true;
    case Workspace::value_t::boolean:
        return !v.get<bool>();
    case Workspace::value_t::number_integer:
        return v.get<long long>() == 0;
    case Workspace::value_t::number_unsigned:
        return v.get<unsigned long long>() == 0;
    case Workspace::value_t::number_float:
        return v.get<double>() == 0.0;
    case Workspace::value_t::string:
        return v.get_ref<const std::string&>().empty();
    case Workspace::value_t::array:
    case Workspace::value_t::object:
        return v.empty();
    default:
        return false;
    }
}

// A value taken as text: a string as it stands, anything else in its JSON form.
QString value_text(const Workspace& v) {
    // dump() would put quotes and escapes around a string, which must not end up in a path or a
    // label.
    if (v.is_string()) return QString::fromStdString(v.get_ref<const std::string&>());
    return QString::fromStdString(v.dump());
}

fs::path to_fs(const QString& s) { return fs::path(s.toStdU16String()); }
QString from_fs(const fs::path& p) { return QString::fromStdU16String(p.u16string()); }

// Joins value to base (an absolute value stands alone), makes it absolute,
// follows links in the part that exists and removes "." and ".." steps.
QString resolve(const QString& base, const QString& value) {
    fs::path p = to_fs(base) / to_fs(value);
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    // weakly_canonical accepts a path whose last parts do not exist. Should it fail all the same,
    // the "." and ".." steps are removed by text alone, without following links.
    fs::path real = fs::weakly_canonical(abs, ec);
    if (ec) real = abs.lexically_normal();
    QString text = from_fs(real);
    // Removes trailing separators but spares a root: "/data/x/" becomes "/data/x", while "/" is
    // kept by its length of 1 and "C:\" by its three characters with a colon in second place.
    while (text.size() > 1 && (text.endsWith(QLatin1Char('/')) || text.endsWith(QLatin1Char('\\'))) &&
           !(text.size() == 3 && text[1] == QLatin1Char(':')))
        text.chop(1);
    return QDir::toNativeSeparators(text);
}

// The result is a JSON string whatever the value was: the number 5 becomes the path of "5" below
// base.
Workspace path_value(const QString& base, const Workspace& v) {
    return resolve(base, value_text(v)).toStdString();
}

}  // namespace

QString demo_dir(const QString& app_root) { return support::path_join(app_root, QStringLiteral("demo")); }

QStringList list_scenarios(const QString& app_root) {
    const QString dir = demo_dir(app_root);
    if (!QFileInfo(dir).isDir()) return {};
    QDir d(dir);
    d.setNameFilters({QString::fromLatin1(SCENARIO_GLOB)});
    QDir::Filters filters = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
#ifndef _WIN32
    filters |= QDir::CaseSensitive;
#endif
    d.setFilter(filters);
    d.setSorting(QDir::NoSort);
    QStringList names = d.entryList();
    // Sorted here because the directory is read unsorted; default_scenario relies on this order to
    // choose the same file each time.
    std::sort(names.begin(), names.end());  // code-unit order: upper case before lower case
    QStringList paths;
    paths.reserve(names.size());
    for (const QString& n : names) paths << support::path_join(dir, n);
    return paths;
}

std::optional<QString> default_scenario(const QString& app_root) {
    const QStringList all = list_scenarios(app_root);
    if (all.isEmpty()) return std::nullopt;
    return all.first();
}

std::optional<Workspace> load_scenario(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = f.readAll();
    // readAll returns what it got before an error, so only this check tells a cut-off read from a
    // complete one.
    if (f.error() != QFileDevice::NoError) return std::nullopt;
    if (bytes.startsWith("\xEF\xBB\xBF")) return std::nullopt;  // the parser would skip it; we refuse it
    if (!support::is_strict_utf8(bytes)) return std::nullopt;

    Workspace data = Workspace::parse(bytes.constData(), bytes.constData() + bytes.size(),
                                      /*cb=*/nullptr, /*allow_exceptions=*/false);
    // With exceptions off, a syntax error comes back as a discarded value.
    if (data.is_discarded() || !data.is_object()) return std::nullopt;

    const QString base = support::path_parent(path);
    for (const char* key : kPathKeys) {
        auto it = data.find(key);
        // Joined to base, an empty string would turn into the folder itself, so an empty value is
        // left as it is and still reads as not set.
        if (it == data.end() || is_empty_value(*it)) continue;
        *it = path_value(base, *it);
    }
    for (const char* key : kPathListKeys) {
        auto it = data.find(key);
        // A value that is no array stays untouched; an array keeps its length and order.
        if (it == data.end() || !it->is_array()) continue;
        Workspace resolved = Workspace::array();
        for (const auto& entry : *it) resolved.push_back(path_value(base, entry));
        *it = std::move(resolved);
    }
    return data;
}

// Data handed in is used as it is, and the file is read only without it. A missing or empty
// description leads to the file's stem; a description that is the number 7 gives the label "7".
QString scenario_label(const QString& path, const std::optional<Workspace>& data) {
    Workspace map = Workspace::object();
    if (data) {
        map = *data;
    } else if (auto loaded = load_scenario(path)) {
        map = std::move(*loaded);
    }
    // This matters for data handed in, which may be any JSON value; load_scenario returns objects
    // only.
    if (map.is_object()) {
        auto it = map.find("description");
        if (it != map.end() && !is_empty_value(*it)) return value_text(*it);
    }
    return support::path_stem(path);
}

}  // namespace fennibar

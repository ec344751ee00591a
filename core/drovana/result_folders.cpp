/*
 * Builds the list of folders to search from the run configuration, walks them for result files
 * changed after the start time, and judges how many cases those files complete. The counts all go
 * through new_files, which reuses settled folder listings but asks for each file's time and size
 * afresh. finished_cases compares these with what it stored on its previous call, so it needs the
 * same counter from call to call. The free counting functions build a new counter each time and so
 * start without any memory.
 */
#include "core/drovana/result_folders.h"

#include "core/harlowen/harlowen.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <set>
#include <system_error>

namespace drovana {

namespace fs = std::filesystem;

namespace {

fs::path to_fs(const QString& p) { return fs::path(p.toStdU16String()); }
QString from_fs(const fs::path& p) { return QString::fromStdU16String(p.u16string()); }

// The epoch of the file clock is up to the implementation, so the time is moved to the system
// clock, which counts from 1970, before it is compared with a start time.
double to_epoch_seconds(fs::file_time_type t) {
    const auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration<double>(sys.time_since_epoch()).count();
}

// A relative path as path objects see it: "." and empty components vanish, so
// "results" has the parent "." and W joined with "." is W itself.
QString without_dot_parts(const QString& p, support::Seps seps) {
    bool back = seps == support::Seps::Both;
#ifdef _WIN32
    back = back || seps == support::Seps::Native;
#endif
    // The result keeps the separator of its input: where backslashes count, "a\.\b" comes back as
    // "a\b" and "a/./b" as "a/b". Empty parts are dropped below, a leading one included, so only
    // relative paths belong here; ".." steps stay.
    const QChar sep = back && p.contains(QLatin1Char('\\')) ? QLatin1Char('\\') : QLatin1Char('/');
    QString norm = p;
    if (back) norm.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList kept;
    for (const QString& part : norm.split(QLatin1Char('/'))) {
        if (!part.isEmpty() && part != QStringLiteral(".")) kept << part;
    }
    return kept.isEmpty() ? QStringLiteral(".") : kept.join(sep);
}

QString join_path(const QString& base, const QString& part, support::Seps seps) {
    const QString clean = without_dot_parts(part, seps);
    if (clean == QStringLiteral(".")) return base;
    return support::path_join(base, clean, seps);
}

}  // namespace

QString _resolve_result_dir_placeholders(const QString& p, const QDate& today) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (!p.contains(QStringLiteral("{date}"))) return p;
    // The month name comes from the table, not the locale, so the folder name is the same on every
    // machine. month() counts from 1, hence the index minus one; `today` must be a valid date.
    const QString date = QStringLiteral("%1-%2-%3")
                             .arg(today.day(), 2, 10, QLatin1Char('0'))
                             .arg(QLatin1String(months[today.month() - 1]))
                             .arg(today.year(), 4, 10, QLatin1Char('0'));
    QString out = p;
    out.replace(QStringLiteral("{date}"), date);
    return out;
}

QString _resolve_result_dir_placeholders(const QString& p) {
    return _resolve_result_dir_placeholders(p, QDate::currentDate());
}

QStringList get_search_dirs(const models::RunConfig& config, const QString& cwd, support::Seps seps) {
    const QString here = QDir::toNativeSeparators(QDir::currentPath());
    const QString w = cwd.isEmpty() ? here : cwd;
    auto absolute = [&](const QString& p) {
        return support::path_is_absolute(p, seps) ? p : join_path(w, p, seps);
    };
    auto results_in = [&](const QString& d) {
        return support::path_join(d, QStringLiteral("results"), seps);
    };
    QStringList dirs;
    if (config.result_dir && !config.result_dir->isEmpty()) {
        const QString r = *config.result_dir;
        const QString r2 = _resolve_result_dir_placeholders(r);
        dirs << absolute(r) << absolute(r2);
        // With "out/run" and W "/w" this adds "/w/out" after "/w/out/run". A parent that comes out
        // equal to the folder itself is left out.
        const QString parent = absolute(support::path_parent(r2, seps));
        if (parent != absolute(r2)) dirs << parent;
    }
    const QString workbook_dir = support::path_parent(config.config_file, seps);
    dirs << results_in(workbook_dir) << workbook_dir << results_in(w) << w << results_in(here) << here;
    return dirs;
}

bool is_result_csv_name(const QString& name) {
#ifdef _WIN32
    return name.endsWith(QStringLiteral("_results.csv"), Qt::CaseInsensitive);
#else
    return name.endsWith(QStringLiteral("_results.csv"));
#endif
}

double file_mtime_seconds(const QString& path) {
    std::error_code ec;
    const auto t = fs::last_write_time(to_fs(path), ec);
    if (ec) return -1.0;
    return to_epoch_seconds(t);
}

int count_result_csvs(const QString& cwd, double start_time, const models::RunConfig& config) {
    return count_result_csvs_in(get_search_dirs(config, cwd), start_time);
}

QStringList dirs_within(const QStringList& dirs, const QString& folder) {
    auto clean = [](const QString& p) {
        // A path that does not exist has no canonical form, so it is compared by its absolute
        // path, with links unresolved.
        const QFileInfo info(p);
        const QString canonical = info.exists() ? info.canonicalFilePath() : QString();
        return QDir::cleanPath(QDir::fromNativeSeparators(canonical.isEmpty() ? info.absoluteFilePath() : canonical));
    };
    const QString root = clean(folder);
    // The closing slash keeps siblings out: "/a/out2" begins with "/a/out" but not with "/a/out/".
    // A root such as "/" already ends in one and gets no second.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    QStringList kept;
    for (const QString& d : dirs) {
        const QString c = clean(d);
#ifdef _WIN32
        const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
        const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
        if (c.compare(root, cs) == 0 || c.startsWith(prefix, cs)) kept << d;
    }
    return kept;
}

namespace {

// Seconds a folder must have been unchanged when it was listed for the listing
// to be reused.
constexpr double SETTLED_SECONDS = 3.0;
// Every this many counts, every folder is listed again.
constexpr int FULL_LISTING_EVERY = 10;

}  // namespace

struct ResultFileCounter::Folders {
    struct Listing {
        fs::file_time_type mtime;
        bool settled = false;             // reusable while the time stays the same
        std::vector<fs::path> matches;    // entries of any kind named *_results.csv
        std::vector<fs::path> subfolders; // not links to folders
    };
    // Keyed by the path as walked, not as resolved: a folder reached by two spellings has two
    // listings, and its files are merged later by their resolved paths.
    std::unordered_map<fs::path::string_type, Listing> by_path;
};

// Constructor and destructor are defined here because unique_ptr needs the complete Folders type
// to destroy it, and the header only declares that type.
ResultFileCounter::ResultFileCounter() : _folders(std::make_unique<Folders>()) {}
ResultFileCounter::~ResultFileCounter() = default;

std::vector<ResultFileCounter::NewFile> ResultFileCounter::new_files(const QStringList& dirs, double start_time) {
    // _counts starts at 0, so the 1st, 11th and 21st calls on a counter list everything again.
    const bool relist_all = _counts++ % FULL_LISTING_EVERY == 0;
    auto& listings = _folders->by_path;
    std::set<fs::path> seen;
    std::unordered_set<fs::path::string_type> walked;  // folders already walked in this count
    std::vector<NewFile> found;

    auto visit = [&](const fs::path& p) {
        std::error_code e;
        const fs::path resolved = fs::canonical(p, e);
        if (e) return;
        // The set holds resolved paths, so a file and a link to it, or a file met through two
        // search entries, count once.
        if (!seen.insert(resolved).second) return;
        const auto t = fs::last_write_time(resolved, e);
        if (e) return;
        if (!(to_epoch_seconds(t) > start_time)) return;
        // A file whose size cannot be read still counts as new, but finished_cases does not take
        // it as unchanged, so it finishes no case.
        const auto size = fs::file_size(resolved, e);
        found.push_back({resolved, t, e ? std::uintmax_t(-1) : size});
    };
    // The listing of one folder, reused when its time is unchanged; null when
    // the folder cannot be read now.
    auto listing_of = [&](const fs::path& folder) -> const Folders::Listing* {
        std::error_code ec;
        // The time is read before the entries are. A change made during the listing then leaves
        // the folder with a later time than the stored one, and the next count lists it again.
        const auto mtime = fs::last_write_time(folder, ec);
        if (ec) {
            listings.erase(folder.native());
            return nullptr;
        }
        auto found = listings.find(folder.native());
        if (!relist_all && found != listings.end() && found->second.settled && found->second.mtime == mtime)
            return &found->second;
        const auto listed_at = fs::file_time_type::clock::now();
        ++_listings;
        Folders::Listing fresh;
        fresh.mtime = mtime;
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
        if (ec) {
            listings.erase(folder.native());
            return nullptr;
        }
        bool complete = true;
        for (const fs::directory_iterator end; it != end;) {
            const fs::directory_entry& entry = *it;
            if (is_result_csv_name(from_fs(entry.path().filename()))) fresh.matches.push_back(entry.path());
            // Links to folders are not followed; both tests use the type the
            // listing gave, without a call per entry.
            std::error_code e, f;
            if (!entry.is_symlink(e) && !e && entry.is_directory(f) && !f) fresh.subfolders.push_back(entry.path());
            it.increment(ec);
            if (ec) {
                complete = false;  // the folder changed under the listing: the next count sees it
                break;
            }
        }
        // A folder changed at 8.5 s and listed at 10.0 s had rested for 1.5 s, so it is listed
        // again next time; changed at 6.0 s, it had rested for 4 s and its listing may be reused.
        // A folder time in the future gives a negative rest and does not settle.
        fresh.settled = complete && std::chrono::duration<double>(listed_at - mtime).count() > SETTLED_SECONDS;
        // The pointer stays good while other folders are added, since an unordered_map does not
        // move its elements when it grows; erasing or replacing this entry would end that.
        return &(listings[folder.native()] = std::move(fresh));
    };

    for (const QString& entry : dirs) {
        std::error_code ec;
        const fs::path root = to_fs(entry);
        if (!fs::exists(root, ec) || ec) continue;
        std::vector<fs::path> pending{root};
        while (!pending.empty()) {
            const fs::path folder = std::move(pending.back());
            pending.pop_back();
            // A folder met again (the same entry listed twice, or a "results"
            // folder inside another entry) holds nothing new.
            if (!walked.insert(folder.native()).second) continue;
            const Folders::Listing* listing = listing_of(folder);
            if (!listing) continue;
            for (const fs::path& match : listing->matches) visit(match);
            // Pushed in reverse, so that the stack hands the subfolders out in listing order; the
            // walk goes depth first without recursion.
            pending.insert(pending.end(), listing->subfolders.rbegin(), listing->subfolders.rend());
        }
    }
    return found;
}

int ResultFileCounter::count(const QStringList& dirs, double start_time) {
    return static_cast<int>(new_files(dirs, start_time).size());
}

// A file needs at least two calls to finish its case. Seen with 0 bytes, then 90, then 90 again,
// it is first parsed on the third call; if it then holds no value row, it is parsed again on each
// later call until it does. A new size or time sets it back to unfinished.
int ResultFileCounter::finished_cases(const QStringList& dirs, double start_time) {
    std::map<fs::path, Observed> now;
    std::set<QString> cases;
    for (NewFile& f : new_files(dirs, start_time)) {
        Observed seen{f.mtime, f.size, false};
        const auto before = _observed.find(f.path);
        if (before != _observed.end() && before->second.mtime == f.mtime && before->second.size == f.size &&
            f.size != std::uintmax_t(-1)) {
            // Unchanged since the last count: whole once it reads as a header
            // row with a value row (read once while it stays the same).
            seen.finished = before->second.finished || !harlowen::parse_csv(from_fs(f.path)).empty();
        }
        // The name is taken before the next line moves the path away.
        if (seen.finished) cases.insert(result_case_key(from_fs(f.path.filename())));
        now.emplace(std::move(f.path), seen);
    }
    // Replacing the whole map drops files that were not found this time; one that comes back later
    // has to be seen twice again.
    _observed = std::move(now);
    return static_cast<int>(cases.size());
}

QString result_case_key(const QString& file_name) {
    static const QRegularExpression case_stem(QStringLiteral(R"(_case(\d+)_results\.csv$)"),
                                              QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = case_stem.match(file_name);
    // Going through a number removes leading zeros: "x_case07_results.csv" and
    // "y_case7_results.csv" both give "Case 7" and count as one case.
    if (m.hasMatch()) return QStringLiteral("Case ") + QString::number(m.captured(1).toLongLong());
    // The last four characters are cut without a look at them, so the name must end in ".csv" in
    // some letter case; finished_cases passes only names that is_result_csv_name accepted.
    QString stem = file_name.left(file_name.size() - qsizetype(std::strlen(".csv")));
#ifdef _WIN32
    stem = stem.toCaseFolded();
#endif
    return stem;
}

int count_result_csvs_in(const QStringList& dirs, double start_time) {
    return ResultFileCounter().count(dirs, start_time);
}

}  // namespace drovana

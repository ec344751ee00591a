/*
 * Locates the CSV files a run has written and turns one of them into named text values. Both
 * finders search the folders through walk, drop files older than the limit against a single clock
 * reading, and choose by modification time: find_all_case_csvs returns files from the newest one's
 * folder, find_newest_csv a single path. parse_csv works separately on a path it is given: it
 * decodes the bytes, lets read_rows split off the first two rows and pairs them up. A file that
 * disappears between finding and reading yields no fields.
 */
#include "core/harlowen/harlowen.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/support/paths.h"
#include "core/support/utf8.h"
#include "core/support/text.h"

namespace harlowen {

// Built by dynamic initialisation, so the initialiser of a global in another source file must not
// read it: the order between source files is not fixed.
const support::OrderedMap<QString, QStringList> FIELD_GROUPS = {
    {QStringLiteral("COM 核心结果"),
     {QStringLiteral("COM"), QStringLiteral("VEC_dB"), QStringLiteral("VEO_mV"), QStringLiteral("A_s"),
      QStringLiteral("A_ni"), QStringLiteral("threshold_DER"), QStringLiteral("EW_UI")}},
    {QStringLiteral("ERL 结果"),
     {QStringLiteral("ERL_min"), QStringLiteral("ERL"), QStringLiteral("ERL1"), QStringLiteral("ERL2")}},
    {QStringLiteral("噪声分量 (mV)"),
     {QStringLiteral("sigma_ISI_mV"), QStringLiteral("sigma_J_mV"), QStringLiteral("sigma_XT_mV"),
      QStringLiteral("sigma_Rn_mV"), QStringLiteral("ICN_mV"), QStringLiteral("MDNEXT_ICN_92_46_mV"),
      QStringLiteral("MDFEXT_ICN_92_47_mV")}},
    {QStringLiteral("信道参数"),
     {QStringLiteral("IL_db_die_to_die_at_Fnq"), QStringLiteral("SCMR_dB"), QStringLiteral("VMC_HF_mV"),
      QStringLiteral("sigma_ACCM_at_tp0_mV")}},
    {QStringLiteral("均衡设置"),
     {QStringLiteral("ctle"), QStringLiteral("gdc"), QStringLiteral("best_G_high_pass"), QStringLiteral("txffe")}},
    {QStringLiteral("运行信息"),
     {QStringLiteral("code_revision"), QStringLiteral("config_file"), QStringLiteral("rtmin")}},
};

namespace {

// ---- CSV reading -----------------------------------------------------------
//
// Comma-separated rows under the usual lenient rules: a quote opens a quoted
// field only at the start of a field; inside it, "" is one quote and commas and
// line breaks are text; characters after the closing quote are appended; a quote
// inside an unquoted field is text; an unclosed quoted field runs to the end.
// Rows end at CR LF, LF or CR outside quotes; a blank line is a row without
// fields. Reading stops after `max_rows` rows.
std::vector<QStringList> read_rows(const QString& text, std::size_t max_rows) {
    // StartRecord means nothing of the row has been read, StartField that a comma has just ended a
    // field. They treat characters alike but differ at a line end or the end of the text:
    // StartField still owes an empty field, StartRecord owes none.
    enum class State { StartRecord, StartField, InField, InQuoted, QuoteInQuoted };
    std::vector<QStringList> rows;
    QStringList row;
    QString field;
    State state = State::StartRecord;

    auto end_field = [&] {
        row.append(field);
        field.clear();
    };
    auto end_row = [&] {
        rows.push_back(row);
        row.clear();
    };

    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && rows.size() < max_rows) {
        const QChar c = text[i];
        const bool newline = c == QLatin1Char('\n') || c == QLatin1Char('\r');
        // A line break inside quotes skips this branch and reaches the switch, which appends it to
        // the field.
        if (newline && state != State::InQuoted) {
            // The line "a," ends in StartField and gives two fields, "a" and an empty one. A blank
            // line is still in StartRecord and gives a row with no fields.
            if (state != State::StartRecord) end_field();
            end_row();
            state = State::StartRecord;
            // CR LF is one line end.
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n')) ++i;
            ++i;
            continue;
        }
        switch (state) {
            case State::StartRecord:
            case State::StartField:
                if (c == QLatin1Char('"')) {
                    state = State::InQuoted;
                } else if (c == QLatin1Char(',')) {
                    end_field();
                    state = State::StartField;
                } else {
                    field.append(c);
                    state = State::InField;
                }
                break;
            case State::InField:
                if (c == QLatin1Char(',')) {
                    end_field();
                    state = State::StartField;
                } else {
                    field.append(c);
                }
                break;
            case State::InQuoted:
                if (c == QLatin1Char('"'))
                    state = State::QuoteInQuoted;
                else
                    field.append(c);
                break;
            // The last quote may have closed the field or been the first half of a doubled one;
            // the next character decides. For "a""b"c the second inner quote adds one quote and
            // returns to InQuoted, the quote after b closes the field, and c is appended unquoted,
            // giving a"bc.
            case State::QuoteInQuoted:
                if (c == QLatin1Char('"')) {
                    field.append(c);
                    state = State::InQuoted;
                } else if (c == QLatin1Char(',')) {
                    end_field();
                    state = State::StartField;
                } else {
                    field.append(c);
                    state = State::InField;
                }
                break;
        }
        ++i;
    }
    // Completes a last row that has no line end, including one cut off inside an open quote. Text
    // ending in a line break is back in StartRecord, so it gets no extra empty row.
    if (rows.size() < max_rows && state != State::StartRecord) {
        end_field();
        end_row();
    }
    return rows;
}

// ---- file search -----------------------------------------------------------

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Seconds since the epoch, with fractions; none when the file cannot be stat'ed.
std::optional<double> mtime_seconds(const QString& path) {
    // The error_code overload reports a file removed during the walk as an error instead of
    // throwing. Building the path from UTF-16 keeps non-ASCII names independent of the platform's
    // narrow encoding.
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(std::filesystem::path(path.toStdU16String()), ec);
    if (ec) return std::nullopt;
    using namespace std::chrono;
    // file_clock may count from another epoch than system_clock, so the time is converted before
    // it can be compared with now_seconds.
    const auto sys = file_clock::to_sys(t);
    return duration<double>(sys.time_since_epoch()).count();
}

// The suffix must already be lower-case, since only the file name is folded here.
bool name_ends_with(const QString& path, const QString& lower_suffix) {
    return support::py_lower(support::path_name(path)).endsWith(lower_suffix);
}

// Every entry below `dir` (any depth, hidden ones too) whose name ends with
// `lower_suffix` regardless of letter case, as "dir/relative/path". Links to
// folders are not followed, so a loop of links cannot trap the walk.
template <class Visit>
void walk(const QString& dir, const QString& lower_suffix, Visit&& visit) {
    const QFileInfo root(dir);
    if (!root.exists() || !root.isDir()) return;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (name_ends_with(path, lower_suffix)) visit(path);
    }
}

// A file that passed the age check. The path is the one the walk produced, not the canonical form
// used to detect duplicates.
struct Candidate {
    double mtime;
    QString path;
};

// Anchored at the end of the stem, so "run_case12_results" captures "12" but
// "run_case12_results_old" does not match. With the Unicode option, \d also accepts decimal digits
// of other scripts.
const QRegularExpression CASE_STEM(QStringLiteral(R"(_case(\d+)_results$)"),
                                   QRegularExpression::CaseInsensitiveOption |
                                       QRegularExpression::UseUnicodePropertiesOption);

// The digits are copied as text, so leading zeros survive: "x_case03_results" becomes "Case 03".
QString case_label(const QString& path) {
    const QString stem = support::path_stem(path);
    const auto m = CASE_STEM.match(stem);
    if (m.hasMatch()) return QStringLiteral("Case ") + m.captured(1);
    return stem;
}

}  // namespace

CaseFields parse_csv(const QString& csv_path) {
    CaseFields out;
    const QFileInfo info(csv_path);
    if (csv_path.isEmpty() || info.isDir()) return out;
    QFile file(csv_path);
    if (!file.open(QIODevice::ReadOnly)) return out;
    const QByteArray bytes = file.readAll();
    // readAll can return the bytes it got before a failure, so the error is checked afterwards and
    // a partly read file counts as unreadable.
    if (file.error() != QFileDevice::NoError) return out;

    // Undecodable bytes become U+FFFD; a leading byte-order mark stays in the text.
    const QString text = support::decode_utf8_replace(bytes);
    const auto rows = read_rows(text, 2);
    if (rows.size() < 2) return out;

    const QStringList& names = rows[0];
    const QStringList& values = rows[1];
    // Rows of unequal length are paired up to the shorter one: five headers over three values give
    // at most three fields.
    const qsizetype n = std::min(names.size(), values.size());
    for (qsizetype i = 0; i < n; ++i) {
        const QString name = support::py_strip(names[i]);
        if (name.isEmpty()) continue;
        out.set(name, support::py_strip(values[i]));
    }
    return out;
}

CaseFileList find_all_case_csvs(const QStringList& search_dirs, double max_age_seconds) {
    const double now = now_seconds();
    const QString suffix = QStringLiteral("_results.csv");

    // Overlapping search folders, or links to one file, can reach the same file several times. The
    // canonical path identifies it, and the path found first is the one kept, so the order of
    // search_dirs matters.
    QSet<QString> seen;
    std::vector<Candidate> kept;
    for (const QString& dir : search_dirs) {
        walk(dir, suffix, [&](const QString& path) {
            const QFileInfo info(path);
            QString canonical = info.canonicalFilePath();
            // canonicalFilePath is empty when the target does not exist, as for a dangling link.
            // The cleaned absolute path then serves as the key, so such entries do not all share
            // the empty text.
            if (canonical.isEmpty()) canonical = QDir::cleanPath(info.absoluteFilePath());
            if (seen.contains(canonical)) return;
            seen.insert(canonical);
            const auto mtime = mtime_seconds(path);
            if (!mtime) return;
            // A file dated in the future has a negative age and is kept.
            if (now - *mtime <= max_age_seconds) kept.push_back({*mtime, path});
        });
    }
    if (kept.empty()) return {};

    // The newest file names the run's folder; the first kept wins among equal times.
    const Candidate* newest = &kept.front();
    // The pointer into kept stays valid because nothing is added to kept after this point.
    for (const auto& c : kept)
        if (c.mtime > newest->mtime) newest = &c;
    const QString run_folder = support::path_parent(newest->path);

    CaseFileList out;
    // Files in subfolders of the run folder are left out, since their parent differs. Files in the
    // folder that were too old never entered kept, so leftovers of an earlier run beyond the age
    // limit do not appear.
    for (const auto& c : kept)
        if (support::path_parent(c.path) == run_folder) out.push_back({case_label(c.path), c.path});

    // Labels sort as text, by code point; equal labels keep their order.
    std::stable_sort(out.begin(), out.end(),
                     [](const CaseFile& a, const CaseFile& b) { return a.label.toUcs4() < b.label.toUcs4(); });
    return out;
}

std::optional<QString> find_newest_csv(const QStringList& search_dirs, double max_age_seconds) {
    const double now = now_seconds();
    std::vector<Candidate> candidates;
    // Appends to the shared candidates. A file reached twice is simply listed twice, which does no
    // harm because only the front entry is returned.
    auto collect = [&](const QString& suffix) {
        for (const QString& dir : search_dirs) {
            walk(dir, suffix, [&](const QString& path) {
                const auto mtime = mtime_seconds(path);
                if (!mtime) return;
                if (now - *mtime <= max_age_seconds) candidates.push_back({*mtime, path});
            });
        }
    };

    collect(QStringLiteral("_results.csv"));
    // The wider search runs only when no result file is recent enough. The name filter applies to
    // this pass alone, so a recent "config_results.csv" is still accepted by the first one.
    if (candidates.empty()) {
        collect(QStringLiteral(".csv"));
        std::erase_if(candidates, [](const Candidate& c) {
            const QString name = support::py_lower(support::path_name(c.path));
            return name.contains(QLatin1String("config")) || name.contains(QLatin1String("setting")) ||
                   name.contains(QLatin1String("template"));
        });
    }
    if (candidates.empty()) return std::nullopt;
    // Newest first. The sort is stable, so equal times keep the order of the search: earlier
    // folders in search_dirs win.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.mtime > b.mtime; });
    return candidates.front().path;
}

}  // namespace harlowen

#include "core/tolvane/settings_cache.h"

#include <QFile>
#include <QHash>

#include <memory>
#include <mutex>

#ifdef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <sys/stat.h>
#endif

#include "core/tolvane/reading.h"

namespace tolvane {

namespace {

// What tells one state of a file from another without reading it.
struct FileStamp {
    long long size = 0;
    long long mtime_ns = 0;
    long long ctime_ns = 0;
    unsigned long long inode = 0;
    unsigned long long device = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

std::optional<FileStamp> stamp_of(const QString& path) {
#ifdef _WIN32
    struct _stat64 st;
    if (_wstat64(reinterpret_cast<const wchar_t*>(path.utf16()), &st) != 0) return std::nullopt;
    return FileStamp{st.st_size, static_cast<long long>(st.st_mtime) * 1000000000LL,
                     static_cast<long long>(st.st_ctime) * 1000000000LL, st.st_ino, st.st_dev};
#else
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp{static_cast<long long>(st.st_size),
                     static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                     static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec,
                     static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_dev)};
#endif
}

struct Entry {
    FileStamp stamp;
    std::optional<XlsxSheet> sheet;
    unsigned long long last_use = 0;
};

// A few workbooks are kept: the one chosen, and those the runs and the remote
// side read beside it.
constexpr qsizetype kMaxEntries = 16;

struct Cache {
    std::mutex lock;
    QHash<QString, Entry> entries;
    unsigned long long clock = 0;
};

Cache& cache() {
    static Cache c;
    return c;
}

// The sheet, or none when the workbook has none of that name; `opened` tells
// whether the workbook could be opened at all.
std::optional<XlsxSheet> read_from_file(const QString& xlsx_path, bool& opened) {
    std::unique_ptr<XlsxWorkbook> wb;
    try {
        wb = std::make_unique<XlsxWorkbook>(xlsx_path, ReadMode::CachedValues);
    } catch (const std::exception&) {
        opened = false;
        return std::nullopt;  // no workbook to read
    }
    opened = true;
    if (!wb->has_sheet(COM_SETTINGS_SHEET)) return std::nullopt;
    XlsxSheet ws = wb->sheet(COM_SETTINGS_SHEET);
    ws.last_row();  // reads the rows now, while the workbook is open
    return ws;
}

}  // namespace

std::optional<XlsxSheet> read_settings_sheet(const QString& xlsx_path) {
    // The file's state is taken before it is read: should it change meanwhile,
    // what was read is kept under the old state, which no later call matches.
    const std::optional<FileStamp> stamp = stamp_of(xlsx_path);
    Cache& c = cache();
    if (stamp) {
        std::lock_guard<std::mutex> guard(c.lock);
        const auto it = c.entries.find(xlsx_path);
        if (it != c.entries.end() && it->stamp == *stamp) {
            it->last_use = ++c.clock;
            return it->sheet;
        }
    }
    // A workbook that cannot be opened or read is not kept: the cause may pass
    // (a lock, a lack of handles), so it is tried anew each time.
    bool opened = false;
    std::optional<XlsxSheet> sheet = read_from_file(xlsx_path, opened);
    if (stamp && opened) {
        std::lock_guard<std::mutex> guard(c.lock);
        if (!c.entries.contains(xlsx_path) && c.entries.size() >= kMaxEntries) {
            auto oldest = c.entries.begin();
            for (auto it = c.entries.begin(); it != c.entries.end(); ++it)
                if (it->last_use < oldest->last_use) oldest = it;
            c.entries.erase(oldest);
        }
        c.entries.insert(xlsx_path, Entry{*stamp, sheet, ++c.clock});
    }
    return sheet;
}

void forget_settings_sheet(const QString& xlsx_path) {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    c.entries.remove(xlsx_path);
}

}  // namespace tolvane

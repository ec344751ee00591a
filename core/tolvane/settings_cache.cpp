#include "core/tolvane/settings_cache.h"

#include <QByteArray>
#include <QHash>

#include <memory>
#include <mutex>

#include "core/support/file_io.h"

namespace tolvane {

namespace {

// A state of a file is told by its bytes: the file is read anyway (to parse it
// on a miss), reading and comparing a small file costs far less than parsing
// it, and times and sizes alone cannot tell two writes within one clock tick
// apart.
struct Entry {
    QByteArray contents;  // shares its data with what was parsed
    std::shared_ptr<const SettingsSheetState> state;
    unsigned long long last_use = 0;
};

// A few workbooks are kept: the one chosen, and those the runs and the remote
// side read beside it.
constexpr qsizetype kMaxEntries = 16;

struct Cache {
    std::mutex lock;
    QHash<QString, Entry> entries;
    qsizetype bytes = 0;  // the contents of all entries
    unsigned long long clock = 0;

    void erase(QHash<QString, Entry>::iterator it) {
        bytes -= it->contents.size();
        entries.erase(it);
    }
    void erase_oldest() {
        auto oldest = entries.begin();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->last_use < oldest->last_use) oldest = it;
        erase(oldest);
    }
};

Cache& cache() {
    static Cache c;
    return c;
}

}  // namespace

const SettingsMap& SettingsSheetState::settings() const {
    std::call_once(settings_once_, [this] {
        if (sheet_) settings_ = scan_settings(*sheet_);
    });
    return settings_;
}

const std::vector<ComSettingRow>& SettingsSheetState::listing() const {
    std::call_once(listing_once_, [this] {
        if (sheet_) listing_ = scan_listing(*sheet_);
    });
    return listing_;
}

std::shared_ptr<const SettingsSheetState> read_settings_sheet(const QString& xlsx_path) {
    QByteArray bytes;
    try {
        bytes = support::read_file(xlsx_path);
    } catch (const std::exception&) {
        return nullptr;  // no workbook to read
    }
    const QByteArray contents = bytes;
    Cache& c = cache();
    {
        std::lock_guard<std::mutex> guard(c.lock);
        const auto it = c.entries.find(xlsx_path);
        if (it != c.entries.end()) {
            if (it->contents == contents) {
                it->last_use = ++c.clock;
                return it->state;
            }
            c.erase(it);  // what the file held before is of no further use
        }
    }

    std::optional<XlsxSheet> sheet;
    {
        std::unique_ptr<XlsxWorkbook> wb;
        try {
            wb = std::make_unique<XlsxWorkbook>(xlsx_path, std::move(bytes), ReadMode::CachedValues);
        } catch (const std::exception&) {
            return nullptr;  // no workbook in it; not kept, it is cheap to find out again
        }
        if (wb->has_sheet(COM_SETTINGS_SHEET)) {
            sheet = wb->sheet(COM_SETTINGS_SHEET);
            sheet->last_row();  // reads the rows now; an error there passes on and nothing is kept
        }
    }

    auto state = std::make_shared<const SettingsSheetState>(std::move(sheet));
    std::lock_guard<std::mutex> guard(c.lock);
    // Another thread may have kept a state of this path meanwhile: this one,
    // read last, takes its place.
    if (const auto it = c.entries.find(xlsx_path); it != c.entries.end()) c.erase(it);
    if (contents.size() > SETTINGS_CACHE_MAX_BYTES) return state;  // served, not kept
    while (!c.entries.isEmpty() &&
           (c.entries.size() >= kMaxEntries || c.bytes + contents.size() > SETTINGS_CACHE_MAX_BYTES))
        c.erase_oldest();
    c.entries.insert(xlsx_path, Entry{contents, state, ++c.clock});
    c.bytes += contents.size();
    return state;
}

void forget_settings_sheet(const QString& xlsx_path) {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    if (const auto it = c.entries.find(xlsx_path); it != c.entries.end()) c.erase(it);
}

qsizetype settings_cache_bytes() {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.bytes;
}

}  // namespace tolvane

/*
 * Reads an xlsx archive into a map of member names and bytes, lets callers patch single XML parts
 * as text, and writes the map back as a new archive. The package keeps the opened archive and the
 * members as read, so that writing can copy unchanged members in compressed form and compress the
 * others. A typical edit finds the settings sheet through the workbook's relationships, allocates
 * shared strings while building cells, completes the string table and then writes. The new archive
 * is built in memory and replaces the file last, so an error before that leaves the old workbook
 * in place.
 */
#include "core/tolvane/package_patch.h"

#include "core/support/utf8.h"

#include <zip.h>

#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/support/errors.h"
#include "core/support/file_io.h"
#include "core/support/paths.h"
#include "core/support/pyformat.h"
#include "core/support/pyparse.h"
#include "core/support/text.h"
#include "core/tolvane/compressed_member.h"
#include "core/tolvane/settings_cache.h"

namespace tolvane {

using support::InvalidValueError;
using support::raise_os_error;
using support::MissingKeyError;

const QString _NS_MAIN = QStringLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
const QString NS_OFFICE_RELATIONSHIPS =
    QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
const QString REL_TYPE_SHARED_STRINGS =
    QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings");
const QString CT_SHARED_STRINGS =
    QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml");
const QString XML_DECLARATION =
    QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)");

namespace {

// These part names are fixed, unlike that of the settings sheet, which find_settings_sheet looks
// up through the relationships.
const QString kSharedStrings = QStringLiteral("xl/sharedStrings.xml");
const QString kContentTypes = QStringLiteral("[Content_Types].xml");
const QString kWorkbook = QStringLiteral("xl/workbook.xml");
const QString kWorkbookRels = QStringLiteral("xl/_rels/workbook.xml.rels");

QRegularExpression rx(const QString& pattern, bool dot_all = false) {
    QRegularExpression re(pattern, dot_all ? QRegularExpression::DotMatchesEverythingOption
                                           : QRegularExpression::NoPatternOption);
    return re;
}

// Windows file names are UTF-16, and a narrow string would pass through the code page there.
// Elsewhere the path is handed over as UTF-8 bytes.
std::filesystem::path to_fs(const QString& p) {
#ifdef _WIN32
    return std::filesystem::path(p.toStdWString());
#else
    return std::filesystem::path(p.toStdString());
#endif
}


// Discarding frees the handle without writing anything. A handle that zip_close has already freed
// must be released from its owner first, or it would be freed twice.
struct ZipCloser {
    void operator()(zip_t* z) const {
        if (z) zip_discard(z);
    }
};

QString zip_error_text(zip_error_t* e) { return QString::fromUtf8(zip_error_strerror(e)); }

// Opens the archive held in `data` for reading; `data` must outlive the handle.
// Null with the libzip error code in `code` when it is no readable archive.
std::unique_ptr<zip_t, ZipCloser> open_archive(const QByteArray& data, int flags, int& code) {
    zip_error_t ze;
    zip_error_init(&ze);
    // The 0 tells libzip not to free the buffer, which still belongs to the caller's byte array.
    zip_source_t* src = zip_source_buffer_create(data.constData(), static_cast<zip_uint64_t>(data.size()), 0, &ze);
    if (!src) {
        const QString m = zip_error_text(&ze);
        zip_error_fini(&ze);
        throw support::OSError(m);
    }
    std::unique_ptr<zip_t, ZipCloser> za(zip_open_from_source(src, flags, &ze));
    code = za ? ZIP_ER_OK : zip_error_code_zip(&ze);
    // libzip takes over the source only when opening succeeds; after a failure it is still ours to
    // free.
    if (!za) zip_source_free(src);
    zip_error_fini(&ze);
    return za;
}

// A member's name as the package map holds it.
QString member_name(zip_t* za, zip_uint64_t index) {
    // With this flag libzip detects the name's encoding and hands it out as UTF-8, which the
    // conversion below relies on.
    const char* raw_name = zip_get_name(za, index, ZIP_FL_ENC_GUESS);
    if (!raw_name) throw InvalidValueError(QStringLiteral("Bad zip file: unreadable member name"));
    return QString::fromUtf8(raw_name);
}

}  // namespace

// Unpacks the members into memory. The zip handle reads straight from the bytes in
// package.archive, so these must stay unchanged for as long as the handle is used.
Package read_package(const QString& xlsx_path) {
    Package package;
    package.archive = support::read_file(xlsx_path);
    int code = ZIP_ER_OK;
    // ZIP_CHECKCONS makes libzip compare the archive's directory with its local headers and refuse
    // an archive where they disagree.
    std::unique_ptr<zip_t, ZipCloser> za = open_archive(package.archive, ZIP_RDONLY | ZIP_CHECKCONS, code);
    if (!za) {
        // These codes mean that the bytes do not form a readable archive; other codes are reported
        // with libzip's own text.
        if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS || code == ZIP_ER_EOF || code == ZIP_ER_SEEK ||
            code == ZIP_ER_READ)
            throw InvalidValueError(QStringLiteral("File is not a zip file"));
        zip_error_t e2;
        // The error object inside open_archive is gone by now, so the text is made again from the
        // code.
        zip_error_init_with_code(&e2, code);
        const QString m = zip_error_text(&e2);
        zip_error_fini(&e2);
        throw InvalidValueError(QStringLiteral("Bad zip file: ") + m);
    }

    MemberMap& contents = package.contents;
    const zip_int64_t n = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const QString name = member_name(za.get(), static_cast<zip_uint64_t>(i));
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0)
            throw InvalidValueError(QStringLiteral("Bad zip file: ") + zip_error_text(zip_get_error(za.get())));
        zip_file_t* zf = zip_fopen_index(za.get(), static_cast<zip_uint64_t>(i), 0);
        if (!zf)
            throw InvalidValueError(QStringLiteral("Bad zip file: %1: %2")
                                        .arg(support::repr_text(name), zip_error_text(zip_get_error(za.get()))));
        QByteArray bytes;
        // The declared size merely saves reallocations; how much is really taken is decided by the
        // reads below.
        if (st.valid & ZIP_STAT_SIZE) bytes.reserve(static_cast<qsizetype>(st.size));
        char buf[65536];
        for (;;) {
            // Returns the number of bytes, 0 at the end and a negative number on failure. libzip
            // compares the checksum when it reaches the end of the data, so damage can show up
            // after earlier reads have succeeded.
            const zip_int64_t got = zip_fread(zf, buf, sizeof buf);
            if (got < 0) {
                // Code and text belong to the file handle and must be fetched before it is closed.
                const int err = zip_error_code_zip(zip_file_get_error(zf));
                const QString m = zip_error_text(zip_file_get_error(zf));
                zip_fclose(zf);
                if (err == ZIP_ER_CRC)
                    throw InvalidValueError(QStringLiteral("Bad CRC-32 for file ") + support::repr_text(name));
                throw InvalidValueError(QStringLiteral("Bad zip file: %1: %2").arg(support::repr_text(name), m));
            }
            if (got == 0) break;
            bytes.append(buf, static_cast<qsizetype>(got));
        }
        zip_fclose(zf);
        // If a name occurs twice in the archive, the later entry wins. The index in write_package
        // follows the same rule, so bytes and entry still belong together.
        contents.insert_or_assign(name, bytes);
    }
    package.as_read = contents;  // shares the members' bytes
    package.opened = std::shared_ptr<zip_t>(za.release(), ZipCloser());
    // The handle stays open inside the package because write_package copies entries from it.
    return package;
}

// Builds the complete archive in memory before the file is touched. Changed, new and uncompressed
// members are deflated, the rest copied from the archive as read.
void write_package(const QString& xlsx_path, const Package& package) {
    // The archive as read, to copy unchanged members from.
    zip_t* const origin = package.opened.get();
    // Without an opened archive this stays empty, copyable finds nothing and the members are
    // compressed anew.
    QHash<QString, zip_uint64_t> origin_index;
    if (origin) {
        const zip_int64_t n = zip_get_num_entries(origin, 0);
        for (zip_int64_t i = 0; i < n; ++i)
            origin_index.insert(member_name(origin, static_cast<zip_uint64_t>(i)), static_cast<zip_uint64_t>(i));
    }
    // A member no step changed and that the archive holds DEFLATE-compressed is
    // copied as it is stored; the index of its entry in the archive, or none.
    auto copyable = [&](const QString& name, const QByteArray& bytes) -> std::optional<zip_uint64_t> {
        const QByteArray* before = package.as_read.find(name);
        const auto at = origin_index.constFind(name);
        if (!before || at == origin_index.constEnd()) return std::nullopt;
        // An untouched member still shares its buffer with as_read, so equal pointers settle the
        // matter without comparing the bytes. Different pointers need the comparison, because a
        // step may have stored the same content again.
        if (before->constData() != bytes.constData() && *before != bytes) return std::nullopt;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(origin, *at, 0, &st) != 0) return std::nullopt;
        // A member whose compression method is not known to be DEFLATE goes through deflate_member
        // instead of being copied.
        if (!(st.valid & ZIP_STAT_COMP_METHOD) || st.comp_method != ZIP_CM_DEFLATE) return std::nullopt;
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) return std::nullopt;
        return *at;
    };

    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &ze);
    if (!out) {
        const QString m = zip_error_text(&ze);
        zip_error_fini(&ze);
        throw support::OSError(m);
    }
    zip_source_keep(out);  // survives zip_close, which writes the archive into it
    // Gives back the reference taken by zip_source_keep on each way out. It is declared before za,
    // so on an exception the archive handle is discarded first.
    std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> out_guard(out, &zip_source_free);
    // ZIP_TRUNCATE starts from an empty archive, whatever the source holds.
    std::unique_ptr<zip_t, ZipCloser> za(zip_open_from_source(out, ZIP_TRUNCATE, &ze));
    if (!za) {
        const QString m = zip_error_text(&ze);
        zip_error_fini(&ze);
        throw support::OSError(m);
    }
    zip_error_fini(&ze);
    // Taken once, so that the members carry the same time.
    const time_t now = std::time(nullptr);
    for (const auto& [name, bytes] : package.contents) {
        const QByteArray utf8_name = name.toUtf8();
        zip_int64_t idx;
        // A name ending in a slash with no content is a directory entry. If it has content, it is
        // written like a file so that the bytes are not lost.
        if (name.endsWith(QLatin1Char('/')) && bytes.isEmpty()) {
            idx = zip_dir_add(za.get(), utf8_name.constData(), ZIP_FL_ENC_UTF_8);
        } else if (const std::optional<zip_uint64_t> from = copyable(name, bytes)) {
            // Start 0 and length -1 take the whole entry, which libzip then passes on without
            // recompressing. The data is read during zip_close, so the origin archive must stay
            // open until then.
            zip_source_t* s = zip_source_zip(za.get(), origin, *from, 0, 0, -1);
            if (!s) throw support::OSError(zip_error_text(zip_get_error(za.get())));
            idx = zip_file_add(za.get(), utf8_name.constData(), s, ZIP_FL_ENC_UTF_8);
            // The archive owns the source once it has been added; after a failed add it must be
            // freed here.
            if (idx < 0) zip_source_free(s);
        } else {
            zip_source_t* s = compressed_member_source(za.get(), deflate_member(bytes));
            if (!s) throw support::OSError(zip_error_text(zip_get_error(za.get())));
            idx = zip_file_add(za.get(), utf8_name.constData(), s, ZIP_FL_ENC_UTF_8);
            if (idx < 0) zip_source_free(s);
        }
        if (idx < 0) throw support::OSError(zip_error_text(zip_get_error(za.get())));
        zip_file_set_mtime(za.get(), static_cast<zip_uint64_t>(idx), now, 0);
    }
    // The members are really written here. On failure the handle remains valid and its owner
    // discards it; on success libzip has freed it, hence the release that follows.
    if (zip_close(za.get()) != 0) throw support::OSError(zip_error_text(zip_get_error(za.get())));
    za.release();

    // Fetch the archive's bytes from the buffer source.
    if (zip_source_open(out) != 0) throw support::OSError(zip_error_text(zip_source_error(out)));
    zip_stat_t st;
    zip_stat_init(&st);
    // The size must be known, since the buffer is allocated in one piece and filled by one read.
    if (zip_source_stat(out, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        zip_source_close(out);
        throw support::OSError(QStringLiteral("cannot size the new archive"));
    }
    QByteArray archive(static_cast<qsizetype>(st.size), Qt::Uninitialized);
    const zip_int64_t got = zip_source_read(out, archive.data(), st.size);
    zip_source_close(out);
    // A short read would leave the tail of the uninitialized buffer undefined, so it counts as an
    // error.
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size)
        throw support::OSError(QStringLiteral("cannot read the new archive"));

    // The new file replaces the workbook only once all of it is on the disk.
    support::replace_file(xlsx_path, archive);
    // Stands after the replacement, so it is skipped when an exception has kept the old file in
    // place.
    forget_settings_sheet(xlsx_path);
}

// For callers that have just a member map: with no opened archive to copy from, the members are
// compressed from their bytes.
void write_package(const QString& xlsx_path, const MemberMap& contents) {
    Package package;
    package.contents = contents;
    write_package(xlsx_path, package);
}

QString decode_utf8(const QByteArray& bytes) {
    // Bad bytes are refused instead of decoded, because fromUtf8 would put replacement characters
    // in their place and a later write would store those in the workbook.
    if (const auto err = support::first_utf8_error(bytes)) {
        const auto byte = static_cast<unsigned char>(bytes[err->position]);
        throw InvalidValueError(QStringLiteral("'utf-8' codec can't decode byte 0x%1 in position %2: %3")
                                    .arg(QString::number(byte, 16).rightJustified(2, QLatin1Char('0')))
                                    .arg(err->position)
                                    .arg(QLatin1String(err->reason)));
    }
    // QString::fromUtf8 drops a leading byte-order mark; it is kept as a
    // character so that the part is stored back with it.
    if (bytes.startsWith("\xEF\xBB\xBF")) return QChar(0xFEFF) + QString::fromUtf8(bytes.mid(3));
    return QString::fromUtf8(bytes);
}

// The two failures differ in type: a missing member raises MissingKeyError, one with bad bytes
// InvalidValueError.
QString decode_member(const MemberMap& contents, const QString& name) {
    const QByteArray* bytes = contents.find(name);
    if (!bytes) throw MissingKeyError(support::repr_text(name));
    return decode_utf8(*bytes);
}

namespace {

// The two patterns that find the target of the relationship `id` (the id before
// the target, and after it), compiled once for each id: compiling a pattern
// costs more than the search in a relationships part.
std::pair<QRegularExpression, QRegularExpression> relationship_patterns(const QString& rel_id) {
    static std::mutex lock;
    static QHash<QString, std::pair<QRegularExpression, QRegularExpression>> compiled;
    // The table is shared by all threads. The lock is held until the pair has been copied for the
    // caller, so no reference into the table leaves the function.
    std::lock_guard<std::mutex> guard(lock);
    auto it = compiled.find(rel_id);
    if (it == compiled.end()) {
        // The id is escaped to be matched literally, and the quotes around it in the patterns keep
        // rId1 from finding rId12.
        const QString id = QRegularExpression::escape(rel_id);
        it = compiled.insert(
            rel_id,
            {rx(QStringLiteral(R"re(<Relationship\b[^>]*?\bId=")re") + id + QStringLiteral(R"re("[^>]*?\bTarget="([^"]+)")re")),
             rx(QStringLiteral(R"re(<Relationship\b[^>]*?\bTarget="([^"]+)"[^>]*?\bId=")re") + id + QStringLiteral("\""))});
    }
    return *it;  // copies share the compiled pattern
}

}  // namespace

// Follows the chain from the sheet name to its relationship id in the workbook, and from that id
// to the target in the relationships part. With require_member false the member may be absent from
// the map, and the caller's decode_member reports it.
SettingsSheet find_settings_sheet(const MemberMap& contents, bool require_member) {
    const QString workbook = decode_member(contents, kWorkbook);
    static const QRegularExpression name_first =
        rx(QStringLiteral(R"re(<sheet\b[^>]*?\bname="COM_Settings"[^>]*?\br:id="(rId\d+)")re"));
    static const QRegularExpression id_first =
        rx(QStringLiteral(R"re(<sheet\b[^>]*?\br:id="(rId\d+)"[^>]*?\bname="COM_Settings")re"));
    QRegularExpressionMatch m = name_first.match(workbook);
    // XML leaves the order of attributes free, so the search is repeated with the id before the
    // name.
    if (!m.hasMatch()) m = id_first.match(workbook);
    if (!m.hasMatch()) throw InvalidValueError(QStringLiteral("COM_Settings 工作表未在 workbook.xml 中声明"));
    SettingsSheet sheet;
    sheet.rel_id = m.captured(1);
    {
        const qsizetype start = m.capturedStart(0);
        // The search for sheetId stops at the end of this tag, so that the number of a following
        // sheet is not picked up. Without the attribute sheet_id stays empty, which
        // drop_calc_chain_cells treats as matching each sheet.
        qsizetype end = workbook.indexOf(QLatin1Char('>'), start);
        if (end < 0) end = workbook.size();
        static const QRegularExpression sheet_id = rx(QStringLiteral(R"re(\bsheetId="(\d+)")re"));
        const auto sm = sheet_id.match(QStringView(workbook).mid(start, end - start));
        if (sm.hasMatch()) sheet.sheet_id = sm.captured(1);
    }

    const QString rels = decode_member(contents, kWorkbookRels);
    const auto [rel_id_first, rel_target_first] = relationship_patterns(sheet.rel_id);
    QRegularExpressionMatch r = rel_id_first.match(rels);
    if (!r.hasMatch()) r = rel_target_first.match(rels);
    if (!r.hasMatch())
        throw InvalidValueError(QStringLiteral("COM_Settings 关系 ") + sheet.rel_id + QStringLiteral(" 未找到"));
    QString target = r.captured(1);
    // A target with a leading slash counts from the package root, another one from the folder of
    // the workbook part. Both "/xl/worksheets/sheet1.xml" and "worksheets/sheet1.xml" give
    // "xl/worksheets/sheet1.xml".
    if (target.startsWith(QLatin1Char('/'))) {
        qsizetype k = 0;
        while (k < target.size() && target[k] == QLatin1Char('/')) ++k;
        sheet.member = target.mid(k);
    } else {
        sheet.member = QStringLiteral("xl/") + target;
    }
    if (require_member && !contents.contains(sheet.member))
        throw InvalidValueError(QStringLiteral("工作表文件 ") + sheet.member + QStringLiteral(" 不在 xlsx 中"));
    return sheet;
}

namespace {

// Counts start tags by their first three characters. End tags do not match, since a slash follows
// their bracket.
qsizetype count_si_items(const QString& table) {
    qsizetype count = 0;
    qsizetype pos = 0;
    const QStringView view(table);
    while ((pos = view.indexOf(QLatin1String("<si"), pos)) >= 0) {
        pos += 3;
        if (pos >= view.size()) {
            ++count;
            break;
        }
        const QChar next = view[pos];
        // A letter, digit or underscore after "si" means a longer element name, which is not an
        // item. A bracket, a slash or a space ends the name, so self-closing items count too.
        if (!(next.isLetterOrNumber() || next == QLatin1Char('_'))) ++count;
    }
    return count;
}

// The marker itself is kept behind the addition; a text without the marker stays as it is.
void insert_before_every(QString& text, const QString& marker, const QString& addition) {
    text.replace(marker, addition + marker);
}

}  // namespace

// Takes its own copy of the table, and complete() writes from that copy. A change made to the part
// in between would be overwritten.
SharedStringsQueue::SharedStringsQueue(const MemberMap& contents) {
    if (contents.contains(kSharedStrings)) table_ = decode_member(contents, kSharedStrings);
    // New entries are appended after the items that are really there, so the
    // base is their count; a stale uniqueCount would point cells at wrong texts.
    base_ = table_.isEmpty() ? 0 : static_cast<int>(count_si_items(table_));
}

// With 10 items in the table, the first call returns 10 and the next 11. Equal texts are not
// merged: each call queues an item of its own.
int SharedStringsQueue::alloc(const QString& s) {
    const int idx = base_ + static_cast<int>(queue_.size());
    queue_.append(s);
    return idx;
}

void SharedStringsQueue::complete(MemberMap& contents) const {
    // Without queued texts the map is not touched, so the existing part keeps its bytes.
    if (queue_.isEmpty()) return;
    // The number of items after appending: 10 present and 2 queued give 12.
    const QString n = QString::number(base_ + queue_.size());
    QString appended;
    for (const QString& s : queue_) appended += shared_string_item(s);

    if (!table_.isEmpty()) {
        QString text = table_;
        // The look-behind refuses a count that is the tail of a longer or prefixed attribute name.
        static const QRegularExpression count_attr = rx(QStringLiteral(R"re((?<![\w:.-])count="\d+")re"));
        static const QRegularExpression unique_attr = rx(QStringLiteral(R"re(uniqueCount="\d+")re"));
        auto m = count_attr.match(text);
        if (m.hasMatch()) text.replace(m.capturedStart(), m.capturedLength(), QStringLiteral("count=\"") + n + '"');
        m = unique_attr.match(text);
        if (m.hasMatch())
            text.replace(m.capturedStart(), m.capturedLength(), QStringLiteral("uniqueCount=\"") + n + '"');
        if (text.contains(QLatin1String("</sst>"))) {
            insert_before_every(text, QStringLiteral("</sst>"), appended);
        } else {
            // An empty table written as one self-closing element.
            static const QRegularExpression empty_sst = rx(QStringLiteral(R"re(<sst\b([^>]*?)\s*/>)re"));
            const auto e = empty_sst.match(text);
            if (!e.hasMatch())
                throw InvalidValueError(QStringLiteral("sharedStrings.xml 无 </sst> 标签"));
            // The attributes are carried over, and the element is opened to take the new items.
            text.replace(e.capturedStart(), e.capturedLength(),
                         QStringLiteral("<sst") + e.captured(1) + '>' + appended + QStringLiteral("</sst>"));
        }
        contents.insert_or_assign(kSharedStrings, text.toUtf8());
        return;
    }

    // The workbook has no table yet, so base_ is 0 and the queued texts make up the whole of it. A
    // new part must also be registered with a content type and a relationship, or readers would
    // not find it.
    const QString table = XML_DECLARATION + QLatin1Char('\n') + QStringLiteral("<sst xmlns=\"") + _NS_MAIN +
                          QStringLiteral("\" count=\"") + n + QStringLiteral("\" uniqueCount=\"") + n +
                          QStringLiteral("\">") + appended + QStringLiteral("</sst>");
    // Read both registration parts before anything is stored, so that a missing
    // one leaves the member map as it was.
    QString types = decode_member(contents, kContentTypes);
    QString rels = decode_member(contents, kWorkbookRels);
    contents.insert_or_assign(kSharedStrings, table.toUtf8());
    // A part that already names the table is left as it is, which avoids a second registration.
    if (!types.contains(QLatin1String("sharedStrings.xml"))) {
        insert_before_every(types, QStringLiteral("</Types>"),
                            QStringLiteral("<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"") +
                                CT_SHARED_STRINGS + QStringLiteral("\"/>"));
        contents.insert_or_assign(kContentTypes, types.toUtf8());
    }
    if (!rels.contains(QLatin1String("sharedStrings.xml"))) {
        static const QRegularExpression ids = rx(QStringLiteral(R"re(Id="rId(\d+)")re"));
        // The new id is one above the highest in use: rId1 and rId3 lead to rId4, and with no such
        // ids the result is rId1.
        long long top = 0;
        for (auto it = ids.globalMatch(rels); it.hasNext();) top = std::max(top, it.next().captured(1).toLongLong());
        insert_before_every(rels, QStringLiteral("</Relationships>"),
                            QStringLiteral("<Relationship Id=\"rId") + QString::number(top + 1) +
                                QStringLiteral("\" Type=\"") + REL_TYPE_SHARED_STRINGS +
                                QStringLiteral("\" Target=\"sharedStrings.xml\"/>"));
        contents.insert_or_assign(kWorkbookRels, rels.toUtf8());
    }
}

QString escape_text(const QString& s) {
    QString out = s;
    // The ampersand must come first; otherwise the one in "&lt;" would be escaped again and the
    // reader would show "&lt;" instead of "<".
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return out;
}

QString space_attr(const QString& s) {
    // Without this attribute a reader may drop whitespace at the ends of the text. "a b" needs
    // none, " a" does, and so does a text with a line feed inside.
    if (support::py_strip(s) != s || s.contains(QLatin1Char('\n'))) return QStringLiteral(" xml:space=\"preserve\"");
    return {};
}

QString shared_string_item(const QString& s) {
    // A literal carriage return would read back as a line feed: it is written
    // as a character reference, so that the text reads as it was given.
    QString escaped = escape_text(s);
    // This has to follow escape_text, which would turn the ampersand of the reference into
    // "&amp;".
    escaped.replace(QLatin1Char('\r'), QLatin1String("&#13;"));
    return QStringLiteral("<si><t") + space_attr(s) + '>' + escaped + QStringLiteral("</t></si>");
}

// No result means that the caller should store the value as text. Otherwise the text is made from
// the parsed double, so a spelling such as the last zero of "1.50" is not carried over from the
// input.
std::optional<QString> encode_number(const QString& value) {
    if (support::is_int_text(value, false)) {
        // Adding 0.0 turns the -0.0 of "-0" into 0.0: an integer has no sign of zero.
        return support::number_text(support::parse_int_to_double(value, false) + 0.0);
    }
    if (support::is_float_text(value, support::kPlainDecimal)) {
        const double d = support::parse_float(value, support::kPlainDecimal);
        // A cell cannot hold an infinity; "1e999" stays the text it was given as.
        if (!std::isfinite(d)) return std::nullopt;
        return support::number_text(d);
    }
    return std::nullopt;
}

// Column numbers start at 1 and the letters have no zero digit, hence the subtraction in each
// round. For 28: 27 % 26 = 1 gives B, 27 / 26 = 1 goes on and gives A, so the result is AB. Zero
// or less gives an empty text.
QString _col_letter(int col) {
    QString out;
    while (col > 0) {
        col -= 1;
        out.prepend(QChar(65 + col % 26));
        col /= 26;
    }
    return out;
}

int letter_to_index(const QString& letters) {
    int n = 0;
    // The reverse of _col_letter, with A counting as 1 since its code is 65: AB gives 1 * 26 + 2 =
    // 28. The argument must consist of the letters A to Z in either case; other characters would
    // give meaningless numbers.
    for (QChar c : letters.toUpper()) n = n * 26 + (c.unicode() - 64);
    return n;
}

// Returns the first character that XML 1.0 does not allow: control characters below 0x20 except
// tab, line feed and carriage return, the two noncharacters FFFE and FFFF, and surrogates without
// a partner.
std::optional<char32_t> xml_forbidden_char(const QString& s) {
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i].unicode();
        if (c < 0x20) {
            if (c != 0x09 && c != 0x0A && c != 0x0D) return c;
        } else if (c == 0xFFFE || c == 0xFFFF) {
            return c;
        } else if (QChar::isHighSurrogate(c)) {
            if (i + 1 < n && QChar::isLowSurrogate(s[i + 1].unicode())) {
                // Steps over the second half of a valid pair, which would otherwise be reported as
                // a lone low surrogate in the next round.
                ++i;
            } else {
                return c;
            }
        } else if (QChar::isLowSurrogate(c)) {
            return c;
        }
    }
    return std::nullopt;
}

QString char_repr(char32_t c) {
    // A lone surrogate lands here and is kept as a single code unit. A code point from 0x10000 up
    // needs two units and takes the line below.
    if (c < 0x10000) return support::repr_text(QString(QChar(static_cast<char16_t>(c))));
    return support::repr_text(QString::fromUcs4(&c, 1));
}

QString backup_path_for(const QString& xlsx_path) {
    return support::path_with_suffix(xlsx_path, QStringLiteral(".xlsx.bak"));
}

std::optional<QString> make_backup(const QString& xlsx_path) {
    // Beside the file that the write changes, the one a link leads to.
    const QString bak = backup_path_for(support::write_target(xlsx_path));
    // Anything at the backup path, a dangling link included, is left alone.
    std::error_code ec;
    // symlink_status looks at the link itself, not at its target. Because ec is passed, a failed
    // look-up does not throw; it counts as nothing found, and the copy is attempted. An empty
    // result tells the caller that no new backup was made.
    if (std::filesystem::exists(std::filesystem::symlink_status(to_fs(bak), ec))) return std::nullopt;
    support::copy_file_new(xlsx_path, bak);
    return bak;
}

// Removes the entries of the given cells from the calculation chain, which lists the cells that
// hold formulas. A workbook without a chain, or a chain without these cells, is left as it is.
void drop_calc_chain_cells(MemberMap& contents, const SettingsSheet& sheet, const QStringList& refs) {
    if (refs.isEmpty()) return;
    // The chain's member, by the workbook's relationship of the calcChain type.
    const QByteArray* rels_bytes = contents.find(kWorkbookRels);
    if (!rels_bytes) return;
    QString rels = decode_utf8(*rels_bytes);
    static const QRegularExpression rel_elem = rx(QStringLiteral(R"re(<Relationship\b[^>]*?(?:/>|>\s*</Relationship>))re"));
    static const QRegularExpression type_attr = rx(QStringLiteral(R"re(\bType="[^"]*/calcChain")re"));
    static const QRegularExpression target_attr = rx(QStringLiteral(R"re(\bTarget="([^"]+)")re"));
    QString member;
    qsizetype rel_start = -1, rel_len = 0;
    for (auto it = rel_elem.globalMatch(rels); it.hasNext();) {
        const auto m = it.next();
        const QString elem = m.captured(0);
        // The chain is recognized by the end of its relationship type, so its file name does not
        // matter.
        if (!type_attr.match(elem).hasMatch()) continue;
        const auto t = target_attr.match(elem);
        if (!t.hasMatch()) continue;
        QString target = t.captured(1);
        if (target.startsWith(QLatin1Char('/'))) {
            while (target.startsWith(QLatin1Char('/'))) target.remove(0, 1);
            member = target;
        } else {
            member = QStringLiteral("xl/") + target;
        }
        // The position is remembered for removing the element at the end; rels must not be changed
        // before that.
        rel_start = m.capturedStart();
        rel_len = m.capturedLength();
        break;
    }
    if (member.isEmpty() || !contents.contains(member)) return;
    const QString chain = decode_member(contents, member);

    // The word boundary after the c keeps the root element calcChain from matching as an entry.
    static const QRegularExpression entry = rx(QStringLiteral(R"re(<c\b([^>]*?)(?:/>|>\s*</c>))re"));
    static const QRegularExpression r_attr = rx(QStringLiteral(R"re(\br="([^"]*)")re"));
    static const QRegularExpression i_attr = rx(QStringLiteral(R"re(\bi="(\d+)")re"));
    QString out;
    qsizetype last = 0;
    QString effective_i;      // the sheet id the current entry belongs to
    QString kept_i;           // the sheet id of the last kept entry
    bool any_kept = false, any_removed = false;
    for (auto it = entry.globalMatch(chain); it.hasNext();) {
        const auto m = it.next();
        const QString attrs = m.captured(1);
        const auto im = i_attr.match(attrs);
        // An entry without i belongs to the sheet of the entry before it, so the last value seen
        // is carried on, also across removed entries.
        if (im.hasMatch()) effective_i = im.captured(1);
        const QString ref = r_attr.match(attrs).captured(1);
        // With no sheet id known, the reference alone decides, whichever sheet the entry belongs
        // to.
        const bool same_sheet = sheet.sheet_id.isEmpty() || effective_i == sheet.sheet_id;
        // Text between two entries is copied even when the entry itself is dropped, so the root
        // tag and the line breaks survive.
        out += QStringView(chain).mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        if (same_sheet && refs.contains(ref)) {
            any_removed = true;
            continue;
        }
        QString kept = m.captured(0);
        // An entry without i inherits it from the entry before; when that one was
        // removed, the inherited id must now be written out.
        if (!im.hasMatch() && !effective_i.isEmpty() && (!any_kept || kept_i != effective_i) && any_removed)
            kept.insert(m.capturedEnd(1) - m.capturedStart(), QStringLiteral(" i=\"") + effective_i + '"');
        out += kept;
        kept_i = effective_i;
        any_kept = true;
    }
    // Nothing matched, so the rebuilt text is dropped and the stored part keeps its bytes.
    if (!any_removed) return;
    out += QStringView(chain).mid(last);
    if (any_kept) {
        contents.insert_or_assign(member, out.toUtf8());
        return;
    }
    // An empty chain is not allowed: the part, its relationship and its
    // content-type override go.
    contents.erase(member);
    // The offsets still fit, because rels has not changed since the relationship was found.
    rels.remove(rel_start, rel_len);
    contents.insert_or_assign(kWorkbookRels, rels.toUtf8());
    if (const QByteArray* types_bytes = contents.find(kContentTypes)) {
        QString types = decode_utf8(*types_bytes);
        // Part names in the content types start with a slash, which the member names in the map
        // lack, so the pattern adds it.
        const QRegularExpression over = rx(QStringLiteral(R"re(<Override\b[^>]*?\bPartName="/)re") +
                                           QRegularExpression::escape(member) +
                                           QStringLiteral(R"re("[^>]*?(?:/>|>\s*</Override>))re"));
        const QString before = types;
        types.remove(over);
        // Stored just when something was removed, so an unchanged part keeps its shared buffer and
        // write_package can recognize it by the pointer.
        if (types != before) contents.insert_or_assign(kContentTypes, types.toUtf8());
    }
}

}  // namespace tolvane

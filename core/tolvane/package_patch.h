#pragma once
// Editing of the workbook's zip package as text: reading every member into
// memory, finding the settings sheet's part, the shared-strings table and its
// registration, value encoding, the backup copy, and writing the package anew
// beside the original before it replaces it. The writers of writing.h are built
// on these pieces; tests use them directly.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>

#include "core/support/ordered_map.h"
#include "core/tolvane/writing.h"

struct zip;  // libzip's archive handle

namespace tolvane {

// Member name -> member bytes, in the archive's member order.
using MemberMap = support::OrderedMap<QString, QByteArray>;

// The SpreadsheetML main namespace (transitional) and the other package
// identifiers the writers put into parts.
extern const QString _NS_MAIN;
extern const QString NS_OFFICE_RELATIONSHIPS;
extern const QString REL_TYPE_SHARED_STRINGS;
extern const QString CT_SHARED_STRINGS;
extern const QString XML_DECLARATION;  // without the line feed

// The package as read: every member, decompressed, in archive order, and the
// archive the members came from. The writers edit `contents`; `as_read` keeps
// the members as they were read (sharing their bytes), so that the write can
// tell which members no step changed.
struct Package {
    MemberMap contents;
    MemberMap as_read;
    QByteArray archive;           // the file's bytes
    std::shared_ptr<zip> opened;  // `archive` open, to copy members from
};

// Reads every member, decompressed, in archive order. Throws FileNotFoundError,
// PermissionError, OSError, or InvalidValueError for a file that is no zip
// archive or whose member fails its checksum.
Package read_package(const QString& xlsx_path);

// Writes the package's members, in map order, as a new archive, every member
// DEFLATE-compressed: a member that no step changed and that the archive read
// holds DEFLATE-compressed is copied as it is stored there; every other member
// (changed, new, or stored uncompressed) is compressed anew, at the best level
// as libzip's own compression does (deflate_member). The new archive replaces `xlsx_path` only once it is completely on
// the disk (support::replace_file); on any failure the workbook keeps its bytes.
void write_package(const QString& xlsx_path, const Package& package);
// The same for members that come from no archive: all are compressed anew.
void write_package(const QString& xlsx_path, const MemberMap& contents);

// The member's bytes decoded from UTF-8 (a byte-order mark stays a character).
// MissingKeyError naming the member when it is absent; InvalidValueError on bytes
// that are not UTF-8.
QString decode_member(const MemberMap& contents, const QString& name);
QString decode_utf8(const QByteArray& bytes);

// Where the "COM_Settings" sheet lives in the package.
struct SettingsSheet {
    QString rel_id;    // "rId3"
    QString member;    // "xl/worksheets/sheet1.xml"
    QString sheet_id;  // its sheetId attribute, "" when absent
};
// With `require_member`, a member name the package lacks is an InvalidValueError
// ("工作表文件 … 不在 xlsx 中"); without it the caller finds out when it reads.
SettingsSheet find_settings_sheet(const MemberMap& contents, bool require_member);

// The texts queued for the shared-strings table during one operation.
class SharedStringsQueue {
public:
    // Reads the table's base: the number of <si> items the part holds.
    explicit SharedStringsQueue(const MemberMap& contents);
    // The index the text gets: base + number of texts queued before it.
    int alloc(const QString& s);
    int base() const { return base_; }
    const QStringList& queued() const { return queue_; }
    // Appends the queued texts to the table (creating and registering the part
    // when the package has none). Does nothing when no text was queued.
    void complete(MemberMap& contents) const;

private:
    QString table_;
    int base_ = 0;
    QStringList queue_;
};

// "&" "<" ">" and the double quote as entities, in that order.
QString escape_text(const QString& s);
// ' xml:space="preserve"' when the text has white space at an end or a line feed.
QString space_attr(const QString& s);
// <si><t…>escaped</t></si>, a carriage return as "&#13;" so that it reads back
// as itself.
QString shared_string_item(const QString& s);

// The number text a value is written with, or none when the value is text.
// Integers first (digits with an optional sign), then decimal floating point; a
// text that reads as an infinity or NaN stays text. OverflowError for an integer
// text beyond the double range.
std::optional<QString> encode_number(const QString& value);

// Column letters of a 1-based column number (1 -> A, 27 -> AA); "" for 0 or less.
QString _col_letter(int col);
// The 1-based column number of column letters (case-insensitive).
int letter_to_index(const QString& letters);

// The first character of `s` that XML 1.0 does not allow in a document.
std::optional<char32_t> xml_forbidden_char(const QString& s);
// The quoted form of one character, as messages show it ('\x01').
QString char_repr(char32_t c);

// "<stem>.xlsx.bak" beside the workbook.
QString backup_path_for(const QString& xlsx_path);
// Copies the workbook with its modification time and permission bits to the
// backup path (that of the file a symbolic link leads to) when nothing exists
// there; returns the path when this call made it. File-system errors pass on,
// and a partial copy is removed.
std::optional<QString> make_backup(const QString& xlsx_path);

// Removes the calculation-chain entries of the given cells of the sheet; when
// the chain is left empty, removes the part with its relationship and its
// content-type override.
void drop_calc_chain_cells(MemberMap& contents, const SettingsSheet& sheet, const QStringList& refs);

}  // namespace tolvane

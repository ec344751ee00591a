#include "core/tolvane/write_check.h"

#include <QHash>
#include <optional>

#include "core/support/errors.h"
#include "core/support/pyformat.h"
#include "core/tolvane/reading.h"

namespace tolvane {

namespace {

const QString kSharedStrings = QStringLiteral("xl/sharedStrings.xml");

struct Value {
    CellKind kind = CellKind::Empty;
    QString text;
    bool operator==(const Value&) const = default;
};

// The cells holding a value, by position; a reference given twice keeps the
// later cell, as XlsxSheet::cell does.
using CellValues = QHash<quint64, Value>;

quint64 key(int row, int col) { return (static_cast<quint64>(static_cast<quint32>(row)) << 32) | static_cast<quint32>(col); }

QString ref_of(quint64 k) { return _col_letter(static_cast<int>(k & 0xFFFFFFFFu)) + QString::number(k >> 32); }

CellValues values_of(const std::vector<Row>& rows) {
    CellValues out;
    for (const Row& row : rows)
        for (const Cell& c : row.cells) {
            if (c.is_empty()) out.remove(key(c.row, c.col));
            else out.insert(key(c.row, c.col), Value{c.kind, c.text});
        }
    return out;
}

QString shown(const Value& v) { return v.kind == CellKind::Empty ? QStringLiteral("nothing") : support::repr_text(v.text); }

// The texts of the package's shared-strings table; an absent or empty member is
// no table, as the writers take it.
QStringList shared_strings_of(const MemberMap& contents) {
    const QByteArray* table = contents.find(kSharedStrings);
    if (!table || table->isEmpty()) return {};
    return read_shared_strings_part(kSharedStrings, *table);
}

[[noreturn]] void refuse(const QString& sheet, const QString& detail) {
    throw support::InvalidValueError(write_check_failure(sheet, detail));
}

// The package's shared strings, and its worksheet parts read with them; `when`
// says which package it is in a refusal.
class PackageCells {
public:
    PackageCells(const MemberMap& contents, const char* when) : contents_(contents), when_(when) {}
    std::vector<Row> rows(const QString& member, const QString& label) {
        try {
            const QByteArray* bytes = contents_.find(member);
            if (!bytes) throw XlsxError(QStringLiteral("workbook part missing: ") + member);
            if (!strings_) strings_ = shared_strings_of(contents_);
            return read_sheet_part(member, *bytes, *strings_);
        } catch (const support::Error& e) {
            refuse(label, QString::fromLatin1(when_) + e.message());
        }
    }

private:
    const MemberMap& contents_;
    const char* when_;
    std::optional<QStringList> strings_;
};

// Whether the two read the same cell by cell, in the same order: then every
// cell reads as before without a look-up (the common case of an edit that
// changes how cells are stored).
bool same_rows(const std::vector<Row>& a, const std::vector<Row>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t r = 0; r < a.size(); ++r) {
        if (a[r].number != b[r].number || a[r].cells.size() != b[r].cells.size()) return false;
        for (std::size_t c = 0; c < a[r].cells.size(); ++c) {
            const Cell& x = a[r].cells[c];
            const Cell& y = b[r].cells[c];
            if (x.col != y.col || x.kind != y.kind || x.text != y.text) return false;
        }
    }
    return true;
}

const char* const kBefore = "the sheet does not read before the write: ";
const char* const kAfter = "the edited sheet does not read: ";

// The first difference between the two sheets, outside the expected cells, or "".
QString first_difference(const CellValues& before, const CellValues& after, const QHash<quint64, Value>& expected) {
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        const Value now = after.value(it.key());
        if (it->kind == CellKind::Empty) {
            // Not written: the cell must have held nothing.
            const Value was = before.value(it.key());
            if (was.kind != CellKind::Empty)
                return QStringLiteral("cell %1 keeps %2 instead of the value written").arg(ref_of(it.key()), shown(was));
        }
        if (now != *it)
            return QStringLiteral("cell %1 reads %2 instead of %3").arg(ref_of(it.key()), shown(now), shown(*it));
    }
    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
        if (expected.contains(it.key())) continue;
        const Value now = after.value(it.key());
        if (now != *it)
            return QStringLiteral("cell %1 reads %2 instead of %3").arg(ref_of(it.key()), shown(now), shown(*it));
    }
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        if (!expected.contains(it.key()) && !before.contains(it.key()))
            return QStringLiteral("cell %1 reads %2 instead of nothing").arg(ref_of(it.key()), shown(*it));
    }
    return {};
}

}  // namespace

QString write_check_failure(const QString& sheet, const QString& detail) {
    return QStringLiteral("工作表 ") + sheet + QStringLiteral(" 写入后读回不符，xlsx 未改动: ") + detail;
}

ExpectedCell expected_value(int row, int col, const std::optional<QString>& number, const QString& value) {
    return number ? ExpectedCell{row, col, CellKind::Double, *number} : ExpectedCell{row, col, CellKind::Text, value};
}

void check_settings_sheet_write(const MemberMap& before, const MemberMap& after, const QString& sheet_member,
                                const std::vector<ExpectedCell>& written) {
    const CellValues was = values_of(PackageCells(before, kBefore).rows(sheet_member, COM_SETTINGS_SHEET));
    const CellValues now = values_of(PackageCells(after, kAfter).rows(sheet_member, COM_SETTINGS_SHEET));
    QHash<quint64, Value> expected;
    for (const ExpectedCell& c : written) expected.insert(key(c.row, c.col), Value{c.kind, c.text});
    const QString difference = first_difference(was, now, expected);
    if (!difference.isEmpty()) refuse(COM_SETTINGS_SHEET, difference);
}

void check_worksheets_unchanged(const MemberMap& before, const MemberMap& after, const QStringList& members) {
    PackageCells old_cells(before, kBefore), new_cells(after, kAfter);
    for (const QString& member : members) {
        const std::vector<Row> was = old_cells.rows(member, member);
        const std::vector<Row> now = new_cells.rows(member, member);
        if (same_rows(was, now)) continue;
        const QString difference = first_difference(values_of(was), values_of(now), {});
        if (!difference.isEmpty()) refuse(member, difference);
    }
}

}  // namespace tolvane

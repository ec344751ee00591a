/*
 * Builds minimal .xlsx packages out of strings and puts them on disk. A SheetXml collects finished
 * cell elements by position through chained calls, and its xml() turns them into a worksheet part.
 * write_workbook() calls xml() once per sheet, adds the parts that tie the sheets together, and
 * hands the list to write_zip(), which replaces the file at the given path. Cell XML is not
 * validated on the way, so a damaged cell reaches the file as given.
 */
#pragma once
// Small .xlsx packages for the reading tests, written cell by cell as raw sheet
// XML so that a test shows exactly what the file holds.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tolvane_test {

// Works in a single pass, so the ampersand of an entity just written is not escaped again.
// Apostrophes pass through, as the attributes built here are double-quoted.
inline std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Returns (row, column), so that pairs sort by row first. Letters act as base-26 digits from 1 to
// 26: AB12 gives 1, then 1*26+2 = 28, hence (12, 28). Only capitals count as letters; b1, $B$1 or
// a reference without a row number makes std::stoi throw.
inline std::pair<int, int> split_ref(const std::string& ref) {
    int col = 0;
    std::size_t i = 0;
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') col = col * 26 + (ref[i++] - 'A' + 1);
    return {std::stoi(ref.substr(i)), col};
}

// One worksheet. Cells are kept by position and written in row/column order;
// the declared extent is the cells' bounding range unless set otherwise.
class SheetXml {
public:
    // The position comes from ref alone; an r attribute inside cell_xml is not looked at, so the
    // caller keeps the two in agreement. A second call for the same position replaces the first
    // cell.
    SheetXml& raw(const std::string& ref, const std::string& cell_xml) {
        cells_[split_ref(ref)] = cell_xml;
        return *this;
    }
    // An inline string.
    SheetXml& text(const std::string& ref, const std::string& s) {
        return raw(ref, "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + xml_escape(s) +
                            "</t></is></c>");
    }
    // A number cell holding `stored` as its text.
    SheetXml& num(const std::string& ref, const std::string& stored) {
        return raw(ref, "<c r=\"" + ref + "\"><v>" + stored + "</v></c>");
    }
    SheetXml& boolean(const std::string& ref, bool v) {
        return raw(ref, "<c r=\"" + ref + "\" t=\"b\"><v>" + (v ? "1" : "0") + "</v></c>");
    }
    // A keyword/value pair: text key at key_ref, inline-string value at the next column.
    SheetXml& kv(const std::string& key_ref, const std::string& key, const std::string& value) {
        // Going through numbers carries the step past Z: a key at Z3 puts its value in column 27,
        // at AA3.
        auto [row, col] = split_ref(key_ref);
        text(key_ref, key);
        return text(ref_of(row, col + 1), value);
    }
    // Passing nullopt leaves the dimension element out, which differs from not calling this at
    // all; dimension_set_ lets xml() tell the two apart.
    SheetXml& dimension(std::optional<std::string> ref) {
        dimension_ = std::move(ref);
        dimension_set_ = true;
        return *this;
    }

    // Inverse of the letter part of split_ref(). There is no zero digit, so 1 is subtracted at
    // each step: 28 gives 27 % 26 = 1, B, then 27 / 26 = 1, A, so AB. The last letter comes out
    // first, hence the insertion at the front.
    static std::string col_letters(int col) {
        std::string s;
        while (col > 0) {
            s.insert(s.begin(), char('A' + (col - 1) % 26));
            col = (col - 1) / 26;
        }
        return s;
    }
    static std::string ref_of(int row, int col) { return col_letters(col) + std::to_string(row); }

    std::string xml() const {
        std::string out =
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
        std::optional<std::string> dim = dimension_;
        if (!dimension_set_) {
            // Starting at 1 makes a sheet without cells declare A1:A1. The range begins at A1 even
            // when the first cell lies further in: C2 and E4 give A1:E4.
            int max_row = 1, max_col = 1;
            for (const auto& [pos, _] : cells_) {
                max_row = std::max(max_row, pos.first);
                max_col = std::max(max_col, pos.second);
            }
            dim = "A1:" + ref_of(max_row, max_col);
        }
        if (dim) out += "<dimension ref=\"" + *dim + "\"/>";
        out += "<sheetData>";
        int open_row = 0;
        // The map sorts by row and then column, so a change of row number is enough to close one
        // row element and open the next. Rows without cells get no element. An open_row of 0 means
        // none is open yet.
        for (const auto& [pos, xml] : cells_) {
            if (pos.first != open_row) {
                if (open_row) out += "</row>";
                open_row = pos.first;
                out += "<row r=\"" + std::to_string(open_row) + "\">";
            }
            out += xml;
        }
        if (open_row) out += "</row>";
        out += "</sheetData></worksheet>";
        return out;
    }

private:
    std::map<std::pair<int, int>, std::string> cells_;
    std::optional<std::string> dimension_;
    bool dimension_set_ = false;
};

// Writes a package of raw members.
inline void write_zip(const QString& path, const std::vector<std::pair<std::string, std::string>>& members) {
    QFile::remove(path);
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("cannot create test workbook");
    for (const auto& [name, data] : members) {
        // libzip reads the buffer when the archive is closed and releases it with free(), as the
        // last argument of zip_source_buffer() asks, so each member needs its own malloc copy. The
        // extra byte keeps an empty member from requesting a zero-sized block.
        char* copy = static_cast<char*>(malloc(data.size() + 1));
        memcpy(copy, data.data(), data.size());
        zip_source_t* src = zip_source_buffer(z, copy, data.size(), 1);
        // On success the archive takes over src; on failure it still belongs to the caller and has
        // to be freed here.
        if (zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(src);
            zip_discard(z);
            throw std::runtime_error("cannot add member");
        }
    }
    if (zip_close(z) != 0) throw std::runtime_error("cannot write test workbook");
}

// A workbook whose sheets are given in order as (name, sheet); each sheet's part
// is "xl/worksheets/sheet<N>.xml" unless `part_names` says otherwise.
inline void write_workbook(const QString& path, const std::vector<std::pair<std::string, SheetXml>>& sheets,
                           const std::vector<std::string>& shared_strings = {},
                           const std::vector<std::string>& part_names = {}) {
    // part_names may be shorter than sheets; the sheets past its end get the numbered name. Its
    // entries are relative to the xl folder.
    std::vector<std::pair<std::string, std::string>> m;
    std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    // Picks part names by the same rule as the sheet loop below; if the two drift apart, a content
    // type names a part that is not in the package.
    for (std::size_t i = 0; i < sheets.size(); ++i)
        types += "<Override PartName=\"/xl/" +
                 (i < part_names.size() ? part_names[i] : "worksheets/sheet" + std::to_string(i + 1) + ".xml") +
                 "\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    if (!shared_strings.empty())
        types += "<Override PartName=\"/xl/sharedStrings.xml\" "
                 "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
    types += "</Types>";
    // Declared as spreadsheet parts, so that outside readers (openpyxl) open the package too.
    m.emplace_back("[Content_Types].xml", types);
    m.emplace_back("_rels/.rels",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
                   "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId1\" "
                   "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                   "Target=\"xl/workbook.xml\"/></Relationships>");
    std::string wb =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
    std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        // Ties the sheet entry in the workbook to its part. Numbers start at 10, and the shared
        // strings use rIdS, which no number can produce.
        const std::string id = "rId" + std::to_string(i + 10);
        const std::string part =
            i < part_names.size() ? part_names[i] : "worksheets/sheet" + std::to_string(i + 1) + ".xml";
        wb += "<sheet name=\"" + xml_escape(sheets[i].first) + "\" sheetId=\"" + std::to_string(i + 1) +
              "\" r:id=\"" + id + "\"/>";
        rels += "<Relationship Id=\"" + id +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                "Target=\"" + part + "\"/>";
        m.emplace_back("xl/" + part, sheets[i].second.xml());
    }
    // An empty list leaves out the shared string part, its relationship and its content type
    // together.
    if (!shared_strings.empty()) {
        rels += "<Relationship Id=\"rIdS\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
                "Target=\"sharedStrings.xml\"/>";
        std::string sst =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst "
            "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
        for (const std::string& s : shared_strings) sst += s;  // raw <si> items
        sst += "</sst>";
        m.emplace_back("xl/sharedStrings.xml", sst);
    }
    wb += "</sheets></workbook>";
    rels += "</Relationships>";
    m.emplace_back("xl/workbook.xml", wb);
    m.emplace_back("xl/_rels/workbook.xml.rels", rels);
    write_zip(path, m);
}

// A workbook with one "COM_Settings" sheet.
inline void write_settings(const QString& path, const SheetXml& sheet) {
    write_workbook(path, {{"COM_Settings", sheet}});
}

inline QString fixture(const char* name) {
    return QStringLiteral(VANTREL_FIXTURES_DIR "/tolvane/") + QString::fromUtf8(name);
}

}  // namespace tolvane_test

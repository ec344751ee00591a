/*
 * Builds xlsx packages for the tests and looks at what a writer left in them, from the raw bytes
 * up to the cells another program sees. sheet_xml and sst_xml produce part texts, Book::members
 * gathers them with the remaining parts into a member list, and make_zip puts that list on disk.
 * After the code under test has run, read_zip, member and file_bytes inspect the archive, and
 * openpyxl_cells starts Python to read it. A helper that fails records a test failure and returns
 * to its caller, so the test goes on unless it checks. A missing Python or openpyxl is not a
 * failure: the reason goes to `why` and the caller decides whether to skip.
 */
#pragma once
// Helpers of the workbook-writing tests: small packages built member by member
// (with libzip directly, so the writer under test builds none of its inputs), a
// zip inspector, and the call of an independent reader (openpyxl).

#include <gtest/gtest.h>
#include <zip.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <vector>

#include "core/support/errors.h"

// Readable failure messages for texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace writing_test {

struct Member {
    QString name;
    QByteArray data;
    bool stored = false;  // written uncompressed
    int level = 0;        // DEFLATE level, 0 for the default
};

// Replaces whatever file is at `path` and adds the members in list order, which is the order
// read_zip later reports. The ASSERT macros leave only this function, not the calling test.
inline void make_zip(const QString& path, const std::vector<Member>& members) {
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (const Member& m : members) {
        // The last argument 0 leaves ownership of the buffer with the caller. libzip reads it only
        // in zip_close, so `members` must stay alive and unchanged until then.
        zip_source_t* s = zip_source_buffer(za, m.data.constData(), static_cast<zip_uint64_t>(m.data.size()), 0);
        const zip_int64_t idx = zip_file_add(za, m.name.toUtf8().constData(), s, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(idx, 0);
        // The level matters for DEFLATE only. Storing a member leaves its text readable in the
        // archive, so a test can find a marker in the file's bytes and damage it there.
        zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), m.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 static_cast<zip_uint32_t>(m.level));
    }
    // Compression and the writing of the file happen here, so errors in the earlier steps' data
    // can first show up at this call.
    ASSERT_EQ(zip_close(za), 0);
}

// One archive member as read_zip found it, with its content both unpacked and as stored, so a test
// can tell equal content from an untouched compressed stream.
struct ZipEntry {
    QString name;
    QByteArray data;
    int method = -1;
    QByteArray stored;  // the member's bytes as the archive stores them (compressed)
};

// Loads every member into memory in archive order. ZIP_CHECKCONS makes libzip compare the local
// headers with the central directory, so an inconsistent archive fails to open; the result is then
// empty and a failure is recorded.
inline std::vector<ZipEntry> read_zip(const QString& path) {
    std::vector<ZipEntry> out;
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) {
        ADD_FAILURE() << "not a zip archive: " << path.toStdString();
        return out;
    }
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        ZipEntry e;
        e.name = QString::fromUtf8(st.name);
        e.method = st.comp_method;
        // The buffer takes the size the directory declares, and the read below must deliver
        // exactly that many bytes. Empty members are not read at all.
        e.data.resize(static_cast<qsizetype>(st.size));
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        if (st.size > 0) EXPECT_EQ(zip_fread(f, e.data.data(), st.size), static_cast<zip_int64_t>(st.size));
        zip_fclose(f);
        e.stored.resize(static_cast<qsizetype>(st.comp_size));
        // A second handle is needed because ZIP_FL_COMPRESSED returns the raw stream without
        // unpacking. For a stored member it yields the same bytes as `data`.
        zip_file_t* raw = zip_fopen_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED);
        if (st.comp_size > 0)
            EXPECT_EQ(zip_fread(raw, e.stored.data(), st.comp_size), static_cast<zip_int64_t>(st.comp_size));
        zip_fclose(raw);
        out.push_back(e);
    }
    // Closes the archive without writing anything back, so inspecting a workbook cannot alter the
    // bytes a test compares later.
    zip_discard(za);
    return out;
}

// Returns the first member with this exact name. An empty result can also be an empty member; only
// the recorded failure marks a missing one. Each call reads the whole archive again.
inline QByteArray member(const QString& path, const QString& name) {
    for (const ZipEntry& e : read_zip(path))
        if (e.name == name) return e.data;
    ADD_FAILURE() << "no member " << name.toStdString();
    return {};
}

inline QStringList member_names(const QString& path) {
    QStringList names;
    for (const ZipEntry& e : read_zip(path)) names << e.name;
    return names;
}

// A file that cannot be opened gives an empty array, the same as an empty file. Tests that depend
// on the file's existence need to check that separately.
inline QByteArray file_bytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

inline const char* kNsMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const char* kNsRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The parts of a one-sheet workbook whose "COM_Settings" sheet is `sheet_xml`
// (the whole part) and whose shared-strings table is `sst` when given.
struct Book {
    QString sheet;
    // A table without texts, sst_xml({}), still counts as given and adds the part; only nullopt
    // leaves it out. The default content types and relationships follow this choice, so the three
    // agree.
    std::optional<QString> sst;
    QString workbook;       // "" for the default
    QString rels;           // "" for the default
    QString content_types;  // "" for the default
    // Appended after the standard members as they are, without entries in the default content
    // types or relationships.
    std::vector<Member> extra;

    // A text set in `workbook`, `rels` or `content_types` replaces the default completely. In that
    // case `sst` still adds its member, but the caller's text must declare it.
    std::vector<Member> members() const {
        const QString ns = QString::fromLatin1(kNsMain), nsr = QString::fromLatin1(kNsRel);
        QString ct = content_types;
        if (ct.isEmpty()) {
            ct = QStringLiteral(
                     R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                     "\n"
                     R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                     R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                     R"(<Default Extension="xml" ContentType="application/xml"/>)"
                     R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
                     R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)") +
                 (sst ? QStringLiteral(R"(<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>)")
                      : QString()) +
                 QStringLiteral("</Types>");
        }
        QString wb = workbook;
        if (wb.isEmpty())
            wb = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                                "\n<workbook xmlns=\"%1\" xmlns:r=\"%2\"><sheets>"
                                R"(<sheet name="COM_Settings" sheetId="1" r:id="rId1"/></sheets></workbook>)")
                     .arg(ns, nsr);
        QString rl = rels;
        if (rl.isEmpty())
            rl = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                                "\n"
                                R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                                R"(<Relationship Id="rId1" Type="%1/worksheet" Target="worksheets/sheet1.xml"/>)")
                     .arg(nsr) +
                 (sst ? QStringLiteral(R"(<Relationship Id="rId2" Type="%1/sharedStrings" Target="sharedStrings.xml"/>)").arg(nsr)
                      : QString()) +
                 QStringLiteral("</Relationships>");
        // The part names are fixed, whatever the caller's own texts say, so a custom `rels` has to
        // point to worksheets/sheet1.xml to reach the sheet. docProps/app.xml is stored, which
        // gives each package a member that is not deflated.
        std::vector<Member> m{
            {QStringLiteral("[Content_Types].xml"), ct.toUtf8()},
            {QStringLiteral("_rels/.rels"),
             QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                            "\n"
                            R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                            R"(<Relationship Id="rId1" Type="%1/officeDocument" Target="xl/workbook.xml"/></Relationships>)")
                 .arg(nsr)
                 .toUtf8()},
            {QStringLiteral("xl/workbook.xml"), wb.toUtf8()},
            {QStringLiteral("xl/_rels/workbook.xml.rels"), rl.toUtf8()},
            {QStringLiteral("xl/worksheets/sheet1.xml"), sheet.toUtf8()},
            {QStringLiteral("docProps/app.xml"),
             QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Properties/>"), true},
        };
        if (sst) m.push_back({QStringLiteral("xl/sharedStrings.xml"), sst->toUtf8()});
        for (const Member& e : extra) m.push_back(e);
        return m;
    }
};

// A worksheet part around the given <sheetData> content and dimension.
inline QString sheet_xml(const QString& rows, const QString& dimension = QStringLiteral("A1:R40")) {
    // An empty `dimension` drops the element altogether, giving a sheet that declares no extent.
    QString dim = dimension.isEmpty() ? QString() : QStringLiteral("<dimension ref=\"%1\"/>").arg(dimension);
    // One arg call fills all four places in a single pass, so a percent sign followed by a digit
    // inside `rows` is not taken for a placeholder.
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                          "\n<worksheet xmlns=\"%1\" xmlns:r=\"%2\">%3<sheetData>%4</sheetData></worksheet>")
        .arg(QString::fromLatin1(kNsMain), QString::fromLatin1(kNsRel), dim, rows);
}

// A shared-strings part holding the texts (plain, no escaping needed).
inline QString sst_xml(const QStringList& texts, std::optional<int> unique = std::nullopt,
                       std::optional<int> count = std::nullopt) {
    QString items;
    for (const QString& t : texts) items += QStringLiteral("<si><t>%1</t></si>").arg(t);
    // Two texts alone give uniqueCount 2 and count 2; with `unique` 5 both become 5, and with
    // `count` 7 added count is 7. Tests can thus declare totals that differ from the items
    // present.
    const int u = unique.value_or(static_cast<int>(texts.size()));
    const int c = count.value_or(u);
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                          "\n<sst xmlns=\"%1\" count=\"%2\" uniqueCount=\"%3\">%4</sst>")
        .arg(QString::fromLatin1(kNsMain))
        .arg(c)
        .arg(u)
        .arg(items);
}

// Runs a Python script with /usr/bin/python3 and returns its standard output, or
// none (with the reason in `why`) when python3 or openpyxl is not there.
inline std::optional<QString> run_openpyxl(const QString& script, const QStringList& args, QString* why) {
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/python3"))) {
        *why = QStringLiteral("/usr/bin/python3 is not installed");
        return std::nullopt;
    }
    // Importing openpyxl in a process of its own separates a missing package, which is reported
    // through `why`, from an error in the script itself, which fails the test below.
    QProcess probe;
    probe.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
    probe.waitForFinished(60000);
    if (probe.exitCode() != 0) {
        *why = QStringLiteral("python3-openpyxl is not installed");
        return std::nullopt;
    }
    QProcess p;
    // With -c, Python puts `args` into sys.argv from index 1 on, where the scripts look for them.
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
    p.waitForFinished(120000);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // A script that exits with an error records a failure with its error output, but whatever it
    // printed is still returned.
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// openpyxl's view of one sheet: one line per non-empty cell, "A1\t<type>\t<repr>".
inline const char* kDumpCells = R"PY(
import sys, warnings
warnings.simplefilter("ignore")
import openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb[sys.argv[2] if len(sys.argv) > 2 else "COM_Settings"]
for row in ws.iter_rows():
    for c in row:
        if c.value is not None:
            print("%s\t%s\t%r" % (c.coordinate, type(c.value).__name__, c.value))
)PY";

// Maps a cell reference to its type name and Python repr, for example "B1" to "float 99.0" or "C1"
// to "str 'keep'". The type shows whether a value was written as a number or as text.
inline QHash<QString, QString> openpyxl_cells(const QString& path, QString* why,
                                              const QString& sheet = QStringLiteral("COM_Settings")) {
    QHash<QString, QString> cells;
    const auto out = run_openpyxl(QString::fromUtf8(kDumpCells), {path, sheet}, why);
    if (!out) return cells;
    for (const QString& line : out->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char('\t'));
        // The first two tabs separate the fields; later ones belong to the value and are put back
        // by the join.
        if (f.size() >= 3) cells.insert(f[0], f[1] + QLatin1Char(' ') + f.mid(2).join(QLatin1Char('\t')));
    }
    // A sheet without values would otherwise look like a reader that could not run. With this
    // entry an empty map means only that Python or openpyxl is unavailable.
    if (cells.isEmpty()) cells.insert(QStringLiteral("__ran__"), QString());
    return cells;
}

// Expects `fn` to throw E with exactly `message`.
template <class E>
void expect_error(const std::function<void()>& fn, const QString& message) {
    // The handler for E comes first so that the general one sees only other types; a class derived
    // from E is accepted too. The whole text must match, read as UTF-8 because the messages hold
    // Chinese.
    try {
        fn();
        ADD_FAILURE() << "no error; expected: " << message.toStdString();
    } catch (const E& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), message);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other error: " << e.what();
    }
}

}  // namespace writing_test

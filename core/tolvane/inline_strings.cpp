// Conversion of inline-string cells into shared-string cells, for workbooks whose
// writer stored every text inline and wrote no shared-strings part.

#include <QHash>
#include <QRegularExpression>

#include "core/support/errors.h"
#include "core/tolvane/package_patch.h"
#include "core/tolvane/write_check.h"
#include "core/tolvane/writing.h"

namespace tolvane {

namespace {

const QString kSharedStrings = QStringLiteral("xl/sharedStrings.xml");

// Decodes the five named entities and numeric character references in one pass,
// so an escaped entity ("&amp;lt;") is decoded once only.
QString decode_entities(const QString& raw) {
    if (!raw.contains(QLatin1Char('&'))) return raw;
    static const QRegularExpression ent(QStringLiteral(R"re(&(lt|gt|quot|apos|amp|#[0-9]+|#x[0-9A-Fa-f]+);)re"));
    QString out;
    qsizetype last = 0;
    for (auto it = ent.globalMatch(raw); it.hasNext();) {
        const auto m = it.next();
        out += QStringView(raw).mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        const QString name = m.captured(1);
        if (name == QLatin1String("lt")) out += QLatin1Char('<');
        else if (name == QLatin1String("gt")) out += QLatin1Char('>');
        else if (name == QLatin1String("quot")) out += QLatin1Char('"');
        else if (name == QLatin1String("apos")) out += QLatin1Char('\'');
        else if (name == QLatin1String("amp")) out += QLatin1Char('&');
        else {
            bool ok = false;
            const uint code = name.startsWith(QLatin1String("#x")) ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
            if (ok && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) && code != 0) {
                const char32_t c = code;
                out += QString::fromUcs4(&c, 1);
            } else {
                out += m.captured(0);  // not a character: kept as written
            }
        }
    }
    out += QStringView(raw).mid(last);
    return out;
}

// The text of a text element's raw content as an XML reader reads it: line
// ends as line feeds, entities and character references decoded, CDATA
// sections taken as they stand.
QString element_text(const QString& raw) {
    QString out;
    qsizetype pos = 0;
    while (pos < raw.size()) {
        qsizetype cdata = raw.indexOf(QLatin1String("<![CDATA["), pos);
        if (cdata < 0) cdata = raw.size();
        QString plain = raw.mid(pos, cdata - pos);
        plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        out += decode_entities(plain);
        if (cdata == raw.size()) break;
        const qsizetype close = raw.indexOf(QLatin1String("]]>"), cdata + 9);
        QString literal = raw.mid(cdata + 9, (close < 0 ? raw.size() : close) - cdata - 9);
        literal.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        literal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        out += literal;
        pos = close < 0 ? raw.size() : close + 3;
    }
    return out;
}

bool is_xml_member(const QString& name) {
    return name.endsWith(QLatin1String(".xml")) || name.endsWith(QLatin1String(".rels"));
}

// Gives the root element the declaration of the prefix r and removes the
// declarations that stand first in sheet elements. The part is left as it is when
// its root already declares r for the relationships namespace.
std::optional<QString> fix_workbook_prefix(const QString& wb) {
    static const QRegularExpression root(QStringLiteral(R"re(<workbook(\s[^>]*)?>)re"));
    const auto m = root.match(wb);
    static const QRegularExpression root_decl(QStringLiteral(R"re(\sxmlns:r\s*=\s*(["'])([^"']*)\1)re"));
    static const QRegularExpression sheet_decl(QStringLiteral(R"re(<sheet\s+xmlns:r="[^"]+"\s+)re"));
    const QString decl = QStringLiteral("xmlns:r=\"") + NS_OFFICE_RELATIONSHIPS + '"';

    // Without a root element of this form there is nowhere to declare r; the
    // part is left alone rather than lose the sheets' own declarations.
    if (!m.hasMatch()) return std::nullopt;
    {
        const QString attrs = m.captured(1);
        const auto d = root_decl.match(attrs);
        if (d.hasMatch()) {
            if (d.captured(2) == NS_OFFICE_RELATIONSHIPS) return std::nullopt;
            // The root binds r to another namespace: it is bound to the
            // relationships namespace instead, so that r:id keeps its meaning and
            // the root holds one declaration of r.
            QString fixed_attrs = attrs;
            fixed_attrs.replace(d.capturedStart(), d.capturedLength(), QLatin1Char(' ') + decl);
            QString out = wb;
            out.replace(m.capturedStart(1), m.capturedLength(1), fixed_attrs);
            out.replace(sheet_decl, QStringLiteral("<sheet "));
            return out;
        }
    }
    QString out = wb;
    {
        QString attrs = m.captured(1);
        QString tail;
        if (attrs.endsWith(QLatin1Char('/'))) {  // a self-closing root, kept so
            attrs.chop(1);
            tail = QStringLiteral("/");
        }
        out.replace(m.capturedStart(), m.capturedLength(),
                    QStringLiteral("<workbook") + attrs + QLatin1Char(' ') + decl + tail + QLatin1Char('>'));
    }
    out.replace(sheet_decl, QStringLiteral("<sheet "));
    return out;
}

}  // namespace

void _convert_inline_to_shared_strings(const QString& xlsx_path) {
    Package package = read_package(xlsx_path);
    MemberMap& contents = package.contents;
    if (contents.contains(kSharedStrings)) return;

    QHash<QString, int> string_index;
    QStringList string_list;
    // The text element's content is taken up to its first "<" that opens no CDATA
    // section: a lazy ".*?" could run on through later cells when a cell's inline
    // string holds more than one text element. The end tag may hold white space.
    static const QRegularExpression inline_pattern(
        QStringLiteral(R"re(<c\b([^>]*?)\bt="inlineStr"([^>]*?)>\s*<is>\s*<t(?:\s[^>]*)?>([^<]*(?:<!\[CDATA\[.*?\]\]>[^<]*)*)</t>\s*</is>\s*</c\s*>)re"),
        QRegularExpression::DotMatchesEverythingOption);
    auto replace_cell = [&](const QRegularExpressionMatch& match) {
        const QString text = element_text(match.captured(3));
        auto it = string_index.constFind(text);
        int idx;
        if (it == string_index.constEnd()) {
            idx = static_cast<int>(string_list.size());
            string_index.insert(text, idx);
            string_list.append(text);
        } else {
            idx = *it;
        }
        return QStringLiteral("<c") + match.captured(1) + QStringLiteral("t=\"s\"") + match.captured(2) +
               QStringLiteral("><v>") + QString::number(idx) + QStringLiteral("</v></c>");
    };

    QStringList worksheets;
    for (const auto& [name, bytes] : contents) {
        if (name.startsWith(QLatin1String("xl/worksheets/sheet")) && name.endsWith(QLatin1String(".xml")))
            worksheets.append(name);
    }
    // Everything is decoded and edited in memory first; the file changes only at
    // the final write.
    QStringList changed_sheets;
    for (const QString& name : worksheets) {
        const QString text = decode_member(contents, name);
        QString out;
        qsizetype last = 0;
        int count = 0;
        for (auto it = inline_pattern.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            out += QStringView(text).mid(last, m.capturedStart() - last);
            out += replace_cell(m);
            last = m.capturedEnd();
            ++count;
        }
        if (count == 0) continue;
        out += QStringView(text).mid(last);
        contents.insert_or_assign(name, out.toUtf8());
        changed_sheets.append(name);
    }
    if (changed_sheets.isEmpty()) return;

    if (contents.contains(QStringLiteral("xl/workbook.xml"))) {
        if (auto fixed = fix_workbook_prefix(decode_member(contents, QStringLiteral("xl/workbook.xml"))))
            contents.insert_or_assign(QStringLiteral("xl/workbook.xml"), fixed->toUtf8());
    }

    {
        const QString n = QString::number(string_list.size());
        QString table = XML_DECLARATION + QLatin1Char('\n') + QStringLiteral("<sst xmlns=\"") + _NS_MAIN +
                        QStringLiteral("\" count=\"") + n + QStringLiteral("\" uniqueCount=\"") + n +
                        QStringLiteral("\">");
        for (const QString& s : string_list)
            table += shared_string_item(s);
        table += QStringLiteral("</sst>");
        contents.insert_or_assign(kSharedStrings, table.toUtf8());
    }

    const QString types_name = QStringLiteral("[Content_Types].xml");
    if (contents.contains(types_name)) {
        const QString types = decode_member(contents, types_name);
        QString additions;
        for (const QString& name : worksheets) {
            const QString part = QLatin1Char('/') + name;
            if (!types.contains(QStringLiteral("PartName=\"") + part + '"'))
                additions += QStringLiteral("<Override PartName=\"") + part +
                             QStringLiteral("\" ContentType=\"application/vnd.openxmlformats-officedocument."
                                            "spreadsheetml.worksheet+xml\"/>");
        }
        if (!types.contains(QLatin1String("PartName=\"/xl/workbook.xml\"")))
            additions += QStringLiteral("<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
                                        "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>");
        if (!types.contains(QLatin1String("sharedStrings.xml")))
            additions += QStringLiteral("<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"") +
                         CT_SHARED_STRINGS + QStringLiteral("\"/>");
        if (!additions.isEmpty()) {
            QString out = types;
            out.replace(QStringLiteral("</Types>"), additions + QStringLiteral("</Types>"));
            contents.insert_or_assign(types_name, out.toUtf8());
        }
    }

    const QString rels_name = QStringLiteral("xl/_rels/workbook.xml.rels");
    if (contents.contains(rels_name)) {
        QString rels = decode_member(contents, rels_name);
        static const QRegularExpression absolute(QStringLiteral(R"re(Target="/xl/([^"]+)")re"));
        rels.replace(absolute, QStringLiteral("Target=\"\\1\""));
        if (!rels.contains(QLatin1String("sharedStrings.xml"))) {
            static const QRegularExpression ids(QStringLiteral(R"re(Id="rId(\d+)")re"));
            long long top = 0;
            for (auto it = ids.globalMatch(rels); it.hasNext();) top = std::max(top, it.next().captured(1).toLongLong());
            rels.replace(QStringLiteral("</Relationships>"),
                         QStringLiteral("<Relationship Id=\"rId") + QString::number(top + 1) +
                             QStringLiteral("\" Type=\"") + REL_TYPE_SHARED_STRINGS +
                             QStringLiteral("\" Target=\"sharedStrings.xml\"/></Relationships>"));
        }
        contents.insert_or_assign(rels_name, rels.toUtf8());
    }

    const QByteArray decl = (XML_DECLARATION + QLatin1Char('\n')).toUtf8();
    const QByteArray bom("\xEF\xBB\xBF");
    for (auto& [name, bytes] : contents) {
        if (!is_xml_member(name)) continue;
        // A byte-order mark stays first; the declaration goes behind it.
        const qsizetype start = bytes.startsWith(bom) ? bom.size() : 0;
        if (QByteArrayView(bytes).sliced(start).startsWith("<?xml")) continue;
        bytes.insert(start, decl);
    }

    check_worksheets_unchanged(package.as_read, contents, changed_sheets);
    write_package(xlsx_path, package);
}

}  // namespace tolvane

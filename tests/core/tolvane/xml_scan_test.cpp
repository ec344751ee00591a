// The pull reader of the worksheets and the shared-strings table, against
// QXmlStreamReader on the same parts: the same elements, attributes and texts
// for well-formed parts, and an error for damaged ones.

#include <gtest/gtest.h>

#include <QStringEncoder>
#include <QXmlStreamReader>

#include "core/tolvane/xml_scan.h"

namespace {

using tolvane::XmlScanner;

// Start and end elements with their local names, the r and t attributes of
// starts, and the text of each run of characters (adjacent runs joined).
QStringList events_qt(const QByteArray& xml, bool& error) {
    QStringList out;
    QXmlStreamReader r(xml);
    QString text;
    // Text is held back until an element boundary or the end, because a reader may deliver one run
    // in several pieces, split for instance at a CDATA section or a comment. Only the joined run
    // is compared, and an empty run adds no event.
    auto flush = [&] {
        if (!text.isEmpty()) out << QStringLiteral("text ") + text;
        text.clear();
    };
    while (!r.atEnd()) {
        // Comments and processing instructions match none of the branches below and do not flush,
        // so "a<!-- c -->b" gives the single event "text ab".
        r.readNext();
        if (r.isCharacters()) {
            text += r.text();
        } else if (r.isStartElement()) {
            flush();
            // An absent attribute reads as an empty string, so the events do not tell r="" from no
            // r at all. The three-argument arg() replaces in one pass, so a percent sign in a
            // value is not taken for a place marker.
            out << QStringLiteral("start %1 r=%2 t=%3")
                       .arg(r.name().toString(), r.attributes().value(QLatin1String("r")).toString(),
                            r.attributes().value(QLatin1String("t")).toString());
        } else if (r.isEndElement()) {
            flush();
            out << QStringLiteral("end ") + r.name().toString();
        }
    }
    flush();
    // atEnd() is also true after an error, so the loop ends on damaged input and the error has to
    // be asked for separately.
    error = r.hasError();
    return out;
}

// The event strings must stay letter for letter those of events_qt, since the two lists are
// compared as text. The scanner gives names as UTF-8 and a missing attribute as an empty optional,
// so both are converted here to what Qt gives.
QStringList events_scan(const QByteArray& xml, bool& error) {
    QStringList out;
    XmlScanner r(xml);
    QString text;
    auto flush = [&] {
        if (!text.isEmpty()) out << QStringLiteral("text ") + text;
        text.clear();
    };
    // The damaged parts go through this loop too, so at_end() has to become true after an error;
    // otherwise the test would never finish.
    while (!r.at_end()) {
        r.next();
        if (r.token() == XmlScanner::Token::Characters) {
            text += r.text();
        } else if (r.is_start()) {
            flush();
            out << QStringLiteral("start %1 r=%2 t=%3")
                       .arg(QString::fromUtf8(r.name()), r.attribute("r").value_or(QString()),
                            r.attribute("t").value_or(QString()));
        } else if (r.is_end()) {
            flush();
            out << QStringLiteral("end ") + QString::fromUtf8(r.name());
        }
    }
    flush();
    error = r.has_error();
    return out;
}

// Each well-formed part gives the same events from both readers.
void expect_as_qt_reads(const std::vector<std::pair<const char*, QByteArray>>& parts) {
    for (const auto& [what, xml] : parts) {
        SCOPED_TRACE(what);
        bool qt_error = false, scan_error = false;
        const QStringList expected = events_qt(xml, qt_error);
        // A part that Qt itself refuses is no reference. The assertion leaves only this helper:
        // the remaining parts are skipped, but the calling test goes on.
        ASSERT_FALSE(qt_error);
        EXPECT_EQ(events_scan(xml, scan_error).join(QLatin1Char('|')).toStdString(),
                  expected.join(QLatin1Char('|')).toStdString());
        EXPECT_FALSE(scan_error);
    }
}

TEST(XmlScanner, ReadsWhatQXmlStreamReaderReads) {
    // By the XML rules "a\r\nb\rc\nd" reads as "a\nb\nc\nd", while a line end or tab in an
    // attribute becomes a space. "&amp;lt;" is decoded once, to "&lt;" and not to "<", and inside
    // CDATA "&amp;" stays as written.
    const std::vector<std::pair<const char*, QByteArray>> parts{
        {"cells", R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<worksheet xmlns="m"><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"/></row></sheetData></worksheet>)"},
        {"prefixed names", R"(<x:worksheet xmlns:x="m"><x:sheetData><x:row r="2"><x:c r="C2"><x:v>1.5</x:v></x:c></x:row></x:sheetData></x:worksheet>)"},
        {"entities and references", "<t>&lt;a&gt; &amp;lt; &quot;q&quot; &apos;s&apos; &#65;&#x42;&#x4e2d; \xe4\xb8\xad</t>"},
        {"line ends in text", "<t>a\r\nb\rc\nd</t>"},
        {"line ends and tabs in attributes", "<c r=\"A\r\n1\" t=\"x\ty\"/>"},
        {"attributes in single quotes and spaced", "<c  r = 'B7'\n t='s' ><v>3</v></c >"},
        {"comments, instructions and CDATA", "<?xml version=\"1.0\"?><!-- a <c> comment --><si><?pi x?><t><![CDATA[<b>&amp;\r\n]]>x</t></si>"},
        {"byte-order mark", "\xEF\xBB\xBF<t>x</t>"},
        {"white space between elements", "<row>\n  <c r=\"A1\">\n    <v> 1 </v>\n  </c>\n</row>\n"},
    };
    expect_as_qt_reads(parts);
}

// A U+FEFF that begins a text or an attribute value is a character of it, not
// a byte-order mark; so is a reference of any number of leading zeros.
TEST(XmlScanner, ReadsEveryCharacterAsStored) {
    // Some literals are split after \xBF because a hex escape takes every hex digit that follows:
    // "\xBFb" would be one escape, whereas "\xBF" "b" is the byte and then the letter.
    const std::vector<std::pair<const char*, QByteArray>> parts{
        {"U+FEFF starting a text", "<t>\xEF\xBB\xBFPort Order</t>"},
        {"U+FEFF as a reference", "<t>&#xFEFF;res</t>"},
        {"U+FEFF after a comment", "<t>a<!-- c -->\xEF\xBB\xBF" "b</t>"},
        {"U+FEFF in CDATA", "<t><![CDATA[\xEF\xBB\xBFx]]></t>"},
        {"U+FEFF starting rich-text runs", "<si><r><t>\xEF\xBB\xBF" "a</t></r><r><t>\xEF\xBB\xBF\xEF\xBB\xBF" "b</t></r></si>"},
        {"U+FEFF starting an attribute", "<c r=\"\xEF\xBB\xBF" "B1\" t=\"&#xFEFF;s\"/>"},
        {"a document byte-order mark and one in the text", "\xEF\xBB\xBF<t>\xEF\xBB\xBFx</t>"},
        {"references with leading zeros", "<t r=\"&#x0000000041;\">&#x000000034;&#0000000000000000000065;&#x00000000000000000000004e2d;</t>"},
    };
    expect_as_qt_reads(parts);
    // This pins the value itself: if both readers dropped the character, the comparison above
    // would still pass.
    const QByteArray bom_text("<t>\xEF\xBB\xBFres</t>");
    XmlScanner r(bom_text);
    // The scanner gives no token for the start of the document, so the first call lands on the
    // start of t and the second on its text.
    r.next();
    r.next();
    EXPECT_EQ(r.text(), QString(QChar(0xFEFF)) + QStringLiteral("res"));
}

TEST(XmlScanner, OtherEncodings) {
    const QString text = QStringLiteral("<?xml version=\"1.0\"?><t r=\"A1\">中文 é</t>");
    // The text declares no encoding, so the byte-order mark is what tells a reader that this is
    // UTF-16.
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    const QByteArray as_utf16 = utf16(text);
    // The byte 0xE9 is é in ISO-8859-1 but is no complete character in UTF-8, so the result is
    // right only if the declaration is followed.
    const QByteArray latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t r=\"A1\">\xe9</t>";
    for (const QByteArray& xml : {as_utf16, latin}) {
        bool qt_error = false, scan_error = false;
        const QStringList expected = events_qt(xml, qt_error);
        ASSERT_FALSE(qt_error);
        EXPECT_EQ(events_scan(xml, scan_error), expected);
        EXPECT_FALSE(scan_error);
    }
}

TEST(XmlScanner, DamagedPartsAreErrors) {
    // 0x100000041 cut to 32 bits would be 0x41, the letter A, so the range check must not work on
    // a wrapped value. 55296 is 0xD800, a surrogate written in decimal. The document type part is
    // well-formed XML, yet the scanner has to refuse it.
    const std::vector<std::pair<const char*, QByteArray>> parts{
        {"unclosed element", "<sheetData><row><c><v>1</v></row></sheetData>"},
        {"end of part inside an element", "<sheetData><row>"},
        {"end of part inside a tag", "<sheetData><row r=\"1"},
        {"mismatched end tag", "<a><b></a></b>"},
        {"end tag without a start", "<a></a></b>"},
        {"unknown entity", "<t>&nbsp;</t>"},
        {"entity without its semicolon", "<t>a &amp b</t>"},
        {"character reference to nothing", "<t>&#0;</t>"},
        {"character reference to nothing, zero-padded", "<t>&#x0000000000;</t>"},
        {"character reference to a surrogate", "<t>&#xD800;</t>"},
        {"character reference to a surrogate, zero-padded", "<t>&#x00000000DFFF;</t>"},
        {"character reference beyond the last character", "<t>&#x110000;</t>"},
        {"character reference that wraps 32 bits", "<t>&#x100000041;</t>"},
        {"huge decimal reference", "<t>&#99999999999999999999999999999999999999;</t>"},
        {"reference without digits", "<t>&#x;</t>"},
        {"surrogate reference in an attribute", "<c r=\"&#55296;\"/>"},
        {"unknown entity in an attribute", "<c r=\"&x;\"/>"},
        {"attribute without quotes", "<c r=A1/>"},
        {"less-than in an attribute", "<c r=\"<\"/>"},
        {"unterminated comment", "<a><!-- x </a>"},
        {"unterminated CDATA", "<a><![CDATA[ x </a>"},
        {"document type declaration", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"},
        {"text outside the root element", "<a/>b"},
        {"an empty part", ""},
        {"white space only", " \n "},
        {"a second root element", "<a/><b/>"},
    };
    for (const auto& [what, xml] : parts) {
        SCOPED_TRACE(what);
        bool error = false;
        // The events are dropped because those before the damage may be given as usual; only the
        // error flag counts.
        events_scan(xml, error);
        EXPECT_TRUE(error);
    }
}

// read_element_text joins the texts of everything inside, as
// QXmlStreamReader::readElementText(IncludeChildElements) does, and stops on the end.
TEST(XmlScanner, ElementTextAndSkipping) {
    const QByteArray xml("<si><t>a<b>b</b>c</t><x><y/>z</x><t/></si>");
    XmlScanner r(xml);
    ASSERT_EQ(r.next(), XmlScanner::Token::StartElement);  // si
    ASSERT_EQ(r.next(), XmlScanner::Token::StartElement);  // t
    // Called on a start element, it consumes the nested b and leaves the scanner on the end of t,
    // so the following next() reaches x.
    EXPECT_EQ(r.read_element_text(), QStringLiteral("abc"));
    EXPECT_TRUE(r.is_end());
    EXPECT_EQ(r.name(), "t");
    ASSERT_EQ(r.next(), XmlScanner::Token::StartElement);  // x
    // The end of the nested y must not stop the skip; it runs on to the end of x itself.
    r.skip_element();
    EXPECT_TRUE(r.is_end());
    EXPECT_EQ(r.name(), "x");
    // An empty-element tag gives a start and a separate end, just as <t></t> would.
    ASSERT_EQ(r.next(), XmlScanner::Token::StartElement);  // the empty t
    EXPECT_EQ(r.read_element_text(), QString());
    EXPECT_EQ(r.name(), "t");
    EXPECT_EQ(r.next(), XmlScanner::Token::EndElement);  // si
    EXPECT_EQ(r.next(), XmlScanner::Token::EndDocument);
    EXPECT_FALSE(r.has_error());
}

}  // namespace

/*
 * Turns the bytes of one XML part into tokens, one for each call of next(). The constructor
 * settles on a UTF-8 buffer and sets p_ and end_ on it; next() then looks at what stands at p_,
 * passes over processing instructions and comments, and hands tags to start_tag() or end_tag().
 * Names, attribute values and raw text stay views into that buffer, and decode() writes a copy
 * where entities or line ends have to change. The stack open_ lets an end tag be matched and a
 * cut-off part be noticed. After a fail() the token stays Invalid.
 */
#include "core/tolvane/xml_scan.h"

#include <QStringDecoder>

#include <cstring>

namespace tolvane {

namespace {

// The four characters XML counts as white space, whatever the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Jumps by memchr to the next candidate first byte and compares the whole of `what` there. Returns
// null when the rest is too short to hold it.
const char* find(const char* from, const char* end, const char* what) {
    const std::size_t n = std::strlen(what);
    for (const char* p = from; p + n <= end; ++p) {
        p = static_cast<const char*>(std::memchr(p, what[0], static_cast<std::size_t>(end - p)));
        if (!p || p + n > end) return nullptr;
        if (std::memcmp(p, what, n) == 0) return p;
    }
    return nullptr;
}

// The length is tested first, so the comparison stays inside the buffer near its end.
bool starts(const char* p, const char* end, const char* what) {
    const std::size_t n = std::strlen(what);
    return static_cast<std::size_t>(end - p) >= n && std::memcmp(p, what, n) == 0;
}

// Appends one character as one to four bytes: U+20AC gives E2 82 AC. The caller, decode(), has
// already turned away surrogates and values above 10FFFF, which these patterns would otherwise
// encode without complaint.
void append_utf8(QByteArray& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The encoding the XML declaration names, or "" when it names none.
QByteArray declared_encoding(const QByteArray& xml) {
    if (!xml.startsWith("<?xml")) return {};
    const qsizetype close = xml.indexOf("?>");
    const QByteArray decl = xml.left(close < 0 ? xml.size() : close);
    const qsizetype at = decl.indexOf("encoding");
    if (at < 0) return {};
    qsizetype q = decl.indexOf('=', at);
    // Steps off the "=" and over white space to the opening quote; with no "=" found, q is
    // negative and the loop does not run.
    while (q >= 0 && ++q < decl.size() && is_space(decl[q])) {}
    if (q < 0 || q >= decl.size() || (decl[q] != '"' && decl[q] != '\'')) return {};
    const qsizetype e = decl.indexOf(decl[q], q + 1);
    return e < 0 ? QByteArray() : decl.mid(q + 1, e - q - 1).toLower();
}

// UTF-8 bytes as text, every character kept: QString::fromUtf8 drops a leading
// U+FEFF as a byte-order mark, but inside a part it is a character of the text.
QString utf8_text(QByteArrayView bytes) {
    if (!bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes);
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder(bytes);
}

}  // namespace

// A byte-order mark is looked at before the declaration, because in UTF-16 the declaration's
// letters are two bytes wide and a byte search would not find them.
XmlScanner::XmlScanner(const QByteArray& xml) {
    const QByteArray* data = &xml;
    if (xml.startsWith("\xFF\xFE") || xml.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(xml.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        converted_ = QString(decoder(QByteArrayView(xml).sliced(2))).toUtf8();
        data = &converted_;
    } else {
        const QByteArray enc = declared_encoding(xml);
        if (!enc.isEmpty() && enc != "utf-8" && enc != "utf8") {
            QStringDecoder decoder(enc.constData());
            if (!decoder.isValid()) {
                // p_ and end_ are still null here; that is harmless because next() returns on the
                // Invalid token before it touches them.
                fail("unsupported encoding");
                return;
            }
            // The text goes into a member, since the views handed out later point into it. Its
            // declaration still names the old encoding, but next() passes over it like any
            // processing instruction.
            converted_ = QString(decoder(xml)).toUtf8();
            data = &converted_;
        }
    }
    p_ = data->constData();
    end_ = p_ + data->size();
    // Left in place, the mark would count as text outside the root element and fail the part.
    if (starts(p_, end_, "\xEF\xBB\xBF")) p_ += 3;
}

XmlScanner::Token XmlScanner::fail(const char* what) {
    // The first message is kept; a later failure does not replace it.
    if (token_ != Token::Invalid) error_ = QString::fromLatin1(what);
    token_ = Token::Invalid;
    p_ = end_;
    return token_;
}

XmlScanner::Token XmlScanner::next() {
    if (at_end()) return token_;
    // The second half of an empty element such as <c/>: its end is reported without reading on,
    // and name() still gives the name from the start. This must come before the end-of-input test,
    // or a part consisting of <a/> alone would look unfinished.
    if (pending_end_) {
        pending_end_ = false;
        open_.pop_back();
        return token_ = Token::EndElement;
    }
    for (;;) {
        if (p_ >= end_) {
            // Elements still open, or no root element at all (an empty part, for example), make
            // this an error instead of a normal end.
            if (!open_.empty() || !had_root_) return fail("Premature end of document.");
            return token_ = Token::EndDocument;
        }
        if (*p_ != '<') {
            const char* lt = static_cast<const char*>(std::memchr(p_, '<', static_cast<std::size_t>(end_ - p_)));
            if (!lt) lt = end_;
            // The run ends at the next "<", so a comment or CDATA section splits text: a<!--x-->b
            // comes as two Characters tokens.
            text_ = QByteArrayView(p_, lt - p_);
            p_ = lt;
            if (open_.empty()) {
                // Outside the root element only white space may stand, and it is no text.
                for (char c : text_)
                    if (!is_space(c)) return fail("Text outside the root element.");
                continue;
            }
            // Text with neither "&" nor a carriage return reads exactly as stored, so no copy is
            // made.
            text_raw_ = !text_.contains('&') && !text_.contains('\r');
            if (!text_raw_) {
                decoded_.clear();
                if (!decode(text_, Mode::Text, decoded_)) return fail("Entity or character reference not valid.");
            }
            return token_ = Token::Characters;
        }
        if (starts(p_, end_, "<?")) {
            const char* e = find(p_ + 2, end_, "?>");
            if (!e) return fail("Unterminated processing instruction.");
            p_ = e + 2;
            continue;
        }
        if (starts(p_, end_, "<!--")) {
            // The search starts behind the opening mark, so that the dashes of "<!-->" are not
            // taken for the closing ones too.
            const char* e = find(p_ + 4, end_, "-->");
            if (!e) return fail("Unterminated comment.");
            p_ = e + 3;
            continue;
        }
        if (starts(p_, end_, "<![CDATA[")) {
            const char* e = find(p_ + 9, end_, "]]>");
            if (!e) return fail("Unterminated CDATA section.");
            text_ = QByteArrayView(p_ + 9, e - p_ - 9);
            // Only line ends change in a CDATA section; "&" stays itself.
            text_raw_ = !text_.contains('\r');
            if (!text_raw_) {
                decoded_.clear();
                // The result needs no check: in CData mode decode() resolves no entity and so
                // cannot fail.
                decode(text_, Mode::CData, decoded_);
            }
            p_ = e + 3;
            return token_ = Token::Characters;
        }
        // Comments and CDATA sections begin with "<!" as well, so this test has to follow theirs.
        if (starts(p_, end_, "<!")) return fail("Document type declarations are not read.");
        if (starts(p_, end_, "</")) return end_tag();
        return start_tag();
    }
}

// Moves a local pointer over the tag and stores it in p_ once the closing ">" is found. The
// attributes replace those of the previous start tag and stay readable until the next one.
XmlScanner::Token XmlScanner::start_tag() {
    const char* p = p_ + 1;
    const char* n = p;
    while (p < end_ && !is_space(*p) && *p != '>' && *p != '/') ++p;
    if (p == n || p >= end_) return fail("Broken start tag.");
    qualified_ = QByteArrayView(n, p - n);
    // For <x:row> the local name is "row"; the qualified name keeps the prefix for matching the
    // end tag.
    const qsizetype colon = qualified_.lastIndexOf(':');
    local_ = colon < 0 ? qualified_ : qualified_.sliced(colon + 1);
    attributes_.clear();
    for (;;) {
        while (p < end_ && is_space(*p)) ++p;
        if (p >= end_) return fail("Broken start tag.");
        if (*p == '>') {
            ++p;
            break;
        }
        if (*p == '/') {
            if (p + 1 >= end_ || p[1] != '>') return fail("Broken start tag.");
            p += 2;
            // The element is still pushed on open_ below; the following next() pops it and reports
            // its end.
            pending_end_ = true;
            break;
        }
        const char* an = p;
        while (p < end_ && !is_space(*p) && *p != '=' && *p != '>' && *p != '/') ++p;
        const QByteArrayView attr_name(an, p - an);
        while (p < end_ && is_space(*p)) ++p;
        if (attr_name.isEmpty() || p >= end_ || *p != '=') return fail("Broken attribute.");
        ++p;
        while (p < end_ && is_space(*p)) ++p;
        if (p >= end_ || (*p != '"' && *p != '\'')) return fail("Broken attribute.");
        const char quote = *p++;
        const char* v = p;
        const char* e = static_cast<const char*>(std::memchr(p, quote, static_cast<std::size_t>(end_ - p)));
        if (!e) return fail("Broken attribute.");
        const QByteArrayView value(v, e - v);
        if (value.contains('<')) return fail("Broken attribute.");
        if (value.contains('&')) {
            QByteArray scratch;
            // Decoded only to check it. A bad entity thus fails the part at the tag, even if the
            // caller never asks for this attribute.
            if (!decode(value, Mode::Attribute, scratch)) return fail("Entity or character reference not valid.");
        }
        attributes_.push_back({attr_name, value});
        p = e + 1;
    }
    p_ = p;
    // A second element at top level: the stack is empty although a root was already seen.
    if (open_.empty() && had_root_) return fail("Extra content at end of document.");
    had_root_ = true;
    open_.push_back(qualified_);
    return token_ = Token::StartElement;
}

XmlScanner::Token XmlScanner::end_tag() {
    const char* p = p_ + 2;
    const char* n = p;
    while (p < end_ && !is_space(*p) && *p != '>') ++p;
    const QByteArrayView qualified(n, p - n);
    while (p < end_ && is_space(*p)) ++p;
    if (p >= end_ || *p != '>') return fail("Broken end tag.");
    // Compared with the prefix, so </x:c> does not close <c>.
    if (open_.empty() || open_.back() != qualified) return fail("Opening and ending tag mismatch.");
    open_.pop_back();
    p_ = p + 1;
    qualified_ = qualified;
    const qsizetype colon = qualified_.lastIndexOf(':');
    local_ = colon < 0 ? qualified_ : qualified_.sliced(colon + 1);
    return token_ = Token::EndElement;
}

// Appends to `out`, so callers clear a reused buffer first; on false it may hold part of the text.
// Reserving the raw length is enough, because no reference is shorter than the UTF-8 bytes it
// stands for.
bool XmlScanner::decode(QByteArrayView raw, Mode mode, QByteArray& out) {
    const bool attribute = mode == Mode::Attribute;
    out.reserve(out.size() + raw.size());
    const char* p = raw.data();
    const char* end = p + raw.size();
    while (p < end) {
        const char c = *p;
        if (c == '\r') {
            // A line end (CR LF or CR alone) reads as one line feed.
            out += attribute ? ' ' : '\n';
            p += (p + 1 < end && p[1] == '\n') ? 2 : 1;
            continue;
        }
        // Only a line feed or tab written literally turns into a space; one written as &#10; or
        // &#9; goes through the reference branch and is kept.
        if (attribute && (c == '\n' || c == '\t')) {
            out += ' ';
            ++p;
            continue;
        }
        if (c != '&' || mode == Mode::CData) {
            out += c;
            ++p;
            continue;
        }
        const char* semi = static_cast<const char*>(std::memchr(p, ';', static_cast<std::size_t>(end - p)));
        if (!semi) return false;
        const QByteArrayView ent(p + 1, semi - p - 1);
        if (ent == "lt") out += '<';
        else if (ent == "gt") out += '>';
        else if (ent == "amp") out += '&';
        else if (ent == "quot") out += '"';
        else if (ent == "apos") out += '\'';
        else if (ent.size() >= 2 && ent[0] == '#') {
            // Only a small "x" marks hexadecimal; in "&#X41;" the "X" is taken as a digit and
            // refused.
            const bool hex = ent[1] == 'x';
            const QByteArrayView digits = ent.sliced(hex ? 2 : 1);
            if (digits.isEmpty()) return false;
            // Leading zeros do not count: any number of digits is read, and a
            // value beyond the last character ends the reading at once.
            char32_t code = 0;
            for (char d : digits) {
                int v;
                if (d >= '0' && d <= '9') v = d - '0';
                else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
                else return false;
                // "&#x41;" runs 4, then 4 * 16 + 1 = 65, the letter A. As the value is checked
                // after each digit, the product stays far below the 32-bit limit.
                code = code * (hex ? 16 : 10) + static_cast<char32_t>(v);
                if (code > 0x10FFFF) return false;
            }
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
            append_utf8(out, code);
        } else {
            return false;  // an entity no declaration defines
        }
        p = semi + 1;
    }
    return true;
}

// Gives the first attribute of that name, or none when it is absent, which differs from an empty
// value. Values are decoded here on each request, so a caller should keep the result instead of
// asking again.
std::optional<QString> XmlScanner::attribute(QByteArrayView qualified_name) const {
    for (const Attribute& a : attributes_) {
        if (a.name != qualified_name) continue;
        if (!a.value.contains('&') && !a.value.contains('\r') && !a.value.contains('\n') && !a.value.contains('\t'))
            return utf8_text(a.value);
        QByteArray out;
        if (!decode(a.value, Mode::Attribute, out)) return utf8_text(a.value);
        return utf8_text(out);
    }
    return std::nullopt;
}

QString XmlScanner::text() const { return utf8_text(text_raw_ ? QByteArrayView(text_) : QByteArrayView(decoded_)); }

// Counts depth so that nested elements add their text too: <a>x<b>y</b>z</a> gives "xyz". An empty
// element gives "". When the part breaks off inside, the text so far is returned, so has_error()
// tells whether it is complete.
QString XmlScanner::read_element_text() {
    QString out;
    int depth = 1;
    while (depth > 0) {
        switch (next()) {
        case Token::StartElement: ++depth; break;
        case Token::EndElement: --depth; break;
        case Token::Characters: out += text(); break;
        default: return out;  // an error or the end: the caller sees it
        }
    }
    return out;
}

// Goes through next() for the whole content, so nesting and entities inside a skipped element are
// still checked; only the building of strings is saved.
void XmlScanner::skip_element() {
    int depth = 1;
    while (depth > 0) {
        switch (next()) {
        case Token::StartElement: ++depth; break;
        case Token::EndElement: --depth; break;
        case Token::Characters: break;
        default: return;
        }
    }
}

}  // namespace tolvane

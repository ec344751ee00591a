/*
 * Searches XML as plain text while stepping over comments, CDATA sections, processing instructions
 * and declarations. markup_end_before finds the earliest such markup in a range and where it ends;
 * the searches repeat it, moving their start behind each piece until the wanted position is
 * reached. A start position must itself lie outside markup, because nothing looks back to see
 * whether it is already within some.
 */
#include "core/tolvane/sheet_markup.h"

#include <algorithm>

namespace tolvane {

namespace {

bool is_xml_space(QChar c) {
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r';
}

// The end of the markup that starts with "<!" or "<?" at `at`.
qsizetype markup_end(QStringView text, qsizetype at) {
    auto past = [&](QStringView close, qsizetype from) {
        const qsizetype e = text.indexOf(close, from);
        return e < 0 ? text.size() : e + close.size();
    };
    const QStringView rest = text.sliced(at);
    // Searching behind the opening keeps the dashes of "<!-->" from also serving as its close.
    // Comments and CDATA are tested before the general "<!" case, which would end at the first
    // ">".
    if (rest.startsWith(u"<!--")) return past(u"-->", at + 4);
    if (rest.startsWith(u"<![CDATA[")) return past(u"]]>", at + 9);
    if (rest.startsWith(u"<?")) return past(u"?>", at + 2);
    return past(u">", at + 2);  // a declaration
}

}  // namespace

qsizetype markup_end_before(QStringView text, qsizetype from, qsizetype to) {
    if (from >= to) return -1;
    const QStringView span = text.sliced(from, to - from);
    const qsizetype bang = span.indexOf(u"<!");
    const qsizetype query = span.indexOf(u"<?");
    qsizetype first = bang < 0 ? query : (query < 0 ? bang : std::min(bang, query));
    if (first < 0) return -1;
    // The end is sought in the whole text and may lie beyond `to`; that is how callers learn that
    // the markup covers their position.
    return markup_end(text, from + first);
}

qsizetype index_outside_markup(QStringView text, QStringView needle, qsizetype from) {
    for (;;) {
        const qsizetype at = text.indexOf(needle, from);
        if (at < 0) return -1;
        // In "<!--<c-->" the needle "<c" is found at 4, but the comment starting at 0 ends at 9,
        // so the search resumes at 9.
        const qsizetype skip = markup_end_before(text, from, at);
        if (skip < 0) return at;
        from = skip;  // past the markup; a needle inside it is no element
    }
}

bool inside_markup(QStringView text, qsizetype& from, qsizetype pos) {
    if (pos < from) return true;  // `from` is the end of markup that holds `pos`
    for (;;) {
        const qsizetype end = markup_end_before(text, from, pos);
        if (end < 0) {
            from = pos;
            return false;
        }
        // May move past `pos`; the next call then answers at once for positions still within this
        // markup. A position exactly at the end is outside it.
        from = end;
        if (end > pos) return true;
    }
}

qsizetype end_tag_after(QStringView text, QStringView name, qsizetype from) {
    const QString open = QStringLiteral("</") + name.toString();
    for (;;) {
        const qsizetype at = index_outside_markup(text, open, from);
        if (at < 0) return -1;
        qsizetype q = at + open.size();
        while (q < text.size() && is_xml_space(text[q])) ++q;
        if (q < text.size() && text[q] == u'>') return q + 1;
        from = at + open.size();  // "</cx>" or a broken tag: not this element's end
    }
}

}  // namespace tolvane

#pragma once
// Finding elements in a part's text without being misled by markup that holds
// no elements: comments, CDATA sections, processing instructions and
// declarations may hold any text, "<c r=\"B1\">" and "</c>" included.

#include <QString>
#include <QStringView>

namespace tolvane {

// The end (one past) of the first comment, CDATA section, processing
// instruction or declaration that starts in [from, to) of `text`, or -1 when
// none starts there. Markup that never ends runs to the end of the text.
qsizetype markup_end_before(QStringView text, qsizetype from, qsizetype to);

// The first position at or after `from` where `needle` stands outside such
// markup, or -1.
qsizetype index_outside_markup(QStringView text, QStringView needle, qsizetype from);

// The end (one past) of the first end tag of the element `name` at or after
// `from` that stands outside such markup, white space before its ">" allowed
// ("</c>", "</c >"); -1 when there is none.
qsizetype end_tag_after(QStringView text, QStringView name, qsizetype from);

// Whether `pos` lies inside such markup. `from` is a position at or before
// `pos` known to lie outside it (0 at first); it moves on, so that a caller
// asking about positions in increasing order reads the text once.
bool inside_markup(QStringView text, qsizetype& from, qsizetype pos);

}  // namespace tolvane

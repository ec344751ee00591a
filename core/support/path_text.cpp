/*
 * Splits a path text into an anchor (drive and leading separators) and its components in a single
 * scan, then joins them again with the platform's separator.
 */
#include "core/support/path_text.h"

#include <QStringList>

namespace support {

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

bool is_sep(QChar c) { return c == QLatin1Char('/') || (kWindows && c == QLatin1Char('\\')); }

}  // namespace

QString path_text(const QString& text) {
    const QChar sep = kWindows ? QLatin1Char('\\') : QLatin1Char('/');
    qsizetype i = 0;
    QString anchor;
    if (kWindows && text.size() >= 2 && text.at(1) == QLatin1Char(':') && text.at(0).isLetter()) {
        anchor = text.left(2);
        i = 2;
    }
    qsizetype lead = 0;
    while (i + lead < text.size() && is_sep(text.at(i + lead)))
        ++lead;
    // A pair stays double when no drive precedes it: "//a" keeps "//", while "///a" becomes "/a".
    if (lead > 0)
        anchor += (lead == 2 && anchor.isEmpty()) ? QString(2, sep) : QString(sep);
    i += lead;
    QStringList parts;
    QString part;
    // Goes one step past the last character, so that a final component with no separator after it
    // is still stored.
    for (; i <= text.size(); ++i) {
        if (i == text.size() || is_sep(text.at(i))) {
            if (!part.isEmpty() && part != QLatin1String("."))
                parts << part;
            part.clear();
        } else {
            part += text.at(i);
        }
    }
    const QString out = anchor + parts.join(sep);
    return out.isEmpty() ? QStringLiteral(".") : out;
}

}  // namespace support

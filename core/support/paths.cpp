/*
 * Takes path texts apart by scanning characters, without consulting the disk. The Seps value is
 * handed down to is_sep and has_drive, which decide whether a backslash separates and whether a
 * letter with a colon is a drive. The name and parent functions first strip trailing separators,
 * then use the length from root_len as a lower bound, so that the root is not cut into.
 */
#include "core/support/paths.h"

#include <QStringList>

namespace support {

namespace {

bool both(Seps s) {
#ifdef _WIN32
    return s != Seps::Slash;
#else
    return s == Seps::Both;
#endif
}

bool is_sep(QChar c, Seps s) { return c == QLatin1Char('/') || (both(s) && c == QLatin1Char('\\')); }

bool has_drive(const QString& p, Seps s) {
    return both(s) && p.size() >= 2 && p[1] == QLatin1Char(':') && p[0].isLetter();
}

// Length of the root prefix: "/" -> 1, "C:\" -> 3, "C:" -> 2, "" -> 0.
qsizetype root_len(const QString& p, Seps s) {
    qsizetype n = 0;
    if (has_drive(p, s)) n = 2;
    if (n < p.size() && is_sep(p[n], s)) ++n;
    return n;
}

qsizetype last_sep(const QString& p, Seps s) {
    for (qsizetype i = p.size() - 1; i >= 0; --i)
        if (is_sep(p[i], s)) return i;
    return -1;
}

// Stops at the root, so "a//" becomes "a" but "/" and "C:\" keep the separator that makes them
// roots.
QString strip_trailing_seps(const QString& p, Seps s) {
    qsizetype r = root_len(p, s);
    qsizetype e = p.size();
    while (e > r && is_sep(p[e - 1], s)) --e;
    return p.left(e);
}

}  // namespace

QString path_name(const QString& p0, Seps s) {
    QString p = strip_trailing_seps(p0, s);
    qsizetype r = root_len(p, s);
    if (p.size() == r) return {};
    qsizetype i = last_sep(p, s);
    // The bound r matters for a drive with no separator after it: in "C:x" last_sep gives -1, and
    // starting at 2 yields "x" instead of "C:x".
    return p.mid(std::max(i + 1, r));
}

QString path_suffix(const QString& p, Seps s) {
    QString name = path_name(p, s);
    qsizetype i = name.lastIndexOf(QLatin1Char('.'));
    // The dot must be neither the first nor the last character of the name.
    if (i > 0 && i < name.size() - 1) return name.mid(i);
    return {};
}

QString path_stem(const QString& p, Seps s) {
    QString name = path_name(p, s);
    QString suf = path_suffix(p, s);
    return name.left(name.size() - suf.size());
}

QString path_with_suffix(const QString& p0, const QString& suffix, Seps s) {
    QString p = strip_trailing_seps(p0, s);
    QString name = path_name(p, s);
    QString head = p.left(p.size() - name.size());
    return head + path_stem(p, s) + suffix;
}

QString path_parent(const QString& p0, Seps s) {
    QString p = strip_trailing_seps(p0, s);
    qsizetype r = root_len(p, s);
    if (p.size() == r) return r == 0 ? QStringLiteral(".") : p;
    qsizetype i = last_sep(p, s);
    // The last separator belongs to the root or there is none: "/a" gives "/", "C:x" gives "C:".
    if (i < r) return r == 0 ? QStringLiteral(".") : p.left(r);
    // Drops a whole run of separators before the name: for "a//b" the end moves from 2 to 1,
    // giving "a".
    qsizetype e = i;
    while (e > r && is_sep(p[e - 1], s)) --e;
    return p.left(e);
}

bool path_is_absolute(const QString& p, Seps s) {
    if (p.isEmpty()) return false;
    if (is_sep(p[0], s)) return true;
    // "C:x" is not absolute, since it depends on the current folder of that drive.
    return has_drive(p, s) && p.size() > 2 && is_sep(p[2], s);
}

QString path_join(const QString& base, const QString& part, Seps s) {
    if (path_is_absolute(part, s) || base.isEmpty()) return part;
    // An empty part still leaves a trailing separator: "a" and "" give "a/".
    if (part.isEmpty()) return is_sep(base.back(), s) ? base : base + QLatin1Char('/');
    if (is_sep(base.back(), s)) return base + part;
    const QChar sep = (both(s) && base.contains(QLatin1Char('\\'))) ? QLatin1Char('\\') : QLatin1Char('/');
    return base + sep + part;
}

QString path_normalize(const QString& p, Seps s) {
    if (p.isEmpty()) return QStringLiteral(".");
    const bool windows_style = both(s) && (has_drive(p, s) || p.contains(QLatin1Char('\\')));
    const QChar out_sep = windows_style ? QLatin1Char('\\') : QLatin1Char('/');
    qsizetype r = root_len(p, s);
    QString root = p.left(r);
    if (windows_style) root.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // Tests the last character of the root, because a bare "C:" has a root length of 2 yet stays
    // relative and must keep its leading "..".
    const bool absolute = r > 0 && is_sep(p[r - 1], s);
    QStringList parts;
    QString cur;
    // Uses parts as a stack. For "a/../../b" the first ".." removes "a", the second finds nothing
    // to remove and is kept, giving "../b"; from "/" it is dropped, giving "/b".
    auto flush = [&]() {
        if (cur.isEmpty() || cur == QLatin1String(".")) {
        } else if (cur == QLatin1String("..")) {
            if (!parts.isEmpty() && parts.back() != QLatin1String(".."))
                parts.removeLast();
            else if (!absolute)
                parts << cur;
        } else {
            parts << cur;
        }
        cur.clear();
    };
    for (qsizetype i = r; i < p.size(); ++i) {
        if (is_sep(p[i], s))
            flush();
        else
            cur += p[i];
    }
    flush();
    QString out = root + parts.join(out_sep);
    return out.isEmpty() ? QStringLiteral(".") : out;
}

}  // namespace support

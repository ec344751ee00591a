/*
 * Keeps the process-wide text settings of the charts and turns colour texts and point sizes into
 * Qt objects. The family list and the minus switch live in function-local statics behind their
 * setters and getters. chart_font reads the family list anew at each call, so a change reaches
 * only fonts made afterwards.
 */
#include "gui/plotting/style.h"

#include "core/support/errors.h"
#include "core/support/pyformat.h"

#include <QRegularExpression>

#include <cmath>

namespace plotting {

namespace {

QStringList& families_store() {
    static QStringList families{QStringLiteral("DejaVu Sans")};
    return families;
}

bool& minus_store() {
    static bool on = false;
    return on;
}

const QStringList& cjk_fallbacks() {
    static const QStringList f{QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                               QStringLiteral("Microsoft YaHei"), QStringLiteral("SimHei")};
    return f;
}

}  // namespace

const std::vector<QString>& colour_cycle() {
    static const std::vector<QString> cycle{
        QStringLiteral("#1f77b4"), QStringLiteral("#ff7f0e"), QStringLiteral("#2ca02c"), QStringLiteral("#d62728"),
        QStringLiteral("#9467bd"), QStringLiteral("#8c564b"), QStringLiteral("#e377c2"), QStringLiteral("#7f7f7f"),
        QStringLiteral("#bcbd22"), QStringLiteral("#17becf")};
    return cycle;
}

QColor parse_colour(const QString& text) {
    static const QRegularExpression hex(QStringLiteral("^#([0-9a-fA-F]{6})([0-9a-fA-F]{2})?$"));
    const auto m = hex.match(text);
    if (m.hasMatch()) {
        QColor c(QStringLiteral("#") + m.captured(1));
        // The last two digits become the alpha: "#1f77b480" gives 0x80, that is 128 of 255.
        // Without them the colour stays opaque.
        if (!m.captured(2).isEmpty()) c.setAlpha(m.captured(2).toInt(nullptr, 16));
        return c;
    }
    // "#aarrggbb" is Qt's own order; in our colour texts eight digits put alpha
    // last, so only the forms above are hexadecimal.
    if (!text.startsWith(QLatin1Char('#')) && QColor::isValidColorName(text)) return QColor::fromString(text);
    throw support::InvalidValueError(QStringLiteral("invalid colour text: ") + support::repr_text(text));
}

void set_sans_serif_families(const QStringList& families) { families_store() = families; }
QStringList sans_serif_families() { return families_store(); }

void set_unicode_minus(bool on) { minus_store() = on; }
bool unicode_minus() { return minus_store(); }

QFont chart_font(double size_pt, bool bold) {
    QFont f;
    QStringList fams = families_store();
    // The fallbacks go behind the configured families, so they serve only glyphs that those lack;
    // a family already listed keeps its earlier place.
    for (const auto& c : cjk_fallbacks())
        if (!fams.contains(c)) fams << c;
    fams << QStringLiteral("sans-serif");
    f.setFamilies(fams);
    f.setStyleHint(QFont::SansSerif);
    // Ten points are 13.33 pixels and round to 13. The floor of 1 is there because Qt refuses a
    // pixel size of zero or less.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(points_to_pixels(size_pt)))));
    if (bold) f.setBold(true);
    return f;
}

}  // namespace plotting

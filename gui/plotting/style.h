#pragma once
// Colours and process-wide text defaults of the charts.
//
// Colour texts are "#rrggbb", "#rrggbbaa" (alpha last) or a colour name that
// Qt knows ("red", "white"). The automatic colour cycle gives every new line
// of a panel the next of ten colours, as "#rrggbb" texts.

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <vector>

namespace plotting {

// The ten colours of the automatic cycle, in order.
const std::vector<QString>& colour_cycle();

// The colour of a colour text; throws support::InvalidValueError for a text
// that is no colour.
QColor parse_colour(const QString& text);

// Process-wide: the sans-serif families tried in order for every chart text.
// A CJK family is always tried after them, so Chinese texts render even when
// none of the listed families has the glyphs.
void set_sans_serif_families(const QStringList& families);
QStringList sans_serif_families();

// Process-wide: whether negative tick labels use the typographic minus sign
// (U+2212) instead of the ASCII hyphen-minus. Off by default.
void set_unicode_minus(bool on);
bool unicode_minus();

// A chart font of `size_pt` points, sized in pixels at 96 pixels per inch so
// that screen and image agree whatever the screen reports.
QFont chart_font(double size_pt, bool bold = false);

// Points to pixels at 96 pixels per inch.
constexpr double points_to_pixels(double pt) { return pt * 96.0 / 72.0; }

}  // namespace plotting

/*
 * Draws charts of vertically stacked panels on a QCustomPlot widget. A Figure holds Panels, a
 * Panel holds lines, dots and annotations, and each keeps its settings itself and pushes them into
 * the QCustomPlot objects it controls, so a handle stays usable after it is detached. Axis ranges
 * are not pushed when limits or data change: sync_ranges() does that during a layout or a
 * coordinate query. Drawing and image export both run lay_out() first, and pixel queries give
 * nothing for a panel until then. Teardown runs from the artists up to the panel and the widget,
 * because an artist reaches the plot through its owner.
 */
#include "gui/plotting/figure.h"

#include "gui/plotting/dash_walk.h"
#include "gui/plotting/line_raster.h"
#include "gui/plotting/style.h"

#include "core/support/errors.h"

#include <qcustomplot.h>

#include <QBuffer>
#include <QFontMetricsF>
#include <QImage>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace plotting {

namespace {
// Below this size a hidden figure counts as not laid out for an image.
const QSize kMinImageSize(320, 240);
// The size (in 96-dpi pixels) of the image of such a figure.
const QSize kUnshownImageSize(960, 720);
}  // namespace

namespace {

constexpr double kMargin = 0.05;  // data margin of limits that follow the data

// The text's own opacity and `alpha` multiply: a colour of opacity 0.5 drawn with alpha 0.4 ends
// at 0.2. The clamp keeps the product in the range setAlphaF accepts.
QColor with_alpha(const QString& text, double alpha) {
    QColor c = parse_colour(text);
    c.setAlphaF(std::clamp(c.alphaF() * alpha, 0.0, 1.0));
    return c;
}

QPen line_pen(const QColor& c, double width_pt, LineStyle style) {
    QPen pen(c);
    pen.setWidthF(points_to_pixels(width_pt));
    // Qt measures dash patterns in pen widths, so a pen 2 pixels wide gets dashes of 7.4 and gaps
    // of 3.2 pixels. The call also turns the pen's style into Qt::CustomDashLine, which ChartGraph
    // tests for.
    if (style == LineStyle::Dashed) pen.setDashPattern({3.7, 1.6});
    // Qt's default square cap would lengthen each dash by half a width at both ends and shrink the
    // gap from 1.6 to 0.6 widths.
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

void check_finite(double lo, double hi) {
    if (!std::isfinite(lo) || !std::isfinite(hi))
        throw support::InvalidValueError(QStringLiteral("axis limits must be finite numbers"));
}

// Equal limits become a range around them.
Limits widen_equal(double lo, double hi) {
    // Limits that differ pass unchanged, also when they fall (lo > hi), which later gives a
    // reversed axis. Equal limits of 200 become 190 to 210, and equal zeros, which have no size to
    // take a fraction of, become -0.05 to 0.05. std::abs keeps the result rising for negative
    // values: -10 gives -10.5 to -9.5.
    if (lo != hi) return {lo, hi};
    if (lo == 0) return {-kMargin, kMargin};
    return {lo - kMargin * std::abs(lo), hi + kMargin * std::abs(hi)};
}

// Ticks of one axis, from its locator, range and laid-out length.
std::vector<double> shown_ticks(const TickLocator& loc, double lo, double hi, double length_px, double font_px,
                                bool horizontal) {
    // A max_intervals of zero or less asks for an automatic count, which depends on the axis
    // length and the font size. Both LocatorTicker and Panel::x_ticks/y_ticks come through here,
    // so reported and drawn ticks follow the same rules.
    const int n = loc.max_intervals > 0 ? loc.max_intervals : auto_intervals(length_px, font_px, horizontal);
    if (hi < lo) std::swap(lo, hi);
    std::vector<double> raw = tick_values(lo, hi, n, loc.prune);
    // Ticks outside the range are dropped, but one that rounding has pushed just past a limit must
    // stay. For a range of 0 to 10 the tolerance is 1e-9.
    const double tol = (hi - lo) * 1e-10;
    std::vector<double> out;
    for (double t : raw)
        if (t >= lo - tol && t <= hi + tol) out.push_back(t);
    return out;
}

// The drawn graph of a line. On a raster painter it draws its line's own data
// with the line raster: the consecutive graphs of one plotting area on one
// layer go into one image, painted once after the last of them. Elsewhere
// (vector output, unsorted data) it is QCustomPlot's own graph, which gets the
// data only then, and draws dashed lines as separate solid dashes: stroking
// one long dashed polyline costs several times as much as drawing its dashes.
class ChartGraph : public QCPGraph {
public:
    // The QCPGraph constructor registers the graph with the plot of its axes, which then owns it.
    // The raster is only borrowed: it belongs to the figure's Impl and is shared by the graphs of
    // all its panels.
    ChartGraph(QCPAxis* key, QCPAxis* value, LineRaster* raster) : QCPGraph(key, value), raster_(raster) {}

    // The line's data, kept by the line; `sorted`: its finite x values only grow or only fall.
    void set_source(const std::vector<double>* x, const std::vector<double>* y, bool sorted) {
        // Only the addresses are kept, so both vectors must outlive the graph or be replaced by
        // another call. Resetting `pushed_` makes the next drawing without the raster copy the new
        // values.
        x_ = x;
        y_ = y;
        sorted_ = sorted;
        data()->clear();  // handed over when a drawing needs them
        pushed_ = false;
    }

    void draw(QCPPainter* painter) override {
        if (!rasterised(painter)) {
            if (!pushed_ && x_ && y_) {
                // The last argument tells QCPGraph whether it may skip sorting. It is true for
                // rising x only: falling x counts as sorted for the raster, but QCPGraph keeps its
                // data in rising order and has to sort it.
                setData(QVector<double>(x_->begin(), x_->end()), QVector<double>(y_->begin(), y_->end()),
                        std::is_sorted(x_->begin(), x_->end()));
                pushed_ = true;
            }
            QCPGraph::draw(painter);
            return;
        }
        const QTransform device = painter->deviceTransform();
        // The plotting area in device pixels, widened to whole ones, so that an image pixel falls
        // on one device pixel when the image is painted back through the inverse transform.
        const QRect area = device.mapRect(QRectF(keyAxis()->axisRect()->rect())).toAlignedRect();
        if (area.isEmpty()) return;
        // The first graph of a batch starts the image, each adds its curve, and the last paints
        // it. With lines A, B and C in a row, A calls begin(), all three call add() and C calls
        // finish(). A graph without points must still take its turn at begin() and finish(), so
        // only add() depends on the data.
        const auto [before, after] = batch_neighbours(painter);
        if (!before) raster_->begin(area.size());
        if (x_ && y_ && !x_->empty()) raster_->add(x_->data(), y_->data(), x_->size(), pixel_map(device, area), raster_pen(device));
        if (!after) painter->drawImage(QRectF(device.inverted().mapRect(QRectF(area))), raster_->finish());
    }

protected:
    // Reached from QCPGraph::draw() with points already in pixels. Solid lines and lines of fewer
    // than two points go straight to the base class; dashed ones are cut into separate lines here.
    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override {
        const QPen pen = painter->pen();
        if (pen.style() == Qt::SolidLine || pen.style() == Qt::NoPen || lines.size() < 2) {
            QCPGraph::drawLinePlot(painter, lines);
            return;
        }
        // Pattern entries count in pen widths, with widths below one pixel taken as one. Even
        // entries are dashes and odd ones gaps, so {3.7, 1.6} at width 2 gives 7.4 pixels on and
        // 3.2 off. raster_pen() uses the same unit, and the two must agree for both drawing paths
        // to show equal dashes.
        const double unit = std::max(1.0, pen.widthF());
        std::vector<DashWalk::Phase> phases;
        const QVector<qreal> pattern = pen.dashPattern();
        for (qsizetype i = 0; i < pattern.size(); ++i) phases.push_back({pattern[i] * unit, i % 2 == 0});
        DashWalk walk(std::move(phases));
        if (!walk.usable()) {  // no pattern, or one of zeros: solid
            QPen solid = pen;
            solid.setStyle(Qt::SolidLine);
            painter->setPen(solid);
            QCPGraph::drawLinePlot(painter, lines);
            painter->setPen(pen);
            return;
        }
        // Long segments are walked only inside the plotting area (and a pen's width around it).
        const double margin = pen.widthF() + 2;
        const QRectF area = QRectF(keyAxis()->axisRect()->rect()).adjusted(-margin, -margin, margin, margin);
        const ClipBox box{area.left(), area.top(), area.right(), area.bottom()};
        QVector<QLineF> dashes;
        dashes.reserve(lines.size());
        // The position in the pattern is carried from segment to segment, so the dashes run on
        // across data points instead of starting afresh at each one.
        DashWalk::Place place = walk.start();
        for (int i = 1; i < lines.size(); ++i) {
            const QPointF a = lines[i - 1], b = lines[i];
            // A point that is not finite breaks the curve: neither segment touching it is drawn,
            // and the pattern starts again after the gap.
            if (!std::isfinite(a.x()) || !std::isfinite(a.y()) || !std::isfinite(b.x()) || !std::isfinite(b.y())) {
                place = walk.start();
                continue;
            }
            walk.segment(place, a.x(), a.y(), b.x(), b.y(), box, [&](double ax, double ay, double bx, double by) {
                const QPointF from(ax, ay), to(bx, by);
                // A piece that begins where the last one ended extends it, so a dash that runs
                // across closely spaced points stays one line, drawn straight from its start to
                // its end.
                if (!dashes.isEmpty() && dashes.back().p2() == from) dashes.back().setP2(to);
                else dashes.append(QLineF(from, to));
            });
        }
        QPen solid = pen;
        solid.setStyle(Qt::SolidLine);
        // The pieces are the dashes already, so they need a solid pen; the dashed one would cut
        // them a second time. The painter gets its own pen back afterwards.
        painter->setPen(solid);
        painter->drawLines(dashes);
        painter->setPen(pen);
    }

private:
    // Whether this graph draws through the raster on this painter.
    bool rasterised(const QCPPainter* painter) const {
        // Each test rules out something the raster path does not handle; such a graph falls back
        // to QCustomPlot's drawing. Vector output is excluded because it would otherwise receive a
        // bitmap in place of curves.
        if (!raster_ || !x_ || !sorted_ || painter->modes().testFlag(QCPPainter::pmVectorized)) return false;
        // pixel_map() holds one scale and one offset per axis. That covers translation and
        // scaling, but not rotation or shear, and for the same reason the axes below must be
        // linear with a horizontal key axis.
        if (painter->deviceTransform().type() > QTransform::TxScale) return false;
        if (!keyAxis() || !valueAxis() || keyAxis()->orientation() != Qt::Horizontal) return false;
        if (keyAxis()->scaleType() != QCPAxis::stLinear || valueAxis()->scaleType() != QCPAxis::stLinear) return false;
        if (lineStyle() != lsLine || !scatterStyle().isNone() || brush().style() != Qt::NoBrush) return false;
        const QPen p = pen();
        if (p.style() != Qt::SolidLine && (p.style() != Qt::CustomDashLine || p.dashPattern().isEmpty())) return false;
        // The limit applies to the width in device pixels, so a line drawn through the raster on
        // screen may be too wide for it in an image of higher resolution.
        return p.widthF() * painter->deviceTransform().m11() <= LineRaster::kMaxWidth;
    }

    // Whether the graphs drawn just before and just after this one on its
    // layer share its image.
    std::pair<bool, bool> batch_neighbours(const QCPPainter* painter) const {
        // A layer draws its children in list order, so the nearest visible child on either side
        // decides whether the batch goes on. Hidden ones are skipped, since they are not drawn and
        // could neither start nor finish the image. With a line, a dot and a line on one layer,
        // the dot ends the first batch, and the second line is painted over it from an image of
        // its own.
        const QList<QCPLayerable*> children = layer()->children();
        const qsizetype at = children.indexOf(const_cast<ChartGraph*>(this));
        auto mate = [&](qsizetype step) {
            for (qsizetype i = at + step; i >= 0 && i < children.size(); i += step) {
                if (!children[i]->realVisibility()) continue;
                const auto* g = dynamic_cast<const ChartGraph*>(children[i]);
                // The neighbour must itself pass rasterised(): one that draws by QCustomPlot's own
                // means would never call begin() or finish(), and this graph would wait for an
                // image that is not started or not painted.
                return g && g->raster_ == raster_ && g->keyAxis() && g->keyAxis()->axisRect() == keyAxis()->axisRect() &&
                       g->rasterised(painter);
            }
            return false;
        };
        return {at >= 0 && mate(-1), at >= 0 && mate(1)};
    }

    // Data to pixels of the image of `area` (device pixels).
    PixelMap pixel_map(const QTransform& device, const QRect& area) const {
        // Finds scale and offset so that pixel = scale * value + offset, from the pixels of the
        // two range ends. Asking the axis for both ends takes care of a reversed range too, which
        // only changes the sign of the scale. A range of no size gets scale 0 instead of a
        // division by zero.
        auto linear = [](const QCPAxis* axis, double& scale, double& offset) {
            const QCPRange r = axis->range();
            const double a = axis->coordToPixel(r.lower), b = axis->coordToPixel(r.upper);
            scale = r.size() > 0 ? (b - a) / r.size() : 0;
            offset = a - scale * r.lower;
        };
        PixelMap m;
        double kx = 0, kox = 0, vy = 0, voy = 0;
        linear(keyAxis(), kx, kox);
        linear(valueAxis(), vy, voy);
        // Chains the axis mapping with the painter's transform and moves the origin to the image's
        // corner. If 0 to 10 spans pixels 50 to 550, scale and offset are 50 and 50; at device
        // scale 2 with the area starting at 100, they become 100 and 50 * 2 - 100 = 0, so the
        // value 4 lands on image column 400.
        m.sx = kx * device.m11();
        m.ox = kox * device.m11() + device.dx() - area.left();
        m.sy = vy * device.m22();
        m.oy = voy * device.m22() + device.dy() - area.top();
        return m;
    }

    RasterPen raster_pen(const QTransform& device) const {
        const QPen p = pen();
        RasterPen out;
        out.colour = p.color().rgba();
        // QCustomPlot draws a pen of width 1 as a one-pixel line at any scale.
        out.width_px = p.widthF() == 1.0 ? 1.0 : p.widthF() * device.m11();
        if (p.style() == Qt::CustomDashLine) {
            // Dashes grow with the device scale even where the line itself stays one pixel wide: a
            // pen of width 1 at scale 2 has dashes of 7.4 and gaps of 3.2 pixels.
            const double unit = std::max(1.0, p.widthF()) * device.m11();
            for (qreal d : p.dashPattern()) out.dashes_px.push_back(d * unit);
        }
        return out;
    }

    LineRaster* raster_ = nullptr;
    // Borrowed from the Line, whose member vectors keep their addresses when their contents are
    // replaced.
    const std::vector<double>* x_ = nullptr;
    const std::vector<double>* y_ = nullptr;
    bool sorted_ = false;
    // Whether QCPGraph's own container holds a copy of the current data.
    bool pushed_ = false;
};

// Ticks by our locator instead of the drawing's own.
class LocatorTicker : public QCPAxisTicker {
public:
    TickLocator loc;
    bool horizontal = true;
    // The ticker is held by a shared pointer and does not own its axis; the QPointer turns null if
    // the axis is deleted first.
    QPointer<QCPAxis> axis;

    // Called by the axis whenever it sets up its ticks. The length is that of the latest layout,
    // not of the one in progress, which is why Figure::lay_out() repeats its passes. The locale,
    // format and precision passed in are ignored, as the labels come from tick_labels().
    void generate(const QCPRange& range, const QLocale&, QChar, int, QVector<double>& ticks, QVector<double>* sub,
                  QVector<QString>* labels) override {
        double length = 0, font_px = 10;
        if (axis) {
            length = horizontal ? axis->axisRect()->width() : axis->axisRect()->height();
            font_px = axis->tickLabelFont().pixelSize();
        }
        const auto vals = shown_ticks(loc, range.lower, range.upper, length, font_px, horizontal);
        ticks = QVector<double>(vals.begin(), vals.end());
        if (sub) sub->clear();
        if (labels) {
            const QStringList texts = tick_labels(vals);
            *labels = QVector<QString>(texts.begin(), texts.end());
        }
    }
};

}  // namespace

// The drawn annotation: a text block with an optional rounded box.
class AnnotationItem : public QCPAbstractItem {
public:
    AnnotationItem(QCustomPlot* plot, Annotation* owner) : QCPAbstractItem(plot), owner_(owner) {
        // Text and box may reach beyond the plotting area. Whether the annotation shows at all is
        // decided by its anchor, in Annotation::geometry().
        setClipToAxisRect(false);
        setSelectable(false);
    }
    // A negative distance tells QCustomPlot that the item was not hit, so clicks pass through it.
    double selectTest(const QPointF&, bool, QVariant*) const override { return -1; }
    // Position and text are read from the Annotation at each drawing, so the item holds no copy
    // that could go stale. The owner is null once the annotation has been destroyed.
    void draw(QCPPainter* painter) override {
        if (!owner_) return;
        const auto geo = owner_->geometry();
        if (!geo) return;
        const auto& o = owner_->opt_;
        if (o.box) {
            // The padding is a fraction of the font size and serves as the corner radius too.
            // geometry() grows the box by the same formula, so change both together.
            const double pad = o.box_pad * points_to_pixels(o.font_pt);
            QPen pen(parse_colour(o.box_edge));
            pen.setWidthF(points_to_pixels(o.box_edge_width_pt));
            painter->setPen(pen);
            painter->setBrush(parse_colour(o.box_face));
            painter->setAntialiasing(true);
            painter->drawRoundedRect(geo->first, pad, pad);
        }
        painter->setPen(parse_colour(o.text_colour));
        painter->setFont(chart_font(o.font_pt));
        painter->drawText(geo->second, Qt::AlignLeft | Qt::AlignTop, owner_->text_);
    }
    Annotation* owner_;
};

struct Figure::Impl {
    // The widget can be put into a parent that deletes it before the figure goes. The QPointer
    // then turns null, which the code here takes as the sign that the plot and the objects it
    // owned are gone.
    QPointer<QCustomPlot> plot;
    LineRaster raster;  // the image of the lines being drawn
    QCPMarginGroup* margins = nullptr;
    QCPTextElement* suptitle_el = nullptr;
    // Layers by z-order, filled on demand by layer_for(). The keys are compared exactly, so
    // artists share a layer only when their z-orders are equal.
    std::map<double, QCPLayer*> layers;
    QString suptitle_colour = QStringLiteral("#000000");
    double suptitle_pt = 12;
};

// ---------------------------------------------------------------- Artist

Artist::~Artist() = default;

// Null once the artist has been removed or its panel detached. shared_from_this() needs the panel
// to be held by a shared pointer, as Figure::add_panel() does.
PanelPtr Artist::panel() const { return owner_ ? owner_->shared_from_this() : nullptr; }

// Like the other setters of artists, this stores the value in any case and touches the drawing
// only while a panel owns the artist. Nothing repaints until the next Figure::draw().
void Artist::set_visible(bool on) {
    visible_ = on;
    if (owner_) apply();
}

void Artist::set_zorder(double z) {
    zorder_ = z;
    if (owner_) apply();
}

// The panel may hold the last reference, in which case this object is gone when the call returns.
// Nothing may use members after it.
void Artist::remove() {
    if (owner_) owner_->remove_artist(this);
}

void Artist::detach() {
    if (!owner_) return;
    // destroy() finds the plot through `owner_`, so the owner may be cleared only afterwards.
    destroy();
    owner_ = nullptr;
}

// ---------------------------------------------------------------- Line

Line::~Line() = default;

void Line::set_colour(const QString& colour) {
    // Parsed for its check alone: if parse_colour throws, the old colour stays.
    parse_colour(colour);
    colour_ = colour;
    if (owner_) apply();
}

void Line::set_width_pt(double w) {
    width_pt_ = w;
    if (owner_) apply();
}

void Line::set_style(LineStyle s) {
    style_ = s;
    if (owner_) apply();
}

void Line::set_alpha(double a) {
    alpha_ = a;
    if (owner_) apply();
}

// The vectors are replaced in place, so the addresses held by the graph stay valid. Limits that
// follow the data pick up the new bounds at the next layout or query.
void Line::set_data(std::vector<double> x, std::vector<double> y) {
    if (x.size() != y.size())
        throw support::InvalidValueError(QStringLiteral("x and y must have the same length"));
    x_ = std::move(x);
    y_ = std::move(y);
    double b[4] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    has_bounds_ = false;
    for (std::size_t i = 0; i < x_.size(); ++i) {
        // A point counts only if both its values are finite: x = 1, 2, 3 with y = 5, 6, NaN gives
        // x bounds of 1 to 2. Without a single such point the bounds stay infinite and
        // `has_bounds_` false, and data_limits() has to skip the line.
        if (!std::isfinite(x_[i]) || !std::isfinite(y_[i])) continue;
        b[0] = std::min(b[0], x_[i]);
        b[1] = std::max(b[1], x_[i]);
        b[2] = std::min(b[2], y_[i]);
        b[3] = std::max(b[3], y_[i]);
        has_bounds_ = true;
    }
    std::copy(std::begin(b), std::end(b), std::begin(bounds_));
    if (owner_) push_data();
}

// Finds out whether x runs in one direction. The first two different values set it, repeats are
// allowed and values that are not finite are passed over: 1, 1, 2, NaN, 3 and 3, 2, 1 count as
// sorted, while 1, 2, 1 does not.
void Line::push_data() {
    if (!graph_) return;
    // Sorted either way, NaN breaks left out.
    int direction = 0;
    bool sorted = true;
    double last = std::numeric_limits<double>::quiet_NaN();
    for (double v : x_) {
        if (!std::isfinite(v)) continue;
        if (std::isfinite(last) && v != last) {
            const int d = v > last ? 1 : -1;
            if (direction == 0) direction = d;
            else if (d != direction) {
                sorted = false;
                break;
            }
        }
        last = v;
    }
    // The cast relies on Panel::plot() creating the graph as a ChartGraph. The graph gets the
    // addresses of this line's members, so it must be removed from the plot before the line goes,
    // as destroy() does.
    static_cast<ChartGraph*>(graph_)->set_source(&x_, &y_, sorted);
}

void Line::apply() {
    if (!graph_) return;
    graph_->setPen(line_pen(with_alpha(colour_, alpha_), width_pt_, style_));
    graph_->setVisible(visible_);
    graph_->setLayer(owner_->figure_->layer_for(zorder_));
}

// removePlottable() also deletes the graph. If the widget is already gone, the graph went with it
// and only the pointer is cleared.
void Line::destroy() {
    if (graph_ && owner_ && owner_->figure_ && owner_->figure_->d_->plot)
        owner_->figure_->d_->plot->removePlottable(graph_);
    graph_ = nullptr;
}

// ---------------------------------------------------------------- Dot

Dot::~Dot() = default;

void Dot::set_data(double x, double y) {
    x_ = x;
    y_ = y;
    if (graph_) graph_->setData(QVector<double>{x}, QVector<double>{y}, true);
}

// The look is rebuilt from the stored options as a whole, with sizes converted from points to
// pixels.
void Dot::apply() {
    if (!graph_) return;
    QPen edge(parse_colour(opt_.edge));
    edge.setWidthF(points_to_pixels(opt_.edge_width_pt));
    graph_->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssCircle, edge, QBrush(parse_colour(opt_.face)), points_to_pixels(opt_.size_pt)));
    graph_->setVisible(visible_);
    graph_->setLayer(owner_->figure_->layer_for(zorder_));
}

void Dot::destroy() {
    if (graph_ && owner_ && owner_->figure_ && owner_->figure_->d_->plot)
        owner_->figure_->d_->plot->removePlottable(graph_);
    graph_ = nullptr;
}

// ---------------------------------------------------------------- Annotation

Annotation::~Annotation() = default;

// These three only store their values: AnnotationItem reads them when it draws, so no apply() is
// needed.
void Annotation::set_text(const QString& text) { text_ = text; }
void Annotation::set_anchor(double x, double y) { anchor_ = QPointF(x, y); }
void Annotation::set_offset(double dx_pt, double dy_pt) { offset_ = QPointF(dx_pt, dy_pt); }

// Gives the box and the text rectangle in widget pixels, or nothing when the annotation is hidden,
// its panel has not been laid out or the anchor lies outside the plotting area. Drawing and
// window_extent() both use it, so they agree on the place.
std::optional<std::pair<QRectF, QRectF>> Annotation::geometry() const {
    if (!owner_ || !visible_ || !owner_->laid_out_ || !owner_->rect_) return std::nullopt;
    // The limits may have changed since the last layout, and coordToPixel() would still use the
    // old ranges.
    owner_->sync_ranges();
    QCPAxisRect* r = owner_->rect_;
    const double ax = r->axis(QCPAxis::atBottom)->coordToPixel(anchor_.x());
    const double ay = r->axis(QCPAxis::atLeft)->coordToPixel(anchor_.y());
    if (!std::isfinite(ax) || !std::isfinite(ay)) return std::nullopt;
    const QRectF area(r->left(), r->top(), r->width(), r->height());
    // Half a pixel of slack keeps an anchor lying exactly on a limit from vanishing through
    // rounding.
    if (ax < area.left() - 0.5 || ax > area.right() + 0.5 || ay < area.top() - 0.5 || ay > area.bottom() + 0.5)
        return std::nullopt;
    // A positive vertical offset moves the text up while widget pixels count downwards, hence the
    // minus. The result is the lower left corner of the text: at (100, 200), a text of 40 by 12
    // pixels fills 100 to 140 across and 188 to 200 down, and a padding of 4 extends the box to 96
    // to 144 and 184 to 204.
    const QPointF origin(ax + points_to_pixels(offset_.x()), ay - points_to_pixels(offset_.y()));
    const QFontMetricsF fm(chart_font(opt_.font_pt));
    const QRectF br = fm.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop, text_);
    const QRectF text(origin.x(), origin.y() - br.height(), br.width(), br.height());
    const double pad = opt_.box ? opt_.box_pad * points_to_pixels(opt_.font_pt) : 0.0;
    return std::make_pair(text.adjusted(-pad, -pad, pad, pad), text);
}

std::optional<Bbox> Annotation::window_extent() const {
    const auto geo = geometry();
    if (!geo) return std::nullopt;
    const double h = owner_->figure_->d_->plot->viewport().height();
    const QRectF& b = geo->first;
    // Turns the box over to coordinates that count up from the bottom of the viewport, so bottom
    // and top change places. In a viewport 480 high, a box from 100 down to 120 becomes 360 to
    // 380.
    return Bbox{b.left(), h - b.bottom(), b.right(), h - b.top()};
}

void Annotation::apply() {
    if (!item_) return;
    item_->setVisible(visible_);
    item_->setLayer(owner_->figure_->layer_for(zorder_));
}

void Annotation::destroy() {
    if (item_) {
        item_->owner_ = nullptr;
        if (owner_ && owner_->figure_ && owner_->figure_->d_->plot) owner_->figure_->d_->plot->removeItem(item_);
    }
    item_ = nullptr;
}

// ---------------------------------------------------------------- Panel

Panel::~Panel() = default;

// Creates the panel's axes and title without placing them; relayout() puts them into the grid. The
// tickers must be installed before apply_style(), which casts them to LocatorTicker.
void Panel::attach(Figure* fig, int) {
    figure_ = fig;
    QCustomPlot* plot = fig->d_->plot;
    rect_ = new QCPAxisRect(plot, true);
    // The default axes include a top and a right one: they draw the frame.
    rect_->axis(QCPAxis::atTop)->setVisible(true);
    rect_->axis(QCPAxis::atRight)->setVisible(true);
    rect_->setLayer(QStringLiteral("background"));  // its face lies under the grid
    // Sharing left and right margins gives all panels the widest one needed, so their plotting
    // areas line up whatever the width of their tick labels.
    rect_->setMarginGroup(QCP::msLeft | QCP::msRight, fig->d_->margins);
    for (auto type : {QCPAxis::atBottom, QCPAxis::atLeft}) {
        auto ticker = QSharedPointer<LocatorTicker>::create();
        ticker->horizontal = type == QCPAxis::atBottom;
        ticker->axis = rect_->axis(type);
        rect_->axis(type)->setTicker(ticker);
    }
    title_el_ = new QCPTextElement(plot, QString(), chart_font(title_pt_));
    title_el_->setLayer(QStringLiteral("axes"));
    apply_style();
}

// Artists go first, since removing them needs the panel, its figure and the plot. `figure_` is
// cleared last for the same reason. Handles still held by callers remain valid objects but no
// longer draw anything.
void Panel::detach() {
    if (!figure_) return;
    for (auto& l : lines_) l->detach();
    for (auto& d : dots_) d->detach();
    for (auto& a : annotations_) a->detach();
    lines_.clear();
    dots_.clear();
    annotations_.clear();
    QCustomPlot* plot = figure_->d_->plot;
    if (plot) {
        QCPLayoutGrid* layout = plot->plotLayout();
        if (title_el_) {
            // Taken out of the grid before deletion, so that the layout keeps no cell for it.
            layout->take(title_el_);
            delete title_el_;
        }
        if (rect_) {
            layout->take(rect_);
            delete rect_;
        }
    }
    title_el_ = nullptr;
    rect_ = nullptr;
    laid_out_ = false;
    figure_ = nullptr;
}

void Panel::remove_artist(Artist* a) {
    auto drop = [a](auto& list) {
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->get() == a) {
                // The function returns right after this, as erasing has made the loop's iterator
                // invalid.
                auto keep = *it;  // the caller's handle may be the last one
                list.erase(it);
                keep->detach();
                return true;
            }
        return false;
    };
    drop(lines_) || drop(dots_) || drop(annotations_);
}

// Writes the whole look of the panel from its fields, so the setters only store a value and call
// this. Before attach() and after detach() it does nothing, and the stored values take effect once
// the panel is attached.
void Panel::apply_style() {
    if (!rect_) return;
    rect_->setBackground(QBrush(parse_colour(facecolor_)));
    QPen frame(parse_colour(frame_colour_));
    frame.setWidthF(points_to_pixels(0.8));
    frame.setCapStyle(Qt::SquareCap);
    QColor grid_c = with_alpha(grid_colour_, grid_alpha_);
    QPen grid_pen = line_pen(grid_c, 0.8, grid_style_);
    for (auto type : {QCPAxis::atBottom, QCPAxis::atLeft, QCPAxis::atTop, QCPAxis::atRight}) {
        QCPAxis* a = rect_->axis(type);
        a->setBasePen(frame);
        a->setSubTicks(false);
        a->grid()->setSubGridVisible(false);
        a->setLayer(QStringLiteral("axes"));
        a->grid()->setLayer(QStringLiteral("grid"));
        // Bottom and left carry ticks, labels and grid; top and right only contribute their base
        // line to the frame.
        const bool main = type == QCPAxis::atBottom || type == QCPAxis::atLeft;
        a->setTicks(main);
        a->setTickLabels(main);
        if (main) {
            QPen tick(QColor(Qt::black));
            tick.setWidthF(points_to_pixels(0.8));
            a->setTickPen(tick);
            a->setTickLengthIn(0);
            a->setTickLengthOut(static_cast<int>(std::lround(points_to_pixels(3.5))));
            a->setTickLabelFont(chart_font(tick_pt_));
            a->setTickLabelPadding(static_cast<int>(std::lround(points_to_pixels(3.5))));
            a->setLabelPadding(static_cast<int>(std::lround(points_to_pixels(2))));
            a->grid()->setVisible(grid_on_);
            a->grid()->setPen(grid_pen);
            // QCustomPlot would otherwise draw the grid line at zero with a separate pen.
            a->grid()->setZeroLinePen(Qt::NoPen);
        } else {
            a->grid()->setVisible(false);
        }
    }
    QCPAxis* xa = rect_->axis(QCPAxis::atBottom);
    QCPAxis* ya = rect_->axis(QCPAxis::atLeft);
    xa->setLabel(xlabel_);
    xa->setLabelFont(chart_font(xlabel_pt_));
    ya->setLabel(ylabel_);
    ya->setLabelFont(chart_font(ylabel_pt_));
    static_cast<LocatorTicker*>(xa->ticker().data())->loc = xloc_;
    static_cast<LocatorTicker*>(ya->ticker().data())->loc = yloc_;
    if (title_el_) {
        title_el_->setText(title_);
        title_el_->setFont(chart_font(title_pt_));
        title_el_->setTextColor(Qt::black);
        title_el_->setMargins(QMargins(0, 0, 0, static_cast<int>(std::lround(points_to_pixels(title_pad_pt_)))));
    }
}

void Panel::set_facecolor(const QString& colour) {
    parse_colour(colour);
    facecolor_ = colour;
    apply_style();
}

void Panel::set_title(const QString& text, double font_pt, double pad_pt) {
    const bool had = !title_.isEmpty();
    title_ = text;
    title_pt_ = font_pt;
    title_pad_pt_ = pad_pt;
    apply_style();
    // A panel without a title has no title row, so the grid is rebuilt only when a title appears
    // or disappears. A change of text or font is picked up by the next layout.
    if (figure_ && had != !title_.isEmpty()) figure_->relayout();
}

void Panel::set_xlabel(const QString& text, double font_pt) {
    xlabel_ = text;
    xlabel_pt_ = font_pt;
    apply_style();
}

void Panel::set_ylabel(const QString& text, double font_pt) {
    ylabel_ = text;
    ylabel_pt_ = font_pt;
    apply_style();
}

void Panel::set_tick_label_size(double font_pt) {
    tick_pt_ = font_pt;
    apply_style();
}

void Panel::set_grid(bool on, const QString& colour, LineStyle style, double alpha) {
    parse_colour(colour);
    grid_on_ = on;
    grid_colour_ = colour;
    grid_style_ = style;
    grid_alpha_ = alpha;
    apply_style();
}

void Panel::set_frame_colour(const QString& colour) {
    parse_colour(colour);
    frame_colour_ = colour;
    apply_style();
}

// Spans the finite values of lines and dots, hidden ones included; annotations do not count. Data
// from 0 to 10 gives -0.5 to 10.5. A single value of 100 is first widened to 95 to 105 and then
// gets the margin as well, ending at 94.5 to 105.5.
Limits Panel::data_limits(bool x_axis) const {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const auto& l : lines_) {
        if (!l->has_bounds_) continue;
        lo = std::min(lo, l->bounds_[x_axis ? 0 : 2]);
        hi = std::max(hi, l->bounds_[x_axis ? 1 : 3]);
    }
    for (const auto& d : dots_) {
        const double v = x_axis ? d->x_ : d->y_;
        if (!std::isfinite(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // Still inverted means that no finite value was found.
    if (lo > hi) return {0.0, 1.0};
    auto [a, b] = widen_equal(lo, hi);
    const double m = (b - a) * kMargin;
    return {a - m, b + m};
}

// Limits that were not set are worked out from the data at each call, so they follow it without
// any notification.
Limits Panel::xlim() const { return xlim_ ? *xlim_ : data_limits(true); }
Limits Panel::ylim() const { return ylim_ ? *ylim_ : data_limits(false); }

void Panel::set_xlim(double lo, double hi) {
    check_finite(lo, hi);
    // A falling pair is kept as it is and means a reversed axis.
    xlim_ = widen_equal(lo, hi);
}

void Panel::set_ylim(double lo, double hi) {
    check_finite(lo, hi);
    ylim_ = widen_equal(lo, hi);
}

void Panel::autoscale() {
    xlim_.reset();
    ylim_.reset();
}

void Panel::sync_ranges() const {
    if (!rect_) return;
    auto set = [](QCPAxis* a, Limits l) {
        // QCPRange keeps its lower end below its upper one, so the direction has to be passed
        // separately.
        a->setRangeReversed(l.first > l.second);
        a->setRange(std::min(l.first, l.second), std::max(l.first, l.second));
    };
    set(rect_->axis(QCPAxis::atBottom), xlim());
    set(rect_->axis(QCPAxis::atLeft), ylim());
}

void Panel::set_x_locator(TickLocator loc) {
    xloc_ = loc;
    apply_style();
}

void Panel::set_y_locator(TickLocator loc) {
    yloc_ = loc;
    apply_style();
}

std::vector<double> Panel::x_ticks() const {
    const auto [lo, hi] = xlim();
    // Before the first layout the length is 0, so an automatic tick count may differ from the one
    // drawn later.
    const double len = rect_ && laid_out_ ? rect_->width() : 0.0;
    return shown_ticks(xloc_, lo, hi, len, points_to_pixels(tick_pt_), true);
}

std::vector<double> Panel::y_ticks() const {
    const auto [lo, hi] = ylim();
    const double len = rect_ && laid_out_ ? rect_->height() : 0.0;
    return shown_ticks(yloc_, lo, hi, len, points_to_pixels(tick_pt_), false);
}

LinePtr Panel::plot(std::vector<double> x, std::vector<double> y, const LineOptions& opt) {
    LinePtr line(new Line());
    if (opt.colour) {
        parse_colour(*opt.colour);
        line->colour_ = *opt.colour;
    } else {
        // The cycle moves on only for lines without a colour of their own, and wraps round at its
        // end.
        line->colour_ = colour_cycle()[cycle_++ % colour_cycle().size()];
    }
    line->width_pt_ = opt.width_pt;
    line->style_ = opt.style;
    line->alpha_ = opt.alpha;
    line->label_ = opt.label;
    line->zorder_ = opt.zorder;
    // The line has no owner yet, so this only checks the data and computes the bounds. If the
    // lengths differ it throws before a graph exists or the line is listed.
    line->set_data(std::move(x), std::move(y));
    if (figure_ && rect_) {
        QCustomPlot* p = figure_->d_->plot;
        line->graph_ = new ChartGraph(rect_->axis(QCPAxis::atBottom), rect_->axis(QCPAxis::atLeft), &figure_->d_->raster);
        line->graph_->setLineStyle(QCPGraph::lsLine);
        line->graph_->setAdaptiveSampling(true);
        Q_UNUSED(p);
        // The owner must be set before apply(), which reaches the figure's layers through it.
        line->owner_ = this;
        line->push_data();
        line->apply();
    }
    // A line plotted on a detached panel is listed too: it has no graph, but it counts for the
    // limits.
    lines_.push_back(line);
    return line;
}

DotPtr Panel::add_dot(double x, double y, const DotOptions& opt) {
    // Colours are parsed first, so one that makes parse_colour throw leaves neither a dot nor a
    // graph behind.
    parse_colour(opt.face);
    parse_colour(opt.edge);
    DotPtr dot(new Dot());
    dot->opt_ = opt;
    dot->zorder_ = opt.zorder;
    dot->x_ = x;
    dot->y_ = y;
    if (figure_ && rect_) {
        dot->graph_ = new QCPGraph(rect_->axis(QCPAxis::atBottom), rect_->axis(QCPAxis::atLeft));
        // The dot is a graph of a single point, of which only the marker is drawn.
        dot->graph_->setLineStyle(QCPGraph::lsNone);
        dot->owner_ = this;
        dot->set_data(x, y);
        dot->apply();
    }
    dots_.push_back(dot);
    return dot;
}

AnnotationPtr Panel::annotate(const QString& text, double x, double y, double dx_pt, double dy_pt,
                              const AnnotationOptions& opt) {
    parse_colour(opt.text_colour);
    parse_colour(opt.box_face);
    parse_colour(opt.box_edge);
    AnnotationPtr ann(new Annotation());
    ann->text_ = text;
    ann->anchor_ = QPointF(x, y);
    ann->offset_ = QPointF(dx_pt, dy_pt);
    ann->opt_ = opt;
    ann->zorder_ = opt.zorder;
    if (figure_ && figure_->d_->plot) {
        // The plot owns the item, which points back to the annotation with a plain pointer;
        // Annotation::destroy() clears it.
        ann->item_ = new AnnotationItem(figure_->d_->plot, ann.get());
        ann->owner_ = this;
        ann->apply();
    }
    annotations_.push_back(ann);
    return ann;
}

// Display coordinates are widget pixels counted up from the bottom of the viewport: with a height
// of 480, widget row 100 is display y 380. to_data() reverses this, and both bring the axis ranges
// up to date first.
std::optional<QPointF> Panel::to_display(double x, double y) const {
    if (!rect_ || !laid_out_) return std::nullopt;
    sync_ranges();
    const double h = figure_->d_->plot->viewport().height();
    return QPointF(rect_->axis(QCPAxis::atBottom)->coordToPixel(x), h - rect_->axis(QCPAxis::atLeft)->coordToPixel(y));
}

std::optional<QPointF> Panel::to_data(double display_x, double display_y) const {
    if (!rect_ || !laid_out_) return std::nullopt;
    sync_ranges();
    const double h = figure_->d_->plot->viewport().height();
    return QPointF(rect_->axis(QCPAxis::atBottom)->pixelToCoord(display_x),
                   rect_->axis(QCPAxis::atLeft)->pixelToCoord(h - display_y));
}

std::optional<Bbox> Panel::plot_area() const {
    if (!rect_ || !laid_out_) return std::nullopt;
    const double h = figure_->d_->plot->viewport().height();
    // Top plus height, because an integer rectangle's bottom() is one pixel less.
    const double top = rect_->top(), bottom = rect_->top() + rect_->height();
    return Bbox{double(rect_->left()), h - bottom, double(rect_->left() + rect_->width()), h - top};
}

// ---------------------------------------------------------------- Figure

Figure::Figure(const QString& facecolor) : d_(std::make_unique<Impl>()) {
    // Checked before the widget exists, so a throw here leaves no widget without an owner.
    parse_colour(facecolor);
    facecolor_ = facecolor;
    // Created without a parent. The destructor deletes it unless a parent has done so already.
    QCustomPlot* plot = new QCustomPlot();
    d_->plot = plot;
    plot->setAutoAddPlottableToLegend(false);
    plot->plotLayout()->clear();  // no default axes area (and no legend)
    plot->plotLayout()->setRowSpacing(static_cast<int>(std::lround(points_to_pixels(3))));
    plot->plotLayout()->setMargins(QMargins(6, 6, 10, 6));
    plot->setBackground(QBrush(parse_colour(facecolor_)));
    plot->setMouseTracking(true);
    plot->setPlottingHint(QCP::phFastPolylines, true);
    plot->setPlottingHint(QCP::phCacheLabels, true);
    d_->margins = new QCPMarginGroup(plot);
    // Ties two of QCustomPlot's own layers to z-orders, as fixed points for the layers added
    // later: artists at 2 are drawn on the main layer, below the axes at 2.5.
    d_->layers[2] = plot->layer(QStringLiteral("main"));
    d_->layers[2.5] = plot->layer(QStringLiteral("axes"));
    plot->resize(640, 480);
}

Figure::~Figure() {
    // Panels may outlive the figure in callers' hands, so they are detached while the plot and
    // Impl still exist.
    clear();
    delete d_->plot.data();
}

void Figure::set_facecolor(const QString& colour) {
    parse_colour(colour);
    facecolor_ = colour;
    if (d_->plot) d_->plot->setBackground(QBrush(parse_colour(colour)));
}

QCPLayer* Figure::layer_for(double zorder) {
    auto it = d_->layers.find(zorder);
    if (it != d_->layers.end()) return it->second;
    QCustomPlot* plot = d_->plot;
    // Layer names must be unique, and 17 digits tell any two different doubles apart.
    const QString name = QStringLiteral("z%1").arg(zorder, 0, 'g', 17);
    auto above = d_->layers.upper_bound(zorder);  // first layer with a higher order
    // A new layer goes directly above its nearest lower neighbour, or below the lowest one if it
    // has none. Starting from 2 and 2.5, z-order 2.2 lands just above main, 3 above the axes and 1
    // below main. The constructor's two entries keep the map from being empty, so `above` is valid
    // in the else branch.
    if (above != d_->layers.begin()) {
        auto below = std::prev(above);
        plot->addLayer(name, below->second, QCustomPlot::limAbove);
    } else {
        plot->addLayer(name, above->second, QCustomPlot::limBelow);
    }
    QCPLayer* layer = plot->layer(name);
    d_->layers[zorder] = layer;
    return layer;
}

void Figure::clear() {
    for (auto& p : panels_) p->detach();
    panels_.clear();
    suptitle_.clear();
    if (d_->plot) {
        if (d_->suptitle_el) {
            d_->plot->plotLayout()->take(d_->suptitle_el);
            delete d_->suptitle_el;
        }
        d_->plot->plotLayout()->simplify();
    }
    d_->suptitle_el = nullptr;
}

PanelPtr Figure::add_panel() {
    PanelPtr p(new Panel());
    p->attach(this, static_cast<int>(panels_.size()));
    panels_.push_back(p);
    relayout();
    return p;
}

std::vector<PanelPtr> Figure::add_panels(int n) {
    std::vector<PanelPtr> out;
    for (int i = 0; i < n; ++i) out.push_back(add_panel());
    return out;
}

// Empties the grid without deleting anything and fills it again from the top: figure title, then
// each panel with its title row if it has one. Pixel sizes change only with the next layout.
void Figure::relayout() {
    QCPLayoutGrid* layout = d_->plot->plotLayout();
    for (int i = layout->elementCount() - 1; i >= 0; --i) layout->takeAt(i);
    layout->simplify();
    int row = 0;
    if (d_->suptitle_el) {
        layout->addElement(row, 0, d_->suptitle_el);
        // Next to the panels' factor of 1 this is almost nothing, so title rows stay close to
        // their minimum height and the panels share the rest equally.
        layout->setRowStretchFactor(row++, 0.001);
    }
    for (auto& p : panels_) {
        if (!p->title_.isEmpty()) {
            layout->addElement(row, 0, p->title_el_);
            layout->setRowStretchFactor(row++, 0.001);
        }
        layout->addElement(row, 0, p->rect_);
        layout->setRowStretchFactor(row++, 1);
    }
}

void Figure::set_suptitle(const QString& text, const QString& colour, double font_pt) {
    parse_colour(colour);
    suptitle_ = text;
    d_->suptitle_colour = colour;
    d_->suptitle_pt = font_pt;
    if (text.isEmpty()) {
        if (d_->suptitle_el) {
            // Removed and deleted before relayout(), which would put any element still set back
            // into the grid.
            d_->plot->plotLayout()->take(d_->suptitle_el);
            delete d_->suptitle_el;
            d_->suptitle_el = nullptr;
        }
    } else {
        if (!d_->suptitle_el) {
            d_->suptitle_el = new QCPTextElement(d_->plot, text, chart_font(font_pt));
            d_->suptitle_el->setLayer(QStringLiteral("axes"));
        }
        d_->suptitle_el->setText(text);
        d_->suptitle_el->setFont(chart_font(font_pt));
        d_->suptitle_el->setTextColor(parse_colour(colour));
        d_->suptitle_el->setMargins(QMargins(0, 0, 0, 2));
    }
    relayout();
}

QSize Figure::size() const { return d_->plot ? d_->plot->size() : QSize(); }

void Figure::resize(const QSize& s) {
    if (d_->plot) d_->plot->resize(s);
}

QWidget* Figure::widget() const { return d_->plot; }

void Figure::lay_out(const QRect& viewport) {
    QCustomPlot* plot = d_->plot;
    plot->setViewport(viewport);
    // Ranges come before the passes, because the tick labels made from them decide how wide the
    // margins must be.
    for (auto& p : panels_) p->sync_ranges();
    // The drawing makes the ticks before it places the plotting areas, from
    // the sizes they had at the last layout (none for a new panel). Laying out
    // until the sizes settle lets the drawing's own pass find the real sizes.
    QCPLayoutGrid* layout = plot->plotLayout();
    auto sizes = [this] {
        std::vector<QSize> out;
        for (const auto& p : panels_) out.push_back(p->rect_ ? p->rect_->rect().size() : QSize());
        return out;
    };
    // Stops as soon as a pass leaves the sizes as they were. The limit of four ends it if they
    // keep changing, for example when new labels change the margins and those change the labels
    // again.
    for (int pass = 0; pass < 4; ++pass) {
        const auto before = sizes();
        layout->update(QCPLayoutElement::upPreparation);
        layout->update(QCPLayoutElement::upMargins);
        layout->update(QCPLayoutElement::upLayout);
        if (sizes() == before) break;
    }
    for (auto& p : panels_) p->laid_out_ = true;
}

void Figure::draw() {
    QCustomPlot* plot = d_->plot;
    if (!plot) return;
    lay_out(plot->rect());
    plot->replot(QCustomPlot::rpImmediateRefresh);
}

QByteArray Figure::to_png(double dpi, bool tight) {
    QCustomPlot* plot = d_->plot;
    // Written as a negation so that NaN is refused too.
    if (!plot || !(dpi > 0)) throw support::InvalidValueError(QStringLiteral("resolution must be above zero"));
    // A hidden figure that a layout squeezed to a few pixels (a chart in a tab
    // not yet opened) is drawn at a sensible figure size instead.
    QSize sz = plot->size();
    if (!plot->isVisible() && (sz.width() < kMinImageSize.width() || sz.height() < kMinImageSize.height()))
        sz = kUnshownImageSize;
    const QRect shown = plot->viewport();
    lay_out(QRect(QPoint(0, 0), sz));
    // One widget pixel is 1/96 inch: at 192 dpi the scale is 2, and a figure of 960 by 720 gives
    // an image of 1920 by 1440 pixels.
    const double scale = dpi / 96.0;
    // The count covers the raster's whole life, so only a rise during this rendering concerns this
    // image.
    const std::size_t failed_before = d_->raster.failed_batches();
    QImage img = plot->toPixmap(sz.width(), sz.height(), scale).toImage().convertToFormat(QImage::Format_RGB32);
    // Done before the check that may throw, so a failed export also leaves the widget's layout in
    // place.
    lay_out(shown);  // transforms and extents are those of the widget again
    // An image without some of its curves is no image of the chart.
    if (d_->raster.failed_batches() != failed_before)
        throw support::OSError(QStringLiteral("the chart's curves could not be drawn: not enough memory"));
    if (tight) {
        // Finds the smallest box around the pixels that differ from the figure's background. Both
        // sides get a full alpha byte, so only the colour is compared.
        const QRgb bg = parse_colour(facecolor_).rgb() | 0xff000000u;
        int x0 = img.width(), y0 = img.height(), x1 = -1, y1 = -1;
        for (int y = 0; y < img.height(); ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            for (int x = 0; x < img.width(); ++x) {
                if ((row[x] | 0xff000000u) == bg) continue;
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
        // x1 is still -1 if the whole image is background, which is then left uncropped.
        if (x1 >= 0) {
            // Leaves a tenth of an inch around the content, cut off at the image's edge. At 100
            // dpi, content in columns 100 to 299 gives a crop from 90 to 309.
            const int pad = static_cast<int>(std::lround(0.1 * dpi));
            const QRect box = QRect(QPoint(x0 - pad, y0 - pad), QPoint(x1 + pad, y1 + pad)) & img.rect();
            img = img.copy(box);
        }
    }
    // Image resolution is stored per metre, and an inch is 0.0254 m: 96 dpi becomes 3780.
    const int dpm = static_cast<int>(std::lround(dpi / 0.0254));
    img.setDotsPerMeterX(dpm);
    img.setDotsPerMeterY(dpm);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    if (!img.save(&buf, "PNG"))
        throw support::OSError(QStringLiteral("the chart image could not be encoded as PNG"));
    return bytes;
}

}  // namespace plotting

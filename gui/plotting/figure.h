#pragma once
// The chart model: a figure of panels stacked in one column, each panel with
// its own axes, lines, marker dots and text annotations. Every change applies
// at once to what the next draw (canvas.h) or image (Figure::to_png) shows.
//
// Display coordinates are pixels of the figure with the origin at its lower
// left corner: x grows to the right and y upwards, like the data axes.
//
// Handles are shared pointers. A piece stays a valid object after it was
// removed, or after its figure was cleared; it is then detached: it is drawn
// nowhere, its setters only record values, and extents and transforms of a
// detached piece are none. Panels compare by identity.
//
// GUI thread only.

#include "gui/plotting/ticks.h"

#include <QByteArray>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QWidget;
class QCPGraph;
class QCPAxisRect;
class QCPTextElement;
class QCPLayer;

namespace plotting {

class Figure;
class Panel;
class Line;
class Dot;
class Annotation;
class AnnotationItem;
using PanelPtr = std::shared_ptr<Panel>;
using LinePtr = std::shared_ptr<Line>;
using DotPtr = std::shared_ptr<Dot>;
using AnnotationPtr = std::shared_ptr<Annotation>;

// A rectangle in display coordinates: x0 left, x1 right, y0 bottom, y1 top.
struct Bbox {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    // Edges count as inside.
    bool contains(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    // Rectangles that only touch at an edge overlap.
    bool overlaps(const Bbox& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
};

using Limits = std::pair<double, double>;

enum class LineStyle { Solid, Dashed };

struct LineOptions {
    std::optional<QString> colour;  // none: the panel's next cycle colour
    double width_pt = 1.5;
    LineStyle style = LineStyle::Solid;
    double alpha = 1.0;
    QString label;
    double zorder = 2;
};

struct DotOptions {
    double size_pt = 8;  // diameter
    QString face = QStringLiteral("#ffffff");
    QString edge = QStringLiteral("#1f77b4");
    double edge_width_pt = 2;
    double zorder = 10;
};

struct AnnotationOptions {
    double font_pt = 7;
    QString text_colour = QStringLiteral("#333333");
    bool box = true;
    double box_pad = 0.3;  // in units of the font size
    QString box_face = QStringLiteral("#ffffffcc");
    QString box_edge = QStringLiteral("#333333");
    double box_edge_width_pt = 0.8;
    double zorder = 11;
};

// Common to lines, dots and annotations.
class Artist {
public:
    virtual ~Artist();
    Artist(const Artist&) = delete;
    Artist& operator=(const Artist&) = delete;

    // The panel holding the piece; null once it is detached.
    PanelPtr panel() const;
    bool attached() const { return owner_ != nullptr; }
    bool visible() const { return visible_; }
    void set_visible(bool on);
    double zorder() const { return zorder_; }
    void set_zorder(double z);
    // Takes the piece off its panel; nothing happens for a detached piece.
    void remove();

protected:
    Artist() = default;
    virtual void apply() = 0;   // pushes the recorded state to the drawing
    virtual void destroy() = 0; // drops the drawn object
    void detach();

    Panel* owner_ = nullptr;
    bool visible_ = true;
    double zorder_ = 2;

    friend class Panel;
    friend class Figure;
};

class Line final : public Artist {
public:
    ~Line() override;
    const QString& colour() const { return colour_; }
    void set_colour(const QString& colour);
    double width_pt() const { return width_pt_; }
    void set_width_pt(double w);
    LineStyle style() const { return style_; }
    void set_style(LineStyle s);
    double alpha() const { return alpha_; }
    void set_alpha(double a);
    const QString& label() const { return label_; }
    void set_label(const QString& label) { label_ = label; }
    const std::vector<double>& x() const { return x_; }
    const std::vector<double>& y() const { return y_; }
    // Replaces the data; the two arrays must have the same length (else
    // support::InvalidValueError).
    void set_data(std::vector<double> x, std::vector<double> y);

private:
    Line() = default;
    void apply() override;
    void destroy() override;
    void push_data();

    QString colour_;
    double width_pt_ = 1.5;
    LineStyle style_ = LineStyle::Solid;
    double alpha_ = 1.0;
    QString label_;
    std::vector<double> x_, y_;
    double bounds_[4] = {0, 0, 0, 0};  // finite x min, x max, y min, y max
    bool has_bounds_ = false;
    QCPGraph* graph_ = nullptr;  // the drawn graph, owned by the drawing

    friend class Panel;
    friend class Figure;
};

// A one-point circle.
class Dot final : public Artist {
public:
    ~Dot() override;
    double x() const { return x_; }
    double y() const { return y_; }
    void set_data(double x, double y);
    const DotOptions& options() const { return opt_; }

private:
    Dot() = default;
    void apply() override;
    void destroy() override;

    double x_ = 0, y_ = 0;
    DotOptions opt_;
    QCPGraph* graph_ = nullptr;

    friend class Panel;
};

// A text anchored at a data point, drawn `offset` points from it (dx to the
// right, dy upwards): the lower left corner of the text block sits there. The
// text may hold line breaks. Not drawn while the anchor lies outside the
// panel's plotting area.
class Annotation final : public Artist {
public:
    ~Annotation() override;
    const QString& text() const { return text_; }
    void set_text(const QString& text);
    QPointF anchor() const { return anchor_; }
    void set_anchor(double x, double y);
    QPointF offset() const { return offset_; }
    void set_offset(double dx_pt, double dy_pt);
    const AnnotationOptions& options() const { return opt_; }
    // The rectangle the box (or the text without a box) takes on the figure
    // for the current text, anchor and offset, in display coordinates. None
    // before the panel was laid out by a first draw, for a hidden or detached
    // annotation, and while the anchor lies outside the plotting area.
    std::optional<Bbox> window_extent() const;

private:
    Annotation() = default;
    void apply() override;
    void destroy() override;

    QString text_;
    QPointF anchor_;
    QPointF offset_;
    AnnotationOptions opt_;
    AnnotationItem* item_ = nullptr;
    // The box and the text rectangle in widget pixels (y down), none when not drawn.
    std::optional<std::pair<QRectF, QRectF>> geometry() const;

    friend class Panel;
    friend class AnnotationItem;
};

class Panel final : public std::enable_shared_from_this<Panel> {
public:
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    Figure* figure() const { return figure_; }  // null once detached
    bool attached() const { return figure_ != nullptr; }

    void set_facecolor(const QString& colour);
    // Title above the plotting area, `pad_pt` points from it.
    void set_title(const QString& text, double font_pt = 12, double pad_pt = 6);
    const QString& title() const { return title_; }
    void set_xlabel(const QString& text, double font_pt = 10);
    void set_ylabel(const QString& text, double font_pt = 10);
    const QString& xlabel() const { return xlabel_; }
    const QString& ylabel() const { return ylabel_; }
    void set_tick_label_size(double font_pt);
    // Grid lines at the major ticks of both axes.
    void set_grid(bool on, const QString& colour = QStringLiteral("#b0b0b0"), LineStyle style = LineStyle::Solid,
                  double alpha = 1.0);
    bool grid_on() const { return grid_on_; }
    // The colour of the four frame lines.
    void set_frame_colour(const QString& colour);

    // Limits as set, in the order given: a lower limit above the upper one
    // turns the axis round. Until set, the limits follow the data of the
    // panel's lines and dots with a 5% margin ((0, 1) without data). Equal
    // limits are widened by 5% of their magnitude (by 0.05 at zero). A limit
    // that is not finite is refused with support::InvalidValueError.
    Limits xlim() const;
    Limits ylim() const;
    void set_xlim(double lo, double hi);
    void set_ylim(double lo, double hi);
    // Back to limits that follow the data.
    void autoscale();

    void set_x_locator(TickLocator loc);
    void set_y_locator(TickLocator loc);
    // The tick values the axis shows for its current limits and laid-out size.
    std::vector<double> x_ticks() const;
    std::vector<double> y_ticks() const;

    LinePtr plot(std::vector<double> x, std::vector<double> y, const LineOptions& opt = {});
    DotPtr add_dot(double x, double y, const DotOptions& opt = {});
    AnnotationPtr annotate(const QString& text, double x, double y, double dx_pt, double dy_pt,
                           const AnnotationOptions& opt = {});
    // The pieces on the panel, in the order they were added.
    const std::vector<LinePtr>& lines() const { return lines_; }
    const std::vector<DotPtr>& dots() const { return dots_; }
    const std::vector<AnnotationPtr>& annotations() const { return annotations_; }

    // Data to display coordinates and back, and the plotting area; none
    // before the panel was laid out by a first draw, and once detached.
    std::optional<QPointF> to_display(double x, double y) const;
    std::optional<QPointF> to_data(double display_x, double display_y) const;
    std::optional<Bbox> plot_area() const;

private:
    Panel() = default;
    void attach(Figure* fig, int index);
    void detach();
    void apply_limits();
    void apply_style();
    void remove_artist(Artist* a);
    Limits data_limits(bool x_axis) const;
    // Brings the drawn axis ranges up to date with the limits.
    void sync_ranges() const;

    Figure* figure_ = nullptr;
    QCPAxisRect* rect_ = nullptr;  // the drawn axes area
    QCPTextElement* title_el_ = nullptr;
    bool laid_out_ = false;

    QString facecolor_ = QStringLiteral("#ffffff");
    QString title_, xlabel_, ylabel_;
    double title_pt_ = 12, title_pad_pt_ = 6, xlabel_pt_ = 10, ylabel_pt_ = 10, tick_pt_ = 10;
    bool grid_on_ = false;
    QString grid_colour_ = QStringLiteral("#b0b0b0");
    LineStyle grid_style_ = LineStyle::Solid;
    double grid_alpha_ = 1.0;
    QString frame_colour_ = QStringLiteral("#000000");
    std::optional<Limits> xlim_, ylim_;
    TickLocator xloc_, yloc_;
    std::size_t cycle_ = 0;
    std::vector<LinePtr> lines_;
    std::vector<DotPtr> dots_;
    std::vector<AnnotationPtr> annotations_;

    friend class Figure;
    friend class Artist;
    friend class Line;
    friend class Dot;
    friend class Annotation;
    friend struct PanelAccess;
};

class Figure final {
public:
    explicit Figure(const QString& facecolor = QStringLiteral("#ffffff"));
    ~Figure();
    Figure(const Figure&) = delete;
    Figure& operator=(const Figure&) = delete;

    void set_facecolor(const QString& colour);
    const QString& facecolor() const { return facecolor_; }

    // Removes every panel with all its pieces, and the overall title.
    void clear();
    // Adds one panel as a new row below the others; the rows share the height.
    PanelPtr add_panel();
    // Adds n panels, top to bottom.
    std::vector<PanelPtr> add_panels(int n);
    const std::vector<PanelPtr>& panels() const { return panels_; }

    void set_suptitle(const QString& text, const QString& colour = QStringLiteral("#000000"), double font_pt = 12);
    const QString& suptitle() const { return suptitle_; }

    // The layout keeps titles, labels and tick labels inside the figure with
    // small gaps; it is worked out again at every draw. Present for callers
    // that ask for it explicitly; the layout is always tight.
    void tight_layout() {}

    // Pixel size of the figure (the size of the widget that shows it).
    QSize size() const;
    void resize(const QSize& s);

    // The whole figure as a PNG file in memory, at `dpi` dots per inch (96
    // dots per inch being one image pixel per figure pixel), drawn from the
    // current state; cropped to what is drawn plus a margin of 0.1 inch when
    // `tight` is set.
    QByteArray to_png(double dpi = 150, bool tight = true);

    // Lays out and paints now; the canvas calls it.
    void draw();
    // The widget that paints the figure; the canvas embeds it.
    QWidget* widget() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    QString facecolor_;
    QString suptitle_;
    std::vector<PanelPtr> panels_;
    void relayout();
    // Places the panels in `viewport` with the ticks of their real sizes.
    void lay_out(const QRect& viewport);
    QCPLayer* layer_for(double zorder);

    friend class Panel;
    friend class Artist;
    friend class Line;
    friend class Dot;
    friend class Annotation;
    friend struct PanelAccess;
};

}  // namespace plotting

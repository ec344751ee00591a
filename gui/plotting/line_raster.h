#pragma once
// Antialiased curves of a constant width drawn straight into an image.
//
// A chart curve is a polyline whose x values only grow (or only fall), so in
// every pixel column it is either a straight piece (from where it enters the
// column to where it leaves) or, where it turns inside the column, a stretch
// from its lowest to its highest value there. The raster keeps one such piece
// per column and covers a pixel by its distance to the nearest piece of the
// columns around it: a curve of ten thousand points costs about one pass over
// its points and one over the columns it crosses, and every pixel is blended
// once per curve, so a translucent curve is not darker where segments meet.
//
// A batch of curves goes into one transparent image: begin, add every curve,
// then finish gives the image, later curves lying over earlier ones. A large
// batch is shared among worker threads, curve by curve for the stretches and
// strip by strip of columns for the pixels; the image is the same as drawn by
// one thread. The data of the added curves must stay until finish.
//
// A batch that cannot have its memory (an image too large for the machine)
// draws nothing: begin says so and finish gives a null image, never part of one.
// When no worker thread can be had, the calling thread draws it all.

#include <QImage>
#include <QRgb>
#include <QSize>

#include "gui/plotting/dash_walk.h"

#include <cstddef>
#include <vector>

namespace plotting {

// Data to image pixels: px = x * sx + ox, py = y * sy + oy.
struct PixelMap {
    double sx = 1, ox = 0, sy = 1, oy = 0;
};

struct RasterPen {
    QRgb colour = 0xff000000;  // with its opacity (not premultiplied)
    double width_px = 1;
    std::vector<double> dashes_px;  // dash, gap, dash, …; empty for a solid line (as is a pattern of zeros)
};

class LineRaster {
public:
    // The widest pen it draws, in pixels.
    static constexpr double kMaxWidth = 24;

    // Starts a batch over a transparent image of `size` pixels; false when
    // there is no such image (an empty size, or no memory for it).
    bool begin(QSize size);
    // Adds the polyline of n points; points with a coordinate that is not
    // finite, in data or in pixels, break it. The finite x values must be
    // sorted (either way).
    void add(const double* x, const double* y, std::size_t n, const PixelMap& map, const RasterPen& pen);
    // Draws the batch and gives its image: a null image when the batch failed
    // for want of memory.
    const QImage& finish();
    // Batches that failed for want of memory since the raster was made: a
    // drawing that must be whole compares it before and after.
    std::size_t failed_batches() const { return failed_batches_; }

private:
    // What a curve draws in one pixel column: its lowest and highest value
    // there, and where it enters and leaves the column.
    struct Span {
        float lo, hi;      // lo > hi when empty
        float xs, ys;      // the leftmost point
        float xe, ye;      // the rightmost point
    };
    struct Curve {
        const double* x = nullptr;
        const double* y = nullptr;
        std::size_t n = 0;
        PixelMap map;
        RasterPen pen;
        DashWalk dashes;          // unusable for a solid line
        std::vector<Span> spans;  // per column, kept columns beside the image included
        int first = 0, last = -1;  // touched spans
    };
    void trace(Curve& c) const;
    void cover(Curve& c, int column_from, int column_to);

    QImage image_;
    uchar* bits_ = nullptr;
    qsizetype stride_ = 0;
    int width_ = 0, height_ = 0;
    std::vector<Curve> curves_;  // entries kept between batches for their buffers
    std::size_t count_ = 0;
    bool failed_ = false;  // the batch ran out of memory
    std::size_t failed_batches_ = 0;
};

}  // namespace plotting

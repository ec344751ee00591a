// plot_demo <resources/Sparameters folder> <output folder>
//
// Shows the four-panel channel chart (thru, crosstalk, markers with labels)
// and a phase chart in the chart widget, and saves for each a capture of the
// window and the PNG image at 150 dpi.

#include "core/network/network.h"
#include "core/network/touchstone.h"
#include "gui/plotting/canvas.h"
#include "gui/plotting/style.h"
#include "gui/widgets/plot_canvas/plot_canvas.h"

#include "core/support/pyformat.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cmath>
#include <complex>
#include <cstdio>

using namespace plotting;

namespace {

using C = std::complex<double>;

// A differential term of a 4-port with ports 1, 3 on one side and 2, 4 on the other.
std::vector<double> sdd_db(const network::Network& n, int out, int in) {
    // Zero-based port indices: p holds ports 1 and 3, q holds ports 2 and 4. An out or in of 1
    // picks p, and any other value picks q.
    const int p[2] = {0, 2}, q[2] = {1, 3};
    const int* r = out == 1 ? p : q;
    const int* c = in == 1 ? p : q;
    std::vector<double> y;
    for (network::Index k = 0; k < n.n_freqs(); ++k) {
        // For out 2 and in 1 this is 0.5 * (S21 - S23 - S41 + S43): terms that join like legs of
        // the two pairs add, crossed ones subtract.
        const C v = 0.5 * (n.s(k, r[0], c[0]) - n.s(k, r[0], c[1]) - n.s(k, r[1], c[0]) + n.s(k, r[1], c[1]));
        // The tiny addend keeps log10 away from zero: a term of exactly 0 gives -600 dB instead of
        // minus infinity, which could not be plotted.
        y.push_back(20 * std::log10(std::abs(v) + 1e-30));
    }
    return y;
}

std::vector<double> ghz(const network::Network& n) {
    std::vector<double> f;
    for (double v : n.f()) f.push_back(v / 1e9);
    return f;
}

void save(const QByteArray& bytes, const QString& path) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

// Builds a two-line label; for 10 and -3.14 the second line reads "10.00 GHz, -3.1 dB".
QString label_text(const QString& name, double f, double v) {
    return QString::fromUtf8("\u25b6 ") + name + "\n  " + support::format_fixed(f, 2) + " GHz, " +
           support::format_fixed(v, 1) + " dB";
}

}  // namespace

int main(int argc, char** argv) {
    // Qt needs the application object before any widget is made, so it comes ahead of both charts.
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: plot_demo <Sparameters folder> <output folder>\n");
        return 2;
    }
    const QDir in(QString::fromLocal8Bit(argv[1])), out(QString::fromLocal8Bit(argv[2]));
    // QFile does not create missing folders, so the output folder must exist before the first
    // image is saved.
    QDir().mkpath(out.absolutePath());
    // The font settings come before the first figure, because the titles and axis labels of both
    // charts contain Chinese text.
    set_sans_serif_families({"Microsoft YaHei", "SimHei", "DejaVu Sans"});
    set_unicode_minus(false);

    const auto thru = network::read_touchstone(in.filePath("backplane_thru.s4p"));
    std::vector<network::Network> fext, next;
    for (const char* n : {"backplane_fext1.s4p", "backplane_fext2.s4p"}) fext.push_back(network::read_touchstone(in.filePath(n)));
    for (const char* n : {"backplane_next1.s4p", "backplane_next2.s4p"}) next.push_back(network::read_touchstone(in.filePath(n)));

    // The channel chart.
    Canvas chart(std::make_shared<Figure>("#f8f8f8"));
    chart.resize(1000, 900);
    chart.setWindowTitle("channel chart");
    chart.show();
    struct Spec { const char* title; const char* name; const char* colour; int out, in; };
    const Spec specs[] = {{"SDD21 插入损耗 (dB)", "Thru SDD21", "#2196f3", 2, 1},
                          {"SDD11 回波损耗 (dB)", "Thru SDD11", "#e53935", 1, 1},
                          {"SDD22 回波损耗 (dB)", "Thru SDD22", "#f57c00", 2, 2},
                          {"SDD12 反向插损 (dB)", "Thru SDD12", "#7b1fa2", 1, 2}};
    // The loops below index these palettes by file number, so each needs at least as many colours
    // as there are files in its list.
    const char* fext_pal[] = {"#2ca02c", "#9467bd"};
    const char* next_pal[] = {"#1f77b4", "#ff9896"};
    // Shared by all the thru curves and by the phase chart. The crosstalk curves compute their own
    // axis, since each file brings its own frequency points.
    const auto f = ghz(thru);
    // Keeps each panel with its thru data, in the order of specs, so that the marker loop can look
    // up name and colour by the same index.
    std::vector<std::pair<PanelPtr, std::vector<double>>> thru_curves;
    for (const auto& s : specs) {
        auto ax = chart.figure().add_panel();
        ax->set_facecolor("#ffffff");
        auto y = sdd_db(thru, s.out, s.in);
        ax->plot(f, y, LineOptions{.colour = s.colour, .label = s.name});
        for (std::size_t i = 0; i < fext.size(); ++i)
            ax->plot(ghz(fext[i]), sdd_db(fext[i], s.out, s.in),
                     LineOptions{.colour = fext_pal[i], .width_pt = 1.0, .alpha = 0.85});
        for (std::size_t i = 0; i < next.size(); ++i)
            ax->plot(ghz(next[i]), sdd_db(next[i], s.out, s.in),
                     LineOptions{.colour = next_pal[i], .width_pt = 1.0, .alpha = 0.85});
        ax->set_xlabel("Frequency (GHz)", 8);
        ax->set_ylabel("幅度 (dB)", 8);
        ax->set_title(QString::fromUtf8(s.title), 8, 4);
        ax->set_tick_label_size(7);
        ax->set_grid(true, "#cccccc", LineStyle::Dashed, 0.8);
        ax->set_frame_colour("#aaaaaa");
        thru_curves.push_back({ax, y});
    }
    chart.figure().set_suptitle("backplane_thru.s4p  通道差分S参数", "#222222", 10);
    chart.draw();
    // Markers: middle, near the right edge (label to the left), near the top (label below).
    for (std::size_t p = 0; p < thru_curves.size(); ++p) {
        // Bound by reference, so the curve is not copied.
        auto& [ax, y] = thru_curves[p];
        const QString colour = QString::fromLatin1(specs[p].colour);
        for (double frac : {0.3, 0.95}) {
            // Cuts down to a whole index; size - 1 keeps it within the data. With 11 points the
            // fractions 0.3 and 0.95 give indices 3 and 9.
            const std::size_t i = static_cast<std::size_t>(frac * (f.size() - 1));
            ax->add_dot(f[i], y[i], DotOptions{.edge = colour});
            // Close to the right edge the label is shifted 80 to the left, so that it does not run
            // out of the panel.
            const double dx = frac > 0.9 ? -80 : 10;
            ax->annotate(label_text(specs[p].name, f[i], y[i]), f[i], y[i], dx, 10,
                         AnnotationOptions{.box_edge = colour});
        }
        // Takes the limits as they stand after the first two markers and sets the same numbers
        // explicitly, before the marker at the peak is added.
        const auto [ylo, yhi] = ax->ylim();
        ax->set_ylim(ylo, yhi);
        // Finds the highest point of the curve. The strict comparison keeps the first one when
        // several are equal.
        std::size_t top = 0;
        for (std::size_t i = 0; i < y.size(); ++i)
            if (y[i] > y[top]) top = i;
        ax->add_dot(f[top], y[top], DotOptions{.edge = colour});
        // The negative vertical offset puts the label below the point, where a peak near the upper
        // edge leaves room.
        ax->annotate(label_text(specs[p].name, f[top], y[top]), f[top], y[top], 10, -18,
                     AnnotationOptions{.box_edge = colour});
    }
    // Draws again now that the markers are in, then lets Qt handle waiting events before the
    // window is captured.
    chart.draw();
    app.processEvents();
    chart.grab().save(out.filePath("channel_chart_window.png"));
    save(chart.figure().to_png(150), out.filePath("channel_chart_150dpi.png"));

    // A phase chart in the chart widget: all 16 single-ended terms, cycle colours.
    plot_canvas::PlotWidget w;
    w.resize(900, 560);
    w.show();
    w.clear();
    w.fig().clear();
    auto ax = w.fig().add_panel();
    plot_canvas::TraceLines lines;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            std::vector<double> ph;
            // std::arg gives radians between -pi and pi, so the curve is wrapped, not continuous:
            // a value of -1 is drawn at 180 degrees and -j at -90.
            for (network::Index k = 0; k < thru.n_freqs(); ++k) ph.push_back(std::arg(thru.s(k, i, j)) * 180 / M_PI);
            // The loop counts from 0 and the names from 1, so i = 1, j = 0 becomes S21. The same
            // text serves as the curve's label and as its key in lines.
            const QString label = QString("S%1%2").arg(i + 1).arg(j + 1);
            lines.set(label, ax->plot(f, ph, LineOptions{.width_pt = 1.5, .label = label}));
        }
    ax->set_x_locator({8, Prune::Both});
    ax->set_title("预览（导出）: 相位");
    ax->set_xlabel("频率 (GHz)");
    ax->set_ylabel("相位 (deg)");
    ax->set_grid(true, "#b0b0b0", LineStyle::Solid, 0.3);
    w.fig().tight_layout();
    w.draw_idle();
    w.save_home_view();
    // The widget gets the named curves before the markers, which refer to a curve by that name.
    w.set_trace_lines(lines);
    // The names must match keys built in the loop above: S21 comes from i = 1, j = 0 and S43 from
    // i = 3, j = 2.
    w.add_marker("S21", 10.0);
    w.add_marker("S43", 45.0);
    w.restore_markers();
    w.canvas().draw();
    app.processEvents();
    w.grab().save(out.filePath("phase_chart_window.png"));
    save(w.fig().to_png(150), out.filePath("phase_chart_150dpi.png"));
    return 0;
}

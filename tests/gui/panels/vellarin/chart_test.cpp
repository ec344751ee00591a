// Channel data, drawing, modes, curve toggles and the height grip.

#include "chart_test_helpers.h"

#include "core/support/errors.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QProcess>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>

using namespace chart_testing;
using vellarin::ResultPanel;

namespace {

// Drives one ResultPanel through its internals. Networks enter either as files through plot_s4p or
// ready-made through draw, and each test then reads back the curves, titles, limits, hint and log
// that the panel derived from them. Redraws build new subplots, so a handle from panels() goes
// stale after a mode, metric or language change and has to be fetched again. Markers outlive a
// redraw because they are saved under the subplot title, which holds both the language and the
// metric; tests that expect one back restore both first. Language and HAS_TOUCHSTONE live outside
// the panel.
class ChartDataTest : public ChartTest {};

// The four differential terms of the demo thru, port order 1 3 2 4, read and
// computed by scikit-rf and numpy.
QJsonObject skrf_terms(const QString& path) {
    // The indices are the port order 1 3 2 4 counted from zero: transmitter pair 0 and 2, receiver
    // pair 1 and 3. In t the first two arguments are the receiving rows and the last two the
    // driven columns, so the first term is SDD21. The two np assignments put back aliases that
    // newer NumPy releases dropped and older scikit-rf code still uses. The 1e-12 floor has to
    // match the panel's own, or very small terms would differ.
    const QString script = QStringLiteral(R"(
import json, sys
import numpy as np
np.bool = bool; np.complex = complex
import skrf
nw = skrf.Network(sys.argv[1])
s = nw.s
tp, tn, rp, rn = 0, 2, 1, 3
def t(a, b, c, d):
    return (s[:, a, c] - s[:, a, d] - s[:, b, c] + s[:, b, d]) / 2
terms = [t(rp, rn, tp, tn), t(tp, tn, tp, tn), t(rp, rn, rp, rn), t(tp, tn, rp, rn)]
print(json.dumps({
    "f_ghz": list(nw.f / 1e9),
    "mag": [list(20 * np.log10(np.abs(x) + 1e-12)) for x in terms],
    "phase": [list(np.angle(x, deg=True)) for x in terms],
}))
)");
    // A failed start, a run over two minutes or a nonzero exit code all yield an empty object,
    // which the caller takes as a reason to skip and not to fail.
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path});
    if (!py.waitForFinished(120000) || py.exitCode() != 0) return {};
    // scikit-rf may print notes of its own before the result line.
    const QList<QByteArray> lines = py.readAllStandardOutput().trimmed().split('\n');
    // Only the last line is parsed, so the script must print its JSON in one piece and print
    // nothing after it.
    return QJsonDocument::fromJson(lines.last()).object();
}

// Compares against an independent implementation, so a sign or port mix-up shared by the panel and
// the hand-written sums of the other tests would still show here.
TEST_F(ChartDataTest, DifferentialTermsAgreeWithScikitRfInBothModes) {
    const QString path = fixtures() + "backplane_thru.s4p";
    const QJsonObject ref = skrf_terms(path);
    if (ref.isEmpty()) GTEST_SKIP() << "scikit-rf is not usable with /usr/bin/python3";
    const network::Network nw = network::Network::from_file(path);
    panel->set_port_order({1, 3, 2, 4});
    // Equal sample counts come first, since the columns are compared by index and not by
    // frequency.
    ASSERT_EQ(ref["f_ghz"].toArray().size(), nw.n_freqs());
    for (const char* mode : {"mag", "phase"}) {
        panel->_chart_metric_mode = QString::fromLatin1(mode);
        const auto ours = panel->_network_to_diff_params(nw);
        ASSERT_EQ(ours.size(), 4u);
        const QJsonArray theirs = ref[QLatin1String(mode)].toArray();
        for (int t = 0; t < 4; ++t) {
            SCOPED_TRACE(std::string(mode) + " term " + std::to_string(t));
            const QJsonArray col = theirs[t].toArray();
            ASSERT_EQ(static_cast<qsizetype>(ours[t].size()), col.size());
            double worst = 0;
            for (qsizetype k = 0; k < col.size(); ++k) {
                double d = std::abs(ours[t][static_cast<std::size_t>(k)] - col[k].toDouble());
                // Angles of 179.9 and -179.9 differ by 359.8 in plain numbers but by 0.2 on the
                // circle; the smaller of the two distances is the real error.
                if (std::string(mode) == "phase") d = std::min(d, 360.0 - d);  // ±180 wrap
                worst = std::max(worst, d);
            }
            // The bound is in dB for the first mode and in degrees for the second. Only the worst
            // sample is checked, which gives one message per term instead of one per frequency.
            EXPECT_LT(worst, 1e-6);
        }
    }
    // The thru's insertion loss is the strong term: a plainly wrong port order
    // would show the near-zero crosstalk of the pairs instead.
    panel->_chart_metric_mode = "mag";
    EXPECT_GT(panel->_network_to_diff_params(nw)[0].front(), -3.0);
}

TEST_F(ChartDataTest, MetricConversionAndTitles) {
    panel->_chart_metric_mode = "mag";
    const auto mag = panel->_to_metric({Complex(0, 0), Complex(0.1, 0), Complex(0, -1)});
    // A zero has no logarithm, so the magnitude gets 1e-12 added first: 20 * log10(1e-12) = -240
    // dB is the lowest level a curve can show.
    EXPECT_DOUBLE_EQ(mag[0], -240.0);
    EXPECT_NEAR(mag[1], -20.0, 1e-9);
    EXPECT_NEAR(mag[2], 0.0, 1e-9);
    EXPECT_EQ(panel->_metric_y_label(), i18n::T("common.plot.magnitude_db"));
    EXPECT_EQ(panel->_adjust_title_for_metric("SDD21 (dB) (dB)"), "SDD21 (dB) (dB)");

    panel->_chart_metric_mode = "phase";
    const auto ph = panel->_to_metric({Complex(-1, 0), Complex(0, -1), Complex(1, 1)});
    // The negative real axis comes out as +180 and not -180 because the imaginary part is a
    // positive zero.
    EXPECT_DOUBLE_EQ(ph[0], 180.0);
    EXPECT_DOUBLE_EQ(ph[1], -90.0);
    EXPECT_DOUBLE_EQ(ph[2], 45.0);
    EXPECT_EQ(panel->_metric_y_label(), i18n::T("common.plot.phase_deg"));
    // Each "(dB)" in the title is replaced, not just the first, and a title without one passes
    // through unchanged.
    EXPECT_EQ(panel->_adjust_title_for_metric("SDD21 (dB) (dB)"), "SDD21 (deg) (deg)");
    EXPECT_EQ(panel->_adjust_title_for_metric("SDD21 loss"), "SDD21 loss");
}

// Powers of two make the result tell which four entries were summed and with which signs; a test
// matrix with repeated values could hide a swapped pair. The order list reads transmitter plus,
// transmitter minus, receiver plus, receiver minus.
TEST_F(ChartDataTest, PortOrderChoosesThePairs) {
    // S(p,q) = 2^(4(p-1) + (q-1)) with ports from 1: every signed sum is unique.
    const auto nw = make_net({1.0}, 4, [](int, int i, int j) { return Complex(std::ldexp(1.0, 4 * i + j), 0); });
    const auto db = [](double v) { return 20 * std::log10(std::abs(v) + 1e-12); };
    panel->_chart_metric_mode = "mag";
    panel->set_port_order({1, 3, 2, 4});
    auto terms = panel->_network_to_diff_params(*nw);
    EXPECT_NEAR(terms[0][0], db((16 - 64 - 4096 + 16384) / 2.0), 1e-9);  // (S21 - S23 - S41 + S43) / 2
    EXPECT_NEAR(terms[1][0], db((1 - 4 - 256 + 1024) / 2.0), 1e-9);      // (S11 - S13 - S31 + S33) / 2
    EXPECT_NEAR(terms[2][0], db((32 - 128 - 8192 + 32768) / 2.0), 1e-9); // (S22 - S24 - S42 + S44) / 2
    EXPECT_NEAR(terms[3][0], db((2 - 8 - 512 + 2048) / 2.0), 1e-9);      // (S12 - S14 - S32 + S34) / 2
    panel->set_port_order({1, 2, 3, 4});
    terms = panel->_network_to_diff_params(*nw);
    EXPECT_NEAR(terms[0][0], db((256 - 512 - 4096 + 8192) / 2.0), 1e-9);  // (S31 - S32 - S41 + S42) / 2
    panel->_chart_metric_mode = "phase";
    // Order 1 2 3 4 gives (256 - 512 - 4096 + 8192) / 2 = 1920, a phase of 0. Swapping ports 1 and
    // 2 negates it to -1920, hence 180 degrees. The magnitude would be the same for both, so only
    // the phase can show the swap.
    panel->set_port_order({2, 1, 3, 4});  // swapped transmitter pair: the sign turns
    EXPECT_DOUBLE_EQ(panel->_network_to_diff_params(*nw)[0][0], 180.0);
    const auto nw2 = nw;

    // A port order naming a port the network lacks is an error, not a crash.
    panel->set_port_order({1, 2, 3, 5});
    EXPECT_THROW(panel->_network_to_diff_params(*nw2), support::IndexError);
    // Written straight into the field. Three entries cannot form two pairs, and that is reported
    // as a different error from a port number out of range.
    panel->_port_order = {1, 2, 3};
    EXPECT_THROW(panel->_network_to_diff_params(*nw2), support::InvalidValueError);
}

TEST_F(ChartDataTest, PlotDemoFilesDrawsFourPanelsWithCrosstalk) {
    panel->set_port_order({1, 3, 2, 4});
    const QString d = fixtures();
    // The second FEXT file does not exist. It is left out without stopping the others, and
    // numbering runs over what was loaded, so backplane_fext2 becomes "FEXT 2" and not "FEXT 3".
    panel->plot_s4p(d + "backplane_thru.s4p",
                    QStringList{d + "backplane_fext1.s4p", d + "missing.s4p", d + "backplane_fext2.s4p"},
                    QStringList{d + "backplane_next1.s4p"}, d + "backplane_next2.s4p");
    EXPECT_EQ(panel->_chart_hint->text(), "");
    ASSERT_EQ(panels().size(), 4u);
    EXPECT_EQ(panel->_fig->suptitle(), "backplane_thru.s4p");
    const QStringList thru{"Thru SDD21", "Thru SDD11", "Thru SDD22", "Thru SDD12"};
    const QStringList colours{"#2196f3", "#e53935", "#f57c00", "#7b1fa2"};
    for (std::size_t p = 0; p < 4; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(curve_names(p), (QStringList{thru[int(p)], "FEXT 1", "FEXT 2", "NEXT 1", "NOISE: backplane_next2"}));
        const auto& c = curves(p);
        EXPECT_EQ(c[0].line->colour(), colours[int(p)]);
        EXPECT_EQ(c[1].line->colour(), "#2ca02c");
        EXPECT_EQ(c[2].line->colour(), "#9467bd");
        EXPECT_EQ(c[3].line->colour(), "#1f77b4");
        EXPECT_EQ(c[4].line->colour(), "#7b1fa2");
        EXPECT_EQ(c[4].line->style(), plotting::LineStyle::Dashed);
        EXPECT_DOUBLE_EQ(c[4].line->width_pt(), 1.4);
        EXPECT_DOUBLE_EQ(c[1].line->alpha(), 0.85);
        EXPECT_EQ(c[0].freqs.size(), c[0].values.size());
        // Curves hold frequencies in GHz, the unit that markers, snapping and the axis label also
        // use.
        EXPECT_NEAR(c[0].freqs.front(), 0.02, 1e-12);  // GHz
        EXPECT_EQ(panels()[p]->xlabel(), "Frequency (GHz)");
        // Limits are keyed by the raw subplot pointer, so every redraw has to replace the entries;
        // the size check below shows that exactly the four current subplots have one.
        EXPECT_TRUE(panel->_initial_limits.count(panels()[p].get()));
    }
    EXPECT_TRUE(titles()[0].contains("SDD21"));
    EXPECT_EQ(panel->_initial_limits.size(), 4u);
    EXPECT_TRUE(panel->_last_draw_args.has_value());
    EXPECT_EQ(panel->_last_draw_args->fext_nws.size(), 2u);
    EXPECT_EQ(panel->_last_draw_args->fext_nws[1].first, "backplane_fext2");
    // One toggle row per panel, one box per curve, all ticked.
    EXPECT_FALSE(panel->_toggle_container->isHidden());
    EXPECT_EQ(panel->_toggle_outer_layout->count(), 4);
    const auto boxes = panel->_toggle_container->findChildren<QCheckBox*>();
    // Four panels with five curves each: one thru, two FEXT, one NEXT and one noise.
    EXPECT_EQ(boxes.size(), 20);
    for (auto* b : boxes) EXPECT_TRUE(b->isChecked());
}

TEST_F(ChartDataTest, UnreadableThruClearsTheChartAndSaysWhy) {
    const QString d = fixtures();
    panel->plot_s4p(d + "backplane_thru.s4p");
    ASSERT_EQ(panels().size(), 4u);
    panel->_add_marker(panels()[0], 10.0, -10.0);
    // Formatting the message with an empty reason leaves its fixed beginning, which lets the test
    // check the wording without knowing the error text.
    const QString read_fail = i18n::T("vellarin.chart_read_fail", {{"err", ""}});

    // The previous run's chart goes: nothing of it can pass for this run's.
    panel->plot_s4p(d + "nope.s4p", QStringList{d + "backplane_fext1.s4p"});
    // The crosstalk file given with the bad thru is readable, yet nothing is drawn: without a thru
    // there is no chart.
    EXPECT_TRUE(panels().empty());
    EXPECT_TRUE(panel->_markers.empty());
    EXPECT_TRUE(panel->_chart_lines.empty());
    EXPECT_FALSE(panel->_last_draw_args.has_value());
    EXPECT_FALSE(panel->get_chart_png().has_value());
    EXPECT_TRUE(panel->_toggle_container->isHidden());
    const QString hint = panel->_chart_hint->text();
    EXPECT_TRUE(hint.startsWith(read_fail));
    EXPECT_TRUE(hint.contains("nope.s4p")) << hint.toStdString();
    // The log tells it too, once.
    EXPECT_EQ(panel->_full_log, QStringList{hint});
    // A language change says it again in the new language; the modes redraw nothing.
    i18n::set_language("en");
    EXPECT_TRUE(panel->_chart_hint->text().startsWith(i18n::T("vellarin.chart_read_fail", {{"err", ""}})));
    EXPECT_NE(panel->_chart_hint->text(), hint);
    panel->_combo_metric->setCurrentIndex(1);
    EXPECT_TRUE(panels().empty());

    // The next readable thru brings the chart back with the kept marker
    // (saved under a Chinese title).
    panel->_combo_metric->setCurrentIndex(0);
    i18n::set_language("zh");
    panel->plot_s4p(d + "backplane_thru.s4p");
    EXPECT_EQ(panels().size(), 4u);
    EXPECT_EQ(panel->_chart_hint->text(), "");
    EXPECT_EQ(panel->_markers.size(), 1u);
    EXPECT_EQ(panel->_full_log.size(), 1);

    // Without the Touchstone reader only the hint changes.
    const auto before = panels()[0];
    // With the reader switched off the call leaves the chart alone, down to the same subplot
    // object, unlike a read failure, which clears it.
    vellarin::HAS_TOUCHSTONE = false;
    panel->plot_s4p(d + "backplane_fext1.s4p");
    EXPECT_EQ(panel->_chart_hint->text(), i18n::T("vellarin.chart_no_touchstone"));
    EXPECT_EQ(panels()[0], before);
}

TEST_F(ChartDataTest, LongReadErrorNeitherWidensTheWindowNorLosesItsText) {
    auto* top = new QWidget;  // owns nothing of the fixture's panel: reparented below and back
    auto* layout = new QVBoxLayout(top);
    layout->addWidget(panel.get());
    top->resize(1200, 900);
    top->show();
    QApplication::processEvents();
    // The baseline is taken with the panel already laid out and shown, so that only the long text
    // can account for a later increase.
    const int min_before = top->minimumSizeHint().width();
    // More than 1500 characters without a single space, so a label that only wraps between words
    // would demand the full width of the text.
    const QString long_path = "/data/" + QString(40, 'x') + "/" + QString("deep/").repeated(300) + "thru.s4p";
    panel->plot_s4p(long_path);
    QApplication::processEvents();
    // Layouts keep their minimum sizes until a later event recomputes them: do it now.
    for (QLayout* l : top->findChildren<QLayout*>()) l->invalidate();
    top->layout()->activate();
    QApplication::processEvents();
    EXPECT_TRUE(panel->_chart_hint->text().contains(long_path));  // whole in the text and its tool tip
    EXPECT_LE(top->minimumSizeHint().width(), min_before);
    EXPECT_LE(panel->_tabs->minimumSizeHint().width(), min_before);
    EXPECT_EQ(top->width(), 1200);
    EXPECT_LE(panel->_chart_hint->width(), 1200);
    // Taking the panel out of the layout does not change its parent. Without setParent(nullptr),
    // deleting top would delete the panel too, and the fixture that owns it would delete it a
    // second time.
    layout->removeWidget(panel.get());
    panel->setParent(nullptr);
    delete top;
}

TEST_F(ChartDataTest, CrosstalkOfFewerPortsIsLeftOutAndPalettesWrap) {
    const std::vector<double> g{1, 2, 3};
    const auto four = flat_net(g, [](int) { return 0.5; });
    const auto two = make_net(g, 2, [](int, int, int) { return Complex(0.1, 0); });
    // The two-port network comes first in the list, so numbering has to skip it: "f0" becomes FEXT
    // 1. That leaves 1 thru + 9 FEXT + 2 noise = 12 curves.
    std::vector<vellarin::NamedNetwork> fext{{"two", two}};
    for (int i = 0; i < 9; ++i) fext.push_back({QString("f%1").arg(i), four});
    draw(four, fext, {}, {{"noise_a", four}, {"noise_a", four}});
    const auto& c = curves(0);
    ASSERT_EQ(c.size(), 12u);
    EXPECT_EQ(c[1].name, "FEXT 1");
    EXPECT_EQ(c[1].line->colour(), "#2ca02c");
    EXPECT_EQ(c[9].name, "FEXT 9");
    // The ninth FEXT gets the first one's colour again, so a long crosstalk list never runs past
    // the end of the palette.
    EXPECT_EQ(c[9].line->colour(), "#2ca02c");
    EXPECT_EQ(c[10].name, "NOISE: noise_a");
    // Two noise networks of the same name stay two curves; nothing is merged by name.
    EXPECT_EQ(c[11].name, "NOISE: noise_a");

    // A two-port thru draws SDD and SDC only, whatever the crosstalk lists hold.
    panel->set_port_order({4, 3, 2, 1});
    draw(make_net(g, 2, [](int, int i, int j) { return Complex(i == j ? 0.5 : 0.25, 0); }), fext);
    ASSERT_EQ(panels().size(), 2u);
    EXPECT_EQ(curve_names(0), QStringList{"SDD"});
    EXPECT_EQ(curve_names(1), QStringList{"SDC"});
    EXPECT_NEAR(curves(0)[0].values[0], 20 * std::log10(0.25), 1e-9);  // (0.5-0.25-0.25+0.5)/2
    EXPECT_NEAR(curves(1)[0].values[0], -240.0, 1e-9);                 // (0.5+0.25-0.25-0.5)/2
    // With a single curve in each panel there is nothing to choose between, so the toggle rows
    // stay away.
    EXPECT_TRUE(panel->_toggle_container->isHidden());
}

TEST_F(ChartDataTest, SubplotModesAndTheirRadios) {
    const std::vector<double> g{1, 2, 3};
    const auto four = flat_net(g, [](int k) { return 0.1 * (k + 1); });
    const auto two = make_net(g, 2, [](int, int, int) { return Complex(0.3, 0); });
    // Chosen before any chart: only stored.
    panel->_subplot_radios.at("sdd11")->click();
    EXPECT_EQ(panel->_subplot_mode, "sdd11");
    EXPECT_TRUE(panels().empty());

    draw(four, {{"x", four}});
    ASSERT_EQ(panels().size(), 1u);
    EXPECT_EQ(curve_names(0), (QStringList{"Thru SDD11", "FEXT 1"}));
    EXPECT_EQ(curves(0)[0].line->colour(), "#e53935");

    draw(two);  // the four-port mode falls back to "all"
    EXPECT_EQ(panel->_subplot_mode, "all");
    EXPECT_TRUE(panel->_subplot_all_rb->isChecked());
    EXPECT_TRUE(panel->_subplot_radios.at("sdd11")->isHidden());
    EXPECT_FALSE(panel->_subplot_radios.at("sdd_2p")->isHidden());
    EXPECT_EQ(panels().size(), 2u);

    panel->_subplot_radios.at("sdc_2p")->click();
    EXPECT_EQ(curve_names(0), QStringList{"SDC"});
    // The fallback works in the other direction too: a two-port mode has no meaning for a
    // four-port thru.
    draw(four);
    EXPECT_EQ(panel->_subplot_mode, "all");
    EXPECT_EQ(panels().size(), 4u);
    EXPECT_TRUE(panel->_subplot_radios.at("sdc_2p")->isHidden());

    // Ids outside the table mean "all".
    panel->_on_subplot_mode_changed(2);
    EXPECT_EQ(panels().size(), 1u);
    panel->_on_subplot_mode_changed(42);
    EXPECT_EQ(panel->_subplot_mode, "all");
    EXPECT_EQ(panels().size(), 4u);
}

TEST_F(ChartDataTest, MetricModeRedrawsAndLanguageChangeKeepsIt) {
    const std::vector<double> g{1, 2, 3};
    // Only S31 is nonzero. With port 1 leading the transmitter pair and port 3 the receiver pair,
    // SDD21 is -2j / 2 = -j, which makes the phase exactly -90 degrees.
    draw(make_net(g, 4, [](int, int i, int j) { return i == 2 && j == 0 ? Complex(0, -2) : Complex(0, 0); }));
    const QString mag_title = titles()[0];
    ASSERT_TRUE(mag_title.contains("(dB)"));
    panel->_combo_metric->setCurrentIndex(1);
    EXPECT_EQ(panel->_chart_metric_mode, "phase");
    EXPECT_EQ(titles()[0], QString(mag_title).replace("(dB)", "(deg)"));
    EXPECT_EQ(panels()[0]->ylabel(), i18n::T("common.plot.phase_deg"));
    EXPECT_DOUBLE_EQ(curves(0)[0].values[0], -90.0);

    // Translating the combo entries must not emit an index change, since that signal would run the
    // metric handler in the middle of the language update and could reset the mode to magnitude.
    QSignalSpy spy(panel->_combo_metric, &QComboBox::currentIndexChanged);
    i18n::set_language("en");
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(panel->_combo_metric->currentIndex(), 1);
    EXPECT_EQ(panel->_chart_metric_mode, "phase");
    EXPECT_TRUE(titles()[0].endsWith("(deg)"));
    EXPECT_NE(titles()[0], QString(mag_title).replace("(dB)", "(deg)"));  // English now
    EXPECT_EQ(panel->_chart_hint->text(), "");
}

TEST_F(ChartDataTest, CurveToggleHidesMarkersAndFitsTheLevelAxis) {
    const std::vector<double> g{1, 2, 3, 4};
    const auto a = flat_net(g, [](int k) { return std::pow(10.0, -(k + 1) / 20.0); });  // -1..-4 dB
    const auto b = flat_net(g, [](int k) { return std::pow(10.0, -(10 + 2 * k) / 20.0); });  // -10..-16 dB
    draw(a, {{"b", b}});
    const auto ax = panels()[0];
    // The click level picks the curve: at 2 GHz the thru lies at -2 dB and FEXT 1 at -12 dB. The
    // marker order matters below, where index 0 is the one on FEXT 1.
    panel->_add_marker(ax, 2.0, -12.0);  // lands on FEXT 1
    panel->_add_marker(ax, 2.0, -2.0);   // on the thru
    ASSERT_EQ(panel->_markers.size(), 2u);
    ASSERT_EQ(panel->_markers[0]->curve_idx, 1);
    const auto other = panels()[1];
    const auto other_limits = other->ylim();

    // Unticking FEXT 1 in SDD21's row.
    auto* row = panel->_toggle_outer_layout->itemAt(0)->layout();
    // The box is reached by its place in the row; the text check fails first if the row's layout
    // ever changes.
    auto* box = qobject_cast<QCheckBox*>(row->itemAt(2)->widget());
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->text(), "FEXT 1");
    box->setChecked(false);
    EXPECT_FALSE(curves(0)[1].line->visible());
    EXPECT_FALSE(panel->_markers[0]->line->visible());
    EXPECT_FALSE(panel->_markers[0]->ann->visible());
    EXPECT_TRUE(panel->_markers[1]->ann->visible());
    EXPECT_TRUE(curves(1)[1].line->visible());  // same index, other panel
    // The axis fits the visible curves with 5 % of their span on either side: -4 to -1 dB gives
    // -4.15 to -0.85.
    const double span = 3.0, lo = -4.0 - 0.05 * span, hi = -1.0 + 0.05 * span;
    EXPECT_NEAR(ax->ylim().first, lo, 1e-9);
    EXPECT_NEAR(ax->ylim().second, hi, 1e-9);
    EXPECT_EQ(other->ylim(), other_limits);
    EXPECT_TRUE(panel->_canvas->draw_pending());

    // Every curve hidden: limits stay.
    panel->_on_curve_toggle(ax.get(), 0, false);
    EXPECT_NEAR(ax->ylim().first, lo, 1e-9);
    // Showing FEXT 1 alone fits it with 5 % margins, and its marker returns.
    panel->_on_curve_toggle(ax.get(), 1, true);
    EXPECT_NEAR(ax->ylim().first, -16.0 - 0.3, 1e-9);
    EXPECT_NEAR(ax->ylim().second, -10.0 + 0.3, 1e-9);
    EXPECT_TRUE(panel->_markers[0]->ann->visible());
    EXPECT_FALSE(box->isChecked());  // boxes show what the user did

    // Out of range indices and unknown panels do nothing.
    QApplication::processEvents();
    ASSERT_FALSE(panel->_canvas->draw_pending());
    panel->_on_curve_toggle(ax.get(), 7, false);
    panel->_on_curve_toggle(nullptr, 0, false);
    EXPECT_FALSE(panel->_canvas->draw_pending());

    // A redraw shows every curve again with ticked boxes.
    panel->_redraw_last();
    // The replaced boxes are deleted later, not at once. Without this they could still be children
    // of the container, and the old unticked FEXT 1 box would fail the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (auto* b : panel->_toggle_container->findChildren<QCheckBox*>()) EXPECT_TRUE(b->isChecked());
    EXPECT_TRUE(curves(0)[0].line->visible());
}

TEST_F(ChartDataTest, AutoscaleIgnoresNanAndEqualValues) {
    const std::vector<double> g{1, 2, 3};
    draw(flat_net(g, [](int) { return 0.5; }), {{"b", flat_net(g, [](int) { return 0.5; })}});
    const auto ax = panels()[0];
    const auto before = ax->ylim();
    // A flat curve has a span of zero, which gives no margin and no usable range, so the earlier
    // limits are kept.
    panel->_on_curve_toggle(ax.get(), 1, false);  // one flat curve left
    EXPECT_EQ(ax->ylim(), before);
    auto& c = panel->_chart_lines.at(ax.get())[0];
    // Skipping the NaN leaves -3 to -1, a span of 2 and a margin of 0.1. Taken into the minimum or
    // maximum, a NaN could spoil both limits.
    c.values = {std::nan(""), -1.0, -3.0};
    panel->_autoscale_ax(ax);
    EXPECT_NEAR(ax->ylim().first, -3.1, 1e-9);
    EXPECT_NEAR(ax->ylim().second, -0.9, 1e-9);
}

TEST_F(ChartDataTest, UndrawableDataIsShownAndThePanelStaysUsable) {
    const std::vector<double> g{1, 2};
    const auto four = flat_net(g, [](int) { return 0.5; });
    const auto one = make_net(g, 1, [](int, int, int) { return Complex(0.5, 0); });
    struct Case {
        const char* what;
        std::shared_ptr<const network::Network> nw;
        QList<int> order;
    };
    const Case cases[] = {
        {"port beyond the network", four, {1, 2, 3, 9}},
        {"port zero", four, {0, 2, 3, 4}},
        {"one-port thru", one, {1, 2, 3, 4}},
    };
    const QString draw_fail_zh = i18n::T("vellarin.chart_draw_fail", {{"err", ""}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round ends its failure checks in English; the Chinese title has to be in force
        // before the marker is added, as it is the key the marker is saved under.
        i18n::set_language("zh");
        draw(four);
        panel->_add_marker(panels()[0], 1.0, -6.0);
        // The bad order is set only after a good chart with a marker exists, so the round also
        // proves that a failed draw removes the old chart and still saves its markers.
        panel->_port_order = c.order;
        EXPECT_NO_THROW(draw(c.nw));
        EXPECT_TRUE(panels().empty());
        EXPECT_TRUE(panel->_markers.empty());
        EXPECT_TRUE(panel->_chart_hint->text().startsWith(draw_fail_zh)) << panel->_chart_hint->text().toStdString();
        // Every control goes on working: modes, language, remote queries.
        panel->_combo_metric->setCurrentIndex(1);
        panel->_subplot_radios.at("all")->click();
        EXPECT_TRUE(panel->get_chart_curve_names().isEmpty());
        EXPECT_FALSE(panel->get_chart_png().has_value());
        i18n::set_language("en");
        EXPECT_TRUE(panel->_chart_hint->text().startsWith(i18n::T("vellarin.chart_draw_fail", {{"err", ""}})));
        EXPECT_EQ(panel->_export_pdf_btn->text(), i18n::T("vellarin.btn.export_pdf"));
        // Data that fits draws again, with the marker kept for it (saved under a Chinese title).
        panel->_combo_metric->setCurrentIndex(0);
        i18n::set_language("zh");
        panel->set_port_order({1, 2, 3, 4});
        draw(four);
        EXPECT_EQ(panels().size(), 4u);
        EXPECT_EQ(panel->_chart_hint->text(), "");
        EXPECT_EQ(panel->_markers.size(), 1u);
        // Both the shown and the saved markers go; a leftover from this round would make the next
        // one find two where it expects one.
        panel->_clear_markers_on_ax(panels()[0]);
        panel->_persistent_markers.clear();
    }
    // From plot_s4p the reason goes into the log as well.
    panel->_full_log.clear();
    panel->_port_order = {1, 2, 3, 9};
    panel->plot_s4p(fixtures() + "backplane_thru.s4p");
    EXPECT_TRUE(panels().empty());
    ASSERT_EQ(panel->_full_log.size(), 1);
    EXPECT_EQ(panel->_full_log[0], panel->_chart_hint->text());
}

TEST_F(ChartDataTest, CrosstalkThePortOrderDoesNotFitIsLeftOut) {
    const std::vector<double> g{1, 2};
    // The only nonzero entries sit two rows below the diagonal. For ports 5 to 8, S75 and S86 are
    // 0.5 and SDD21 is (0.5 + 0.5) / 2 = 0.5.
    const auto eight = make_net(g, 8, [](int, int i, int j) { return Complex(i == j + 2 ? 0.5 : 0.0, 0); });
    const auto four = flat_net(g, [](int) { return 0.5; });
    panel->set_port_order({5, 6, 7, 8});
    // A port order beyond the thru is a draw error, but beyond a crosstalk network it costs just
    // that network; "fits" then takes the number FEXT 1.
    draw(eight, {{"short", four}, {"fits", eight}});
    ASSERT_EQ(panels().size(), 4u);
    EXPECT_EQ(curve_names(0), (QStringList{"Thru SDD21", "FEXT 1"}));
    EXPECT_EQ(panel->_chart_hint->text(), "");
}

TEST_F(ChartDataTest, LanguageChangeAfterAFailingRedrawDoesNotEndTheSlot) {
    draw(flat_net({1, 2}, [](int) { return 0.5; }));
    // Breaks the stored arguments while the chart still stands, so the failure strikes inside a
    // redraw and not in a first draw.
    panel->_last_draw_args->nw = nullptr;  // every redraw from here on throws
    // The redraw itself lets the exception out, so the language handler has to catch it and turn
    // it into the hint.
    ASSERT_THROW(panel->_redraw_last(), support::InvalidValueError);
    i18n::set_language("en");  // a slot of language_changed: nothing may leave it
    EXPECT_TRUE(panel->_chart_hint->text().startsWith(i18n::T("vellarin.chart_draw_fail", {{"err", ""}})));
    EXPECT_TRUE(panel->_chart_hint->text().contains("no thru network to draw"));
    // The texts after the redraw are applied all the same.
    EXPECT_EQ(panel->_export_pdf_btn->text(), i18n::T("vellarin.btn.export_pdf"));
    EXPECT_EQ(panel->_save_log_btn->text(), i18n::T("vellarin.btn.save_log"));
    EXPECT_EQ(panel->_tabs->tabText(2), i18n::T("vellarin.tab.chart"));
}

TEST_F(ChartDataTest, TabStartsEmptyWithItsWidgets) {
    EXPECT_EQ(panel->_chart_hint->text(), i18n::T("vellarin.chart_hint"));
    EXPECT_TRUE(panel->_subplot_all_rb->isChecked());
    EXPECT_TRUE(panel->_subplot_radios.at("sdd_2p")->isHidden());
    EXPECT_TRUE(panel->_subplot_radios.at("sdc_2p")->isHidden());
    EXPECT_EQ(panel->_combo_metric->currentIndex(), 0);
    EXPECT_TRUE(panel->_toggle_container->isHidden());
    EXPECT_FALSE(panel->get_chart_png().has_value());
    EXPECT_TRUE(panel->get_marker_info().isEmpty());
    // The button ids are what _on_subplot_mode_changed receives, so they have to stay in step with
    // its table of modes.
    EXPECT_EQ(panel->_subplot_btns->id(panel->_subplot_radios.at("sdc_2p")), 6);
}

TEST_F(ChartDataTest, GripFreezesDragsAndReleasesTheHeight) {
    QWidget* grip = panel->_chart_grip;
    const int h0 = panel->_canvas->height();
    // 200 is the smallest height a drag can reach; a canvas that started there could not show the
    // clamping below.
    ASSERT_GT(h0, 200);
    // Right button: nothing.
    QTest::mousePress(grip, Qt::RightButton, {}, QPoint(5, 3));
    QTest::mouseMove(grip, QPoint(5, 50));
    QTest::mouseRelease(grip, Qt::RightButton, {}, QPoint(5, 50));
    EXPECT_EQ(panel->_chart_height, 0);

    // Events are built by hand because the drag follows the global position: the grip moves along
    // with the canvas edge, so local coordinates would shift under the pointer. The local point is
    // the same in each event to show that it plays no part.
    const auto send = [grip](QEvent::Type type, double global_y, Qt::MouseButton b, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(5, 3), QPointF(100, global_y), b, held, Qt::NoModifier);
        QApplication::sendEvent(grip, &e);
    };
    QApplication::processEvents();
    const int h1 = panel->_canvas->height();
    send(QEvent::MouseButtonPress, 300.0, Qt::LeftButton, Qt::LeftButton);
    // The press alone freezes the current height, so the canvas does not jump before the first
    // move.
    EXPECT_EQ(panel->_chart_height, h1);
    EXPECT_EQ(panel->_canvas->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    send(QEvent::MouseMove, 300.0 + 0.4, Qt::NoButton, Qt::LeftButton);  // under a pixel
    EXPECT_EQ(panel->_chart_height, h1);
    // The height is the one at the press plus the whole pixels moved since: 120.4 gives h1 + 120.
    send(QEvent::MouseMove, 300.0 + 120.4, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(panel->_chart_height, h1 + 120);
    EXPECT_EQ(panel->_canvas->maximumHeight(), h1 + 120);
    send(QEvent::MouseMove, 300.0 - 5000, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(panel->_chart_height, 200);
    QTest::mouseRelease(grip, Qt::LeftButton, {}, QPoint(5, 3));
    EXPECT_FALSE(panel->_chart_grip_dragging);

    QTest::mouseDClick(grip, Qt::RightButton, {}, QPoint(5, 3));
    // Zero stands for no fixed height. The limits return to Qt's defaults, 0 and the largest size
    // a widget may have, and the expanding policy lets the layout size the canvas again.
    EXPECT_EQ(panel->_chart_height, 0);
    EXPECT_EQ(panel->_canvas->maximumHeight(), 16777215);
    EXPECT_EQ(panel->_canvas->minimumHeight(), 0);
    EXPECT_EQ(panel->_canvas->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
}

}  // namespace

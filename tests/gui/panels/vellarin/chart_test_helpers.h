#pragma once
// Shared pieces of the channel chart tests: small networks made in code, a
// panel laid out at a fixed size with the chart tab in front, and look-ups.

#include "gui/panels/vellarin/vellarin.h"

#include "core/network/network.h"
#include "gui/i18n/i18n.h"
#include "gui/plotting/canvas.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QTabWidget>
#include <complex>
#include <functional>
#include <gtest/gtest.h>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace chart_testing {

using Complex = std::complex<double>;
using SFn = std::function<Complex(int k, int i, int j)>;

// A network of n ports on the given GHz grid; s(k, i, j) gives S(i+1)(j+1) at point k.
inline std::shared_ptr<const network::Network> make_net(const std::vector<double>& ghz, int n, const SFn& s) {
    std::vector<double> hz;
    for (double g : ghz) hz.push_back(g * 1e9);
    network::ComplexArray a = network::ComplexArray::stack(static_cast<network::Index>(ghz.size()), n);
    for (int k = 0; k < static_cast<int>(ghz.size()); ++k)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) a(k, i, j) = s(k, i, j);
    return std::make_shared<const network::Network>(network::Frequency::from_f(hz), a, Complex(50, 0));
}

// A four-port whose SDD21 (port order 1 2 3 4) is `level` times e^{j phase}
// at every point: only S31 is set, so every differential term but SDD21 is 0.
inline std::shared_ptr<const network::Network> flat_net(const std::vector<double>& ghz,
                                                        const std::function<double(int)>& level) {
    return make_net(ghz, 4, [level](int k, int i, int j) {
        return (i == 2 && j == 0) ? Complex(2.0 * level(k), 0.0) : Complex(0, 0);
    });
}

inline QString fixtures() { return QStringLiteral(VANTREL_SOURCE_DIR "/resources/Sparameters/"); }

// A shown panel with the chart tab in front, so that the canvas has a size.
class ChartTest : public ::testing::Test {
protected:
    void SetUp() override {
        i18n::set_language("zh");
        panel = std::make_unique<vellarin::ResultPanel>();
        panel->resize(1100, 900);
        panel->_tabs->setCurrentIndex(2);
        panel->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        panel.reset();
        i18n::set_language("zh");
        vellarin::HAS_TOUCHSTONE = true;
    }

    void draw(std::shared_ptr<const network::Network> nw, const std::vector<vellarin::NamedNetwork>& fext = {},
              const std::vector<vellarin::NamedNetwork>& next = {},
              const std::vector<vellarin::NamedNetwork>& noise = {}) {
        panel->_draw_channel_chart(std::move(nw), QStringLiteral("t.s4p"), fext, next, noise);
    }

    const std::vector<vellarin::ChartSubplot>& panels() const { return panel->_fig->panels(); }
    const std::vector<vellarin::ChartCurve>& curves(std::size_t p) const {
        return panel->_chart_lines.at(panels().at(p).get());
    }
    QStringList curve_names(std::size_t p) const {
        QStringList out;
        for (const auto& c : curves(p)) out << c.name;
        return out;
    }
    QStringList titles() const {
        QStringList out;
        for (const auto& p : panels()) out << p->title();
        return out;
    }

    std::unique_ptr<vellarin::ResultPanel> panel;
};

}  // namespace chart_testing

// The channel chart tab: its widgets, the metric choice and the record of the
// last drawing. The drawing itself (curves, markers, axes) is not built yet:
// the figure stays empty and has no axes.

#include "gui/panels/vellarin/vellarin.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vellarin {

QWidget* ResultPanel::_build_chart_tab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* controls = new QHBoxLayout;
    _subplot_all_rb = nullptr;
    auto* subplot_group = new QButtonGroup(page);
    _subplot_all_rb = new QRadioButton(page);
    _subplot_all_rb->setChecked(true);
    subplot_group->addButton(_subplot_all_rb);
    controls->addWidget(_subplot_all_rb);
    for (const char* name : {"SDD21", "SDD11", "SDD22"}) {
        auto* rb = new QRadioButton(QString::fromLatin1(name), page);
        subplot_group->addButton(rb);
        controls->addWidget(rb);
    }
    controls->addSpacing(16);
    _lbl_metric_display = new QLabel(page);
    controls->addWidget(_lbl_metric_display);
    _combo_metric = new QComboBox(page);
    _combo_metric->setFixedWidth(120);
    controls->addWidget(_combo_metric);
    controls->addStretch();
    layout->addLayout(controls);

    _chart_hint = new QLabel(page);
    _chart_hint->setStyleSheet(QStringLiteral("color:#888;"));
    layout->addWidget(_chart_hint);

    _fig = new QWidget(page);
    _fig->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(_fig, 1);

    _chart_grip = new QWidget(page);
    _chart_grip->setFixedHeight(6);
    layout->addWidget(_chart_grip);

    _subplot_mode = QStringLiteral("all");
    _metric_mode = QStringLiteral("mag");
    connect(_combo_metric, &QComboBox::currentIndexChanged, this, &ResultPanel::_on_metric_mode_changed);
    return page;
}

void ResultPanel::_on_metric_mode_changed(int idx) {
    _metric_mode = idx == 1 ? QStringLiteral("phase") : QStringLiteral("mag");
    if (_last_draw_args) {
        const ChartDrawArgs args = *_last_draw_args;
        _draw_channel_chart(args.nw, args.title, args.fext_nws, args.next_nws, args.noise_nws);
    }
}

void ResultPanel::_draw_channel_chart(std::shared_ptr<const network::Network> nw, const QString& title,
                                      const std::vector<NamedNetwork>& fext_nws,
                                      const std::vector<NamedNetwork>& next_nws,
                                      const std::optional<std::vector<NamedNetwork>>& noise_nws) {
    _last_draw_args = ChartDrawArgs{std::move(nw), title, fext_nws, next_nws, noise_nws};
    _chart_hint->setText(QString());
}

bool ResultPanel::_fig_has_axes() const { return false; }

void ResultPanel::scpi_set_active_tab(const QString& tab) {
    static const QStringList names{"SUMMARY", "DETAIL", "CHART", "REPORT", "LOG"};
    const int index = names.indexOf(tab.toUpper());
    if (index >= 0)
        _tabs->setCurrentIndex(index);
}

}  // namespace vellarin

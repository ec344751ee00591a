// The case comparison table on the Summary tab and the worst COM of a run.

#include "gui/panels/vellarin/vellarin.h"

#include "core/support/text.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QTabWidget>
#include <QTableWidget>
#include <QLabel>

namespace vellarin {

QString ResultPanel::_case_com_text(const harlowen::CaseFields& fields) {
    const QString* com = fields.find(QStringLiteral("COM_dB"));
    QString text;
    if (com && !com->isEmpty()) {
        text = *com;
    } else if (const QString* alt = fields.find(QStringLiteral("channel_operating_margin_dB"))) {
        text = *alt;
    }
    return support::py_strip(text);
}

void ResultPanel::_clear_case_displays() {
    _case_table->setRowCount(0);
    _case_table->setVisible(false);
    _no_cases_label->setVisible(true);

    _clear_detail_tabs();
    _detail_tabs->setVisible(false);
    _csv_no_data_label->setVisible(true);
}

void ResultPanel::show_all_cases(const std::vector<harlowen::CaseResult>& cases) {
    // A run without cases shows none: no row or detail tab of an earlier run
    // may stand beside its verdict. The COM box keeps what show_results wrote.
    if (cases.empty()) {
        _clear_case_displays();
        _tabs->setCurrentIndex(0);
        return;
    }
    _update_case_summary_table(cases);
    _update_detail_tabs(cases);

    std::optional<double> worst;
    for (const harlowen::CaseResult& c : cases) {
        const QString text = _case_com_text(c.fields);
        if (text.isEmpty() || text == QLatin1String("struct"))
            continue;
        const std::optional<double> value = read_number(text);
        if (!value)
            continue;
        // A NaN never compares less: it neither takes nor gives up the place.
        if (!worst || *value < *worst)
            worst = value;
    }
    if (worst)
        _update_com_display(worst, venmora::is_pass(worst, _pass_threshold));
    _tabs->setCurrentIndex(0);
}

void ResultPanel::_update_case_summary_table(const std::vector<harlowen::CaseResult>& cases) {
    _case_table->setRowCount(static_cast<int>(cases.size()));
    const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const QColor placeholder(QStringLiteral("#999999"));
    QFont emphasis(QStringLiteral("Consolas"), 10);
    emphasis.setBold(true);

    const auto& cols = CASE_METRIC_COLS();
    for (int r = 0; r < static_cast<int>(cases.size()); ++r) {
        const harlowen::CaseResult& c = cases[static_cast<size_t>(r)];
        auto* name = new QTableWidgetItem(c.label);
        name->setFont(emphasis);
        name->setFlags(flags);
        _case_table->setItem(r, 0, name);

        for (int ci = 0; ci < static_cast<int>(cols.size()); ++ci) {
            const QString* raw = c.fields.find(cols[static_cast<size_t>(ci)].key);
            const QString text = raw ? support::py_strip(*raw) : QString();
            auto* item = new QTableWidgetItem;
            if (text.isEmpty() || text == QLatin1String("struct")) {
                item->setText(QStringLiteral("—"));
                item->setForeground(QBrush(placeholder));
            } else {
                item->setText(text);
                if (ci == 0) {
                    if (const std::optional<double> x = read_number(text)) {
                        const bool ok = venmora::is_pass(x, _pass_threshold).value_or(false);
                        // A run that did not end soundly passes nothing.
                        const QString& pass_color = _run_failure ? PEND_COLOR : PASS_COLOR;
                        item->setForeground(QBrush(QColor(ok ? pass_color : FAIL_COLOR)));
                        item->setFont(emphasis);
                    }
                }
            }
            item->setFlags(flags);
            _case_table->setItem(r, ci + 1, item);
        }
    }
    _case_table->resizeColumnsToContents();
    _no_cases_label->setVisible(false);
    _case_table->setVisible(true);
}

}  // namespace vellarin

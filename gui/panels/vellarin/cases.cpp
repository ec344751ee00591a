// The case comparison table on the Summary tab and the worst COM of a run.

#include "gui/panels/vellarin/vellarin.h"

#include "core/support/text.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QTabWidget>
#include <QTableWidget>
#include <QLabel>
#include <algorithm>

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
    // Failed cases of a parallel run have their rows even without results.
    if (cases.empty() && (!_run_failure || _run_failure->cases.empty())) {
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

namespace {

// Marks a cell that tells how a case without results failed.
constexpr int FAILED_CASE_TEXT_ROLE = Qt::UserRole + 1;

// The rows of the case table: the cases in their order, and a row of its own
// for every failed case that left no result, placed by its case number.
struct CaseRow {
    const harlowen::CaseResult* result = nullptr;  // none for a failed case without results
    QString label;
    const FailedCase* failed = nullptr;
};

std::vector<CaseRow> case_rows(const std::vector<harlowen::CaseResult>& cases, const std::optional<RunFailure>& failure) {
    std::vector<CaseRow> rows;
    for (const harlowen::CaseResult& c : cases)
        rows.push_back({&c, c.label, failure ? failed_case_of(*failure, c.label) : nullptr});
    if (!failure)
        return rows;
    for (const FailedCase& f : failure->cases) {
        const bool shown = std::any_of(rows.begin(), rows.end(), [&](const CaseRow& r) { return r.failed == &f; });
        if (shown)
            continue;
        // Before the first row of a higher case number.
        auto at = std::find_if(rows.begin(), rows.end(), [&](const CaseRow& r) {
            const std::optional<int> n = case_number_of(r.label);
            return n && *n > f.case_number;
        });
        rows.insert(at, {nullptr, QStringLiteral("Case ") + QString::number(f.case_number), &f});
    }
    return rows;
}

}  // namespace

void ResultPanel::_update_case_summary_table(const std::vector<harlowen::CaseResult>& cases) {
    const std::vector<CaseRow> rows = case_rows(cases, _run_failure);
    _case_table->setRowCount(static_cast<int>(rows.size()));
    const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const QColor placeholder(QStringLiteral("#999999"));
    QFont emphasis(QStringLiteral("Consolas"), 10);
    emphasis.setBold(true);

    const auto& cols = CASE_METRIC_COLS();
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const CaseRow& row = rows[static_cast<size_t>(r)];
        auto* name = new QTableWidgetItem(row.label);
        name->setFont(emphasis);
        name->setFlags(flags);
        if (row.failed) {
            // The failed case stands out, and says how it failed.
            name->setForeground(QBrush(QColor(FAIL_COLOR)));
            name->setToolTip(failed_case_how(*row.failed));
        }
        _case_table->setItem(r, 0, name);

        for (int ci = 0; ci < static_cast<int>(cols.size()); ++ci) {
            const QString* raw = row.result ? row.result->fields.find(cols[static_cast<size_t>(ci)].key) : nullptr;
            const QString text = raw ? support::py_strip(*raw) : QString();
            auto* item = new QTableWidgetItem;
            if (!row.result && ci == 0) {
                item->setText(failed_case_how(*row.failed));
                item->setData(FAILED_CASE_TEXT_ROLE, true);
                item->setForeground(QBrush(QColor(FAIL_COLOR)));
            } else if (text.isEmpty() || text == QLatin1String("struct")) {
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

void ResultPanel::_reword_failed_cases() {
    if (!_run_failure)
        return;
    for (int r = 0; r < _case_table->rowCount(); ++r) {
        QTableWidgetItem* name = _case_table->item(r, 0);
        const FailedCase* failed = name ? failed_case_of(*_run_failure, name->text()) : nullptr;
        if (!failed)
            continue;
        name->setToolTip(failed_case_how(*failed));
        if (QTableWidgetItem* com = _case_table->item(r, 1); com && com->data(FAILED_CASE_TEXT_ROLE).toBool())
            com->setText(failed_case_how(*failed));
    }
}

}  // namespace vellarin

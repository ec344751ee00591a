// The per-case detail tabs: one read-only field/value table per case.

#include "gui/panels/vellarin/vellarin.h"

#include "gui/i18n/i18n.h"

#include <QAbstractItemView>
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

using i18n::T;

namespace vellarin {

namespace {
// Fills the detail tabs with one page per case, each holding a two-column table of that case's
// fields. _update_detail_tabs drops the old pages, builds the new ones and then swaps the hint
// label for the tabs when there is something to show. Long values are cut on the way into a cell;
// the case data itself is not changed.
constexpr int kValueLimit = 500;

// A value of 500 characters stays whole; one of 501 becomes its first 500 plus the marker.
QString shown_value(const QString& value) {
    if (value.size() <= kValueLimit)
        return value;
    return value.left(kValueLimit) + QStringLiteral("…(truncated)");
}
}  // namespace

void ResultPanel::_clear_detail_tabs() {
    while (_detail_tabs->count() > 0) {
        // removeTab does not delete the page, so the pointer is taken first and the page deleted
        // by hand. After the removal index 0 already means the next page.
        QWidget* page = _detail_tabs->widget(0);
        _detail_tabs->removeTab(0);
        delete page;
    }
}

void ResultPanel::_update_detail_tabs(const std::vector<harlowen::CaseResult>& cases) {
    _clear_detail_tabs();
    const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const QColor grey(QStringLiteral("#999999"));
    const QFont font(QStringLiteral("Consolas"), 9);

    for (const harlowen::CaseResult& c : cases) {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(4, 4, 4, 4);

        auto* table = new QTableWidget(static_cast<int>(c.fields.size()), 2, page);
        table->setHorizontalHeaderLabels(
            {T(QStringLiteral("vellarin.csv_col.field")), T(QStringLiteral("vellarin.csv_col.value"))});
        table->horizontalHeader()->setStretchLastSection(true);
        table->verticalHeader()->setVisible(false);
        table->setFont(font);
        table->setAlternatingRowColors(true);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Sorting stays off during the fill: with it on, setting one cell could move the row, and
        // the next setItem(r, ...) would hit a different row.
        table->setSortingEnabled(false);

        int r = 0;
        for (const auto& [name, value] : c.fields) {
            auto* name_item = new QTableWidgetItem(name);
            name_item->setFlags(flags);
            auto* value_item = new QTableWidgetItem(shown_value(value));
            value_item->setFlags(flags);
            if (value.isEmpty())
                value_item->setForeground(QBrush(grey));
            table->setItem(r, 0, name_item);
            table->setItem(r, 1, value_item);
            ++r;
        }
        // Rows stay in the file's column order until the user sorts by a
        // header: no sort indicator is set before sorting is switched on.
        table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
        table->setSortingEnabled(true);
        table->resizeColumnsToContents();
        layout->addWidget(table);
        _detail_tabs->addTab(page, c.label);
    }

    const bool has_data = _detail_tabs->count() > 0;
    _csv_no_data_label->setVisible(!has_data);
    _detail_tabs->setVisible(has_data);
    // Index 1 is the detail tab, by the order in which _init_ui adds the tabs.
    if (has_data)
        _tabs->setCurrentIndex(1);
}

}  // namespace vellarin

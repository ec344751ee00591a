// The report tab: its widgets, the list of run records and its clearing. The
// tree of the records and the PDF document are not built yet.

#include "gui/panels/vellarin/vellarin.h"

#include "gui/i18n/i18n.h"
#include "gui/widgets/helpers/dialogs.h"

#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using i18n::T;

namespace vellarin {

QWidget* ResultPanel::_build_report_tab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    auto* buttons = new QHBoxLayout;
    _export_pdf_btn = new QPushButton(page);
    buttons->addWidget(_export_pdf_btn);
    _clear_report_btn = new QPushButton(page);
    buttons->addWidget(_clear_report_btn);
    buttons->addStretch();
    layout->addLayout(buttons);

    _report_hint = new QLabel(page);
    _report_hint->setAlignment(Qt::AlignCenter);
    _report_hint->setStyleSheet(QStringLiteral("color:#888;"));
    layout->addWidget(_report_hint);

    _report_tree = new QTreeWidget(page);
    _report_tree->setColumnCount(2);
    _report_tree->setHeaderLabels({QString(), QString()});
    _report_tree->setAlternatingRowColors(true);
    _report_tree->setFont(QFont(QStringLiteral("Consolas"), 9));
    _report_tree->header()->setStretchLastSection(true);
    _report_tree->setColumnWidth(0, 220);
    _report_tree->setVisible(false);
    layout->addWidget(_report_tree);
    return page;
}

void ResultPanel::add_report_entry(const ReportEntry& entry) { _report_entries.push_back(entry); }

void ResultPanel::clear_report(bool) {
    _report_entries.clear();
    _report_tree->clear();
    _report_hint->setVisible(true);
    _report_tree->setVisible(false);
}

void ResultPanel::_export_pdf(bool, const std::optional<QString>&) {
    if (_report_entries.empty()) {
        widget_helpers::information(this, T(QStringLiteral("vellarin.report.export_pdf_title")),
                                    T(QStringLiteral("vellarin.report.no_data")));
        return;
    }
}

}  // namespace vellarin

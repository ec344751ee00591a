// The report tab: its widgets, the list of run records, the tree of all
// records and the PDF export (path, capture of the chart, fonts, document).

#include "gui/panels/vellarin/vellarin.h"

#include "core/support/pyformat.h"
#include "gui/i18n/i18n.h"
#include "gui/panels/vellarin/pdf_report.h"
#include "gui/widgets/helpers/dialogs.h"
#include "gui/widgets/helpers/start_folder.h"

#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <functional>
#include <type_traits>

using i18n::T;

namespace vellarin {

// Builds the page unconnected and without wording: buttons, hint and column headers stay blank
// here. The hint starts visible and the tree hidden, which is the state that belongs to an empty
// record list; _refresh_report_tree and clear_report switch the two together, so exactly one of
// them is meant to show.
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

// Stores a copy of the record at the end of the list, then rebuilds the whole tree from it. This
// goes through _refresh_report_tree, so nodes the user opened or closed return to their default
// state.
void ResultPanel::add_report_entry(const ReportEntry& entry) {
    _report_entries.push_back(entry);
    _refresh_report_tree();
}

// Records and tree are emptied together, since the tree is only a picture of _report_entries. The
// argument is ignored.
void ResultPanel::clear_report(bool) {
    _report_entries.clear();
    _report_tree->clear();
    _report_hint->setVisible(true);
    _report_tree->setVisible(false);
}

// ---------------------------------------------------------------- tree

namespace {

// The constructor appends the new item to parent, which owns it from then on. Clearing the tree
// deletes it, so a returned pointer must not be kept across a refresh.
QTreeWidgetItem* add_item(QTreeWidgetItem* parent, const QString& c0, const QString& c1 = {}) {
    return new QTreeWidgetItem(parent, QStringList{c0, c1});
}

QString n_text(const char* key, qsizetype n) {
    return T(QString::fromLatin1(key), {{QStringLiteral("n"), QString::number(n)}});
}

// The node's second column holds the count and the files sit below it with an empty first column.
// An empty list still gives a node, with the count 0, so the reader sees that no files were used.
QTreeWidgetItem* add_file_list(QTreeWidgetItem* parent, const char* key, const QStringList& files) {
    QTreeWidgetItem* node = add_item(parent, T(QString::fromLatin1(key)), n_text("vellarin.report.n_files", files.size()));
    for (const QString& f : files) add_item(node, QString(), f);
    return node;
}

// The value text of an override row: the override (or a placeholder), then
// the workbook value and its unit when there is a workbook value.
QString override_value_text(const OverrideDetail& d) {
    const QString ov = record_text(d, QStringLiteral("override_val"));
    QString text = !ov.isEmpty() ? ov : T(QStringLiteral("vellarin.report.no_override_val"));
    const QString excel = record_text(d, QStringLiteral("excel_val"));
    if (!excel.isEmpty()) {
        text += QStringLiteral("  ") + T(QStringLiteral("vellarin.report.original_val"), {{QStringLiteral("val"), excel}});
        const QString unit = record_text(d, QStringLiteral("unit"));
        if (!unit.isEmpty()) text += QLatin1Char(' ') + unit;
    }
    return text;
}

// The width the item column needs to show every item's text in full, opened
// or not: its indentation, the text in the item's own font and the cell margins.
int item_column_width(const QTreeWidget* tree) {
    // Pixels added to every text. With a focus frame margin of 2 this gives 2 * (2 + 1) + 4 = 10.
    const int margins = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1) + 4;
    int need = 0;
    const std::function<void(const QTreeWidgetItem*, int)> visit = [&](const QTreeWidgetItem* item, int depth) {
        // An item without a font of its own returns a default-constructed font from font(0), not
        // the one set on the tree, so the font role is checked first and the tree's font is
        // measured for such items.
        const QFontMetrics fm(item->data(0, Qt::FontRole).isValid() ? item->font(0) : tree->font());
        // Each level costs one indentation. At depth 3 with an indentation of 20, a text 150 wide
        // and margins of 10 need 60 + 150 + 10 = 220.
        need = std::max(need, tree->indentation() * depth + fm.horizontalAdvance(item->text(0)) + margins);
        for (int i = 0; i < item->childCount(); ++i) visit(item->child(i), depth + 1);
    };
    // Top-level rows are indented by one step themselves when the tree draws expand arrows for
    // them, hence the starting depth of 1 in that case.
    for (int i = 0; i < tree->topLevelItemCount(); ++i) visit(tree->topLevelItem(i), tree->rootIsDecorated() ? 1 : 0);
    return need;
}

}  // namespace

// Throws away all items and builds them again from _report_entries, one top-level node per record
// with a conditions branch and a results branch. Runs, conditions and results come out open, the
// deeper lists closed; _rebuild_report_tree wraps this call where the user's own choice has to
// survive. Values are read by key through the record_ helpers.
void ResultPanel::_refresh_report_tree() {
    _report_tree->clear();
    if (_report_entries.empty()) {
        _report_hint->setVisible(true);
        _report_tree->setVisible(false);
        return;
    }
    _report_hint->setVisible(false);
    _report_tree->setVisible(true);

    int n = 0;
    for (const ReportEntry& r : _report_entries) {
        ++n;
        const ReportConditions cfg = record_map(r, QStringLiteral("config"));
        const ReportResults res = record_map(r, QStringLiteral("results"));
        const QString timestamp = record_text(r, QStringLiteral("timestamp"));

        // The item is created inside the tree because setExpanded works only on an item that
        // already belongs to one. The run number is the record's position in the list, counted
        // from 1, and is not stored in the record.
        auto* run_node = new QTreeWidgetItem(_report_tree, QStringList{n_text("vellarin.report.run_n", n), timestamp});
        QFont bold0 = run_node->font(0);
        bold0.setBold(true);
        run_node->setFont(0, bold0);
        run_node->setExpanded(true);

        QTreeWidgetItem* cond_node = add_item(run_node, T(QStringLiteral("vellarin.report.conditions")));
        cond_node->setExpanded(true);
        add_item(cond_node, T(QStringLiteral("vellarin.report.exec_mode")), record_text(cfg, QStringLiteral("exec_mode")));
        add_item(cond_node, T(QStringLiteral("vellarin.report.config_file")), record_text(cfg, QStringLiteral("config_file")));
        add_item(cond_node, T(QStringLiteral("vellarin.report.thru_file")), record_text(cfg, QStringLiteral("thru_file")));
        add_file_list(cond_node, "vellarin.report.fext_files", record_texts(cfg, QStringLiteral("fext_files")));
        add_file_list(cond_node, "vellarin.report.next_files", record_texts(cfg, QStringLiteral("next_files")));

        const TextMap settings = record_text_map(cfg, QStringLiteral("excel_settings"));
        if (!settings.empty()) {
            QTreeWidgetItem* es_node = add_item(cond_node, T(QStringLiteral("vellarin.report.excel_settings")),
                                                n_text("vellarin.report.n_settings", qsizetype(settings.size())));
            // Copied into a vector so the rows can be ordered by key, whatever order the map
            // yields. Code point order is case-sensitive: "Z" (U+005A) comes before "a" (U+0061).
            std::vector<std::pair<QString, QString>> sorted(settings.begin(), settings.end());
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const auto& a, const auto& b) { return codepoint_less(a.first, b.first); });
            for (const auto& [k, v] : sorted) add_item(es_node, k, v);
        }

        const QList<OverrideDetail> details = record_details(cfg, QStringLiteral("override_details"));
        const TextPairs pairs = record_pairs(cfg, QStringLiteral("param_overrides"));
        // The detailed overrides win: the plain key and value pairs are listed only when there are
        // no details, so the same overrides don't appear twice. With neither, no override node is
        // added.
        if (!details.isEmpty()) {
            QTreeWidgetItem* ov_node = add_item(cond_node, T(QStringLiteral("vellarin.report.overrides_enabled")),
                                                n_text("vellarin.report.n_settings", details.size()));
            for (const OverrideDetail& d : details) {
                QTreeWidgetItem* item = add_item(ov_node, record_text(d, QStringLiteral("var")), override_value_text(d));
                const QString desc = record_text(d, QStringLiteral("desc"));
                if (!desc.isEmpty()) item->setToolTip(0, desc);
            }
        } else if (!pairs.empty()) {
            QTreeWidgetItem* ov_node = add_item(cond_node, T(QStringLiteral("vellarin.report.overrides")),
                                                n_text("vellarin.report.n_settings", qsizetype(pairs.size())));
            for (const auto& [k, v] : pairs) add_item(ov_node, k, v);
        }

        add_item(cond_node, T(QStringLiteral("vellarin.report.chart_status")),
                 record_bytes(r, QStringLiteral("chart_png")) ? T(QStringLiteral("vellarin.report.chart_captured"))
                                                              : T(QStringLiteral("vellarin.report.chart_none")));

        QTreeWidgetItem* res_node = add_item(run_node, T(QStringLiteral("vellarin.report.results")));
        res_node->setExpanded(true);
        add_item(res_node, T(QStringLiteral("vellarin.report.run_time")), timestamp);
        add_item(res_node, T(QStringLiteral("vellarin.report.total_time")), record_elapsed_text(r));
        add_item(res_node, T(QStringLiteral("vellarin.report.exit_code")), record_text(r, QStringLiteral("exit_code")));

        const std::optional<double> com = record_number(res, QStringLiteral("COM"));
        const ReportVerdict verdict = record_verdict(res);
        // The row starts as a bare "N/A" and stays so when there is no COM value and the run is
        // not marked as failed. A failed run without a value becomes "N/A" plus the verdict text
        // in brackets.
        QTreeWidgetItem* com_item = add_item(res_node, T(QStringLiteral("vellarin.report.com_value")), QStringLiteral("N/A"));
        // A run that did not end soundly shows why in place of a verdict.
        if (com || verdict.failed_run) {
            const QString value = com ? support::format_fixed(*com, 4, true) + QStringLiteral(" dB") : QStringLiteral("N/A");
            com_item->setText(1, value + QStringLiteral(" (") + verdict.text + QStringLiteral(")"));
            QFont bold1 = com_item->font(1);
            bold1.setBold(true);
            com_item->setFont(1, bold1);
            // The colour follows the verdict's passed flag, not the number, so a failed run with a
            // COM value is coloured by its verdict as well.
            com_item->setForeground(1, QBrush(QColor(verdict.passed ? PASS_COLOR : FAIL_COLOR)));
        }

        const CaseList cases = record_cases(r, QStringLiteral("cases"));
        if (!cases.empty()) {
            QTreeWidgetItem* cases_node = add_item(res_node, T(QStringLiteral("vellarin.report.case_metrics")),
                                                   n_text("vellarin.report.n_cases", qsizetype(cases.size())));
            for (const harlowen::CaseResult& c : cases) {
                QTreeWidgetItem* case_node = add_item(cases_node, c.label);
                for (const auto& [field, value] : c.fields) add_item(case_node, field, value);
            }
        }
    }
    // Wide enough for the texts of this language; a width the user chose stays when it suffices.
    const int need = item_column_width(_report_tree);
    if (need > _report_tree->columnWidth(0)) _report_tree->setColumnWidth(0, need);
}

// Refreshes the tree while keeping which nodes are open. The states are saved by position because
// the refresh deletes every item, which would leave saved pointers dangling.
void ResultPanel::_rebuild_report_tree() {
    // Neither a language change nor a chart capture changes the records' shape,
    // so every item of the rebuilt tree is found again by its path of row numbers.
    std::vector<std::pair<std::vector<int>, bool>> expanded;
    std::vector<int> path;
    const std::function<void(QTreeWidgetItem*)> visit = [&](QTreeWidgetItem* item) {
        // The path holds the child index at each level, starting with the run. For example {0, 1,
        // 4} is the first run, its results branch, and there the fifth row, the case metrics if
        // the run has cases.
        expanded.emplace_back(path, item->isExpanded());
        for (int i = 0; i < item->childCount(); ++i) {
            path.push_back(i);
            visit(item->child(i));
            path.pop_back();
        }
    };
    for (int i = 0; i < _report_tree->topLevelItemCount(); ++i) {
        path = {i};
        visit(_report_tree->topLevelItem(i));
    }
    _refresh_report_tree();
    // Closed states are restored too, since the refresh opens some nodes by default. Parents were
    // recorded before their children, and a path that leads nowhere ends in a null item and is
    // skipped.
    for (const auto& [at, open] : expanded) {
        QTreeWidgetItem* item = _report_tree->topLevelItem(at.front());
        for (std::size_t k = 1; item && k < at.size(); ++k) item = item->child(at[k]);
        if (item) item->setExpanded(open);
    }
}

// ---------------------------------------------------------------- PDF export

void ResultPanel::_export_pdf(bool, const std::optional<QString>& path_in) {
    const QString title = T(QStringLiteral("vellarin.report.export_pdf_title"));
    // 1. Nothing to export.
    if (_report_entries.empty()) {
        if (!path_in)
            widget_helpers::information(this, title, T(QStringLiteral("vellarin.report.no_data")));
        return;
    }
    // From here on a failure is told (log line and warning box) instead of
    // leaving the slot.
    try {
        _export_pdf_records(path_in);
    } catch (const std::exception& e) {
        const QString msg = QString::fromUtf8(e.what());
        const QString fail = T(QStringLiteral("vellarin.report.pdf_fail"));
        append_log(QStringLiteral(">>> ") + fail + QStringLiteral(": ") + msg, QStringLiteral("ERROR"));
        widget_helpers::warning(this, fail,
                                T(QStringLiteral("vellarin.report.pdf_fail_msg"), {{QStringLiteral("err"), msg}}));
    }
}

// Expects at least one record, which _export_pdf checks first, because back() on an empty list is
// undefined. Exceptions are left to the caller, so the success messages at the end are reached
// only after the file has been written.
void ResultPanel::_export_pdf_records(const std::optional<QString>& path_in) {
    const QString title = T(QStringLiteral("vellarin.report.export_pdf_title"));
    // The path first: a given one is used as it is, even when empty; a
    // cancelled dialog ends the export before anything is drawn or rendered.
    QString path;
    if (path_in) {
        path = *path_in;
    } else {
        path = widget_helpers::get_save_file_name(this, title, widget_helpers::in_start_folder(QStringLiteral("com_report.pdf")),
                                                  T(QStringLiteral("vellarin.report.pdf_filter")));
        if (path.isEmpty()) return;
    }
    // Only the newest record receives the current chart; older ones keep what they already hold.
    // This has to come before the story is built, as the story reads the images from the records.
    _store_chart_capture(_report_entries.back());
    // The tree says whether each record holds a chart: the newest may hold one now.
    _rebuild_report_tree();
    // Fonts, styles and the story; the document, then the outcome.
    const ReportStory report(register_report_fonts(windows_fonts_dir()));
    const pdf::Story story = report.build(_report_entries);
    // Margins of 15 mm on each side of A4 leave a frame of 180 by 267 mm.
    pdf::Document(path, pdf::A4, 15 * pdf::MM, 15 * pdf::MM, 15 * pdf::MM, 15 * pdf::MM).build(story);
    const QString saved = T(QStringLiteral("vellarin.report.pdf_saved"), {{QStringLiteral("path"), path}});
    append_log(QStringLiteral(">>> ") + saved, QStringLiteral("SUCCESS"));
    widget_helpers::information(this, title, saved);
}

// Writes both chart images, magnitude and phase, and the markers into the record. Each key is set
// on every call, so a missing image replaces an earlier one with an empty value.
void ResultPanel::_store_chart_capture(ReportEntry& record) {
    // Markers and mode are read together before any capture, because rendering the other mode
    // switches _chart_metric_mode and redraws the chart.
    const MarkerList markers = get_marker_info();
    const QString markers_mode = _chart_metric_mode;
    std::optional<QByteArray> shown, other;
    // A chart that cannot be drawn or rendered leaves the record without that
    // image; the export goes on.
    try {
        shown = get_chart_png();
        // The second image needs a first one and stored draw arguments to redraw from. If it
        // throws, the image already in shown is kept.
        if (shown && _last_draw_args) other = _chart_png_in_other_mode();
    } catch (const std::exception& e) {
        append_log(QStringLiteral(">>> ") + T(QStringLiteral("vellarin.chart_draw_fail"),
                                              {{QStringLiteral("err"), QString::fromUtf8(e.what())}}),
                   QStringLiteral("WARNING"));
    }
    // Sorts the two images by what they show instead of by when they were taken. If the user is
    // looking at phase, shown goes to chart_png_phase and other to chart_png; in any other mode it
    // is the reverse.
    const bool phase = markers_mode == QLatin1String("phase");
    const std::optional<QByteArray>& mag_png = phase ? other : shown;
    const std::optional<QByteArray>& phase_png = phase ? shown : other;
    record.set(QStringLiteral("chart_png"), mag_png ? QVariant(*mag_png) : QVariant());
    record.set(QStringLiteral("chart_png_phase"), phase_png ? QVariant(*phase_png) : QVariant());
    record.set(QStringLiteral("markers"), QVariant::fromValue(markers));
    record.set(QStringLiteral("markers_mode"), markers_mode);
}

// Switches the visible chart to the other mode, redraws it, takes the image and switches back. It
// works on the shared _chart_metric_mode, which _redraw_last is expected to draw by, so the mode
// must be set before each redraw.
std::optional<QByteArray> ResultPanel::_chart_png_in_other_mode() {
    const QString user_mode = _chart_metric_mode;
    _chart_metric_mode = user_mode == QLatin1String("phase") ? QStringLiteral("mag") : QStringLiteral("phase");
    std::optional<QByteArray> png;
    std::exception_ptr failure;
    try {
        _redraw_last();
        png = get_chart_png();
    } catch (...) {
        // The exception is held back so that the user's mode and chart are restored first; it is
        // thrown again afterwards, and _store_chart_capture logs it as a warning.
        failure = std::current_exception();
    }
    // Back to the chart the user looks at, whatever happened.
    _chart_metric_mode = user_mode;
    _redraw_last();
    if (failure) std::rethrow_exception(failure);
    return png;
}

}  // namespace vellarin

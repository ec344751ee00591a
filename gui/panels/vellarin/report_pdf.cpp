// The PDF run report's story: fonts, styles, table helpers, the run sections,
// the case sections, the chart pages and the marker table of every record.

#include "gui/panels/vellarin/pdf_report.h"
#include "gui/panels/vellarin/run_failure.h"

#include "core/support/errors.h"
#include "core/support/paths.h"
#include "core/support/pyformat.h"
#include "core/support/pyparse.h"
#include "core/support/text.h"
#include "core/venmora/venmora.h"
#include "gui/i18n/i18n.h"
#include "gui/panels/vellarin/vellarin.h"

#include <QFileInfo>
#include <QVector>
#include <algorithm>
#include <cmath>
#include <exception>

using i18n::T;

namespace vellarin {

using namespace pdf;

// Lays out the run report as a flat sequence of story elements (paragraphs, tables, images, rules,
// page breaks) for a PDF renderer to place. register_report_fonts picks the font names, the
// ReportStory constructor derives its paragraph styles from them, and build then walks the records
// in order, calling add_run_sections and add_case_sections for each. Both append to the same
// Story, so the order of the push_back calls is the order in the document. Tables share the look
// made by _tbl_style, with later commands refining single cells. Missing record values become
// dashes, notes or empty cells and do not stop the report.
QString escape_markup(const QString& text) {
    QString s = text;
    // The ampersand has to go first. The other two replacements insert entities that begin with an
    // ampersand, and replacing it last would escape those a second time.
    s.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    s.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    s.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return s;
}

// Compares whole code points because QString's own order works on UTF-16 units. U+1F600 is stored
// with the leading unit D83D and would sort before U+FF21 by units, but sorts after it here.
bool codepoint_less(const QString& a, const QString& b) {
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

QString windows_fonts_dir() {
    const QString windir = qEnvironmentVariableIsSet("WINDIR") ? qEnvironmentVariable("WINDIR")
                                                               : QStringLiteral("C:\\Windows");
    return support::path_join(windir, QStringLiteral("Fonts"));
}

// Tries the candidates in order and stops at the first that registers. When no file exists in
// fonts_dir, the returned ReportFonts keeps its default names, so the caller gets a usable value
// without checking for an error.
ReportFonts register_report_fonts(const QString& fonts_dir) {
    ReportFonts f;
    const std::vector<std::pair<QString, std::optional<int>>> candidates{
        {QStringLiteral("msyh.ttc"), 0},
        {QStringLiteral("simhei.ttf"), std::nullopt},
    };
    for (const auto& [file, subfont] : candidates) {
        const QString path = support::path_join(fonts_dir, file);
        if (!QFileInfo::exists(path))
            continue;
        try {
            register_font(QStringLiteral("CJK"), path, subfont);
            f.fn = QStringLiteral("CJK");
            const QString stem = support::path_stem(file);
            // Derives the bold file from the regular one: "msyh.ttc" gives "msyhbd.ttc".
            // "simhei.ttf" does not contain "msyh" and stays the same, so that one file is
            // registered under both names.
            const QString bold_file = QString(stem).replace(QStringLiteral("msyh"), QStringLiteral("msyhbd")) +
                                      support::path_suffix(file);
            const QString bold_path = support::path_join(fonts_dir, bold_file);
            if (QFileInfo::exists(bold_path)) {
                register_font(QStringLiteral("CJK-B"), bold_path, subfont);
                f.fn_b = QStringLiteral("CJK-B");
            } else {
                // Without a bold file the bold name refers to the regular face, so styles built on
                // fn_b still name a registered font.
                f.fn_b = f.fn;
            }
            break;
        } catch (const std::exception&) {
            // A font file that cannot be registered counts like a missing one, and the next
            // candidate gets its turn.
            continue;
        }
    }
    return f;
}

namespace {

ParagraphStyle style(const QString& name, const QString& font, double size, double leading,
                     Align align = Align::Left, const QString& color = {}, double before = 0.0,
                     double after = 0.0, WrapMode wrap = WrapMode::Words) {
    ParagraphStyle s;
    s.name = name;
    s.font_name = font;
    s.font_size = size;
    s.leading = leading;
    s.alignment = align;
    // An empty colour leaves the default text colour of ParagraphStyle in place, so callers can
    // set spacing or wrapping after it without choosing a colour.
    if (!color.isEmpty()) s.text_color = hex_color(color);
    s.space_before = before;
    s.space_after = after;
    s.wrap = wrap;
    return s;
}

// This and the next two helpers each fill one payload field of the command; the other fields keep
// their defaults. A command needing two payloads has to be completed by the caller, as _tbl_style
// does for the grid.
StyleCommand cmd_number(Cmd kind, CellRef a, CellRef b, double n) {
    StyleCommand c{kind, a, b};
    c.number = n;
    return c;
}
StyleCommand cmd_color(Cmd kind, CellRef a, CellRef b, const QColor& col) {
    StyleCommand c{kind, a, b};
    c.color = col;
    return c;
}
StyleCommand cmd_text(Cmd kind, CellRef a, CellRef b, const QString& t) {
    StyleCommand c{kind, a, b};
    c.text = t;
    return c;
}

// Takes its parts by value and moves them in, so callers that pass std::move(rows) must not use
// rows afterwards.
Table make_table(std::vector<std::vector<Paragraph>> rows, std::vector<double> widths, TableStyle st) {
    Table t;
    t.rows = std::move(rows);
    t.col_widths = std::move(widths);
    t.style = std::move(st);
    return t;
}

Image image_of(const QByteArray& bytes, double w, double h) { return Image{bytes, w, h}; }

}  // namespace

ReportStory::ReportStory(ReportFonts f) : fonts(std::move(f)) {
    // Bound to the member and not to the parameter f, which has already been moved from at this
    // point.
    const QString& fn = fonts.fn;
    const QString& fn_b = fonts.fn_b;
    s_title = style("RptTitle", fn_b, 18, 24, Align::Center, {}, 0, 2 * MM);
    s_subtitle = style("RptSub", fn, 9, 12, Align::Center, "#666666", 0, 6 * MM);
    s_section = style("RptSec", fn_b, 13, 18, Align::Left, "#2c3e50", 5 * MM, 3 * MM);
    s_sub = style("RptSubSec", fn_b, 10, 14, Align::Left, "#34495e", 3 * MM, 2 * MM);
    s_body = style("RptBody", fn, 9, 12);
    s_small = style("RptSmall", fn, 7.5, 10, Align::Left, "#555555");
    s_cell = style("RptCell", fn, 8, 10);
    s_cell_b = style("RptCellB", fn_b, 8, 10);
    s_empty = style("RptEmpty", fn, 8, 11, Align::Left, "#999999", 1 * MM, 2 * MM);
    // Breaks lines at any character, for long values that may have no space to break at. With word
    // wrapping such a text could run out of its column.
    s_cell_wrap = style("RptCellWrap", fn, 7.5, 9, Align::Left, {}, 0, 0, WrapMode::Anywhere);
    // The usable width in points: 210 mm for A4 less 30 mm leaves 180 mm. Tables and charts derive
    // their widths from it, so it has to agree with the frame the pages are laid out in.
    page_w = A4.width() - 30 * MM;
}

TableStyle ReportStory::_tbl_style(bool header) const {
    // Cells are addressed as column, row, and -1 stands for the last one, so this pair covers a
    // table of any size.
    const CellRef all0{0, 0}, all1{-1, -1};
    TableStyle cmds{
        cmd_color(Cmd::Grid, all0, all1, hex_color("#cccccc")),
        cmd_text(Cmd::FontName, all0, all1, fonts.fn),
        cmd_number(Cmd::FontSize, all0, all1, 8),
        cmd_text(Cmd::VAlign, all0, all1, QStringLiteral("MIDDLE")),
        cmd_number(Cmd::LeftPadding, all0, all1, 4),
        cmd_number(Cmd::RightPadding, all0, all1, 4),
        cmd_number(Cmd::TopPadding, all0, all1, 3),
        cmd_number(Cmd::BottomPadding, all0, all1, 3),
    };
    // The grid needs a number besides its colour, and cmd_color sets only the colour. The command
    // is reached by position, so Grid has to stay first in the list above.
    cmds[0].number = 0.4;
    // With a header the striping starts at row 1, which makes the first data row white and leaves
    // row 0 to the header background.
    StyleCommand zebra{Cmd::RowBackgrounds, header ? CellRef{0, 1} : CellRef{0, 0}, all1};
    zebra.colors = {WHITE, hex_color("#f8f8f8")};
    cmds.push_back(zebra);
    if (header) {
        // Appended after the commands for the whole table because they set the font name and size
        // of row 0 again and rely on the later command winning.
        cmds.push_back(cmd_color(Cmd::Background, {0, 0}, {-1, 0}, hex_color("#2980b9")));
        cmds.push_back(cmd_color(Cmd::TextColor, {0, 0}, {-1, 0}, WHITE));
        cmds.push_back(cmd_text(Cmd::FontName, {0, 0}, {-1, 0}, fonts.fn_b));
        cmds.push_back(cmd_number(Cmd::FontSize, {0, 0}, {-1, 0}, 8.5));
    }
    return cmds;
}

// Escapes the text, so it must get plain text; anything already escaped would show its entities.
// Cells that need real mark-up, such as the coloured verdict, build a Paragraph directly instead.
Paragraph ReportStory::_p(const QString& text, const std::optional<ParagraphStyle>& st) const {
    return Paragraph{escape_markup(text), st ? *st : s_cell};
}

// Splits the items by the length of the value, not of the key. Short ones share a compact table
// with two pairs per row, long ones get a two-column table with a wide value column. The result
// holds the short table before the long one, leaves out a table that would have no rows, and is
// empty for no items.
std::vector<Table> ReportStory::_build_hybrid_table(
    const std::vector<std::pair<QString, QString>>& items,
    const std::optional<std::pair<QString, QString>>& hdr_in) const {
    const std::pair<QString, QString> hdr =
        hdr_in ? *hdr_in
               : std::pair<QString, QString>{T(QStringLiteral("vellarin.report.param")),
                                             T(QStringLiteral("vellarin.report.value"))};
    // Length counts characters (code points), not UTF-16 units.
    auto is_long = [this](const QString& v) { return v.toUcs4().size() > _LONG_VAL_THRESHOLD; };
    std::vector<std::pair<QString, QString>> short_items, long_items;
    // Two passes over the same list keep the incoming order within each group, so pairs sorted by
    // the caller stay sorted in both tables.
    for (const auto& kv : items)
        if (!is_long(kv.second)) short_items.push_back(kv);
    for (const auto& kv : items)
        if (is_long(kv.second)) long_items.push_back(kv);
    std::vector<Table> out;
    if (!short_items.empty()) {
        const int m = int(short_items.size());
        // Rounds up so that the left half takes the odd item. Five items give mid = 3 and the rows
        // (0, 3), (1, 4) and (2, blank), which means the order runs down the left half and then
        // down the right.
        const int mid = (m + 1) / 2;
        std::vector<std::vector<Paragraph>> rows;
        rows.push_back({_p(hdr.first, s_cell_b), _p(hdr.second, s_cell_b), _p(hdr.first, s_cell_b),
                        _p(hdr.second, s_cell_b)});
        for (int i = 0; i < mid; ++i) {
            std::vector<Paragraph> row{_p(short_items[i].first), _p(short_items[i].second)};
            if (i + mid < m) {
                row.push_back(_p(short_items[i + mid].first));
                row.push_back(_p(short_items[i + mid].second));
            } else {
                // Blank cells fill the row up to four, the number of column widths given below.
                row.push_back(_p(QString()));
                row.push_back(_p(QString()));
            }
            rows.push_back(std::move(row));
        }
        const double w = page_w / 4;
        out.push_back(make_table(std::move(rows), {w, w, w, w}, _tbl_style()));
    }
    if (!long_items.empty()) {
        std::vector<std::vector<Paragraph>> rows;
        rows.push_back({_p(hdr.first, s_cell_b), _p(hdr.second, s_cell_b)});
        for (const auto& [k, v] : long_items) rows.push_back({_p(k), _p(v, s_cell_wrap)});
        Table t = make_table(std::move(rows), {page_w * 0.25, page_w * 0.75}, _tbl_style());
        // One long value can make a row very tall, so this table allows a break inside a row; the
        // short table does not ask for it.
        t.split_in_row = true;
        out.push_back(std::move(t));
    }
    return out;
}

// Appends one record's header, results, metrics, run conditions, overrides and workbook settings.
// An absent or mistyped "config" or "results" reads as an empty map, so the headings still appear
// and the readers' defaults fill the space below them. Only the metrics block vanishes completely
// when it has no data.
void ReportStory::add_run_sections(Story& story, const ReportEntry& entry, int n) const {
    const ReportConditions cfg = record_map(entry, QStringLiteral("config"));
    const ReportResults res = record_map(entry, QStringLiteral("results"));
    const QString elapsed = record_elapsed_text(entry);
    // An absent exit code is shown as "0", while a stored none is shown as "None".
    const QString exit_code = record_text(entry, QStringLiteral("exit_code"), QStringLiteral("0"));
    const Paragraph empty = _p(QString());

    // 1. Run header (mark-up as it is).
    story.push_back(Paragraph{T(QStringLiteral("vellarin.report.run_n"), {{QStringLiteral("n"), QString::number(n)}}) +
                                  QStringLiteral(" — ") + record_text(entry, QStringLiteral("timestamp"), QString()),
                              s_section});
    // 2.-3. Results.
    story.push_back(Paragraph{T(QStringLiteral("vellarin.report.results")), s_sub});
    const std::optional<double> com = record_number(res, QStringLiteral("COM"));
    const Paragraph total_lbl = _p(T(QStringLiteral("vellarin.report.total_time")), s_cell_b);
    const Paragraph exit_lbl = _p(T(QStringLiteral("vellarin.report.exit_code")), s_cell_b);
    const std::vector<double> widths{30 * MM, 45 * MM, 25 * MM};
    const ReportVerdict verdict = record_verdict(res);
    // A run that did not end soundly shows why in place of a verdict.
    if (com || verdict.failed_run) {
        // Only a real pass is green. A run with a failure reason has passed == false and therefore
        // gets the red pair, even when a COM value was read.
        const QString colour = verdict.passed ? QStringLiteral("#27ae60") : QStringLiteral("#e74c3c");
        const QString bg = verdict.passed ? QStringLiteral("#e8f5e9") : QStringLiteral("#ffebee");
        // The verdict is escaped before it goes into the font mark-up, as it may carry free text
        // such as an error message. The two-argument arg fills both places in one pass, so a "%1"
        // inside the verdict is not taken for a placeholder.
        std::vector<std::vector<Paragraph>> rows{
            {_p(QStringLiteral("COM"), s_cell_b),
             com ? _p(support::format_fixed(*com, 4, true) + QStringLiteral(" dB"), s_cell_b)
                 : _p(T(QStringLiteral("vellarin.report.not_parsed"))),
             Paragraph{QStringLiteral("<font color=\"%1\"><b>%2</b></font>").arg(colour, escape_markup(verdict.text)),
                       s_cell}},
            {total_lbl, _p(elapsed), empty},
            {exit_lbl, _p(exit_code), empty},
        };
        Table t = make_table(std::move(rows), widths, _tbl_style(false));
        // Added on top of the base style: column 2 of row 0 is the verdict with its tinted
        // background, column 1 the COM value in larger bold type.
        t.add_commands({cmd_color(Cmd::Background, {2, 0}, {2, 0}, hex_color(bg)),
                        cmd_text(Cmd::FontName, {1, 0}, {1, 0}, fonts.fn_b),
                        cmd_number(Cmd::FontSize, {1, 0}, {1, 0}, 12)});
        story.push_back(std::move(t));
    } else {
        // With neither a COM value nor a failure reason the verdict cell stays empty.
        // record_verdict words a missing "pass" as "FAIL", which would be misleading for a run
        // without results.
        std::vector<std::vector<Paragraph>> rows{
            {_p(QStringLiteral("COM"), s_cell_b), _p(T(QStringLiteral("vellarin.report.not_parsed"))), empty},
            {total_lbl, _p(elapsed), empty},
            {exit_lbl, _p(exit_code), empty},
        };
        story.push_back(make_table(std::move(rows), widths, _tbl_style(false)));
    }
    // 4. Metrics.
    const venmora::MetricResults metrics = record_metrics(res, QStringLiteral("all_metrics"));
    if (!metrics.empty()) {
        story.push_back(Spacer{1, 2 * MM});
        // Sorts a copy, since the map keeps its own order and the record is const. A metric that
        // is present without a value keeps its row and shows "None".
        std::vector<std::pair<QString, std::optional<double>>> sorted(metrics.begin(), metrics.end());
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return codepoint_less(a.first, b.first); });
        std::vector<std::vector<Paragraph>> rows{{_p(T(QStringLiteral("vellarin.report.metric")), s_cell_b),
                                                  _p(T(QStringLiteral("vellarin.report.value")), s_cell_b),
                                                  _p(T(QStringLiteral("vellarin.report.unit")), s_cell_b)}};
        for (const auto& [key, value] : sorted) {
            // A null pointer means that no unit is listed for this metric, and the unit cell is
            // then left blank.
            const QString* unit = venmora::METRIC_UNITS.find(key);
            rows.push_back({_p(_metric_label(key)),
                            _p(value ? support::number_text(*value) : QStringLiteral("None")),
                            _p(unit ? *unit : QString())});
        }
        story.push_back(make_table(std::move(rows), {50 * MM, 40 * MM, 20 * MM}, _tbl_style()));
    }
    // 5. Spacing.
    story.push_back(Spacer{1, 2 * MM});
    story.push_back(Spacer{1, 6 * MM});
    // 6. Run conditions.
    story.push_back(Paragraph{T(QStringLiteral("vellarin.report.conditions")), s_sub});
    {
        const QString dash = QStringLiteral("—");
        const QStringList fext = record_texts(cfg, QStringLiteral("fext_files"));
        const QStringList next = record_texts(cfg, QStringLiteral("next_files"));
        std::vector<std::vector<Paragraph>> rows{
            {_p(T(QStringLiteral("vellarin.report.exec_mode")), s_cell_b), _p(record_text(cfg, QStringLiteral("exec_mode"), dash))},
            {_p(T(QStringLiteral("vellarin.report.config_file")), s_cell_b), _p(record_text(cfg, QStringLiteral("config_file"), dash))},
            {_p(T(QStringLiteral("vellarin.report.thru_file")), s_cell_b), _p(record_text(cfg, QStringLiteral("thru_file"), dash))},
        };
        rows.push_back({_p(T(QStringLiteral("vellarin.report.fext_files")), s_cell_b),
                        _p(T(QStringLiteral("vellarin.report.n_files"), {{QStringLiteral("n"), QString::number(fext.size())}}))});
        // The count row above is written even for zero files; each path then follows in a row of
        // its own under an empty label cell.
        for (const QString& f : fext) rows.push_back({empty, _p(f, s_small)});
        rows.push_back({_p(T(QStringLiteral("vellarin.report.next_files")), s_cell_b),
                        _p(T(QStringLiteral("vellarin.report.n_files"), {{QStringLiteral("n"), QString::number(next.size())}}))});
        for (const QString& f : next) rows.push_back({empty, _p(f, s_small)});
        story.push_back(make_table(std::move(rows), {30 * MM, page_w - 30 * MM}, _tbl_style(false)));
    }
    // 7.-8. Overrides.
    story.push_back(Spacer{1, 6 * MM});
    story.push_back(Paragraph{T(QStringLiteral("vellarin.report.overrides")), s_sub});
    const QList<OverrideDetail> details = record_details(cfg, QStringLiteral("override_details"));
    if (!details.isEmpty()) {
        std::vector<std::vector<Paragraph>> rows{{
            _p(T(QStringLiteral("vellarin.report.matlab_var")), s_cell_b),
            _p(T(QStringLiteral("vellarin.report.override_val")), s_cell_b),
            _p(T(QStringLiteral("vellarin.report.excel_val")), s_cell_b),
            _p(T(QStringLiteral("vellarin.report.unit")), s_cell_b),
            _p(T(QStringLiteral("vellarin.report.desc")), s_cell_b),
        }};
        // Absent keys of a row give "" through record_text's default fallback, so an incomplete
        // override still fills its five columns.
        for (const OverrideDetail& d : details)
            rows.push_back({_p(record_text(d, QStringLiteral("var"))), _p(record_text(d, QStringLiteral("override_val"))),
                            _p(record_text(d, QStringLiteral("excel_val"))), _p(record_text(d, QStringLiteral("unit"))),
                            _p(record_text(d, QStringLiteral("desc")), s_small)});
        // The fixed columns add up to 32 + 22 + 22 + 14 = 90 mm, and the description takes the
        // rest of page_w, which is another 90 mm. Changing one fixed width means changing the
        // subtracted sum too.
        story.push_back(make_table(std::move(rows), {32 * MM, 22 * MM, 22 * MM, 14 * MM, page_w - 90 * MM}, _tbl_style()));
    } else {
        story.push_back(Paragraph{escape_markup(T(QStringLiteral("vellarin.report.no_overrides"))), s_empty});
    }
    // 9.-10. Workbook settings on a new page.
    story.push_back(PageBreak{});
    story.push_back(Paragraph{T(QStringLiteral("vellarin.report.excel_cfg_settings")) + QStringLiteral(" (COM_Settings)"), s_sub});
    const TextMap settings = record_text_map(cfg, QStringLiteral("excel_settings"));
    if (!settings.empty()) {
        std::vector<std::pair<QString, QString>> pairs(settings.begin(), settings.end());
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const auto& a, const auto& b) { return codepoint_less(a.first, b.first); });
        // The returned vector lives until the loop ends, so its tables can be moved into the story
        // without a copy.
        for (Table& t : _build_hybrid_table(pairs)) story.push_back(std::move(t));
    } else {
        story.push_back(Paragraph{escape_markup(T(QStringLiteral("vellarin.report.not_parsed"))), s_empty});
    }
}

// Puts a chart on a page of its own, scaled to fit with its aspect ratio kept. The page break and
// heading come before the checks, so a record without this chart still gets the page, with a short
// note on it.
void ReportStory::_embed_chart(Story& story, const std::optional<QByteArray>& chart_bytes,
                               const QString& section_key) const {
    story.push_back(PageBreak{});
    story.push_back(Paragraph{T(section_key), s_sub});
    if (!chart_bytes || chart_bytes->isEmpty()) {
        story.push_back(Paragraph{escape_markup(T(QStringLiteral("vellarin.report.chart_none"))), s_empty});
        return;
    }
    try {
        const QSize px = image_pixel_size(*chart_bytes);
        // Guards the division below; the exception is caught in this same method and becomes the
        // failure text.
        if (px.width() <= 0)
            throw support::InvalidValueError(std::string("image width is 0"));
        const double aspect = double(px.height()) / double(px.width());
        // Fits the width first and the height only if needed. An image of 1000 x 800 pixels
        // becomes 170 x 136 mm. One of 1000 x 2000 would be 340 mm high, so the height is cut to
        // 220 mm and the width follows as 220 / 2 = 110 mm.
        double w = std::min(170 * MM, page_w);
        double h = w * aspect;
        if (h > 220 * MM) {
            h = 220 * MM;
            w = 220 * MM / aspect;
        }
        story.push_back(image_of(*chart_bytes, w, h));
    } catch (const std::exception& e) {
        // An unreadable image costs only its own page: the error is worded in place of the chart
        // and the rest of the report goes on.
        const QString msg = QString::fromUtf8(e.what());
        story.push_back(Paragraph{escape_markup(T(QStringLiteral("vellarin.report.pdf_fail")) + QStringLiteral(": ") + msg),
                                  s_body});
    }
}

// Appends the case table, the fields of each case, both chart pages and the marker table. The
// chart pages are added even when there are no cases, while the markers appear only if the list
// has entries.
void ReportStory::add_case_sections(Story& story, const ReportEntry& entry) const {
    const CaseList cases = record_cases(entry, QStringLiteral("cases"));
    // The COM colours follow the run's own threshold, as the verdict does; a
    // run that did not end soundly shows no value in the pass colour, and its
    // failed cases stand out.
    const ReportResults res = record_map(entry, QStringLiteral("results"));
    // A record without a usable threshold is coloured against 0.0 dB.
    const double threshold = record_number(res, QStringLiteral("threshold")).value_or(0.0);
    const std::optional<RunFailure> failure = run_failure_from(record_value(res, QStringLiteral("failure")));
    const QString& pass_colour = failure ? PEND_COLOR : PASS_COLOR;
    // A. Case metrics.
    story.push_back(PageBreak{});
    story.push_back(Paragraph{T(QStringLiteral("vellarin.report.case_metrics")), s_sub});
    if (cases.empty()) {
        story.push_back(Paragraph{escape_markup(T(QStringLiteral("vellarin.report.not_parsed"))), s_empty});
    } else {
        // The order must match headers from its second entry on, because the columns are paired by
        // position only: the label plus these seven keys make the eight columns.
        static const char* const keys[] = {"COM_dB", "ERL", "VEO_mV", "VEC_dB", "DER_thresh", "fitted_IL_dB_at_Fnq", "rtmin"};
        const QStringList headers{T(QStringLiteral("vellarin.col.case")),
                                  QStringLiteral("COM (dB)"),
                                  QStringLiteral("ERL (dB)"),
                                  QStringLiteral("VEO (mV)"),
                                  QStringLiteral("VEC (dB)"),
                                  T(QStringLiteral("vellarin.col.der_thresh")),
                                  QStringLiteral("IL (dB)"),
                                  T(QStringLiteral("vellarin.col.runtime")) + QStringLiteral(" (min)")};
        std::vector<std::vector<Paragraph>> rows;
        std::vector<Paragraph> hdr;
        for (const QString& h : headers) hdr.push_back(_p(h, s_cell_b));
        rows.push_back(std::move(hdr));
        TableStyle extra;
        // Row number in the finished table, where row 0 is the header. It has to advance once per
        // case, in step with rows, or the colours land on the wrong case.
        int r = 1;
        for (const harlowen::CaseResult& c : cases) {
            std::vector<Paragraph> row{_p(c.label, s_cell_b)};
            if (failure && failed_case_of(*failure, c.label))
                extra.push_back(cmd_color(Cmd::TextColor, {0, r}, {0, r}, hex_color(FAIL_COLOR)));
            for (const char* k : keys) {
                const QString v = support::py_strip(c.fields.value(QString::fromLatin1(k), QString()));
                // Blank values and the literal "struct" carry nothing to print and become a dash,
                // which keeps the later columns in place.
                row.push_back(_p(!v.isEmpty() && v != QLatin1String("struct") ? v : QStringLiteral("—")));
            }
            rows.push_back(std::move(row));
            const QString com = support::py_strip(c.fields.value(QStringLiteral("COM_dB"), QString()));
            // A COM text that does not parse as a number, such as an empty one, gets neither
            // colour nor bold type. A parsed value below the pass limit stays in the fail colour
            // whether or not the run has a failure reason.
            if (const std::optional<double> x = support::try_parse_float(com)) {
                const bool ok = venmora::is_pass(x, threshold).value_or(false);
                extra.push_back(cmd_color(Cmd::TextColor, {1, r}, {1, r}, hex_color(ok ? pass_colour : FAIL_COLOR)));
                extra.push_back(cmd_text(Cmd::FontName, {1, r}, {1, r}, fonts.fn_b));
            }
            ++r;
        }
        const double w = page_w / 8;
        Table t = make_table(std::move(rows), std::vector<double>(8, w), _tbl_style());
        // The per-cell commands come after the base style so that they can override its font, and
        // they are collected first because the table takes over rows when it is made.
        t.add_commands(extra);
        story.push_back(std::move(t));
        // B. Fields of every case.
        for (const harlowen::CaseResult& c : cases) {
            story.push_back(Spacer{1, 3 * MM});
            story.push_back(Paragraph{T(QStringLiteral("vellarin.report.case_detail")) + QStringLiteral(": ") + c.label, s_sub});
            std::vector<std::pair<QString, QString>> fields;
            for (const auto& [k, v] : c.fields) {
                // The stripped text serves only the test for blank and "struct" values; the table
                // gets the value as it was stored.
                const QString s = support::py_strip(v);
                if (!s.isEmpty() && s != QLatin1String("struct"))
                    fields.emplace_back(k, v);
            }
            std::stable_sort(fields.begin(), fields.end(),
                             [](const auto& a, const auto& b) { return codepoint_less(a.first, b.first); });
            // A case whose fields were all filtered out gets a note, so its heading does not stand
            // alone.
            if (!fields.empty()) {
                for (Table& tb : _build_hybrid_table(fields, std::pair{T(QStringLiteral("vellarin.report.field")),
                                                                       T(QStringLiteral("vellarin.report.value"))}))
                    story.push_back(std::move(tb));
            } else {
                story.push_back(Paragraph{escape_markup(T(QStringLiteral("vellarin.report.not_parsed"))), s_empty});
            }
        }
    }
    // C. Chart pages.
    _embed_chart(story, record_bytes(entry, QStringLiteral("chart_png")), QStringLiteral("vellarin.report.chart_section_mag"));
    // The two charts are independent: a missing or broken magnitude image has no effect on the
    // phase page.
    _embed_chart(story, record_bytes(entry, QStringLiteral("chart_png_phase")),
                 QStringLiteral("vellarin.report.chart_section_phase"));
    // D. Markers.
    const MarkerList markers = record_markers(entry, QStringLiteral("markers"));
    // No page break precedes the markers, so they follow directly below the phase chart or its
    // note.
    if (!markers.isEmpty()) {
        story.push_back(Paragraph{T(QStringLiteral("vellarin.report.marker_info")), s_sub});
        // Levels taken in phase mode are degrees.
        const bool phase = record_text(entry, QStringLiteral("markers_mode")) == QLatin1String("phase");
        // An absent "markers_mode" reads as "" and selects the dB header. The stored values are
        // the same field in both modes, so only this header tells the reader the unit.
        const QString level_header = phase ? QStringLiteral("Phase (deg)") : QStringLiteral("Mag (dB)");
        std::vector<std::vector<Paragraph>> rows{{_p(QStringLiteral("#"), s_cell_b), _p(QStringLiteral("Subplot"), s_cell_b),
                                                  _p(QStringLiteral("Curve"), s_cell_b), _p(QStringLiteral("Freq (GHz)"), s_cell_b),
                                                  _p(level_header, s_cell_b)}};
        int i = 1;
        for (const MarkerInfo& m : markers)
            rows.push_back({_p(QString::number(i++)), _p(m.subplot), _p(m.curve), _p(support::format_fixed(m.freq_ghz, 4)),
                            _p(support::format_fixed(m.db, 2))});
        // Fixed widths of 153 mm in total, which stay within the 180 mm of page_w.
        story.push_back(make_table(std::move(rows), {8 * MM, 45 * MM, 40 * MM, 30 * MM, 30 * MM}, _tbl_style()));
    }
}

// Builds the whole story afresh on each call and leaves the object unchanged. The records appear
// in the order given, numbered from 1; an empty list yields only the title block and the footer
// lines.
Story ReportStory::build(const std::vector<ReportEntry>& entries) const {
    Story story;
    story.push_back(Paragraph{T(QStringLiteral("vellarin.report.pdf_title")), s_title});
    story.push_back(Paragraph{QStringLiteral("IEEE 802.3 Channel Operating Margin"), s_subtitle});
    story.push_back(HRule{100, 1.5, hex_color("#2980b9"), 0, 4 * MM});
    int n = 1;
    for (const ReportEntry& e : entries) {
        // The heavy rule separates records, so the first one, which follows the title rule, does
        // without it.
        if (n > 1)
            story.push_back(HRule{100, 2, hex_color("#2980b9"), 8 * MM, 4 * MM});
        add_run_sections(story, e, n);
        add_case_sections(story, e);
        ++n;
    }
    story.push_back(Spacer{1, 8 * MM});
    story.push_back(HRule{100, 0.5, hex_color("#aaaaaa"), 0, 0});
    // Made here because only this closing paragraph uses it. It is the last element of the story
    // and so appears once, at the end of the report, not on each page.
    ParagraphStyle foot = style("RptFoot", fonts.fn, 7, 10, Align::Center, "#999999", 2 * MM, 0);
    story.push_back(Paragraph{T(QStringLiteral("vellarin.report.pdf_title")) +
                                  QStringLiteral(" — IEEE Std 802.3 Annex 93A/178A"),
                              foot});
    return story;
}

}  // namespace vellarin

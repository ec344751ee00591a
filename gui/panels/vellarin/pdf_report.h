#pragma once
// The story of the PDF run report: fonts, paragraph styles, the table helpers
// and the sections of every run record. ResultPanel::_export_pdf captures the
// chart, asks for the path, builds the story here and writes the document.

#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "gui/panels/vellarin/pdf_document.h"
#include "gui/panels/vellarin/report_entry.h"

namespace vellarin {

// The report's regular and bold font names.
struct ReportFonts {
    QString fn = QStringLiteral("Helvetica");
    QString fn_b = QStringLiteral("Helvetica-Bold");
};

// Registers a CJK font from fonts_dir ("msyh.ttc" face 0 with "msyhbd.ttc",
// else "simhei.ttf"), silently trying the next candidate on any failure.
ReportFonts register_report_fonts(const QString& fonts_dir);

// The Windows fonts folder: $WINDIR (default "C:\Windows") joined with "Fonts".
QString windows_fonts_dir();

class ReportStory {
public:
    explicit ReportStory(ReportFonts fonts);

    ReportFonts fonts;
    pdf::ParagraphStyle s_title, s_subtitle, s_section, s_sub, s_body, s_small, s_cell, s_cell_b,
        s_empty, s_cell_wrap;
    double page_w;
    int _LONG_VAL_THRESHOLD = 120;

    // The report's table style, with the blue header row when header is true.
    pdf::TableStyle _tbl_style(bool header = true) const;
    // A cell paragraph of text with "&", "<" and ">" escaped (default "RptCell").
    pdf::Paragraph _p(const QString& text, const std::optional<pdf::ParagraphStyle>& style = std::nullopt) const;
    // Key/value pairs as a four-column table of short values and a two-column
    // table of values longer than _LONG_VAL_THRESHOLD characters.
    std::vector<pdf::Table> _build_hybrid_table(
        const std::vector<std::pair<QString, QString>>& items,
        const std::optional<std::pair<QString, QString>>& hdr = std::nullopt) const;

    // The whole document: title block, every record, footer.
    pdf::Story build(const std::vector<ReportEntry>& entries) const;

    // The sections of record number n (from 1), appended to story.
    void add_run_sections(pdf::Story& story, const ReportEntry& entry, int n) const;
    void add_case_sections(pdf::Story& story, const ReportEntry& entry) const;
    void _embed_chart(pdf::Story& story, const std::optional<QByteArray>& chart_bytes,
                      const QString& section_key) const;
};

// Text escaped for paragraph mark-up: "&", then "<", then ">".
QString escape_markup(const QString& text);

// Code point order of texts (what sorting keywords and field names uses).
bool codepoint_less(const QString& a, const QString& b);

}  // namespace vellarin

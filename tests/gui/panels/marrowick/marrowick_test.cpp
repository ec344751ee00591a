/*
 * Exercises ParamOverridePanel, a table that lists the parameters of a workbook's settings sheet
 * and lets the user tick rows and type override values. Most tests load a workbook, act through
 * cells, buttons or setters, and then compare the cells, the getters and the emissions of
 * overrides_changed and amplitude_changed. Rows are looked up by keyword, because sorting and
 * reloading move them. Tests that insert into a workbook or check that it stays unchanged work on
 * a copy in a temporary directory, and FakeDialogs answers the dialogs. The language is shared by
 * the whole process, so tests that change it have to leave Chinese behind for the next one.
 */
#include "gui/panels/marrowick/marrowick.h"

#include "core/support/errors.h"
#include "core/tolvane/reading.h"
#include "core/tolvane/writing.h"
#include "gui/dialogs/pallastro/pallastro.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/helpers/dialogs.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>

using marrowick::COL_DESC;
using marrowick::COL_ENABLE;
using marrowick::COL_EXCEL_VAL;
using marrowick::COL_OVERRIDE;
using marrowick::COL_UNIT;
using marrowick::COL_VAR;
using marrowick::OverrideDetail;
using marrowick::OverridePairs;
using marrowick::ParamOverridePanel;
using widget_helpers::DialogKind;
using widget_helpers::FakeDialogs;

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
namespace marrowick {
// Declared in the namespace of OverrideDetail so that GoogleTest finds it by argument-dependent
// lookup; a mismatch between two detail lists then shows the fields by text.
void PrintTo(const OverrideDetail& d, std::ostream* os) {
    *os << "{" << d.var.toStdString() << ", " << d.desc.toStdString() << ", " << d.unit.toStdString() << ", "
        << d.excel_val.toStdString() << ", " << d.override_val.toStdString() << "}";
}
}  // namespace marrowick

namespace {

const QString kShipped =
    QStringLiteral(VANTREL_SOURCE_DIR "/resources/ExcelConfigFiles/config_com_100G_KR_53p125GBd.xlsx");
const QString kOpenpyxlFixture = QStringLiteral(VANTREL_FIXTURES_DIR "/tolvane/com_settings_openpyxl.xlsx");
const QString kVariants = QStringLiteral(VANTREL_FIXTURES_DIR "/marrowick/case_variants.xlsx");
const QString kNoSheet = QStringLiteral(VANTREL_FIXTURES_DIR "/marrowick/no_settings_sheet.xlsx");

using Pair = std::pair<QString, QString>;

// Lets a test prove that a workbook's bytes did not change. A file that cannot be opened gives an
// empty array instead of failing the test.
QByteArray file_hash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Every emission of the panel's two signals, in order.
struct SignalLog {
    // The lambdas hold `this` and the connections have no receiver object, so they last as long as
    // the panel, not the log. The panel must not emit once its log has gone out of scope, and the
    // log must not be copied or moved.
    explicit SignalLog(ParamOverridePanel& p) {
        QObject::connect(&p, &ParamOverridePanel::overrides_changed, [this] { events << QStringLiteral("changed"); });
        // Writing both signals into one list, such as "amp:A_v=0.4" between two "changed" entries,
        // shows how they interleave, which two separate signal counters could not.
        QObject::connect(&p, &ParamOverridePanel::amplitude_changed, [this](const QString& k, const QString& v) {
            events << QStringLiteral("amp:") + k + QStringLiteral("=") + v;
        });
    }
    QStringList events;
};

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        i18n::set_language("zh");
        panel = std::make_unique<ParamOverridePanel>();
    }
    // The panel goes first because it listens to language changes; switching back with it still
    // alive would re-word its rows and raise signals during clean-up.
    void TearDown() override {
        panel.reset();
        i18n::set_language("zh");
    }

    QTableWidget* table() const { return panel->_table; }
    QTableWidgetItem* cell(int r, int c) const { return table()->item(r, c); }
    // The match is exact, including letter case and blanks, and the first matching row wins. A
    // missing keyword gives -1, for which the table has no item, so the helpers below that use the
    // cell directly need a keyword that is in the table.
    int row_of(const QString& kw) const {
        for (int r = 0; r < table()->rowCount(); ++r)
            if (cell(r, COL_VAR) && cell(r, COL_VAR)->text() == kw)
                return r;
        return -1;
    }
    QStringList keywords() const {
        QStringList out;
        for (int r = 0; r < table()->rowCount(); ++r)
            out << cell(r, COL_VAR)->text();
        return out;
    }
    bool checked(const QString& kw) const { return cell(row_of(kw), COL_ENABLE)->checkState() == Qt::Checked; }
    // What the user does: a check-box click or a finished edit of the Override cell.
    void tick(const QString& kw, bool on = true) {
        // Changing the item raises the table's change signal just as a click does, so the panel's
        // own handler runs. Setting the state that the cell already has raises nothing.
        cell(row_of(kw), COL_ENABLE)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    void type(const QString& kw, const QString& text) { cell(row_of(kw), COL_OVERRIDE)->setText(text); }

    // A private copy of a workbook, for tests that write.
    QString copy_of(const QString& src) {
        const QString dst = dir.filePath(QFileInfo(src).fileName());
        // QFile::copy refuses to overwrite, so a copy left by an earlier call in the same test has
        // to go first.
        QFile::remove(dst);
        EXPECT_TRUE(QFile::copy(src, dst));
        // QFile::copy carries the source's permissions over; without this a read-only source tree
        // would give a copy that cannot be written.
        QFile(dst).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return dst;
    }

    QTemporaryDir dir;
    std::unique_ptr<ParamOverridePanel> panel;
};

// ------------------------------------------------------------------ loading

TEST_F(PanelTest, FirstLoadShowsEveryParameterInWorkbookOrderWithoutSignals) {
    // Both spies exist before the load, so a signal raised while the rows are being filled would
    // be counted.
    QSignalSpy changed(panel.get(), &ParamOverridePanel::overrides_changed);
    QSignalSpy amp(panel.get(), &ParamOverridePanel::amplitude_changed);
    EXPECT_FALSE(panel->_insert_btn->isEnabled());

    panel->load_params_from_excel(kShipped);

    // The reader is the reference here: the table must show its records one for one and in the
    // same order, with no row dropped, merged or sorted.
    const auto records = tolvane::read_all_com_settings(kShipped);
    ASSERT_EQ(records.size(), 71u);  // 75 key cells, 4 of them region titles
    ASSERT_EQ(table()->rowCount(), 71);
    for (int r = 0; r < 71; ++r) {
        const auto& rec = records[static_cast<std::size_t>(r)];
        SCOPED_TRACE(rec.keyword.toStdString());
        EXPECT_EQ(cell(r, COL_VAR)->text(), rec.keyword);
        EXPECT_EQ(cell(r, COL_EXCEL_VAL)->text(), rec.value);
        EXPECT_EQ(cell(r, COL_UNIT)->text(), rec.unit);
        EXPECT_EQ(cell(r, COL_ENABLE)->checkState(), Qt::Unchecked);
        EXPECT_EQ(cell(r, COL_OVERRIDE)->text(), QString());
        EXPECT_EQ(cell(r, COL_OVERRIDE)->background().color(), QColor("#ffffff"));
        EXPECT_EQ(cell(r, COL_OVERRIDE)->toolTip(),
                  i18n::T("param_panel.cell_tooltip", {{"keyword", rec.keyword}}));
        // Only the Override cell is editable; the Enable cell is a bare check box.
        EXPECT_EQ(cell(r, COL_ENABLE)->flags(), Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        for (int c : {COL_VAR, COL_DESC, COL_UNIT, COL_EXCEL_VAL})
            EXPECT_EQ(cell(r, c)->flags(), Qt::ItemIsEnabled | Qt::ItemIsSelectable) << c;
        EXPECT_TRUE(cell(r, COL_OVERRIDE)->flags() & Qt::ItemIsEditable);
        for (int c : {COL_VAR, COL_EXCEL_VAL, COL_OVERRIDE}) {
            EXPECT_EQ(cell(r, c)->font().family(), "Consolas") << c;
            EXPECT_EQ(cell(r, c)->font().pointSize(), 9) << c;
        }
    }
    EXPECT_EQ(panel->_status_label->text(),
              i18n::T("param_panel.status.loaded",
                      {{"name", "config_com_100G_KR_53p125GBd.xlsx"}, {"count", "71"}}));
    EXPECT_THAT(panel->_status_label->text().toStdString(), ::testing::HasSubstr("71"));
    EXPECT_TRUE(panel->_insert_btn->isEnabled());
    EXPECT_EQ(panel->_xlsx_path, kShipped);
    EXPECT_EQ(panel->_sort_state, 0);
    // Loading also stores the keyword order that a later header click uses to undo the sort.
    EXPECT_EQ(panel->_original_order, keywords());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(amp.count(), 0);
}

// The catalogue's categories, descriptions, units and colours as the table shows them.
TEST_F(PanelTest, CatalogueRowsShowCategoryDescriptionUnitAndColour) {
    panel->load_params_from_excel(kShipped);
    // Here fg is the colour of the description cell, which depends on whether the keyword is in
    // the catalogue. The other columns have one colour each, whatever the keyword.
    struct Case {
        const char* keyword;
        const char* desc;
        const char* unit;
        const char* fg;
    };
    const Case cases[] = {
        {"f_b", "[信号] 信号速率（波特率）", "GBd", "#2e7d32"},
        {"f_z", "[均衡] CTLE 零点频率", "GHz", "#2e7d32"},
        {"c(0)", "[TX FFE] TX FFE 主游标最小值", "", "#2e7d32"},
        {"A_DD", "[噪声] DD噪声功率密度", "V²/GHz", "#2e7d32"},
        {"COM Pass threshold", "[阈值] COM 通过门限", "dB", "#2e7d32"},
        {"ERL_ONLY", "[控制] 仅计算 ERL（跳过COM）", "0/1", "#2e7d32"},
        {"Sigma BBN step", "[控制] 校准步长（BBN噪声步进）", "V", "#2e7d32"},
        // Not in the catalogue: empty description and unit, the neutral colour.
        {"C_d", "", "", "#222222"},
        {"A_v", "", "", "#222222"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword);
        const int r = row_of(QString::fromUtf8(c.keyword));
        ASSERT_GE(r, 0);
        EXPECT_EQ(cell(r, COL_DESC)->text(), QString::fromUtf8(c.desc));
        EXPECT_EQ(cell(r, COL_UNIT)->text(), QString::fromUtf8(c.unit));
        EXPECT_EQ(cell(r, COL_DESC)->foreground().color(), QColor(c.fg));
        EXPECT_EQ(cell(r, COL_VAR)->foreground().color(), QColor("#0d47a1"));
        EXPECT_EQ(cell(r, COL_UNIT)->foreground().color(), QColor("#555555"));
        EXPECT_EQ(cell(r, COL_EXCEL_VAL)->foreground().color(), QColor("#777777"));
        EXPECT_EQ(cell(r, COL_OVERRIDE)->foreground().color(), QColor("#b71c1c"));
    }
    // Every catalogue entry has both translation keys, and its texts match the reader's.
    for (const auto& def : tolvane::OVERRIDE_PARAMS_DEF) {
        SCOPED_TRACE(def.keyword.toStdString());
        EXPECT_TRUE(marrowick::DESC_I18N_KEY().contains(def.description));
        EXPECT_TRUE(marrowick::CAT_I18N_KEY().contains(def.category));
        EXPECT_TRUE(marrowick::CATEGORY_FG().contains(def.category));
    }
}

TEST_F(PanelTest, FixedCheckBoxColumnFitsItsHeaderInEveryLanguage) {
    panel->resize(900, 500);
    panel->show();
    QHeaderView* header = table()->horizontalHeader();
    for (const char* lang : {"en", "zh"}) {
        SCOPED_TRACE(lang);
        i18n::set_language(lang);
        // The header's size hint depends on its translated text, and a fixed section cannot be
        // widened by the user, so the panel itself has to fit the column again after each language
        // change.
        EXPECT_GE(table()->columnWidth(COL_ENABLE), header->sectionSizeHint(COL_ENABLE));
        EXPECT_GE(table()->columnWidth(COL_ENABLE), 40);
        EXPECT_EQ(header->sectionResizeMode(COL_ENABLE), QHeaderView::Fixed);
    }
}

// An empty description gives an empty string whatever the category is. Otherwise the result is
// "[category] description", where each part is translated if it is known and kept as given if not,
// so an empty category leaves "[]".
TEST(FormatDesc, CategoryAndDescriptionTranslatedWhenKnown) {
    i18n::set_language("en");
    struct Case {
        const char* category;
        const char* desc;
        QString expected;
    };
    const Case cases[] = {
        {"均衡", "CTLE 零点频率",
         "[" + i18n::T("param_panel.cat.equalizer") + "] " + i18n::T("param_panel.desc.f_z")},
        {"均衡", "", ""},
        {"", "", ""},
        {"", "my own text", "[] my own text"},
        {"Other", "free text", "[Other] free text"},
        {"噪声", "free text", "[" + i18n::T("param_panel.cat.noise") + "] free text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(marrowick::_format_desc(QString::fromUtf8(c.category), QString::fromUtf8(c.desc)), c.expected)
            << c.category << " / " << c.desc;
    // Checks against literal text as well, because the expectations above are built from the same
    // translation lookup and would also agree if a key had no translation.
    EXPECT_EQ(marrowick::_format_desc("均衡", "CTLE 零点频率"), "[Equalizer] CTLE zero frequency");
    // This test has no fixture to restore the language, so it does it here.
    i18n::set_language("zh");
}

TEST_F(PanelTest, LoadThatReadsNothingKeepsThePreviousWorkbook) {
    // Before any load: only the status changes.
    panel->load_params_from_excel(dir.filePath("missing.xlsx"));
    EXPECT_EQ(panel->_status_label->text(), i18n::T("param_panel.status.load_fail"));
    EXPECT_EQ(table()->rowCount(), 0);
    EXPECT_FALSE(panel->_insert_btn->isEnabled());
    // The path stays unset after a failed first load, in step with the insert button, which needs
    // a workbook to write to.
    EXPECT_FALSE(panel->_xlsx_path.has_value());
    // Without a workbook held, the status keeps the language it was set in.
    const QString fail_zh = panel->_status_label->text();
    i18n::set_language("en");
    EXPECT_EQ(panel->_status_label->text(), fail_zh);
    // Gives the check above its meaning: if both languages had the same text, an unchanged label
    // would prove nothing.
    EXPECT_NE(i18n::T("param_panel.status.load_fail"), fail_zh);
    i18n::set_language("zh");

    panel->load_params_from_excel(kOpenpyxlFixture);
    // Leaves one row that is only ticked and one that also has an override, so that the failed
    // loads below have both kinds of state to lose.
    tick("f_b");
    type("N_b", "16");
    const QStringList before = keywords();
    QSignalSpy changed(panel.get(), &ParamOverridePanel::overrides_changed);

    // A file that does not exist and a workbook without the settings sheet are handled alike: only
    // the status text changes, and rows, ticks, overrides and path stay with the workbook already
    // held.
    for (const QString& bad : {dir.filePath("missing.xlsx"), kNoSheet}) {
        panel->load_params_from_excel(bad);
        EXPECT_EQ(panel->_status_label->text(), i18n::T("param_panel.status.load_fail"));
        EXPECT_EQ(keywords(), before);
        EXPECT_TRUE(checked("f_b"));
        EXPECT_EQ(panel->get_override_value("N_b"), "16");
        EXPECT_TRUE(panel->_insert_btn->isEnabled());
        EXPECT_EQ(panel->_xlsx_path, kOpenpyxlFixture);
    }
    EXPECT_EQ(changed.count(), 0);

    // A language change shows the loaded text of the workbook still held.
    i18n::set_language("en");
    EXPECT_EQ(panel->_status_label->text(),
              i18n::T("param_panel.status.loaded",
                      {{"name", "com_settings_openpyxl.xlsx"}, {"count", QString::number(before.size())}}));
}

TEST_F(PanelTest, ReloadKeepsTicksAndOverridesByKeyword) {
    panel->load_params_from_excel(kShipped);
    tick("f_b");                 // ticked, no override
    type("N_b", "  16  ");       // override typed: the row ticks itself
    type("A_v", " 0.5 ");        // amplitude row
    type("L", "2");              // override ...
    tick("L", false);            // ... in an unticked row
    QSignalSpy changed(panel.get(), &ParamOverridePanel::overrides_changed);
    QSignalSpy amp(panel.get(), &ParamOverridePanel::amplitude_changed);

    panel->_on_header_clicked(COL_VAR);  // sorted: the reload restores workbook order
    panel->load_params_from_excel(kShipped);

    // The reload puts the rows back in workbook order and then matches ticks and overrides by
    // keyword, not by row number, so the sort made just before cannot move them to other
    // parameters.
    EXPECT_EQ(keywords(), panel->_original_order);
    EXPECT_EQ(panel->_sort_state, 0);
    EXPECT_TRUE(checked("f_b"));
    EXPECT_EQ(cell(row_of("f_b"), COL_OVERRIDE)->text(), "");
    EXPECT_TRUE(checked("N_b"));
    // The override was typed as "  16  "; the reload carries it over without the surrounding
    // blanks.
    EXPECT_EQ(cell(row_of("N_b"), COL_OVERRIDE)->text(), "16");
    EXPECT_TRUE(checked("A_v"));
    EXPECT_EQ(cell(row_of("A_v"), COL_OVERRIDE)->text(), "0.5");
    // Loading sets the tick and the override separately. If the restored text went through the
    // normal edit handling, this row would tick itself again.
    EXPECT_FALSE(checked("L"));
    EXPECT_EQ(cell(row_of("L"), COL_OVERRIDE)->text(), "2");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(amp.count(), 0);

    // A workbook without A_v drops its override for good.
    panel->load_params_from_excel(kOpenpyxlFixture);
    // What is carried over comes from the rows of the table as it stands. Once a workbook without
    // A_v has been loaded, its state is gone, while N_b, present in both workbooks, keeps "16"
    // through both loads.
    EXPECT_EQ(row_of("A_v"), -1);
    EXPECT_EQ(panel->get_override_value("N_b"), "16");
    panel->load_params_from_excel(kShipped);
    EXPECT_FALSE(checked("A_v"));
    EXPECT_EQ(panel->get_override_value("A_v"), "");
    EXPECT_EQ(panel->get_override_value("N_b"), "16");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(amp.count(), 0);
}

// ------------------------------------------------------------------ override access

TEST_F(PanelTest, OverridesAndDetailsListTickedRowsOnly) {
    panel->load_params_from_excel(kShipped);
    EXPECT_TRUE(panel->get_overrides().empty());
    EXPECT_TRUE(panel->get_checked_details().empty());

    panel->set_override_value("f_z", " 0.4 ");          // ticked, blanks around
    panel->set_override_value("g_DC", "   ");           // ticked, blank override
    panel->set_override_value("N_b", "16", false);      // override, not ticked
    tick("A_v");                                        // ticked, empty override
    panel->set_override_value("f_b", "26");

    // A row counts as an override only if it is ticked and its text is more than blanks, which
    // leaves out g_DC, N_b and A_v. The order is that of the table: f_b comes first although it
    // was set last.
    const OverridePairs expected{{"f_b", "26"}, {"f_z", "0.4"}};
    EXPECT_EQ(panel->get_overrides(), expected);

    const auto details = panel->get_checked_details();
    // Details need only the tick, so A_v and g_DC appear with an empty override. The three blanks
    // typed for g_DC are reported as an empty string.
    const std::vector<OverrideDetail> want{
        {"f_b", "[信号] 信号速率（波特率）", "GBd", "53.125", "26"},
        {"A_v", "", "", "0.413", ""},
        {"g_DC", "[均衡] CTLE DC增益搜索列表", "dB", "[-20:1:0]", ""},
        {"f_z", "[均衡] CTLE 零点频率", "GHz", "21.25", "0.4"},
    };
    EXPECT_EQ(details, want);

    // While sorted by keyword, both lists follow the table.
    panel->_on_header_clicked(COL_VAR);
    EXPECT_EQ(panel->get_overrides(), (OverridePairs{{"f_b", "26"}, {"f_z", "0.4"}}));
    std::vector<QString> vars;
    for (const auto& d : panel->get_checked_details())
        vars.push_back(d.var);
    // Ignoring letter case, a_v < f_b < f_z < g_dc, so A_v moves ahead of f_b, which stood first
    // in workbook order.
    EXPECT_EQ(vars, (std::vector<QString>{"A_v", "f_b", "f_z", "g_DC"}));
}

// The value is returned without surrounding blanks even if the row is not ticked. An absent
// keyword and a row without an override both give an empty string, so a caller cannot tell them
// apart by this method.
TEST_F(PanelTest, OverrideValueLookupIsExactAndIgnoresTheTick) {
    panel->load_params_from_excel(kShipped);
    panel->set_override_value("A_v", " 0.4 ", false);
    struct Case {
        const char* keyword;
        const char* expected;
    };
    const Case cases[] = {{"A_v", "0.4"}, {"a_v", ""}, {"A_v ", ""}, {"", ""}, {"nothing", ""}, {"f_b", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(panel->get_override_value(c.keyword), c.expected) << '"' << c.keyword << '"';
}

TEST_F(PanelTest, SetOverrideValueRaisesTheSignalsOfAUserEditThenItsOwn) {
    panel->load_params_from_excel(kShipped);
    SignalLog log(*panel);

    panel->set_override_value("A_v", "0.4");
    EXPECT_TRUE(checked("A_v"));
    EXPECT_EQ(cell(row_of("A_v"), COL_OVERRIDE)->text(), "0.4");
    // The tick that the edit causes, the amplitude, the edit itself, then the setter's own.
    EXPECT_EQ(log.events, (QStringList{"changed", "amp:A_v=0.4", "changed", "changed"}));

    log.events.clear();
    panel->set_override_value("f_b", "26", false);  // the caller's untick wins
    EXPECT_FALSE(checked("f_b"));
    EXPECT_EQ(panel->get_override_value("f_b"), "26");
    // The four are the automatic tick caused by the text, the text edit, the untick asked for by
    // the caller, and the setter's own signal. f_b is no amplitude row, so nothing else appears
    // among them.
    EXPECT_EQ(log.events, (QStringList{"changed", "changed", "changed", "changed"}));

    log.events.clear();
    // A tick with an empty override: the row shows up in the details but not among the overrides.
    panel->set_override_value("f_z", "", true);
    EXPECT_TRUE(checked("f_z"));
    bool listed = false;
    for (const auto& d : panel->get_checked_details())
        listed = listed || d.var == "f_z";
    EXPECT_TRUE(listed);
    for (const auto& [k, v] : panel->get_overrides())
        EXPECT_NE(k, "f_z");

    log.events.clear();
    QSignalSpy changed(panel.get(), &ParamOverridePanel::overrides_changed);
    // No row matches, so no cell changes, yet the setter still raises its own signal once.
    panel->set_override_value("no such keyword", "1");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(log.events, QStringList{"changed"});
}

TEST_F(PanelTest, SetOverridesTicksEveryMatchAndLastValueWins) {
    panel->load_params_from_excel(kShipped);
    type("N_b", "16");
    QSignalSpy changed(panel.get(), &ParamOverridePanel::overrides_changed);
    QSignalSpy amp(panel.get(), &ParamOverridePanel::amplitude_changed);

    // f_b is given twice, but only its last value reaches the cell. Applying the pairs one after
    // the other would edit the cell to 26 and then to 53, and the count below would be 6 instead
    // of 5.
    panel->set_overrides({{"f_b", "26"}, {"A_fe", " 0.3 "}, {"unknown", "1"}, {"f_b", "53"}});
    EXPECT_EQ(cell(row_of("f_b"), COL_OVERRIDE)->text(), "53");
    EXPECT_EQ(cell(row_of("A_fe"), COL_OVERRIDE)->text(), " 0.3 ");  // stored as given
    EXPECT_TRUE(checked("f_b"));
    EXPECT_TRUE(checked("A_fe"));
    EXPECT_TRUE(checked("N_b"));
    EXPECT_EQ(panel->get_override_value("N_b"), "16");  // untouched rows keep their state
    // Only A_fe is an amplitude row here. Its signal carries "0.3" without the blanks, while the
    // cell keeps " 0.3 ".
    ASSERT_EQ(amp.count(), 1);
    EXPECT_EQ(amp.at(0).at(0).toString(), "A_fe");
    EXPECT_EQ(amp.at(0).at(1).toString(), "0.3");
    // f_b: tick + edit; A_fe: tick + edit; then the setter's own.
    EXPECT_EQ(changed.count(), 5);

    changed.clear();
    panel->set_overrides({});
    EXPECT_EQ(changed.count(), 1);

    // Every row holding the keyword is treated, not only the first.
    {
        // Blocking the table's signals hides the renaming from the panel's edit handling. The
        // workbook has an M row of its own, so two rows now hold that keyword.
        const QSignalBlocker block(table());
        cell(row_of("L"), COL_VAR)->setText("M");
    }
    panel->set_overrides({{"M", "8"}});
    int rows_with_8 = 0;
    for (int r = 0; r < table()->rowCount(); ++r)
        if (cell(r, COL_VAR)->text() == "M" && cell(r, COL_OVERRIDE)->text() == "8" &&
            cell(r, COL_ENABLE)->checkState() == Qt::Checked)
            ++rows_with_8;
    EXPECT_EQ(rows_with_8, 2);
}

TEST_F(PanelTest, ResetClearsEverythingButTheAppliedValuesWithOneSignal) {
    panel->load_params_from_excel(kShipped);
    type("A_v", "0.5");
    type("f_b", "26");
    tick("L");
    // Applied before the reset so that the Excel column differs from the workbook; the checks at
    // the end can then tell values kept in the table from values read again.
    panel->_apply_btn->click();
    ASSERT_EQ(cell(row_of("f_b"), COL_EXCEL_VAL)->text(), "26");

    QSignalSpy changed(panel.get(), &ParamOverridePanel::overrides_changed);
    QSignalSpy amp(panel.get(), &ParamOverridePanel::amplitude_changed);
    panel->_clear_btn->click();
    // Three ticks and two overrides are cleared, but listeners hear one signal for the whole
    // reset, and amplitude_changed stays silent although A_v loses its value.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(amp.count(), 0);
    EXPECT_TRUE(panel->get_checked_details().empty());
    for (int r = 0; r < table()->rowCount(); ++r) {
        EXPECT_EQ(cell(r, COL_OVERRIDE)->text(), "");
        EXPECT_EQ(cell(r, COL_OVERRIDE)->background().color(), QColor("#ffffff"));
    }
    EXPECT_EQ(cell(row_of("f_b"), COL_EXCEL_VAL)->text(), "26");
    EXPECT_EQ(cell(row_of("A_v"), COL_EXCEL_VAL)->text(), "0.5");
}

TEST_F(PanelTest, ReadersAndSettersOnAnEmptyTable) {
    QSignalSpy changed(panel.get(), &ParamOverridePanel::overrides_changed);
    EXPECT_TRUE(panel->get_overrides().empty());
    EXPECT_TRUE(panel->get_checked_details().empty());
    EXPECT_EQ(panel->get_override_value("f_b"), "");
    panel->set_override_value("f_b", "1");
    panel->set_overrides({{"f_b", "1"}});
    // The two setters raise their own signal even with no rows. Select-all and deselect-all report
    // only rows that change, so on an empty table they add nothing.
    EXPECT_EQ(changed.count(), 2);
    panel->_select_all();
    panel->_deselect_all();
    EXPECT_EQ(changed.count(), 2);
}

// ------------------------------------------------------------------ editing

TEST_F(PanelTest, EditingAnOverrideCellTicksTheRowAndReportsAmplitudes) {
    panel->load_params_from_excel(kVariants);
    // This workbook holds keywords that differ only in letter case, AB and ab, A_v and a_v, so a
    // lookup that ignored case would hit the wrong row.
    ASSERT_EQ(keywords(), (QStringList{"Zeta", "AB", "ab", "A_v", "a_v", "f_b", "Unknown"}));
    SignalLog log(*panel);
    struct Case {
        const char* what;
        std::function<void()> act;
        QStringList events;
        bool a_v_checked;
    };
    // The cases run in order on one panel, each starting from the state the one before left. The
    // empty text in the sixth case counts as an edit only because A_v still holds three blanks
    // from the third, and it reports an empty amplitude without ticking the row.
    const Case cases[] = {
        {"value in an unchecked amplitude row", [&] { type("A_v", " 0.4 "); },
         {"changed", "amp:A_v=0.4", "changed"}, true},
        {"value in a checked amplitude row", [&] { type("A_v", "0.45"); }, {"amp:A_v=0.45", "changed"}, true},
        {"blanks only: no untick, empty amplitude", [&] { type("A_v", "   "); }, {"amp:A_v=", "changed"}, true},
        {"lower-case a_v is no amplitude row", [&] { type("a_v", "1"); }, {"changed", "changed"}, true},
        {"untick", [&] { tick("A_v", false); }, {"changed"}, false},
        {"empty override in unchecked row", [&] { type("A_v", ""); }, {"amp:A_v=", "changed"}, false},
        {"value in a checked ordinary row", [&] { tick("f_b"); log.events.clear(); type("f_b", "26"); },
         {"changed"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.events.clear();
        c.act();
        // Where text goes into an unticked row, the tick's signal comes first, then the amplitude,
        // then the edit. A listener to amplitude_changed therefore finds the row already ticked.
        EXPECT_EQ(log.events, c.events);
        EXPECT_EQ(checked("A_v"), c.a_v_checked);
    }
    EXPECT_TRUE(checked("a_v"));
    EXPECT_EQ(cell(row_of("A_v"), COL_OVERRIDE)->background().color(), QColor("#ffffff"));
}

TEST_F(PanelTest, ApplyCopiesOverridesOfTickedRowsIntoTheCurrentColumnOnly) {
    const QString wb = copy_of(kShipped);
    panel->load_params_from_excel(wb);
    // Taken before any action, so that comparing it after the apply shows whether the file was
    // written.
    const QByteArray before = file_hash(wb);
    type("f_b", " 26 ");
    type("N_b", "16");
    tick("N_b", false);      // override but unticked
    panel->set_override_value("f_z", "  ");  // ticked, blank
    QSignalSpy changed(panel.get(), &ParamOverridePanel::overrides_changed);
    QSignalSpy amp(panel.get(), &ParamOverridePanel::amplitude_changed);

    panel->_apply_btn->click();

    EXPECT_EQ(cell(row_of("f_b"), COL_EXCEL_VAL)->text(), "26");
    // N_b has an override but no tick and f_z a tick but only blanks, so both keep the workbook's
    // values. f_b gets "26", trimmed, while its override cell still holds " 26 ".
    EXPECT_EQ(cell(row_of("N_b"), COL_EXCEL_VAL)->text(), "12");
    EXPECT_EQ(cell(row_of("f_z"), COL_EXCEL_VAL)->text(), "21.25");
    EXPECT_EQ(cell(row_of("f_b"), COL_OVERRIDE)->text(), " 26 ");
    EXPECT_TRUE(checked("f_b"));
    EXPECT_FALSE(checked("N_b"));
    // Writing the Excel column raises no signal per row; the apply reports itself once.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(amp.count(), 0);
    // Apply works on the table alone: the workbook keeps its bytes and no backup file appears
    // beside it.
    EXPECT_EQ(file_hash(wb), before);
    EXPECT_FALSE(QFile::exists(dir.filePath("config_com_100G_KR_53p125GBd.xlsx.bak")));

    // The details report the copied value until the next load.
    EXPECT_EQ(panel->get_checked_details().front().excel_val, "26");
    panel->load_params_from_excel(wb);
    // Reading the workbook again replaces the applied 26, since that value existed only in the
    // table.
    EXPECT_EQ(cell(row_of("f_b"), COL_EXCEL_VAL)->text(), "53.125");
}

TEST_F(PanelTest, SelectAllAndDeselectAllReportEachChangedRow) {
    panel->load_params_from_excel(kVariants);
    tick("AB");
    tick("f_b");
    QSignalSpy changed(panel.get(), &ParamOverridePanel::overrides_changed);
    QSignalSpy amp(panel.get(), &ParamOverridePanel::amplitude_changed);

    panel->_select_all_btn->click();
    // Rows already ticked do not change and so do not report: of 7 rows, AB and f_b were ticked,
    // which leaves 5 signals. Deselecting afterwards changes all 7.
    EXPECT_EQ(changed.count(), table()->rowCount() - 2);
    for (const QString& kw : keywords())
        EXPECT_TRUE(checked(kw)) << kw.toStdString();

    changed.clear();
    panel->_deselect_all_btn->click();
    EXPECT_EQ(changed.count(), table()->rowCount());
    EXPECT_TRUE(panel->get_checked_details().empty());
    // A_v was ticked and unticked on the way, but a tick alone does not count as an amplitude
    // change.
    EXPECT_EQ(amp.count(), 0);
}

// ------------------------------------------------------------------ sorting

TEST_F(PanelTest, KeywordHeaderClicksSortAndRestoreCarryingEveryCell) {
    panel->load_params_from_excel(kVariants);
    panel->set_override_value("A_v", "0.5");
    panel->set_override_value("Zeta", "7", false);
    tick("ab");
    // What each row shows, by keyword, before the sort.
    auto row_state = [&](const QString& kw) {
        const int r = row_of(kw);
        QStringList s;
        s << QString::number(cell(r, COL_ENABLE)->checkState());
        for (int c = COL_VAR; c <= COL_OVERRIDE; ++c) {
            const QTableWidgetItem* it = cell(r, c);
            s << it->text() << it->font().toString() << it->foreground().color().name()
              << QString::number(int(it->flags())) << it->toolTip();
        }
        s << cell(r, COL_OVERRIDE)->background().color().name();
        return s;
    };
    QHash<QString, QStringList> before;
    for (const QString& kw : keywords())
        before.insert(kw, row_state(kw));
    // The selection belongs to the row position, not to the keyword: after the sort, row 2 is
    // still the one selected, although it shows another parameter.
    table()->selectRow(2);
    QSignalSpy changed(panel.get(), &ParamOverridePanel::overrides_changed);
    QSignalSpy amp(panel.get(), &ParamOverridePanel::amplitude_changed);

    // The panel has to be shown so that the header sections have a real position for the mouse
    // click.
    panel->show();
    QHeaderView* header = table()->horizontalHeader();
    auto click_header = [&](int section) {
        const int x = header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    };

    // Comparing in lower case puts "a_v" before "ab", since the underscore (95) comes before the
    // letter b (98). With the keywords as written, "AB" would come before "A_v", since B is 66.
    click_header(COL_VAR);
    EXPECT_EQ(panel->_sort_state, 1);
    // Lower-cased, by code point, stable for keywords equal but for case.
    EXPECT_EQ(keywords(), (QStringList{"A_v", "a_v", "AB", "ab", "f_b", "Unknown", "Zeta"}));
    for (const QString& kw : keywords())
        EXPECT_EQ(row_state(kw), before.value(kw)) << kw.toStdString();
    EXPECT_EQ(table()->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table()->selectionModel()->selectedRows().at(0).row(), 2);

    for (int other : {COL_ENABLE, COL_DESC, COL_UNIT, COL_EXCEL_VAL, COL_OVERRIDE}) {
        // A click on another header must neither sort nor change the sort state, or the next
        // keyword click would do the opposite of what the user expects.
        click_header(other);
        EXPECT_EQ(panel->_sort_state, 1);
    }
    EXPECT_EQ(keywords(), (QStringList{"A_v", "a_v", "AB", "ab", "f_b", "Unknown", "Zeta"}));

    // The second keyword click goes back to workbook order; there is no descending state.
    click_header(COL_VAR);
    EXPECT_EQ(panel->_sort_state, 0);
    EXPECT_EQ(keywords(), panel->_original_order);
    for (const QString& kw : keywords())
        EXPECT_EQ(row_state(kw), before.value(kw)) << kw.toStdString();

    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(amp.count(), 0);
    EXPECT_EQ(panel->get_override_value("A_v"), "0.5");
}

TEST_F(PanelTest, RestoringWorkbookOrderPutsUnknownKeywordsLast) {
    panel->load_params_from_excel(kVariants);
    panel->_on_header_clicked(COL_VAR);
    {
        const QSignalBlocker block(table());
        // Restoring looks each keyword up in the stored order. "renamed" is not in it, so the row
        // goes to the end, and the others keep their workbook order.
        cell(0, COL_VAR)->setText("renamed");  // was A_v
    }
    panel->_on_header_clicked(COL_VAR);
    EXPECT_EQ(keywords(), (QStringList{"Zeta", "AB", "ab", "a_v", "f_b", "Unknown", "renamed"}));
}

TEST_F(PanelTest, SortOnEmptyTableAndReloadAfterSort) {
    panel->_on_header_clicked(COL_VAR);
    // With no rows the state stays 0. Otherwise the first click after a load would restore the
    // order instead of sorting.
    EXPECT_EQ(panel->_sort_state, 0);

    panel->load_params_from_excel(kVariants);
    panel->_on_header_clicked(COL_VAR);
    // The reload brings both the rows and the sort state back to workbook order, so the next click
    // sorts again.
    panel->load_params_from_excel(kVariants);
    EXPECT_EQ(panel->_sort_state, 0);
    EXPECT_EQ(keywords(), panel->_original_order);
    panel->_on_header_clicked(COL_VAR);
    EXPECT_EQ(panel->_sort_state, 1);
    EXPECT_EQ(keywords().front(), "A_v");
}

// ------------------------------------------------------------------ column sizing

class ColumnTest : public PanelTest {
protected:
    // Sets the four scaled columns without the border-drag rule.
    void set_scaled(const std::array<int, 4>& w) {
        // While this flag is set, the panel does not treat a width change as a dragged border.
        // Without it, setting one column would also alter its right-hand neighbour. The loop needs
        // the four scaled columns to have consecutive indices.
        panel->_col_resizing = true;
        for (int i = 0; i < 4; ++i)
            table()->setColumnWidth(COL_DESC + i, w[static_cast<std::size_t>(i)]);
        panel->_col_resizing = false;
    }
    std::array<int, 4> scaled() const {
        return {table()->columnWidth(COL_DESC), table()->columnWidth(COL_UNIT), table()->columnWidth(COL_EXCEL_VAL),
                table()->columnWidth(COL_OVERRIDE)};
    }
    // Resizes the panel until the table's viewport leaves `avail` pixels beside
    // the two fixed columns; the viewport's resize drives the distribution.
    void resize_for_avail(int avail) {
        const int fixed = table()->columnWidth(COL_ENABLE) + table()->columnWidth(COL_VAR);
        const int want = std::max(1, fixed + avail);
        // Resizing the panel changes the viewport only indirectly, through the layout, so the
        // difference is applied up to three times until the width fits.
        for (int i = 0; i < 3 && table()->viewport()->width() != want; ++i)
            panel->resize(panel->width() + want - table()->viewport()->width(), 500);
        // A failed ASSERT leaves only this helper, not the calling test, but still marks the test
        // as failed.
        ASSERT_EQ(table()->viewport()->width(), want);
    }
};

TEST_F(ColumnTest, ViewportResizeSharesTheWidthInTheCurrentProportions) {
    panel->load_params_from_excel(kVariants);
    panel->resize(900, 500);
    panel->show();
    // Lets the layout and the width distribution that was waiting for the panel to be shown run
    // before anything is measured.
    QCoreApplication::processEvents();
    EXPECT_EQ(table()->columnWidth(COL_ENABLE), 40);
    // Loaded while hidden, shown later: the starting widths still split
    // 3 : 1 : 3 : 3, the remainder to the override column.
    const auto first = scaled();
    EXPECT_EQ(first[0] + first[1] + first[2] + first[3],
              table()->viewport()->width() - table()->columnWidth(COL_ENABLE) - table()->columnWidth(COL_VAR));
    // The tolerances allow for rounding to whole pixels: half a pixel in the unit column becomes
    // 1.5 when tripled.
    EXPECT_NEAR(first[1] * 3.0, first[0], 3.0);
    EXPECT_NEAR(first[2], first[0], 1.0);

    struct Case {
        int avail;
        std::array<int, 4> before;
        std::array<int, 4> after;
    };
    // Each column gets avail * width / sum, rounded, and the last takes what is left. For 700 with
    // 300, 100, 100, 100: 700 * 300 / 600 = 350, 700 * 100 / 600 = 116.7, so 117 twice, and 700 -
    // 350 - 117 - 117 = 116.
    const Case cases[] = {
        {820, {120, 40, 120, 120}, {246, 82, 246, 246}},
        {600, {300, 100, 100, 100}, {300, 100, 100, 100}},
        {700, {300, 100, 100, 100}, {350, 117, 117, 116}},  // proportions set by dragging survive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.avail);
        panel->resize(1300, 500);  // so that the next resize is a change
        set_scaled(c.before);
        resize_for_avail(c.avail);
        EXPECT_EQ(scaled(), c.after);
        EXPECT_FALSE(panel->_col_resizing);
    }
}

TEST_F(ColumnTest, LoadWhileHiddenDistributesWhenShownAgain) {
    panel->resize(900, 500);
    panel->show();
    QCoreApplication::processEvents();
    panel->hide();  // e.g. another tab is in front
    set_scaled({100, 100, 100, 100});
    panel->load_params_from_excel(kVariants);
    // While the panel is hidden the viewport width may be out of date, so the load leaves the
    // widths alone and the distribution waits for the show.
    EXPECT_EQ(scaled(), (std::array<int, 4>{100, 100, 100, 100}));

    panel->show();  // same size: no resize event, the pending distribution runs
    QCoreApplication::processEvents();
    const auto w = scaled();
    EXPECT_EQ(w[0] + w[1] + w[2] + w[3],
              table()->viewport()->width() - table()->columnWidth(COL_ENABLE) - table()->columnWidth(COL_VAR));
    // Equal columns stay equal, which shows that the current widths are the weights; the starting
    // 3 : 1 split would have made the unit column narrower.
    EXPECT_EQ(w[0], w[1]);
}

TEST_F(ColumnTest, DistributionRoundsHalfToEvenAndKeepsTheMinimum) {
    panel->load_params_from_excel(kVariants);
    panel->resize(1000, 500);
    panel->show();
    QCoreApplication::processEvents();
    struct Case {
        int avail;  // made by widening the Enable column
        std::array<int, 4> before;
        std::array<int, 4> after;
    };
    // The override column absorbs the rounding: 250 - 3 * 62 = 64 and 254 - 3 * 64 = 62. With 60
    // pixels the shares would be 18, 6 and 18, so the columns are raised to 30, and the last also
    // gets 30 instead of the negative rest.
    const Case cases[] = {
        {250, {100, 100, 100, 100}, {62, 62, 62, 64}},  // 62.5 rounds to the even 62
        {254, {100, 100, 100, 100}, {64, 64, 64, 62}},  // 63.5 rounds to the even 64
        {60, {120, 40, 120, 120}, {30, 30, 30, 30}},    // the minimum; the table scrolls
        {-50, {120, 40, 120, 120}, {30, 30, 30, 30}},   // narrower than the fixed columns
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.avail);
        // Widening the Enable column reduces the space for the others without resizing the
        // viewport, so no distribution starts by itself and the direct call below is the one
        // tested. For -50 the two fixed columns are together 50 pixels wider than the viewport.
        table()->setColumnWidth(COL_ENABLE,
                                table()->viewport()->width() - table()->columnWidth(COL_VAR) - c.avail);
        set_scaled(c.before);
        panel->_distribute_column_widths();
        EXPECT_EQ(scaled(), c.after);
    }

    // Nothing to weigh (all four hidden, width 0): no column is touched.
    panel->_col_resizing = true;  // hiding reports size changes too
    for (int col = COL_DESC; col <= COL_OVERRIDE; ++col)
        table()->setColumnHidden(col, true);
    QCoreApplication::processEvents();  // the header reports hidden sections late
    panel->_col_resizing = false;
    // Hidden columns report width 0, so the weights add up to 0 and no share can be computed from
    // them.
    ASSERT_EQ(scaled(), (std::array<int, 4>{0, 0, 0, 0}));
    QSignalSpy resized(table()->horizontalHeader(), &QHeaderView::sectionResized);
    panel->_distribute_column_widths();
    EXPECT_EQ(resized.count(), 0);
    // The early return must also leave the flag cleared; if it stayed set, border drags would no
    // longer adjust the neighbour.
    EXPECT_FALSE(panel->_col_resizing);
}

TEST_F(ColumnTest, DraggingABorderMovesOnlyThatBorder) {
    set_scaled({120, 100, 120, 120});
    QHeaderView* header = table()->horizontalHeader();

    header->resizeSection(COL_DESC, 170);  // +50 narrows the unit column by 50
    EXPECT_EQ(scaled(), (std::array<int, 4>{170, 50, 120, 120}));

    set_scaled({120, 60, 120, 120});
    // The drag asks for 50 pixels but the unit column can give only 30, from 60 down to 30. The
    // description column still gets its full 170, so the four columns together grow by 20.
    header->resizeSection(COL_DESC, 170);  // the unit column stops at 30
    EXPECT_EQ(scaled(), (std::array<int, 4>{170, 30, 120, 120}));

    header->resizeSection(COL_EXCEL_VAL, 100);  // -20 widens the override column
    EXPECT_EQ(scaled(), (std::array<int, 4>{170, 30, 100, 140}));

    const int enable = table()->columnWidth(COL_ENABLE);
    // The override column has no scaled column to its right, and the Enable column is not one of
    // the scaled four, so neither resize moves another column.
    header->resizeSection(COL_OVERRIDE, 200);
    header->resizeSection(COL_ENABLE, enable + 10);
    EXPECT_EQ(scaled(), (std::array<int, 4>{170, 30, 100, 200}));
}

// ------------------------------------------------------------------ insertion

// Answers the insertion dialog like a user who types and presses OK.
std::function<int(QDialog*)> answer(const QString& kw, const QString& value) {
    // The texts are captured by value because the function runs later, when the dialog is
    // executed. Any other kind of dialog is answered as rejected.
    return [kw, value](QDialog* d) {
        auto* dlg = qobject_cast<pallastro::InsertParamDialog*>(d);
        if (!dlg)
            return int(QDialog::Rejected);
        dlg->_kw_edit->setText(kw);
        dlg->_val_edit->setText(value);
        // Runs the dialog's own OK handling, so its checks apply as they would for a user, and its
        // result is returned as if the dialog had been executed.
        dlg->_on_ok();
        return dlg->result();
    };
}

TEST_F(PanelTest, InsertWithoutWorkbookOpensNoDialog) {
    FakeDialogs fake;
    // The handler is called directly because the button is disabled without a workbook, and
    // clicking a disabled button does nothing.
    panel->_on_insert_param();
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(PanelTest, CancelledInsertTouchesNothing) {
    const QString wb = copy_of(kShipped);
    panel->load_params_from_excel(wb);
    const QByteArray before = file_hash(wb);
    FakeDialogs fake;
    fake.on_exec = [](QDialog* d) {
        d->reject();
        return int(QDialog::Rejected);
    };
    panel->_insert_btn->click();
    ASSERT_EQ(fake.calls_of(DialogKind::Exec).size(), 1u);
    // The insertion dialog is the only one: a cancel is followed by neither a warning nor a
    // message.
    EXPECT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(file_hash(wb), before);
    EXPECT_FALSE(QFile::exists(wb + ".bak"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("config_com_100G_KR_53p125GBd.xlsx.bak")));
    EXPECT_EQ(table()->rowCount(), 71);
}

TEST_F(PanelTest, InsertedParameterIsShownSelectedAfterReload) {
    const QString wb = copy_of(kShipped);
    panel->load_params_from_excel(wb);
    type("f_b", "26");
    tick("L");
    // Sorted beforehand so that the return to workbook order shows that the insertion really
    // reloaded the table.
    panel->_on_header_clicked(COL_VAR);
    FakeDialogs fake;
    fake.on_exec = answer("  NEW_KW  ", " 1.5 ");
    QSignalSpy changed(panel.get(), &ParamOverridePanel::overrides_changed);

    panel->_insert_btn->click();

    EXPECT_TRUE(fake.calls_of(DialogKind::Warning).empty());
    ASSERT_EQ(table()->rowCount(), 72);
    EXPECT_EQ(panel->_sort_state, 0);
    EXPECT_EQ(keywords(), panel->_original_order);
    const int r = row_of("NEW_KW");
    ASSERT_EQ(r, 0);  // the first free row of the insert region is row 1
    EXPECT_EQ(cell(r, COL_EXCEL_VAL)->text(), "1.5");
    // The new keyword has no earlier state to carry over, so it starts unticked, while f_b and L
    // keep theirs through the reload.
    EXPECT_FALSE(checked("NEW_KW"));
    const auto selected = table()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.at(0).row(), r);
    EXPECT_TRUE(checked("f_b"));
    EXPECT_EQ(panel->get_override_value("f_b"), "26");
    EXPECT_TRUE(checked("L"));
    EXPECT_EQ(changed.count(), 0);
    // Unlike apply, an insertion writes the workbook and leaves a backup beside it.
    EXPECT_TRUE(QFile::exists(dir.filePath("config_com_100G_KR_53p125GBd.xlsx.bak")));
    EXPECT_THAT(panel->_status_label->text().toStdString(), ::testing::HasSubstr("72"));

    // The workbook as another reader sees it.
    if (!QFile::exists("/usr/bin/python3"))
        GTEST_SKIP() << "/usr/bin/python3 is not installed";
    // Reads column V, which holds the inserted keyword, and column 23 (W) beside it for the value.
    // The expected output has 1.5 without quotes, so the typed text must have been stored as a
    // number.
    QProcess py;
    py.start("/usr/bin/python3",
             {"-c",
              "import sys, openpyxl\n"
              "ws = openpyxl.load_workbook(sys.argv[1])['COM_Settings']\n"
              "print([(c.row, c.value, ws.cell(c.row, 23).value) for c in ws['V'] if c.value])\n",
              wb});
    ASSERT_TRUE(py.waitForFinished(60000));
    // Only a missing module skips the test; any other failure of the script goes on to the
    // comparison and fails there.
    if (py.exitCode() != 0 && py.readAllStandardError().contains("No module named"))
        GTEST_SKIP() << "openpyxl is not installed";
    EXPECT_EQ(QString::fromUtf8(py.readAllStandardOutput()).trimmed(), "[(1, 'NEW_KW', 1.5)]");
}

TEST_F(PanelTest, InsertFailuresShowOneWarningAndLeaveTheTable) {
    const QString wb = copy_of(kShipped);
    panel->load_params_from_excel(wb);
    type("f_b", "26");

    struct Case {
        const char* what;
        QString keyword;
        std::function<void()> prepare;
        std::function<QString()> expected;
    };
    // The cases build on each other: the third replaces the workbook by one without the sheet and
    // the last deletes it, so their order matters. The first two show that an existing text blocks
    // the insertion whatever its letter case, even if it is not a parameter keyword.
    const Case cases[] = {
        {"keyword present in another letter case", "f_B", [] {},
         [] { return i18n::T("param_panel.dlg.insert.exists", {{"kw", "f_B"}}); }},
        {"keyword present as a plain text cell", "values and settings (other)", [] {},
         [] { return i18n::T("param_panel.dlg.insert.exists", {{"kw", "values and settings (other)"}}); }},
        {"workbook without the settings sheet", "NEW_KW",
         [&] {
             QFile::remove(wb);
             QFile::copy(kNoSheet, wb);
         },
         [] { return QString("'COM_Settings sheet not found'"); }},
        {"workbook gone", "NEW_KW", [&] { QFile::remove(wb); },
         [&] {
             try {
                 // Makes the same insertion fail again to obtain the message for a missing file,
                 // instead of fixing its wording here. If nothing is thrown, the returned text
                 // cannot match the warning.
                 tolvane::insert_com_setting(wb, QString("NEW_KW"), "1", false);
             } catch (const support::Error& e) {
                 return e.message();
             }
             return QString("no failure");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        // Each pass clicks the header once more, so the failures are checked alternately with the
        // table sorted and in workbook order.
        panel->_on_header_clicked(COL_VAR);
        const int sort_state = panel->_sort_state;
        const QStringList rows = keywords();
        table()->clearSelection();
        FakeDialogs fake;
        fake.on_exec = answer(c.keyword, "1");
        QSignalSpy changed(panel.get(), &ParamOverridePanel::overrides_changed);

        panel->_insert_btn->click();

        const auto warnings = fake.calls_of(DialogKind::Warning);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].caption, i18n::T("param_panel.dlg.insert.title"));
        // The expected text is computed only now, because for the missing workbook it depends on
        // the state that the prepare step left.
        EXPECT_EQ(warnings[0].text, c.expected());
        EXPECT_EQ(warnings[0].parent, panel.get());
        EXPECT_EQ(panel->_sort_state, sort_state);  // not reloaded
        EXPECT_EQ(keywords(), rows);
        EXPECT_TRUE(table()->selectionModel()->selectedRows().isEmpty());
        EXPECT_EQ(panel->get_override_value("f_b"), "26");
        EXPECT_EQ(changed.count(), 0);
    }
}

// ------------------------------------------------------------------ texts

TEST_F(PanelTest, LanguageChangeRelabelsEveryConstructionText) {
    // This list and the keys below must stay in the same order, since they are compared position
    // by position, with the column headers last.
    auto texts = [&] {
        QStringList s{panel->_group_box->title(),        panel->_clear_btn->text(),
                      panel->_apply_btn->text(),         panel->_apply_btn->toolTip(),
                      panel->_select_all_btn->text(),    panel->_deselect_all_btn->text(),
                      panel->_insert_btn->text(),        panel->_insert_btn->toolTip(),
                      panel->_hint_label->text()};
        for (int c = 0; c < table()->columnCount(); ++c)
            s << table()->horizontalHeaderItem(c)->text();
        return s;
    };
    const QStringList keys{"param_panel.group.title",     "param_panel.btn.reset",
                           "param_panel.btn.apply",       "param_panel.btn.apply_tooltip",
                           "param_panel.btn.select_all",  "param_panel.btn.deselect_all",
                           "param_panel.btn.insert",      "param_panel.btn.insert_tooltip",
                           "param_panel.hint"};
    auto expected = [&] {
        QStringList s;
        for (const QString& k : keys + marrowick::HEADER_KEYS())
            s << i18n::T(k);
        return s;
    };
    EXPECT_EQ(texts(), expected());
    EXPECT_EQ(marrowick::HEADERS().size(), 6);
    const QStringList zh = texts();
    QSignalSpy changed(panel.get(), &ParamOverridePanel::overrides_changed);

    i18n::set_language("en");
    const QStringList en = texts();
    EXPECT_EQ(en, expected());
    // Every text has to differ between the two languages; with equal texts, a label that was not
    // updated would pass unnoticed.
    for (int i = 0; i < zh.size(); ++i)
        EXPECT_NE(en[i], zh[i]) << i;
    // With no workbook held there is no loaded message to translate, so the status stays empty.
    EXPECT_EQ(panel->_status_label->text(), "");
    EXPECT_EQ(changed.count(), 0);  // no rows, no description changed

    i18n::set_language("zh");
    EXPECT_EQ(texts(), zh);
}

TEST_F(PanelTest, LanguageChangeRewordsDescriptionsByKeywordAndKeepsTheRest) {
    panel->load_params_from_excel(kShipped);
    panel->set_override_value("f_z", "22");
    panel->set_override_value("A_v", "0.4", false);
    // Copies 22 into the Excel column of f_z, where the workbook holds 21.25, so a language change
    // that read the workbook again would show up in the comparison.
    panel->_apply_btn->click();
    panel->_on_header_clicked(COL_VAR);
    // Leaves the description out, as the only cell allowed to change. The tooltip is included, so
    // it must read the same after the switch.
    auto state = [&] {
        QStringList s;
        for (int r = 0; r < table()->rowCount(); ++r)
            s << cell(r, COL_VAR)->text() << QString::number(cell(r, COL_ENABLE)->checkState())
              << cell(r, COL_EXCEL_VAL)->text() << cell(r, COL_OVERRIDE)->text() << cell(r, COL_OVERRIDE)->toolTip();
        return s;
    };
    const QStringList before = state();
    int described = 0;
    for (int r = 0; r < table()->rowCount(); ++r)
        described += cell(r, COL_DESC)->text().isEmpty() ? 0 : 1;
    ASSERT_EQ(described, 23);
    QSignalSpy changed(panel.get(), &ParamOverridePanel::overrides_changed);
    QSignalSpy amp(panel.get(), &ParamOverridePanel::amplitude_changed);

    i18n::set_language("en");

    EXPECT_EQ(state(), before);
    EXPECT_EQ(cell(row_of("f_z"), COL_DESC)->text(), "[Equalizer] CTLE zero frequency");
    EXPECT_EQ(cell(row_of("c(0)"), COL_DESC)->text(), "[TX FFE] TX FFE main cursor minimum");
    EXPECT_EQ(cell(row_of("C_d"), COL_DESC)->text(), "");
    // The sort made above means that rows no longer match workbook positions, so the new
    // description has to be found by the row's keyword. Keywords outside the catalogue have to
    // stay without a description.
    for (int r = 0; r < table()->rowCount(); ++r) {
        const QString kw = cell(r, COL_VAR)->text();
        const auto* known = tolvane::KNOWN_PARAMS.find(kw);
        EXPECT_EQ(cell(r, COL_DESC)->text(),
                  known ? marrowick::_format_desc(known->category, known->description) : QString())
            << kw.toStdString();
    }
    EXPECT_EQ(panel->_status_label->text(),
              i18n::T("param_panel.status.loaded", {{"name", "config_com_100G_KR_53p125GBd.xlsx"}, {"count", "71"}}));
    EXPECT_EQ(changed.count(), 23);  // one per re-worded description
    EXPECT_EQ(amp.count(), 0);

    changed.clear();
    // Writing an identical text into a cell raises no change signal, so a repeated call stays
    // silent.
    panel->_retranslate();  // same language: nothing re-worded
    EXPECT_EQ(changed.count(), 0);
}

}  // namespace

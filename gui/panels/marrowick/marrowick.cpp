/*
 * Shows the settings read from a workbook as table rows and lets the user tick a row and type a
 * value that overrides the one read. load_params_from_excel fills the rows and remembers their
 * file order; sorting, reloading and translating later work on those rows. Ticks and typed texts
 * are kept in the table cells, not in _params_info, so the getters read them back from there. Cell
 * edits pass through _on_item_changed, which ticks the row and emits the change signals, while
 * loading, clearing, applying and sorting block the table's signals to bypass it.
 * _distribute_column_widths spreads the columns over the visible viewport.
 */
#include "gui/panels/marrowick/marrowick.h"

#include "core/support/errors.h"
#include "core/support/paths.h"
#include "core/support/pyformat.h"
#include "core/support/text.h"
#include "core/tolvane/writing.h"
#include "gui/dialogs/pallastro/pallastro.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/helpers/dialogs.h"

#include <QAbstractItemView>
#include <QBrush>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QVBoxLayout>
#include <QtDebug>
#include <algorithm>
#include <cmath>
#include <memory>

namespace marrowick {

using i18n::T;
using support::py_strip;

namespace {

// Lower limit for the scaled columns, applied both when the width is shared out and when a drag
// takes width from a neighbour.
constexpr int kMinColumnWidth = 30;
constexpr int kEnableColumnWidth = 40;
// Position given to a keyword that the workbook order does not know.
constexpr int kUnknownPosition = 9999;

const QString kMonoFamily = QStringLiteral("Consolas");
constexpr int kMonoPointSize = 9;

const QString kVarFg = QStringLiteral("#0d47a1");
const QString kUnitFg = QStringLiteral("#555555");
const QString kExcelValFg = QStringLiteral("#777777");
const QString kOverrideFg = QStringLiteral("#b71c1c");

const QString kTableStyle = QStringLiteral(
    "QTableWidget { background-color: #ffffff; color: #111111; gridline-color: #cccccc; font-size: 10px; }"
    "QTableWidget::item:alternate { background-color: #ffffff; }"
    "QTableWidget::item:selected { background-color: #bbdefb; color: #000000; }"
    "QHeaderView::section { background-color: #e3f2fd; color: #0d47a1; font-weight: bold; "
    "border: 1px solid #90caf9; padding: 3px; }");

// Half-way cases go to the even neighbour (62.5 -> 62, 63.5 -> 64).
int round_half_even(double v) {
    // Flooring keeps the difference between 0 and 1 for negative input as well, which occurs when
    // the fixed columns are wider than the viewport. For -2.5 the floor is -3 and the difference
    // 0.5; -3 is odd, so the result is -2.
    const double f = std::floor(v);
    const double diff = v - f;
    double r;
    if (diff > 0.5)
        r = f + 1.0;
    else if (diff < 0.5)
        r = f;
    else
        r = std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
    return static_cast<int>(r);
}

// Lower-cased text as code points, for a comparison by code point.
std::vector<char32_t> sort_key(const QString& keyword) {
    // QString compares UTF-16 units, which would place a character above U+FFFF, stored as a
    // surrogate pair, before one in U+E000 to U+FFFF. Full code points avoid that. Keywords that
    // differ just in case get equal keys, and the stable sort then keeps their previous order.
    const QList<uint> ucs = support::py_lower(keyword).toUcs4();
    return std::vector<char32_t>(ucs.begin(), ucs.end());
}

// A missing cell reads as empty text, so callers need no null check of their own when blank and
// missing mean the same to them.
QString trimmed_text(const QTableWidgetItem* item) { return item ? py_strip(item->text()) : QString(); }

}  // namespace

// ------------------------------------------------------------ module tables

const QStringList& HEADERS() {
    // The number of entries sets the table's column count in _init_ui, and their order must match
    // the COL_ constants. The texts themselves are replaced by translated ones as soon as the
    // constructor calls _retranslate.
    static const QStringList headers{
        QStringLiteral("启用"),   QStringLiteral("参数名（点击排序）"), QStringLiteral("描述"),
        QStringLiteral("单位"),   QStringLiteral("当前值"),             QStringLiteral("覆盖值（可编辑）"),
    };
    return headers;
}

const QStringList& HEADER_KEYS() {
    // Runs parallel to HEADERS(): the key at a given index titles the column with that index, so a
    // new or moved column has to be changed in both lists.
    static const QStringList keys{
        QStringLiteral("param_panel.header.enable"),    QStringLiteral("param_panel.header.var"),
        QStringLiteral("param_panel.header.desc"),      QStringLiteral("param_panel.header.unit"),
        QStringLiteral("param_panel.header.excel_val"), QStringLiteral("param_panel.header.override"),
    };
    return keys;
}

const support::OrderedMap<QString, QString>& CATEGORY_FG() {
    // Looked up with the category text exactly as the record carries it. A category that is not
    // listed gets DEFAULT_DESC_FG when the row is built.
    static const support::OrderedMap<QString, QString> map{
        {QStringLiteral("信号"), QStringLiteral("#2e7d32")},   {QStringLiteral("均衡"), QStringLiteral("#2e7d32")},
        {QStringLiteral("TX FFE"), QStringLiteral("#2e7d32")}, {QStringLiteral("噪声"), QStringLiteral("#2e7d32")},
        {QStringLiteral("阈值"), QStringLiteral("#2e7d32")},   {QStringLiteral("控制"), QStringLiteral("#2e7d32")},
    };
    return map;
}

const support::OrderedMap<QString, QString>& CAT_I18N_KEY() {
    // Holds the same categories as CATEGORY_FG(). A category missing here is shown untranslated by
    // _format_desc.
    static const support::OrderedMap<QString, QString> map{
        {QStringLiteral("信号"), QStringLiteral("param_panel.cat.signal")},
        {QStringLiteral("均衡"), QStringLiteral("param_panel.cat.equalizer")},
        {QStringLiteral("TX FFE"), QStringLiteral("param_panel.cat.tx_ffe")},
        {QStringLiteral("噪声"), QStringLiteral("param_panel.cat.noise")},
        {QStringLiteral("阈值"), QStringLiteral("param_panel.cat.threshold")},
        {QStringLiteral("控制"), QStringLiteral("param_panel.cat.control")},
    };
    return map;
}

const support::OrderedMap<QString, QString>& DESC_I18N_KEY() {
    // The key is the complete description text, including its full-width brackets. A record whose
    // wording differs by one character no longer matches and is shown as it stands in each
    // language, without any error.
    static const support::OrderedMap<QString, QString> map{
        {QStringLiteral("信号速率（波特率）"), QStringLiteral("param_panel.desc.f_b")},
        {QStringLiteral("S参数最低起始频率"), QStringLiteral("param_panel.desc.f_min")},
        {QStringLiteral("频率步长"), QStringLiteral("param_panel.desc.delta_f")},
        {QStringLiteral("CTLE DC增益搜索列表"), QStringLiteral("param_panel.desc.g_dc")},
        {QStringLiteral("CTLE 零点频率"), QStringLiteral("param_panel.desc.f_z")},
        {QStringLiteral("CTLE 极点1频率"), QStringLiteral("param_panel.desc.f_p1")},
        {QStringLiteral("CTLE 极点2频率"), QStringLiteral("param_panel.desc.f_p2")},
        {QStringLiteral("CTF 低频AC增益列表"), QStringLiteral("param_panel.desc.g_dc_hp")},
        {QStringLiteral("TX FFE 主游标最小值"), QStringLiteral("param_panel.desc.c_0")},
        {QStringLiteral("DFE 固定抽头数"), QStringLiteral("param_panel.desc.n_b")},
        {QStringLiteral("随机抖动 RJ"), QStringLiteral("param_panel.desc.sigma_rj")},
        {QStringLiteral("DD噪声功率密度"), QStringLiteral("param_panel.desc.a_dd")},
        {QStringLiteral("噪声本底"), QStringLiteral("param_panel.desc.eta_0")},
        {QStringLiteral("发射端信噪比"), QStringLiteral("param_panel.desc.snr_tx")},
        {QStringLiteral("电平匹配比例"), QStringLiteral("param_panel.desc.r_lm")},
        {QStringLiteral("COM 通过门限"), QStringLiteral("param_panel.desc.com_pass_threshold")},
        {QStringLiteral("启用 ERL 计算"), QStringLiteral("param_panel.desc.erl")},
        {QStringLiteral("仅计算 ERL（跳过COM）"), QStringLiteral("param_panel.desc.erl_only")},
        {QStringLiteral("输出 CSV 结果文件"), QStringLiteral("param_panel.desc.csv_report")},
        {QStringLiteral("结果输出目录路径"), QStringLiteral("param_panel.desc.result_dir")},
        {QStringLiteral("运行案例选择（索引列表）"), QStringLiteral("param_panel.desc.z_p_select")},
        {QStringLiteral("启用干扰容限校准模式"), QStringLiteral("param_panel.desc.rx_calibration")},
        {QStringLiteral("校准步长（BBN噪声步进）"), QStringLiteral("param_panel.desc.sigma_bbn_step")},
    };
    return map;
}

// Builds "[category] description" and translates each half on its own, so a known category can
// stand before an untranslated description. For 噪声 and 噪声本底 the halves come from
// param_panel.cat.noise and param_panel.desc.eta_0. An empty description gives an empty result
// even when the category is known.
QString _format_desc(const QString& category, const QString& desc) {
    if (desc.isEmpty())
        return QString();
    const QString cat_key = CAT_I18N_KEY().value(category, QString());
    const QString cat_part = cat_key.isEmpty() ? category : T(cat_key);
    const QString desc_key = DESC_I18N_KEY().value(desc, QString());
    const QString desc_part = desc_key.isEmpty() ? desc : T(desc_key);
    return QStringLiteral("[") + cat_part + QStringLiteral("] ") + desc_part;
}

// Keywords whose override edits are also reported through amplitude_changed. The match is
// case-sensitive.
const QSet<QString>& ParamOverridePanel::AMPLITUDE_KEYS() {
    static const QSet<QString> keys{QStringLiteral("A_v"), QStringLiteral("A_fe"), QStringLiteral("A_ne")};
    return keys;
}

// ------------------------------------------------------------ construction

ParamOverridePanel::ParamOverridePanel(QWidget* parent) : QWidget(parent) {
    _params_info.clear();
    _xlsx_path.reset();
    _col_resizing = false;
    _sort_state = 0;
    _original_order.clear();
    // The order matters: _init_ui creates the widgets that _connect_signals and _retranslate
    // dereference. Column widths set in _init_ui also come before sectionResized is connected, so
    // they do not set off the neighbour adjustment.
    _init_ui();
    _connect_signals();
    _retranslate();
    connect(i18n::translator(), &i18n::Translator::language_changed, this,
            &ParamOverridePanel::_retranslate);
}

void ParamOverridePanel::_init_ui() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->setSpacing(4);

    _group_box = new QGroupBox(this);
    outer->addWidget(_group_box);
    auto* inner = new QVBoxLayout(_group_box);
    inner->setContentsMargins(6, 6, 6, 6);
    inner->setSpacing(4);

    auto* buttons = new QHBoxLayout();
    // Each call appends to the row, so the order of the calls below is the order of the buttons
    // from left to right.
    auto make_button = [this, buttons] {
        auto* b = new QPushButton(_group_box);
        b->setFixedHeight(26);
        buttons->addWidget(b);
        return b;
    };
    _clear_btn = make_button();
    _apply_btn = make_button();
    _select_all_btn = make_button();
    _deselect_all_btn = make_button();
    _insert_btn = make_button();
    // Insertion needs a workbook path. load_params_from_excel enables the button and clear_params
    // disables it again.
    _insert_btn->setEnabled(false);
    buttons->addStretch();
    inner->addLayout(buttons);

    _status_label = new QLabel(QString(), _group_box);
    _status_label->setStyleSheet(QStringLiteral("color: #888;"));
    inner->addWidget(_status_label);

    _hint_label = new QLabel(_group_box);
    _hint_label->setWordWrap(true);
    _hint_label->setStyleSheet(QStringLiteral("color: #aaa; font-size: 10px;"));
    inner->addWidget(_hint_label);

    _table = new QTableWidget(0, static_cast<int>(HEADERS().size()), _group_box);
    _table->setHorizontalHeaderLabels(HEADERS());
    _table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setAlternatingRowColors(true);
    _table->verticalHeader()->setDefaultSectionSize(24);
    _table->verticalHeader()->setVisible(false);
    _table->setMinimumHeight(200);
    _table->setStyleSheet(kTableStyle);

    QHeaderView* header = _table->horizontalHeader();
    // Fixed stops the user from dragging this column, but setColumnWidth still works on it, which
    // _retranslate relies on to fit a longer header.
    header->setSectionResizeMode(COL_ENABLE, QHeaderView::Fixed);
    // Qt sizes this column from its contents, so its width can change without a drag.
    // _distribute_column_widths therefore treats it as given and subtracts it from the room to
    // share.
    header->setSectionResizeMode(COL_VAR, QHeaderView::ResizeToContents);
    for (int c = COL_DESC; c <= COL_OVERRIDE; ++c)
        header->setSectionResizeMode(c, QHeaderView::Interactive);
    // The last column gets its width from _distribute_column_widths. Stretching by Qt would change
    // it as well and upset the proportions computed there.
    header->setStretchLastSection(false);
    _table->setColumnWidth(COL_ENABLE, kEnableColumnWidth);
    _table->setColumnWidth(COL_DESC, 120);
    _table->setColumnWidth(COL_UNIT, 40);
    _table->setColumnWidth(COL_EXCEL_VAL, 120);
    _table->setColumnWidth(COL_OVERRIDE, 120);
    inner->addWidget(_table);

    // Resize and show events go to the viewport, not to this panel, so eventFilter has to watch
    // it. Installing the filter last means that _table is set by the time eventFilter reads it.
    _table->viewport()->installEventFilter(this);
}

void ParamOverridePanel::_connect_signals() {
    connect(_clear_btn, &QPushButton::clicked, this, &ParamOverridePanel::clear_overrides);
    connect(_apply_btn, &QPushButton::clicked, this, &ParamOverridePanel::_apply_overrides);
    connect(_select_all_btn, &QPushButton::clicked, this, &ParamOverridePanel::_select_all);
    connect(_deselect_all_btn, &QPushButton::clicked, this, &ParamOverridePanel::_deselect_all);
    connect(_insert_btn, &QPushButton::clicked, this, &ParamOverridePanel::_on_insert_param);
    connect(_table, &QTableWidget::itemChanged, this, &ParamOverridePanel::_on_item_changed);
    QHeaderView* header = _table->horizontalHeader();
    connect(header, &QHeaderView::sectionResized, this, &ParamOverridePanel::_on_section_resized);
    // Qt's own sorting is not switched on for the table; a click on the header comes here so that
    // a second click can bring back the file order.
    connect(header, &QHeaderView::sectionClicked, this, &ParamOverridePanel::_on_header_clicked);
}

// Runs once from the constructor and again at each language change, so it must cope with an empty
// table and with no workbook loaded. The language argument is unused, because T() is asked for
// each text anew.
void ParamOverridePanel::_retranslate(const QString& /*_lang*/) {
    _group_box->setTitle(T("param_panel.group.title"));
    _clear_btn->setText(T("param_panel.btn.reset"));
    _apply_btn->setText(T("param_panel.btn.apply"));
    _apply_btn->setToolTip(T("param_panel.btn.apply_tooltip"));
    _select_all_btn->setText(T("param_panel.btn.select_all"));
    _deselect_all_btn->setText(T("param_panel.btn.deselect_all"));
    _insert_btn->setText(T("param_panel.btn.insert"));
    _insert_btn->setToolTip(T("param_panel.btn.insert_tooltip"));
    _hint_label->setText(T("param_panel.hint"));

    QStringList titles;
    for (const QString& key : HEADER_KEYS())
        titles << T(key);
    _table->setHorizontalHeaderLabels(titles);
    // The fixed check-box column is never narrower than its header in this language.
    const int enable_width = std::max(kEnableColumnWidth, _table->horizontalHeader()->sectionSizeHint(COL_ENABLE));
    // A new width here changes the room left for the scaled columns, so they are shared out again.
    // The resize signal would not do it, since _on_section_resized ignores the check-box column.
    if (enable_width != _table->columnWidth(COL_ENABLE)) {
        _table->setColumnWidth(COL_ENABLE, enable_width);
        _distribute_column_widths();
    }

    // Without a workbook the status text is left as it is, because the "loaded" message needs a
    // file name and a count.
    if (_xlsx_path) {
        _status_label->setText(T("param_panel.status.loaded",
                                 {{QStringLiteral("name"), support::path_name(*_xlsx_path)},
                                  {QStringLiteral("count"), QString::number(_params_info.size())}}));
    }

    // Rows are matched to records by keyword: a sorted table keeps its descriptions.
    // The table's signals stay on, so a re-worded description reaches the
    // item-change handler like any other cell change.
    QHash<QString, const tolvane::ComSettingRow*> by_keyword;
    // If a keyword occurs twice, the first record supplies the description. The map holds pointers
    // into _params_info, so that vector must not be replaced until the loop below has ended, not
    // even by a slot that reacts to the signals the loop triggers.
    for (const auto& rec : _params_info) {
        if (!by_keyword.contains(rec.keyword))
            by_keyword.insert(rec.keyword, &rec);
    }
    for (int r = 0; r < _table->rowCount(); ++r) {
        QTableWidgetItem* var_item = _table->item(r, COL_VAR);
        QTableWidgetItem* desc_item = _table->item(r, COL_DESC);
        if (!var_item || !desc_item)
            continue;
        // The keyword is used here as the cell holds it, without stripping, because
        // load_params_from_excel wrote rec.keyword there unchanged.
        const auto* rec = by_keyword.value(var_item->text(), nullptr);
        if (!rec)
            continue;
        desc_item->setText(_format_desc(rec->category, rec->description));
    }
}

// ------------------------------------------------------------ loading

void ParamOverridePanel::load_params_from_excel(const QString& xlsx_path) {
    // The file is read before anything is touched. With an empty result the old rows, path and
    // order stay in place and just the status label changes.
    std::vector<tolvane::ComSettingRow> params = tolvane::read_all_com_settings(xlsx_path);
    if (params.empty()) {
        _status_label->setText(T("param_panel.status.load_fail"));
        return;
    }

    // What the user ticked and typed survives the reload, by keyword.
    QSet<QString> ticked;
    QHash<QString, QString> saved_overrides;
    for (int r = 0; r < _table->rowCount(); ++r) {
        const QTableWidgetItem* var_item = _table->item(r, COL_VAR);
        if (!var_item)
            continue;
        const QString kw = py_strip(var_item->text());
        // Ticks and texts are collected separately, because a row can be ticked without a value or
        // hold a value without a tick. Both cases come back as they were.
        const QTableWidgetItem* en = _table->item(r, COL_ENABLE);
        if (en && en->checkState() == Qt::Checked)
            ticked.insert(kw);
        const QString ov = trimmed_text(_table->item(r, COL_OVERRIDE));
        if (!ov.isEmpty())
            saved_overrides.insert(kw, ov);
    }

    {
        // Filling the cells with signals on would run _on_item_changed for them, and that would
        // tick each row whose saved override is not blank, even if the user had unticked it.
        // Loading emits no overrides_changed of its own.
        const QSignalBlocker block(_table);
        _table->setRowCount(static_cast<int>(params.size()));
        const QFont mono(kMonoFamily, kMonoPointSize);
        const Qt::ItemFlags read_only = Qt::ItemIsEnabled | Qt::ItemIsSelectable;

        for (int i = 0; i < static_cast<int>(params.size()); ++i) {
            const tolvane::ComSettingRow& rec = params[static_cast<std::size_t>(i)];

            auto* en = new QTableWidgetItem();
            // Leaving out the editable and selectable flags makes the cell a plain check box that
            // cannot be typed into.
            en->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            // The state has to be set even when it is unchecked: Qt draws a check box just for an
            // item that has check-state data.
            en->setCheckState(ticked.contains(rec.keyword) ? Qt::Checked : Qt::Unchecked);
            // The table takes ownership of the item and deletes the one it replaces, so pointers
            // to cells from before a reload must not be kept.
            _table->setItem(i, COL_ENABLE, en);

            auto* var = new QTableWidgetItem(rec.keyword);
            var->setFlags(read_only);
            var->setFont(mono);
            var->setForeground(QBrush(QColor(kVarFg)));
            _table->setItem(i, COL_VAR, var);

            auto* desc = new QTableWidgetItem(_format_desc(rec.category, rec.description));
            desc->setFlags(read_only);
            desc->setForeground(QBrush(QColor(CATEGORY_FG().value(rec.category, DEFAULT_DESC_FG))));
            _table->setItem(i, COL_DESC, desc);

            auto* unit = new QTableWidgetItem(rec.unit);
            unit->setFlags(read_only);
            unit->setForeground(QBrush(QColor(kUnitFg)));
            _table->setItem(i, COL_UNIT, unit);

            auto* cur = new QTableWidgetItem(rec.value);
            cur->setFlags(read_only);
            cur->setFont(mono);
            cur->setForeground(QBrush(QColor(kExcelValFg)));
            _table->setItem(i, COL_EXCEL_VAL, cur);

            const QString ov_text = saved_overrides.value(rec.keyword, QString());
            // No flags are set on this item. The default flags include editing, which makes this
            // the one column the user can type into.
            auto* ov = new QTableWidgetItem(ov_text);
            ov->setFont(mono);
            ov->setForeground(QBrush(QColor(kOverrideFg)));
            ov->setBackground(QBrush(ov_text.isEmpty() ? OVERRIDE_BG_EMPTY : OVERRIDE_BG));
            ov->setToolTip(T("param_panel.cell_tooltip", {{QStringLiteral("keyword"), rec.keyword}}));
            _table->setItem(i, COL_OVERRIDE, ov);
        }
    }

    // Filled from params before the move below, which leaves params without usable contents. From
    // there on the count is taken from _params_info.
    _original_order.clear();
    for (const auto& rec : params)
        _original_order << rec.keyword;
    _params_info = std::move(params);
    _xlsx_path = xlsx_path;
    // The rows are now in file order, whatever the sorting was before the reload, so the next
    // header click has to sort and not restore.
    _sort_state = 0;

    _status_label->setText(T("param_panel.status.loaded",
                             {{QStringLiteral("name"), support::path_name(xlsx_path)},
                              {QStringLiteral("count"), QString::number(_params_info.size())}}));
    _distribute_column_widths();
    _insert_btn->setEnabled(true);
}

void ParamOverridePanel::clear_params() {
    {
        const QSignalBlocker block(_table);
        _table->setRowCount(0);
    }
    _params_info.clear();
    _original_order.clear();
    // An empty path is how _retranslate and _insert_param recognise that no workbook is loaded.
    _xlsx_path.reset();
    _sort_state = 0;
    _status_label->setText(T("param_panel.status.load_fail"));
    _insert_btn->setEnabled(false);
}

// ------------------------------------------------------------ override access

QString ParamOverridePanel::_row_keyword(int row) const { return trimmed_text(_table->item(row, COL_VAR)); }

// A row without a check-box item counts as not ticked.
bool ParamOverridePanel::_row_enabled(int row) const {
    const QTableWidgetItem* en = _table->item(row, COL_ENABLE);
    return en && en->checkState() == Qt::Checked;
}

// Returns the ticked rows that hold a value, in the order now on screen, so sorting the table
// changes the order of the pairs. A ticked row with " 0.5 " yields "0.5", while a ticked row with
// blanks yields nothing.
OverridePairs ParamOverridePanel::get_overrides() const {
    OverridePairs out;
    for (int r = 0; r < _table->rowCount(); ++r) {
        if (!_row_enabled(r))
            continue;
        const QTableWidgetItem* var = _table->item(r, COL_VAR);
        const QTableWidgetItem* ov = _table->item(r, COL_OVERRIDE);
        if (!var || !ov)
            continue;
        const QString val = py_strip(ov->text());
        if (!val.isEmpty())
            out.emplace_back(py_strip(var->text()), val);
    }
    return out;
}

// Unlike get_overrides, this keeps ticked rows whose override is blank. Cells that do not exist
// become empty strings, so the result has one entry for each ticked row.
std::vector<OverrideDetail> ParamOverridePanel::get_checked_details() const {
    std::vector<OverrideDetail> out;
    for (int r = 0; r < _table->rowCount(); ++r) {
        if (!_row_enabled(r))
            continue;
        out.push_back(OverrideDetail{
            trimmed_text(_table->item(r, COL_VAR)),
            trimmed_text(_table->item(r, COL_DESC)),
            trimmed_text(_table->item(r, COL_UNIT)),
            trimmed_text(_table->item(r, COL_EXCEL_VAL)),
            trimmed_text(_table->item(r, COL_OVERRIDE)),
        });
    }
    return out;
}

void ParamOverridePanel::clear_overrides(bool /*_checked*/) {
    {
        // Blocking the signals turns what would be a notification for each changed cell into the
        // single one after the block. The background must be reset by hand, since the handler that
        // normally does it does not run.
        const QSignalBlocker block(_table);
        for (int r = 0; r < _table->rowCount(); ++r) {
            if (QTableWidgetItem* en = _table->item(r, COL_ENABLE))
                en->setCheckState(Qt::Unchecked);
            if (QTableWidgetItem* ov = _table->item(r, COL_OVERRIDE)) {
                ov->setText(QString());
                ov->setBackground(QBrush(OVERRIDE_BG_EMPTY));
            }
        }
    }
    emit overrides_changed();
}

// Ignores the check box and takes the first row that matches. An empty result can mean a blank
// override or an unknown keyword. Row keywords are stripped before the comparison, so the argument
// must come without surrounding blanks.
QString ParamOverridePanel::get_override_value(const QString& keyword) const {
    for (int r = 0; r < _table->rowCount(); ++r) {
        if (_table->item(r, COL_VAR) && _row_keyword(r) == keyword)
            return trimmed_text(_table->item(r, COL_OVERRIDE));
    }
    return QString();
}

// Changes the first row with this keyword and leaves the others alone. Signals stay on, so the
// handler colours the cell and reports an amplitude change, and overrides_changed can be emitted
// more than once for a call. The last emission comes even when no row matches.
void ParamOverridePanel::set_override_value(const QString& keyword, const QString& value, bool enable) {
    for (int r = 0; r < _table->rowCount(); ++r) {
        if (!_table->item(r, COL_VAR) || _row_keyword(r) != keyword)
            continue;
        if (QTableWidgetItem* ov = _table->item(r, COL_OVERRIDE))
            ov->setText(value);
        // The item-change handler may have ticked the row; the caller's state wins.
        if (QTableWidgetItem* en = _table->item(r, COL_ENABLE))
            en->setCheckState(enable ? Qt::Checked : Qt::Unchecked);
        break;
    }
    emit overrides_changed();
}

void ParamOverridePanel::set_overrides(const OverridePairs& overrides) {
    // If the input repeats a keyword, the later pair replaces the earlier one.
    QHash<QString, QString> wanted;
    for (const auto& [kw, val] : overrides)
        wanted.insert(kw, val);
    // Matches are not removed from the map, so several rows with the same keyword all receive the
    // value. An empty map skips the loop. Rows that are not named keep their tick and text, and
    // unknown keywords have no effect.
    for (int r = 0; r < _table->rowCount() && !wanted.isEmpty(); ++r) {
        if (!_table->item(r, COL_VAR))
            continue;
        const auto it = wanted.constFind(_row_keyword(r));
        if (it == wanted.constEnd())
            continue;
        if (QTableWidgetItem* ov = _table->item(r, COL_OVERRIDE))
            ov->setText(it.value());
        if (QTableWidgetItem* en = _table->item(r, COL_ENABLE))
            en->setCheckState(Qt::Checked);
    }
    emit overrides_changed();
}

// ------------------------------------------------------------ editing

void ParamOverridePanel::_on_item_changed(QTableWidgetItem* item) {
    if (!item)
        return;
    if (item->column() == COL_OVERRIDE) {
        const int row = item->row();
        const QString text = py_strip(item->text());
        const bool has_value = !text.isEmpty();
        // Setting the background is an item change too and runs this handler again. Qt drops data
        // equal to what is stored, so the nested call's own setBackground changes nothing and the
        // recursion ends. One edit can therefore emit its signals several times, and slots must
        // tolerate repeats.
        item->setBackground(QBrush(has_value ? OVERRIDE_BG : OVERRIDE_BG_EMPTY));
        // Typing a value ticks the row, but emptying the cell does not untick it. get_overrides
        // passes over such a row because its value is blank.
        if (has_value) {
            QTableWidgetItem* en = _table->item(row, COL_ENABLE);
            // Runs this handler again for the Enable cell, which reports the change.
            if (en && en->checkState() == Qt::Unchecked)
                en->setCheckState(Qt::Checked);
        }
        // Reached for an emptied cell as well, so amplitude_changed can carry an empty text.
        // Ticking or unticking a row does not emit it, since that changes another column.
        if (_table->item(row, COL_VAR)) {
            const QString kw = _row_keyword(row);
            if (AMPLITUDE_KEYS().contains(kw))
                emit amplitude_changed(kw, py_strip(item->text()));
        }
    }
    emit overrides_changed();
}

// Copies each ticked, non-blank override into the current-value column on screen. Neither the
// workbook nor _params_info is written, so a reload shows the file's value again, while the tick
// and the override text stay.
void ParamOverridePanel::_apply_overrides(bool /*_checked*/) {
    {
        const QSignalBlocker block(_table);
        for (int r = 0; r < _table->rowCount(); ++r) {
            if (!_row_enabled(r))
                continue;
            QTableWidgetItem* ov = _table->item(r, COL_OVERRIDE);
            QTableWidgetItem* cur = _table->item(r, COL_EXCEL_VAL);
            if (!ov || !cur)
                continue;
            const QString val = py_strip(ov->text());
            if (!val.isEmpty())
                cur->setText(val);
        }
    }
    emit overrides_changed();
}

void ParamOverridePanel::_select_all(bool /*_checked*/) {
    // Signals stay on here, so each row whose state really changes is reported through
    // _on_item_changed. With ten rows of which four are ticked, six changes are reported.
    for (int r = 0; r < _table->rowCount(); ++r) {
        if (QTableWidgetItem* en = _table->item(r, COL_ENABLE))
            en->setCheckState(Qt::Checked);
    }
}

void ParamOverridePanel::_deselect_all(bool /*_checked*/) {
    for (int r = 0; r < _table->rowCount(); ++r) {
        if (QTableWidgetItem* en = _table->item(r, COL_ENABLE))
            en->setCheckState(Qt::Unchecked);
    }
}

void ParamOverridePanel::_on_insert_param(bool /*_checked*/) {
    try {
        _insert_param();
    } catch (const std::exception& e) {
        // Nothing may leave a slot; the insertion itself reports its failures.
        qWarning("ParamOverridePanel: %s", e.what());
        widget_helpers::warning(this, T("param_panel.dlg.insert.title"), QString::fromUtf8(e.what()));
    }
}

void ParamOverridePanel::_insert_param() {
    if (!_xlsx_path || _xlsx_path->isEmpty())
        return;
    // The copy keeps insertion and reload on the same path even if _xlsx_path changes while the
    // dialog is open.
    const QString xlsx_path = *_xlsx_path;

    // Declared outside the dialog's block, because keyword and value below refer into it after the
    // dialog has been destroyed.
    std::optional<std::pair<QString, QString>> data;
    {
        auto dlg = std::make_unique<pallastro::InsertParamDialog>(this);
        if (widget_helpers::exec_dialog(dlg.get()) != QDialog::Accepted)
            return;
        data = dlg->result_data();
    }
    if (!data)
        return;
    const auto& [keyword, value] = *data;

    // Stays null when the insertion does not throw, and that is what the check after the handlers
    // takes as success.
    QString message;
    try {
        tolvane::insert_com_setting(xlsx_path, keyword, value);
    } catch (const support::InvalidValueError& e) {
        // The two cases are told apart by the wording of the error, so these fragments must stay
        // in step with the texts insert_com_setting raises. Another invalid-value message is shown
        // unchanged.
        const QString m = e.message();
        if (m.contains(QStringLiteral("Multiple Occurrence")) || m.contains(QStringLiteral("already exists")))
            message = T("param_panel.dlg.insert.exists", {{QStringLiteral("kw"), keyword}});
        else
            message = m;
    } catch (const support::MissingKeyError& e) {
        // A missing-key failure reads as its quoted message.
        message = support::repr_text(e.message());
    } catch (const support::Error& e) {
        message = e.message();
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    }
    if (!message.isNull()) {
        widget_helpers::warning(this, T("param_panel.dlg.insert.title"), message);
        return;
    }

    // The reload carries the user's ticks and overrides over by keyword, so inserting a parameter
    // does not discard unsaved edits. It also puts the rows in file order, and the new one is then
    // searched for by its text.
    load_params_from_excel(xlsx_path);
    for (int r = 0; r < _table->rowCount(); ++r) {
        QTableWidgetItem* var = _table->item(r, COL_VAR);
        if (var && py_strip(var->text()) == keyword) {
            _table->selectRow(r);
            _table->scrollToItem(var);
            break;
        }
    }
}

// ------------------------------------------------------------ column sizing

bool ParamOverridePanel::eventFilter(QObject* obj, QEvent* event) {
    // A resize always asks for a new distribution, while a show does so just when one was put off.
    // The event is passed on to the base class, so the viewport still handles it itself.
    if (obj == _table->viewport()) {
        if (event->type() == QEvent::Resize || (event->type() == QEvent::Show && _widths_pending))
            _distribute_column_widths();
    }
    return QWidget::eventFilter(obj, event);
}

// Shares the width left beside the first two columns among the other four in proportion to their
// present widths. With a viewport of 600 and fixed columns of 40 and 100, 460 remain; widths of
// 120, 40, 120 and 120 become 138, 46, 138 and 138.
void ParamOverridePanel::_distribute_column_widths() {
    // A table that is not on screen has no real width yet; weighing the columns
    // against it would squeeze them all to the minimum and lose their proportions.
    // It runs when the table is shown.
    if (!_table->viewport()->isVisible()) {
        _widths_pending = true;
        return;
    }
    _widths_pending = false;
    const int vw = _table->viewport()->width();
    const int fixed = _table->columnWidth(COL_ENABLE) + _table->columnWidth(COL_VAR);
    const int avail = vw - fixed;
    const int scaled[] = {COL_DESC, COL_UNIT, COL_EXCEL_VAL, COL_OVERRIDE};
    long long total = 0;
    int cur[4];
    for (int i = 0; i < 4; ++i) {
        cur[i] = _table->columnWidth(scaled[i]);
        total += cur[i];
    }
    // The sum is the divisor below, so nothing can be shared out when it is zero.
    if (total <= 0)
        return;

    // Each setColumnWidth emits sectionResized. Without this flag _on_section_resized would take
    // the change from the next column and spoil the widths still being set.
    _col_resizing = true;
    int used = 0;
    for (int i = 0; i < 3; ++i) {
        const double share = static_cast<double>(avail) * cur[i] / static_cast<double>(total);
        const int w = std::max(kMinColumnWidth, round_half_even(share));
        _table->setColumnWidth(scaled[i], w);
        used += w;
    }
    // The last column takes the remainder and not a rounded share, so rounding leaves no gap at
    // the right edge. If the minimum widths together exceed the room, the table becomes wider than
    // the viewport.
    _table->setColumnWidth(COL_OVERRIDE, std::max(kMinColumnWidth, avail - used));
    _col_resizing = false;
}

void ParamOverridePanel::_on_section_resized(int logical_index, int old_size, int new_size) {
    if (_col_resizing)
        return;
    // The check-box column is not dragged, and the last column has no right-hand neighbour to give
    // or take width.
    if (logical_index < COL_VAR || logical_index >= COL_OVERRIDE)
        return;
    const int delta = new_size - old_size;
    const int next = logical_index + 1;
    // What one column gains its right neighbour loses, which keeps the total width. Widening a
    // column from 120 to 130 takes a neighbour of 40 down to 30; widening it to 150 would leave
    // 10, so the neighbour stops at 30 and the total grows by 20.
    const int new_next = std::max(kMinColumnWidth, _table->columnWidth(next) - delta);
    _col_resizing = true;
    _table->setColumnWidth(next, new_next);
    _col_resizing = false;
}

// ------------------------------------------------------------ sorting

void ParamOverridePanel::_on_header_clicked(int logical_index) {
    // Clicks on the parameter-name header switch between sorted and file order. With f_b, A_v, c_0
    // in the file, the first click compares f_b, a_v, c_0 and shows A_v, c_0, f_b; the second
    // brings back f_b, A_v, c_0.
    if (logical_index != COL_VAR)
        return;
    if (_table->rowCount() == 0)
        return;
    std::vector<RowSnapshot> rows = _snapshot_rows();
    if (_sort_state == 0) {
        std::vector<std::pair<std::vector<char32_t>, std::size_t>> keys;
        keys.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            keys.emplace_back(sort_key(rows[i].keyword), i);
        // Light key and index pairs are sorted instead of whole snapshots. Each index occurs once,
        // so each row can be moved out of the old vector exactly once afterwards.
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<RowSnapshot> sorted;
        sorted.reserve(rows.size());
        for (const auto& k : keys)
            sorted.push_back(std::move(rows[k.second]));
        rows = std::move(sorted);
        _sort_state = 1;
    } else {
        QHash<QString, int> position;
        for (int i = 0; i < _original_order.size(); ++i)
            position.insert(_original_order.at(i), i);  // a repeated keyword keeps its last place
        // Rows with equal positions, such as repeated or unknown keywords, stay in the order they
        // have on screen.
        std::stable_sort(rows.begin(), rows.end(), [&position](const RowSnapshot& a, const RowSnapshot& b) {
            return position.value(a.keyword, kUnknownPosition) < position.value(b.keyword, kUnknownPosition);
        });
        _sort_state = 0;
    }
    _restore_rows(rows);
}

std::vector<RowSnapshot> ParamOverridePanel::_snapshot_rows() const {
    std::vector<RowSnapshot> out;
    out.reserve(static_cast<std::size_t>(_table->rowCount()));
    for (int r = 0; r < _table->rowCount(); ++r) {
        RowSnapshot snap;
        const QTableWidgetItem* en = _table->item(r, COL_ENABLE);
        snap.checked = en && en->checkState() == Qt::Checked;
        // The check box is saved separately, so cells[0] belongs to COL_VAR and cells[i] to
        // COL_VAR + i. _restore_rows uses the same offset.
        for (int c = COL_VAR; c < _table->columnCount(); ++c) {
            const QTableWidgetItem* item = _table->item(r, c);
            if (!item) {
                // A placeholder for a missing cell keeps the later cells at their right index.
                snap.cells.emplace_back(std::nullopt);
                continue;
            }
            snap.cells.emplace_back(CellSnapshot{item->text(), item->font(), item->foreground().color(),
                                                 item->background().color(), item->flags(), item->toolTip()});
        }
        const auto& var_cell = snap.cells.front();
        // Taken unstripped, because _original_order holds the keywords as they were read and the
        // lookup needs an exact match.
        snap.keyword = var_cell ? var_cell->text : QString();
        out.push_back(std::move(snap));
    }
    return out;
}

void ParamOverridePanel::_restore_rows(const std::vector<RowSnapshot>& rows_data) {
    // Sorting must not look like editing. With signals on, writing an override text would tick its
    // row again through _on_item_changed and lose a state the user had cleared.
    const QSignalBlocker block(_table);
    const int rows = std::min(static_cast<int>(rows_data.size()), _table->rowCount());
    for (int r = 0; r < rows; ++r) {
        const RowSnapshot& snap = rows_data[static_cast<std::size_t>(r)];
        // The items stay where they are and just their contents are exchanged, so the tick has to
        // be carried along with the texts or it would end up beside another parameter.
        if (QTableWidgetItem* en = _table->item(r, COL_ENABLE))
            en->setCheckState(snap.checked ? Qt::Checked : Qt::Unchecked);
        for (int c = COL_VAR; c < _table->columnCount(); ++c) {
            const std::size_t idx = static_cast<std::size_t>(c - COL_VAR);
            QTableWidgetItem* item = _table->item(r, c);
            if (idx >= snap.cells.size() || !snap.cells[idx] || !item)
                continue;
            const CellSnapshot& cell = *snap.cells[idx];
            item->setText(cell.text);
            item->setFont(cell.font);
            item->setForeground(QBrush(cell.fg));
            item->setFlags(cell.flags);
            item->setToolTip(cell.tooltip);
            // A cell without a background brush yields a default brush, whose colour is black, and
            // painting that back would fill the cell with black. So the saved colour is used just
            // for the override column, and the role is cleared in the others.
            if (c == COL_OVERRIDE)
                item->setBackground(QBrush(cell.bg));
            else
                item->setData(Qt::BackgroundRole, QVariant());
        }
    }
}

}  // namespace marrowick

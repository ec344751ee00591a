// The catalogue of engine parameters known by name, and the listing of every
// keyword of the settings sheet.

#include <QSet>


#include "core/tolvane/reading.h"
#include "core/tolvane/settings_cache.h"

namespace tolvane {

// Each entry pairs a dotted name with the keyword of the settings sheet, followed by unit,
// description and category. An empty QString marks a parameter without a unit. The keyword must
// match the sheet's text exactly, as it is the key by which a listed row finds its entry.
const std::vector<ParamDef> OVERRIDE_PARAMS_DEF = {
    {QStringLiteral("param.fb"), QStringLiteral("f_b"), QStringLiteral("GBd"), QStringLiteral("信号速率（波特率）"), QStringLiteral("信号")},
    {QStringLiteral("param.max_start_freq"), QStringLiteral("f_min"), QStringLiteral("GHz"), QStringLiteral("S参数最低起始频率"), QStringLiteral("信号")},
    {QStringLiteral("param.max_freq_step"), QStringLiteral("Delta_f"), QStringLiteral("GHz"), QStringLiteral("频率步长"), QStringLiteral("信号")},
    {QStringLiteral("param.ctle_gdc_values"), QStringLiteral("g_DC"), QStringLiteral("dB"), QStringLiteral("CTLE DC增益搜索列表"), QStringLiteral("均衡")},
    {QStringLiteral("param.CTLE_fz"), QStringLiteral("f_z"), QStringLiteral("GHz"), QStringLiteral("CTLE 零点频率"), QStringLiteral("均衡")},
    {QStringLiteral("param.CTLE_fp1"), QStringLiteral("f_p1"), QStringLiteral("GHz"), QStringLiteral("CTLE 极点1频率"), QStringLiteral("均衡")},
    {QStringLiteral("param.CTLE_fp2"), QStringLiteral("f_p2"), QStringLiteral("GHz"), QStringLiteral("CTLE 极点2频率"), QStringLiteral("均衡")},
    {QStringLiteral("param.g_DC_HP_values"), QStringLiteral("g_DC_HP"), QStringLiteral("dB"), QStringLiteral("CTF 低频AC增益列表"), QStringLiteral("均衡")},
    {QStringLiteral("param.tx_ffe_c0_min"), QStringLiteral("c(0)"), QString(), QStringLiteral("TX FFE 主游标最小值"), QStringLiteral("TX FFE")},
    {QStringLiteral("param.ndfe"), QStringLiteral("N_b"), QStringLiteral("tap"), QStringLiteral("DFE 固定抽头数"), QStringLiteral("均衡")},
    {QStringLiteral("param.sigma_RJ"), QStringLiteral("sigma_RJ"), QStringLiteral("UI"), QStringLiteral("随机抖动 RJ"), QStringLiteral("噪声")},
    {QStringLiteral("param.A_DD"), QStringLiteral("A_DD"), QStringLiteral("V²/GHz"), QStringLiteral("DD噪声功率密度"), QStringLiteral("噪声")},
    {QStringLiteral("param.eta_0"), QStringLiteral("eta_0"), QStringLiteral("V²/GHz"), QStringLiteral("噪声本底"), QStringLiteral("噪声")},
    {QStringLiteral("param.SNR_TX"), QStringLiteral("SNR_TX"), QString(), QStringLiteral("发射端信噪比"), QStringLiteral("噪声")},
    {QStringLiteral("param.R_LM"), QStringLiteral("R_LM"), QString(), QStringLiteral("电平匹配比例"), QStringLiteral("噪声")},
    {QStringLiteral("param.pass_threshold"), QStringLiteral("COM Pass threshold"), QStringLiteral("dB"), QStringLiteral("COM 通过门限"), QStringLiteral("阈值")},
    {QStringLiteral("OP.ERL"), QStringLiteral("ERL"), QStringLiteral("0/1"), QStringLiteral("启用 ERL 计算"), QStringLiteral("控制")},
    {QStringLiteral("OP.ERL_ONLY"), QStringLiteral("ERL_ONLY"), QStringLiteral("0/1"), QStringLiteral("仅计算 ERL（跳过COM）"), QStringLiteral("控制")},
    {QStringLiteral("OP.CSV_REPORT"), QStringLiteral("CSV_REPORT"), QStringLiteral("0/1"), QStringLiteral("输出 CSV 结果文件"), QStringLiteral("控制")},
    {QStringLiteral("OP.RESULT_DIR"), QStringLiteral("RESULT_DIR"), QString(), QStringLiteral("结果输出目录路径"), QStringLiteral("控制")},
    {QStringLiteral("OP.pkg_len_select"), QStringLiteral("z_p select"), QString(), QStringLiteral("运行案例选择（索引列表）"), QStringLiteral("控制")},
    {QStringLiteral("OP.RX_CALIBRATION"), QStringLiteral("RX_CALIBRATION"), QStringLiteral("0/1"), QStringLiteral("启用干扰容限校准模式"), QStringLiteral("控制")},
    {QStringLiteral("OP.sigma_bn_STEP"), QStringLiteral("Sigma BBN step"), QStringLiteral("V"), QStringLiteral("校准步长（BBN噪声步进）"), QStringLiteral("控制")},
};

namespace {
// Indexes the catalogue by keyword. The dotted name is not carried over, and if two entries shared
// a keyword, the later one would replace the earlier.
support::OrderedMap<QString, KnownParam> build_known_params() {
    support::OrderedMap<QString, KnownParam> out;
    for (const ParamDef& d : OVERRIDE_PARAMS_DEF) out.insert_or_assign(d.keyword, {d.description, d.unit, d.category});
    return out;
}
}  // namespace

// Must stay below OVERRIDE_PARAMS_DEF: objects of one source file are initialised in the order of
// their definitions, and this one is built from the other.
const support::OrderedMap<QString, KnownParam> KNOWN_PARAMS = build_known_params();

// Takes the listing from the sheet state that read_settings_sheet supplies. A null state gives an
// empty list, so a caller cannot tell a missing workbook from a sheet that lists nothing.
std::vector<ComSettingRow> read_all_com_settings(const QString& xlsx_path) {
    const std::shared_ptr<const SettingsSheetState> state = read_settings_sheet(xlsx_path);
    if (!state) return {};  // no workbook
    return state->listing();
}

// Walks the sheet row by row and, within a row, through the column pairs in their order. The
// result keeps that order and holds each keyword once.
std::vector<ComSettingRow> scan_listing(const XlsxSheet& ws) {
    std::vector<ComSettingRow> result;
    const std::vector<std::pair<int, int>> regions = scanned_pairs(ws);

    static const QString skip_prefix = QStringLiteral("Values and settings");
    // Shared by all rows and pairs, so a keyword met again in another column pair is a repeat as
    // well.
    QSet<QString> seen;
    ws.for_each_row([&](const Row& row) {
        for (const auto& [key_col, val_col] : regions) {
            // Columns count from 1 and the cells from 0: the pair (2, 3) reads cells[1] and
            // cells[2]. A row of two cells is skipped for that pair, which keeps the value access
            // below within bounds.
            if (static_cast<int>(row.cells.size()) < val_col) continue;
            const Cell& key_cell = row.cells[static_cast<std::size_t>(key_col - 1)];
            std::optional<QString> keyword = keyword_of(key_cell);
            if (!keyword || keyword->startsWith(skip_prefix)) continue;
            // The first occurrence wins; a later row with the same keyword is dropped even if its
            // value differs.
            if (seen.contains(*keyword)) continue;
            seen.insert(*keyword);
            ComSettingRow out;
            out.keyword = *keyword;
            out.value = value_text(row.cells[static_cast<std::size_t>(val_col - 1)]);
            // The key cell's row and the value column together give the place of the value cell,
            // not of the keyword.
            out.row = key_cell.row;
            out.col_val = val_col;
            // A keyword outside the catalogue is still listed, only without description, unit and
            // category.
            if (const KnownParam* k = KNOWN_PARAMS.find(*keyword)) {
                out.description = k->description;
                out.unit = k->unit;
                out.category = k->category;
            }
            result.push_back(std::move(out));
        }
        return true;
    }, last_pair_column(regions));
    return result;
}

}  // namespace tolvane

// The stand-in engine's default behaviour: what the engine does, with made-up figures.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <string>
#include <vector>

#include "core/tolvane/reading.h"
#include "tools/standin_engine/scenario.h"
#include "tools/standin_engine/standin.h"

namespace standin {

namespace {

// The selected cases as the engine reads them: "z_p select" may also stand in
// the user insert region, which the project's case reader does not look at.
std::vector<int> selected_cases(const QString& workbook, const tolvane::CaseSelection& from_fixed_regions) {
    // The first row in the user insert column that contains a number decides; a row without one is
    // passed over, and the fixed-region selection is used if none is left.
    for (const tolvane::ComSettingRow& row : tolvane::read_all_com_settings(workbook)) {
        if (row.keyword != QStringLiteral("z_p select") || row.col_val != tolvane::USER_INSERT_VAL_COL) continue;
        std::vector<int> out;
        static const QRegularExpression number(QStringLiteral("\\d+"));
        // Takes each run of digits as a case number, so "[1 3]" gives 1 and 3. Order and
        // duplicates are kept. Numbers too large for int become 0, which run_engine later skips.
        for (auto it = number.globalMatch(row.value); it.hasNext();) out.push_back(it.next().captured(0).toInt());
        if (!out.empty()) return out;
    }
    return {from_fixed_regions.begin(), from_fixed_regions.end()};
}

}  // namespace

int run_engine(const EngineCall& call, std::optional<int> max_cases) {
    write_out(std::string(BANNER) + "\n");
    if (!QFileInfo(call.workbook).isFile()) {
        write_err("Error: workbook not found: " + call.workbook.toStdString() + "\n");
        return 1;
    }
    const tolvane::SettingsMap settings = tolvane::read_com_settings(call.workbook);
    if (settings.empty()) {
        write_err("Error: no COM_Settings sheet in " + call.workbook.toStdString() + "\n");
        return 1;
    }
    const auto [total, selection] = tolvane::read_case_info(call.workbook);
    std::vector<int> cases = selected_cases(call.workbook, selection);
    // No selection at all means every case, from 1 to total.
    if (cases.empty()) {
        for (int i = 1; i <= total; ++i) cases.push_back(i);
    }
    // Only ever shortens the list: {1, 3} with a limit of 1 becomes {1}, and 0 leaves nothing to
    // run. A negative limit is ignored. Numbers outside the valid range still count towards the
    // limit, as they are dropped later.
    if (max_cases && *max_cases >= 0 && static_cast<std::size_t>(*max_cases) < cases.size())
        cases.resize(static_cast<std::size_t>(*max_cases));
    QString out_dir = QFileInfo(call.workbook).absolutePath();
    if (auto dir = tolvane::resolve_result_dir(call.workbook)) out_dir = *dir;
    QDir().mkpath(out_dir);
    write_out("Reading " + call.workbook.toStdString() + ": " + std::to_string(total) + " case(s), results to " +
              out_dir.toStdString() + "\n");
    // Removes only the last extension, so a.b.s4p gives a.b, and case 3 of thru.s4p goes to
    // thru_case3_results.csv.
    const QString stem = QFileInfo(call.thru).completeBaseName();
    for (int i : cases) {
        // An unknown case number is reported but does not change the exit code.
        if (i < 1 || i > total) {
            write_out("Warning: case " + std::to_string(i) + " is not in z_p (TX), skipped\n");
            continue;
        }
        const CaseFigures f = figures_for(call, i);
        for (const QString& line : case_output_lines(f, i, total)) write_out(line.toStdString() + "\n");
        QFile csv(QDir(out_dir).filePath(stem + QStringLiteral("_case") + QString::number(i) +
                                         QStringLiteral("_results.csv")));
        // Stops at the first file that cannot be written; results of earlier cases stay on disk.
        if (!csv.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            write_err("Error: cannot write " + csv.fileName().toStdString() + "\n");
            return 1;
        }
        csv.write(case_csv_text(f, i, call).toUtf8());
        csv.close();
    }
    return 0;
}

}  // namespace standin

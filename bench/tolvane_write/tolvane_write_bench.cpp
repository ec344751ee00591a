// Patching configuration workbooks: the shipped engine configuration, and one of
// realistic size (a settings sheet of about 180 keywords with units and
// descriptions, three data sheets; 400 kB of XML): writing a run's overrides,
// inserting a keyword, and converting inline strings. Then writing 20 values
// beside openpyxl loading the same workbook, setting the 20 cells and saving it.
// Each iteration starts from a fresh copy of the workbook (copy time excluded).

#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "bench/side_by_side.h"
#include "core/support/file_io.h"

#include "core/tolvane/package_patch.h"
#include "core/tolvane/writing.h"

namespace {

const QString kLarge = QStringLiteral(VANTREL_FIXTURES_DIR "/tolvane_write/com_config_large.xlsx");
const QString kInline = QStringLiteral(VANTREL_FIXTURES_DIR "/tolvane_write/com_config_large_inline.xlsx");
const QString kShipped =
    QStringLiteral(VANTREL_SOURCE_DIR "/resources/ExcelConfigFiles/config_com_100G_KR_53p125GBd.xlsx");

void fresh_copy(const QString& src, const QString& dst) {
    QFile::remove(dst);
    QFile::copy(src, dst);
    QFile::setPermissions(dst, QFile::ReadOwner | QFile::WriteOwner);
}

tolvane::UpdateMap run_overrides() {
    tolvane::UpdateMap m;
    m.set("f_b", "106.25");
    m.set("FFE_OPT_METHOD", "MMSE");
    for (int i = 10; i < 40; ++i) m.set(QStringLiteral("param_%1").arg(i, 3, 10, QLatin1Char('0')), i % 3 ? "0.5" : "[1 2 3]");
    return m;
}

// Twenty keywords the shipped configuration holds, numbers and texts, as a run writes them.
tolvane::UpdateMap twenty_values() {
    tolvane::UpdateMap m;
    const char* const pairs[][2] = {
        {"f_b", "106.25"},        {"f_min", "0.05"},          {"Delta_f", "0.01"},
        {"C_d", "[1.2e-4 1.2e-4]"}, {"L_s", "[0.12 0.12]"},   {"C_b", "[0.3e-4 0.3e-4]"},
        {"z_p select", "[1 2]"},  {"RESULT_DIR", "out/{date}"}, {"DISPLAY_WINDOW", "0"},
        {"CSV_REPORT", "1"},      {"RX_CALIBRATION", "0"},    {"Sigma BBN step", "5e-3"},
        {"PSDRXCAL", "0"},        {"FFE_OPT_METHOD", "MMSE"}, {"ffe_pre_tap_len", "1"},
        {"ffe_post_tap_len", "3"}, {"sigma_RJ", "0.01"},      {"A_DD", "0.02"},
        {"eta_0", "5.2e-8"},      {"COM Pass threshold", "3"},
    };
    for (const auto& [k, v] : pairs) m.set(QString::fromLatin1(k), QString::fromLatin1(v));
    return m;
}

// The parallel runner's write: backup off.
void BM_WriteTwentyValues(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath("cfg.xlsx");
    const auto updates = twenty_values();
    for (auto _ : state) {
        state.PauseTiming();
        fresh_copy(kShipped, path);
        state.ResumeTiming();
        tolvane::write_com_settings(path, updates, false);
    }
}
BENCHMARK(BM_WriteTwentyValues)->Unit(benchmark::kMillisecond);

void BM_WriteComSettings(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath("cfg.xlsx");
    const auto updates = run_overrides();
    for (auto _ : state) {
        state.PauseTiming();
        fresh_copy(kLarge, path);
        state.ResumeTiming();
        tolvane::write_com_settings(path, updates, false);
    }
}
BENCHMARK(BM_WriteComSettings)->Unit(benchmark::kMillisecond);

void BM_InsertComSetting(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath("cfg.xlsx");
    for (auto _ : state) {
        state.PauseTiming();
        fresh_copy(kLarge, path);
        state.ResumeTiming();
        tolvane::insert_com_setting(path, QStringLiteral("NEW_KEYWORD"), QStringLiteral("MMSE"), false);
    }
}
BENCHMARK(BM_InsertComSetting)->Unit(benchmark::kMillisecond);

void BM_ConvertInlineStrings(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath("cfg.xlsx");
    for (auto _ : state) {
        state.PauseTiming();
        fresh_copy(kInline, path);
        state.ResumeTiming();
        tolvane::_convert_inline_to_shared_strings(path);
    }
}
BENCHMARK(BM_ConvertInlineStrings)->Unit(benchmark::kMillisecond);

// The package alone: read every member and write the package anew.
void BM_PackageReadWrite(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath("cfg.xlsx");
    fresh_copy(kLarge, path);
    for (auto _ : state) tolvane::write_package(path, tolvane::read_package(path));
}
BENCHMARK(BM_PackageReadWrite)->Unit(benchmark::kMillisecond);

void side_by_side(const char* what, const QString& workbook, const tolvane::UpdateMap& updates) {
    QTemporaryDir dir;
    const QString path = dir.filePath("cfg.xlsx");
    const double ours = bench_side::median_time(7, [&] { tolvane::write_com_settings(path, updates, false); },
                                                [&] { fresh_copy(workbook, path); });
    std::string command = "/usr/bin/python3 '" VANTREL_SOURCE_DIR "/bench/tolvane_write/openpyxl_write.py' '" +
                          workbook.toStdString() + "' '" + dir.filePath("openpyxl.xlsx").toStdString() + "'";
    for (const auto& [k, v] : updates) command += " '" + (k + QLatin1Char('=') + v).toStdString() + "'";
    const auto theirs = bench_side::run_side(command);
    const std::string label = "writing " + std::to_string(updates.size()) + " values, " + what;
    if (!bench_side::ratio_line(label.c_str(), static_cast<double>(QFileInfo(workbook).size()) / 1e3, ours, theirs,
                                "openpyxl_write"))
        return;
    const double openpyxl = theirs.at("openpyxl_write");
    // What putting the new file on the disk costs by itself (openpyxl flushes nothing):
    // the same number of bytes replaced the same way in the same folder.
    const QByteArray bytes(static_cast<qsizetype>(QFileInfo(path).size()), 'x');
    const QString scratch = dir.filePath("flush.bin");
    const double flush = bench_side::median_time(7, [&] { support::replace_file(scratch, bytes); });
    std::printf("    of which the flushes to the disk (fsync of the file and its folder) %8.3f ms; "
                "without them ours/openpyxl %.3f\n",
                flush * 1e3, (ours - flush) / openpyxl);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nSide by side, median of 7, backup off (ours: write_com_settings; openpyxl: load, set the cells, "
                "save):\n");
    side_by_side("shipped configuration", kShipped, twenty_values());
    tolvane::UpdateMap large;
    for (int i = 10; i < 30; ++i)
        large.set(QStringLiteral("param_%1").arg(i, 3, 10, QLatin1Char('0')), i % 3 ? "0.5" : "[1 2 3]");
    side_by_side("large configuration", kLarge, large);
    return 0;
}

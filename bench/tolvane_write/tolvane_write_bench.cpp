// Patching a configuration workbook of realistic size (a settings sheet of about
// 180 keywords with units and descriptions, three data sheets; 400 kB of XML):
// writing a run's overrides, inserting a keyword, and converting inline strings.
// Each iteration starts from a fresh copy of the workbook (copy time excluded).

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include "core/tolvane/package_patch.h"
#include "core/tolvane/writing.h"

namespace {

const QString kLarge = QStringLiteral(VANTREL_FIXTURES_DIR "/tolvane_write/com_config_large.xlsx");
const QString kInline = QStringLiteral(VANTREL_FIXTURES_DIR "/tolvane_write/com_config_large_inline.xlsx");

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

}  // namespace

BENCHMARK_MAIN();

// Reading a settings workbook of the size of a real engine configuration: a few
// hundred keywords over the four regions, with descriptions, in shared strings
// as spreadsheet programs save them.

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include "core/tolvane/reading.h"
#include "tests/core/tolvane/read_workbook_builder.h"

namespace {

struct Workbook {
    QTemporaryDir dir;
    QString path;
    explicit Workbook(int keywords) {
        using tolvane_test::SheetXml;
        SheetXml s;
        std::vector<std::string> sst;
        auto shared = [&](const std::string& ref, const std::string& text) {
            s.raw(ref, "<c r=\"" + ref + "\" s=\"1\" t=\"s\"><v>" + std::to_string(sst.size()) + "</v></c>");
            sst.push_back("<si><t xml:space=\"preserve\">" + text + "</t></si>");
        };
        const int key_cols[] = {1, 6, 10, 15};
        for (int i = 0; i < keywords; ++i) {
            const int row = 2 + i / 4;
            const int kc = key_cols[i % 4];
            shared(SheetXml::ref_of(row, kc), "keyword_" + std::to_string(i));
            if (i % 3 == 0) shared(SheetXml::ref_of(row, kc + 1), "[1 2 3; 4 5 6]");
            else s.num(SheetXml::ref_of(row, kc + 1), std::to_string(i) + ".125");
            shared(SheetXml::ref_of(row, kc + 2), "unit");
            shared(SheetXml::ref_of(row, kc + 3), "a description of keyword " + std::to_string(i));
        }
        s.kv("A1", "f_b", "53.125").kv("F1", "Port Order", "[1 3 2 4]").kv("J1", "z_p (TX)", "[12 30; 1 1]");
        path = dir.filePath(QStringLiteral("bench.xlsx"));
        tolvane_test::write_workbook(path, {{"COM_Settings", s}}, sst);
    }
};

void BM_read_com_settings(benchmark::State& state) {
    Workbook wb(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tolvane::read_com_settings(wb.path));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_read_com_settings)->Arg(100)->Arg(400)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_read_all_com_settings(benchmark::State& state) {
    Workbook wb(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tolvane::read_all_com_settings(wb.path));
}
BENCHMARK(BM_read_all_com_settings)->Arg(400)->Unit(benchmark::kMillisecond);

// What the host does when a workbook is chosen: case info, port order, result folder.
void BM_choose_workbook(benchmark::State& state) {
    Workbook wb(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(tolvane::read_case_info(wb.path));
        benchmark::DoNotOptimize(tolvane::read_port_order(wb.path));
        benchmark::DoNotOptimize(tolvane::resolve_result_dir(wb.path));
        benchmark::DoNotOptimize(tolvane::detect_psdrxcal_trigger(wb.path, true));
    }
}
BENCHMARK(BM_choose_workbook)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_fixture_libreoffice(benchmark::State& state) {
    const QString p = tolvane_test::fixture("com_settings_libreoffice.xlsx");
    for (auto _ : state) benchmark::DoNotOptimize(tolvane::read_com_settings(p));
}
BENCHMARK(BM_fixture_libreoffice)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

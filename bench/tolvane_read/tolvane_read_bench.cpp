// Reading settings workbooks: the shipped engine configuration, a synthetic one
// of a few hundred keywords over the four regions (with descriptions, in shared
// strings as spreadsheet programs save them), and one whose declared extent
// runs to the last column a sheet can have. Then choosing a workbook (every
// reading the host runs) beside openpyxl loading it and doing the same readings.
//
// Each timed read starts from a workbook the process has not read in its
// current state (another version of it is put in place first, outside the
// time), so that the figures include parsing the package.
//
// Last, the memory that stays with the process after reading sixteen different
// large workbooks (what the readers keep between calls).

#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <zip.h>

#include <unistd.h>

#include <fstream>
#include <random>

#include "bench/side_by_side.h"
#include "core/tolvane/reading.h"
#include "tests/core/tolvane/read_workbook_builder.h"

namespace {

const QString kShipped = QStringLiteral(VANTREL_SOURCE_DIR "/resources/ExcelConfigFiles/config_com_100G_KR_53p125GBd.xlsx");

// Puts one of two versions of the file in its place in turn; they differ only
// in the archive's comment, so that each reading meets contents it has not read
// just before.
class Alternate {
public:
    explicit Alternate(const QString& path) : path_(path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        versions_[0] = f.readAll();
        const QString other = path + QStringLiteral(".other");
        QFile::copy(path, other);
        int err = 0;
        zip_t* z = zip_open(QFile::encodeName(other).constData(), 0, &err);
        zip_set_archive_comment(z, "other", 5);
        zip_close(z);
        QFile g(other);
        g.open(QIODevice::ReadOnly);
        versions_[1] = g.readAll();
    }
    void next() {
        QFile f(path_);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(versions_[++turn_ % 2]);
    }

private:
    QString path_;
    QByteArray versions_[2];
    unsigned turn_ = 0;
};

struct Workbook {
    QTemporaryDir dir;
    QString path;
    // `keywords` keyword rows; `extent` the declared extent ("" for the cells' own).
    explicit Workbook(int keywords, const std::string& extent = {}) {
        using tolvane_test::SheetXml;
        SheetXml s;
        std::vector<std::string> sst;
        auto shared = [&](const std::string& ref, const std::string& text) {
            s.raw(ref, "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(sst.size()) + "</v></c>");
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
        if (!extent.empty()) s.dimension(extent);
        path = dir.filePath(QStringLiteral("bench.xlsx"));
        tolvane_test::write_workbook(path, {{"COM_Settings", s}}, sst);
    }
    explicit Workbook(const QString& copy_of) {
        path = dir.filePath(QStringLiteral("config.xlsx"));
        QFile::copy(copy_of, path);
    }
};

// What the host reads when a workbook is chosen: the calibration hint of the
// files panel, then the files road and the result view's road.
void choose(const QString& path) {
    benchmark::DoNotOptimize(tolvane::detect_psdrxcal_trigger(path, true));
    benchmark::DoNotOptimize(tolvane::read_case_info(path));
    benchmark::DoNotOptimize(tolvane::read_port_order(path));
    benchmark::DoNotOptimize(tolvane::get_result_dir(path));
    benchmark::DoNotOptimize(tolvane::read_com_settings(path));
    benchmark::DoNotOptimize(tolvane::read_all_com_settings(path));
    benchmark::DoNotOptimize(tolvane::read_port_order(path));
    benchmark::DoNotOptimize(tolvane::read_com_settings(path));
}

// Times `read` on the workbook, each time in a version that was not read just before.
template <class Read>
void each_fresh(benchmark::State& state, const QString& path, Read read) {
    Alternate versions(path);
    for (auto _ : state) {
        state.PauseTiming();
        versions.next();
        state.ResumeTiming();
        read();
    }
}

void BM_read_com_settings(benchmark::State& state) {
    Workbook wb(static_cast<int>(state.range(0)));
    each_fresh(state, wb.path, [&] { benchmark::DoNotOptimize(tolvane::read_com_settings(wb.path)); });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_read_com_settings)->Arg(100)->Arg(400)->Arg(2000)->Unit(benchmark::kMillisecond);

// The same workbook again, unchanged since the last reading.
void BM_read_com_settings_unchanged(benchmark::State& state) {
    Workbook wb(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tolvane::read_com_settings(wb.path));
}
BENCHMARK(BM_read_com_settings_unchanged)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_read_all_com_settings(benchmark::State& state) {
    Workbook wb(static_cast<int>(state.range(0)));
    each_fresh(state, wb.path, [&] { benchmark::DoNotOptimize(tolvane::read_all_com_settings(wb.path)); });
}
BENCHMARK(BM_read_all_com_settings)->Arg(400)->Unit(benchmark::kMillisecond);

// 2,040 keyword rows of the same cells, the declared extent ending at column R
// (what the cells use), at XFD (16,384 columns, the last a sheet can have), or
// at BDWGM (999,999 columns: refused as damage): the time follows the cells.
void BM_declared_extent(benchmark::State& state) {
    const char* const extents[] = {"A1:R2041", "A1:XFD2041", "A1:BDWGM2041"};
    const char* extent = extents[state.range(0)];
    Workbook wb(8160, extent);
    each_fresh(state, wb.path, [&] {
        try {
            benchmark::DoNotOptimize(tolvane::read_all_com_settings(wb.path));
        } catch (const tolvane::XlsxError&) {
            // a damaged sheet: the reader says so
        }
    });
    state.SetLabel(extent);
}
BENCHMARK(BM_declared_extent)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// A sheet of three keyword rows and 100,000 empty rows that declares A1:XFD100001:
// the check run when a workbook is chosen beside read_com_settings on it.
void BM_far_extent_check(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tall.xlsx"));
    {
        tolvane_test::SheetXml s;
        s.kv("A1", "f_b", "53.125").kv("F1", "Port Order", "[1 3 2 4]").kv("J1", "z_p (TX)", "[12 30; 1 1]");
        for (int r = 2; r <= 100001; ++r) s.raw("A" + std::to_string(r), "");
        s.dimension("A1:XFD100001");
        tolvane_test::write_settings(path, s);
    }
    const bool check = state.range(0) != 0;
    each_fresh(state, path, [&] {
        if (check) benchmark::DoNotOptimize(tolvane::workbook_problem(path));
        else benchmark::DoNotOptimize(tolvane::read_com_settings(path));
    });
    state.SetLabel(check ? "workbook_problem" : "read_com_settings");
}
BENCHMARK(BM_far_extent_check)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_choose_workbook(benchmark::State& state) {
    Workbook synthetic(400);
    Workbook shipped(kShipped);
    const QString& path = state.range(0) ? synthetic.path : shipped.path;
    each_fresh(state, path, [&] { choose(path); });
    state.SetLabel(state.range(0) ? "400 keywords" : "shipped configuration");
}
BENCHMARK(BM_choose_workbook)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void side_by_side(const char* what, const QString& path) {
    Alternate versions(path);
    const double ours = bench_side::median_time(7, [&] { choose(path); }, [&] { versions.next(); });
    const auto theirs = bench_side::run_side("/usr/bin/python3 '" VANTREL_SOURCE_DIR
                                             "/bench/tolvane_read/openpyxl_choose.py' '" +
                                             path.toStdString() + "'");
    bench_side::ratio_line(("choosing a workbook, " + std::string(what)).c_str(),
                           static_cast<double>(QFileInfo(path).size()) / 1e3, ours, theirs, "openpyxl_choose");
}

// The resident set of the process, in bytes.
double resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// The shipped workbook with `padding` bytes of noise stored in a media member,
// as a workbook with embedded pictures has them.
void padded_copy(const QString& path, qsizetype padding, unsigned seed) {
    QFile::remove(path);
    QFile::copy(kShipped, path);
    QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    std::mt19937 noise(seed);
    std::vector<char> pad(static_cast<std::size_t>(padding));
    for (char& b : pad) b = static_cast<char>(noise());
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), 0, &err);
    zip_source_t* src = zip_source_buffer(z, pad.data(), pad.size(), 0);
    const zip_int64_t index = zip_file_add(z, "xl/media/image1.png", src, ZIP_FL_OVERWRITE);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    zip_close(z);
}

void memory_kept() {
    constexpr int kBooks = 16;
    constexpr qsizetype kPadding = 7'700'000;
    QTemporaryDir dir;
    std::vector<QString> paths;
    for (int i = 0; i < kBooks; ++i) {
        paths.push_back(dir.filePath(QStringLiteral("large%1.xlsx").arg(i)));
        padded_copy(paths.back(), kPadding, static_cast<unsigned>(i));
    }
    const double before = resident_bytes();
    for (const QString& path : paths) benchmark::DoNotOptimize(tolvane::read_com_settings(path));
    std::printf("\nmemory kept after reading %d different %.1f MB workbooks: %.1f MB\n", kBooks,
                static_cast<double>(QFileInfo(paths.front()).size()) / 1e6, (resident_bytes() - before) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nSide by side, median of 7 (ours: every reading the host runs; openpyxl: one load and the same "
                "readings):\n");
    Workbook shipped(kShipped);
    side_by_side("shipped configuration", shipped.path);
    Workbook synthetic(400);
    side_by_side("400 keywords", synthetic.path);
    memory_kept();
    return 0;
}

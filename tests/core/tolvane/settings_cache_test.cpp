// The readers keep what they read of a workbook while its file holds the same
// bytes: a change of any kind, by this process or another, is seen at the next
// reading, also one that keeps the size and lands within the same clock tick,
// and readers on several threads beside a writer see one whole state or the next.

#include <gtest/gtest.h>

#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "core/tolvane/reading.h"
#include "core/tolvane/settings_cache.h"
#include "core/tolvane/writing.h"
#include "tests/core/tolvane/writing_test_support.h"

using namespace writing_test;

namespace {

QString text_cell(const QString& ref, const QString& text) {
    return QStringLiteral(R"(<c r="%1" t="inlineStr"><is><t>%2</t></is></c>)").arg(ref, text);
}

// A workbook whose f_b holds `fb` (a number cell) and whose Port Order is a text.
// The members are stored uncompressed, so that two values of one length give
// files of one size; `padding` bytes of noise in a media member make it large.
QString make(const QString& path, const QString& fb, qsizetype padding = 0) {
    Book book{sheet_xml(QStringLiteral("<row r=\"1\">") + text_cell("A1", "f_b") +
                        QStringLiteral(R"(<c r="B1"><v>%1</v></c></row>)").arg(fb) + "<row r=\"2\">" +
                        text_cell("A2", "Port Order") + text_cell("B2", "[1 3 2 4]") + "</row>"),
              sst_xml({})};
    if (padding > 0) {
        std::mt19937 noise(static_cast<unsigned>(qHash(path)));
        QByteArray pad(padding, Qt::Uninitialized);
        for (char& b : pad) b = static_cast<char>(noise());
        book.extra.push_back({QStringLiteral("xl/media/image1.png"), pad});
    }
    std::vector<Member> members = book.members();
    for (Member& m : members) m.stored = true;
    make_zip(path, members);
    return path;
}

void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

TEST(SettingsCache, EveryChangeOfTheFileIsSeen) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cfg.xlsx"));
    const QByteArray a = file_bytes(make(dir.filePath("a.xlsx"), "53.125"));
    const QByteArray b = file_bytes(make(dir.filePath("b.xlsx"), "26.562"));
    ASSERT_EQ(a.size(), b.size());  // the same size, other bytes

    // Rewritten in place, back and forth, faster than the file times move.
    for (int i = 0; i < 6; ++i) {
        put(path, i % 2 ? b : a);
        EXPECT_EQ(tolvane::get_baud_rate_ghz(path), i % 2 ? 26.562 : 53.125) << i;
        EXPECT_EQ(tolvane::read_all_com_settings(path).front().value, i % 2 ? "26.562" : "53.125");
    }
    // This process's own write, and a file that goes away or stops being a workbook.
    tolvane::write_com_settings(path, {{QStringLiteral("f_b"), QStringLiteral("106.25")}}, false);
    EXPECT_EQ(tolvane::get_baud_rate_ghz(path), 106.25);
    put(path, "no workbook");
    EXPECT_TRUE(tolvane::read_com_settings(path).empty());
    QFile::remove(path);
    EXPECT_TRUE(tolvane::read_all_com_settings(path).empty());
    put(path, a);
    EXPECT_EQ(tolvane::get_baud_rate_ghz(path), 53.125);
}

TEST(SettingsCache, LargeWorkbooksKeepTheTotalUnderTheBound) {
    QTemporaryDir dir;
    constexpr qsizetype kLarge = 7 << 20;  // five of them are more than the bound
    const qsizetype bound = tolvane::SETTINGS_CACHE_MAX_BYTES;
    std::vector<QString> paths;
    std::vector<std::shared_ptr<const tolvane::SettingsSheetState>> states;
    for (int i = 0; i < 8; ++i) {
        paths.push_back(make(dir.filePath(QStringLiteral("large%1.xlsx").arg(i)), QString::number(i + 1), kLarge));
        EXPECT_EQ(tolvane::get_baud_rate_ghz(paths.back()), i + 1.0);
        states.push_back(tolvane::read_settings_sheet(paths.back()));
        EXPECT_LE(tolvane::settings_cache_bytes(), bound) << i;
        EXPECT_GE(tolvane::settings_cache_bytes(), kLarge);  // the one just read is kept
    }
    // The four read last fill the bound and are served again as they were; the
    // older ones were let go, least recently used first.
    for (int i = 7; i >= 0; --i) EXPECT_EQ(tolvane::read_settings_sheet(paths[i]) == states[i], i >= 4) << i;

    // A change of a kept workbook is still seen.
    const QString last = paths.back();
    const auto state = tolvane::read_settings_sheet(last);
    ASSERT_NE(state, nullptr);
    const QByteArray b = file_bytes(make(dir.filePath("b.xlsx"), "9", kLarge));
    put(last, b);
    EXPECT_NE(tolvane::read_settings_sheet(last), state);
    EXPECT_EQ(tolvane::get_baud_rate_ghz(last), 9.0);
    EXPECT_LE(tolvane::settings_cache_bytes(), bound);

    // A workbook larger than the whole bound is read each time and never kept.
    const QString huge = make(dir.filePath(QStringLiteral("huge.xlsx")), "42", bound + 1);
    const qsizetype before = tolvane::settings_cache_bytes();
    const auto first = tolvane::read_settings_sheet(huge);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->settings().value(QStringLiteral("f_b"), QString()), QStringLiteral("42"));
    EXPECT_NE(tolvane::read_settings_sheet(huge), first);
    EXPECT_EQ(tolvane::settings_cache_bytes(), before);
    for (const QString& path : {last, huge}) tolvane::forget_settings_sheet(path);
}

TEST(SettingsCache, ReadersOnThreadsBesideAWriter) {
    QTemporaryDir dir;
    const QString path = make(dir.filePath(QStringLiteral("cfg.xlsx")), "1");
    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!done) {
                const tolvane::SettingsMap s = tolvane::read_com_settings(path);
                // Each reading sees one whole written state: both keywords, a value written by the writer.
                const QString fb = s.value(QStringLiteral("f_b"), QString());
                if (s.size() != 2 || s.value(QStringLiteral("Port Order"), QString()) != QLatin1String("[1 3 2 4]") ||
                    !(fb == QLatin1String("1") || fb.endsWith(QLatin1String(".0"))))
                    ++bad;
                ++reads;
            }
        });
    }
    for (int i = 2; i <= 40; ++i)
        tolvane::write_com_settings(path, {{QStringLiteral("f_b"), QString::number(i)}}, false);
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(bad, 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(tolvane::read_com_settings(path).value(QStringLiteral("f_b"), QString()), QStringLiteral("40.0"));
}

}  // namespace

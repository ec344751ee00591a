// The analyser sweep plan of a workbook.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "core/tolvane/reading.h"
#include "tests/core/tolvane/read_workbook_builder.h"

using namespace tolvane;
using tolvane_test::SheetXml;

namespace {

// Checks the sweep plan derived from a workbook: start and stop frequency, number of points, rate
// hint, port pairs and fixed analyser values. The helper writes the given keywords into columns A
// and B from row 2 on and returns the path, which is then read back through read_com_sweep_params.
// Calls that use the same file name replace the earlier workbook, so each plan is read before the
// next one is written.
class SweepPlanTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString workbook(const std::vector<std::pair<std::string, std::string>>& kvs, const char* name = "plan.xlsx") {
        SheetXml s;
        s.text("A1", "Values and settings");
        int row = 2;
        for (const auto& [k, v] : kvs) s.kv("A" + std::to_string(row++), k, v);
        const QString p = dir.filePath(QString::fromUtf8(name));
        tolvane_test::write_settings(p, s);
        return p;
    }
};

TEST_F(SweepPlanTest, FrequenciesAndPoints) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> kvs;
        std::optional<double> vmin, vmax;
        double start, stop;
        int points;
        bool clipped;
    };
    // The stop is 1.5 times f_b, and the count is the whole steps of Delta_f between start and
    // stop, plus one. For 53.125 GHz and the default step of 10 MHz, (79687.5 - 10) / 10 = 7967.75
    // gives 7967 + 1 = 7968. The count is then held between 801 and 10001: 106.25 GHz would need
    // 15937 points, 2 GHz only 300. A Delta_f of zero or below gives 2001 points instead, while an
    // unreadable one falls back to the default step.
    const std::vector<Case> cases = {
        {"f_b 53.125, defaults", {{"f_b", "53.125"}}, {}, {}, 1e7, 79687500000.0, 7968, false},
        {"f_b 106.25: count cut to 10001", {{"f_b", "106.25"}}, {}, {}, 1e7, 159375000000.0, 10001, false},
        {"clipped to the analyser maximum", {{"f_b", "106.25"}}, {}, 6.7e10, 1e7, 6.7e10, 6700, true},
        {"a maximum equal to the stop is no clip", {{"f_b", "2"}}, {}, 3e9, 1e7, 3e9, 801, false},
        {"f_b 2: count raised to 801", {{"f_b", "2"}}, {}, {}, 1e7, 3e9, 801, false},
        {"Delta_f 0: 2001 points", {{"f_b", "53.125"}, {"Delta_f", "0"}}, {}, {}, 1e7, 79687500000.0, 2001, false},
        {"Delta_f negative: 2001 points", {{"f_b", "53.125"}, {"Delta_f", "-1"}}, {}, {}, 1e7, 79687500000.0, 2001,
         false},
        {"Delta_f abc: the default", {{"f_b", "53.125"}, {"Delta_f", "abc"}}, {}, {}, 1e7, 79687500000.0, 7968, false},
        {"Delta_f empty: the default", {{"f_b", "53.125"}, {"Delta_f", ""}}, {}, {}, 1e7, 79687500000.0, 7968, false},
        {"f_min below the floor", {{"f_b", "53.125"}, {"f_min", "0.005"}}, {}, {}, 5e6, 79687500000.0, 7969, false},
        {"f_min 0: the floor", {{"f_b", "53.125"}, {"f_min", "0"}}, {}, {}, 1e7, 79687500000.0, 7968, false},
        {"analyser minimum above f_min", {{"f_b", "53.125"}, {"f_min", "0.05"}}, 3e8, {}, 5e7, 79687500000.0, 7964,
         false},
        {"analyser minimum below 10 MHz", {{"f_b", "53.125"}}, 1e6, {}, 1e7, 79687500000.0, 7968, false},
        {"Delta_f 0.1 GHz", {{"f_b", "53.125"}, {"Delta_f", " 0.1 "}}, {}, {}, 1e7, 79687500000.0, 801, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<SweepPlan> plan = read_com_sweep_params(workbook(c.kvs), c.vmin, c.vmax);
        // Stops the test before a missing plan is dereferenced below.
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(plan->start_hz, c.start);
        EXPECT_EQ(plan->stop_hz, c.stop);
        EXPECT_EQ(plan->points, c.points);
        EXPECT_EQ(plan->stop_clipped, c.clipped);
    }
}

TEST_F(SweepPlanTest, NoPlanWithoutAPositiveRate) {
    // The first two are valid numbers, but a stop frequency needs a rate above zero; the rest give
    // no rate at all.
    for (const char* fb : {"0", "-1", "abc", "", "inf", "nan"})
        EXPECT_EQ(read_com_sweep_params(workbook({{"f_b", fb}})), std::nullopt) << fb;
    EXPECT_EQ(read_com_sweep_params(workbook({{"f_min", "0.05"}})), std::nullopt);
    SheetXml other;
    other.kv("A1", "f_b", "53.125");
    const QString p = dir.filePath(QStringLiteral("other.xlsx"));
    // The rate itself is valid here; the plan is refused because the sheet has another name.
    tolvane_test::write_workbook(p, {{"Sheet1", other}});
    EXPECT_EQ(read_com_sweep_params(p), std::nullopt);
}

TEST_F(SweepPlanTest, ConstantsHintAndPorts) {
    // The settings are the same each time, so the hint can only come from the file name. It is
    // given in upper case, and "2120" without a G still yields 212G.
    const std::vector<std::pair<const char*, const char*>> names = {
        {"ch_212G_long.xlsx", "212G"}, {"kr4_100G.xlsx", "100G"}, {"link_2120.xlsx", "212G"},
        {"a_112g_b.xlsx", "112G"},     {"x50G.y.xlsx", "50G"},    {"plain.xlsx", "unknown"},
        {"120G.xlsx", "120G"},         {"c.212g.xlsx", "212G"},
    };
    for (const auto& [name, hint] : names) {
        const auto plan = read_com_sweep_params(workbook({{"f_b", "53.125"}}, name));
        ASSERT_TRUE(plan.has_value()) << name;
        EXPECT_EQ(plan->rate_hint, QString::fromLatin1(hint)) << name;
    }

    const auto plan = read_com_sweep_params(workbook({{"f_b", "53.125"}, {"Port Order", "[1 3 2 4]"}}));
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->ifbw_hz, 300.0);
    EXPECT_EQ(plan->averages, 4);
    EXPECT_EQ(plan->f_b_ghz, 53.125);
    EXPECT_EQ(plan->param, QStringLiteral("SDD21"));
    EXPECT_EQ(plan->format, QStringLiteral("MLOG"));
    EXPECT_EQ(plan->source_power_dbm, -5.0);
    EXPECT_FALSE(plan->smoothing);
    EXPECT_EQ(plan->sweep_type, QStringLiteral("LIN"));
    // The first two entries of the port order form logical port 1 and the last two logical port 2,
    // so [1 3 2 4] pairs 1 with 3 and 2 with 4.
    EXPECT_EQ(plan->logical_port1, (std::array<int, 2>{1, 3}));
    EXPECT_EQ(plan->logical_port2, (std::array<int, 2>{2, 4}));

    // Three numbers are no valid port order, so the default 1 2 3 4 applies and the pairs become
    // {1, 2} and {3, 4}; the plan itself is still made.
    const auto fallback = read_com_sweep_params(workbook({{"f_b", "53.125"}, {"Port Order", "[1 3 2]"}}));
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->logical_port1, (std::array<int, 2>{1, 2}));
    EXPECT_EQ(fallback->logical_port2, (std::array<int, 2>{3, 4}));
}

TEST(SweepPlanFixtures, BothWorkbooks) {
    for (const char* name : {"com_settings_libreoffice.xlsx", "com_settings_openpyxl.xlsx"}) {
        const auto plan = read_com_sweep_params(tolvane_test::fixture(name));
        ASSERT_TRUE(plan.has_value()) << name;
        EXPECT_EQ(plan->f_b_ghz, 106.25);  // the value read last
        EXPECT_EQ(plan->stop_hz, 159375000000.0);
        // With f_min 0.05 and Delta_f 0.01 the span would need (159375 - 50) / 10 = 15932.5, so
        // 15933 points, and is cut to the upper limit.
        EXPECT_EQ(plan->points, 10001);
        EXPECT_EQ(plan->rate_hint, QStringLiteral("unknown"));
        EXPECT_EQ(plan->logical_port1, (std::array<int, 2>{1, 3}));
    }
}

}  // namespace

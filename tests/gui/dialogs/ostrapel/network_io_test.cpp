#include "gui/dialogs/ostrapel/network_io.h"

#include "core/support/errors.h"
#include "tests/core/network/oracle.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(FormatFreq, UnitChosenOnTheExactValue) {
    const std::vector<std::pair<double, const char*>> cases = {
        {1e9, "1 GHz"},        {2.5e9, "2.5 GHz"},     {26.5625e9, "26.56 GHz"}, {999.96e6, "1000 MHz"},
        {1234567, "1.235 MHz"}, {10e3, "10 kHz"},      {999.5, "999.5 Hz"},      {0, "0 Hz"},
        {1.23456e13, "1.235e+04 GHz"},
    };
    for (const auto& [hz, text] : cases) EXPECT_EQ(ostrapel::format_freq(hz).toStdString(), text) << hz;
}

TEST(NetworkFiles, LoadSaveAndInfo) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("nope/../absent.s2p");
    try {
        ostrapel::load_network(missing);
        ADD_FAILURE() << "no error";
    } catch (const support::FileNotFoundError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("File not found: ") + missing);
    }

    const network::Network n = oracle::random_network(4, oracle::grid(1e7, 2e10, 201), 1);
    const QString target = dir.filePath("new/deeper/result.s4p");
    ostrapel::save_network(n, target);
    EXPECT_TRUE(QFileInfo(target).isFile());
    const network::Network back = ostrapel::load_network(target);
    EXPECT_EQ(back.s, n.s);

    const auto info = ostrapel::get_network_info(back);
    EXPECT_EQ(info.keys(), (std::vector<QString>{"n_ports", "n_freqs", "freq_start", "freq_stop"}));
    EXPECT_EQ(info.at("n_ports").toInt(), 4);
    EXPECT_EQ(info.at("n_freqs").toLongLong(), 201);
    EXPECT_EQ(info.at("freq_start").toDouble(), 1e7);
    EXPECT_EQ(info.at("freq_stop").toDouble(), 2e10);
}

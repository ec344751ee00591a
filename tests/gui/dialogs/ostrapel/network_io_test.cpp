/*
 * Checks the frequency text and the file helpers for networks, mostly by writing to a temporary
 * directory and reading the result back. Networks from the test oracle are saved, loaded again and
 * compared for exact equality, so the written numbers must carry enough digits to restore each
 * double. Each file test owns its directory, which goes away with everything in it at the end of
 * the test.
 */
#include "gui/dialogs/ostrapel/network_io.h"

#include "core/support/errors.h"
#include "tests/core/network/oracle.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(FormatFreq, UnitChosenOnTheExactValue) {
    // The number is rounded to four significant digits after the unit is picked. 999.96e6 lies
    // below 1e9, so it stays in MHz although it prints as 1000; 1.23456e13 is 12345.6 GHz, which
    // needs the exponent form 1.235e+04.
    const std::vector<std::pair<double, const char*>> cases = {
        {1e9, "1 GHz"},        {2.5e9, "2.5 GHz"},     {26.5625e9, "26.56 GHz"}, {999.96e6, "1000 MHz"},
        {1234567, "1.235 MHz"}, {10e3, "10 kHz"},      {999.5, "999.5 Hz"},      {0, "0 Hz"},
        {1.23456e13, "1.235e+04 GHz"},
    };
    for (const auto& [hz, text] : cases) EXPECT_EQ(ostrapel::format_freq(hz).toStdString(), text) << hz;
}

TEST(NetworkFiles, LoadSaveAndInfo) {
    QTemporaryDir dir;
    // The detour through nope/.. stays in the string, so the check below shows that the message
    // quotes the path as it was passed, not a tidied form.
    const QString missing = dir.filePath("nope/../absent.s2p");
    try {
        ostrapel::load_network(missing);
        ADD_FAILURE() << "no error";
    } catch (const support::FileNotFoundError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("File not found: ") + missing);
    }

    const network::Network n = oracle::random_network(4, oracle::grid(1e7, 2e10, 201), 1);
    // Neither new nor deeper exists yet, so saving has to create both folders first.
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

// Comment lines go at the head of the file; a network the writer refuses
// leaves the file that was there as it was.
TEST(NetworkFiles, SaveWithCommentLines) {
    QTemporaryDir dir;
    const QString target = dir.filePath("block.s2p");
    network::Network n = oracle::random_network(2, oracle::grid(1e9, 2e9, 3), 2);
    ostrapel::save_network(n, target, {"first note", "second note"});
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The same QFile object is opened again further down, and open() fails on a file that is still
    // open.
    file.close();
    EXPECT_TRUE(text.startsWith("! first note\n! second note\n")) << text.left(80).toStdString();
    EXPECT_EQ(ostrapel::load_network(target).s, n.s);

    // Only the second of three frequency points is spoiled, so a check of the first point alone
    // would let this network through.
    n.s(1, 0, 0) = network::Complex(NAN, 0);
    EXPECT_THROW(ostrapel::save_network(n, target, {"note"}), support::InvalidValueError);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), text);
}

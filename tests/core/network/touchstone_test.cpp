/*
 * Pins the Touchstone reader and writer from three sides: fixtures and inline texts fix what a
 * file must read as or be refused with, round trips show that S values and frequencies survive
 * writing exactly, and scikit-rf acts as an outside reference in both directions. The tables pair
 * an input with a check or with the complete error text, so rewording a message in the reader or
 * writer means changing its row here too. Generated files live in temporary directories that
 * vanish with the test, and a file's name matters as much as its text because the extension gives
 * the port count.
 */
#include "core/network/touchstone.h"

#include "core/support/errors.h"
#include "core/support/pyformat.h"
#include "tests/core/network/oracle.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using network::Complex;
using network::Network;

namespace {

// The fixtures directory macro has to be a string literal, as it is joined with the next literal
// at compile time.
QString fixture(const char* name) { return QStringLiteral(VANTREL_FIXTURES_DIR "/network/") + QLatin1String(name); }

Complex polar_deg(double mag, double deg) { return std::polar(mag, deg * M_PI / 180.0); }

// The tolerance is absolute and suits values of about 1 or less. A NaN on either side fails,
// because the comparison with tol is then false.
void expect_near(Complex a, Complex b, double tol = 1e-15) { EXPECT_LT(std::abs(a - b), tol) << a << " vs " << b; }

// The QFile closes when the function returns, so the text is flushed before the caller reads the
// path. A plain string converts up to its terminating zero, which makes "" an empty file.
QString write_text(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return path;
}

}  // namespace

// Each fixture shows one reading rule; the checks name what the rule must give.
TEST(TouchstoneRead, FixturesCoverTheReadingRules) {
    struct Case {
        const char* file;
        std::function<void(const Network&)> check;
    };
    const std::vector<Case> cases = {
        {"options_any_order.s1p",
         [](const Network& n) {  // MHz, RI, R 75 from "# r 75 ri mhz s"; the second option line ignored
             // A failed ASSERT leaves just this lambda. It guards the indexing below, and the loop
             // then goes on with the next fixture.
             ASSERT_EQ(n.n_freqs(), 2);
             EXPECT_EQ(n.f()[0], 100e6);
             EXPECT_EQ(n.f()[1], 250.5e6);
             expect_near(n.s(0, 0, 0), Complex(0.25, -0.5));
             expect_near(n.s(1, 0, 0), Complex(-0.125, 0.75));
             // z0 is indexed by point and port, so looking at point 1 shows that the single R
             // value was spread over the points.
             EXPECT_EQ((*n.z0)(1, 0), Complex(75, 0));
         }},
        {"option_defaults.s1p",
         [](const Network& n) {  // "#" alone: GHz, MA, R 50
             EXPECT_EQ(n.f()[1], 2e9);
             expect_near(n.s(0, 0, 0), polar_deg(0.5, 90));
             expect_near(n.s(1, 0, 0), polar_deg(0.25, -180));
             EXPECT_EQ((*n.z0)(0, 0), Complex(50, 0));
         }},
        {"no_option_line.s1p", [](const Network& n) { EXPECT_EQ(n.f()[0], 1e9); expect_near(n.s(0, 0, 0), polar_deg(0.5, 90)); }},
        {"two_port_order_db.s2p",
         [](const Network& n) {  // S11 S21 S12 S22 in dB/angle, kHz
             EXPECT_EQ(n.f()[0], 1e3);
             expect_near(n.s(0, 0, 0), Complex(1, 0));
             // Indices are point, row, column, so this is S21, the second pair in the file. A
             // magnitude of 0.5 is about -6.0206 dB, which a file can carry only rounded, hence
             // the wider tolerance. The neighbours are exact in dB: 0.1 is -20 and 0.01 is -40.
             expect_near(n.s(0, 1, 0), polar_deg(0.5, 90), 1e-12);
             expect_near(n.s(0, 0, 1), polar_deg(0.1, -90), 1e-15);
             expect_near(n.s(0, 1, 1), polar_deg(0.01, 180), 1e-15);
         }},
        {"wrapped.s3p",
         [](const Network& n) {  // rows wrapped anyhow, row-major order
             ASSERT_EQ(n.number_of_ports(), 3);
             ASSERT_EQ(n.n_freqs(), 2);
             for (int i = 0; i < 3; ++i)
                 for (int j = 0; j < 3; ++j) {
                     // The real part spells the position: row 1, column 2 must hold 23, that is
                     // S23. A transposed read would give 32, and a value lost at a line wrap would
                     // shift the ones after it.
                     EXPECT_EQ(n.s(0, i, j), Complex(10 * (i + 1) + j + 1, 0.5));
                     EXPECT_EQ(n.s(1, i, j), Complex(10 * (i + 1) + j + 1, -1));
                 }
         }},
        {"noise_block.s2p",
         [](const Network& n) {  // the falling frequency starts the noise block
             ASSERT_EQ(n.n_freqs(), 3);
             EXPECT_EQ(n.f()[2], 3e9);
             ASSERT_EQ(n.noise.size(), 2u);
             EXPECT_EQ(n.noise[0].f_hz, 1e9);
             EXPECT_EQ(n.noise[1].f_hz, 2.5e9);
             EXPECT_EQ(n.noise[1].nf_min_db, 0.7);
             expect_near(n.noise[1].gamma_opt, polar_deg(0.25, 90));
             EXPECT_EQ(n.noise[1].rn, 0.25);
         }},
        {"UPPER_CASE.S2P",
         [](const Network& n) {
             // The extension is matched without regard to case; otherwise .S2P would give no port
             // count.
             EXPECT_EQ(n.number_of_ports(), 2);
             EXPECT_EQ(n.s(0, 0, 1), Complex(0.5, 0.6));
         }},
        {"v2_lower.s3p",
         [](const Network& n) {  // lower triangle mirrored; [Reference] over two lines
             // The value 31 belongs to row 3, column 1, below the diagonal. Finding it at row 1,
             // column 3 as well shows that the missing half was filled by mirroring.
             EXPECT_EQ(n.s(0, 0, 2), Complex(31, 0));
             EXPECT_EQ(n.s(0, 2, 0), Complex(31, 0));
             EXPECT_EQ(n.s(1, 1, 2), Complex(32, 1));
             EXPECT_EQ(n.s(1, 2, 2), Complex(33, 1));
             EXPECT_EQ((*n.z0)(1, 0), Complex(50, 0));
             EXPECT_EQ((*n.z0)(1, 1), Complex(75, 0));
             EXPECT_EQ((*n.z0)(1, 2), Complex(100, 0));
         }},
        {"v2_upper_12_21.ts",
         [](const Network& n) {  // port count from [Number of Ports]; R from the option line
             ASSERT_EQ(n.number_of_ports(), 2);
             // An upper triangle stores S12, and S21 has to be its mirror, so both read 12.
             EXPECT_EQ(n.s(0, 0, 1), Complex(12, 0));
             EXPECT_EQ(n.s(0, 1, 0), Complex(12, 0));
             EXPECT_EQ(n.s(0, 1, 1), Complex(22, 0));
             EXPECT_EQ((*n.z0)(0, 1), Complex(25, 0));
         }},
        {"v2_noise.s2p",
         [](const Network& n) {  // 12_21 order, information block skipped, noise data apart
             ASSERT_EQ(n.n_freqs(), 2);
             // Again the number names its place. With the two orders mixed up, S12 would read 21
             // and S21 would read 12.
             EXPECT_EQ(n.s(1, 0, 1), Complex(12, 0));
             EXPECT_EQ(n.s(1, 1, 0), Complex(21, 0));
             ASSERT_EQ(n.noise.size(), 1u);
             EXPECT_EQ(n.noise[0].f_hz, 1.5e9);
         }},
        {"v2_mixed_mode.s4p", [](const Network& n) { EXPECT_EQ(n.s(0, 3, 0), Complex(13, 0)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Network n;
        // The network is declared beforehand because the macro runs its statement in a block of
        // its own. A file that cannot be read ends the whole test here, as there would be nothing
        // for the check to look at.
        ASSERT_NO_THROW(n = network::read_touchstone(fixture(c.file)));
        c.check(n);
    }
}

// Forms other tools read and that we once refused.
TEST(TouchstoneRead, UnderflowReadsAsZeroAndAByteOrderMarkIsSkipped) {
    QTemporaryDir dir;
    // The smallest positive double is about 4.9e-324, so 1e-400 has to become zero instead of an
    // error. The four pairs stand for S11, S21, S12 and S22 in that order, which puts the
    // subnormal 1e-310 in S21.
    const Network tiny = network::read_touchstone(
        write_text(dir, "tiny.s2p", "# Hz S RI\n1 1e-400 -1e-400 1e-310 0 0 0 1e-99999999999999999999 0\n2 0 0 0 0 0 0 0 0\n"));
    EXPECT_EQ(tiny.s(0, 0, 0), Complex(0, 0));
    // -1e-400 becomes negative zero. It compares equal to 0, so the line above cannot see the sign
    // and signbit has to.
    EXPECT_TRUE(std::signbit(tiny.s(0, 0, 0).imag()));
    EXPECT_EQ(tiny.s(0, 1, 0), Complex(1e-310, 0));  // a subnormal value is kept as it is
    EXPECT_EQ(tiny.s(0, 1, 1), Complex(0, 0));
    const Network db = network::read_touchstone(write_text(dir, "db6000.s1p", "# GHz S DB\n1 6000 0\n2 -7000 0\n"));
    // 6000 dB is 10^(6000/20) = 1e300, still a finite double. -7000 dB would be 1e-350, below the
    // subnormal range, and reads as zero.
    EXPECT_EQ(db.s(0, 0, 0).real(), std::pow(10.0, 300.0));
    EXPECT_EQ(db.s(1, 0, 0), Complex(0, 0));

    // The three escaped bytes are the UTF-8 byte order mark. A hexadecimal digit must not follow
    // \xBF directly, since C++ would take it into the escape; '#' and '[' end it. The MHz and 75
    // ohm checks show that the option line behind the mark was understood.
    const Network bom = network::read_touchstone(write_text(dir, "bom.s1p", "\xEF\xBB\xBF# MHz S RI R 75\n1 0.5 0\n"));
    EXPECT_EQ(bom.f()[0], 1e6);
    EXPECT_EQ((*bom.z0)(0, 0), Complex(75, 0));
    const Network bom2 = network::read_touchstone(write_text(
        dir, "bom2.s1p", "\xEF\xBB\xBF[Version] 2.0\n# Hz S RI\n[Number of Ports] 1\n[Number of Frequencies] 1\n[Network Data]\n5 0.25 0\n"));
    EXPECT_EQ(bom2.s(0, 0, 0), Complex(0.25, 0));
}

TEST(TouchstoneRead, SameGridInGhzAndHzGivesTheSameDoubles) {
    const Network ghz = network::read_touchstone(fixture("grid_ghz.s1p"));
    const Network hz = network::read_touchstone(fixture("grid_hz.s1p"));
    ASSERT_EQ(ghz.n_freqs(), 6);
    // 0.0105 has no exact double, so converting it first and multiplying by 1e9 afterwards may
    // land a unit off in the last place. Comparing the vectors for equality leaves no room for
    // that.
    EXPECT_EQ(ghz.f(), hz.f());  // bit for bit: 0.0105 GHz is 10500000 Hz exactly
    EXPECT_EQ(ghz.f()[0], 10500000.0);
    EXPECT_EQ(ghz.f()[5], 56.1e9);
}

TEST(TouchstoneRead, MalformedFilesNameFileLineAndFault) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        const char* text;
        const char* message;  // after "<path>, line "
    };
    const std::vector<Case> cases = {
        {"y.s2p", "# GHz Y RI R 50\n1 0 0 0 0 0 0 0 0\n", "1: the file holds Y parameters; only S parameters can be read"},
        {"z.s1p", "! c\n# Z\n1 0 0\n", "2: the file holds Z parameters; only S parameters can be read"},
        {"h.s2p", "# H\n", "1: the file holds H parameters; only S parameters can be read"},
        {"g.s2p", "# MHz G MA\n", "1: the file holds G parameters; only S parameters can be read"},
        {"missing.s2p", "# GHz S RI\n1 0 0 0 0 0 0 0 0\n2 0 0 0 0 0 0 0\n", "3: expected 9 values for one frequency point, found 8"},
        {"word.s1p", "# GHz S RI\n1 0 0\n2 0 abc\n", "3: 'abc' is not a number"},
        {"nan.s1p", "# GHz S RI\n1 nan 0\n", "2: 'nan' is not a number"},
        {"falling.s1p", "# GHz S RI\n1 0 0\n2 0 0\n2 0 0\n", "4: the frequency 2 does not increase"},
        {"short.s3p", "# GHz S RI\n1 0 0 0 0 0 0\n0 0 0 0 0 0\n", "3: the frequency point that begins on line 2 has 13 of its 19 values"},
        {"word.s3p", "# GHz S RI\n1 0 0 0 0 0 0\n0 0 x1 0 0 0\n0 0 0 0 0 0\n", "3: 'x1' is not a number"},
        {"falling.s3p", "# Hz S RI\n5 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n4 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n",
         "3: the frequency 4 does not increase"},
        {"option.s1p", "# GHz S XY\n", "1: unknown option 'XY' in the option line"},
        {"noport.txt", "# GHz S RI\n1 0 0\n", "2: the port count cannot be told: the file name does not end in .sNp"},
        {"empty.s2p", "! nothing\n", "1: the file holds no frequency points"},
        {"v2ports.s4p", "[Version] 2.0\n# GHz S RI\n[Number of Ports] 3\n", "3: [Number of Ports] is 3 but the file name says 4 ports"},
        {"v2count.s1p",
         "[Version] 2.0\n# GHz S RI\n[Number of Ports] 1\n[Number of Frequencies] 3\n[Network Data]\n1 0 0\n2 0 0\n[End]\n",
         "8: [Number of Frequencies] is 3 but the file holds 2 points"},
        {"v2order.s2p", "[Version] 2.0\n# GHz S RI\n[Number of Ports] 2\n[Number of Frequencies] 1\n[Network Data]\n",
         "5: a two-port file needs [Two-Port Data Order]"},
        {"v2ref.s3p",
         "[Version] 2.0\n# GHz S RI\n[Number of Ports] 3\n[Number of Frequencies] 1\n[Reference] 50 50\n[Network Data]\n",
         "5: [Reference] lists 2 of the 3 ports"},
        {"v2before.s1p", "[Version] 2.0\n# GHz S RI\n[Number of Ports] 1\n1 0 0\n", "4: data before [Network Data]"},
        {"v1keyword.s1p", "# GHz S RI\n[Number of Ports] 1\n", "2: the keyword [Number of Ports] needs a [Version] line first"},
        {"zero_bytes.s1p", "", "1: the file is empty"},
        {"r0.s1p", "# GHz S RI R 0\n1 0 0\n", "1: the reference impedance '0' is not positive"},
        {"rneg.s1p", "# GHz S RI R -50\n1 0 0\n", "1: the reference impedance '-50' is not positive"},
        {"refneg.s2p", "[Version] 2.0\n# GHz S RI\n[Number of Ports] 2\n[Reference] 50 -75\n",
         "4: the reference impedance '-75' is not positive"},
        {"huge.s1p", "# GHz S RI\n1 1e400 0\n", "2: '1e400' is too large"},
        {"huge_freq.s1p", "# GHz S RI\n1e300 0 0\n", "2: the frequency '1e300' is too large"},
        // dB values whose linear magnitude is not a finite number, where they stand
        {"db7000.s1p", "# GHz S DB\n1 7000 0\n", "2: the magnitude '7000' dB is too large"},
        {"db7000.s2p", "# GHz S DB\n1 0 0 0 0 6300 0 0 0\n", "2: the magnitude '6300' dB is too large"},
        {"db7000.s3p", "# GHz S DB\n1 0 0 0 0 0 0\n0 0 0 0 7000 0\n0 0 0 0 0 0\n", "3: the magnitude '7000' dB is too large"},
        // a pair missing inside a many-port point is told as missing, not as a falling frequency
        {"pair_missing.s3p",
         "# GHz S RI\n1 11 0 12 0 13 0\n21 0 22 0\n31 0 32 0 33 0\n2 11 0 12 0 13 0\n21 0 22 0 23 0\n31 0 32 0 33 0\n",
         "5: the frequency point that begins on line 2 has 17 of its 19 values"},
        {"pair_missing.s4p",
         "# GHz S RI\n1 0 0 0 0 0 0 0 0\n0 0 0 0 0 0 0 0\n0 0 0 0 0 0 0 0\n0 0 0 0 0 0\n"
         "2 0 0 0 0 0 0 0 0\n0 0 0 0 0 0 0 0\n0 0 0 0 0 0 0 0\n0 0 0 0 0 0 0 0\n",
         "6: the frequency point that begins on line 2 has 31 of its 33 values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = write_text(dir, QString::fromLatin1(c.name), c.text);
        try {
            network::read_touchstone(path);
            // Reached only when the read returns normally. An exception of another type is not
            // caught below; it leaves the loop and GoogleTest fails the test.
            ADD_FAILURE() << "no error";
        } catch (const support::InvalidValueError& e) {
            // The message is compared whole, so the path, the line number and the quoted token all
            // have to match.
            EXPECT_EQ(e.message().toStdString(), (path + QStringLiteral(", line ") + QString::fromUtf8(c.message)).toStdString());
        }
    }
    // A file that does not exist has its own error type, separate from bad content.
    EXPECT_THROW(network::read_touchstone(dir.filePath("absent.s2p")), support::FileNotFoundError);
}

TEST(TouchstoneWrite, RoundTripsExactlyWithTheHzRiOptionLine) {
    QTemporaryDir dir;
    for (int ports : {1, 2, 3, 5}) {
        SCOPED_TRACE(ports);
        // The first two frequencies are neighbouring doubles. Written with fewer than 17
        // significant digits they would come out equal, and the reader would refuse the second as
        // not increasing.
        Network n = oracle::random_network(ports, {1e7, 1.0000000000000002e7, 3.3e9, 26.5625e9}, 7u + ports);
        // A very small exponent and a fraction without a finite decimal form test the number
        // output beyond what random values reach.
        n.s(1, 0, 0) = Complex(1e-300, -0.1 / 3);
        const QString path = dir.filePath(QStringLiteral("rt.s%1p").arg(ports));
        network::write_touchstone(n, path);
        const Network back = network::read_touchstone(path);
        EXPECT_EQ(back.f(), n.f());
        EXPECT_EQ(back.s, n.s);
        EXPECT_EQ(back.z0, n.z0);
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        // Hz and RI keep the round trip exact: no unit scaling and no conversion to magnitude and
        // angle touches the values. R 50 comes from the impedance shared by the ports.
        EXPECT_EQ(f.readLine(), QByteArray("# Hz S RI R 50\n"));
    }
}

// Large enough for several read blocks and parallel parts: values still exact and in order.
TEST(TouchstoneWrite, LargeManyPortFileRoundTrips) {
    QTemporaryDir dir;
    // 4000 points of 64 complex values make 512000 numbers besides the frequencies.
    const Network n = oracle::random_network(8, oracle::grid(1e6, 5e10, 4000), 77);
    const QString path = dir.filePath(QStringLiteral("large.s8p"));
    network::write_touchstone(n, path);
    // Guards the premise of the test. If the output shrank below 4 MiB, the round trip could pass
    // without covering a large file.
    ASSERT_GT(QFileInfo(path).size(), 4 << 20);
    const Network back = network::read_touchstone(path);
    EXPECT_EQ(back.f(), n.f());
    EXPECT_TRUE(back.s == n.s);
}

TEST(TouchstoneWrite, KeepsPerPortImpedancesAndNoiseAndTheExactFileName) {
    QTemporaryDir dir;
    Network n = oracle::random_network(2, {1e9, 2e9}, 3);
    (*n.z0)(0, 1) = (*n.z0)(1, 1) = Complex(75, 0);
    // The noise frequency lies below the last network point at 2 GHz. The fields are frequency,
    // minimum noise figure in dB, optimum reflection and noise resistance.
    n.noise = {{1.5e9, 0.5, polar_deg(0.3, 45), 0.2}};
    const QString path = dir.filePath(QStringLiteral("result.txt.s2p"));
    network::write_touchstone(n, path);
    // The directory must list this one name: nothing appended to or cut from a stem that has a dot
    // of its own, and no second visible file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("result.txt.s2p")});
    const Network back = network::read_touchstone(path);
    EXPECT_EQ(back.z0, n.z0);
    EXPECT_EQ(back.s, n.s);
    ASSERT_EQ(back.noise.size(), 1u);
    // Only near equality is asked here because Touchstone stores the optimum reflection as
    // magnitude and angle, so it is converted on the way out and back. The S values above are not
    // and must match exactly.
    expect_near(back.noise[0].gamma_opt, n.noise[0].gamma_opt);

    // Complex or frequency-dependent impedances cannot be kept by the format.
    Network complex_z0 = n;
    (*complex_z0.z0)(0, 0) = Complex(50, 1);
    EXPECT_THROW(network::write_touchstone(complex_z0, dir.filePath("c.s2p")), support::InvalidValueError);
    // Port 1 is 50 ohm at the first point and becomes 60 at the second, but the format has room
    // for one reference per port.
    Network varying = n;
    (*varying.z0)(1, 0) = Complex(60, 0);
    EXPECT_THROW(network::write_touchstone(varying, dir.filePath("v.s2p")), support::InvalidValueError);
    EXPECT_FALSE(QFile::exists(dir.filePath("c.s2p")));
}

// What the reader would refuse is refused before the file is touched: an
// existing file keeps its contents, and no file appears where there was none.
TEST(TouchstoneWrite, RefusesWhatTheReaderWouldRefuse) {
    QTemporaryDir dir;
    const Network good = oracle::random_network(2, {1e9, 2e9, 3e9}, 5);
    struct Case {
        const char* name;
        // Changes one thing in a copy of the valid network, so the row's message can come from
        // that change or from the file name alone.
        std::function<void(Network&)> spoil;
        const char* file;
        const char* message;  // after "cannot write '<path>': "
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Messages count ports from 1 while the code counts from 0: s(1, 0, 1) is S(1,2) at the second
    // point, 2 GHz. Noise starting at 3.5 GHz is refused under an .s2p name because a version 1
    // file marks its noise block by a falling frequency; after 3 GHz the reader would take it for
    // another network point.
    const std::vector<Case> cases = {
        {"nan value", [&](Network& n) { n.s(1, 0, 1) = Complex(nan, 0); }, "bad.s2p", "S(1,2) at 2000000000.0 Hz is not a finite number"},
        {"inf value", [&](Network& n) { n.s(2, 1, 1) = Complex(0, -inf); }, "bad.s2p", "S(2,2) at 3000000000.0 Hz is not a finite number"},
        {"falling", [](Network& n) { n.frequency = network::Frequency::from_f({1e9, 3e9, 2e9}); }, "bad.s2p",
         "the frequency 2000000000.0 Hz does not increase"},
        {"repeated", [](Network& n) { n.frequency = network::Frequency::from_f({1e9, 2e9, 2e9}); }, "bad.s2p",
         "the frequency 2000000000.0 Hz does not increase"},
        {"negative", [](Network& n) { n.frequency = network::Frequency::from_f({-1e9, 2e9, 3e9}); }, "bad.s2p",
         "the frequency -1000000000.0 Hz is negative"},
        {"nan frequency", [&](Network& n) { n.frequency = network::Frequency::from_f({1e9, nan, 3e9}); }, "bad.s2p",
         "a frequency is not a finite number"},
        {"no points",
         [](Network& n) { n = Network(network::Frequency::from_f({}), network::ComplexArray::stack(0, 2), Complex(50, 0)); },
         "bad.s2p", "the network has no frequency points"},
        {"noise above the data", [](Network& n) { n.noise = {{3.5e9, 0.5, Complex(0.1, 0), 0.2}}; }, "bad.s2p",
         "the noise data begin at 3500000000.0 Hz, above the last network frequency 3000000000.0 Hz"},
        {"noise falling", [](Network& n) { n.noise = {{2e9, 0.5, Complex(0.1, 0), 0.2}, {1e9, 0.5, Complex(0.1, 0), 0.2}}; },
         "bad.s2p", "the noise frequency 1000000000.0 Hz does not increase"},
        {"noise nan", [&](Network& n) { n.noise = {{1e9, nan, Complex(0.1, 0), 0.2}}; }, "bad.s2p",
         "the noise data at 1000000000.0 Hz hold a value that is not a finite number"},
        {"extension", [](Network&) {}, "bad.s4p", "the file name says 4 ports, the network has 2"},
        {"no extension", [](Network&) {}, "bad.txt", "the file name must end in .s2p, which gives the port count"},
        {"zero ohm", [](Network& n) { n = Network(n.frequency, n.s, Complex(0, 0)); }, "bad.s2p",
         "the reference impedance of port 1 is not a positive number"},
        {"negative ohm", [](Network& n) { (*n.z0)(0, 1) = (*n.z0)(1, 1) = (*n.z0)(2, 1) = Complex(-50, 0); }, "bad.s2p",
         "the reference impedance of port 2 is not a positive number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Network n = good;
        c.spoil(n);
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        // The pass without a file has to come first. The second pass creates one and removes it at
        // the end, so the next row, which may use the same name, starts from an empty directory
        // again.
        for (bool existing : {false, true}) {
            if (existing) write_text(dir, QString::fromLatin1(c.file), "keep me\n");
            try {
                network::write_touchstone(n, path);
                ADD_FAILURE() << "no error";
            } catch (const support::InvalidValueError& e) {
                // repr_text puts the path in quotes as the writer does, so the expected text stays
                // right for whatever temporary path the test gets.
                EXPECT_EQ(e.message().toStdString(),
                          (QStringLiteral("cannot write ") + support::repr_text(path) + QStringLiteral(": ") + c.message).toStdString());
            }
            QFile f(path);
            if (existing) {
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                EXPECT_EQ(f.readAll(), QByteArray("keep me\n"));
                f.close();
                f.remove();
            } else {
                EXPECT_FALSE(f.exists());
            }
        }
    }
    // Hidden files are listed too, so a temporary file left behind under a dotted name would show
    // up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});

    // Written as version 2.0 (the ports differ in reference), noise above the data and
    // a name without .sNp are told apart by the reader, and so are written.
    Network v2 = good;
    (*v2.z0)(0, 1) = (*v2.z0)(1, 1) = (*v2.z0)(2, 1) = Complex(75, 0);
    // The same noise frequency that was refused above passes here, since version 2.0 opens the
    // noise data with a keyword and needs no falling frequency.
    v2.noise = {{3.5e9, 0.5, Complex(0.1, 0), 0.2}};
    // Without .sNp in the name the count has to come from [Number of Ports] in the file.
    const QString path = dir.filePath("v2.txt");
    network::write_touchstone(v2, path);
    const Network back = network::read_touchstone(path);
    EXPECT_EQ(back.s, v2.s);
    ASSERT_EQ(back.noise.size(), 1u);
    EXPECT_EQ(back.noise[0].f_hz, 3.5e9);
}

// Files written by scikit-rf in every format read to the values scikit-rf reads.
TEST(TouchstoneOracle, ReadsScikitRfFiles) {
    SKIP_WITHOUT_ORACLE();
    QTemporaryDir dir;
    struct Case {
        int ports;
        const char* form;
        QString file, raw;
    };
    std::vector<Case> cases;
    // The first word is the script's command, followed by four arguments per file for write and
    // two for read. Collecting them lets two Python starts serve all twelve files instead of one
    // start for each.
    QStringList write{"write"}, read{"read"};
    for (int ports : {1, 2, 4, 8})
        for (const char* form : {"ri", "ma", "db"}) {
            Case c{ports, form, dir.filePath(QStringLiteral("skrf_%1.s%2p").arg(QLatin1String(form)).arg(ports)),
                   dir.filePath(QStringLiteral("skrf_%1_%2.raw").arg(QLatin1String(form)).arg(ports))};
            write << c.file << QString::number(ports) << QLatin1String(form) << QString::number(ports * 10);
            read << c.file << c.raw;
            cases.push_back(c);
        }
    // The order matters: the read command opens the files that write has just made. Either failure
    // ends the test, because load would find no raw file.
    ASSERT_TRUE(oracle::run(write));
    ASSERT_TRUE(oracle::run(read));
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 ports, %2").arg(c.ports).arg(QLatin1String(c.form)).toStdString());
        const Network ours = network::read_touchstone(c.file);
        const Network theirs = oracle::load(c.raw);
        ASSERT_EQ(ours.f().size(), theirs.f().size());
        // The tolerance is relative, 1e-3 Hz at 1 GHz, and a frequency of zero must match exactly.
        // The sizes were asserted equal first, so k stays valid for both lists.
        for (std::size_t k = 0; k < ours.f().size(); ++k) EXPECT_NEAR(ours.f()[k], theirs.f()[k], 1e-12 * theirs.f()[k]);
        EXPECT_LT(oracle::max_relative_error(ours.s, theirs.s), 1e-12);
        EXPECT_EQ(ours.z0, theirs.z0);
    }
}

TEST(TouchstoneOracle, ScikitRfReadsOurFiles) {
    SKIP_WITHOUT_ORACLE();
    QTemporaryDir dir;
    std::vector<Network> nets;
    QStringList read{"read"};
    for (int ports : {1, 2, 4, 8}) {
        // The networks are kept because the comparison runs after the single Python call below.
        // Each port count has its own seed.
        nets.push_back(oracle::random_network(ports, {1e7, 5.5e8, 1e9, 2.65625e10}, 100u + ports));
        const QString file = dir.filePath(QStringLiteral("ours.s%1p").arg(ports));
        network::write_touchstone(nets.back(), file);
        read << file << dir.filePath(QStringLiteral("ours_%1.raw").arg(ports));
    }
    ASSERT_TRUE(oracle::run(read));
    for (std::size_t i = 0; i < nets.size(); ++i) {
        SCOPED_TRACE(nets[i].number_of_ports());
        // Entry 0 is the command and each network added a file and a raw path, so the raw path of
        // network i is at 2 * i + 2: entry 2 for the first, 8 for the fourth.
        const Network theirs = oracle::load(read[static_cast<int>(2 * i + 2)]);
        // Equality can be asked for here because our files state frequencies in Hz, which leaves
        // nothing to scale.
        EXPECT_EQ(theirs.f(), nets[i].f());
        EXPECT_LT(oracle::max_relative_error(theirs.s, nets[i].s), 1e-12);
    }
}

// Files whose headers, names or tokens promise far more than they hold. Each is
// read in a child process whose address space is limited to 2 GB: it must be
// refused with our own error naming the file and the line, quickly and within a
// few MB of memory.

#include "core/network/touchstone.h"

#include "core/support/errors.h"

#include <QFile>
#include <QTemporaryDir>

#include "tests/support/limited_child.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

using test_support::status_kb;

struct Outcome {
    enum Kind { Ours, Foreign, NoError, Crashed } kind = Crashed;
    std::string message;
    long growth_kb = -1;  // peak resident memory above what the child had before reading
    double seconds = 0;
};

// Reads `path` in a forked child limited to 2 GB of address space, or to what it
// already uses and `spare_mb` more.
Outcome read_in_child(const QString& path, long spare_mb = -1) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(120);  // a reader that loops is killed, and seen as a crash
#ifndef VANTREL_TEST_ASAN  // the sanitizer's shadow memory needs far more address space
        const rlim_t limit = spare_mb < 0 ? rlim_t{2} << 30 : static_cast<rlim_t>((status_kb("VmSize") + spare_mb * 1024) * 1024);
        const rlimit lim{limit, limit};
        setrlimit(RLIMIT_AS, &lim);
#endif
        { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak starts again from here
        const long before = status_kb("VmRSS");
        int kind = Outcome::NoError;
        std::string msg;
        try {
            network::read_touchstone(path);
        } catch (const support::Error& e) {
            kind = Outcome::Ours;
            msg = e.what();
        } catch (const std::exception& e) {
            kind = Outcome::Foreign;
            msg = e.what();
        }
        const long growth = status_kb("VmHWM") - before;
        const std::string head = std::to_string(kind) + " " + std::to_string(growth) + "\n";
        (void)!write(fds[1], head.data(), head.size());
        (void)!write(fds[1], msg.data(), std::min<std::size_t>(msg.size(), 1 << 20));
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    std::string got;
    char buf[4096];
    for (ssize_t r; (r = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(r));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome out;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::size_t nl = got.find('\n');
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || nl == std::string::npos) return out;
    int kind = 0;
    std::sscanf(got.c_str(), "%d %ld", &kind, &out.growth_kb);
    out.kind = static_cast<Outcome::Kind>(kind);
    out.message = got.substr(nl + 1);
    return out;
}

const char* kind_name(Outcome::Kind k) {
    switch (k) {
        case Outcome::Ours: return "our error";
        case Outcome::Foreign: return "foreign exception";
        case Outcome::NoError: return "no error";
        case Outcome::Crashed: return "crashed or killed";
    }
    return "?";
}

}  // namespace

TEST(TouchstoneHostile, PromisesBeyondTheFileAreRefusedWithinAFewMegabytes) {
    QTemporaryDir dir;
    const std::string ten_mb(10 << 20, 'x');
    const std::string ten_mb_digits = "1" + std::string(10 << 20, '0');
    const std::string v2 = "[Version] 2.0\n# GHz S RI R 50\n";
    struct Case {
        const char* name;
        std::string text;
        const char* message;  // after "<path>, line "
    };
    const std::vector<Case> cases = {
        // extensions
        {"tiny.s9999p", "# GHz S RI\n1 0 0\n",
         "2: the file name says 9999 ports, more than the file can hold: one frequency point of 9999 ports takes at "
         "least 399920005 bytes, the rest of the file has 6"},
        {"tiny.s99p", "# GHz S RI\n1 0 0\n", "2: the file name says 99 ports, more than the file can hold"},
        // header port counts
        {"ports10000.ts", v2 + "[Number of Ports] 10000\n[Number of Frequencies] 1\n[Network Data]\n1 0 0 0 0\n[End]\n",
         "3: [Number of Ports] is 10000, more than the file can hold"},
        {"ports15000.ts", v2 + "[Number of Ports] 15000\n[Number of Frequencies] 1\n[Network Data]\n1 0 0 0 0\n[End]\n",
         "3: [Number of Ports] is 15000, more than the file can hold"},
        {"ports1e8_lower.ts",
         v2 + "[Number of Ports] 100000000\n[Number of Frequencies] 1\n[Matrix Format] Lower\n[Network Data]\n1 0 0\n[End]\n",
         "3: [Number of Ports] is 100000000, more than the file can hold: one frequency point of 100000000 ports takes "
         "at least 20000000200000001 bytes"},
        {"ports3e9.ts", v2 + "[Number of Ports] 3000000000\n", "3: [Number of Ports] is 3000000000, more than the file can hold"},
        {"ports1e20.ts", v2 + "[Number of Ports] 100000000000000000000\n",
         "3: [Number of Ports] is 100000000000000000000, more than the file can hold"},
        // frequency counts
        {"freqs1e8.s4p",
         v2 + "[Number of Ports] 4\n[Number of Frequencies] 100000000\n[Network Data]\n" + "1" + std::string(32, ' ') + "\n[End]\n",
         "4: [Number of Frequencies] is 100000000, more than the file can hold: the rest of the file has room for at "
         "most 0 points of 4 ports"},
        {"freqs1e18.s1p", v2 + "[Number of Ports] 1\n[Number of Frequencies] 1000000000000000000\n[Network Data]\n1 0 0\n",
         "4: [Number of Frequencies] is 1000000000000000000, more than the file can hold"},
        {"noise1e18.s2p",
         v2 + "[Number of Ports] 2\n[Two-Port Data Order] 21_12\n[Number of Frequencies] 1\n"
              "[Number of Noise Frequencies] 1000000000000000000\n[Network Data]\n1 0 0 0 0 0 0 0 0\n[Noise Data]\n"
              "0.5 1 0.5 0 0.3\n[End]\n",
         "11: [Number of Noise Frequencies] is 1000000000000000000 but the file holds 1 noise points"},
        // long tokens: the message quotes a cut form
        {"long_value.s1p", "# Hz S RI\n1 " + ten_mb + " 0\n", "2: 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...' is not a number"},
        {"long_frequency.s1p", "# GHz S RI\n" + ten_mb_digits + " 0 0\n",
         "2: the frequency '10000000000000000000000000000000...' is too large"},
        {"long_option.s1p", "# " + ten_mb + "\n", "1: unknown option 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...' in the option line"},
        {"long_keyword.s1p", "[Version] 2.0\n[" + ten_mb + "]\n", "2: unknown keyword [xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...]"},
        {"long_ports.ts", v2 + "[Number of Ports] " + ten_mb_digits + "\n",
         "3: [Number of Ports] is 10000000000000000000000000000000..., more than the file can hold"},
    };
    std::printf("%-20s %10s  %-18s %9s %8s  %s\n", "file", "bytes", "outcome", "peak MB", "seconds", "message (cut)");
    {  // what reading a small sound file costs, for comparison
        const QString good = dir.filePath(QStringLiteral("sound.s2p"));
        QFile f(good);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("# GHz S RI R 50\n1 0 0 0 0 0 0 0 0\n2 0 0 0 0 0 0 0 0\n");
        f.close();
        const Outcome o = read_in_child(good);
        EXPECT_EQ(o.kind, Outcome::NoError) << o.message;
        std::printf("%-20s %10lld  %-18s %9.1f %8.3f\n", "sound.s2p", f.size(), kind_name(o.kind), o.growth_kb / 1024.0, o.seconds);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.text.data(), static_cast<qint64>(c.text.size()));
        }
        const Outcome o = read_in_child(path);
        const std::string shown = o.message.substr(o.message.find(", line ") == std::string::npos ? 0 : o.message.find(", line ") + 2, 90);
        std::printf("%-20s %10zu  %-18s %9.1f %8.3f  %s\n", c.name, c.text.size(), kind_name(o.kind), o.growth_kb / 1024.0,
                    o.seconds, shown.c_str());
        EXPECT_EQ(o.kind, Outcome::Ours) << o.message.substr(0, 300);
        const std::string expected = (path + QStringLiteral(", line ")).toStdString() + c.message;
        EXPECT_EQ(o.message.substr(0, expected.size()), expected);
        EXPECT_LT(o.message.size(), 600u);
#ifndef VANTREL_TEST_ASAN
        // The file's own text may be held once or twice (a long line is carried across
        // read blocks); nothing beyond a few MB is sized from what the file says.
        EXPECT_LT(o.growth_kb, 6 * 1024 + 3 * static_cast<long>(c.text.size() / 1024)) << o.growth_kb << " kB";
#endif
    }
}

#ifndef VANTREL_TEST_ASAN
// A sound file larger than the memory left ends in an error of ours (no
// std::bad_alloc, no thread that cannot be started), naming the file and line.
TEST(TouchstoneHostile, AFileLargerThanTheMemoryLeftEndsInOurError) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.s16p"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("# Hz S RI R 50\n");
        std::string point;
        for (int k = 1; k <= 3000; ++k) {
            point = std::to_string(k);
            for (int i = 0; i < 16; ++i) {
                for (int j = 0; j < 16; ++j) point += j % 4 == 0 && j > 0 ? "\n 0.123456789 -0.987654321" : " 0.123456789 -0.987654321";
                point += '\n';
            }
            f.write(point.data(), static_cast<qint64>(point.size()));
        }
    }
    const Outcome o = read_in_child(path, 16);
    EXPECT_EQ(o.kind, Outcome::Ours) << o.message;
    EXPECT_EQ(o.message.rfind((path + QStringLiteral(", line ")).toStdString(), 0), 0u) << o.message;
    std::printf("16 ports, 3000 points, 16 MB of address space to spare: %s\n", o.message.c_str());
    EXPECT_EQ(read_in_child(path).kind, Outcome::NoError);  // and it reads where memory suffices
}
#endif

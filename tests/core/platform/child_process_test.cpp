// The child process layer: the command-line join, starting with a working folder
// and an environment, one pipe for both output streams, exit codes, start
// failures, and ending a process group.

#include "tests/support/eventually.h"
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/child_process.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using platform::ChildOptions;
using platform::ChildProcess;
using platform::ChildStartError;

// One argument list and the exact command line it must join to.
struct CmdCase {
    std::vector<std::string> args;
    std::string expected;
};

// An argument is wrapped in quotes when it is empty or holds a space or tab. Backslashes double
// only in front of a quote, including the closing one. So a\"b has its backslash doubled and its
// quote escaped, giving a\\\"b, and gets no outer quotes because it holds no blank.
TEST(List2Cmdline, QuotesAndBackslashesFollowTheCRuntimeRules) {
    const std::vector<CmdCase> cases = {
        {{"a", "b"}, "a b"},
        {{""}, "\"\""},
        {{"a b"}, "\"a b\""},
        {{"tab\there"}, "\"tab\there\""},
        {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
        {{"a\\\"b"}, "a\\\\\\\"b"},               // backslash before a quote: doubled, quote escaped
        {{"C:\\dir\\"}, "C:\\dir\\"},              // unquoted: trailing backslash stays single
        {{"C:\\my dir\\"}, "\"C:\\my dir\\\\\""},  // quoted: trailing backslash doubled
        {{"a\\\\b"}, "a\\\\b"},                    // inner backslashes untouched
        {{"C:\\MATLAB\\bin\\matlab.exe", "-batch",
          "addpath('D:/w'); cd('D:/w'); f('D:/w/a.xlsx', 0, 0, 'D:/w/t.s4p'); exit"},
         "C:\\MATLAB\\bin\\matlab.exe -batch \"addpath('D:/w'); cd('D:/w'); f('D:/w/a.xlsx', 0, 0, "
         "'D:/w/t.s4p'); exit\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(platform::list2cmdline(c.args), c.expected);
    }
}

#ifndef _WIN32

// Collects output until read_output returns zero or less, so a read error ends the text just as
// the end of the pipe does. A process that still holds the write end keeps this loop from
// finishing.
std::string read_all(ChildProcess& p) {
    std::string out;
    char buf[4096];
    for (;;) {
        auto n = p.read_output(buf, sizeof buf);
        if (n <= 0) break;
        // The buffer is not zero-terminated, so the returned count decides how much is appended.
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Replaces any argv in the options but keeps their working folder and environment. The options are
// taken by value, so the caller's copy is unchanged.
std::shared_ptr<ChildProcess> sh(const std::string& script, ChildOptions o = {}) {
    o.argv = {"/bin/sh", "-c", script};
    return ChildProcess::start(o);
}

std::string temp_dir() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a string literal. The caller removes the folder.
    char tmpl[] = "/tmp/vantrel_child_XXXXXX";
    return ::mkdtemp(tmpl);
}

TEST(ChildProcess, BothStreamsArriveOnOnePipeInOrder) {
    auto p = sh("printf 'one\\n'; printf 'two\\n' >&2; printf 'three'");
    // The output is read before waiting, so a child could not get stuck on a full pipe. The text
    // from stderr has to appear between the two from stdout.
    EXPECT_EQ(read_all(*p), "one\ntwo\nthree");
    EXPECT_EQ(p->wait(10.0), 0);
}

TEST(ChildProcess, WorkingFolderAndEnvironmentAreTheGivenOnes) {
    const std::string dir = temp_dir();
    ChildOptions o;
    o.cwd = dir;
    // The child gets this list as its environment, so PATH is included for the shell to find env
    // and wc.
    o.env = std::vector<std::pair<std::string, std::string>>{{"ONLY_VAR", "x y"}, {"PATH", "/usr/bin:/bin"}};
    auto p = sh("pwd; echo \"[$ONLY_VAR]\"; env | wc -l", o);
    const std::string out = read_all(*p);
    // pwd runs first, so the text up to the first newline is the child's working folder.
    EXPECT_EQ(out.substr(0, out.find('\n')), dir);
    EXPECT_NE(out.find("[x y]\n"), std::string::npos);
    p->wait(10.0);
    ::rmdir(dir.c_str());
}

TEST(ChildProcess, ExitCodesAndSignalDeaths) {
    // A normal exit gives its status and a death by signal gives the negated signal number. $$ is
    // the shell's own pid, so the script kills itself. The 255 case shows that a high status is
    // not taken for a negative one.
    struct Case {
        std::string script;
        int code;
    } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -ABRT $$", -SIGABRT},
                 {"kill -KILL $$", -SIGKILL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto p = sh(c.script);
        EXPECT_EQ(p->wait(10.0), c.code);
        EXPECT_EQ(p->poll(), c.code);  // cached, also after the reap
    }
}

TEST(ChildProcess, PollNeverWaitsAndManyThreadsAgree) {
    auto p = sh("sleep 0.3; exit 7");
    // The child is still in its 0.3 second sleep, so poll has to come back without a code.
    EXPECT_EQ(p->poll(), std::nullopt);
    std::vector<std::thread> threads;
    // -100 marks a slot no thread has filled. Each thread writes its own element, so the vector
    // needs no lock.
    std::vector<int> seen(4, -100);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run; the other
        // captures outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (;;) {
                if (auto c = p->poll()) {
                    seen[t] = *c;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    // Joining first makes the threads' writes to seen visible to the comparison.
    for (auto& t : threads) t.join();
    EXPECT_EQ(seen, std::vector<int>(4, 7));
}

TEST(ChildProcess, AChildNobodyPollsIsReapedWhenItExits) {
    auto p = sh("exit 0");
    // The pid is noted for looking in /proc, because calling poll or wait could itself collect the
    // child and hide a missing reaper.
    const auto pid = p->pid();
    // Nobody asks; the reaper must still collect it (no zombie left behind).
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    bool gone = false;
    // A zombie keeps its /proc entry until its parent collects it, so a failed open means it was
    // reaped. 200 tries at 10 ms allow about two seconds.
    for (int i = 0; i < 200 && !gone; ++i) {
        std::ifstream f(stat);
        gone = !f.good();
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}

TEST(ChildProcess, StartFailuresTellTheirKindAndPath) {
    {
        ChildOptions o;
        // A program that cannot be run must surface as an exception from start, not as an exit
        // code later.
        o.argv = {"/nonexistent/engine.exe", "a"};
        try {
            ChildProcess::start(o);
            FAIL() << "started";
        } catch (const ChildStartError& e) {
            EXPECT_EQ(e.kind(), ChildStartError::Kind::NotFound);
            EXPECT_EQ(std::string(e.what()), "No such file or directory: '/nonexistent/engine.exe'");
        }
    }
    {
        ChildOptions o;
        o.argv = {"/bin/sh", "-c", "exit 0"};
        // The program exists but the folder does not. The kind is the same as for a missing
        // program, so the path in the message is what tells them apart.
        o.cwd = "/nonexistent/folder";
        try {
            ChildProcess::start(o);
            FAIL() << "started";
        } catch (const ChildStartError& e) {
            EXPECT_EQ(e.kind(), ChildStartError::Kind::NotFound);
            EXPECT_NE(std::string(e.what()).find("'/nonexistent/folder'"), std::string::npos);
        }
    }
    {
        const std::string dir = temp_dir();
        const std::string file = dir + "/not_executable";
        // The temporary stream closes at the end of this statement, so the script is on disk
        // before its mode is changed and it is started.
        std::ofstream(file) << "#!/bin/sh\n";
        ::chmod(file.c_str(), 0644);
        ChildOptions o;
        o.argv = {file};
        try {
            ChildProcess::start(o);
            FAIL() << "started";
        } catch (const ChildStartError& e) {
            EXPECT_EQ(e.kind(), ChildStartError::Kind::PermissionDenied);
        }
        ::unlink(file.c_str());
        ::rmdir(dir.c_str());
    }
}

TEST(ChildProcess, ChildLeadsItsOwnGroupAndTheGroupKillReachesGrandchildren) {
    const std::string dir = temp_dir();
    // The background subshell stores its own pid here. $$ would still give the outer shell's pid,
    // so a new sh, exec'd inside the substitution, prints its parent instead. The ignored SIGTERM
    // is inherited by the inner sleep too.
    const std::string pidfile = dir + "/grandchild";
    // The grandchild ignores SIGTERM and keeps the pipe open.
    auto p = sh("(trap '' TERM; echo $(exec sh -c 'echo $PPID') > " + pidfile +
                "; sleep 60) & sleep 60");
    // A group id equal to the pid means the child leads its group. Stop here if not, since the
    // group kill below would aim elsewhere.
    ASSERT_EQ(p->process_group(), p->pid());
    // Sharing the test runner's group would make kill_group hit the tests themselves.
    EXPECT_NE(p->process_group(), static_cast<std::int64_t>(::getpgrp()));
    long grandchild = 0;
    // The file may be missing or still empty, and both leave the value at 0, so the loop tries
    // again for up to about three seconds.
    for (int i = 0; i < 300 && grandchild == 0; ++i) {
        std::ifstream f(pidfile);
        f >> grandchild;
        if (grandchild == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(p->kill_group(0.3));
    // The shell dies from the first, polite signal. The grandchild ignores that one, so its end
    // shows that the group kill goes further than SIGTERM.
    EXPECT_EQ(p->wait(5.0), -SIGTERM);
    // The pipe closes once every holder is gone.
    EXPECT_EQ(read_all(*p), "");
    // A killed process ends as soon as the kernel schedules it, which on a busy
    // machine can come a little after the signal.
    EXPECT_TRUE(testsupport::eventually([&] { return !platform::process_alive(grandchild); }));
    EXPECT_FALSE(p->kill_group(0.3));  // an ended child is left alone
    ::unlink(pidfile.c_str());
    ::rmdir(dir.c_str());
}

#endif

}  // namespace

// Engine command lines and environments of both modes.

#include <gtest/gtest.h>

#include "tests/core/drovana/qt_print.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/drovana/commands.h"
#include "core/support/errors.h"

namespace {

using drovana::build_cmd_mode_a;
using drovana::build_cmd_mode_b;
using drovana::build_env_mode_a;
using drovana::Environment;
using models::RunConfig;
using support::Seps;

// Common starting point for both modes: two fext files, one next file, no noise file and no
// script, all in one folder. The tests for mode B clear exe_path and set matlab_exe instead.
RunConfig windows_example() {
    RunConfig c;
    c.exe_path = QStringLiteral("D:\\engine\\engine.exe");
    c.config_file = QStringLiteral("D:\\work\\ch1\\setup.xlsx");
    c.thru_s4p = QStringLiteral("D:\\work\\ch1\\thru.s4p");
    c.fext_files = {QStringLiteral("D:\\work\\ch1\\fext1.s4p"), QStringLiteral("D:\\work\\ch1\\fext2.s4p")};
    c.next_files = {QStringLiteral("D:\\work\\ch1\\next1.s4p")};
    return c;
}

// The expected order is program, config file, number of fext files, number of next files, thru
// file, then the fext, next and noise files. In the worked example "2", "1" says that the first
// two names after the thru file are fext and the one after them is next.
TEST(ModeACommand, ArgumentOrderCountsAndNoise) {
    struct Case {
        const char* name;
        RunConfig cfg;
        QStringList expected;
    };
    RunConfig bare;
    bare.exe_path = QStringLiteral("/opt/engine");
    bare.config_file = QStringLiteral("/w/s.xlsx");
    bare.thru_s4p = QStringLiteral("/w/t.s4p");
    RunConfig noisy = windows_example();
    noisy.noise_file = QStringLiteral("D:\\work\\ch1\\noise.s4p");
    RunConfig empty_noise = bare;
    // A noise name that is set but empty must not add an empty sixth argument; the list has to
    // equal the one for bare.
    empty_noise.noise_file = QString();
    const std::vector<Case> cases = {
        {"worked example", windows_example(),
         {"D:\\engine\\engine.exe", "D:\\work\\ch1\\setup.xlsx", "2", "1", "D:\\work\\ch1\\thru.s4p",
          "D:\\work\\ch1\\fext1.s4p", "D:\\work\\ch1\\fext2.s4p", "D:\\work\\ch1\\next1.s4p"}},
        {"noise last", noisy,
         {"D:\\engine\\engine.exe", "D:\\work\\ch1\\setup.xlsx", "2", "1", "D:\\work\\ch1\\thru.s4p",
          "D:\\work\\ch1\\fext1.s4p", "D:\\work\\ch1\\fext2.s4p", "D:\\work\\ch1\\next1.s4p",
          "D:\\work\\ch1\\noise.s4p"}},
        {"no crosstalk", bare, {"/opt/engine", "/w/s.xlsx", "0", "0", "/w/t.s4p"}},
        {"empty noise counts as none", empty_noise, {"/opt/engine", "/w/s.xlsx", "0", "0", "/w/t.s4p"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build_cmd_mode_a(c.cfg), c.expected);
    }
}

TEST(ModeACommand, MissingExecutableIsTheValueError) {
    // The path can be missing in two ways, as no value or as a value holding an empty string, and
    // both must be refused with the same message.
    for (std::optional<QString> exe : {std::optional<QString>(), std::optional<QString>(QString())}) {
        RunConfig c = windows_example();
        c.exe_path = exe;
        try {
            build_cmd_mode_a(c);
            // Reached only when the builder did not throw. FAIL() returns from the whole test, so
            // the remaining round is then skipped.
            FAIL();
        } catch (const support::InvalidValueError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Mode A 需要 exe_path"));
        }
    }
}

// The third argument is one MATLAB statement: addpath gets the folder that holds the engine
// script, cd the folder of the config file, and the call carries the same order of values as mode
// A. Backslashes become forward slashes, the counts stay bare numbers and each path is a quoted
// string.
TEST(ModeBCommand, StatementOfTheWorkedExampleAndItsVariants) {
    struct Case {
        const char* name;
        // Applied to a fresh windows_example(), so a case states only what differs and no change
        // leaks into the next one.
        std::function<void(RunConfig&)> change;
        QString statement;
    };
    const std::vector<Case> cases = {
        {"worked example", [](RunConfig&) {},
         "addpath('D:/work/ch1'); cd('D:/work/ch1'); com_ieee8023_4p14p0('D:/work/ch1/setup.xlsx', 2, 1, "
         "'D:/work/ch1/thru.s4p', 'D:/work/ch1/fext1.s4p', 'D:/work/ch1/fext2.s4p', "
         "'D:/work/ch1/next1.s4p'); exit"},
        {"noise last, no crosstalk",
         [](RunConfig& c) {
             c.fext_files.clear();
             c.next_files.clear();
             c.noise_file = QStringLiteral("D:\\n.s4p");
         },
         "addpath('D:/work/ch1'); cd('D:/work/ch1'); com_ieee8023_4p14p0('D:/work/ch1/setup.xlsx', 0, 0, "
         "'D:/work/ch1/thru.s4p', 'D:/n.s4p'); exit"},
        {"quotes doubled, blanks kept",
         [](RunConfig& c) {
             // MATLAB writes a quote inside a quoted string as two quotes, so it's becomes it''s
             // in addpath, in cd and in each file argument. The blank in the file name needs
             // nothing, since the quotes already enclose it.
             c.config_file = QStringLiteral("D:\\it's here\\my setup.xlsx");
             c.thru_s4p = QStringLiteral("D:\\it's here\\thru.s4p");
             c.fext_files.clear();
             c.next_files.clear();
         },
         "addpath('D:/it''s here'); cd('D:/it''s here'); com_ieee8023_4p14p0('D:/it''s here/my setup.xlsx', "
         "0, 0, 'D:/it''s here/thru.s4p'); exit"},
        {"named script that does not exist",
         [](RunConfig& c) {
             // The folder is called resources, which makes an existing script get copied
             // elsewhere. This file does not exist, so addpath must keep the folder as given, with
             // no temporary folder and no diagnostic. The function name is the file name without
             // .m.
             c.script_file = QStringLiteral("E:\\scripts\\resources\\my_com_v2.m");
             c.fext_files.clear();
             c.next_files.clear();
         },
         "addpath('E:/scripts/resources'); cd('D:/work/ch1'); my_com_v2('D:/work/ch1/setup.xlsx', 0, 0, "
         "'D:/work/ch1/thru.s4p'); exit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunConfig cfg = windows_example();
        // Mode B must work without the executable that mode A insists on.
        cfg.exe_path.reset();
        cfg.matlab_exe = QStringLiteral("C:\\MATLAB\\bin\\matlab.exe");
        c.change(cfg);
        int diag = 0;
        // Seps::Both is passed because the expected folders come from splitting paths with
        // backslashes, which must also work on a host whose own separator is the slash.
        auto [cmd, tmp] = build_cmd_mode_b(cfg, [&](const QString&) { ++diag; }, Seps::Both);
        // An assertion that stops the test, since the checks below index the list up to 2.
        ASSERT_EQ(cmd.size(), 3);
        EXPECT_EQ(cmd[0], QStringLiteral("C:\\MATLAB\\bin\\matlab.exe"));
        EXPECT_EQ(cmd[1], QStringLiteral("-batch"));
        EXPECT_EQ(cmd[2], c.statement);
        EXPECT_FALSE(tmp.has_value());
        EXPECT_EQ(diag, 0);
    }
}

// Both checks must come before any side effect: the diagnostic that goes with copying a script may
// not appear. The first case names a script in a resources folder and still has to fail on the
// missing matlab_exe.
TEST(ModeBCommand, RefusesBeforeMakingAnything) {
    struct Case {
        std::optional<QString> matlab;
        std::optional<QString> script;
        QString message_start;
    };
    const std::vector<Case> cases = {
        {std::nullopt, QStringLiteral("/x/resources/a.m"), QStringLiteral("Mode B 需要 matlab_exe")},
        {QString(), std::nullopt, QStringLiteral("Mode B 需要 matlab_exe")},
        // names that would break the statement or run other code
        {QStringLiteral("/m"), QStringLiteral("/s/evil'); system('rm -rf ~'); x('.m"),
         QStringLiteral("Mode B 引擎脚本名不是合法的 MATLAB 函数名")},
        {QStringLiteral("/m"), QStringLiteral("/s/my script.m"), QStringLiteral("Mode B 引擎脚本名不是合法的 MATLAB 函数名")},
        {QStringLiteral("/m"), QStringLiteral("/s/2fast.m"), QStringLiteral("Mode B 引擎脚本名不是合法的 MATLAB 函数名")},
        {QStringLiteral("/m"), QStringLiteral("/s/_x.m"), QStringLiteral("Mode B 引擎脚本名不是合法的 MATLAB 函数名")},
        {QStringLiteral("/m"), QStringLiteral("/s/") + QString(64, QLatin1Char('a')) + QStringLiteral(".m"),
         QStringLiteral("Mode B 引擎脚本名不是合法的 MATLAB 函数名")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script.value_or(QStringLiteral("<none>")).toStdString());
        RunConfig cfg = windows_example();
        cfg.exe_path.reset();
        cfg.matlab_exe = c.matlab;
        cfg.script_file = c.script;
        int diag = 0;
        try {
            build_cmd_mode_b(cfg, [&](const QString&) { ++diag; });
            FAIL();
        } catch (const support::InvalidValueError& e) {
            // Only the start is compared, so the message may go on with details of the refused
            // name.
            EXPECT_TRUE(e.message().startsWith(c.message_start)) << e.message().toStdString();
        }
        EXPECT_EQ(diag, 0);
    }
    // MATLAB names may have at most 63 characters: 63 pass here, while the table above has 64
    // refused.
    EXPECT_TRUE(drovana::is_matlab_identifier(QString(63, QLatin1Char('a'))));
    EXPECT_TRUE(drovana::is_matlab_identifier(QStringLiteral("com_ieee8023_4p14p0")));
    // Only ASCII letters count. A check built on Unicode letter classes would let this name
    // through.
    EXPECT_FALSE(drovana::is_matlab_identifier(QStringLiteral("cöm")));
}

// MATLAB does not accept a folder named resources on its search path, so the builder copies the
// script and points addpath at the copy. Both spellings must trigger this. Where the file system
// ignores case, the second round simply rewrites the same script.
TEST(ModeBCommand, ScriptInAResourcesFolderIsCopiedToAFreshFolder) {
    QTemporaryDir root;
    for (const QString& folder : {QStringLiteral("resources"), QStringLiteral("Resources")}) {
        SCOPED_TRACE(folder.toStdString());
        const QString dir = root.filePath(folder);
        QDir().mkpath(dir);
        const QString script = QDir(dir).filePath(QStringLiteral("my_engine.m"));
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("function my_engine(varargin)\nend\n");
        f.close();
        // A time far in the past, so that a copy stamped with the current time cannot pass the
        // comparison below.
        const QDateTime old = QDateTime::fromSecsSinceEpoch(1600000000);
        // setFileTime() needs an open file, and the time is set after the content has been written
        // and closed so that the write cannot replace it. ReadWrite keeps the content, whereas
        // WriteOnly alone would empty the file.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(old, QFileDevice::FileModificationTime);
        f.close();

        RunConfig cfg;
        cfg.matlab_exe = QStringLiteral("/opt/matlab/bin/matlab");
        // The folder w is never created; building the command only needs the text of these paths.
        cfg.config_file = root.filePath(QStringLiteral("w/setup.xlsx"));
        cfg.thru_s4p = root.filePath(QStringLiteral("w/thru.s4p"));
        cfg.script_file = script;
        QStringList diags;
        auto [cmd, tmp] = build_cmd_mode_b(cfg, [&](const QString& l) { diags << l; });
        ASSERT_TRUE(tmp.has_value());
        EXPECT_TRUE(QFileInfo(*tmp).fileName().startsWith(QStringLiteral("vantrel_matlab_")));
        // The copy must keep its file name, because the statement calls the function by that name.
        const QFileInfo copy(QDir(*tmp).filePath(QStringLiteral("my_engine.m")));
        EXPECT_TRUE(copy.isFile());
        EXPECT_EQ(copy.lastModified(), old);
        ASSERT_EQ(diags.size(), 1);
        EXPECT_EQ(diags[0], QStringLiteral("[diag] .m 复制到临时目录避开 'resources' 保留名: ") + *tmp);
        // Only addpath moves to the temporary folder; cd still goes to the folder of the config
        // file.
        EXPECT_TRUE(cmd[2].startsWith(QStringLiteral("addpath('") + *tmp + QStringLiteral("'); cd('") +
                                      root.filePath(QStringLiteral("w")) + QStringLiteral("'); my_engine('")));
        // The builder hands the folder over and leaves its removal to the caller.
        QDir(*tmp).removeRecursively();
    }
}

TEST(ModeAEnvironment, RuntimeFoldersGoInFrontOfTheSearchPath) {
    struct Case {
        const char* name;
        // Passed to the builder instead of being detected, so both platforms' rules are tested on
        // any host.
        bool windows;
        std::optional<QString> mcr;
        Environment base;
        QString var;
        std::optional<QString> expected;  // none: environment unchanged
    };
    const std::vector<Case> cases = {
        {"windows example", true, QStringLiteral("C:\\MCR"),
         {{"Path", "C:\\Windows"}, {"OTHER", "1"}}, "PATH",
         QStringLiteral("C:\\MCR\\runtime\\win64;C:\\MCR\\bin\\win64;C:\\Windows")},
        {"windows, trailing separator not doubled", true, QStringLiteral("C:\\MCR\\"), {{"PATH", "C:\\W"}}, "PATH",
         QStringLiteral("C:\\MCR\\runtime\\win64;C:\\MCR\\bin\\win64;C:\\W")},
        {"windows, no PATH yet", true, QStringLiteral("C:\\MCR"), {{"OTHER", "1"}}, "PATH",
         QStringLiteral("C:\\MCR\\runtime\\win64;C:\\MCR\\bin\\win64;")},
        {"linux", false, QStringLiteral("/opt/mcr/v912"), {{"LD_LIBRARY_PATH", "/usr/lib"}, {"PATH", "/bin"}},
         "LD_LIBRARY_PATH", QStringLiteral("/opt/mcr/v912/runtime/glnxa64:/opt/mcr/v912/bin/glnxa64:/usr/lib")},
        {"linux, no library path yet", false, QStringLiteral("/opt/mcr/"), {{"PATH", "/bin"}}, "LD_LIBRARY_PATH",
         QStringLiteral("/opt/mcr/runtime/glnxa64:/opt/mcr/bin/glnxa64:")},
        {"no runtime folder", true, std::nullopt, {{"Path", "C:\\Windows"}}, "Path", std::nullopt},
        {"empty runtime folder", false, QString(), {{"PATH", "/bin"}}, "PATH", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunConfig cfg;
        cfg.mcr_path = c.mcr;
        const Environment env = build_env_mode_a(cfg, c.base, c.windows);
        if (!c.expected) {
            EXPECT_EQ(env, c.base);
            continue;
        }
        // The fallback matches no expected value, so an absent variable shows up as such in the
        // failure text.
        EXPECT_EQ(env.value(c.var, QStringLiteral("<missing>")), *c.expected);
        // Windows ignores case in variable names. Adding PATH beside an existing Path would leave
        // two entries for one variable, so exactly one may remain; on Linux the names are compared
        // exactly.
        int path_like = 0;
        for (const auto& [k, v] : env) {
            if (k.compare(c.var, c.windows ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0) ++path_like;
        }
        EXPECT_EQ(path_like, 1);
        for (const auto& [k, v] : c.base) {  // nothing else changes
            if (k.compare(c.var, c.windows ? Qt::CaseInsensitive : Qt::CaseSensitive) != 0)
                EXPECT_EQ(env.value(k, QStringLiteral("<missing>")), v) << k.toStdString();
        }
    }
}

TEST(ModeAEnvironment, StartsFromTheApplicationsOwnEnvironment) {
    // Set before the call, because the builder gets no base here and has to read the environment
    // of the running process.
    qputenv("VANTREL_ENV_PROBE", "probe value");
    RunConfig cfg;
    cfg.mcr_path = QStringLiteral("/opt/mcr");
    const Environment env = build_env_mode_a(cfg);
    EXPECT_EQ(env.value("VANTREL_ENV_PROBE", ""), QStringLiteral("probe value"));
    // The variable belongs to the whole test process and would otherwise still be there for later
    // tests.
    qunsetenv("VANTREL_ENV_PROBE");
}

}  // namespace

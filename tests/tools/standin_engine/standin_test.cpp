// The stand-in engine: its strict reading of both command forms, its made-up
// figures as the project's own parsers read them back, and the program itself.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <ostream>

#include "core/harlowen/harlowen.h"
#include "core/platform/child_process.h"
#include "core/support/pyformat.h"
#include "core/tolvane/writing.h"
#include "core/venmora/venmora.h"
#include "tools/standin_engine/scenario.h"
#include "tools/standin_engine/standin.h"

// googletest finds PrintTo through the namespace of its argument, so the overload must sit in Qt's
// own namespace. These macros open and close it where Qt is built with one, and expand to nothing
// otherwise.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

using standin::parse_batch_statement;
using standin::UsageError;

// The counts 2 and 1 split the files after the thru file: f1 and f2 are FEXT, n1 is NEXT, and the
// one left over is noise. A doubled quote inside a text stands for one quote, so it''s reads back
// as it's.
TEST(StandinStatement, ReadsTheStatementTheRunnerWrites) {
    const auto b = parse_batch_statement(QStringLiteral(
        "addpath('C:/it''s/res'); cd('D:/w'); com_ieee8023_4p14p0('D:/w/a b.xlsx', 2, 1, 'D:/w/t.s4p', "
        "'D:/w/f1.s4p', 'D:/w/f2.s4p', 'D:/w/n1.s4p', 'D:/w/noise.s4p'); exit"));
    EXPECT_EQ(b.addpath, QStringLiteral("C:/it's/res"));
    EXPECT_EQ(b.cd, QStringLiteral("D:/w"));
    EXPECT_EQ(b.function, QStringLiteral("com_ieee8023_4p14p0"));
    EXPECT_EQ(b.call.workbook, QStringLiteral("D:/w/a b.xlsx"));
    EXPECT_EQ(b.call.num_fext, 2);
    EXPECT_EQ(b.call.num_next, 1);
    EXPECT_EQ(b.call.fext, (QStringList{"D:/w/f1.s4p", "D:/w/f2.s4p"}));
    EXPECT_EQ(b.call.next, QStringList{"D:/w/n1.s4p"});
    EXPECT_EQ(b.call.noise, QStringLiteral("D:/w/noise.s4p"));
}

// Each row departs in one place from a form that does parse, addpath('a'); cd('b'); f('w', 0, 0,
// 't'); exit, so a refusal can be put down to that one change. With both counts 0 a single further
// file would pass as noise, which is why the "too many" row needs two.
TEST(StandinStatement, AnythingElseIsRefused) {
    const char* bad[] = {
        "addpath('a'); cd('b'); f('w', 0, 0, 't'); exit;",          // text after exit
        "addpath('a');cd('b'); f('w', 0, 0, 't'); exit",            // separator
        "addpath(\"a\"); cd('b'); f('w', 0, 0, 't'); exit",         // double quotes
        "addpath('a'); cd('b'); f('w', '0', 0, 't'); exit",         // a count as text
        "addpath('a'); cd('b'); f('w', 0, 0, 't', 7); exit",        // a bare number as file
        "addpath('a'); cd('b'); f('w', 0, 0, 't); exit",            // unterminated text
        "addpath('a'); cd('b'); f('w', 1, 0, 't'); exit",           // too few files for the counts
        "addpath('a'); cd('b'); f('w', 0, 0, 't', 'x', 'y'); exit",  // too many
        "addpath('a'); cd('b'); 9f('w', 0, 0, 't'); exit",          // no identifier
        "addpath('a'); cd('b'); f('w', 0, 0, 't'); system('x'); exit",
    };
    for (const char* s : bad) {
        // Names the row in a failure message, since the assertion below is the same for each of
        // them.
        SCOPED_TRACE(s);
        EXPECT_THROW(parse_batch_statement(QString::fromUtf8(s)), UsageError);
    }
}

TEST(StandinArguments, ModeAListWithOptionalNoise) {
    // FEXT count 1 takes f.s4p, NEXT count 0 takes nothing, and the remaining n.s4p becomes the
    // noise file.
    const auto c = standin::parse_engine_args({"w.xlsx", "1", "0", "t.s4p", "f.s4p", "n.s4p"});
    EXPECT_EQ(c.fext, QStringList{"f.s4p"});
    EXPECT_EQ(c.noise, QStringLiteral("n.s4p"));
    // Three refusals: a count that is no number, a count of 2 with only one file behind it, and a
    // negative count.
    EXPECT_THROW(standin::parse_engine_args({"w.xlsx", "x", "0", "t.s4p"}), UsageError);
    EXPECT_THROW(standin::parse_engine_args({"w.xlsx", "2", "0", "t.s4p", "f.s4p"}), UsageError);
    EXPECT_THROW(standin::parse_engine_args({"w.xlsx", "-1", "0", "t.s4p"}), UsageError);
}

// For these counts the formula comes to 6.9 - 0.25 * il_db. The allowed loss of 12 to 20 dB
// therefore gives a COM between 3.9 and 1.9 dB, on both sides of the 3.0 dB pass limit that the
// last check uses.
TEST(StandinFigures, DocumentedFormulaAndTheParsersReadThemBack) {
    standin::EngineCall call;
    call.thru = QStringLiteral("/any/where/thru.s4p");
    call.num_fext = 2;
    call.num_next = 1;
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        const auto f = standin::figures_for(call, i);
        EXPECT_NEAR(f.com_db, 8.0 - 0.25 * f.il_db - 0.6 - 0.5, 1e-4);
        EXPECT_GE(f.il_db, 12.0);
        EXPECT_LE(f.il_db, 20.0);
        // Only the thru file's name counts, not its folder (per-case copies agree).
        standin::EngineCall moved = call;
        moved.thru = QStringLiteral("/tmp/com_case_1/thru.s4p");
        EXPECT_EQ(standin::figures_for(moved, i).com_db, f.com_db);

        const QString text = standin::case_output_lines(f, i, 4).join(QLatin1Char('\n'));
        const auto m = venmora::parse_results(text);
        // Compared exactly, not with a tolerance: the printed text must carry enough digits for
        // the parser to get the same double back.
        EXPECT_EQ(m.value("COM", std::nullopt), f.com_db);
        EXPECT_EQ(m.value("ERL", std::nullopt), f.erl_db);
        EXPECT_EQ(m.value("ERL_min_dB", std::nullopt), f.erl_db);
        EXPECT_EQ(m.value("VEO", std::nullopt), f.veo_mv);
        EXPECT_EQ(m.value("VEC", std::nullopt), f.vec_db);
        EXPECT_EQ(m.value("DER", std::nullopt), 1e-5);
        EXPECT_EQ(m.value("IL_die_to_die_dB", std::nullopt), f.il_db);
        EXPECT_EQ(m.value("run_time_min", std::nullopt), f.run_time_min);
        const auto v = venmora::parse_pass_fail(text);
        // The limit itself passes: a COM of exactly 3.0 counts as good.
        EXPECT_EQ(v.value("COM", std::nullopt), f.com_db >= 3.0);
    }
}

TEST(StandinScenario, Escapes) {
    // C++ halves the backslashes first, so unescape sees a backslash followed by n, r, t, another
    // backslash or x and two hex digits. The result is a byte string: \xff stays one byte and is
    // not turned into UTF-8, and \x4a is the letter J.
    EXPECT_EQ(standin::unescape(QStringLiteral("a\\nb\\r\\t\\\\\\xff\\x4a")), std::string("a\nb\r\t\\\xff\x4a"));
    // A backslash with nothing after it is kept as it is.
    EXPECT_EQ(standin::unescape(QStringLiteral("trailing\\")), "trailing\\");
}

std::string run_program(const std::vector<std::string>& args, const QString& cwd, int* code,
                         std::optional<QString> scenario = std::nullopt) {
    platform::ChildOptions o;
    o.argv = {VANTREL_BINARY_DIR "/bin/vantrel_standin_engine"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.cwd = cwd.toStdString();
    std::vector<std::pair<std::string, std::string>> env{{"PATH", "/usr/bin:/bin"}};
    if (scenario) env.emplace_back("VANTREL_STANDIN_SCENARIO", scenario->toStdString());
    o.env = env;
    auto p = platform::ChildProcess::start(o);
    std::string out;
    char buf[4096];
    // Output is read to its end before wait, so a child that writes a lot is not stuck on full
    // output while the test waits for it to exit.
    for (;;) {
        auto n = p->read_output(buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    *code = p->wait(30.0).value_or(-999);
    return out;
}

TEST(StandinProgram, WritesOneResultFilePerSelectedCaseIntoTheWorkbooksResultFolder) {
    QTemporaryDir tmp;
    const QString wb = QDir(tmp.path()).filePath(QStringLiteral("setup.xlsx"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VANTREL_FIXTURES_DIR "/drovana/three_cases.xlsx"), wb));
    tolvane::UpdateMap updates;
    // Selects the first and third case, so the gap at case 2 shows that the selection is followed
    // and not just a count.
    updates.insert_or_assign(QStringLiteral("z_p select"), QStringLiteral("[1 3]"));
    updates.insert_or_assign(QStringLiteral("RESULT_DIR"), QStringLiteral("out/{date}"));
    tolvane::write_com_settings(wb, updates, false);

    int code = 0;
    const std::string out = run_program({wb.toStdString(), "0", "0", "thru.s4p"}, tmp.path(), &code);
    EXPECT_EQ(code, 0);
    // The banner must be the first line, and run_engine writes it before it looks at the workbook.
    EXPECT_EQ(out.substr(0, out.find('\n')), standin::BANNER);
    const auto files = harlowen::find_all_case_csvs({tmp.path()}, 600);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].label, QStringLiteral("Case 1"));
    EXPECT_EQ(files[1].label, QStringLiteral("Case 3"));
    EXPECT_FALSE(files[0].path.contains(QStringLiteral("{date}")));
    const auto fields = harlowen::parse_csv(files[1].path);
    standin::EngineCall call;
    call.thru = QStringLiteral("thru.s4p");
    // The file holds COM as text with four decimals, so the expected figure is formatted the same
    // way before comparing.
    EXPECT_EQ(fields.value("COM_dB", ""), support::format_fixed(standin::figures_for(call, 3).com_db, 4));
    for (const char* key : {"ERL", "VEO_mV", "VEC_dB", "DER_thresh", "fitted_IL_dB_at_Fnq", "rtmin", "sigma_bn"})
        EXPECT_TRUE(fields.contains(QString::fromLatin1(key))) << key;

    // Scripted "engine 1": the first case of the selection only, then what follows.
    for (const auto& f : files) QFile::remove(f.path);
    const QString sc = QDir(tmp.path()).filePath(QStringLiteral("s.txt"));
    QFile script(sc);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("engine 1\nexit 1\n");
    // Closing flushes the script to disk; the child could otherwise find an empty or partial file.
    script.close();
    run_program({wb.toStdString(), "0", "0", "thru.s4p"}, tmp.path(), &code, sc);
    EXPECT_EQ(code, 1);
    const auto first_only = harlowen::find_all_case_csvs({tmp.path()}, 600);
    // The first run's files were removed above, so a Case 3 here could only come from this run.
    // The limit of 1 cuts the selection {1, 3} to {1}.
    ASSERT_EQ(first_only.size(), 1u);
    EXPECT_EQ(first_only[0].label, QStringLiteral("Case 1"));
}

// The three statements fail at different steps of prepare_mode_b: looking up the function,
// changing folder, and parsing. All end with code 1, whereas a bad argument list in mode A gives
// 2.
TEST(StandinProgram, ModeBFailuresAreMatlabs) {
    QTemporaryDir tmp;
    int code = 0;
    std::string out = run_program({"-batch", "addpath('" + tmp.path().toStdString() + "'); cd('" +
                                                 tmp.path().toStdString() + "'); nothere('w.xlsx', 0, 0, 't'); exit"},
                                  tmp.path(), &code);
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("Undefined function 'nothere' for input arguments of type 'char'."), std::string::npos);
    // The missing addpath folder only brings a warning; the run goes on to cd, and that is what
    // stops it.
    out = run_program({"-batch", "addpath('a'); cd('/nonexistent'); f('w', 0, 0, 't'); exit"}, tmp.path(), &code);
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("Cannot CD to /nonexistent"), std::string::npos);
    out = run_program({"-batch", "disp(1)"}, tmp.path(), &code);
    EXPECT_EQ(code, 1);
}

TEST(StandinProgram, ScenarioBytesAndExitCode) {
    QTemporaryDir tmp;
    const QString sc = QDir(tmp.path()).filePath(QStringLiteral("s.txt"));
    QFile f(sc);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The first command's line break is written as escapes, so it is the scenario reader that
    // turns them into bytes. The folder r does not exist yet, so the csv command has to create it,
    // and the line after exit must leave no trace.
    f.write("# comment\nout a\\r\\n\nerr b\nrepeat 3 xy\ncsv r/x_results.csv 1600000000\nexit 4\nline never\n");
    f.close();
    int code = 0;
    const std::string out = run_program({"w.xlsx", "0", "0", "t"}, tmp.path(), &code, sc);
    EXPECT_EQ(code, 4);
    // Text from out and err arrives in one string in the order written, and no command here adds a
    // line break of its own.
    EXPECT_EQ(out, "a\r\nbxyxyxy");
    EXPECT_EQ(QFileInfo(QDir(tmp.path()).filePath("r/x_results.csv")).lastModified().toSecsSinceEpoch(), 1600000000);
}

}  // namespace

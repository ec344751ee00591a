/*
 * Drives the row tracker by hand on a single thread against a fake console and compares the lines
 * it reports. begin() notes where the cursor stands, and a later poll() reads from that row to the
 * cursor's new one and reports the rows the cursor has left. The row under the cursor is held
 * back, since it may still grow. The table covers wrapping, clearing, scrolling and unreadable
 * rows; the other tests check a long run of output, which rows are read, and failures to get the
 * buffer information.
 */
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "core/dembrisk/dembrisk.h"
#include "tests/core/dembrisk/fake_console.h"

using dembrisk::ConsoleRowTracker;
using dembrisk_test::FakeConsole;

namespace {

constexpr platform::ConsoleHandle HANDLE = 42;

// A script of console events: "w:<text>" writes, "p" polls, "clear" clears
// the screen and puts the cursor at the top.
struct RowCase {
    const char* name;
    int width;
    int height;
    std::u16string before_start;  // on the screen when the tracker begins
    std::vector<std::u16string> steps;
    QStringList expected;
    // Rows whose read reports failure; the tracker moves past them, so their text is lost.
    std::vector<int> failing_rows = {};
    // Rows whose first read throws; the next poll reads them again, so their text still comes out.
    std::vector<int> throwing_rows = {};
};

QStringList run(const RowCase& c) {
    FakeConsole console(c.width, c.height);
    for (int row : c.failing_rows) console.fail_row(row);
    for (int row : c.throwing_rows) console.throw_once_on_row(row);
    // Written before begin(), so rows above the cursor at this point count as old, while text on
    // the cursor's own row still belongs to a line to come.
    console.write(c.before_start);
    ConsoleRowTracker tracker;
    // EXPECT rather than ASSERT, because ASSERT macros can only be used in functions that return
    // void.
    EXPECT_TRUE(tracker.begin(console, HANDLE));
    QStringList emitted;
    const auto report = [&](const QString& text) { emitted << text; };
    for (const auto& step : c.steps) {
        // A step other than "p" and "clear" is a write, and its first two characters, "w:", are
        // cut off. A step shorter than that would make substr throw.
        if (step == u"p")
            tracker.poll(console, HANDLE, report);
        else if (step == u"clear")
            console.clear();
        else
            console.write(step.substr(2));
    }
    return emitted;
}

}  // namespace

// The scrolling case has 3 rows: "a" and "b" leave the cursor on row 2, the last. Writing "c" and
// a line feed moves the text up one row and leaves the cursor at the same position, yet "c" must
// be reported. In the clear case "same" returns to row 0, where it was last seen, and is
// suppressed, while "other" on row 1 is new and comes out.
TEST(ConsoleRows, CompletedRowsAreEmittedOnceEach) {
    const std::vector<RowCase> cases = {
        {"three lines between two polls, trailing blanks dropped, empty line skipped", 40, 300, u"",
         {u"w:one   \ntwo\t\n\nthree\n", u"p"}, {"one", "two", "three"}},
        {"a line written in two pieces around a poll is emitted whole", 40, 300, u"",
         {u"w:ab", u"p", u"w:cd\n", u"p"}, {"abcd"}},
        {"a row read in full before its line feed is still emitted", 40, 300, u"",
         {u"w:abc", u"p", u"w:\n", u"p", u"p"}, {"abc"}},
        {"a line longer than the width gives one text per row", 10, 300, u"",
         {u"w:0123456789ABCDEFGHIJxyz\n", u"p"}, {"0123456789", "ABCDEFGHIJ", "xyz"}},
        {"text on the cursor's row at the start joins the rest of its row", 40, 300, u"old\npre",
         {u"w:fix\nnext\n", u"p"}, {"prefix", "next"}},
        {"rows above the cursor at the start are never read", 40, 300, u"old\n",
         {u"w:new\n", u"p"}, {"new"}},
        {"after a clear, a line equal to its row's remembered text is not emitted", 40, 300, u"",
         {u"w:same\n", u"p", u"clear", u"p", u"w:same\n", u"p", u"w:other\n", u"p"},
         {"same", "other"}},
        {"after a clear, a different text on the same row is emitted", 40, 300, u"",
         {u"w:first\n", u"p", u"clear", u"p", u"w:second\n", u"p"}, {"first", "second"}},
        {"once the cursor stands on the last row, the scrolling rows are followed", 20, 3, u"",
         {u"w:a\nb\n", u"p", u"w:c\n", u"p", u"w:d\ne\n", u"p", u"p", u"w:f", u"p", u"w:g\n", u"p"},
         {"a", "b", "c", "d", "e", "fg"}},
        {"a start with the cursor on the last row measures the first scroll", 20, 4, u"old1\nold2\nold3\n",
         {u"w:x\ny\n", u"p"}, {"x", "y"}},
        {"a row that cannot be read is skipped for good", 40, 300, u"",
         {u"w:a\nb\nc\n", u"p", u"p"}, {"a", "c"}, {1}},
        {"a failing poll is redone without repeating what it emitted", 40, 300, u"",
         {u"w:a\nb\nc\n", u"p", u"p"}, {"a", "b", "c"}, {}, {1}},
        {"a wide character row keeps its text", 40, 300, u"",
         {u"w:\u5f15\u64ce \u8fd0\u884c\n", u"p"}, {QString::fromUtf8("引擎 运行")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c), c.expected);
    }
}

TEST(ConsoleRows, EveryLineIsMirroredOnceWhileTheBufferScrollsPast9999Rows) {
    // 30,000 distinct lines into the grown buffer: from row 9,998 on they scroll
    // under the cursor. Between two polls come from none to 60 lines, and often
    // the start of the next line.
    constexpr int LINES = 30000;
    FakeConsole console(80, 9999);
    ConsoleRowTracker tracker;
    ASSERT_TRUE(tracker.begin(console, HANDLE));
    QStringList emitted;
    const auto report = [&](const QString& text) { emitted << text; };
    const auto text_of = [](int i) { return u"engine line " + QString::number(i).toStdU16String(); };
    int written = 0;
    std::size_t half_written = 0;  // units of line `written` already on the screen
    for (int step = 0; written < LINES; ++step) {
        // 37 and 61 share no factor, so 61 steps in a row use each size from 0 to 60 once: 0, 37,
        // 13, 50 and so on.
        const int batch = (step * 37) % 61;
        for (int k = 0; k < batch && written < LINES; ++k, ++written) {
            console.write(text_of(written).substr(half_written) + u"\n");
            half_written = 0;
        }
        // Starts are three steps apart and only one batch size in 61 is zero, so the earlier start
        // has been completed by then and is not written twice.
        if (step % 3 == 0 && written < LINES) {
            half_written = 5;
            console.write(text_of(written).substr(0, half_written));
        }
        tracker.poll(console, HANDLE, report);
    }
    // The loop has already polled after its last write, so a row repeated here would break the
    // count below.
    tracker.poll(console, HANDLE, report);
    ASSERT_EQ(emitted.size(), LINES);
    for (int i = 0; i < LINES; ++i) {
        if (emitted[i] != QString::fromStdU16String(text_of(i))) {
            ADD_FAILURE() << "line " << i << ": " << emitted[i].toStdString();
            // Stops at the first mismatch, as a shift in the order would otherwise report
            // thousands.
            break;
        }
    }
}

TEST(ConsoleRows, ReadsOnlyWhenTheCursorMoves) {
    FakeConsole console(40, 300);
    ConsoleRowTracker tracker;
    ASSERT_TRUE(tracker.begin(console, HANDLE));
    QStringList emitted;
    const auto report = [&](const QString& text) { emitted << text; };

    tracker.poll(console, HANDLE, report);  // cursor still: nothing read
    EXPECT_TRUE(console.reads().empty());

    console.write(u"partial");  // moves along its row: that row only, no emission
    tracker.poll(console, HANDLE, report);
    // The cursor went from column 0 to column 7 of row 0. The row is read but not reported,
    // because it isn't finished.
    EXPECT_EQ(console.reads(), std::vector<int>{0});
    EXPECT_TRUE(emitted.isEmpty());

    // Empties the log of reads, so that the next check covers a single poll.
    console.forget_reads();
    console.write(u"\nx\ny\n");  // from the old cursor row down to the new one
    tracker.poll(console, HANDLE, report);
    // Row 0 is read again because it may have grown since the last poll. Rows 0 to 2 have been
    // left and are reported; row 3 holds the cursor and is only read.
    EXPECT_EQ(console.reads(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(emitted, (QStringList{"partial", "x", "y"}));

    console.forget_reads();
    console.clear();  // the cursor moved back: nothing is read
    tracker.poll(console, HANDLE, report);
    EXPECT_TRUE(console.reads().empty());
}

TEST(ConsoleRows, UnreadableBufferInfo) {
    FakeConsole console(40, 300);
    ConsoleRowTracker tracker;
    console.fail_info(1);
    EXPECT_FALSE(tracker.begin(console, HANDLE));

    // A failed begin() doesn't spoil the tracker; the same object can begin again.
    ASSERT_TRUE(tracker.begin(console, HANDLE));
    QStringList emitted;
    const auto report = [&](const QString& text) { emitted << text; };
    console.write(u"one\n");
    // Makes just the next query fail. The poll must then leave the remembered position alone, or
    // "one" would be missing from the final list.
    console.fail_info(1);
    tracker.poll(console, HANDLE, report);  // skipped
    EXPECT_TRUE(emitted.isEmpty());
    console.write(u"two\n");
    tracker.poll(console, HANDLE, report);  // catches up from where it was
    EXPECT_EQ(emitted, (QStringList{"one", "two"}));
}

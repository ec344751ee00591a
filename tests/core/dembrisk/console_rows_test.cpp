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
    std::vector<int> failing_rows = {};
    std::vector<int> throwing_rows = {};
};

QStringList run(const RowCase& c) {
    FakeConsole console(c.width, c.height);
    for (int row : c.failing_rows) console.fail_row(row);
    for (int row : c.throwing_rows) console.throw_once_on_row(row);
    console.write(c.before_start);
    ConsoleRowTracker tracker;
    EXPECT_TRUE(tracker.begin(console, HANDLE));
    QStringList emitted;
    const auto report = [&](const QString& text) { emitted << text; };
    for (const auto& step : c.steps) {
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
        {"once the cursor stands on the last row, nothing more is emitted", 20, 3, u"",
         {u"w:a\nb\n", u"p", u"w:c\n", u"p", u"w:d\ne\n", u"p"}, {"a", "b"}},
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
    EXPECT_EQ(console.reads(), std::vector<int>{0});
    EXPECT_TRUE(emitted.isEmpty());

    console.forget_reads();
    console.write(u"\nx\ny\n");  // from the old cursor row down to the new one
    tracker.poll(console, HANDLE, report);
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

    ASSERT_TRUE(tracker.begin(console, HANDLE));
    QStringList emitted;
    const auto report = [&](const QString& text) { emitted << text; };
    console.write(u"one\n");
    console.fail_info(1);
    tracker.poll(console, HANDLE, report);  // skipped
    EXPECT_TRUE(emitted.isEmpty());
    console.write(u"two\n");
    tracker.poll(console, HANDLE, report);  // catches up from where it was
    EXPECT_EQ(emitted, (QStringList{"one", "two"}));
}

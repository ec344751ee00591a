// Changes of the application's console as engine activity (mode A), on a
// console that the test writes to.

#include <gtest/gtest.h>

#include "tests/core/drovana/fake_console.h"

#include <memory>

#include "core/drovana/console_activity.h"

namespace {

using drovana::ConsoleActivity;
using drovana_test::FakeConsole;

TEST(ConsoleActivity, EveryChangeAtTheCursorIsActivity) {
    auto console = std::make_shared<FakeConsole>();
    ConsoleActivity activity(console);
    EXPECT_EQ(activity.look(100.0), 0.0);  // the first look takes the state
    EXPECT_EQ(activity.look(101.0), 0.0);

    console->col = 5;  // part of a line
    EXPECT_EQ(activity.look(102.0), 102.0);
    EXPECT_EQ(activity.look(103.0), 102.0);  // nothing new: the time stays

    console->row = 1;  // the line ended
    console->col = 0;
    EXPECT_EQ(activity.look(104.0), 104.0);

    // At the buffer's end the cursor stays while lines scroll up.
    console->row = 99;
    console->set_row(98, u"case 2 working 1");
    EXPECT_EQ(activity.look(105.0), 105.0);
    console->set_row(98, u"case 2 working 2");
    EXPECT_EQ(activity.look(106.0), 106.0);
    EXPECT_EQ(activity.look(107.0), 106.0);

    console->fail = true;  // a failing console changes nothing
    EXPECT_EQ(activity.look(108.0), 106.0);
}

TEST(ConsoleActivity, WithoutAConsoleThereIsNone) {
    auto console = std::make_shared<FakeConsole>();
    console->handle.reset();
    ConsoleActivity activity(console);
    activity.look(1.0);
    console->row = 3;
    EXPECT_EQ(activity.look(2.0), 0.0);
    EXPECT_EQ(ConsoleActivity(nullptr).look(3.0), 0.0);
}

}  // namespace

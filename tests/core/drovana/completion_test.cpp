// The completion poll: its priority table as a pure decision, and its loop
// against a scripted environment with a clock that moves one second per wait.

#include <gtest/gtest.h>

#include "tests/core/drovana/qt_print.h"

#include <functional>
#include <stdexcept>
#include <vector>

#include "core/drovana/completion.h"

namespace {

using drovana::CycleView;
using drovana::PollMemory;
using drovana::PollSettings;

// Each row judges a single cycle on its own. The view holds, in order, the current time, the
// result files, the completion lines, the time of the last output and the force-finish flag.
// Finished cases are the larger of files and lines: 2 files with 3 lines give 3, 2 files with 1
// line give 2. With no finished case, force finish ends nothing and neither does silence: output
// at 500 seen at 1000 is far past the 120 s, yet the run goes on.
TEST(CompletionDecision, PriorityTableOfOneCycle) {
    struct Case {
        const char* name;
        PollSettings settings;
        CycleView view;
        bool finish;
        int cases_done;
        double activity;
    };
    // The first number is the expected count, 0 where none is known; the second is the quiet
    // period in seconds, and the third value marks calibration.
    PollSettings plain{0, 120, false, true};
    PollSettings three{3, 120, false, true};
    PollSettings calib{0, 120, true, true};
    // The quiet period is over at exactly its limit: activity at 1000 with 120 s gives false at
    // 1119.9 and true at 1120.0.
    const std::vector<Case> cases = {
        {"nothing finished yet, even with force finish", plain, {1000, 0, 0, 0.0, true}, false, 0, 0.0},
        {"output but no finished case keeps going", plain, {1000, 0, 0, 500.0, false}, false, 0, 500.0},
        {"force finish once a case is done", plain, {1000, 1, 0, 0.0, true}, true, 1, 1000.0},
        {"two files, three completion lines reach three", three, {1000, 2, 3, 999.0, false}, true, 3, 1000.0},
        {"two of three", three, {1000, 2, 1, 999.0, false}, false, 2, 1000.0},
        {"quiet period not yet over", plain, {1119.9, 0, 1, 1000.0, false}, false, 1, 1000.0},
        {"quiet period over", plain, {1120.0, 0, 1, 1000.0, false}, true, 1, 1000.0},
        {"calibration ignores the quiet period", calib, {5000, 0, 1, 1000.0, false}, false, 1, 1000.0},
        {"calibration still ends by force finish", calib, {5000, 0, 1, 1000.0, true}, true, 1, 1000.0},
        {"calibration still ends by the expected count", PollSettings{1, 120, true, true},
         {5000, 0, 1, 1000.0, false}, true, 1, 1000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new memory per row knows of no files yet, so a row with files counts as growth at this
        // moment: last output 999 and two files at 1000 give the activity time 1000.
        PollMemory memory;
        const auto out = drovana::evaluate_cycle(memory, c.settings, c.view);
        EXPECT_EQ(out.finish_early, c.finish);
        EXPECT_EQ(out.cases_done, c.cases_done);
        EXPECT_DOUBLE_EQ(out.activity_ts, c.activity);
    }
}

// One scripted cycle: what the environment shows in that cycle.
struct Step {
    bool stop = false;
    // Empty while the engine runs; 0 is a real exit code and ends the poll.
    std::optional<int> exited;
    int results = 0;
    int completions = 0;
    double last_output = 0.0;
    bool force = false;
};

// wait_stop moves to the next step and the other calls read that same step, so the poll has to
// wait once before it asks anything else. Nothing sleeps: the clock moves only by the seconds
// passed to the wait.
class ScriptedEnvironment : public drovana::PollEnvironment {
public:
    explicit ScriptedEnvironment(std::vector<Step> steps, double t0 = 1000.0) : steps_(std::move(steps)), now_(t0) {}
    bool wait_stop(double seconds) override {
        ++cycle_;
        // A stop returns before the clock moves; the cycle is counted all the same.
        if (current().stop) return true;
        now_ += seconds;
        return false;
    }
    std::optional<int> child_exit() override { return current().exited; }
    double now() override { return now_; }
    int result_count() override { return current().results; }
    std::pair<int, double> counters() override { return {current().completions, current().last_output}; }
    bool force_finish_requested() override { return current().force; }
    void progress(int done, double ts) override {
        // Recorded before the throw, so a failing holder still leaves its calls to be checked.
        progress_calls.push_back({done, ts});
        if (throw_in_progress) throw std::runtime_error("holder failed");
    }
    void kill_tree() override { ++kills; }

    std::vector<std::pair<int, double>> progress_calls;
    int kills = 0;
    bool throw_in_progress = false;
    int cycles() const { return cycle_; }

private:
    const Step& current() const {
        const std::size_t i = static_cast<std::size_t>(cycle_ - 1);
        // The last step repeats once the script runs out. The script needs at least one step: with
        // none, at() throws.
        return steps_.at(std::min(i, steps_.size() - 1));
    }
    std::vector<Step> steps_;
    int cycle_ = 0;
    double now_;
};

TEST(CompletionPoll, StopAndExitComeFirstAndReportNoProgress) {
    {
        Step s;
        s.stop = true;
        s.exited = 3;  // ended in the same cycle as the stop: still a stop
        ScriptedEnvironment env({s});
        EXPECT_EQ(drovana::run_completion_poll(env, PollSettings{}), std::nullopt);
        EXPECT_TRUE(env.progress_calls.empty());
    }
    {
        Step quiet;
        Step ended;
        ended.exited = 0;  // ended by itself before anything was produced
        // The two quiet cycles still report {0, 0.0}; the third sees the exit and returns its code
        // without a report or a kill.
        ScriptedEnvironment env({quiet, quiet, ended});
        EXPECT_EQ(drovana::run_completion_poll(env, PollSettings{}), 0);
        EXPECT_EQ(env.progress_calls, (std::vector<std::pair<int, double>>{{0, 0.0}, {0, 0.0}}));
        EXPECT_EQ(env.kills, 0);
    }
}

TEST(CompletionPoll, QuietPeriodRestartsWithEveryLineAndFileGrowth) {
    // Clock: cycle k sees now = 1000 + k. Output at 1001, a file appears in cycle
    // 3 (growth time 1003), a last line at 1004; quiet 5 s: done at 1009.
    std::vector<Step> steps(12);
    // Index i is cycle i + 1, so i >= 2 means from cycle 3 on. Twelve steps reach past the ninth
    // cycle, where the poll has to end.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i].completions = 0;
        steps[i].last_output = i >= 3 ? 1004.0 : 1001.0;
        steps[i].results = i >= 2 ? 1 : 0;
    }
    ScriptedEnvironment env(steps);
    PollSettings s;
    s.quiet_seconds = 5;
    s.close_figures = true;
    drovana::PollEnding ending;
    EXPECT_EQ(drovana::run_completion_poll(env, s, &ending), 0);
    EXPECT_TRUE(ending.quiet_period);
    EXPECT_EQ(ending.cases_done, 1);
    EXPECT_EQ(env.cycles(), 9);
    // With close_figures set, the poll ends the engine itself, and does so once.
    EXPECT_EQ(env.kills, 1);
    EXPECT_EQ(env.progress_calls.front(), (std::pair<int, double>{0, 1001.0}));
    EXPECT_EQ(env.progress_calls[2], (std::pair<int, double>{1, 1003.0}));
    EXPECT_EQ(env.progress_calls.back(), (std::pair<int, double>{1, 1004.0}));
}

TEST(CompletionPoll, EarlyForceFinishWaitsForTheFirstResultAndFiguresStayOpen) {
    std::vector<Step> steps(4);
    // Force is on from the first cycle, but a file appears only in cycle 4, so three cycles pass
    // with 0 finished cases.
    for (auto& st : steps) st.force = true;
    steps[3].results = 1;
    ScriptedEnvironment env(steps);
    env.throw_in_progress = true;  // a failing holder changes nothing
    PollSettings s;
    s.close_figures = false;
    drovana::PollEnding ending;
    EXPECT_EQ(drovana::run_completion_poll(env, s, &ending), 0);
    EXPECT_FALSE(ending.quiet_period);  // the user accepted what was done
    EXPECT_EQ(ending.cases_done, 1);
    EXPECT_EQ(env.cycles(), 4);
    EXPECT_EQ(env.kills, 0);
    // The finishing cycle reports its progress too, unlike a cycle that ends by a stop or an exit.
    EXPECT_EQ(env.progress_calls.size(), 4u);
}

TEST(CompletionPoll, ResultCountThatShrinksKeepsItsGrowthTime) {
    // A file vanishes after it was counted: the finished count follows the cycle,
    // the activity time keeps the growth.
    std::vector<Step> steps(3);
    // Growth from 0 to 2 files sets the time 1001. The drop to 1 in cycle 2 is no growth, so {1,
    // 1001.0} follows; cycle 3 ends with code 5 before it reports.
    steps[0].results = 2;
    steps[1].results = 1;
    steps[2].results = 1;
    steps[2].exited = 5;
    ScriptedEnvironment env(steps);
    EXPECT_EQ(drovana::run_completion_poll(env, PollSettings{}), 5);
    EXPECT_EQ(env.progress_calls, (std::vector<std::pair<int, double>>{{2, 1001.0}, {1, 1001.0}}));
}

}  // namespace

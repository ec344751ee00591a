#pragma once
// The completion poll of a single engine run, as a decision over what one cycle
// sees, and the loop that drives it through an injected environment (its
// clock, the stop wait, the child, the result count), so that both run under
// tests without processes or real time.

#include <optional>
#include <utility>

namespace drovana {

struct PollSettings {
    int expected_cases = 0;  // 0: no number known
    int quiet_seconds = 120;
    bool calibration_mode = false;
    bool close_figures = true;
};

// What one call of the poll remembers from cycle to cycle.
struct PollMemory {
    int highest_result_count = 0;
    double last_growth = 0.0;  // wall-clock time the result count last grew; 0.0: never
};

// What one cycle sees once the stop request and the child's exit were checked.
struct CycleView {
    double now = 0.0;
    int result_count = 0;
    int completion_count = 0;
    double last_output_time = 0.0;
    bool force_finish = false;
};

struct CycleOutcome {
    int cases_done = 0;          // for on_progress
    double activity_ts = 0.0;    // for on_progress
    bool finish_early = false;   // the run is complete before the engine ended
    bool quiet_period = false;   // ... and that by the quiet period
};

// How a poll that judged the run complete came to it.
struct PollEnding {
    bool quiet_period = false;  // the quiet period ended it
    int cases_done = 0;         // the finished count of its last cycle
};

// Rules 3 to 8 of the cycle: nothing finished yet -> go on; force finish; the
// expected number of cases; never the quiet period in calibration; the quiet
// period after the latest activity. Updates `memory`.
CycleOutcome evaluate_cycle(PollMemory& memory, const PollSettings& settings, const CycleView& view);

class PollEnvironment {
public:
    virtual ~PollEnvironment() = default;
    // Waits at most `seconds` for the stop request; true when it is set.
    virtual bool wait_stop(double seconds) = 0;
    // The child's exit code when it has ended, asked without waiting.
    virtual std::optional<int> child_exit() = 0;
    virtual double now() = 0;
    virtual int result_count() = 0;
    // (completion count, last output time), read together.
    virtual std::pair<int, double> counters() = 0;
    virtual bool force_finish_requested() = 0;
    // May throw; the poll ignores it.
    virtual void progress(int cases_done, double activity_ts) = 0;
    virtual void kill_tree() = 0;
};

// Cycles once per second until the run is decided: none when stopped, the
// child's exit code when it ended by itself, 0 when judged complete (the tree is
// killed first when close_figures is on). `ending`, when given, tells how a
// run judged complete came to it.
std::optional<int> run_completion_poll(PollEnvironment& env, const PollSettings& settings,
                                       PollEnding* ending = nullptr);

}  // namespace drovana

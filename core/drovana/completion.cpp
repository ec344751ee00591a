/*
 * Decides when a running engine counts as finished. The loop gathers one view per cycle through
 * the environment interface, and a separate step judges it against the settings and the memory
 * carried between cycles. A stop request or the child's own exit comes before that judgement.
 */
#include "core/drovana/completion.h"

#include <algorithm>

namespace drovana {

CycleOutcome evaluate_cycle(PollMemory& memory, const PollSettings& settings, const CycleView& view) {
    // Only a new highest count is activity; files that vanish and reappear do not restart the
    // quiet period.
    if (view.result_count > memory.highest_result_count) {
        memory.highest_result_count = view.result_count;
        memory.last_growth = view.now;
    }
    CycleOutcome out;
    // The larger count, not the sum, since both may report the same case: 3 lines and 2 files give
    // 3.
    out.cases_done = std::max(view.completion_count, view.result_count);
    out.activity_ts = std::max(view.last_output_time, memory.last_growth);
    // Until something has finished, not even a forced finish ends the run.
    if (view.completion_count == 0 && view.result_count == 0) return out;
    if (view.force_finish) {
        out.finish_early = true;
    } else if (settings.expected_cases > 0 && out.cases_done >= settings.expected_cases) {
        out.finish_early = true;
    } else if (settings.calibration_mode) {
        // never ended by the quiet period
    } else if (out.activity_ts > 0.0 && view.now - out.activity_ts >= settings.quiet_seconds) {
        out.finish_early = true;
        out.quiet_period = true;
    }
    return out;
}

std::optional<int> run_completion_poll(PollEnvironment& env, const PollSettings& settings, PollEnding* ending) {
    PollMemory memory;
    for (;;) {
        // This wait also paces the loop.
        if (env.wait_stop(1.0)) return std::nullopt;
        if (auto code = env.child_exit()) return *code;
        CycleView view;
        view.now = env.now();
        view.result_count = env.result_count();
        const auto [completions, last_output] = env.counters();
        view.completion_count = completions;
        view.last_output_time = last_output;
        view.force_finish = env.force_finish_requested();
        const CycleOutcome out = evaluate_cycle(memory, settings, view);
        try {
            env.progress(out.cases_done, out.activity_ts);
        } catch (...) {
        }
        if (out.finish_early) {
            if (ending) *ending = {out.quiet_period, out.cases_done};
            if (settings.close_figures) env.kill_tree();
            return 0;
        }
    }
}

}  // namespace drovana

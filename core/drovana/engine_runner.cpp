/*
 * Picks the runner for a run, taking the parallel one from a factory slot that other code fills at
 * run time under a mutex.
 */
#include "core/drovana/engine_runner.h"

#include <mutex>

#include "core/drovana/com_runner.h"

namespace drovana {

namespace {

std::mutex& factory_mutex() {
    static std::mutex m;
    return m;
}

ParallelRunnerFactory& factory_slot() {
    static ParallelRunnerFactory f;
    return f;
}

}  // namespace

void set_parallel_runner_factory(ParallelRunnerFactory factory) {
    std::lock_guard<std::mutex> l(factory_mutex());
    factory_slot() = std::move(factory);
}

bool has_parallel_runner_factory() {
    std::lock_guard<std::mutex> l(factory_mutex());
    return static_cast<bool>(factory_slot());
}

std::unique_ptr<EngineRunner> create_runner(const models::RunConfig& config) {
    if (config.parallel > 1 && !config.calibration_mode && config.selected_cases.size() > 1) {
        ParallelRunnerFactory factory;
        {
            // The factory is copied under the lock and called after its release, so a slow factory
            // holds up no other caller, and one that calls back into these functions does not
            // block on a mutex its own thread holds.
            std::lock_guard<std::mutex> l(factory_mutex());
            factory = factory_slot();
        }
        if (factory) {
            return factory(config, std::vector<int>(config.selected_cases.begin(), config.selected_cases.end()),
                           config.parallel);
        }
    }
    return std::make_unique<ComRunner>(config);
}

}  // namespace drovana

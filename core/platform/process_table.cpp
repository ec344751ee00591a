#include "core/platform/process_table.h"

#ifndef _WIN32

namespace platform {

namespace {

// Off Windows there is no process snapshot to take.
class NoProcessTable final : public ProcessTable {
public:
    std::vector<ProcessRecord> snapshot() override { return {}; }
};

}  // namespace

std::shared_ptr<ProcessTable> system_process_table() {
    static auto* table = new std::shared_ptr<ProcessTable>(std::make_shared<NoProcessTable>());
    return *table;
}

}  // namespace platform

#endif

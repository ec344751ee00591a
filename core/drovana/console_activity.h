#pragma once
// Activity in the application's own console. A mode A engine shares that
// console and writes its progress there instead of into its output pipe, so in
// such a run a change of the console counts as engine output.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/console_buffer.h"

namespace drovana {

class ConsoleActivity {
public:
    explicit ConsoleActivity(std::shared_ptr<platform::ConsoleBuffer> console);

    // Looks at the console once. When its cursor, or the text of the cursor's
    // row or of the row above it, differs from the previous look, `now` becomes
    // the time of the latest change. Returns that time; 0.0 until a change was
    // seen (the first look only takes the state), and always without a console.
    double look(double now);

private:
    struct Snapshot {
        std::int16_t row = 0;
        std::int16_t col = 0;
        std::u16string above;
        std::u16string at;
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };
    std::optional<Snapshot> snapshot();

    std::shared_ptr<platform::ConsoleBuffer> _console;
    std::optional<platform::ConsoleHandle> _handle;
    std::optional<Snapshot> _last;
    double _last_change = 0.0;
};

}  // namespace drovana

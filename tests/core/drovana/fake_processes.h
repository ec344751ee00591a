#pragma once
// Process services of a scripted machine for the clean-up: tasklist's answers
// and the process table come from one list that tests change.

#include <QString>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/drovana/cleanup.h"

namespace drovana_test {

using drovana::Pid;

// A process table that answers as tasklist and the Toolhelp snapshot would.
// Each process has an image name, an id, a parent and a creation time; by
// default the user's desktop (1) started it long ago.
struct Proc {
    QString name;
    Pid pid;
    Pid parent = 1;
    double created = 1.0;
    std::optional<std::string> command_line = std::nullopt;
};

class FakeProcesses : public drovana::ProcessServices {
public:
    std::vector<Proc> table;
    std::vector<Pid> killed;
    int tasklist_calls = 0;
    bool fail_tasklist = false;
    QString fail_image;  // tasklist fails for this image alone
    bool fail_table = false;
    bool excel = false;
    // Runs before each process table is handed out (a test adds processes).
    std::function<void(FakeProcesses&)> before_table;
    // A stop and the run clean up from two threads at once.
    std::recursive_mutex mutex;

    bool orphan_cleanup_supported() override { return true; }
    std::optional<QString> tasklist_csv(const QString& image) override {
        std::lock_guard<std::recursive_mutex> l(mutex);
        ++tasklist_calls;
        if (fail_tasklist || image == fail_image) return std::nullopt;
        QString out;
        for (const Proc& p : table) {
            if (p.name.compare(image, Qt::CaseInsensitive) == 0)
                out += QStringLiteral("\"%1\",\"%2\",\"Console\",\"1\",\"12,345 K\"\r\n").arg(p.name).arg(p.pid);
        }
        if (out.isEmpty()) out = QStringLiteral("INFO: No tasks are running which match the specified criteria.\r\n");
        return out;
    }
    void taskkill_pid(Pid pid) override {
        std::lock_guard<std::recursive_mutex> l(mutex);
        killed.push_back(pid);
        std::erase_if(table, [&](const Proc& p) { return p.pid == pid; });
    }
    bool excel_registered() override { return excel; }
    std::vector<platform::ProcessRecord> process_table() override {
        std::lock_guard<std::recursive_mutex> l(mutex);
        std::vector<platform::ProcessRecord> out;
        if (fail_table) return out;
        if (before_table) before_table(*this);
        for (const Proc& p : table)
            out.push_back({static_cast<std::uint32_t>(p.pid), static_cast<std::uint32_t>(p.parent),
                           p.name.toStdString(), p.created, p.command_line});
        return out;
    }
    std::vector<Pid> sorted_kills() const {
        std::vector<Pid> k = killed;
        std::sort(k.begin(), k.end());
        return k;
    }
};

}  // namespace drovana_test

/*
 * Checks how a process tree is built from a flat listing of ids, parent ids and creation times.
 * The first test feeds hand-made listings straight to process_tree; the next two start from a fake
 * process table, so they also cover how snapshots turn records into listings. The last one is
 * built only off Windows and uses the calls that take no table.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/cobbrane/cobbrane.h"
#include "tests/core/cobbrane/fakes.h"

using cobbrane::ParentMap;
using cobbrane::Pid;
using cobbrane::ProcessInfo;
using cobbrane::ProcessSet;

namespace {

struct Listed {
    Pid pid;
    Pid parent;
    double created;  // seconds; 0 unknown
};

struct TreeCase {
    const char* name;
    std::vector<Listed> processes;  // in snapshot order
    Pid root;
    ProcessSet expected;
    // Creation time of the root for listings that lack it, either because the root has ended or
    // because its entry has time 0.
    std::optional<double> root_created = std::nullopt;
};

std::vector<ProcessInfo> listing(const std::vector<Listed>& listed) {
    std::vector<ProcessInfo> out;
    // The exe name is the same throughout, since the expected sets differ by ids and times alone.
    for (const auto& l : listed) out.push_back({l.pid, l.parent, QStringLiteral("x.exe"), l.created});
    return out;
}

}  // namespace

// A child belongs to the tree if its parent does and its own time is known and not earlier than
// the parent's. In "reused id of the root", 10 dates from 5: 11 names it but dates from 1 and
// stays out, while 12 dates from 6 and joins. Equal times count as valid, so cycles can occur and
// the walk must still end.
TEST(ProcessTree, MembersFollowRecordedParentsCreatedAfterThem) {
    const std::vector<TreeCase> cases = {
        {"children and grandchildren, not siblings", {{10, 1, 1}, {11, 10, 2}, {12, 11, 3}, {13, 1, 4}}, 10,
         {10, 11, 12}},
        {"root that is nobody's parent", {{10, 1, 1}, {11, 1, 2}}, 10, {10}},
        {"empty list", {}, 10, {10}},
        {"a child created in the same tick as its parent", {{10, 1, 5}, {11, 10, 5}}, 10, {10, 11}},
        {"root already ended: its children still name it", {{11, 10, 6}, {12, 11, 7}, {20, 4, 1}}, 10,
         {10, 11, 12}, 5.0},
        {"root already ended, no time for it: its children are not vouched for", {{11, 10, 6}}, 10, {10}},
        {"root listed without a time: the given one stands in", {{10, 1, 0}, {11, 10, 6}}, 10, {10, 11}, 5.0},
        {"two processes naming each other", {{5, 6, 3}, {6, 5, 3}}, 5, {5, 6}},
        {"process that is its own parent", {{0, 0, 1}}, 0, {0}},
        {"cycle through the root", {{10, 12, 4}, {11, 10, 4}, {12, 11, 4}, {13, 12, 5}}, 10, {10, 11, 12, 13}},
        {"cycle elsewhere does not reach the root", {{5, 6, 1}, {6, 5, 1}, {8, 7, 2}}, 7, {7, 8}, 1.0},
        // Id 555 once named an unrelated process, whose child 300 still names it;
        // now a tree member holds 555, but 300 is older than that member.
        {"reused id of a tree member", {{300, 555, 1}, {100, 1, 5}, {555, 100, 6}}, 100, {100, 555}},
        {"reused id of the root", {{11, 10, 1}, {10, 1, 5}, {12, 10, 6}}, 10, {10, 12}},
        {"a child whose time cannot be read", {{10, 1, 5}, {11, 10, 0}, {12, 11, 7}}, 10, {10}},
        {"a parent whose time cannot be read", {{10, 1, 5}, {11, 10, 0}, {12, 11, 7}}, 11, {11}},
        {"deep chain listed children first", {{4, 3, 4}, {3, 2, 3}, {2, 1, 2}, {1, 0, 1}}, 1, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cobbrane::process_tree(c.root, listing(c.processes), c.root_created), c.expected);
    }
}

TEST(ProcessTree, SnapshotKeepsLastRecordOfRepeatedIdAndListOrder) {
    cobbrane_test::FakeProcessTable table(
        {{11, 10, "a.exe", 2}, {12, 11, "b.exe", 3}, {11, 99, "c.exe", 2}, {10, 1, "r.exe", 1}, {99, 1, "s.exe", 1}});
    const ParentMap parents = cobbrane::snapshot_parents(table);
    ASSERT_EQ(parents.size(), 4u);
    // Id 11 keeps the place of its first record but takes the parent from its last.
    EXPECT_EQ(parents.keys(), (std::vector<Pid>{11, 12, 10, 99}));
    EXPECT_EQ(parents.at(11), 99);
    // 11 now hangs under 99, so 10's tree no longer holds it nor its child.
    const auto processes = cobbrane::snapshot_processes(table);
    // Had the first record of 11 counted, this would be {10, 11, 12}.
    EXPECT_EQ(cobbrane::process_tree(10, processes), (ProcessSet{10}));
    EXPECT_EQ(cobbrane::process_tree(99, processes), (ProcessSet{99, 11, 12}));
}

TEST(ProcessTree, SnapshotOfProcessesKeepsNamesAndFullIdRange) {
    // 4294967295 is the largest 32-bit unsigned id; held in a signed 32-bit type it would turn
    // into -1 and the parent link to it would be at risk. The second name is given as UTF-8 bytes.
    cobbrane_test::FakeProcessTable table(
        {{4294967295u, 4, "MATLAB.exe", 1.5}, {8, 4294967295u, "\xe5\xbc\x95\xe6\x93\x8e.exe", 1.75}});
    const auto processes = cobbrane::snapshot_processes(table);
    ASSERT_EQ(processes.size(), 2u);
    EXPECT_EQ(processes[0].pid, 4294967295LL);
    EXPECT_EQ(processes[0].exe_name, QStringLiteral("MATLAB.exe"));
    EXPECT_EQ(processes[1].parent_pid, 4294967295LL);
    EXPECT_EQ(processes[1].exe_name, QString::fromUtf8("引擎.exe"));
    // 1.75 is exact in binary, so plain equality is enough.
    EXPECT_EQ(processes[1].created, 1.75);
    EXPECT_EQ(cobbrane::process_tree(4294967295LL, processes), (ProcessSet{4294967295LL, 8}));
}

#ifndef _WIN32
TEST(ProcessTree, OffWindowsSnapshotIsEmptyAndTreeIsRootAlone) {
    EXPECT_TRUE(cobbrane::snapshot_parents().empty());
    EXPECT_TRUE(cobbrane::snapshot_processes().empty());
    // The root is in the result even though nothing was listed.
    EXPECT_EQ(cobbrane::process_tree(7), (ProcessSet{7}));
}
#endif

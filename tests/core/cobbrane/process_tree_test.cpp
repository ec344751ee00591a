#include <gtest/gtest.h>

#include <vector>

#include "core/cobbrane/cobbrane.h"
#include "tests/core/cobbrane/fakes.h"

using cobbrane::ParentMap;
using cobbrane::Pid;
using cobbrane::ProcessSet;

namespace {

struct TreeCase {
    const char* name;
    std::vector<std::pair<Pid, Pid>> parents;  // in snapshot order
    Pid root;
    ProcessSet expected;
};

ParentMap map_of(const std::vector<std::pair<Pid, Pid>>& pairs) {
    ParentMap map;
    for (const auto& [pid, parent] : pairs) map.insert_or_assign(pid, parent);
    return map;
}

}  // namespace

TEST(ProcessTree, MembersFollowRecordedParentsOnly) {
    const std::vector<TreeCase> cases = {
        {"children and grandchildren, not siblings", {{10, 1}, {11, 10}, {12, 11}, {13, 1}}, 10,
         {10, 11, 12}},
        {"root that is nobody's parent", {{10, 1}, {11, 1}}, 10, {10}},
        {"empty map", {}, 10, {10}},
        {"root already ended: its children still name it", {{11, 10}, {12, 11}, {20, 4}}, 10,
         {10, 11, 12}},
        {"two processes naming each other", {{5, 6}, {6, 5}}, 5, {5, 6}},
        {"process that is its own parent", {{0, 0}}, 0, {0}},
        {"cycle through the root", {{10, 12}, {11, 10}, {12, 11}, {13, 12}}, 10,
         {10, 11, 12, 13}},
        {"cycle elsewhere does not reach the root", {{5, 6}, {6, 5}, {8, 7}}, 7, {7, 8}},
        // Id 555 once named an unrelated process; now a tree member holds it,
        // and 300, whose recorded parent is 555, counts as a descendant.
        {"reused id of a tree member", {{300, 555}, {100, 1}, {555, 100}}, 100, {100, 555, 300}},
        {"deep chain listed children first", {{4, 3}, {3, 2}, {2, 1}, {1, 0}}, 1, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cobbrane::process_tree(c.root, map_of(c.parents)), c.expected);
    }
}

TEST(ProcessTree, SnapshotKeepsLastParentOfRepeatedIdAndListOrder) {
    cobbrane_test::FakeProcessTable table({{11, 10, "a.exe"}, {12, 11, "b.exe"}, {11, 99, "c.exe"}});
    const ParentMap parents = cobbrane::snapshot_parents(table);
    ASSERT_EQ(parents.size(), 2u);
    EXPECT_EQ(parents.keys(), (std::vector<Pid>{11, 12}));
    EXPECT_EQ(parents.at(11), 99);
    // 11 now hangs under 99, so 10's tree no longer holds it nor its child.
    EXPECT_EQ(cobbrane::process_tree(10, parents), (ProcessSet{10}));
    EXPECT_EQ(cobbrane::process_tree(99, parents), (ProcessSet{99, 11, 12}));
}

TEST(ProcessTree, SnapshotOfProcessesKeepsNamesAndFullIdRange) {
    cobbrane_test::FakeProcessTable table(
        {{4294967295u, 4, "MATLAB.exe"}, {8, 4294967295u, "\xe5\xbc\x95\xe6\x93\x8e.exe"}});
    const auto processes = cobbrane::snapshot_processes(table);
    ASSERT_EQ(processes.size(), 2u);
    EXPECT_EQ(processes[0].pid, 4294967295LL);
    EXPECT_EQ(processes[0].exe_name, QStringLiteral("MATLAB.exe"));
    EXPECT_EQ(processes[1].parent_pid, 4294967295LL);
    EXPECT_EQ(processes[1].exe_name, QString::fromUtf8("引擎.exe"));
    EXPECT_EQ(cobbrane::process_tree(4294967295LL, cobbrane::snapshot_parents(table)),
              (ProcessSet{4294967295LL, 8}));
}

#ifndef _WIN32
TEST(ProcessTree, OffWindowsSnapshotIsEmptyAndTreeIsRootAlone) {
    EXPECT_TRUE(cobbrane::snapshot_parents().empty());
    EXPECT_TRUE(cobbrane::snapshot_processes().empty());
    EXPECT_EQ(cobbrane::process_tree(7), (ProcessSet{7}));
}
#endif

/*
 * Checks a map that lists its keys in the order they were first inserted and counts that order in
 * equality. One map is carried through the whole first test, so each expectation depends on the
 * steps before it.
 */
#include "core/support/ordered_map.h"

#include <gtest/gtest.h>

using support::OrderedMap;

TEST(OrderedMap, KeepsFirstInsertionOrder) {
    OrderedMap<QString, QString> m;
    m.set("b", "1");
    m.set("a", "2");
    m.set("c", "3");
    m.set("b", "4");  // keeps its place
    EXPECT_EQ(m.keys(), (std::vector<QString>{"b", "a", "c"}));
    EXPECT_EQ(m.at("b"), "4");
    EXPECT_TRUE(m.erase("a"));
    EXPECT_FALSE(m.erase("zz"));
    m.set("a", "5");  // re-inserted: now last
    EXPECT_EQ(m.keys(), (std::vector<QString>{"b", "c", "a"}));
    EXPECT_EQ(*m.find("c"), "3");
    EXPECT_EQ(m.find("zz"), nullptr);
    EXPECT_EQ(m.value("zz", "d"), "d");
    // Indexing an absent key inserts it, in last place.
    m["new"] += "x";
    EXPECT_EQ(m.keys().back(), "new");
    EXPECT_THROW(m.at("missing"), support::MissingKeyError);
    // Keys are compared exactly and case-sensitively.
    m.set("A", "6");
    // b, c, a, new and A; the failed lookups added nothing.
    EXPECT_EQ(m.size(), 5u);
}

TEST(OrderedMap, EqualityIsOrderSensitive) {
    OrderedMap<QString, int> a{{"x", 1}, {"y", 2}};
    OrderedMap<QString, int> b{{"y", 2}, {"x", 1}};
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == (OrderedMap<QString, int>{{"x", 1}, {"y", 2}}));
}

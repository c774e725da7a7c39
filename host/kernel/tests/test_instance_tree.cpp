// The one walk over the parent links: what hangs below what, in stored trees that may be broken
// (a parent that is gone, an instance that is its own parent, a loop).
#include <gtest/gtest.h>

#include <vector>

#include "InstanceTree.h"

namespace zulhost {
namespace {

using Ids = std::vector<uint16_t>;

// 1 is a port with 2 and 3 below it, 4 below 3; 5 hangs on a parent that is gone; 6 is its own
// parent; 7 and 8 hang on each other, and 9 below 8.
InstanceTree brokenHouse()
{
    return InstanceTree({{1, 0}, {2, 1}, {3, 1}, {4, 3}, {5, 40}, {6, 6}, {7, 8}, {8, 7}, {9, 8}});
}

TEST(InstanceTree, WalksUpAndDownAndStopsInLoops)
{
    const InstanceTree t = brokenHouse();
    struct Case {
        uint16_t id;
        uint16_t root;
        int depth;
        bool attached;
    };
    for (const Case& c : std::vector<Case>{{4, 1, 2, true},
                                           {1, 1, 0, false},
                                           {5, 5, 0, false},
                                           {6, 6, 0, false},
                                           {9, 7, InstanceTree::kMaxDepth, true},
                                           {7, 8, InstanceTree::kMaxDepth, false}}) {
        EXPECT_EQ(t.root(c.id), c.root) << c.id;
        EXPECT_EQ(t.depth(c.id), c.depth) << c.id;
        EXPECT_EQ(t.attached(c.id), c.attached) << c.id;
    }
    EXPECT_EQ(t.below(1), (Ids{1, 2, 3, 4}));
    EXPECT_EQ(t.below(7), (Ids{7, 8, 9})); // the members of a loop reach each other
}

TEST(InstanceTree, LoopCheckSeesEveryAncestor)
{
    const InstanceTree t = brokenHouse();
    EXPECT_TRUE(t.hangsBelow(4, 1));  // 1 below 4 would close 1-3-4
    EXPECT_TRUE(t.hangsBelow(4, 4));
    EXPECT_FALSE(t.hangsBelow(2, 3)); // siblings
    EXPECT_FALSE(t.hangsBelow(9, 1)); // a loop elsewhere does not hang the walk
}

TEST(InstanceTree, DisplayOrderShowsEveryInstanceOnceWithItsChildren)
{
    const InstanceTree t = brokenHouse();
    EXPECT_EQ(t.displayOrder(), (Ids{1, 2, 3, 4, 5, 6, 7, 8, 9})); // 9 shows below 8
    const Ids parentsFirst = t.parentsFirst();
    ASSERT_EQ(parentsFirst.size(), 9u);
    EXPECT_EQ((Ids(parentsFirst.begin(), parentsFirst.begin() + 3)), (Ids{1, 5, 6}));
}

} // namespace
} // namespace zulhost

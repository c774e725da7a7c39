// Requests of instances that the kernel no longer knows: dropped when they reach the head, so
// they cannot block the bus; a live instance is waited for however long it holds the bus.
#include <gtest/gtest.h>

#include "ArbiterHarness.h"

namespace {

using Grants = std::vector<uint16_t>;

bool LoggedDrop(const ArbiterHarness& h, uint16_t id)
{
    const std::string text = "Dropped the session request of instance #" + std::to_string(id) +
                             ": the instance no longer exists";
    return h.kernel.HasLog(LOG_WARNING, "TMEX #100", text);
}

TEST(BusGateDeletedInstance, WaitingHeadIsDroppedAndTheNextGrantedInTheSameTick)
{
    ArbiterHarness h({1, 2});
    h.Request(7); // instance 7 does not exist (any more)
    h.Request(7);
    h.Request(8);
    h.Request(1);
    h.Request(2);
    h.Tick();
    EXPECT_EQ(h.TakeGrants(), Grants{1});
    EXPECT_EQ(h.QueueText(), "1R 2W");
    EXPECT_TRUE(LoggedDrop(h, 7));
    EXPECT_TRUE(LoggedDrop(h, 8));
}

TEST(BusGateDeletedInstance, RunningHeadOfADeletedInstanceHandsTheBusOn)
{
    ArbiterHarness h({1, 2});
    h.Request(1);
    h.Request(2);
    h.Tick();
    EXPECT_EQ(h.TakeGrants(), Grants{1});
    h.kernel.instanceControl.RemoveInstance(1); // deleted while it holds the bus
    h.Tick();
    EXPECT_EQ(h.TakeGrants(), Grants{2});
    EXPECT_EQ(h.QueueText(), "2R");
    EXPECT_TRUE(LoggedDrop(h, 1));
}

TEST(BusGateDeletedInstance, ALiveHolderIsNeverDropped)
{
    ArbiterHarness h({1, 2});
    h.Request(1);
    h.Request(2);
    h.Tick();
    EXPECT_EQ(h.TakeGrants(), Grants{1});
    const int asked = h.kernel.instanceControl.GetInstanceCalls();
    for (int i = 0; i < 1000; ++i) h.Tick(); // far longer than any reading takes
    EXPECT_EQ(h.TakeGrants(), Grants{});
    EXPECT_EQ(h.QueueText(), "1R 2W");
    EXPECT_GE(h.kernel.instanceControl.GetInstanceCalls(), asked + 1000); // it was asked about at every tick
    h.Ready(1);
    h.Tick();
    EXPECT_EQ(h.TakeGrants(), Grants{2});
}

TEST(BusGateDeletedInstance, WithoutInstanceControlTheHeadKeepsTheBus)
{
    ArbiterHarness h({1}, /*withInstanceControl*/ false);
    EXPECT_TRUE(h.kernel.HasLog(LOG_ERROR, "TMEX #100", ">Couldn't obtain InstanceControl Object"));
    h.Request(9); // unknown to the kernel, but nothing can tell
    h.Request(1);
    h.Tick();
    EXPECT_EQ(h.TakeGrants(), Grants{9});
    for (int i = 0; i < 100; ++i) h.Tick();
    EXPECT_EQ(h.TakeGrants(), Grants{});
    EXPECT_EQ(h.QueueText(), "9R 1W");
    EXPECT_EQ(h.kernel.instanceControl.GetInstanceCalls(), 0);
}

// The kernel is asked without the queue lock, so the queue can change during the call. The
// answer must be applied to the item it was asked for, never to whatever is the head afterwards.
TEST(BusGateDeletedInstance, HeadReplacedWhileTheKernelIsAskedIsNotDroppedInstead)
{
    ArbiterHarness h({1, 2});
    h.Request(7);
    h.Request(1);
    h.Request(2);
    bool answered = false;
    h.kernel.instanceControl.onGetInstance = [&](uint16_t id) {
        // The deleted instance's last ready message arrives while its item is being looked up.
        if (id == 7 && !answered) {
            answered = true;
            h.Ready(7);
        }
    };
    h.Tick();
    EXPECT_EQ(h.TakeGrants(), Grants{1});
    EXPECT_EQ(h.QueueText(), "1R 2W");
    EXPECT_FALSE(LoggedDrop(h, 7)); // its ready message took it, not the tick
}

TEST(BusGateDeletedInstance, HeadThatLeavesDuringTheLookUpLetsTheNextOneBeChecked)
{
    ArbiterHarness h({1}); // 2 does not exist
    h.Request(1);
    h.Request(2);
    h.kernel.instanceControl.onGetInstance = [&](uint16_t id) {
        if (id == 1) h.Ready(1); // 1 withdraws its waiting request meanwhile
    };
    h.Tick();
    EXPECT_EQ(h.TakeGrants(), Grants{}); // 2 is not granted unchecked
    EXPECT_EQ(h.QueueText(), "");
    EXPECT_TRUE(LoggedDrop(h, 2));
}

} // namespace

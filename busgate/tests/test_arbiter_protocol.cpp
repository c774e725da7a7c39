// The session protocol of the arbiter: requests, grant ticks and ready messages, as tables of
// steps with the grants each step sends and the queue it leaves.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "ArbiterHarness.h"
#include "UUtils.h"

namespace {

enum class Op { Request, Ready, Tick, Other };

struct Step {
    Op op;
    uint16_t id;                  // the sender (unused for Tick)
    std::vector<uint16_t> grants; // sent by this step
    std::string queue;            // after this step
    int32_t message = 0;          // for Other
};

struct ProtocolCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const ProtocolCase& c, std::ostream* os) { *os << c.name; }

const ProtocolCase kProtocolCases[] = {
    {"TwoRequestsOfAThenOneOfB",
     {{Op::Request, 1, {}, "1W"},
      {Op::Request, 1, {}, "1W 1W"},
      {Op::Request, 2, {}, "1W 1W 2W"},
      {Op::Tick, 0, {1}, "1R 1W 2W"},
      {Op::Tick, 0, {}, "1R 1W 2W"},
      {Op::Ready, 1, {}, "1W 2W"},
      {Op::Tick, 0, {1}, "1R 2W"},
      {Op::Ready, 1, {}, "2W"},
      {Op::Tick, 0, {2}, "2R"},
      {Op::Ready, 2, {}, ""},
      {Op::Tick, 0, {}, ""}}},
    {"ReadyFromAnInstanceNotAtTheHead",
     {{Op::Request, 1, {}, "1W"},
      {Op::Request, 2, {}, "1W 2W"},
      {Op::Tick, 0, {1}, "1R 2W"},
      {Op::Ready, 2, {}, "1R 2W"},
      {Op::Ready, 3, {}, "1R 2W"},
      {Op::Tick, 0, {}, "1R 2W"}}},
    {"ReadyKeepsTheSendersEntriesFurtherBack",
     {{Op::Request, 2, {}, "2W"},
      {Op::Request, 1, {}, "2W 1W"},
      {Op::Request, 2, {}, "2W 1W 2W"},
      {Op::Tick, 0, {2}, "2R 1W 2W"},
      {Op::Ready, 2, {}, "1W 2W"},
      {Op::Ready, 2, {}, "1W 2W"},
      {Op::Tick, 0, {1}, "1R 2W"}}},
    {"ReadyForAWaitingHead",
     {{Op::Request, 1, {}, "1W"},
      {Op::Request, 2, {}, "1W 2W"},
      {Op::Ready, 1, {}, "2W"},
      {Op::Tick, 0, {2}, "2R"}}},
    {"TicksWhileRunningSendNothing",
     {{Op::Request, 1, {}, "1W"},
      {Op::Tick, 0, {1}, "1R"},
      {Op::Tick, 0, {}, "1R"},
      {Op::Request, 2, {}, "1R 2W"},
      {Op::Tick, 0, {}, "1R 2W"},
      {Op::Tick, 0, {}, "1R 2W"}}},
    {"EmptyQueue",
     {{Op::Tick, 0, {}, ""},
      {Op::Ready, 1, {}, ""},
      {Op::Tick, 0, {}, ""}}},
    {"OtherMessagesAreIgnored",
     {{Op::Request, 1, {}, "1W"},
      {Op::Other, 1, {}, "1W", MSG_SESSION_GRANT},
      {Op::Other, 1, {}, "1W", 0},
      {Op::Tick, 0, {1}, "1R"},
      {Op::Other, 1, {}, "1R", 604},
      {Op::Other, 1, {}, "1R", -1}}},
    {"HighestInstanceIDIsZeroExtended",
     {{Op::Request, 65535, {}, "65535W"},
      {Op::Tick, 0, {65535}, "65535R"},
      {Op::Ready, 65535, {}, ""}}},
};

class ProtocolTable : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(ProtocolTable, GrantsAndQueueFollowEachStep)
{
    ArbiterHarness h({1, 2, 3, 65535});
    int n = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        switch (step.op) {
        case Op::Request: EXPECT_EQ(h.Deliver(step.id, MSG_SESSION_REQUEST), ZUL_OK); break;
        case Op::Ready: EXPECT_EQ(h.Deliver(step.id, MSG_SESSION_READY), ZUL_OK); break;
        case Op::Other: EXPECT_EQ(h.Deliver(step.id, step.message), ZUL_OK); break;
        case Op::Tick: h.Tick(); break;
        }
        // A ready message never sends: the next grant waits for the next tick.
        EXPECT_EQ(h.TakeGrants(), step.grants);
        EXPECT_EQ(h.QueueText(), step.queue);
    }
}

INSTANTIATE_TEST_SUITE_P(BusGateProtocol, ProtocolTable, ::testing::ValuesIn(kProtocolCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BusGateArbiter, RequestReadsOnlySenderAndMessage)
{
    ArbiterHarness h;
    EXPECT_EQ(h.Deliver(2, MSG_SESSION_REQUEST, /*targets*/ 0, /*data*/ 77, /*extra*/ -5), ZUL_OK);
    EXPECT_EQ(h.Deliver(1, MSG_SESSION_REQUEST, TARGETS_DOWNSTREAM, 2, 0), ZUL_OK);
    EXPECT_EQ(h.QueueText(), "2W 1W");
    EXPECT_EQ(h.Deliver(2, MSG_SESSION_READY, 0, 1, 1), ZUL_OK);
    EXPECT_EQ(h.QueueText(), "1W");
}

TEST(BusGateArbiter, QueuedIsTheArrivalTimeAndStaysWhenGranted)
{
    ArbiterHarness h;
    const double before = NowAsDateTime();
    h.Request(1);
    const double after = NowAsDateTime();
    const std::vector<TQueueItem> waiting = h.Queue();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_GE(waiting[0].Queued, before);
    EXPECT_LE(waiting[0].Queued, after);

    h.Tick();
    const std::vector<TQueueItem> running = h.Queue();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].Status, QUEUE_STATUS_RUNNING);
    EXPECT_EQ(running[0].Queued, waiting[0].Queued);
}

TEST(BusGateArbiter, GetQueueHandsOutAHeapArrayOrNothing)
{
    ArbiterHarness h;
    IZULTMEX* tmex = h.arbiter->TMEXInterface();
    TQueueItems items = reinterpret_cast<TQueueItems>(0x1); // overwritten, never freed
    int32_t count = -1;
    EXPECT_EQ(tmex->GetQueue(&items, &count), ZUL_OK);
    EXPECT_EQ(items, nullptr);
    EXPECT_EQ(count, 0);

    h.Request(3);
    h.Request(1);
    EXPECT_EQ(tmex->GetQueue(&items, &count), ZUL_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(items[0].InstanceID, 3);
    EXPECT_EQ(items[1].InstanceID, 1);
    std::free(items); // the caller's, from the C heap

    EXPECT_EQ(tmex->GetQueue(nullptr, &count), ZUL_E_FAIL);
    EXPECT_EQ(tmex->GetQueue(&items, nullptr), ZUL_E_FAIL);
}

// The granted instance may answer before the grant send returns — on the sending thread or on
// another one. Neither may find the queue locked.
TEST(BusGateArbiter, ReadyDuringTheGrantSendIsTakenAtOnce)
{
    for (const bool otherThread : {false, true}) {
        SCOPED_TRACE(otherThread ? "ready from another thread" : "ready on the sending thread");
        ArbiterHarness h;
        h.kernel.onSend = [&](const fake::Message& m) {
            const auto granted = static_cast<uint16_t>(m.data);
            if (!otherThread) {
                h.Ready(granted);
                return;
            }
            auto answer = std::async(std::launch::async, [&h, granted] { h.Ready(granted); });
            // Generous: only a held lock keeps the answer away this long.
            ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        };
        h.Request(1);
        h.Request(2);
        h.Tick();
        EXPECT_EQ(h.TakeGrants(), std::vector<uint16_t>{1});
        EXPECT_EQ(h.QueueText(), "2W");
        h.kernel.onSend = nullptr;
        h.Tick();
        EXPECT_EQ(h.TakeGrants(), std::vector<uint16_t>{2});
    }
}

} // namespace

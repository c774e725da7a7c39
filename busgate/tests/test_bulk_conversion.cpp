// The bus-wide conversion cycle ("BulkConversion" 1) on the fake kernel and a simulated bus: who
// is granted, when, and with which hint; and the setting off, which grants as before.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include "ArbiterHarness.h"
#include "ZULTick.h"
#include "iBTMEXPW.h"
#include "test_bus_support.h"

namespace {

struct TGrant {
    uint16_t Instance;
    int32_t Hint;
};

std::vector<TGrant> TakeGrantsWithHints(fake::FakeKernel& kernel)
{
    std::vector<TGrant> grants;
    for (const fake::Message& m : kernel.Sent())
        if (m.message == MSG_SESSION_GRANT) grants.push_back({static_cast<uint16_t>(m.data), m.extra});
    kernel.ClearSent();
    return grants;
}

// Runs the event loop until `done` or 10 s have passed.
template <class Done>
bool PumpUntil(Done done)
{
    for (int i = 0; i < 1000 && !done(); ++i) QTest::qWait(10);
    return done();
}

// A tick that starts a conversion: runs the event loop until the arbiter has sent a grant, which
// it does once the conversion has ended; false when 10 s pass first.
bool TickAndAwaitGrant(ArbiterHarness& h)
{
    QEventLoop wait;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &wait, &QEventLoop::quit);
    bool granted = false;
    h.kernel.onSend = [&](const fake::Message& m) {
        if (m.message != MSG_SESSION_GRANT) return;
        granted = true;
        wait.quit();
    };
    h.Tick();
    deadline.start(10000);
    while (!granted && deadline.isActive()) wait.exec();
    h.kernel.onSend = {};
    return granted;
}

class BulkConversion : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(iBTMEXPW::Load(TestDriverPath())) << iBTMEXPW::LastError(); }
    void TearDown() override { iBTMEXPW::Unload(); }

    // An arbiter whose stored setting is `bulk`, over instances 1 to 4.
    std::unique_ptr<ArbiterHarness> Arbiter(int32_t bulk)
    {
        fake::FakeSettings::Key key{ArbiterHarness::kArbiterID, "Settings", "BulkConversion"};
        auto h = std::make_unique<ArbiterHarness>(std::initializer_list<uint16_t>{1, 2, 3, 4}, true,
                                                  ArbiterHarness::kArbiterID, [&](fake::FakeKernel& k) {
                                                      k.settings.integers[key] = bulk;
                                                  });
        // Ticks come from the test alone; the cycle's own timer still runs.
        h->arbiter->GrantTimer()->stop();
        return h;
    }

    TSimBus bus{SimDeviceLine(0x28, 0x11, "temperature=20") + SimDeviceLine(0x28, 0x22, "power=parasite") +
                SimDeviceLine(0x10, 0x33, "temperature=21")};
};

// Everyone waiting at the tick is granted in turn with the conversion's time, without further
// ticks; an instance deleted in the middle of the cycle is dropped and the cycle goes on; a
// request that came after the conversion waits for the next tick and its own cycle.
TEST_F(BulkConversion, OneConversionThenTheWaitingSensorsInTurn)
{
    auto h = Arbiter(1);
    ASSERT_TRUE(h->arbiter->BulkConversion());
    for (uint16_t id : {1, 2, 3}) h->Request(id);
    h->Tick(); // converts the bus, then grants the head
    EXPECT_TRUE(h->kernel.Sent().empty()) << "granted before the conversion ended";
    h->Tick(); // a tick during the conversion starts no other
    h->Request(4);
    ASSERT_TRUE(PumpUntil([&] { return !h->kernel.Sent().empty(); }));
    std::vector<TGrant> grants = TakeGrantsWithHints(h->kernel);
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].Instance, 1);
    const int32_t hint = grants[0].Hint;
    EXPECT_NE(hint, 0);
    // The hint is a tick count of a moment that has passed.
    EXPECT_LT(static_cast<uint32_t>(ZULTickCount32() - static_cast<uint32_t>(hint)), 60000u);

    // The next grant is queued by the ready message, not sent from inside it, and goes out as
    // soon as the event loop runs: no tick, no timer.
    h->Ready(1);
    EXPECT_TRUE(h->kernel.Sent().empty()) << "granted from inside the receive entry";
    EXPECT_EQ(h->QueueText(), "2W 3W 4W");
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(h->QueueText(), "2R 3W 4W") << "the next sensor was not granted at once";
    grants = TakeGrantsWithHints(h->kernel);
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].Instance, 2);
    EXPECT_EQ(grants[0].Hint, hint) << "one conversion for the whole cycle";

    h->kernel.instanceControl.RemoveInstance(3); // deleted while it waits in the cycle
    h->Ready(2);
    ASSERT_TRUE(PumpUntil([&] { return h->QueueText() != "3W 4W"; }));
    QTest::qWait(50);
    EXPECT_TRUE(TakeGrantsWithHints(h->kernel).empty()) << "a later request joined the cycle";
    EXPECT_EQ(h->QueueText(), "4W");
    EXPECT_TRUE(h->kernel.HasLog(LOG_WARNING, "TMEX #100",
                                 "Dropped the session request of instance #3: the instance no longer exists"));

    ASSERT_TRUE(TickAndAwaitGrant(*h)); // the next cycle
    grants = TakeGrantsWithHints(h->kernel);
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].Instance, 4);
    EXPECT_NE(grants[0].Hint, 0);
    EXPECT_GE(static_cast<uint32_t>(grants[0].Hint - hint), 1u) << "converted again";
    const auto counts = bus.SessionCounts();
    EXPECT_EQ(counts.Started, 4); // OpenPort and the conversion, twice
    EXPECT_EQ(counts.Ended, counts.Started);
}

// The setting off: one grant per tick, no hint, the bus never touched by the arbiter.
TEST_F(BulkConversion, OffGrantsAsBefore)
{
    for (const int32_t stored : {0, -1}) {
        SCOPED_TRACE(stored == 0 ? "stored 0" : "not stored");
        auto h = stored == 0 ? Arbiter(0) : std::make_unique<ArbiterHarness>();
        h->arbiter->GrantTimer()->stop();
        EXPECT_FALSE(h->arbiter->BulkConversion());
        h->Request(1);
        h->Request(2);
        h->Tick();
        EXPECT_EQ(h->TakeGrants(), std::vector<uint16_t>{1}); // asserts extra 0
        h->Ready(1);
        QCoreApplication::sendPostedEvents();
        QTest::qWait(100);
        EXPECT_TRUE(h->TakeGrants().empty()) << "a grant without a tick";
        h->Tick();
        EXPECT_EQ(h->TakeGrants(), std::vector<uint16_t>{2});
        EXPECT_EQ(bus.SessionCounts().Started, 0);
        h->module->SaveSettings();
        const fake::FakeSettings::Key key{ArbiterHarness::kArbiterID, "Settings", "BulkConversion"};
        EXPECT_EQ(h->kernel.settings.integers.count(key), stored == 0 ? 1u : 0u) << "a key was added";
    }
}

// Without a bus to convert the cycle still runs: its grants carry no hint, so that every sensor
// converts on its own.
TEST_F(BulkConversion, AFailedConversionGivesNoHint)
{
    bus.Set("bus", "short", "yes");
    auto h = Arbiter(1);
    h->Request(1);
    ASSERT_TRUE(TickAndAwaitGrant(*h));
    const std::vector<TGrant> grants = TakeGrantsWithHints(h->kernel);
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].Hint, 0);
}

// The arbiter going away while the bus converts: the conversion is waited for, its session ends,
// and nothing is granted afterwards.
TEST_F(BulkConversion, AnArbiterReleasedDuringTheConversionWaitsForItAndGrantsNothing)
{
    auto h = Arbiter(1);
    h->Request(1);
    h->Tick();
    ASSERT_TRUE(h->arbiter->Converting());
    h->module.reset();
    QCoreApplication::sendPostedEvents(); // the conversion's queued end, had it survived, would run now
    EXPECT_TRUE(h->kernel.Sent().empty());
    const auto counts = bus.SessionCounts();
    EXPECT_EQ(counts.Ended, counts.Started);
}

} // namespace

// Bytes, triplets and the strong pull-up as OneWireLine composes them from an adapter's
// primitives, and its use of an adapter's fast paths.
#include "SimTestBus.h"

#include <deque>

namespace tmex::test {
namespace {

TEST(TmexOneWireLine, ComposedByteExchangeReadsAndWrites)
{
    SimTestBus bus("device 28 0000045A1B2C\n");
    // Read ROM: the command goes out LSB first, the 8 ROM bytes come back in read slots.
    ASSERT_EQ(bus.line().reset(), ResetResult::Presence);
    ASSERT_EQ(bus.line().touchByte(0x33), 0x33) << "write slots read back what was written";
    Rom read{};
    for (auto& b : read)
        b = bus.line().touchByte(0xFF).value();
    EXPECT_EQ(read, bus.rom(0));

    // Write Scratchpad then Read Scratchpad: the written bytes come back in place.
    ASSERT_TRUE(bus.selectAndSend(bus.rom(0), 0x4E));
    const uint8_t written[] = {0x55, 0xAA, 0x3F};
    ASSERT_TRUE(bus.line().writeBytes(written));
    auto scratchpad = bus.readScratchpad(bus.rom(0));
    EXPECT_EQ(scratchpad[2], 0x55);
    EXPECT_EQ(scratchpad[3], 0xAA);
    EXPECT_EQ(scratchpad[4], 0x3F); // 10-bit configuration
}

// An adapter that answers from a script and records the primitives it was asked for.
class ScriptedAdapter : public BusMaster {
public:
    std::string name() const override { return "scripted"; }
    ResetResult reset() override { return ResetResult::Presence; }
    std::optional<bool> touchBit(bool bit, bool pullupAfter) override
    {
        written.push_back(bit);
        pullupAfterSlot.push_back(pullupAfter);
        bool answer = answers.empty() ? true : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return bit && answer;
    }
    bool setStrongPullup(bool on) override
    {
        pullupCalls.push_back(on);
        return true;
    }
    BusMasterCapabilities capabilities() const override { return caps; }
    std::optional<uint8_t> touchByte(uint8_t byte, bool pullupAfter) override
    {
        fastBytes.push_back(byte);
        pullupAfterSlot.push_back(pullupAfter);
        return byte;
    }
    std::optional<Triplet> triplet(bool direction) override
    {
        ++fastTriplets;
        return Triplet{false, false, direction};
    }

    BusMasterCapabilities caps;
    std::deque<bool> answers;
    std::vector<bool> written;
    std::vector<bool> pullupAfterSlot;
    std::vector<bool> pullupCalls;
    std::vector<uint8_t> fastBytes;
    int fastTriplets = 0;
};

TEST(TmexOneWireLine, ComposedTripletFollowsTheDevices)
{
    const struct {
        bool id, complement, preferred;
        bool expectDirection;
        size_t slots; // both reads 1: nobody left, nothing written
    } cases[] = {
        {false, false, false, false, 3}, {false, false, true, true, 3}, // conflict: caller's choice
        {true, false, false, true, 3},   {false, true, true, false, 3}, // one branch only
        {true, true, false, true, 2},
    };
    for (const auto& c : cases) {
        ScriptedAdapter adapter;
        adapter.answers = {c.id, c.complement};
        OneWireLine line(adapter);
        auto t = line.triplet(c.preferred);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->idBit, c.id);
        EXPECT_EQ(t->complementBit, c.complement);
        EXPECT_EQ(t->direction, c.expectDirection);
        ASSERT_EQ(adapter.written.size(), c.slots);
        if (c.slots == 3) {
            EXPECT_EQ(adapter.written[2], c.expectDirection);
        }
    }
}

TEST(TmexOneWireLine, UsesFastPathsWhenOffered)
{
    ScriptedAdapter adapter;
    adapter.caps = {true, true};
    OneWireLine line(adapter);
    EXPECT_EQ(line.touchByte(0xA5), 0xA5);
    EXPECT_TRUE(line.triplet(true));
    EXPECT_EQ(adapter.fastBytes, std::vector<uint8_t>{0xA5});
    EXPECT_EQ(adapter.fastTriplets, 1);
    EXPECT_TRUE(adapter.written.empty()) << "no single slots when the fast paths exist";
}

TEST(TmexOneWireLine, StrongPullupArmedForTheNextByteOrBit)
{
    ScriptedAdapter adapter;
    OneWireLine line(adapter);

    // Armed for the byte: a bit in between does not fire it; the byte's last slot does.
    ASSERT_TRUE(line.setLevel(LineLevel::StrongPullup, Prime::AfterByte));
    EXPECT_EQ(line.level(), LineLevel::Normal);
    ASSERT_TRUE(line.touchBit(true));
    ASSERT_TRUE(line.touchByte(0x44));
    std::vector<bool> expected(9, false);
    expected[8] = true;
    EXPECT_EQ(adapter.pullupAfterSlot, expected);
    EXPECT_EQ(line.level(), LineLevel::StrongPullup);

    // The next slot needs the line released: the pull-up ends first.
    ASSERT_TRUE(line.touchBit(true));
    EXPECT_EQ(adapter.pullupCalls, std::vector<bool>{false});
    EXPECT_EQ(line.level(), LineLevel::Normal);

    // Armed for a bit; a reset in between drops it.
    ASSERT_TRUE(line.setLevel(LineLevel::StrongPullup, Prime::AfterBit));
    ASSERT_EQ(line.reset(), ResetResult::Presence);
    adapter.pullupAfterSlot.clear();
    ASSERT_TRUE(line.touchBit(true));
    EXPECT_EQ(adapter.pullupAfterSlot, std::vector<bool>{false});

    // At once, and back to normal at once.
    ASSERT_TRUE(line.setLevel(LineLevel::StrongPullup, Prime::Now));
    EXPECT_EQ(line.level(), LineLevel::StrongPullup);
    ASSERT_TRUE(line.setLevel(LineLevel::Normal, Prime::Now));
    EXPECT_EQ(adapter.pullupCalls, (std::vector<bool>{false, true, false}));
}

TEST(TmexOneWireLine, AdapterFailureIsReportedWithItsName)
{
    class DeadAdapter : public BusMaster {
    public:
        std::string name() const override { return "dead"; }
        ResetResult reset() override
        {
            setError("no answer");
            return ResetResult::Error;
        }
        std::optional<bool> touchBit(bool, bool) override
        {
            setError("no answer");
            return std::nullopt;
        }
        bool setStrongPullup(bool) override { return false; }
    } adapter;
    OneWireLine line(adapter);
    EXPECT_EQ(line.reset(), ResetResult::Error);
    EXPECT_FALSE(line.touchByte(0xFF));
    EXPECT_EQ(line.error(), "dead: no answer");
    EXPECT_EQ(line.failure(), LineFailure::Adapter);
    SearchState state;
    EXPECT_EQ(line.search(state, W1_SEARCH), SearchOutcome::Error);
}

} // namespace
} // namespace tmex::test

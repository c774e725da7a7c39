// The ds2480b adapter against the emulated chip on a pty, under the same composed 1-Wire line
// the driver uses: searches on both paths (accelerator, single-bit triplets) give what the
// simulated adapter gives, selections and scratchpads survive 0xE3 bytes, and the parasite
// conversion gets its strong pull-up.
#include "test_ds2480b_support.h"

#include "SimTestBus.h"
#include "core/Crc.h"
#include "ds2480b/Ds2480bAdapter.h"

#include <algorithm>

namespace tmex::test {
namespace {

struct LineCase {
    const char* name;
    std::string bus;
};

std::string manyDevices()
{
    std::string text;
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 12; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        char line[64];
        std::snprintf(line, sizeof line, "device %s %012llX\n", i % 3 ? "28" : "10",
                      static_cast<unsigned long long>(x & 0xFFFFFFFFFFFFULL));
        text += line;
    }
    return text;
}

const std::vector<LineCase> SearchBuses = {
    {"Empty", ""},
    {"One", "device 28 0000045A1B2C\n"},
    {"TwoDifferingInSerialBit0", "device 28 0000045A1B2C\ndevice 28 0000045A1B2D\n"},
    {"RomWithE3Bytes", "device 28 0000E30000E3\ndevice 01 00000F00BA11\n"},
    {"Several", manyDevices()},
};

class TmexDs2480bSearch
    : public ::testing::TestWithParam<std::tuple<LineCase, bool /* accelerator */>> {};

TEST_P(TmexDs2480bSearch, FindsWhatTheSimulatedAdapterFinds)
{
    const auto& [bus, accelerator] = GetParam();
    SimTestBus reference(bus.bus);
    std::vector<Rom> expected = reference.searchAll();

    EmulatedAdapter emulated(bus.bus);
    Ds2480bAdapter adapter(emulated.device(), Ds2480bOptions{accelerator});
    ASSERT_TRUE(adapter.open()) << adapter.error();
    EXPECT_EQ(adapter.capabilities().searchPass, accelerator);
    OneWireLine line(adapter);
    std::vector<Rom> found;
    SearchState state;
    SearchOutcome outcome;
    while ((outcome = line.search(state, W1_SEARCH)) == SearchOutcome::Found
           && found.size() < 100)
        found.push_back(state.rom);
    EXPECT_EQ(outcome, SearchOutcome::NoMore) << line.error();
    EXPECT_EQ(found, expected);

    // Target family: the first result is of that family when the bus has one.
    for (const Rom& rom : expected) {
        SearchState target;
        target.rom = {rom[0], 0, 0, 0, 0, 0, 0, 0};
        target.lastDiscrepancy = 64;
        ASSERT_EQ(line.search(target, W1_SEARCH), SearchOutcome::Found) << line.error();
        EXPECT_EQ(target.rom[0], rom[0]);
    }
    // Alarm Search with no alarm: presence, but nobody takes part.
    if (!expected.empty()) {
        SearchState alarm;
        EXPECT_EQ(line.search(alarm, W1_ALARM_SEARCH), SearchOutcome::NoMore) << line.error();
    }
    adapter.close();
    emulated.expectNoComplaints();
}

INSTANTIATE_TEST_SUITE_P(Buses, TmexDs2480bSearch,
                         ::testing::Combine(::testing::ValuesIn(SearchBuses), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name)
                                    + (std::get<1>(info.param) ? "Accelerated" : "Triplets");
                         });

class TmexDs2480bLine : public ::testing::Test {
protected:
    void start(std::string_view description)
    {
        emulated = std::make_unique<EmulatedAdapter>(description);
        adapter = std::make_unique<Ds2480bAdapter>(emulated->device());
        ASSERT_TRUE(adapter->open()) << adapter->error();
        line = std::make_unique<OneWireLine>(*adapter);
    }

    void TearDown() override
    {
        if (adapter)
            adapter->close();
        if (emulated)
            emulated->expectNoComplaints();
    }

    std::array<uint8_t, 9> readScratchpad(const Rom& rom)
    {
        std::array<uint8_t, 9> bytes{};
        EXPECT_EQ(line->select(rom), ResetResult::Presence) << line->error();
        EXPECT_EQ(line->touchByte(0xBE), 0xBE);
        for (auto& b : bytes)
            b = line->touchByte(0xFF).value_or(0);
        return bytes;
    }

    std::unique_ptr<EmulatedAdapter> emulated;
    std::unique_ptr<Ds2480bAdapter> adapter;
    std::unique_ptr<OneWireLine> line;
};

// 14.1875 degC is 0x00E3: the scratchpad's first byte is the Data Mode escape code.
TEST_F(TmexDs2480bLine, MatchRomAndScratchpadWithE3Bytes)
{
    start("device 28 0000E30000E3 temperature=14.1875 power=parasite\n");
    Rom rom = makeRom(0x28, 0x0000E30000E3);
    ASSERT_EQ(line->select(rom), ResetResult::Presence) << line->error();
    ASSERT_TRUE(line->setLevel(LineLevel::StrongPullup, Prime::AfterByte));
    ASSERT_EQ(line->touchByte(0x44), 0x44) << line->error();
    EXPECT_EQ(line->level(), LineLevel::StrongPullup);
    emulated->advance(800ms);
    ASSERT_TRUE(line->setLevel(LineLevel::Normal, Prime::Now)) << line->error();

    std::array<uint8_t, 9> pad = readScratchpad(rom);
    EXPECT_EQ(crc8(pad), 0);
    EXPECT_EQ(pad[0], 0xE3);
    EXPECT_EQ(pad[1], 0x00);
    // A data byte 0xE3 written (doubled on the serial line) comes back as itself.
    ASSERT_EQ(line->reset(), ResetResult::Presence);
    EXPECT_EQ(line->touchByte(0xCC), 0xCC);
    EXPECT_EQ(line->touchByte(0xE3), 0xE3);
}

TEST_F(TmexDs2480bLine, ParasiteConversionNeedsThePullupAfterTheByte)
{
    start("device 10 000801B2C3D4 temperature=-4.5 power=parasite\n");
    Rom rom = makeRom(0x10, 0x000801B2C3D4);
    // Without the pull-up the reading stays at the power-on 85 degC.
    ASSERT_EQ(line->select(rom), ResetResult::Presence);
    ASSERT_TRUE(line->touchByte(0x44));
    emulated->advance(800ms);
    EXPECT_EQ(temperatureRaw(readScratchpad(rom)), 0x00AA);

    // Primed after a bit as well: the pull-up follows the slot's P bit.
    ASSERT_EQ(line->select(rom), ResetResult::Presence);
    ASSERT_TRUE(line->setLevel(LineLevel::StrongPullup, Prime::AfterByte));
    ASSERT_TRUE(line->touchByte(0x44));
    emulated->advance(800ms);
    ASSERT_TRUE(line->setLevel(LineLevel::Normal, Prime::Now));
    EXPECT_EQ(line->touchBit(true), true);
    EXPECT_EQ(temperatureRaw(readScratchpad(rom)), -9); // -4.5 degC

    ASSERT_TRUE(line->setLevel(LineLevel::StrongPullup, Prime::AfterBit));
    ASSERT_TRUE(line->touchBit(true));
    EXPECT_EQ(line->level(), LineLevel::StrongPullup);
    ASSERT_TRUE(line->setLevel(LineLevel::StrongPullup, Prime::Now)); // already on
    // A reset ends the running pull-up first.
    EXPECT_EQ(line->reset(), ResetResult::Presence) << line->error();
    EXPECT_FALSE(emulated->emulator->withBus([](SimBus& bus, Ds2480bChip&) { return bus.strongPullup(); }));
}

TEST_F(TmexDs2480bLine, LostSyncStartsTheChipUpAgain)
{
    start("device 01 00000F00BA11\n");
    ASSERT_EQ(line->reset(), ResetResult::Presence) << line->error();
    ASSERT_TRUE(line->touchBit(true));
    // The chip forgets everything (as after a power glitch): it takes the next reset for its
    // timing byte and stays silent; the adapter starts it up and tries again.
    emulated->emulator->withBus([](SimBus&, Ds2480bChip& chip) { chip.masterReset(); });
    EXPECT_EQ(line->reset(), ResetResult::Presence) << line->error();
    EXPECT_EQ(line->touchByte(0x33), 0x33);
}

} // namespace
} // namespace tmex::test

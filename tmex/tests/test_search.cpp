// The AN187 search composed from time slots, against simulated buses.
#include "SimTestBus.h"

#include "core/Crc.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tmex::test {
namespace {

// The order AN187 meets devices in: at each discrepancy the 0 branch first, ROM bit 0 first.
bool searchOrder(const Rom& a, const Rom& b)
{
    for (int n = 0; n < 64; ++n)
        if (romBit(a, n) != romBit(b, n))
            return !romBit(a, n);
    return false;
}

std::vector<Rom> romsOf(SimTestBus& bus)
{
    std::vector<Rom> roms;
    for (const auto& device : bus.bus().devices())
        roms.push_back(device->rom());
    std::sort(roms.begin(), roms.end(), searchOrder);
    return roms;
}

struct SearchCase {
    const char* name;
    uint8_t family;
    std::vector<uint64_t> serials;
};

class TmexSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(TmexSearch, FindsEveryDeviceOnceInSearchOrder)
{
    SimTestBus bus(devicesWithSerials(GetParam().family, GetParam().serials));
    std::vector<Rom> found = bus.searchAll();
    EXPECT_EQ(found, romsOf(bus));
    for (const Rom& rom : found)
        EXPECT_EQ(crc8(rom), 0);
    // After the last device the next pass reports the end, then the walk starts over.
    SearchState state;
    for (size_t i = 0; i < found.size(); ++i)
        ASSERT_EQ(bus.line().search(state, W1_SEARCH), SearchOutcome::Found);
    EXPECT_EQ(bus.line().search(state, W1_SEARCH), SearchOutcome::NoMore);
    EXPECT_EQ(bus.line().search(state, W1_SEARCH),
              found.empty() ? SearchOutcome::NoMore : SearchOutcome::Found);
}

std::vector<uint64_t> sixtyFourSerials()
{
    std::vector<uint64_t> serials;
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 62; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        serials.push_back(x & 0xFFFFFFFFFFFFULL);
    }
    // ...and a pair that differs only in serial bit 0 (ROM bit 8).
    serials.push_back(0x00000A000000ULL);
    serials.push_back(0x00000A000001ULL);
    return serials;
}

INSTANTIATE_TEST_SUITE_P(
    Buses, TmexSearch,
    ::testing::Values(SearchCase{"Empty", 0x28, {}}, SearchCase{"One", 0x28, {0x0000045A1B2C}},
                      SearchCase{"TwoDifferingInSerialBit0", 0x28, {0x0000045A1B2C, 0x0000045A1B2D}},
                      SearchCase{"TwoDifferingInRomBit55", 0x10, {0x000801B2C3D4, 0x800801B2C3D4}},
                      SearchCase{"TwoSerialsZeroAndAllOnes", 0x01, {0x000000000000, 0xFFFFFFFFFFFF}},
                      SearchCase{"SixtyFour", 0x28, sixtyFourSerials()}),
    [](const auto& info) { return std::string(info.param.name); });

const char* MixedBus = R"(
device 28 0000045A1B2C
device 10 000801B2C3D4
device 28 000004B7E9D1
device 01 00000F00BA11
device 10 0008027F5A16
)";

TEST(TmexFamilySearch, TargetFamilyComesFirst)
{
    SimTestBus bus(MixedBus);
    for (uint8_t family : {0x01, 0x10, 0x28}) {
        SearchState state;
        state.rom = {family, 0, 0, 0, 0, 0, 0, 0};
        state.lastDiscrepancy = 64;
        ASSERT_EQ(bus.line().search(state, W1_SEARCH), SearchOutcome::Found);
        EXPECT_EQ(state.rom[0], family);
        // The walk goes on through the rest of the family; the first device of any other
        // family ends the interesting part, as callers check rom[0].
        std::vector<Rom> ofFamily{state.rom};
        while (bus.line().search(state, W1_SEARCH) == SearchOutcome::Found
               && state.rom[0] == family)
            ofFamily.push_back(state.rom);
        EXPECT_EQ(ofFamily.size(), family == 0x01 ? 1u : 2u) << int(family);
    }
}

TEST(TmexFamilySearch, MissingFamilyGivesAnotherDevice)
{
    SimTestBus bus(MixedBus);
    SearchState state;
    state.rom = {0x22, 0, 0, 0, 0, 0, 0, 0};
    state.lastDiscrepancy = 64;
    ASSERT_EQ(bus.line().search(state, W1_SEARCH), SearchOutcome::Found);
    EXPECT_NE(state.rom[0], 0x22);
}

// Alarm Search after a conversion of every thermometer: only those whose reading crossed their
// TH or TL take part (a DS18B20 at or above TH, at or below TL; a DS18S20 only above TH), each
// once, in search order; a device in alarm that leaves the bus between two passes is not met.
TEST(TmexAlarmSearch, FindsExactlyTheDevicesInAlarm)
{
    const struct {
        const char* name;
        std::vector<std::string> temperatures; // of the five, each with th=30 tl=10
        std::vector<size_t> alarmed;
    } cases[] = {
        // Whole degrees count, rounded down: 29.9375 is 29, 10.5 is 10.
        {"none", {"20", "29.9375", "11", "11.5", "25"}, {}},
        {"one, at TH", {"20", "30", "15", "11", "25"}, {1}},
        {"two, high and at TL", {"31", "20", "10.9375", "12", "25"}, {0, 2}},
        {"three, one of them a DS18S20 above TH", {"31", "20", "10.5", "12", "31"}, {0, 2, 4}},
        {"all", {"31", "-5", "10", "45", "31"}, {0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string description;
        for (size_t i = 0; i < c.temperatures.size(); ++i)
            description += "device " + std::string(i == 4 ? "10" : "28") + " 00000000000" + std::to_string(i + 1) +
                           " th=30 tl=10 temperature=" + c.temperatures[i] + "\n";
        SimTestBus bus(description);
        // The power-on state is no alarm.
        EXPECT_TRUE(bus.searchAll(W1_ALARM_SEARCH).empty());
        for (size_t i = 0; i < c.temperatures.size(); ++i) {
            bus.startConversion(bus.rom(i), false);
            bus.clock->advance(800ms);
        }
        std::vector<Rom> expected;
        for (size_t i : c.alarmed)
            expected.push_back(bus.rom(i));
        std::sort(expected.begin(), expected.end(), searchOrder);
        EXPECT_EQ(bus.searchAll(W1_ALARM_SEARCH), expected);
        if (expected.size() < 2)
            continue;
        // The first pass finds one; then another leaves. The walk meets the rest and ends; it may
        // meet the first again (its branch is walked anew), never the one that left.
        SearchState state;
        ASSERT_EQ(bus.line().search(state, W1_ALARM_SEARCH), SearchOutcome::Found);
        EXPECT_EQ(state.rom, expected[0]);
        const Rom leaving = expected[1];
        for (size_t i = 0; i < 5; ++i)
            if (bus.rom(i) == leaving)
                bus.set(i, "present", "no");
        std::vector<Rom> met{state.rom};
        while (bus.line().search(state, W1_ALARM_SEARCH) == SearchOutcome::Found && met.size() < 10)
            if (std::find(met.begin(), met.end(), state.rom) == met.end())
                met.push_back(state.rom);
        std::sort(met.begin(), met.end(), searchOrder);
        std::erase(expected, leaving);
        EXPECT_EQ(met, expected);
    }
}

TEST(TmexSearchFailures, ShortAbsentAndAlarm)
{
    SimTestBus bus(MixedBus);
    // An absent device takes no part.
    bus.set(1, "present", "no");
    std::vector<Rom> found = bus.searchAll();
    EXPECT_EQ(found.size(), 4u);
    EXPECT_EQ(std::count(found.begin(), found.end(), bus.rom(1)), 0);

    // Alarm Search: only thermometers whose last conversion crossed TH/TL take part.
    EXPECT_TRUE(bus.searchAll(W1_ALARM_SEARCH).empty());
    bus.set(0, "th", "20");
    bus.set(0, "temperature", "21.5");
    bus.startConversion(bus.rom(0), false);
    bus.clock->advance(800ms);
    EXPECT_TRUE(bus.readSlot());
    EXPECT_EQ(bus.searchAll(W1_ALARM_SEARCH), std::vector<Rom>{bus.rom(0)});

    // A shorted bus is an error, not an empty bus.
    ASSERT_EQ(bus.bus().setBusProperty("short", "yes"), "");
    SearchState state;
    EXPECT_EQ(bus.line().search(state, W1_SEARCH), SearchOutcome::Error);
    EXPECT_EQ(bus.line().failure(), LineFailure::Short);
    EXPECT_FALSE(state.hasCurrent);
}

// The fault "broken-search": the passes before the broken one find their devices, the broken
// one is an error naming where it broke, and the next walk is whole again.
TEST(TmexSearchFailures, BrokenSearchBreaksThePassItNames)
{
    const size_t devices = SimTestBus(MixedBus).bus().devices().size();
    for (size_t pass = 1; pass <= devices; ++pass) {
        SCOPED_TRACE("broken at pass " + std::to_string(pass));
        SimTestBus bus(std::string(MixedBus) + "bus broken-search=" + std::to_string(pass) + "\n");
        SearchState state;
        for (size_t before = 1; before < pass; ++before)
            ASSERT_EQ(bus.line().search(state, W1_SEARCH), SearchOutcome::Found);
        EXPECT_EQ(bus.line().search(state, W1_SEARCH), SearchOutcome::Error);
        EXPECT_EQ(bus.line().failure(), LineFailure::Protocol);
        EXPECT_NE(bus.line().error().find("stopped answering at ROM bit 32"), std::string::npos)
            << bus.line().error();
        EXPECT_FALSE(state.hasCurrent);
        EXPECT_EQ(bus.searchAll().size(), devices);
    }
    // Set while the bus runs, it counts from then on.
    SimTestBus bus(MixedBus);
    SearchState state;
    ASSERT_EQ(bus.line().search(state, W1_SEARCH), SearchOutcome::Found);
    ASSERT_EQ(bus.bus().set("bus", "broken-search", "2"), "");
    EXPECT_EQ(bus.line().search(state, W1_SEARCH), SearchOutcome::Found);
    EXPECT_EQ(bus.line().search(state, W1_SEARCH), SearchOutcome::Error);
    EXPECT_NE(bus.bus().set("bus", "broken-search", "-1"), "");
}

} // namespace
} // namespace tmex::test

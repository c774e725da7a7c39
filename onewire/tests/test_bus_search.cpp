// TOneWireBase on the simulated bus: the port check, the device list, positioning on a device,
// and every started session ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "UOneWireBase.h"
#include "iBTMEXPW.h"
#include "test_bus_support.h"

namespace {

std::set<std::string> TextsOf(const TOneWireDevices& devices)
{
    std::set<std::string> texts;
    for (const auto& d : devices) texts.insert(std::string(ShortStringText(d.RomText, ROM_TEXT_LENGTH)));
    return texts;
}

struct TSimDevice {
    uint8_t Family;
    uint64_t Serial;
};

std::string Describe(const std::vector<TSimDevice>& devices)
{
    std::string text = "# test bus\n";
    for (const auto& d : devices) text += SimDeviceLine(d.Family, d.Serial);
    return text;
}

std::vector<TSimDevice> SixtyFourDevices()
{
    std::vector<TSimDevice> devices;
    const uint8_t families[] = {0x28, 0x10, 0x22, 0x01};
    for (uint64_t i = 0; i < 60; ++i) devices.push_back({families[i % 4], 0x0000045A0000ull + i * 0x010203ull});
    // Pairs that part only at the very last bit of the search (serial bit 47) and at the first
    // serial bit.
    devices.push_back({0x28, 0x000000000001ull});
    devices.push_back({0x28, 0x800000000001ull});
    devices.push_back({0x10, 0x00000000A000ull});
    devices.push_back({0x10, 0x00000000A001ull});
    return devices;
}

TEST(SensorBusSearch, ListsEveryDeviceOnBusesOfZeroToSixtyFour)
{
    const struct {
        const char* Name;
        std::vector<TSimDevice> Devices;
    } cases[] = {
        {"empty bus", {}},
        {"one device", {{0x28, 0x0000045A1B2C}}},
        {"two differing in the last serial bit", {{0x28, 0x000000001234}, {0x28, 0x800000001234}}},
        {"two differing in the first serial bit", {{0x10, 0x000801B2C3D4}, {0x10, 0x000801B2C3D5}}},
        {"sixty-four", SixtyFourDevices()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimBus bus(Describe(c.Devices));
        TOneWireBase base;
        ASSERT_TRUE(base.OpenPort());
        TOneWireDevices devices;
        ASSERT_EQ(base.GetDevices(devices, 0), static_cast<int32_t>(c.Devices.size()));
        ASSERT_EQ(devices.size(), c.Devices.size());

        std::set<std::string> expected;
        for (const auto& d : c.Devices) expected.insert(SimRomText(d.Family, d.Serial));
        EXPECT_EQ(TextsOf(devices), expected);
        for (const auto& d : devices) {
            EXPECT_EQ(d.RomText[0], ROM_TEXT_LENGTH);
            const std::string text(ShortStringText(d.RomText, ROM_TEXT_LENGTH));
            EXPECT_EQ(std::stoi(text.substr(14), nullptr, 16), d.Family) << text;
        }
        const auto counts = bus.SessionCounts();
        EXPECT_EQ(counts.Started, 2); // OpenPort's and the search's
        EXPECT_EQ(counts.Ended, counts.Started);
    }
}

TEST(SensorBusSearch, AppendsToTheCallersArray)
{
    TSimBus bus(Describe({{0x28, 0x0000045A1B2C}, {0x10, 0x000801B2C3D4}}));
    TOneWireBase base;
    ASSERT_TRUE(base.OpenPort());
    TOneWireDevices devices(1); // an entry of the caller's that must survive
    devices[0].Family = 0x77;
    EXPECT_EQ(base.GetDevices(devices, 0), 2);
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].Family, 0x77);
}

TEST(SensorBusSearch, FamilySearchKeepsOnlyTheFamilyWithTheTopBitIgnored)
{
    const std::vector<TSimDevice> onBus = {
        {0x01, 0x00000F00BA11}, {0x10, 0x000801B2C3D4}, {0x10, 0x000801B2C3D5}, {0x22, 0x0000000022AA},
        {0x28, 0x0000045A1B2C}, {0x28, 0x0000045A1B2D}, {0x28, 0x8000045A1B2C},
    };
    const struct {
        uint8_t Filter;
        uint8_t Family; // of the devices expected; 0: none
    } cases[] = {
        {0x28, 0x28}, {0x10, 0x10}, {0x01, 0x01},
        // A filter with the top bit set takes the devices of the family without it.
        {0x90, 0x10}, {0xA8, 0x28},
        {0x3B, 0}, // no such device: nothing, and no error
    };
    TSimBus bus(Describe(onBus));
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "filter " << std::hex << int(c.Filter));
        TOneWireBase base;
        ASSERT_TRUE(base.OpenPort());
        TOneWireDevices devices;
        std::set<std::string> expected;
        for (const auto& d : onBus)
            if (d.Family == c.Family) expected.insert(SimRomText(d.Family, d.Serial));
        EXPECT_EQ(base.GetDevices(devices, c.Filter), static_cast<int32_t>(expected.size()));
        EXPECT_EQ(TextsOf(devices), expected);
    }
    const auto counts = bus.SessionCounts();
    EXPECT_EQ(counts.Ended, counts.Started);
}

// A search that breaks off part-way, at each of its passes: the devices met before the break are
// kept and counted, and the failure is told apart from the end of the walk.
TEST(SensorBusSearch, BrokenSearchKeepsTheDevicesFoundAndSaysSo)
{
    const std::vector<TSimDevice> onBus = {
        {0x28, 0x0000045A1B2C}, {0x10, 0x000801B2C3D4}, {0x01, 0x00000F00BA11}, {0x28, 0x000004B7E9D1}};
    std::set<std::string> all;
    for (const auto& d : onBus) all.insert(SimRomText(d.Family, d.Serial));
    for (size_t pass = 1; pass <= onBus.size(); ++pass) {
        SCOPED_TRACE("broken at pass " + std::to_string(pass));
        TSimBus bus(Describe(onBus) + "bus broken-search=" + std::to_string(pass) + "\n");
        TOneWireBase base;
        ASSERT_TRUE(base.OpenPort());
        TOneWireDevices devices;
        EXPECT_EQ(base.GetDevices(devices, 0), static_cast<int32_t>(pass - 1));
        EXPECT_EQ(devices.size(), pass - 1);
        const std::set<std::string> found = TextsOf(devices);
        EXPECT_TRUE(std::includes(all.begin(), all.end(), found.begin(), found.end()));
        EXPECT_EQ(base.LastFault().Cause, TReadingCause::BusError);
        EXPECT_NE(base.LastFault().Detail.find("the search gave -204"), std::string::npos) << base.LastFault().Detail;
        EXPECT_NE(base.LastFault().Detail.find("stopped answering at ROM bit 32"), std::string::npos)
            << base.LastFault().Detail;

        // The next search is whole, and says nothing went wrong.
        TOneWireDevices again;
        EXPECT_EQ(base.GetDevices(again, 0), static_cast<int32_t>(onBus.size()));
        EXPECT_EQ(base.LastFault().Cause, TReadingCause::None);
        const auto counts = bus.SessionCounts();
        EXPECT_EQ(counts.Ended, counts.Started);
    }
    // A family search that breaks on the pass that would meet a device of another family (the
    // 0x28 devices come first, then the DS2401) still says so.
    TSimBus bus(Describe(onBus));
    TOneWireBase base;
    ASSERT_TRUE(base.OpenPort());
    TOneWireDevices devices;
    ASSERT_EQ(base.GetDevices(devices, 0x28), 2);
    bus.Set("bus", "broken-search", "3");
    devices.clear();
    EXPECT_EQ(base.GetDevices(devices, 0x28), 2);
    EXPECT_EQ(base.LastFault().Cause, TReadingCause::BusError);
}

// Opens a session of the test's own on port 1, as a reader does before FindDevice.
class SensorBusFind : public testing::Test {
protected:
    const std::string Target = SimRomText(0x10, 0x000801B2C3D4);
    TSimBus Bus{Describe({{0x28, 0x0000045A1B2C}, {0x10, 0x000801B2C3D4}, {0x10, 0x000801B2C3D5},
                          {0x01, 0x00000F00BA11}})};
    TOneWireBase Base;
    std::vector<uint8_t> State = std::vector<uint8_t>(TMEX_STATE_SIZE, 0);
    int32_t Session = 0;

    void SetUp() override
    {
        ASSERT_TRUE(Base.OpenPort());
        Session = iBTMEXPW::Functions().TMExtendedStartSession(Base.PortNum, Base.PortType, nullptr);
        ASSERT_GT(Session, 0);
    }
    void TearDown() override
    {
        if (Session > 0) iBTMEXPW::Functions().TMEndSession(Session);
    }

    std::string CurrentRomText()
    {
        TRomArray rom{};
        iBTMEXPW::Functions().TMRom(Session, State.data(), rom.data());
        return RomToText(rom);
    }
};

TEST_F(SensorBusFind, MatchesTheRomTextWithoutRegardToCaseAndLeavesTheDeviceCurrent)
{
    std::string lower = Target;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return std::tolower(c); });
    std::string mixed = Target;
    for (size_t i = 0; i < mixed.size(); i += 2) mixed[i] = static_cast<char>(std::tolower(mixed[i]));

    const struct {
        const char* Name;
        std::string Text;
        uint8_t Family;
        bool Found;
    } cases[] = {
        {"as written", Target, 0, true},
        {"lower case", lower, 0, true},
        {"mixed case", mixed, 0, true},
        {"family search", Target, 0x10, true},
        {"past 16 characters ignored", Target + "XYZ", 0, true},
        {"one digit short", Target.substr(0, 15), 0, false},
        {"one digit short of the end", Target.substr(1), 0, false},
        {"empty", "", 0, false},
        {"not on the bus", SimRomText(0x10, 0x000801B2C3D6), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::fill(State.begin(), State.end(), 0);
        const bool found = Base.FindDevice(Session, c.Text, c.Family, State.data());
        EXPECT_EQ(found, c.Found);
        if (found) {
            EXPECT_EQ(CurrentRomText(), Target);
            EXPECT_EQ(iBTMEXPW::Functions().TMAccess(Session, State.data()), 1);
        }
    }
    // FindDevice works inside the caller's session: none of its own.
    EXPECT_EQ(Bus.SessionCounts().Started, 2); // OpenPort's and the test's
}

TEST(SensorBusPort, OpenPortChecksTheDefaultPortAndEndsItsSession)
{
    const struct {
        const char* Name;
        const char* Bus;
        bool WithDefault;
        bool Opens;
        int32_t Sessions;
    } cases[] = {
        {"working bus", "device 28 0000045A1B2C\n", true, true, 1},
        {"empty bus still works", "# nothing\n", true, true, 1},
        {"shorted bus fails the set-up test", "device 28 0000045A1B2C\nbus short=yes\n", true, false, 1},
        {"no default port", "device 28 0000045A1B2C\n", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimBus bus(c.Bus, c.WithDefault);
        TOneWireBase base;
        EXPECT_EQ(base.OpenPort(), c.Opens);
        if (c.Opens) {
            EXPECT_EQ(base.PortNum, TSimBus::Port);
        }
        const auto counts = bus.SessionCounts();
        EXPECT_EQ(counts.Started, c.Sessions);
        EXPECT_EQ(counts.Ended, c.Sessions);
    }
}

TEST(SensorBusPort, SessionsOnABrokenBusAreEndedToo)
{
    TSimBus bus("device 28 0000045A1B2C\nbus short=yes\n");
    TOneWireBase base;
    EXPECT_FALSE(base.OpenPort());
    // The port numbers are known all the same; a search on the shorted line finds nothing and
    // must not leave its session open.
    TOneWireDevices devices;
    EXPECT_EQ(base.GetDevices(devices, 0), 0);
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(base.LastFault().Cause, TReadingCause::BusError); // not an empty bus
    EXPECT_NE(base.LastFault().Detail.find("-203"), std::string::npos) << base.LastFault().Detail;
    const auto counts = bus.SessionCounts();
    EXPECT_EQ(counts.Ended, counts.Started);
}

} // namespace

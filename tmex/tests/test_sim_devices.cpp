// The device models of the simulated bus, driven through the composed line as a master would.
#include "SimTestBus.h"

#include <vector>

#include "core/Crc.h"
#include "sim/TemperatureCodec.h"

namespace tmex::test {
namespace {

const char* TwoThermometers = R"(
device 28 0000045A1B2C temperature=21.5
device 28 000004B7E9D1 temperature=-10.125
)";

TEST(TmexSimBus, PresenceAndShort)
{
    EXPECT_EQ(SimTestBus("").line().reset(), ResetResult::NoPresence);
    SimTestBus bus(TwoThermometers);
    EXPECT_EQ(bus.line().reset(), ResetResult::Presence);
    bus.set(0, "present", "no");
    EXPECT_EQ(bus.line().reset(), ResetResult::Presence);
    bus.set(1, "present", "no");
    EXPECT_EQ(bus.line().reset(), ResetResult::NoPresence);
    ASSERT_EQ(bus.bus().setBusProperty("short", "yes"), "");
    EXPECT_EQ(bus.line().reset(), ResetResult::Short);
    EXPECT_EQ(bus.line().touchByte(0xFF), 0x00) << "a shorted line reads 0";
}

TEST(TmexSimBus, MatchRomSelectsExactlyOneDevice)
{
    SimTestBus bus(TwoThermometers);
    for (size_t i : {0u, 1u}) {
        bus.startConversion(bus.rom(i), false);
        bus.clock->advance(800ms);
    }
    auto first = bus.readScratchpad(bus.rom(0));
    auto second = bus.readScratchpad(bus.rom(1));
    EXPECT_EQ(decodeDs18b20(temperatureRaw(first)), 21.5);
    EXPECT_EQ(decodeDs18b20(temperatureRaw(second)), -10.125);
    EXPECT_EQ(crc8(first), 0);
    EXPECT_EQ(crc8(second), 0);

    // A ROM nobody has: every device drops out and the read slots see an idle line.
    Rom nobody = makeRom(0x28, 0x123456789ABC);
    auto none = bus.readScratchpad(nobody);
    EXPECT_EQ(none, (std::array<uint8_t, 9>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

    // Skip ROM addresses both: their answers collide in the wired-AND.
    ASSERT_EQ(bus.line().reset(), ResetResult::Presence);
    ASSERT_TRUE(bus.line().touchByte(0xCC));
    ASSERT_TRUE(bus.line().touchByte(0xBE));
    EXPECT_EQ(bus.line().touchByte(0xFF), first[0] & second[0]);
}

TEST(TmexSimBus, ReadRomOfASingleDs2401)
{
    SimTestBus bus("device 01 00000F00BA11\n");
    ASSERT_EQ(bus.line().reset(), ResetResult::Presence);
    ASSERT_TRUE(bus.line().touchByte(0x33));
    Rom read{};
    for (auto& b : read)
        b = bus.line().touchByte(0xFF).value();
    EXPECT_EQ(read, makeRom(0x01, 0x00000F00BA11));
    // No function commands: the line stays idle.
    ASSERT_TRUE(bus.selectAndSend(bus.rom(0), 0xBE));
    EXPECT_EQ(bus.line().touchByte(0xFF), 0xFF);
}

TEST(TmexSimConversion, BusyUntilTheConversionTimeOfTheResolution)
{
    const struct {
        const char* device;
        std::chrono::microseconds time;
    } cases[] = {
        {"device 28 0000045A1B2C resolution=12", 750000us},
        {"device 28 0000045A1B2C resolution=11", 375000us},
        {"device 22 00000A3C61E8 resolution=10", 187500us},
        {"device 28 0000045A1B2C resolution=9", 93750us},
        {"device 10 000801B2C3D4", 750000us},
    };
    for (const auto& c : cases) {
        SimTestBus bus(c.device);
        bus.set(0, "temperature", "30");
        bus.startConversion(bus.rom(0), false);
        bus.clock->advance(c.time - 1ms);
        EXPECT_FALSE(bus.readSlot()) << c.device << ": still converting";
        EXPECT_FALSE(bus.readSlot()) << c.device;
        bus.clock->advance(1ms);
        EXPECT_TRUE(bus.readSlot()) << c.device << ": done";
        auto scratchpad = bus.readScratchpad(bus.rom(0));
        double t = bus.rom(0)[0] == 0x10 ? decodeDs18s20(temperatureRaw(scratchpad), scratchpad[6])
                                         : decodeDs18b20(temperatureRaw(scratchpad));
        EXPECT_EQ(t, 30.0) << c.device;
    }
}

TEST(TmexSimConversion, PowerOnValueUntilTheFirstConversion)
{
    SimTestBus bus("device 28 0000045A1B2C temperature=21.5\ndevice 10 000801B2C3D4\n");
    EXPECT_EQ(bus.readScratchpad(bus.rom(0)),
              (std::array<uint8_t, 9>{0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C}));
    EXPECT_EQ(bus.readScratchpad(bus.rom(1)),
              (std::array<uint8_t, 9>{0xAA, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10, 0x87}));
    // A reading taken before the conversion has finished still shows the old value.
    bus.startConversion(bus.rom(0), false);
    bus.clock->advance(100ms);
    EXPECT_EQ(decodeDs18b20(temperatureRaw(bus.readScratchpad(bus.rom(0)))), 85.0);
    bus.clock->advance(700ms);
    EXPECT_EQ(decodeDs18b20(temperatureRaw(bus.readScratchpad(bus.rom(0)))), 21.5);
}

// Family 0x3B's two parts, byte by byte as their datasheets lay out the scratchpad: the DS1825
// keeps its address pins in the configuration register, the MAX31850 writes its thermocouple,
// cold junction and faults in 100 ms.
TEST(TmexSimConversion, Family3BScratchpadsOfBothParts)
{
    auto data = [](const std::array<uint8_t, 9>& pad) { return std::vector<uint8_t>(pad.begin(), pad.begin() + 8); };
    SimTestBus bus("device 3B 000000000001 address=5 temperature=-10.3125\n"
                   "device 3B 000000000002 part=max31850 address=3 temperature=-250 cold-junction=-55\n"
                   "device 3B 000000000003 part=max31850 temperature=1000 fault=open-circuit\n");
    EXPECT_EQ(data(bus.readScratchpad(bus.rom(0))), (std::vector<uint8_t>{0x50, 0x05, 0x4B, 0x46, 0x75, 0xFF, 0x0C, 0x10}));
    EXPECT_EQ(data(bus.readScratchpad(bus.rom(1))), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0xF3, 0xFF, 0xFF, 0xFF}));
    for (size_t i = 0; i < 3; ++i) bus.startConversion(bus.rom(i), false);
    bus.clock->advance(101ms);
    EXPECT_EQ(data(bus.readScratchpad(bus.rom(1))), (std::vector<uint8_t>{0x60, 0xF0, 0x00, 0xC9, 0xF3, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(data(bus.readScratchpad(bus.rom(2))), (std::vector<uint8_t>{0x81, 0x3E, 0x01, 0x19, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(decodeDs18b20(temperatureRaw(bus.readScratchpad(bus.rom(0)))), 85.0); // 750 ms at 12 bits
    bus.clock->advance(650ms);
    EXPECT_EQ(data(bus.readScratchpad(bus.rom(0))), (std::vector<uint8_t>{0x5B, 0xFF, 0x4B, 0x46, 0x75, 0xFF, 0x0C, 0x10}));
    // What the other part does not have is refused, and nothing changes.
    EXPECT_NE(bus.bus().devices().at(0)->set("cold-junction", "20"), "");
    EXPECT_NE(bus.bus().devices().at(1)->set("resolution", "9"), "");
    EXPECT_NE(bus.bus().devices().at(0)->set("address", "16"), "");
}

TEST(TmexSimConversion, ParasitePowerNeedsTheStrongPullupThroughout)
{
    const struct {
        const char* name;
        bool pullup;
        std::chrono::milliseconds heldFor;
        double expected;
    } cases[] = {
        {"pull-up for the whole conversion", true, 760ms, -4.5},
        {"no pull-up", false, 760ms, 85.0},
        {"pull-up released early", true, 500ms, 85.0},
    };
    for (const auto& c : cases) {
        SimTestBus bus("device 10 000801B2C3D4 temperature=-4.5 power=parasite\n");
        bus.startConversion(bus.rom(0), c.pullup);
        EXPECT_EQ(bus.line().level(), c.pullup ? LineLevel::StrongPullup : LineLevel::Normal);
        bus.clock->advance(c.heldFor);
        ASSERT_TRUE(bus.line().setLevel(LineLevel::Normal, Prime::Now));
        bus.clock->advance(500ms);
        EXPECT_TRUE(bus.readSlot()) << c.name << ": a parasite device never holds the line low";
        auto scratchpad = bus.readScratchpad(bus.rom(0));
        EXPECT_EQ(decodeDs18s20(temperatureRaw(scratchpad), scratchpad[6]), c.expected) << c.name;
    }
}

// A conversion runs on while the master talks to other devices: a powered sensor finishes it
// unselected, on time (its alarm flag is up for the next Alarm Search), a parasite one is
// starved by the first reset that ends its pull-up.
TEST(TmexSimConversion, GoesOnWhileOtherDevicesAreAddressed)
{
    const struct {
        const char* power;
        double expected;
        bool alarmed;
    } cases[] = {{"external", 21.5, true}, {"parasite", 85.0, false}};
    for (const auto& c : cases) {
        SimTestBus bus(std::string("device 28 000801B2C3D4 temperature=21.5 th=20 power=") + c.power +
                       "\ndevice 28 0000045A1B2C\n");
        bus.startConversion(bus.rom(0), std::string_view(c.power) == "parasite");
        for (int i = 0; i < 8; ++i) {
            bus.clock->advance(100ms);
            EXPECT_EQ(decodeDs18b20(temperatureRaw(bus.readScratchpad(bus.rom(1)))), 85.0) << c.power;
        }
        EXPECT_EQ(bus.searchAll(W1_ALARM_SEARCH).size(), c.alarmed ? 1u : 0u) << c.power;
        EXPECT_EQ(decodeDs18b20(temperatureRaw(bus.readScratchpad(bus.rom(0)))), c.expected) << c.power;
    }
}

TEST(TmexSimConversion, ReadPowerSupply)
{
    SimTestBus bus("device 28 0000045A1B2C\ndevice 10 000801B2C3D4 power=parasite\n");
    ASSERT_TRUE(bus.selectAndSend(bus.rom(0), 0xB4));
    EXPECT_TRUE(bus.readSlot());
    ASSERT_TRUE(bus.selectAndSend(bus.rom(1), 0xB4));
    EXPECT_FALSE(bus.readSlot());
    // Skip ROM: one parasite device on the bus is enough to pull the slot low.
    ASSERT_EQ(bus.line().reset(), ResetResult::Presence);
    ASSERT_TRUE(bus.line().touchByte(0xCC));
    ASSERT_TRUE(bus.line().touchByte(0xB4));
    EXPECT_FALSE(bus.readSlot());
}

TEST(TmexSimFaults, CorruptScratchpadAndStuckConversion)
{
    SimTestBus bus(TwoThermometers);
    bus.set(0, "fault", "crc");
    EXPECT_NE(crc8(bus.readScratchpad(bus.rom(0))), 0);
    EXPECT_EQ(crc8(bus.readScratchpad(bus.rom(1))), 0) << "the other device is healthy";

    bus.set(0, "fault", "no-conversion");
    EXPECT_EQ(crc8(bus.readScratchpad(bus.rom(0))), 0);
    bus.startConversion(bus.rom(0), false);
    bus.clock->advance(10s);
    EXPECT_FALSE(bus.readSlot());
    EXPECT_EQ(decodeDs18b20(temperatureRaw(bus.readScratchpad(bus.rom(0)))), 85.0);

    // Switched off again, the next conversion works.
    bus.set(0, "fault", "none");
    bus.startConversion(bus.rom(0), false);
    bus.clock->advance(750ms);
    EXPECT_TRUE(bus.readSlot());
    EXPECT_EQ(decodeDs18b20(temperatureRaw(bus.readScratchpad(bus.rom(0)))), 21.5);
}

TEST(TmexSimFaults, AbsentDeviceComesBackFromPowerOn)
{
    SimTestBus bus(TwoThermometers);
    bus.startConversion(bus.rom(0), false);
    bus.clock->advance(800ms);
    bus.set(0, "present", "no");
    EXPECT_EQ(bus.line().select(bus.rom(0)), ResetResult::Presence) << "the other one answers";
    EXPECT_EQ(bus.line().touchByte(0xBE), 0xBE);
    EXPECT_EQ(bus.line().touchByte(0xFF), 0xFF) << "nobody sends a scratchpad";
    bus.set(0, "present", "yes");
    EXPECT_EQ(decodeDs18b20(temperatureRaw(bus.readScratchpad(bus.rom(0)))), 85.0);
}

TEST(TmexSimScratchpad, WriteCopyAndRecall)
{
    SimTestBus bus("device 28 0000045A1B2C\ndevice 10 000801B2C3D4\n");
    auto write = [&](size_t i, std::vector<uint8_t> bytes) {
        ASSERT_TRUE(bus.selectAndSend(bus.rom(i), 0x4E));
        ASSERT_TRUE(bus.line().writeBytes(bytes));
    };
    // DS18B20: TH, TL, configuration (only R1 R0 writable); DS18S20: TH and TL.
    write(0, {0x19, 0x05, 0x00});
    write(1, {0x1E, 0xF6});
    auto b20 = bus.readScratchpad(bus.rom(0));
    EXPECT_EQ((std::array<uint8_t, 3>{b20[2], b20[3], b20[4]}), (std::array<uint8_t, 3>{0x19, 0x05, 0x1F}));
    auto s20 = bus.readScratchpad(bus.rom(1));
    EXPECT_EQ((std::array<uint8_t, 3>{s20[2], s20[3], s20[4]}), (std::array<uint8_t, 3>{0x1E, 0xF6, 0xFF}));

    // Recall E2 brings the EEPROM values back; after Copy Scratchpad they are the new ones.
    ASSERT_TRUE(bus.selectAndSend(bus.rom(0), 0xB8));
    EXPECT_TRUE(bus.readSlot()) << "recall done";
    b20 = bus.readScratchpad(bus.rom(0));
    EXPECT_EQ((std::array<uint8_t, 3>{b20[2], b20[3], b20[4]}), (std::array<uint8_t, 3>{0x4B, 0x46, 0x7F}));
    write(0, {0x19, 0x05, 0x00});
    ASSERT_TRUE(bus.selectAndSend(bus.rom(0), 0x48));
    write(0, {0x00, 0x00, 0x7F});
    ASSERT_TRUE(bus.selectAndSend(bus.rom(0), 0xB8));
    b20 = bus.readScratchpad(bus.rom(0));
    EXPECT_EQ((std::array<uint8_t, 3>{b20[2], b20[3], b20[4]}), (std::array<uint8_t, 3>{0x19, 0x05, 0x1F}));
    EXPECT_EQ(crc8(b20), 0);

    // The 9-bit configuration now in force makes the next conversion short.
    bus.startConversion(bus.rom(0), false);
    bus.clock->advance(94ms);
    EXPECT_TRUE(bus.readSlot());
}

} // namespace
} // namespace tmex::test

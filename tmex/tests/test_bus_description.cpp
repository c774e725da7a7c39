#include "SimTestBus.h"

#include "core/Crc.h"
#include "sim/TemperatureCodec.h"

#include <map>

namespace tmex::test {
namespace {

TEST(TmexBusDescription, DemoBusLoads)
{
    std::string error;
    auto bus = loadBusDescription(TMEX_DEMO_BUS,
                                  std::make_shared<ManualSimClock>(), error);
    ASSERT_TRUE(bus) << error;
    std::map<uint8_t, int> families;
    for (const auto& device : bus->devices())
        ++families[device->rom()[0]];
    EXPECT_EQ(families, (std::map<uint8_t, int>{{0x01, 1}, {0x10, 2}, {0x22, 1}, {0x28, 2}}));
    EXPECT_FALSE(bus->shorted());
}

TEST(TmexBusDescription, DevicesAndProperties)
{
    SimTestBus bus(R"(# comment line
   device 28 0000045a1b2c  temperature=+19.0625 resolution=11  # trailing comment
device	10 000801B2C3D4 temperature=-3.25 power=parasite th=30 tl=-10 fault=crc,no-conversion
device 01 00000F00BA11 present=no
bus short=no
)");
    ASSERT_EQ(bus.bus().devices().size(), 3u);
    EXPECT_EQ(bus.rom(0), makeRom(0x28, 0x0000045A1B2C));
    EXPECT_EQ(bus.rom(0)[7], crc8(std::span<const uint8_t>(bus.rom(0).data(), 7)));
    EXPECT_EQ(bus.thermometer(0).temperature(), 19.0625);
    EXPECT_EQ(bus.thermometer(0).scratchpad()[4], 0x5F);
    EXPECT_EQ(bus.thermometer(1).scratchpad()[2], 30);
    EXPECT_EQ(bus.thermometer(1).scratchpad()[3], 0xF6);
    EXPECT_FALSE(bus.bus().devices()[2]->present());
}

TEST(TmexBusDescription, ErrorsNameFileAndLineAndLoadNothing)
{
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"device 28 0000045A1B2C\n\ndevice 99 000000000001\n",
         "test-bus.txt:3: unknown family 0x99 (known: 01 DS2401, 10 DS18S20, 22 DS1822, 28 DS18B20, 3B DS1825, 42 DS28EA00)"},
        {"device 28 0000045A1B2C temperature=warm\n",
         "test-bus.txt:1: bad temperature 'warm' (a number from -55 to 125)"},
        {"device 28 0000045A1B2C temperature=125.5\n",
         "test-bus.txt:1: bad temperature '125.5' (a number from -55 to 125)"},
        {"device 28 0000045A1B2C temperature=nan\n",
         "test-bus.txt:1: bad temperature 'nan' (a number from -55 to 125)"},
        {"device 28 0000045A1B2C\n# again:\ndevice 28 0000045a1b2c\n",
         "test-bus.txt:3: duplicate ROM 28 0000045A1B2C (first on line 1)"},
        {"device 28 45A1B2C\n", "test-bus.txt:1: bad serial number '45A1B2C' (12 hex digits, most significant first)"},
        {"device 2 0000045A1B2C\n", "test-bus.txt:1: bad family '2' (two hex digits, e.g. 28)"},
        {"device 28\n", "test-bus.txt:1: a device line needs a family and a serial number (device 28 0000045A1B2C ...)"},
        {"sensor 28 0000045A1B2C\n", "test-bus.txt:1: unknown keyword 'sensor' (device or bus)"},
        {"device 28 0000045A1B2C colour=red\n", "test-bus.txt:1: unknown property 'colour'"},
        {"device 28 0000045A1B2C resolution\n", "test-bus.txt:1: expected key=value, found 'resolution'"},
        {"device 28 0000045A1B2C resolution=13\n", "test-bus.txt:1: bad resolution '13' (9, 10, 11 or 12)"},
        {"device 10 000801B2C3D4 resolution=12\n", "test-bus.txt:1: bad resolution '12' (a DS18S20 has 9 bits only)"},
        {"device 01 00000F00BA11 temperature=20\n", "test-bus.txt:1: property 'temperature' does not apply to a DS2401"},
        {"device 28 0000045A1B2C power=battery\n", "test-bus.txt:1: bad power 'battery' (external or parasite)"},
        {"device 28 0000045A1B2C fault=smoke\n", "test-bus.txt:1: bad fault 'smoke' (none, crc, no-conversion or crc,no-conversion)"},
        {"device 28 0000045A1B2C present=maybe\n", "test-bus.txt:1: bad present 'maybe' (yes or no)"},
        {"bus short=perhaps\n", "test-bus.txt:1: bad short 'perhaps' (yes or no)"},
        {"bus short=no\nbus short=yes\n", "test-bus.txt:2: a second 'bus' line (the first is line 1)"},
        {"bus voltage=5\n", "test-bus.txt:1: unknown bus property 'voltage'"},
        {"device 28 0000045A1B2C\nbus broken-search=soon\n# end\n",
         "test-bus.txt:2: bad broken-search 'soon' (a search pass from 1 to 1000000, or 0 for none)"},
    };
    for (const auto& c : cases) {
        std::string error;
        auto bus = parseBusDescription(c.text, "test-bus.txt", std::make_shared<ManualSimClock>(), error);
        EXPECT_FALSE(bus) << c.text;
        EXPECT_EQ(error, c.message);
    }
}

TEST(TmexBusDescription, MissingFile)
{
    std::string error;
    auto bus = loadBusDescription("/nonexistent/bus.txt", std::make_shared<ManualSimClock>(), error);
    EXPECT_FALSE(bus);
    EXPECT_EQ(error, "/nonexistent/bus.txt: cannot open the bus description: No such file or directory");
}

TEST(TmexBusDescription, RunTimeChanges)
{
    SimTestBus bus("device 28 0000045A1B2C\ndevice 01 00000F00BA11\n");
    std::string id = romIdText(bus.rom(0));
    EXPECT_EQ(bus.bus().set(id, "temperature", "-7.5"), "");
    EXPECT_EQ(bus.thermometer(0).temperature(), -7.5);
    EXPECT_EQ(bus.bus().set("28 0000045A1B2C", "temperature", "hot"),
              "bad temperature 'hot' (a number from -55 to 125)");
    EXPECT_EQ(bus.thermometer(0).temperature(), -7.5) << "a refused value changes nothing";
    EXPECT_EQ(bus.bus().set("28 0000045A1B2D", "present", "no"), "no device "
                  + romIdText(makeRom(0x28, 0x0000045A1B2D)) + " on this bus");
    EXPECT_EQ(bus.bus().set("01 00000F00BA11", "fault", "crc"), "property 'fault' does not apply to a DS2401");
    EXPECT_EQ(bus.bus().set("", "short", "yes"), "");
    EXPECT_TRUE(bus.bus().shorted());
    EXPECT_EQ(bus.bus().set("bus", "short", "no"), "");
    EXPECT_FALSE(bus.bus().shorted());
    EXPECT_NE(bus.bus().set("zz", "present", "no"), "");
}

} // namespace
} // namespace tmex::test

// The readers end to end on the simulated bus: the wire sequence, the faults that leave the value
// alone, the parasite-powered sensor, and the conversion wait across a wrap of the tick counter.
// Each reading waits one second for the conversion.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "UOneWireF10.h"
#include "UOneWireF28.h"
#include "test_bus_support.h"

namespace {

constexpr float Untouched = -99.0f;

struct TReadingCase {
    const char* Name;
    uint8_t Family;
    const char* Properties;
    bool Reads;
    float Celsius;
};

// CTest shows the parameter in the test's name.
void PrintTo(const TReadingCase& c, std::ostream* out) { *out << c.Name; }

template <class TReader>
bool Read(const std::string& romText, float& value)
{
    TReader reader;
    if (!reader.OpenPort()) return false;
    return reader.ReadTemperature(romText, value);
}

bool ReadByFamily(uint8_t family, const std::string& romText, float& value)
{
    return family == 0x10 ? Read<TOneWireF10>(romText, value) : Read<TOneWireF28>(romText, value);
}

class ReaderOnBus : public testing::TestWithParam<TReadingCase> {};

TEST_P(ReaderOnBus, ReadsOrLeavesTheValue)
{
    const TReadingCase& c = GetParam();
    const uint64_t serial = 0x000801B2C3D4;
    // A neighbour of the other family, so that the reader has to find its own device.
    TSimBus bus(SimDeviceLine(c.Family == 0x10 ? 0x28 : 0x10, 0x0000045A1B2C, "temperature=30") +
                SimDeviceLine(c.Family, serial, c.Properties));

    float value = Untouched;
    const auto start = std::chrono::steady_clock::now();
    const bool read = ReadByFamily(c.Family, SimRomText(c.Family, serial), value);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(read, c.Reads);
    EXPECT_FLOAT_EQ(value, c.Reads ? c.Celsius : Untouched);
    if (c.Reads) {
        // A parasite-powered sensor holds the strong pull-up for its family's whole bound (750 ms
        // for the DS18S20, 1000 ms for a DS18B20 of unknown resolution); an externally powered one
        // ends it when its done bit says so.
        const bool parasite = std::string(c.Properties).find("power=parasite") != std::string::npos;
        const std::chrono::milliseconds bound(ReadableFamily(c.Family).ConversionLimitMs(0) - 1);
        EXPECT_GE(elapsed, parasite ? std::chrono::duration_cast<std::chrono::microseconds>(bound)
                                    : PoweredConversionAtLeast);
    }
    // OpenPort's session and the reader's, both ended whatever went wrong.
    const auto counts = bus.SessionCounts();
    EXPECT_EQ(counts.Started, 2);
    EXPECT_EQ(counts.Ended, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Reader, ReaderOnBus,
    testing::Values(
        TReadingCase{"DS18B20_warm", 0x28, "temperature=21.5 power=external", true, 21.5f},
        TReadingCase{"DS18B20_frost", 0x28, "temperature=-10.125", true, -10.125f},
        TReadingCase{"DS18S20_fraction", 0x10, "temperature=25.3125", true, 25.3125f},
        TReadingCase{"DS18S20_frost", 0x10, "temperature=-3.25", true, -3.25f},
        // The reader arms the strong pull-up before Convert T, so a parasite-powered sensor
        // converts as an externally powered one does.
        TReadingCase{"DS18S20_parasite", 0x10, "temperature=19.0625 power=parasite", true, 19.0625f},
        TReadingCase{"DS18B20_parasite", 0x28, "temperature=-4.5 power=parasite", true, -4.5f},
        TReadingCase{"corrupted_scratchpad", 0x28, "temperature=21.5 fault=crc", false, 0},
        TReadingCase{"conversion_never_done", 0x28, "temperature=21.5 fault=no-conversion", false, 0},
        TReadingCase{"device_absent", 0x10, "temperature=21.5 present=no", false, 0}),
    [](const testing::TestParamInfo<TReadingCase>& info) { return std::string(info.param.Name); });

TEST(ReaderOnBusErrors, ADeviceNotOnTheBusGivesNoValue)
{
    TSimBus bus(SimDeviceLine(0x28, 0x0000045A1B2C, "temperature=21.5"));
    float value = Untouched;
    EXPECT_FALSE(Read<TOneWireF28>(SimRomText(0x28, 0x0000045A1B2D), value));
    EXPECT_FALSE(Read<TOneWireF28>(SimRomText(0x28, 0x0000045A1B2C).substr(0, 15), value));
    EXPECT_EQ(value, Untouched);
    const auto counts = bus.SessionCounts();
    EXPECT_EQ(counts.Started, 4);
    EXPECT_EQ(counts.Ended, 4);
}

// A tick counter that starts 300 ms before its 32-bit wrap and then runs with the steady clock.
std::atomic<int64_t> wrapOrigin{0};
int64_t SteadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
uint32_t TickNearWrap()
{
    return static_cast<uint32_t>(0xFFFFFFFFu - 300u + static_cast<uint32_t>(SteadyMilliseconds() - wrapOrigin));
}

TEST(ReaderOnBusErrors, ConversionWaitLastsOneSecondAcrossATickWrap)
{
    // Parasite powered: the wait is the full 1000 ms of the tick, not the sensor's done bit.
    TSimBus bus(SimDeviceLine(0x28, 0x0000045A1B2C, "temperature=21.5 power=parasite"));
    TOneWireF28 reader;
    ASSERT_TRUE(reader.OpenPort());
    wrapOrigin = SteadyMilliseconds();
    SetWaitClock({TickNearWrap});
    ASSERT_GT(TickNearWrap(), 0xFFFF0000u);

    float value = Untouched;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(reader.ReadTemperature(SimRomText(0x28, 0x0000045A1B2C), value));
    EXPECT_GE(std::chrono::steady_clock::now() - start, ConversionWaitAtLeast);
    EXPECT_LT(TickNearWrap(), 0x10000u); // the counter did wrap meanwhile
    EXPECT_FLOAT_EQ(value, 21.5f);
    SetWaitClock({});
}

} // namespace

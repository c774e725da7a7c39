// The reading's options on the simulated bus: the done-bit wait by power mode, the resolution
// written before the conversion, and the scratchpad read after a bus-wide conversion, with the
// causes of its failures.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "UOneWireF10.h"
#include "UOneWireF28.h"
#include "iBTMEXPW.h"
#include "test_bus_support.h"
#include "test_virtual_bus_time.h"

namespace {

constexpr float Untouched = -99.0f;
constexpr uint64_t Serial = 0x000801B2C3D4;

struct TTimedReading {
    bool Read = false;
    float Value = Untouched;
    TReadReport Report;
    std::chrono::steady_clock::duration Elapsed{};
};

template <class TReader = TOneWireF28>
TTimedReading ReadWith(const std::string& romText, const TReadOptions& options)
{
    TTimedReading r;
    TReader reader;
    if (!reader.OpenPort()) return r;
    const auto start = std::chrono::steady_clock::now();
    r.Read = reader.ReadTemperature(romText, r.Value, options, r.Report);
    r.Elapsed = std::chrono::steady_clock::now() - start;
    return r;
}

// How the conversion is waited for. The fixed wait took 1000 ms whatever the sensor; the done
// bit ends it for an externally powered sensor (here at 9 bits, 93.75 ms), while a parasite one
// keeps the strong pull-up for the whole bound and a sensor that never finishes runs into it.
TEST(ReaderConversionWait, FollowsThePowerModeTheSensorReports)
{
    const struct {
        const char* Name;
        const char* Properties;
        bool Reads;
        TPowerMode Power;
        bool FullWait;
    } cases[] = {
        {"powered", "temperature=21.5 resolution=9", true, TPowerMode::External, false},
        {"parasite", "temperature=21.5 resolution=9 power=parasite", true, TPowerMode::Parasite, true},
        {"never done", "temperature=21.5 resolution=9 fault=no-conversion", false, TPowerMode::External, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimBus bus(SimDeviceLine(0x28, Serial, c.Properties));
        const TTimedReading r = ReadWith(SimRomText(0x28, Serial), {});
        EXPECT_EQ(r.Read, c.Reads);
        if (c.Reads) {
            EXPECT_FLOAT_EQ(r.Value, 21.5f);
        }
        ASSERT_TRUE(r.Report.Power.has_value());
        EXPECT_EQ(*r.Report.Power, c.Power);
        if (c.FullWait) {
            EXPECT_GE(r.Elapsed, ConversionWaitAtLeast);
        } else {
            EXPECT_LT(r.Elapsed, ConversionWaitAtLeast) << "the done bit did not end the wait";
        }
    }
}

// The Resolution option: written to the scratchpad when it differs, kept when it is already
// there, and reported when a clone ignores it. The reading then has the resolution's steps.
TEST(ReaderResolution, SetKeptAndIgnored)
{
    TVirtualBusTime time; // about the outcome, not the timing
    const struct {
        const char* Name;
        const char* Properties;
        int Resolution;
        int Bits;
        bool Ignored;
        float Celsius;
    } cases[] = {
        {"set 10 on a 12-bit sensor", "temperature=21.5625", 10, 10, false, 21.5f},
        {"set 9 on a 12-bit sensor", "temperature=21.5625", 9, 9, false, 21.5f},
        {"kept at 11", "temperature=21.5625 resolution=11", 11, 11, false, 21.5f},
        {"set 12 on a 9-bit sensor", "temperature=21.5625 resolution=9", 12, 12, false, 21.5625f},
        {"a clone fixed at 12 bits", "temperature=21.5625 fixed-resolution=yes", 9, 12, true, 21.5625f},
        {"left alone, read back", "temperature=21.5625 resolution=10", 0, 10, false, 21.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimBus bus(SimDeviceLine(0x28, Serial, c.Properties));
        TReadOptions options;
        options.Resolution = c.Resolution;
        const TTimedReading r = ReadWith(SimRomText(0x28, Serial), options);
        ASSERT_TRUE(r.Read);
        EXPECT_FLOAT_EQ(r.Value, c.Celsius);
        EXPECT_EQ(r.Report.ResolutionBits, c.Bits);
        EXPECT_EQ(r.Report.ResolutionIgnored, c.Ignored);
    }
}

// The DS1822, the DS1825 (whose register also holds its address pins) and the DS28EA00 take each
// resolution as the DS18B20 does; the MAX31850 has no resolution to set and converts as it is.
TEST(ReaderResolution, EachFamilyWithTheRegisterAtEachResolution)
{
    TVirtualBusTime time; // about the outcome, not the timing
    const struct {
        uint8_t Family;
        const char* Properties;
        int Resolution;
        int Bits;
        bool Ignored;
        float Celsius;
    } cases[] = {
        {0x22, "temperature=-10.3125", 12, 12, false, -10.3125f},
        {0x22, "temperature=-10.3125", 11, 11, false, -10.375f},
        {0x22, "temperature=-10.3125", 10, 10, false, -10.5f},
        {0x22, "temperature=-10.3125", 9, 9, false, -10.5f},
        {0x3B, "address=5 temperature=-10.3125", 12, 12, false, -10.3125f},
        {0x3B, "address=5 temperature=-10.3125", 11, 11, false, -10.375f},
        {0x3B, "address=10 temperature=-10.3125", 10, 10, false, -10.5f},
        {0x3B, "address=0 temperature=-10.3125 resolution=10", 9, 9, false, -10.5f},
        {0x42, "temperature=125", 9, 9, false, 125.0f},
        {0x42, "temperature=-55 resolution=9", 12, 12, false, -55.0f},
        // No register: nothing is written, and no resolution is reported, set or ignored.
        {0x3B, "part=max31850 temperature=-200.25", 12, 0, false, -200.25f},
        {0x3B, "part=max31850 temperature=1350.5", 9, 0, false, 1350.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.Family) << " " << c.Properties << " at " << std::dec << c.Resolution);
        TSimBus bus(SimDeviceLine(c.Family, Serial, c.Properties));
        TOneWireReader reader(ReadableFamily(c.Family));
        ASSERT_TRUE(reader.OpenPort());
        TReadOptions options;
        options.Resolution = c.Resolution;
        float value = Untouched;
        TReadReport found;
        ASSERT_TRUE(reader.ReadTemperature(SimRomText(c.Family, Serial), value, options, found)) << reader.Report().Text();
        EXPECT_FLOAT_EQ(value, c.Celsius);
        EXPECT_EQ(found.ResolutionBits, c.Bits);
        EXPECT_EQ(found.ResolutionIgnored, c.Ignored);
    }
}

// Written to the scratchpad only, a resolution is gone at the next Recall E2; copied to the
// EEPROM it stays. The DS18S20 has no configuration register and takes no resolution.
TEST(ReaderResolution, EepromOnlyWhenAsked)
{
    TVirtualBusTime time; // about the outcome, not the timing
    for (const bool toEeprom : {false, true}) {
        SCOPED_TRACE(toEeprom ? "to the EEPROM" : "scratchpad only");
        TSimBus bus(SimDeviceLine(0x28, Serial, "temperature=21.5625"));
        TReadOptions options;
        options.Resolution = 9;
        options.ResolutionToEeprom = toEeprom;
        ASSERT_TRUE(ReadWith(SimRomText(0x28, Serial), options).Read);
        const TTimedReading after = ReadWith(SimRomText(0x28, Serial), {});
        ASSERT_TRUE(after.Read);
        EXPECT_FLOAT_EQ(after.Value, toEeprom ? 21.5f : 21.5625f);
    }
    TSimBus bus(SimDeviceLine(0x10, Serial, "temperature=21.5625"));
    TReadOptions options;
    options.Resolution = 10;
    const TTimedReading r = ReadWith<TOneWireF10>(SimRomText(0x10, Serial), options);
    ASSERT_TRUE(r.Read);
    EXPECT_FLOAT_EQ(r.Value, 21.5625f);
    EXPECT_EQ(r.Report.ResolutionBits, 0);
}

// After a bus-wide conversion at 20 degC the sensors feel 30 degC. The conversion powers the bus
// for the parasite-powered sensor, so it and the DS18S20 are read from the bus-wide result like
// the externally powered DS18B20; one that came on the bus after the conversion (power-on value)
// converts on its own.
TEST(ReaderBusWide, MixOfPoweredParasiteAndDS18S20)
{
    const uint64_t powered = 0x000000000011, parasite = 0x000000000022, ds18s20 = 0x000000000033,
                   late = 0x000000000044;
    TSimBus bus(SimDeviceLine(0x28, powered, "temperature=20") +
                SimDeviceLine(0x28, parasite, "temperature=20 power=parasite") +
                SimDeviceLine(0x10, ds18s20, "temperature=20") +
                SimDeviceLine(0x28, late, "temperature=20 present=no"));
    TOneWireBase bulk;
    ASSERT_TRUE(bulk.OpenPort());
    ASSERT_TRUE(bulk.ConvertAll());
    for (const uint64_t serial : {powered, parasite, late}) bus.Set(SimRomText(0x28, serial), "temperature", "30");
    bus.Set(SimRomText(0x28, late), "present", "yes");
    bus.Set(SimRomText(0x10, ds18s20), "temperature", "30");

    TReadOptions options;
    options.BusWideConversion = true;
    const struct {
        const char* Name;
        uint8_t Family;
        uint64_t Serial;
        bool FromBusWide;
        float Celsius;
    } cases[] = {
        {"powered", 0x28, powered, true, 20.0f},
        {"parasite", 0x28, parasite, true, 20.0f},
        {"DS18S20", 0x10, ds18s20, true, 20.0f},
        {"power-on value", 0x28, late, false, 30.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string rom = SimRomText(c.Family, c.Serial);
        const TTimedReading r = c.Family == 0x10 ? ReadWith<TOneWireF10>(rom, options) : ReadWith(rom, options);
        ASSERT_TRUE(r.Read);
        EXPECT_EQ(r.Report.FromBusWideConversion, c.FromBusWide);
        EXPECT_EQ(r.Report.PowerOnSeen, !c.FromBusWide);
        EXPECT_FLOAT_EQ(r.Value, c.Celsius);
        if (c.FromBusWide) {
            EXPECT_LT(r.Elapsed, PoweredConversionAtLeast) << "converted again";
        }
    }
}

// A reading from a bus-wide conversion is checked as any other: a bad CRC is read again without a
// conversion, a lasting one names its cause, and a register the conversion did not reach leads
// to a conversion of the sensor's own, whose power-on value is converted once more.
TEST(ReaderBusWide, HintedReadsNameTheirCauses)
{
    TVirtualBusTime time; // about the outcome, not the timing
    const uint64_t transient = 0x000000000011, broken = 0x000000000022, real85 = 0x000000000033;
    TSimBus bus(SimDeviceLine(0x28, transient, "temperature=20") + SimDeviceLine(0x28, broken, "temperature=20") +
                SimDeviceLine(0x28, real85, "temperature=85 present=no"));
    TOneWireBase bulk;
    ASSERT_TRUE(bulk.OpenPort());
    ASSERT_TRUE(bulk.ConvertAll());
    bus.Set(SimRomText(0x28, transient), "crc-errors", "1");
    bus.Set(SimRomText(0x28, broken), "fault", "crc");
    bus.Set(SimRomText(0x28, real85), "present", "yes");

    TReadOptions options;
    options.BusWideConversion = true;
    const struct {
        const char* Name;
        uint64_t Serial;
        TReadingCause Cause;
        bool FromBusWide;
        uint32_t CrcErrors;
        uint32_t Retries;
    } cases[] = {
        {"transient CRC error", transient, TReadingCause::None, true, 1, 1},
        {"lasting CRC error", broken, TReadingCause::CrcError, false, 3, 2},
        {"power-on, then a real 85", real85, TReadingCause::None, false, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TOneWireF28 reader;
        ASSERT_TRUE(reader.OpenPort());
        float value = Untouched;
        TReadReport found;
        const bool read = reader.ReadTemperature(SimRomText(0x28, c.Serial), value, options, found);
        EXPECT_EQ(read, c.Cause == TReadingCause::None);
        EXPECT_EQ(reader.Report().Cause, c.Cause) << reader.Report().Text();
        EXPECT_EQ(found.FromBusWideConversion, c.FromBusWide);
        EXPECT_EQ(reader.Report().CrcErrors, c.CrcErrors);
        EXPECT_EQ(reader.Report().Retries, c.Retries);
        if (read) {
            EXPECT_FLOAT_EQ(value, c.Serial == real85 ? 85.0f : 20.0f);
        } else {
            EXPECT_FLOAT_EQ(value, Untouched);
        }
    }
    const auto counts = bus.SessionCounts();
    EXPECT_EQ(counts.Started, counts.Ended);
}

// The conversion that powers the bus (ConvertBus) reaches every sensor, parasite-powered ones
// and DS18S20s too: after it each is read from its scratchpad alone, on the caller's session.
// It keeps the strong pull-up for the whole bound when the bus answers that a sensor is
// parasite-powered, and ends with the done bit when none is. A device that does not answer its
// Match ROM is not on the bus, without re-reads.
TEST(ReaderBusWide, PoweredConversionReachesEverySensor)
{
    const uint64_t b20 = 0x000000000011, b20Parasite = 0x000000000022, s20 = 0x000000000033,
                   s20Parasite = 0x000000000044, absent = 0x000000000055;
    const struct {
        const char* Name;
        bool AnyParasite;
    } buses[] = {{"with parasite-powered sensors", true}, {"all externally powered", false}};
    for (const auto& b : buses) {
        SCOPED_TRACE(b.Name);
        const std::string parasite = b.AnyParasite ? " power=parasite" : "";
        TSimBus bus(SimDeviceLine(0x28, b20, "temperature=20") +
                    SimDeviceLine(0x28, b20Parasite, "temperature=20" + parasite) +
                    SimDeviceLine(0x10, s20, "temperature=20") +
                    SimDeviceLine(0x10, s20Parasite, "temperature=20" + parasite) + SimDeviceLine(0x01, 0x99));
        TOneWireBase bulk;
        ASSERT_TRUE(bulk.OpenPort());
        const auto& tm = iBTMEXPW::Functions();
        const int32_t session = tm.TMExtendedStartSession(bulk.PortNum, bulk.PortType, nullptr);
        ASSERT_GT(session, 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(bulk.ConvertBus(session)) << bulk.LastFault().Detail;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (b.AnyParasite) {
            EXPECT_GE(elapsed, ConversionWaitAtLeast);
        } else {
            EXPECT_LT(elapsed, ConversionWaitAtLeast) << "the done bit did not end the wait";
        }
        for (const uint64_t serial : {b20, b20Parasite}) bus.Set(SimRomText(0x28, serial), "temperature", "30");
        for (const uint64_t serial : {s20, s20Parasite}) bus.Set(SimRomText(0x10, serial), "temperature", "30");

        TReadOptions options;
        options.BusWideConversion = true;
        const struct {
            uint8_t Family;
            uint64_t Serial;
        } sensors[] = {{0x28, b20}, {0x28, b20Parasite}, {0x10, s20}, {0x10, s20Parasite}};
        for (const auto& sensor : sensors) {
            const std::string rom = SimRomText(sensor.Family, sensor.Serial);
            SCOPED_TRACE(rom);
            TOneWireReader reader(ReadableFamily(sensor.Family));
            float value = Untouched;
            TReadReport found;
            EXPECT_TRUE(reader.ReadTemperatureOn(session, *TextToRom(rom), value, options, found))
                << reader.Report().Text();
            EXPECT_TRUE(found.FromBusWideConversion);
            EXPECT_FLOAT_EQ(value, 20.0f);
        }
        TOneWireF28 reader;
        float value = Untouched;
        TReadReport found;
        EXPECT_FALSE(reader.ReadTemperatureOn(session, *TextToRom(SimRomText(0x28, absent)), value, options, found));
        EXPECT_EQ(reader.Report().Cause, TReadingCause::DeviceNotFound) << reader.Report().Text();
        EXPECT_EQ(reader.Report().CrcErrors, 0u);
        EXPECT_EQ(reader.Report().Retries, 0u);
        EXPECT_FLOAT_EQ(value, Untouched);
        tm.TMEndSession(session);
    }
}

// A bus without devices has no presence for the Skip ROM.
TEST(ReaderBusWide, NothingToConvertOnAnEmptyBus)
{
    TSimBus bus("");
    TOneWireBase bulk;
    ASSERT_TRUE(bulk.OpenPort());
    EXPECT_FALSE(bulk.ConvertAll());
    EXPECT_EQ(bulk.LastFault().Cause, TReadingCause::DeviceNotFound);
    const int32_t session = iBTMEXPW::Functions().TMExtendedStartSession(bulk.PortNum, bulk.PortType, nullptr);
    EXPECT_FALSE(bulk.ConvertBus(session));
    EXPECT_EQ(bulk.LastFault().Cause, TReadingCause::DeviceNotFound);
    iBTMEXPW::Functions().TMEndSession(session);
    const auto counts = bus.SessionCounts();
    EXPECT_EQ(counts.Started, counts.Ended);
}

} // namespace

namespace {

// A sensor known from an earlier reading: read by the short sequence, with every check of a
// reading kept; where it is not as known, the reading says so (PowerOnSeen, no FromKnown) or
// falls back to the full sequence, which finds it out again.
TEST(ReaderKnownSensor, ShortSequenceAndWhatEndsIt)
{
    TVirtualBusTime time; // about the outcome, not the timing
    const std::string rom = SimRomText(0x28, Serial);
    const struct {
        const char* Name;
        const char* Properties;
        TKnownSensor Known;
        int Resolution;             // the setting
        const char* Then;           // a property of the sensor set before the reading: "key=value"
        TReadingCause Cause;
        bool FromKnown;
        int Bits;                   // what the reading reports it converted at
        bool PowerOnSeen;
    } cases[] = {
        {"powered, as known", "temperature=21.5", {TPowerMode::External, 12}, 0, "", TReadingCause::None, true, 12, false},
        {"parasite, as known", "temperature=21.5 power=parasite", {TPowerMode::Parasite, 12}, 0, "", TReadingCause::None, true, 12, false},
        {"known at 9 bits", "temperature=21.5 resolution=9", {TPowerMode::External, 9}, 9, "", TReadingCause::None, true, 9, false},
        {"another resolution setting", "temperature=21.5", {TPowerMode::External, 12}, 10, "", TReadingCause::None, false, 10, false},
        {"register at another resolution", "temperature=21.5 resolution=11", {TPowerMode::External, 12}, 0, "", TReadingCause::None, false, 11, false},
        {"a starved conversion: power-on value", "temperature=21.5", {TPowerMode::External, 12}, 0, "lost-conversions=1", TReadingCause::None, true, 12, true},
        {"gone", "temperature=21.5", {TPowerMode::External, 12}, 0, "present=no", TReadingCause::DeviceNotFound, false, 0, false},
        {"lasting CRC error", "temperature=21.5", {TPowerMode::External, 12}, 0, "fault=crc", TReadingCause::CrcError, false, 0, false},
        {"conversion never done", "temperature=21.5", {TPowerMode::External, 12}, 0, "fault=no-conversion", TReadingCause::ConversionNotDone, false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimBus bus(SimDeviceLine(0x10, 0x000000000099, "temperature=30") + SimDeviceLine(0x28, Serial, c.Properties));
        if (std::string then = c.Then; !then.empty()) {
            const size_t eq = then.find('=');
            bus.Set(rom, then.substr(0, eq), then.substr(eq + 1));
        }
        TReadOptions options;
        options.Known = c.Known;
        options.Resolution = c.Resolution;
        const TTimedReading r = ReadWith(rom, options);
        EXPECT_EQ(r.Read, c.Cause == TReadingCause::None);
        EXPECT_EQ(r.Report.FromKnown, c.FromKnown);
        EXPECT_EQ(r.Report.PowerOnSeen, c.PowerOnSeen);
        if (r.Read) {
            EXPECT_EQ(r.Report.ResolutionBits, c.Bits);
            EXPECT_FLOAT_EQ(r.Value, 21.5f);
            ASSERT_TRUE(r.Report.Power.has_value());
            EXPECT_EQ(*r.Report.Power, c.Known.Power);
        } else {
            EXPECT_FLOAT_EQ(r.Value, Untouched);
        }
    }
}

// A known sensor is selected by Match ROM without a search: one that is gone answers nothing to
// its Read Scratchpad (the directed search would have said "not on the bus"), and an externally
// powered one at a known 9 bits is done in about its 94 ms, not three quarters of a second.
TEST(ReaderKnownSensor, NoSearchAndTheKnownWait)
{
    const std::string rom = SimRomText(0x28, Serial);
    {
        TSimBus bus(SimDeviceLine(0x28, Serial, "present=no") + SimDeviceLine(0x10, 0x000000000099));
        TOneWireF28 reader;
        ASSERT_TRUE(reader.OpenPort());
        TReadOptions options;
        options.Known = TKnownSensor{TPowerMode::External, 12};
        float value = Untouched;
        TReadReport found;
        EXPECT_FALSE(reader.ReadTemperature(rom, value, options, found));
        EXPECT_EQ(reader.Report().Cause, TReadingCause::DeviceNotFound);
        EXPECT_NE(reader.Report().Detail.find("Read Scratchpad"), std::string::npos) << reader.Report().Detail;
    }
    TSimBus bus(SimDeviceLine(0x28, Serial, "temperature=21.5 resolution=9"));
    TReadOptions options;
    options.Known = TKnownSensor{TPowerMode::External, 9};
    const TTimedReading r = ReadWith(rom, options);
    ASSERT_TRUE(r.Read);
    EXPECT_TRUE(r.Report.FromKnown);
    EXPECT_LT(r.Elapsed, std::chrono::milliseconds(400));
}

} // namespace
// The alarm thresholds TH and TL go into the scratchpad with the resolution, in one Write
// Scratchpad; a threshold not set keeps the device's byte. The report says what the device holds.
TEST(ReaderAlarms, WrittenKeptAndLeftAlone)
{
    TVirtualBusTime time; // about the outcome, not the timing
    const struct {
        const char* Name;
        uint8_t Family;
        const char* Properties;
        std::optional<int> High, Low;
        int Resolution;
        std::optional<int> DeviceHigh, DeviceLow;
        int Bits;
    } cases[] = {
        {"both written", 0x28, "temperature=21.5", 30, 10, 0, 30, 10, 12},
        {"kept as they are", 0x28, "temperature=21.5 th=30 tl=10", 30, 10, 0, 30, 10, 12},
        {"only the high one", 0x28, "temperature=21.5", 40, std::nullopt, 0, 40, 70, 12},
        {"negative, with the resolution", 0x28, "temperature=-21.5", -10, -55, 9, -10, -55, 9},
        {"off: the device's own", 0x28, "temperature=21.5 th=100 tl=-20", std::nullopt, std::nullopt, 0, 100, -20, 12},
        {"DS18S20", 0x10, "temperature=21.5", 125, -55, 0, 125, -55, 0},
        {"DS1825", 0x3B, "temperature=21.5", 30, 10, 0, 30, 10, 12},
        {"MAX31850 has none", 0x3B, "part=max31850 temperature=21.5", 30, 10, 0, std::nullopt, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimBus bus(SimDeviceLine(c.Family, Serial, c.Properties));
        TOneWireReader reader(ReadableFamily(c.Family));
        ASSERT_TRUE(reader.OpenPort());
        TReadOptions options;
        options.AlarmHigh = c.High;
        options.AlarmLow = c.Low;
        options.Resolution = c.Resolution;
        float value = Untouched;
        TReadReport found;
        ASSERT_TRUE(reader.ReadTemperature(SimRomText(c.Family, Serial), value, options, found)) << reader.Report().Text();
        EXPECT_EQ(found.DeviceHigh, c.DeviceHigh);
        EXPECT_EQ(found.DeviceLow, c.DeviceLow);
        EXPECT_EQ(found.ResolutionBits, c.Bits);
    }
}

// A reading without the write step (a known sensor's, one from the bus-wide conversion) keeps
// its value and writes thresholds the device does not hold, so the device's own alarm flag follows
// the settings from its next conversion on.
TEST(ReaderAlarms, WrittenAfterAReadingWithoutTheWriteStep)
{
    TVirtualBusTime time; // about the outcome, not the timing
    const std::string rom = SimRomText(0x28, Serial);
    for (const bool busWide : {false, true}) {
        SCOPED_TRACE(busWide ? "from the bus-wide conversion" : "known sensor");
        TSimBus bus(SimDeviceLine(0x28, Serial, "temperature=21.5"));
        if (busWide) {
            ASSERT_TRUE(ReadWith(rom, {}).Read); // a conversion whose result is in the register
        }
        TReadOptions options;
        options.AlarmHigh = 30;
        options.AlarmLow = 10;
        if (busWide) options.BusWideConversion = true;
        else options.Known = TKnownSensor{TPowerMode::External, 12};
        const TTimedReading r = ReadWith(rom, options);
        ASSERT_TRUE(r.Read);
        EXPECT_FLOAT_EQ(r.Value, 21.5f);
        EXPECT_TRUE(busWide ? r.Report.FromBusWideConversion : r.Report.FromKnown);
        EXPECT_EQ(r.Report.DeviceHigh, 30);
        EXPECT_EQ(r.Report.DeviceLow, 10);
        TReadOptions plain;
        plain.Known = TKnownSensor{TPowerMode::External, 12}; // no Recall E2: the scratchpad as written
        const TTimedReading after = ReadWith(rom, plain);
        ASSERT_TRUE(after.Read);
        EXPECT_EQ(after.Report.DeviceHigh, 30);
        EXPECT_EQ(after.Report.DeviceLow, 10);
    }
}

// Written to the scratchpad only, the thresholds are gone at the next Recall E2; copied to the
// EEPROM (the same request as the resolution's) they stay.
TEST(ReaderAlarms, EepromOnlyWhenAsked)
{
    TVirtualBusTime time; // about the outcome, not the timing
    for (const bool toEeprom : {false, true}) {
        SCOPED_TRACE(toEeprom ? "to the EEPROM" : "scratchpad only");
        TSimBus bus(SimDeviceLine(0x28, Serial, "temperature=21.5"));
        TReadOptions options;
        options.AlarmHigh = 30;
        options.AlarmLow = 10;
        options.ResolutionToEeprom = toEeprom;
        ASSERT_TRUE(ReadWith(SimRomText(0x28, Serial), options).Read);
        const TTimedReading after = ReadWith(SimRomText(0x28, Serial), {});
        ASSERT_TRUE(after.Read);
        EXPECT_EQ(after.Report.DeviceHigh, toEeprom ? 30 : 75);
        EXPECT_EQ(after.Report.DeviceLow, toEeprom ? 10 : 70);
    }
}

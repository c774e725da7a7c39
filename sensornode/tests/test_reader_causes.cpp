// What a reading came to, cause by cause, through the reader thread on the simulated bus: every
// failure names its cause, and the retries mend what they are meant to (a transient CRC error, a
// conversion that did not happen) without ever storing the power-on 85 degC.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "UReaderThread.h"
#include "ibfs32.h"
#include "test_bus_support.h"
#include "test_virtual_bus_time.h"

namespace {

using namespace std::chrono_literals;

constexpr uint64_t Serial = 0x000801B2C3D4;

struct TCauseCase {
    const char* Name;
    std::string Bus;          // the bus description
    uint8_t Family;           // configured
    std::string RomText;      // configured; empty: the device's own
    bool WithVariable;        // Variable1 set
    std::function<void()> Before; // run on the loaded bus before the reading (empty: nothing)
    TReadingCause Cause;
    const char* DetailHas;    // part of the detail
    uint32_t CrcErrors;
    uint32_t Retries;
    std::optional<float> Stored;
};

void PrintTo(const TCauseCase& c, std::ostream* out) { *out << c.Name; }

std::string Device(uint8_t family, const std::string& properties) { return SimDeviceLine(family, Serial, properties); }

class ReadingCauses : public testing::TestWithParam<TCauseCase> {};

TEST_P(ReadingCauses, NameTheirCauseAndCountTheirRetries)
{
    const TCauseCase& c = GetParam();
    TVirtualBusTime time; // about the outcome, not the timing
    TSimBus bus(c.Bus);
    int32_t heldSession = 0;
    if (c.Before) c.Before();
    if (std::string(c.Name) == "port_busy") heldSession = TMExtendedStartSession(TSimBus::Port, 0, nullptr);

    const std::string rom = c.RomText.empty() ? SimRomText(c.Family, Serial) : c.RomText == "-" ? "" : c.RomText;
    TOneWireConfig config{};
    config.DeviceFamily = c.Family;
    ZULSetShortString(config.DeviceID, rom.c_str());
    char variable[] = "Outside.Temp";
    config.Variable1 = c.WithVariable ? variable : nullptr;
    TRecordingVariables variables;
    {
        TReaderThread reader(config, &variables);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (reader.Running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(reader.Running());
        EXPECT_TRUE(reader.Success());
        const TReadingReport& report = reader.Report();
        EXPECT_EQ(report.Cause, c.Cause) << report.Text();
        EXPECT_NE(report.Detail.find(c.DetailHas), std::string::npos) << report.Detail;
        EXPECT_EQ(report.CrcErrors, c.CrcErrors);
        EXPECT_EQ(report.Retries, c.Retries);
        if (!report.Good()) {
            EXPECT_EQ(report.Text().rfind(ReadingCauseText(c.Cause), 0), 0u) << report.Text();
        }
    }
    if (heldSession > 0) TMEndSession(heldSession);
    const auto stores = variables.Stores();
    if (c.Stored) {
        ASSERT_EQ(stores.size(), 1u);
        EXPECT_FLOAT_EQ(stores[0].Value, *c.Stored);
    } else {
        EXPECT_TRUE(stores.empty());
    }
    // Whatever happened, every session the reading started was ended.
    const auto counts = bus.SessionCounts();
    EXPECT_EQ(counts.Started, counts.Ended);
}

const std::string Parasite = "temperature=-4.5 power=parasite";

INSTANTIATE_TEST_SUITE_P(
    Reader, ReadingCauses,
    testing::Values(
        TCauseCase{"good", Device(0x28, "temperature=21.5"), 0x28, "", true, {}, TReadingCause::None, "", 0, 0, 21.5f},
        // A real 85 degC looks like the power-on value: converted once more, and the same bytes
        // again are believed.
        TCauseCase{"real_85", Device(0x28, "temperature=85"), 0x28, "", true, {}, TReadingCause::None, "", 0, 1, 85.0f},
        TCauseCase{"transient_crc_error", Device(0x10, "temperature=-3.25 crc-errors=1"), 0x10, "", true, {},
                   TReadingCause::None, "", 1, 1, -3.25f},
        TCauseCase{"two_crc_errors_still_read", Device(0x28, "temperature=19.5 crc-errors=2"), 0x28, "", true, {},
                   TReadingCause::None, "", 2, 2, 19.5f},
        TCauseCase{"crc_error_after_retries", Device(0x28, "temperature=21.5 fault=crc"), 0x28, "", true, {},
                   TReadingCause::CrcError, "3 reads", 3, 2, std::nullopt},
        // A parasite sensor starved once reads the power-on 85 degC; the second conversion reads
        // the real value, and 85 is never stored.
        TCauseCase{"parasite_conversion_lost_once", Device(0x10, Parasite + " lost-conversions=1"), 0x10, "", true, {},
                   TReadingCause::None, "", 0, 1, -4.5f},
        TCauseCase{"parasite_b20_conversion_lost_once", Device(0x28, Parasite + " lost-conversions=1"), 0x28, "", true, {},
                   TReadingCause::None, "", 0, 1, -4.5f},
        TCauseCase{"conversion_not_done", Device(0x28, "temperature=21.5 fault=no-conversion"), 0x28, "", true, {},
                   TReadingCause::ConversionNotDone, "done bit", 0, 0, std::nullopt},
        TCauseCase{"device_absent", Device(0x28, "present=no") + SimDeviceLine(0x10, 0x77, ""), 0x28, "", true, {},
                   TReadingCause::DeviceNotFound, "not on the bus", 0, 0, std::nullopt},
        TCauseCase{"port_busy", Device(0x28, "temperature=21.5"), 0x28, "", true, {}, TReadingCause::PortUnavailable,
                   "in use", 0, 0, std::nullopt},
        TCauseCase{"bus_file_with_a_garbage_line", Device(0x28, "temperature=21.5") + "garbage here\n", 0x28, "", true,
                   {}, TReadingCause::PortUnavailable, "bus.txt:2", 0, 0, std::nullopt},
        TCauseCase{"shorted_bus", Device(0x28, "temperature=21.5") + "bus short=yes\n", 0x28, "", true, {},
                   TReadingCause::PortUnavailable, "set-up test", 0, 0, std::nullopt},
        TCauseCase{"bad_rom_text", Device(0x28, "temperature=21.5"), 0x28, "84000004ZZ1B2C28", true, {},
                   TReadingCause::BadRomText, "16 hexadecimal digits", 0, 0, std::nullopt},
        TCauseCase{"no_device_configured", Device(0x28, "temperature=21.5"), 0x28, "-", true,
                   {}, TReadingCause::BadRomText, "no device", 0, 0, std::nullopt},
        TCauseCase{"unsupported_family", Device(0x01, ""), 0x01, "", true, {},
                   TReadingCause::UnsupportedFamily, "0x01", 0, 0, std::nullopt},
        TCauseCase{"thermocouple_shorted", Device(0x3B, "part=max31850 fault=short-gnd"), 0x3B, "", true, {},
                   TReadingCause::SensorFault, "thermocouple shorted to GND", 0, 0, std::nullopt},
        TCauseCase{"no_variable", Device(0x28, "temperature=21.5"), 0x28, "", false, {}, TReadingCause::NoVariable,
                   "no variable", 0, 0, std::nullopt}),
    [](const testing::TestParamInfo<TCauseCase>& info) { return std::string(info.param.Name); });

TEST(ReadingCauses, EveryCauseHasItsOwnWords)
{
    std::set<std::string> seen;
    for (int c = 1; c <= static_cast<int>(TReadingCause::SensorFault); ++c) {
        const std::string text = ReadingCauseText(static_cast<TReadingCause>(c));
        EXPECT_FALSE(text.empty()) << c;
        EXPECT_TRUE(seen.insert(text).second) << text;
    }
    EXPECT_STREQ(ReadingCauseText(TReadingCause::None), "");
}

} // namespace

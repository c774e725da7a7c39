// The conversion rules of the family rows, scratchpad bytes to degrees Celsius (and a MAX31850's
// cold junction, fault and part), as pure functions.
#include <gtest/gtest.h>

#include "UOneWireF10.h"
#include "UOneWireF28.h"
#include "OneWireFamilies.h"
#include "test_bus_support.h"

namespace {

// A scratchpad as the chip sends it, with its CRC byte.
TScratchpad Scratchpad(uint8_t lsb, uint8_t msb, uint8_t countRemain, uint8_t countPerC)
{
    TScratchpad s = {lsb, msb, 0x4B, 0x46, 0xFF, 0xFF, countRemain, countPerC, 0};
    s[8] = TestCrc8({s.begin(), s.begin() + 8});
    return s;
}

TEST(ReaderConversion, DS18S20ExtendedResolution)
{
    const struct {
        uint8_t Lsb, Msb, CountRemain, CountPerC;
        float Celsius;
    } cases[] = {
        {0x32, 0x00, 12, 16, 25.0f},
        {0x33, 0x00, 7, 16, 25.3125f},
        {0xCD, 0xFF, 7, 16, -25.6875f},
        {0xAA, 0x00, 12, 16, 85.0f}, // the power-on value
        {0x92, 0xFF, 12, 16, -55.0f},
        // The half-degree bit is dropped towards minus infinity, not towards zero.
        {0x01, 0x00, 12, 16, 0.0f},
        {0xFF, 0xFF, 12, 16, -1.0f},
        {0x01, 0x00, 4, 16, 0.5f},
        {0x00, 0x00, 16, 16, -0.25f},
        {0xFA, 0x00, 12, 16, 125.0f},
        // Without a counter the half-degree register is all there is: no -0.25.
        {0x33, 0x00, 7, 0, 25.0f},
        {0xCD, 0xFF, 7, 0, -26.0f},
        // Only bit 0 of the MSB is looked at.
        {0x32, 0x01, 12, 16, -103.0f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(TOneWireF10::ScratchpadTemperature(Scratchpad(c.Lsb, c.Msb, c.CountRemain, c.CountPerC)),
                        c.Celsius)
            << std::hex << int(c.Lsb) << " " << int(c.Msb) << std::dec << " remain " << int(c.CountRemain)
            << " per C " << int(c.CountPerC);
    }
}

TEST(ReaderConversion, DS18B20TwelveBit)
{
    const struct {
        uint8_t Lsb, Msb;
        float Celsius;
    } cases[] = {
        {0xD0, 0x07, 125.0f}, {0x50, 0x05, 85.0f},    {0x91, 0x01, 25.0625f}, {0xA2, 0x00, 10.125f},
        {0x08, 0x00, 0.5f},   {0x00, 0x00, 0.0f},     {0xF8, 0xFF, -0.5f},    {0x5E, 0xFF, -10.125f},
        {0x6F, 0xFE, -25.0625f}, {0x90, 0xFC, -55.0f}, {0x01, 0x00, 0.0625f}, {0xFF, 0xFF, -0.0625f},
        // The sign is bit 4 of the MSB; bits 5 to 7 repeat it and are not read.
        {0x90, 0x1C, -55.0f}, {0xD0, 0xE7, 125.0f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(TOneWireF28::ScratchpadTemperature(Scratchpad(c.Lsb, c.Msb, 0x0C, 0x10)), c.Celsius)
            << std::hex << int(c.Lsb) << " " << int(c.Msb);
    }
}

// The DS1822, the DS1825 and the DS28EA00 write the DS18B20's register; at 11, 10 and 9 bits its
// lowest bits read 0, and the DS1825 holds its address pins in the configuration register.
TEST(ReaderConversion, DS18B20RegisterFamiliesAtEachResolution)
{
    const struct {
        uint8_t Family;
        uint8_t Configuration;
        uint8_t Lsb, Msb;
        float Celsius;
        int Bits;
    } cases[] = {
        {0x22, 0x7F, 0xD0, 0x07, 125.0f, 12},  {0x22, 0x7F, 0x90, 0xFC, -55.0f, 12},
        {0x22, 0x5F, 0xA4, 0x00, 10.25f, 11},  {0x22, 0x3F, 0xA4, 0x00, 10.25f, 10},
        {0x22, 0x1F, 0xA0, 0x00, 10.0f, 9},    {0x22, 0x1F, 0x58, 0xFF, -10.5f, 9},
        {0x3B, 0x7F, 0xA5, 0x00, 10.3125f, 12}, {0x3B, 0x70, 0xD0, 0x07, 125.0f, 12},
        {0x3B, 0x55, 0xA4, 0x00, 10.25f, 11},  {0x3B, 0x3A, 0x6F, 0xFE, -25.0625f, 10},
        {0x3B, 0x10, 0x90, 0xFC, -55.0f, 9},
        {0x42, 0x7F, 0xD0, 0x07, 125.0f, 12},  {0x42, 0x1F, 0x90, 0xFC, -55.0f, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "family 0x" << std::hex << int(c.Family) << " config " << int(c.Configuration));
        const TOneWireFamily& row = ReadableFamily(c.Family);
        TScratchpad pad = {c.Lsb, c.Msb, 0x4B, 0x46, c.Configuration, 0xFF, 0x0C, 0x10, 0};
        EXPECT_FLOAT_EQ(row.Temperature(pad), c.Celsius);
        EXPECT_EQ(row.Check(pad), TScratchpadVerdict::Reading);
        ASSERT_NE(row.Resolution, nullptr);
        EXPECT_EQ(row.Resolution->Bits(pad), c.Bits);
        EXPECT_EQ(row.Model(pad), c.Family == 0x22 ? "DS1822" : c.Family == 0x3B ? "DS1825" : "DS28EA00");
        float cold = 0;
        EXPECT_FALSE(row.VariableSlots().size() > 1 && row.VariableSlots()[1].Value(pad, cold)); // no cold junction
    }
}

// MAX31850: the thermocouple in 0.25 degC (14 bits), the cold junction in 1/16 degC (12 bits),
// their extremes and negative values, and the fault the scratchpad reports.
TEST(ReaderConversion, MAX31850ThermocoupleColdJunctionAndFaults)
{
    const struct {
        uint8_t Tc0, Tc1, Cj2, Cj3;
        float Thermocouple;
        float ColdJunction;
        const char* Fault; // null: a reading
    } cases[] = {
        // The datasheet's thermocouple table (bits 15 to 2) and cold junctions within -55..125.
        {0x00, 0x64, 0x00, 0x19, 1600.0f, 25.0f, nullptr},
        {0x80, 0x3E, 0x00, 0x00, 1000.0f, 0.0f, nullptr},
        {0x4C, 0x06, 0x00, 0x7F, 100.75f, 127.0f, nullptr},
        {0x90, 0x01, 0xF0, 0x7F, 25.0f, 127.9375f, nullptr},
        {0x00, 0x00, 0x00, 0x00, 0.0f, 0.0f, nullptr},
        {0xFC, 0xFF, 0xF0, 0xFF, -0.25f, -0.0625f, nullptr},
        {0xF0, 0xFF, 0x00, 0xFF, -1.0f, -1.0f, nullptr},
        {0x60, 0xF0, 0x00, 0xC9, -250.0f, -55.0f, nullptr},
        {0xFC, 0x7F, 0x00, 0x80, 2047.75f, -128.0f, nullptr},
        {0x00, 0x80, 0x00, 0x19, -2048.0f, 25.0f, nullptr},
        // Faults: byte 2 bits 0 to 2, and the flag of byte 0 (always set with them on a part).
        {0x91, 0x01, 0x01, 0x19, 25.0f, 25.0f, "thermocouple open circuit"},
        {0x91, 0x01, 0x02, 0x19, 25.0f, 25.0f, "thermocouple shorted to GND"},
        {0x91, 0x01, 0x04, 0x19, 25.0f, 25.0f, "thermocouple shorted to VDD"},
        {0x91, 0x01, 0x07, 0x19, 25.0f, 25.0f, "thermocouple open circuit"},
        {0x61, 0xF0, 0x00, 0xC9, -250.0f, -55.0f, "thermocouple fault"},
    };
    const TOneWireFamily& row = ReadableFamily(0x3B);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.Tc0) << " " << int(c.Tc1) << " " << int(c.Cj2) << " " << int(c.Cj3));
        for (const uint8_t pins : {0x00, 0x0A, 0x0F}) {
            const TScratchpad pad = {c.Tc0, c.Tc1, c.Cj2, c.Cj3, static_cast<uint8_t>(0xF0 | pins), 0xFF, 0xFF, 0xFF, 0};
            EXPECT_FLOAT_EQ(row.Temperature(pad), c.Thermocouple);
            float cold = 0;
            ASSERT_TRUE(row.VariableSlots()[1].Value(pad, cold));
            EXPECT_FLOAT_EQ(cold, c.ColdJunction);
            EXPECT_EQ(row.Model(pad), "MAX31850");
            if (c.Fault) {
                EXPECT_EQ(row.Check(pad), TScratchpadVerdict::Fault);
                EXPECT_STREQ(row.Fault(pad), c.Fault);
            } else {
                EXPECT_EQ(row.Check(pad), TScratchpadVerdict::Reading);
            }
        }
    }
}

} // namespace

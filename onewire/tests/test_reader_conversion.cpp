// The two conversion rules, scratchpad bytes to degrees Celsius, as pure functions.
#include <gtest/gtest.h>

#include "UOneWireF10.h"
#include "UOneWireF28.h"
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

} // namespace

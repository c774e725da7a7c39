#include "sim/TemperatureCodec.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tmex {
namespace {

TEST(TmexTemperatureCodec, Ds18b20DatasheetTable)
{
    const struct {
        double celsius;
        uint16_t raw;
    } table[] = {{125, 0x07D0},     {85, 0x0550},     {25.0625, 0x0191}, {10.125, 0x00A2},
                 {0.5, 0x0008},     {0, 0x0000},      {-0.5, 0xFFF8},    {-10.125, 0xFF5E},
                 {-25.0625, 0xFE6F}, {-55, 0xFC90}};
    for (const auto& row : table) {
        EXPECT_EQ(static_cast<uint16_t>(encodeDs18b20(row.celsius, 12)), row.raw) << row.celsius;
        EXPECT_EQ(decodeDs18b20(static_cast<int16_t>(row.raw)), row.celsius);
    }
}

TEST(TmexTemperatureCodec, Ds18b20LowerResolutionsClearTheLowBits)
{
    // 25.0625 = 0x0191: at 11 bits the 1/16 bit goes, at 9 bits everything below 1/2 degC.
    EXPECT_EQ(encodeDs18b20(25.0625, 12), 0x0191);
    EXPECT_EQ(encodeDs18b20(25.0625, 11), 0x0190);
    EXPECT_EQ(encodeDs18b20(25.4375, 10), 0x0194);
    EXPECT_EQ(encodeDs18b20(25.4375, 9), 0x0190);
    EXPECT_EQ(static_cast<uint16_t>(encodeDs18b20(-10.125, 9)), 0xFF58);
    EXPECT_EQ(conversionMicroseconds(12), 750000);
    EXPECT_EQ(conversionMicroseconds(11), 375000);
    EXPECT_EQ(conversionMicroseconds(10), 187500);
    EXPECT_EQ(conversionMicroseconds(9), 93750);
}

TEST(TmexTemperatureCodec, Ds18s20DatasheetTableAndCountRemain)
{
    const struct {
        double celsius;
        uint16_t raw;
        uint8_t countRemain;
    } table[] = {{125, 0x00FA, 12},    {85, 0x00AA, 12},    {25.0, 0x0032, 12},
                 {25.3125, 0x0033, 7}, {0.5, 0x0001, 4},    {0, 0x0000, 12},
                 {-0.5, 0xFFFF, 4},    {-25.0, 0xFFCE, 12}, {-25.6875, 0xFFCD, 7},
                 {-55.0, 0xFF92, 12}};
    for (const auto& row : table) {
        Ds18s20Reading reading = encodeDs18s20(row.celsius);
        EXPECT_EQ(static_cast<uint16_t>(reading.raw), row.raw) << row.celsius;
        EXPECT_EQ(reading.countRemain, row.countRemain) << row.celsius;
    }
}

TEST(TmexTemperatureCodec, Ds18s20ExtendedResolutionReproducesEverySixteenth)
{
    for (int t16 = -55 * 16; t16 <= 125 * 16; ++t16) {
        double celsius = t16 / 16.0;
        Ds18s20Reading reading = encodeDs18s20(celsius);
        ASSERT_GE(reading.countRemain, 1) << celsius;
        ASSERT_LE(reading.countRemain, 16) << celsius;
        ASSERT_EQ(decodeDs18s20(reading.raw, reading.countRemain), celsius);
        // The 9-bit reading alone is the nearest half degree, within a quarter.
        ASSERT_LE(std::abs(reading.raw / 2.0 - celsius), 0.25) << celsius;
    }
    EXPECT_EQ(decodeDs18s20(0x33, 7, 0), 25.0); // without COUNT_PER_C: the whole degrees
}

} // namespace
} // namespace tmex

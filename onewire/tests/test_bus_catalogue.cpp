// The driver-free part of the bus access: ROM id texts, the family catalogue, the family filter.
#include <gtest/gtest.h>

#include "UOneWireBase.h"

namespace {

TEST(SensorBusCatalogue, RomToTextWritesTheCrcFirstAndTheFamilyLast)
{
    const struct {
        TRomArray Rom;
        const char* Text;
    } cases[] = {
        {{0x28, 0x00, 0x00, 0x04, 0xA1, 0xB2, 0xC3, 0x7D}, "7DC3B2A104000028"},
        {{0x10, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x08, 0x2F}, "2F08E5D4C3B2A110"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "0000000000000000"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "FFFFFFFFFFFFFFFF"},
        {{0x01, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x09}, "090F0E0D0C0B0A01"},
    };
    for (const auto& c : cases) EXPECT_EQ(RomToText(c.Rom), c.Text);
}

TEST(SensorBusCatalogue, FamilyDescriptions)
{
    const struct {
        uint8_t Family;
        const char* Description;
    } cases[] = {
        {0x00, "Unknown 0x00"},
        {0x3C, "Unknown 0x3C"},
        {0x3B, "DS1825, MAX31851, MAX31850 Temperature with address pins, thermocouple converter"},
        {0x42, "DS28EA00 Programmable resolution temperature with sequence detect and PIO"},
        {0xFF, "Unknown 0xFF"},
        {0x90, "Unknown 0x90"},
        {0x0A, "(DS1995) 16k NV RAM memory"},
        {0x10, "(DS1920), DS1820, DS18S20 Temperature with alarm trips"},
        {0x28, "DS18B20 Adjustable resolution temperature"},
        {0x41, "(DS1922L), (DS1922T), (DS1923) High-Density Thermochron and Hygrochron (temperature and humidity) loggers."},
        {0x91, "(DS1981) 512-bit EPROM memory (Uniqueware only)"},
        // The trademark sign is the single code page 1252 byte 0x99.
        {0x21, "(DS1921), (DS1921H), (DS1921Z) Thermochron\x99 temperature logger"},
        {0x96, "(DS1955) Java\x99-powered cryptographic iButton (64kB ROM, 6kB NV RAM)"},
    };
    for (const auto& c : cases) EXPECT_EQ(GetFamilyDescription(c.Family), c.Description) << int(c.Family);
}

TEST(SensorBusCatalogue, EveryListedFamilyHasItsOwnDescription)
{
    // A code listed twice, or out of order, would hide an entry.
    const auto table = FamilyDescriptions();
    ASSERT_EQ(table.size(), 39u);
    for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].Family, table[i].Family);
    for (const auto& entry : table)
        EXPECT_EQ(GetFamilyDescription(entry.Family).rfind("Unknown", 0), std::string::npos);
}

TEST(SensorBusCatalogue, Cp1252IsDecodedForDisplay)
{
    const struct {
        const char* Cp1252;
        const char* Utf8;
    } cases[] = {
        {"DS18B20 Adjustable", "DS18B20 Adjustable"},
        {"Thermochron\x99 logger", "Thermochron\xE2\x84\xA2 logger"},
        {"\x80", "\xE2\x82\xAC"},         // euro sign
        {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9"}, // Latin-1 range as it is
        {"\x9F", "\xC5\xB8"},             // Y with diaeresis, last of the 0x80 block
        {"\x81", "\xEF\xBF\xBD"},         // undefined in the code page
    };
    for (const auto& c : cases) EXPECT_EQ(Cp1252ToUtf8(c.Cp1252), c.Utf8) << c.Cp1252;
    EXPECT_EQ(Cp1252ToUtf8(GetFamilyDescription(0x96)),
              "(DS1955) Java\xE2\x84\xA2-powered cryptographic iButton (64kB ROM, 6kB NV RAM)");
}

TEST(SensorBusCatalogue, FamilyFilterIgnoresTheTopBitBothWays)
{
    const struct {
        uint8_t Filter;
        uint8_t Family;
        bool Passes;
    } cases[] = {
        {0x00, 0x10, true}, {0x00, 0x90, true}, {0x00, 0x00, true},
        {0x10, 0x10, true}, {0x10, 0x90, true}, {0x90, 0x10, true},
        {0x91, 0x11, true}, {0x91, 0x91, true}, {0x28, 0xA8, true},
        {0x10, 0x28, false}, {0x10, 0x11, false}, {0x91, 0x10, false}, {0x28, 0x00, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FamilyPassesFilter(c.Filter, c.Family), c.Passes)
            << "filter " << int(c.Filter) << " family " << int(c.Family);
}

} // namespace

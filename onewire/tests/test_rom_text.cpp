// The ROM id text rule: writing, recognising, comparing and reading the family of a ROM id text.
#include <gtest/gtest.h>

#include "OneWireRomText.h"

namespace {

TEST(RomText, RecognisesSixteenHexadecimalDigitsInAnyCase)
{
    const struct {
        const char* Text;
        bool IsRomText;
    } cases[] = {
        {"840000045A1B2C28", true},  {"840000045a1b2c28", true},  {"0000000000000000", true},
        {"FFFFFFFFFFFFFFFF", true},  {"840000045A1B2C2", false},  {"840000045A1B2C281", false},
        {"", false},                 {"840000045G1B2C28", false}, {"840000045A1B2C 8", false},
        {"0x0000045A1B2C28", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsRomText(c.Text), c.IsRomText) << c.Text;
}

TEST(RomText, TheSameDeviceInAnyLetterCase)
{
    const struct {
        const char* A;
        const char* B;
        bool Same;
    } cases[] = {
        {"840000045A1B2C28", "840000045A1B2C28", true},
        {"840000045A1B2C28", "840000045a1b2c28", true},
        {"840000045A1B2C28", "840000045A1B2C29", false},
        {"840000045A1B2C28", "840000045A1B2C2", false},
        {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(SameRomText(c.A, c.B), c.Same) << c.A << " " << c.B;
    EXPECT_EQ(CanonicalRomText("840000045a1b2c28"), "840000045A1B2C28");
}

TEST(RomText, TheFamilyCodeIsTheLastByteOfTheText)
{
    const struct {
        const char* Text;
        std::optional<uint8_t> Family;
    } cases[] = {
        {"840000045A1B2C28", 0x28}, {"2F08E5D4C3B2A110", 0x10}, {"FC00000F00BA1101", 0x01},
        {"FC00000F00BA11a1", 0xA1}, {"FC00000F00BA110", std::nullopt}, {"FC00000F00BA11G1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(RomTextFamily(c.Text), c.Family) << c.Text;

    // Read back from what RomToText writes: the family code is ROM element 0.
    const TRomArray roms[] = {
        {0x28, 0x00, 0x00, 0x04, 0xA1, 0xB2, 0xC3, 0x7D},
        {0x10, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x08, 0x2F},
        {0x96, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00},
    };
    for (const TRomArray& rom : roms) EXPECT_EQ(RomTextFamily(RomToText(rom)), rom[0]) << RomToText(rom);
}

TEST(RomText, ABytesTwoDigits)
{
    EXPECT_EQ(RomByteText(0x00), "00");
    EXPECT_EQ(RomByteText(0x0A), "0A");
    EXPECT_EQ(RomByteText(0xA0), "A0");
    EXPECT_EQ(RomByteText(0xFF), "FF");
}

TEST(RomText, AShortStringKeepsToItsCapacity)
{
    TOneWireDevice device{};
    ZULSetShortString(device.RomText, "840000045A1B2C28");
    EXPECT_EQ(ShortStringText(device.RomText), "840000045A1B2C28");
    device.RomText[0] = 200; // a length byte beyond the field
    EXPECT_EQ(ShortStringText(device.RomText), "840000045A1B2C28");
    EXPECT_EQ(ShortStringText(device.RomText, 4), "8400");
    device.RomText[0] = 0;
    EXPECT_EQ(ShortStringText(device.RomText), "");
}

} // namespace

// The ROM id text rule: writing, recognising, comparing and reading the family of a ROM id text.
#include <gtest/gtest.h>

#include "OneWireRomId.h"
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

// Every form a user brings becomes the system's text; the order of 16 digits is the one whose
// CRC holds, and a text that names no ROM is refused with the forms that are accepted.
TEST(RomText, EveryFormUsersBringBecomesTheStoredText)
{
    const struct {
        const char* Input;
        const char* Stored; // null: refused
    } cases[] = {
        {"840000045A1B2C28", "840000045A1B2C28"},   // CRC first
        {"840000045a1b2c28", "840000045A1B2C28"},
        {"282C1B5A04000084", "840000045A1B2C28"},   // family first
        {"282c1b5a04000084", "840000045A1B2C28"},
        {"28.2C1B5A040000", "840000045A1B2C28"},    // OWFS
        {"28.2c1b5a040000.84", "840000045A1B2C28"},
        {"28-0000045a1b2c", "840000045A1B2C28"},    // Linux w1
        {"28-0000045A1B2C", "840000045A1B2C28"},
        {"  28-0000045a1b2c\r", "840000045A1B2C28"},
        {"850000045A1B2C28", nullptr},              // the CRC holds in neither order
        {"282C1B5A04000085", nullptr},
        {"28.2C1B5A040000.85", nullptr},            // a CRC that does not match
        {"28.2C1B5A040000.8", nullptr},
        {"840000045A1B2C2", nullptr},               // lengths
        {"840000045A1B2C281", nullptr},
        {"28-0000045a1b2", nullptr},
        {"", nullptr},
        {"840000045G1B2C28", nullptr},
        {"28-0000045a1b2g", nullptr},
        {"28:0000045a1b2c", nullptr},
    };
    for (const auto& c : cases) {
        const onewire::TRomIdParse parsed = onewire::ParseRomId(c.Input);
        if (c.Stored) {
            ASSERT_TRUE(parsed.Rom) << c.Input << ": " << parsed.Error;
            EXPECT_EQ(onewire::RomIdText(*parsed.Rom), c.Stored) << c.Input;
            EXPECT_EQ(onewire::NormalRomId(c.Input), std::string(c.Stored)) << c.Input;
        } else {
            EXPECT_FALSE(parsed.Rom) << c.Input;
            EXPECT_NE(parsed.Error.find("28-0000045a1b2c (Linux w1)"), std::string::npos) << parsed.Error;
            EXPECT_EQ(onewire::NormalRomId(c.Input), std::nullopt) << c.Input;
        }
    }
    EXPECT_NE(onewire::ParseRomId("850000045A1B2C28").Error.find("CRC holds in neither order"), std::string::npos);
    EXPECT_NE(onewire::ParseRomId("28.2C1B5A040000.85").Error.find("should be 84"), std::string::npos);
}

// Both orders of ROMs of the demo bus, and the kernel's name written back.
TEST(RomText, BothOrdersAndTheKernelNameOfEachDemoRom)
{
    const struct {
        const char* Stored;
        const char* Kernel;
    } cases[] = {
        {"840000045A1B2C28", "28-0000045a1b2c"},
        {"C4000801B2C3D410", "10-000801b2c3d4"},
        {"F100000A3C61E822", "22-00000a3c61e8"},
    };
    for (const auto& c : cases) {
        const auto rom = onewire::RomIdBytes(c.Stored);
        ASSERT_TRUE(rom);
        EXPECT_TRUE(onewire::RomCrcHolds(*rom)) << c.Stored;
        EXPECT_EQ(onewire::KernelRomId(c.Stored), c.Kernel);
        std::string familyFirst;
        for (uint8_t b : *rom) familyFirst += onewire::RomIdByte(b);
        EXPECT_EQ(onewire::NormalRomId(familyFirst), std::string(c.Stored)) << familyFirst;
        EXPECT_EQ(onewire::NormalRomId(c.Kernel), std::string(c.Stored)) << c.Kernel;
    }
    EXPECT_EQ(onewire::KernelRomId("not a ROM"), "");
}

} // namespace

/*
 * Holds the CRC functions and the ROM text conversions to fixed values. A ROM is eight bytes in
 * bus order: family code, serial number with the low byte first, then the CRC-8 of those seven.
 * makeRom builds one, romDescription and romIdText write it as text, and parseRomText reads it
 * back, so the ROM test also depends on crc8.
 */
#include "core/Crc.h"
#include "core/Rom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tmex {
namespace {

struct CrcVector {
    std::vector<uint8_t> data;
    uint8_t crc;
};

// Known answers of the Dallas/Maxim CRC-8; a wrong polynomial or reflection fails all of them.
TEST(TmexCrc, Crc8KnownAnswers)
{
    const std::string check = "123456789";
    const std::vector<CrcVector> vectors = {
        {std::vector<uint8_t>(check.begin(), check.end()), 0xA1},
        {{0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00}, 0xA2},
        {{0x12, 0x12, 0xA2, 0x14, 0x5F, 0x12, 0xAA, 0x12}, 0x6D},
        {{0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}, 0x1C},
        {{0xAA, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}, 0x87},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(crc8(v.data), v.crc);
        std::vector<uint8_t> withCrc = v.data;
        withCrc.push_back(v.crc);
        EXPECT_EQ(crc8(withCrc), 0) << "data followed by its CRC leaves residue 0";
    }
    // The CRCs of the single bytes 0 to 15 from a start value of 0. They combine by exclusive or:
    // the entry for 3 is 0x5E ^ 0xBC = 0xE2.
    const uint8_t tableStart[] = {0x00, 0x5E, 0xBC, 0xE2, 0x61, 0x3F, 0xDD, 0x83,
                                  0xC2, 0x9C, 0x7E, 0x20, 0xA3, 0xFD, 0x1F, 0x41};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(crc8(0, static_cast<uint8_t>(i)), tableStart[i]) << i;
}

TEST(TmexCrc, Crc16KnownAnswer)
{
    // crc16 takes the running value and one byte, so a caller can feed data piece by piece,
    // starting from 0.
    uint16_t crc = 0;
    for (char c : std::string("123456789"))
        crc = crc16(crc, static_cast<uint8_t>(c));
    EXPECT_EQ(crc, 0xBB3D);
}

TEST(TmexRom, TextForms)
{
    Rom rom = makeRom(0x28, 0x0000045A1B2CULL);
    EXPECT_EQ(crc8(rom), 0);
    EXPECT_EQ(romDescription(rom), "28 0000045A1B2C");
    // The 16-digit form starts with the CRC, skipped here, and ends with the family code.
    EXPECT_EQ(romIdText(rom).substr(2), "0000045A1B2C28");

    // The shorter forms start with the family and carry no CRC, so the parser must add it to match
    // rom.
    for (std::string text : {romIdText(rom), std::string("28 0000045a1b2c"),
                             std::string("28-0000045A1B2C"), std::string("280000045A1B2C")})
        EXPECT_EQ(parseRomText(text), rom) << text;
    for (std::string bad : {"", "28", "28 0000045A1B2", "XX0000045A1B2C", "28:0000045A1B2C",
                            "2F08E5D4C3B2A11G"})
        EXPECT_FALSE(parseRomText(bad)) << bad;

    // Bytes 10 A1 B2 C3 D4 E5 08 2F in bus order are written 2F08E5D4C3B2A110.
    Rom busOrder = {0x10, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x08, 0x2F};
    EXPECT_EQ(romIdText(busOrder), "2F08E5D4C3B2A110");
    EXPECT_EQ(parseRomText("2f08e5d4c3b2a110"), busOrder);
}

} // namespace
} // namespace tmex

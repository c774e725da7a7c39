#include "core/Rom.h"

#include "core/Crc.h"

#include <cstdio>

namespace tmex {

Rom makeRom(uint8_t family, uint64_t serial)
{
    Rom rom{};
    rom[0] = family;
    for (int i = 0; i < 6; ++i)
        rom[1 + i] = static_cast<uint8_t>(serial >> (8 * i));
    rom[7] = crc8(std::span<const uint8_t>(rom.data(), 7));
    return rom;
}

uint64_t romSerial(const Rom& rom)
{
    uint64_t serial = 0;
    for (int i = 5; i >= 0; --i)
        serial = (serial << 8) | rom[1 + i];
    return serial;
}

std::string romDescription(const Rom& rom)
{
    char text[24];
    std::snprintf(text, sizeof text, "%02X %012llX", rom[0],
                  static_cast<unsigned long long>(romSerial(rom)));
    return text;
}

std::string romIdText(const Rom& rom)
{
    std::string text;
    char digits[3];
    for (int i = 7; i >= 0; --i) {
        std::snprintf(digits, sizeof digits, "%02X", rom[i]);
        text += digits;
    }
    return text;
}

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<uint64_t> parseHex(std::string_view text)
{
    uint64_t value = 0;
    for (char c : text) {
        int digit = hexValue(c);
        if (digit < 0)
            return std::nullopt;
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    return value;
}

} // namespace

std::optional<Rom> parseRomText(std::string_view text)
{
    if (text.size() == 16) {
        auto value = parseHex(text);
        if (!value)
            return std::nullopt;
        Rom rom{};
        for (int i = 0; i < 8; ++i)
            rom[i] = static_cast<uint8_t>(*value >> (8 * i));
        return rom;
    }
    std::string_view family = text.substr(0, 2);
    std::string_view serial;
    if (text.size() == 14)
        serial = text.substr(2);
    else if (text.size() == 15 && (text[2] == ' ' || text[2] == '-'))
        serial = text.substr(3);
    else
        return std::nullopt;
    auto f = parseHex(family);
    auto s = parseHex(serial);
    if (!f || !s)
        return std::nullopt;
    return makeRom(static_cast<uint8_t>(*f), *s);
}

} // namespace tmex

#include "core/Rom.h"

#include "core/Crc.h"

#include "OneWireRomId.h"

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

std::string romIdText(const Rom& rom) { return onewire::RomIdText(rom); }

namespace {

std::optional<uint64_t> parseHex(std::string_view text)
{
    uint64_t value = 0;
    for (char c : text) {
        const auto digit = onewire::HexDigitValue(c);
        if (!digit)
            return std::nullopt;
        value = (value << 4) | *digit;
    }
    return value;
}

} // namespace

std::optional<Rom> parseRomText(std::string_view text)
{
    if (text.size() == onewire::RomIdLength)
        return onewire::RomIdBytes(text);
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

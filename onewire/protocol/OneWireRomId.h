// The ROM id text rule: the one definition by which every program of the system (the plug-ins,
// tmexctl, the driver library, the host's MQTT publishing and its check of a module's settings
// keys) tells a ROM id text, writes one and reads one.
//
// A ROM id text is two upper-case hexadecimal digits per ROM byte, from the last byte of the ROM
// in bus order down to the first: the CRC byte first, the family code last, 16 digits in all. It
// is read in any letter case, since users and stored settings may write it in lower case.
//
// Header-only and without a dependency, so that the driver library below the 1-Wire layer and
// the host, which knows no plug-in code, include it as well.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace onewire {

// The digits of a ROM id text.
inline constexpr size_t RomIdLength = 16;

// The value of a hexadecimal digit in either letter case; nothing for another character.
constexpr std::optional<uint8_t> HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return std::nullopt;
}

// Whether Text is a ROM id text: exactly 16 hexadecimal digits, in any letter case.
constexpr bool IsRomId(std::string_view Text)
{
    return Text.size() == RomIdLength &&
           std::all_of(Text.begin(), Text.end(), [](char c) { return HexDigitValue(c).has_value(); });
}

// One ROM byte as the text writes it: two upper-case hexadecimal digits.
inline std::string RomIdByte(uint8_t Byte)
{
    constexpr char digits[] = "0123456789ABCDEF";
    return {digits[Byte >> 4], digits[Byte & 0xF]};
}

// The ROM id text of the eight ROM bytes in bus order (family code first).
inline std::string RomIdText(const std::array<uint8_t, 8>& Rom)
{
    std::string text;
    text.reserve(RomIdLength);
    for (size_t i = Rom.size(); i-- > 0;) text += RomIdByte(Rom[i]);
    return text;
}

// The eight ROM bytes in bus order a ROM id text names; nothing when Text is no ROM id text.
constexpr std::optional<std::array<uint8_t, 8>> RomIdBytes(std::string_view Text)
{
    if (!IsRomId(Text)) return std::nullopt;
    std::array<uint8_t, 8> rom{};
    for (size_t i = 0; i < rom.size(); ++i) // the text starts with the last byte, the CRC
        rom[rom.size() - 1 - i] = static_cast<uint8_t>(*HexDigitValue(Text[2 * i]) << 4 | *HexDigitValue(Text[2 * i + 1]));
    return rom;
}

} // namespace onewire

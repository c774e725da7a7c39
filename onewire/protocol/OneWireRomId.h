// The ROM id text rule: the one definition by which every program of the system (the plug-ins,
// tmexctl, the driver library, the host's MQTT publishing and its check of a module's settings
// keys) tells a ROM id text, writes one and reads one.
//
// A ROM id text is two upper-case hexadecimal digits per ROM byte, from the last byte of the ROM
// in bus order down to the first: the CRC byte first, the family code last, 16 digits in all. It
// is read in any letter case, since users and stored settings may write it in lower case.
//
// Users bring ROM ids in other forms too (the peer tools write the family first); ParseRomId
// reads every form and gives the ROM, so what is stored is always the text above:
//   840000045A1B2C28   this system's text: CRC first, family last
//   282C1B5A04000084   the same 16 digits family first (digitemp)
//   28.2C1B5A040000    OWFS: family, '.', serial bytes in bus order; optionally '.' and the CRC
//   28-0000045a1b2c    the Linux kernel's w1 name: family, '-', serial most significant first
// Any letter case. The order of 16 digits is the one in which the CRC holds.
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

// The Dallas/Maxim CRC-8 (x^8 + x^5 + x^4 + 1, reflected) of Bytes, as the ROM's last byte holds
// it over the first seven.
constexpr uint8_t RomCrc8(const uint8_t* Bytes, size_t Count)
{
    uint8_t crc = 0;
    for (size_t i = 0; i < Count; ++i) {
        uint8_t byte = Bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            const bool mix = ((crc ^ byte) & 1) != 0;
            crc = static_cast<uint8_t>(crc >> 1);
            if (mix) crc ^= 0x8C;
            byte = static_cast<uint8_t>(byte >> 1);
        }
    }
    return crc;
}

// Whether the ROM bytes (bus order) end in the CRC of the other seven.
constexpr bool RomCrcHolds(const std::array<uint8_t, 8>& Rom) { return RomCrc8(Rom.data(), 7) == Rom[7]; }

// The forms ParseRomId takes, as an error names them.
inline constexpr const char* RomIdFormsAccepted =
    "840000045A1B2C28 (CRC first), 282C1B5A04000084 (family first), 28.2C1B5A040000 or "
    "28.2C1B5A040000.84 (OWFS), 28-0000045a1b2c (Linux w1)";

// What ParseRomId made of a text: the ROM bytes in bus order, or why the text is none.
struct TRomIdParse {
    std::optional<std::array<uint8_t, 8>> Rom;
    std::string Error;
};

namespace detail {

// Count bytes of hexadecimal digits at Text, written most significant byte first.
constexpr bool HexBytes(std::string_view Text, uint8_t* Out, size_t Count)
{
    if (Text.size() != 2 * Count) return false;
    for (size_t i = 0; i < Count; ++i) {
        const auto high = HexDigitValue(Text[2 * i]);
        const auto low = HexDigitValue(Text[2 * i + 1]);
        if (!high || !low) return false;
        Out[i] = static_cast<uint8_t>(*high << 4 | *low);
    }
    return true;
}

inline TRomIdParse RomIdRefused(std::string_view Text, const std::string& Why)
{
    return {std::nullopt, "'" + std::string(Text) + "' is no ROM id: " + Why + "; accepted: " + RomIdFormsAccepted};
}

} // namespace detail

// The ROM a user's text names, in any of the forms above (leading and trailing blanks ignored).
// A text whose CRC holds in neither order, or whose CRC does not match, is refused.
inline TRomIdParse ParseRomId(std::string_view Text)
{
    while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t')) Text.remove_prefix(1);
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t' || Text.back() == '\r')) Text.remove_suffix(1);
    std::array<uint8_t, 8> rom{};
    if (Text.size() == RomIdLength && Text.find_first_of(".-") == std::string_view::npos) {
        uint8_t digits[8]{};
        if (!detail::HexBytes(Text, digits, 8)) return detail::RomIdRefused(Text, "a character that is no hexadecimal digit");
        for (size_t i = 0; i < 8; ++i) rom[i] = digits[7 - i]; // CRC first, family last
        if (RomCrcHolds(rom)) return {rom, {}};
        for (size_t i = 0; i < 8; ++i) rom[i] = digits[i]; // family first
        if (RomCrcHolds(rom)) return {rom, {}};
        return detail::RomIdRefused(Text, "its CRC holds in neither order");
    }
    // FF.SSSSSSSSSSSS[.CC] (serial bytes in bus order) and FF-SSSSSSSSSSSS (most significant first).
    const bool owfs = Text.size() >= 3 && Text[2] == '.';
    const bool kernel = Text.size() >= 3 && Text[2] == '-';
    if ((owfs && (Text.size() == 15 || Text.size() == 18)) || (kernel && Text.size() == 15)) {
        uint8_t serial[6]{};
        if (!detail::HexBytes(Text.substr(0, 2), rom.data(), 1) || !detail::HexBytes(Text.substr(3, 12), serial, 6))
            return detail::RomIdRefused(Text, "a character that is no hexadecimal digit");
        for (size_t i = 0; i < 6; ++i) rom[1 + i] = owfs ? serial[i] : serial[5 - i];
        rom[7] = RomCrc8(rom.data(), 7);
        if (Text.size() == 18) {
            uint8_t crc = 0;
            if (Text[15] != '.' || !detail::HexBytes(Text.substr(16), &crc, 1))
                return detail::RomIdRefused(Text, "the CRC after the second '.' is not two hexadecimal digits");
            if (crc != rom[7]) return detail::RomIdRefused(Text, "its CRC should be " + RomIdByte(rom[7]));
        }
        return {rom, {}};
    }
    return detail::RomIdRefused(Text, Text.empty() ? "it is empty" : "neither 16 hexadecimal digits nor a family and serial");
}

// The system's ROM id text of a user's text in any form; nothing when ParseRomId refuses it.
inline std::optional<std::string> NormalRomId(std::string_view Text)
{
    const TRomIdParse parsed = ParseRomId(Text);
    if (!parsed.Rom) return std::nullopt;
    return RomIdText(*parsed.Rom);
}

// The Linux kernel's w1 name of a ROM (bus order): the family, '-', the serial most significant
// byte first, in lower case ("28-0000045a1b2c"), as /sys/bus/w1/devices lists it.
inline std::string KernelRomId(const std::array<uint8_t, 8>& Rom)
{
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    auto add = [&](uint8_t b) { text += digits[b >> 4], text += digits[b & 0xF]; };
    add(Rom[0]);
    text += '-';
    for (size_t i = 6; i >= 1; --i) add(Rom[i]);
    return text;
}

// The kernel's name of a ROM id text (16 digits, CRC first); "" for a text that is none.
inline std::string KernelRomId(std::string_view RomIdText)
{
    const auto rom = RomIdBytes(RomIdText);
    return rom ? KernelRomId(*rom) : std::string();
}

} // namespace onewire

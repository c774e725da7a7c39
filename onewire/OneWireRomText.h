// The ROM id text in the sensor's own types: the ROM as TMRom delivers it (TRomArray), the
// short-string fields of the interface's records, and comparing two texts. The rule itself, what
// a ROM id text is, is OneWireRomId.h's; every function here is built on it. Plain functions:
// neither the driver nor Qt.
//
// A ROM id text is two upper-case hexadecimal digits per ROM byte, from the last byte of the ROM
// in bus order down to the first: the CRC byte first, the family code last. It is compared
// without regard to letter case, since users and stored settings may write it in lower case.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "SensorNode_Types.h"

// A device's ROM in bus order, one byte per element, as TMRom delivers it: element 0 the family
// code, 1 to 6 the serial number, 7 the CRC.
using TRomArray = std::array<int16_t, 8>;

// The ROM id text of a ROM.
std::string RomToText(const TRomArray& Rom);

// The ROM a ROM id text names: exactly 16 hexadecimal digits, any letter case.
std::optional<TRomArray> TextToRom(std::string_view Text);

// One byte as the ROM id text writes it: two upper-case hexadecimal digits.
std::string RomByteText(uint8_t Byte);

// Whether Text is a ROM id text: exactly 16 hexadecimal digits, in any letter case.
bool IsRomText(std::string_view Text);

// Whether two ROM id texts name the same device: equal without regard to letter case.
bool SameRomText(std::string_view A, std::string_view B);

// The text as RomToText writes it: its letters in upper case, everything else as it is.
std::string CanonicalRomText(std::string_view Text);

// The family code a ROM id text names (its last two digits); nothing when Text is no ROM id text.
std::optional<uint8_t> RomTextFamily(std::string_view Text);

// The text of a length-prefixed short string: a length byte, then at most Capacity characters.
std::string_view ShortStringText(const uint8_t* ShortString, size_t Capacity);

// The same for a short-string field such as TOneWireDevice::RomText or TOneWireConfig::DeviceID,
// whose capacity is its size less the length byte.
template <size_t N>
std::string_view ShortStringText(const uint8_t (&ShortString)[N])
{
    static_assert(N > 1);
    return {ZULShortStringData(ShortString), ZULShortStringLength(ShortString)};
}

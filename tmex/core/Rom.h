// A device's 64-bit registration number in bus order: byte 0 the family code, bytes 1..6 the
// serial number LSB first, byte 7 the CRC-8 of bytes 0..6. ROM bit n is bit n % 8 of byte n / 8.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tmex {

using Rom = std::array<uint8_t, 8>;

inline bool romBit(const Rom& rom, int n) { return (rom[n / 8] >> (n % 8)) & 1; }

// Builds a ROM from family and 48-bit serial and fills in the CRC.
Rom makeRom(uint8_t family, uint64_t serial);

// The serial number as the bus description writes it: 12 hex digits, most significant first.
uint64_t romSerial(const Rom& rom);

// "28 0000045A1B2C": family and serial as the bus description writes them.
std::string romDescription(const Rom& rom);

// The ROM id text users see: 16 upper-case hex digits from byte 7 (the CRC) down to byte 0, by
// the system's one rule (onewire/protocol/OneWireRomId.h).
std::string romIdText(const Rom& rom);

// Reads a ROM written as its ROM id text (16 hex digits, CRC first) or as family and serial
// ("28 0000045A1B2C", "28-0000045A1B2C", "280000045A1B2C"); letter case does not matter.
std::optional<Rom> parseRomText(std::string_view text);

} // namespace tmex

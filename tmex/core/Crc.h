// The 1-Wire check sums: the Dallas/Maxim CRC-8 of ROMs and scratchpads, and the CRC-16 of
// memory devices. Both run LSB first, as the bits travel on the wire.
#pragma once

#include <cstdint>
#include <span>

namespace tmex {

// CRC-8, x^8 + x^5 + x^4 + 1 (0x8C reflected), init 0, no final XOR. Running it over data
// followed by its CRC byte gives 0.
uint8_t crc8(uint8_t crc, uint8_t byte);
uint8_t crc8(std::span<const uint8_t> data, uint8_t crc = 0);

// CRC-16, x^16 + x^15 + x^2 + 1 (0xA001 reflected), init 0; devices send it inverted.
uint16_t crc16(uint16_t crc, uint8_t byte);

} // namespace tmex

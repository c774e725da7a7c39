#include "core/Crc.h"

namespace tmex {

uint8_t crc8(uint8_t crc, uint8_t byte)
{
    crc ^= byte;
    for (int i = 0; i < 8; ++i)
        crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
    return crc;
}

uint8_t crc8(std::span<const uint8_t> data, uint8_t crc)
{
    for (uint8_t byte : data)
        crc = crc8(crc, byte);
    return crc;
}

uint16_t crc16(uint16_t crc, uint8_t byte)
{
    crc ^= byte;
    for (int i = 0; i < 8; ++i)
        crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    return crc;
}

} // namespace tmex

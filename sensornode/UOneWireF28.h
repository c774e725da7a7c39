// UOneWireF28: the reader of family 0x28, DS18B20 (two's-complement register in 1/16 degree).
#pragma once

#include "UOneWireBase.h"

class TOneWireF28 : public TOneWireBase {
public:
    static constexpr uint8_t Family = 0x28;

    // Reads the device named RomText (at most 16 characters used) on the port OpenPort stored, in
    // a session of its own, and writes Value only when it returns true. Takes a little over one
    // second (the conversion wait).
    bool ReadTemperature(std::string_view RomText, float& Value);

    // Degrees Celsius from an intact scratchpad: byte 0 and the low five bits of byte 1 (bit 4
    // the sign) the 12-bit register.
    static float ScratchpadTemperature(const TScratchpad& Scratchpad);
};

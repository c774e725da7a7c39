// UOneWireF10: the reader of family 0x10, DS18S20 and DS1820 (half-degree register with
// extended resolution from the counter bytes).
#pragma once

#include "UOneWireBase.h"

class TOneWireF10 : public TOneWireBase {
public:
    static constexpr uint8_t Family = 0x10;

    // Reads the device named RomText (at most 16 characters used) on the port OpenPort stored, in
    // a session of its own, and writes Value only when it returns true. Takes a little over one
    // second (the conversion wait).
    bool ReadTemperature(std::string_view RomText, float& Value);

    // Degrees Celsius from an intact scratchpad: byte 0 and bit 0 of byte 1 the 9-bit register,
    // byte 6 COUNT_REMAIN, byte 7 COUNT_PER_C.
    static float ScratchpadTemperature(const TScratchpad& Scratchpad);
};

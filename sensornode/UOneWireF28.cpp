#include "UOneWireF28.h"

bool TOneWireF28::ReadTemperature(std::string_view RomText, float& Value)
{
    TScratchpad scratchpad{};
    if (!ConvertAndReadScratchpad(RomText, Family, scratchpad)) return false;
    Value = ScratchpadTemperature(scratchpad);
    return true;
}

float TOneWireF28::ScratchpadTemperature(const TScratchpad& Scratchpad)
{
    int raw = Scratchpad[0] | ((Scratchpad[1] & 0x0F) << 8);
    // Bit 4 of byte 1 is the sign; the chip repeats it in bits 12 to 15.
    if (Scratchpad[1] & 0x10) raw -= 0x1000;
    return static_cast<float>(raw) / 16.0f;
}

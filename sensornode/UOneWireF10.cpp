#include "UOneWireF10.h"

bool TOneWireF10::ReadTemperature(std::string_view RomText, float& Value)
{
    TScratchpad scratchpad{};
    if (!ConvertAndReadScratchpad(RomText, Family, scratchpad)) return false;
    Value = ScratchpadTemperature(scratchpad);
    return true;
}

float TOneWireF10::ScratchpadTemperature(const TScratchpad& Scratchpad)
{
    // Byte 1 holds nothing but sign bits.
    int raw = Scratchpad[0];
    if (Scratchpad[1] & 0x01) raw -= 0x100;
    // The register without its half-degree bit, rounded towards minus infinity.
    const int tempRead = raw >> 1;
    const int countRemain = Scratchpad[6];
    const int countPerC = Scratchpad[7];
    if (countPerC == 0) return static_cast<float>(tempRead);
    const double value =
        static_cast<double>(countPerC - countRemain) / countPerC + (tempRead - 0.25);
    return static_cast<float>(value);
}

#include "UOneWireReader.h"

bool TOneWireReader::ReadTemperature(std::string_view RomText, float& Value)
{
    TReadReport report;
    return ReadTemperature(RomText, Value, TReadOptions{}, report);
}

bool TOneWireReader::ReadTemperature(std::string_view RomText, float& Value, const TReadOptions& Options,
                                     TReadReport& Report)
{
    if (!FFamily->Readable()) return false;
    TScratchpad scratchpad{};
    if (!ConvertAndReadScratchpad(RomText, FFamily->Family, scratchpad, Options, &Report)) return false;
    Value = FFamily->Temperature(scratchpad);
    return true;
}

bool TOneWireReader::ReadFoundTemperature(int32_t Session, const TRomArray& Rom, float& Value)
{
    if (!FFamily->Readable()) return false;
    TScratchpad scratchpad{};
    if (!ReadScratchpadOf(Session, Rom, FFamily->Family, scratchpad)) return false;
    Value = FFamily->Temperature(scratchpad);
    return true;
}

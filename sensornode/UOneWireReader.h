// UOneWireReader: the temperature reader of one family, driven by its row of the family table.
// Every read family goes through the same wire sequence (TOneWireBase::ConvertAndReadScratchpad);
// only the row's conversion of the scratchpad differs.
#pragma once

#include <string_view>

#include "OneWireFamilies.h"
#include "UOneWireBase.h"

class TOneWireReader : public TOneWireBase {
public:
    // A reader of the family of `Family`, a row of the family table, which outlives it.
    explicit TOneWireReader(const TOneWireFamily& Family) : FFamily(&Family) {}

    // Reads the device named RomText (at most 16 characters used) on the port OpenPort stored, in
    // a session of its own, and writes Value only when it returns true. Takes a little over one
    // second at most (the conversion wait). False at once, without a driver call, for a family the table
    // does not read.
    bool ReadTemperature(std::string_view RomText, float& Value);
    // The same with the options of the sensor instance; Report tells what the reading found out.
    bool ReadTemperature(std::string_view RomText, float& Value, const TReadOptions& Options,
                         TReadReport& Report);

    // Reads the device Rom that a search on Session has just found, in that session, as
    // TFoundDevice is called: no session and no search pass of its own. Value is written only
    // when it returns true.
    bool ReadFoundTemperature(int32_t Session, const TRomArray& Rom, float& Value);

    const TOneWireFamily& FamilyRow() const { return *FFamily; }

private:
    const TOneWireFamily* FFamily;
};

// The reader of one read family by its code, under the names the plug-in uses: TOneWireF10, TOneWireF28.
// Creating one for a family the table does not read throws std::invalid_argument.
template <uint8_t Code>
class TOneWireFamilyReader : public TOneWireReader {
public:
    TOneWireFamilyReader() : TOneWireReader(ReadableFamily(Code)) {}

    // Degrees Celsius from an intact scratchpad, by the family row's conversion.
    static float ScratchpadTemperature(const TScratchpad& Scratchpad)
    {
        return ReadableFamily(Code).Temperature(Scratchpad);
    }
};

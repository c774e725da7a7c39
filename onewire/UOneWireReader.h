// UOneWireReader: the temperature reader of one family, driven by its row of the family table.
// Every read family goes through the same wire sequence (the read steps of TOneWireBase); only
// the row's check and conversion of the scratchpad differ. The power mode the sensor answers
// decides the conversion wait (the done bit when powered, the whole bound under the strong pull-up
// when parasite-powered); a DS18B20 may have its resolution set first. A sensor may be read from a
// bus-wide conversion without one of its own, and one known from an earlier reading (TKnownSensor)
// by a shorter sequence: Match ROM without a search, no Recall E2, no Read Power Supply.
//
// A reading is trusted only when it is one: a scratchpad with a bad CRC is read again up to two
// more times without a new conversion; the power-on 85 degC leads to one more conversion, and
// only a second identical scratchpad is taken as a real 85 degC; a scratchpad of all zeros and a
// value no conversion gives are failed readings; nine bytes of all ones are a device that did not
// answer its selection.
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
    // The same with the options of the sensor instance; Found tells what the reading found out
    // besides its cause (power mode, resolution, a bus-wide conversion used).
    bool ReadTemperature(std::string_view RomText, float& Value, const TReadOptions& Options,
                         TReadReport& Found);

    // Reads the device Rom (found by a search, or known beforehand) on the caller's open session
    // Session: the same steps, with no session and no search pass of their own; a device that is
    // not on the bus does not answer its Match ROM. Value is written only when it returns true;
    // Report() tells why not.
    bool ReadTemperatureOn(int32_t Session, const TRomArray& Rom, float& Value);
    bool ReadTemperatureOn(int32_t Session, const TRomArray& Rom, float& Value, const TReadOptions& Options,
                           TReadReport& Found);

    // What the last ReadTemperature or ReadTemperatureOn came to: its cause when it returned
    // false, and the CRC errors and retries it met either way.
    const TReadingReport& Report() const { return FReport; }
    // The scratchpad of the last good reading, for what else it holds (a cold junction, the part).
    const TScratchpad& Scratchpad() const { return FScratchpad; }

    // Reads of one conversion's scratchpad: the first and at most this many more on a bad CRC.
    static constexpr int kScratchpadRereads = 2;

private:
    bool Failed();
    // The steps once Session's device is known: Recall E2, power mode, resolution, Convert T and
    // its wait, the intact scratchpad, the power-on value converted again.
    bool ReadDevice(TDeviceSession& Session, float& Value, const TReadOptions& Options, TReadReport& Found);
    // Clears the last report; false, with the report saying so, for a family the table does not read.
    bool StartReading(TReadReport& Found);
    // Reads the scratchpad until it arrives intact, at most 1 + kScratchpadRereads times.
    bool ReadIntact(TDeviceSession& Session, TScratchpad& Scratchpad);
    // After a bus-wide conversion: the scratchpad, when its register holds a reading. False, with
    // no cause, when the sensor has to convert on its own (a register the conversion did not
    // reach).
    bool ReadFromBusWideConversion(TDeviceSession& Session, TScratchpad& Scratchpad, TReadReport& Found);
    // The known sensor's conversion: Convert T with the known power mode, the wait of the known
    // resolution, the intact scratchpad; LimitMs is the wait taken. False, with no cause, when the
    // sensor is not as known (a resolution setting to write, a register at another resolution):
    // the full sequence then reads it.
    bool ConvertKnown(TDeviceSession& Session, const TKnownSensor& Known, int Resolution, uint32_t& LimitMs,
                      TScratchpad& Scratchpad, TReadReport& Found);
    // Writes the resolution and the alarm thresholds of Options that the scratchpad does not
    // hold, in one Write Scratchpad (the bytes not set go back as they were), reads them back,
    // and copies them to the EEPROM when Options.ResolutionToEeprom. Found.ResolutionBits: what
    // the sensor then converts at.
    bool ApplySettings(TDeviceSession& Session, const TReadOptions& Options, TReadReport& Found);
    // Convert T and the wait (FirstAskMs: TOneWireBase::Convert), then the intact scratchpad.
    bool ConvertAndRead(TDeviceSession& Session, TPowerMode Power, uint32_t LimitMs, TScratchpad& Scratchpad,
                        uint32_t FirstAskMs = 0);

    const TOneWireFamily* FFamily;
    TReadingReport FReport;
    TScratchpad FScratchpad{};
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

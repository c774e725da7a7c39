#include "UOneWireReader.h"

#include <algorithm>
#include <cstdio>

namespace {

bool AllZeros(const TScratchpad& Scratchpad)
{
    return std::all_of(Scratchpad.begin(), Scratchpad.end(), [](uint8_t b) { return b == 0; });
}

bool AllOnes(const TScratchpad& Scratchpad)
{
    return std::all_of(Scratchpad.begin(), Scratchpad.end(), [](uint8_t b) { return b == 0xFF; });
}

} // namespace

bool TOneWireReader::Failed()
{
    FReport.Cause = LastFault().Cause;
    FReport.Detail = LastFault().Detail;
    return false;
}

bool TOneWireReader::ReadIntact(TDeviceSession& Session, TScratchpad& Scratchpad)
{
    for (int read = 0; read <= kScratchpadRereads; ++read) {
        if (read > 0) ++FReport.Retries;
        bool intact = false;
        if (!ReadScratchpad(Session, Scratchpad, intact)) return Failed();
        // A line nobody drives reads all ones: the Match ROM found no such device, and reading
        // again would not find it either.
        if (AllOnes(Scratchpad)) {
            FReport.Cause = TReadingCause::DeviceNotFound;
            FReport.Detail = "no answer to Read Scratchpad";
            return false;
        }
        // Nine zero bytes pass the CRC; they are a line held low, never a scratchpad.
        if (intact && !AllZeros(Scratchpad)) return true;
        if (!intact) ++FReport.CrcErrors;
    }
    if (AllZeros(Scratchpad)) {
        FReport.Cause = TReadingCause::InvalidValue;
        FReport.Detail = "the scratchpad read all zeros";
    } else {
        FReport.Cause = TReadingCause::CrcError;
        FReport.Detail = std::to_string(kScratchpadRereads + 1) + " reads";
    }
    return false;
}

bool TOneWireReader::ConvertAndRead(TDeviceSession& Session, TPowerMode Power, uint32_t LimitMs,
                                    TScratchpad& Scratchpad, uint32_t FirstAskMs)
{
    if (!Convert(Session, Power, LimitMs, FirstAskMs)) return Failed();
    return ReadIntact(Session, Scratchpad);
}

bool TOneWireReader::ReadFromBusWideConversion(TDeviceSession& Session, TScratchpad& Scratchpad, TReadReport& Found)
{
    if (!ReadIntact(Session, Scratchpad)) return false;
    // A register still at its power-on value missed the conversion (the sensor came on the bus
    // afterwards), and one that holds no conversion's value is not trusted either: the sensor
    // converts on its own, and that conversion is checked as any other.
    switch (FFamily->Check(Scratchpad)) {
    case TScratchpadVerdict::Reading:
        Found.FromBusWideConversion = true;
        return true;
    case TScratchpadVerdict::PowerOn:
        Found.PowerOnSeen = true;
        return false;
    case TScratchpadVerdict::Invalid:
    case TScratchpadVerdict::Fault: // told with its cause by the sensor's own conversion
        return false;
    }
    return false;
}

bool TOneWireReader::ConvertKnown(TDeviceSession& Session, const TKnownSensor& Known, int Resolution,
                                  uint32_t& LimitMs, TScratchpad& Scratchpad, TReadReport& Found)
{
    const TResolutionRegister* reg = FFamily->Resolution;
    if (reg && reg->Takes(Resolution) && Resolution != Known.ResolutionBits) return false;
    // The wait of the known resolution: a parasite-powered sensor has the strong pull-up for that
    // long; an externally powered one is asked once it has passed, and polled on up to the
    // family's bound, should it have restarted at a slower resolution.
    const uint32_t knownMs = FFamily->ConversionLimitMs(Known.ResolutionBits);
    const bool parasite = Known.Power == TPowerMode::Parasite;
    LimitMs = parasite ? knownMs : FFamily->ConversionLimitMs(0);
    if (!ConvertAndRead(Session, Known.Power, LimitMs, Scratchpad, parasite ? 0 : knownMs)) return false;
    // The register tells what the conversion ran at. Another resolution than the known one (a
    // sensor that restarted from its EEPROM) may not have had its time: the sensor is read again
    // by the full sequence.
    if (reg && reg->Bits(Scratchpad) != Known.ResolutionBits) return false;
    Found.Power = Known.Power;
    Found.ResolutionBits = Known.ResolutionBits;
    Found.FromKnown = true;
    return true;
}

bool TOneWireReader::ApplySettings(TDeviceSession& Session, const TReadOptions& Options, TReadReport& Found)
{
    const TResolutionRegister* reg = FFamily->Resolution;
    TScratchpad pad{};
    if (!ReadIntact(Session, pad)) return false;
    // A part of a shared family code may have no register (a MAX31850), or no alarm bytes.
    const bool setsResolution = reg && reg->Takes(Options.Resolution) && (!reg->HeldBy || reg->HeldBy(pad));
    const bool holdsAlarms = FFamily->HoldsAlarms(pad);
    TScratchpad wanted = pad;
    if (setsResolution) wanted[reg->Byte] = reg->Configuration(Options.Resolution);
    if (holdsAlarms && Options.AlarmHigh) wanted[2] = static_cast<uint8_t>(static_cast<int8_t>(*Options.AlarmHigh));
    if (holdsAlarms && Options.AlarmLow) wanted[3] = static_cast<uint8_t>(static_cast<int8_t>(*Options.AlarmLow));
    const auto holds = [&](const TScratchpad& p) {
        return (!setsResolution || reg->Holds(p, Options.Resolution)) && p[2] == wanted[2] && p[3] == wanted[3];
    };
    if (!holds(pad)) {
        // A part without a configuration register takes the third byte as nothing.
        const uint8_t configuration = reg ? wanted[reg->Byte] : pad[4];
        if (!WriteScratchpad(Session, wanted[2], wanted[3], configuration)) return Failed();
        if (!ReadIntact(Session, pad)) return false;
        // Some clones keep their register fixed at 12 bits whatever is written.
        if (setsResolution && !reg->Holds(pad, Options.Resolution)) Found.ResolutionIgnored = true;
        else if (holds(pad) && Options.ResolutionToEeprom && Found.Power) {
            if (!CopyScratchpad(Session, *Found.Power)) return Failed();
        }
    }
    if (setsResolution) Found.ResolutionBits = reg->Bits(pad);
    return true;
}

bool TOneWireReader::ReadTemperature(std::string_view RomText, float& Value)
{
    TReadReport found;
    return ReadTemperature(RomText, Value, TReadOptions{}, found);
}

bool TOneWireReader::StartReading(TReadReport& Found)
{
    FReport = {};
    Found = {};
    if (FFamily->Readable()) return true;
    FReport = ReadingFailure(TReadingCause::UnsupportedFamily, "family 0x" + RomByteText(FFamily->Family));
    return false;
}

bool TOneWireReader::ReadTemperature(std::string_view RomText, float& Value, const TReadOptions& Options,
                                     TReadReport& Found)
{
    if (!StartReading(Found)) return false;
    TDeviceSession session;
    // A known sensor is selected by Match ROM alone; one that is gone reads as all ones.
    const bool opened = Options.Known ? OpenKnownDevice(RomText, session)
                                      : OpenDevice(RomText, FFamily->Family, session);
    if (!opened) return Failed();
    return ReadDevice(session, Value, Options, Found);
}

bool TOneWireReader::ReadTemperatureOn(int32_t Session, const TRomArray& Rom, float& Value)
{
    TReadReport found;
    return ReadTemperatureOn(Session, Rom, Value, TReadOptions{}, found);
}

bool TOneWireReader::ReadTemperatureOn(int32_t Session, const TRomArray& Rom, float& Value,
                                       const TReadOptions& Options, TReadReport& Found)
{
    if (!StartReading(Found)) return false;
    TDeviceSession session;
    if (!AdoptDevice(Session, Rom, session)) return Failed();
    return ReadDevice(session, Value, Options, Found);
}

bool TOneWireReader::ReadDevice(TDeviceSession& session, float& Value, const TReadOptions& Options,
                                TReadReport& Found)
{
    TScratchpad scratchpad{};
    bool fromBusWide = false;
    if (Options.BusWideConversion) {
        fromBusWide = ReadFromBusWideConversion(session, scratchpad, Found);
        if (!fromBusWide && !FReport.Good()) return false;
    }

    uint32_t limit = FFamily->ConversionLimitMs(0);
    bool converted = fromBusWide;
    if (!converted && Options.Known) {
        converted = ConvertKnown(session, *Options.Known, Options.Resolution, limit, scratchpad, Found);
        if (!converted && !FReport.Good()) return false;
    }
    if (!converted) {
        const TResolutionRegister* reg = FFamily->Resolution;
        if (!RecallE2(session)) return Failed();
        // The power mode decides how the conversion is waited for; it is the sensor's answer,
        // never a guess.
        Found.Power = ReadPowerMode(session);
        if (!Found.Power) return Failed();
        limit = FFamily->ConversionLimitMs(0);
        const bool alarms = FFamily->AlarmBytes && (Options.AlarmHigh || Options.AlarmLow);
        if ((reg && reg->Takes(Options.Resolution)) || alarms) {
            if (!ApplySettings(session, Options, Found)) return false;
            limit = FFamily->ConversionLimitMs(Found.ResolutionBits);
        }
        if (!ConvertAndRead(session, *Found.Power, limit, scratchpad)) return false;
        if (reg) Found.ResolutionBits = reg->Bits(scratchpad);
    }

    TScratchpadVerdict verdict = FFamily->Check(scratchpad);
    if (verdict == TScratchpadVerdict::PowerOn) {
        Found.PowerOnSeen = true;
        // A conversion that never ran (a parasite part starved of power, a device that has just
        // come back) leaves the power-on 85 degC, which is also what a real 85 degC looks like.
        // One more conversion tells them apart: only the same bytes again are a real 85 degC.
        ++FReport.Retries;
        TScratchpad again{};
        if (!ConvertAndRead(session, *Found.Power, limit, again)) return false;
        if (again != scratchpad) {
            verdict = FFamily->Check(again);
            if (verdict == TScratchpadVerdict::PowerOn) {
                FReport.Cause = TReadingCause::PowerOnValue;
                FReport.Detail = "85 \xC2\xB0" "C twice, with different bytes";
                return false;
            }
            scratchpad = again;
        } else if (NoStrongPullup()) {
            // Without the pull-up a parasite-powered part never converts: the same power-on bytes
            // again prove nothing.
            FReport.Cause = TReadingCause::PowerOnValue;
            FReport.Detail = "85 \xC2\xB0" "C twice, and the port offers no strong pull-up for a parasite-powered sensor";
            return false;
        } else {
            verdict = TScratchpadVerdict::Reading;
        }
    }
    if (verdict == TScratchpadVerdict::Fault) {
        FReport.Cause = TReadingCause::SensorFault;
        FReport.Detail = FFamily->Fault(scratchpad);
        return false;
    }
    if (verdict == TScratchpadVerdict::Invalid) {
        FReport.Cause = TReadingCause::InvalidValue;
        char text[64];
        std::snprintf(text, sizeof text, "%.2f \xC2\xB0" "C is no conversion's result",
                      static_cast<double>(FFamily->Temperature(scratchpad)));
        FReport.Detail = text;
        return false;
    }
    Value = FFamily->Temperature(scratchpad);
    FScratchpad = scratchpad;
    if (FFamily->HoldsAlarms(scratchpad)) {
        Found.DeviceHigh = static_cast<int8_t>(scratchpad[2]);
        Found.DeviceLow = static_cast<int8_t>(scratchpad[3]);
        // A reading without the write step (the known sensor's, the bus-wide conversion's) writes
        // thresholds the device does not hold yet now, for its next conversions. The value read
        // stands whatever this write comes to; a failed one is tried again at the next reading.
        const bool differs = (Options.AlarmHigh && *Found.DeviceHigh != *Options.AlarmHigh) ||
                             (Options.AlarmLow && *Found.DeviceLow != *Options.AlarmLow);
        if (converted && differs) {
            const TReadingReport kept = FReport;
            if (ApplySettings(session, Options, Found)) {
                if (Options.AlarmHigh) Found.DeviceHigh = *Options.AlarmHigh;
                if (Options.AlarmLow) Found.DeviceLow = *Options.AlarmLow;
            }
            FReport = kept;
        }
    }
    return true;
}

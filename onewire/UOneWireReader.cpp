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
                                    TScratchpad& Scratchpad)
{
    if (!Convert(Session, Power, LimitMs)) return Failed();
    return ReadIntact(Session, Scratchpad);
}

bool TOneWireReader::ReadFromBusWideConversion(TDeviceSession& Session, bool Powered, TScratchpad& Scratchpad,
                                               TReadReport& Found)
{
    // Without the strong pull-up the bus-wide conversion reached only externally powered sensors.
    if (!Powered) {
        Found.Power = ReadPowerMode(Session);
        if (!Found.Power) return Failed();
        if (*Found.Power != TPowerMode::External) return false;
    }
    if (!ReadIntact(Session, Scratchpad)) return false;
    // A register still at its power-on value missed the conversion (the sensor came on the bus
    // afterwards), and one that holds no conversion's value is not trusted either: the sensor
    // converts on its own, and that conversion is checked as any other.
    if (FFamily->Check(Scratchpad) != TScratchpadVerdict::Reading) return false;
    Found.FromBusWideConversion = true;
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
    if (!OpenDevice(RomText, FFamily->Family, session)) return Failed();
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
    const bool adjustable = FFamily->Resolution != nullptr;
    bool fromBusWide = false;
    if (Options.BusWideConversion && (adjustable || Options.BusWidePowered)) {
        fromBusWide = ReadFromBusWideConversion(session, Options.BusWidePowered, scratchpad, Found);
        if (!fromBusWide && !FReport.Good()) return false;
    }

    uint32_t limit = FFamily->ConversionLimitMs(0);
    if (!fromBusWide) {
        if (!RecallE2(session)) return Failed();
        // The power mode decides how the conversion is waited for; it is the sensor's answer,
        // never a guess.
        if (!Found.Power) Found.Power = ReadPowerMode(session);
        if (!Found.Power) return Failed();
        const bool alarms = FFamily->AlarmBytes && (Options.AlarmHigh || Options.AlarmLow);
        if ((adjustable && FFamily->Resolution->Takes(Options.Resolution)) || alarms) {
            if (!ApplySettings(session, Options, Found)) return false;
            limit = FFamily->ConversionLimitMs(Found.ResolutionBits);
        }
        if (!ConvertAndRead(session, *Found.Power, limit, scratchpad)) return false;
    }

    TScratchpadVerdict verdict = FFamily->Check(scratchpad);
    if (verdict == TScratchpadVerdict::PowerOn) {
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
    }
    return true;
}

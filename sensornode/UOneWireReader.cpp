#include "UOneWireReader.h"

#include <algorithm>
#include <cstdio>

namespace {

bool AllZeros(const TScratchpad& Scratchpad)
{
    return std::all_of(Scratchpad.begin(), Scratchpad.end(), [](uint8_t b) { return b == 0; });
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

bool TOneWireReader::ReadTemperature(std::string_view RomText, float& Value)
{
    FReport = {};
    if (!FFamily->Readable()) {
        FReport = ReadingFailure(TReadingCause::UnsupportedFamily, "family 0x" + RomByteText(FFamily->Family));
        return false;
    }
    TDeviceSession session;
    if (!OpenDevice(RomText, FFamily->Family, session)) return Failed();

    TScratchpad scratchpad{};
    if (!Convert(session)) return Failed();
    if (!ReadIntact(session, scratchpad)) return false;

    TScratchpadVerdict verdict = FFamily->Check(scratchpad);
    if (verdict == TScratchpadVerdict::PowerOn) {
        // A conversion that never ran (a parasite part starved of power, a device that has just
        // come back) leaves the power-on 85 degC, which is also what a real 85 degC looks like.
        // One more conversion tells them apart: only the same bytes again are a real 85 degC.
        ++FReport.Retries;
        TScratchpad again{};
        if (!Convert(session)) return Failed();
        if (!ReadIntact(session, again)) return false;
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
    if (verdict == TScratchpadVerdict::Invalid) {
        FReport.Cause = TReadingCause::InvalidValue;
        char text[64];
        std::snprintf(text, sizeof text, "%.2f \xC2\xB0" "C is no conversion's result",
                      static_cast<double>(FFamily->Temperature(scratchpad)));
        FReport.Detail = text;
        return false;
    }
    Value = FFamily->Temperature(scratchpad);
    return true;
}

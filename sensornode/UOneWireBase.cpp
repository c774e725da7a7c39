#include "UOneWireBase.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <thread>
#include <vector>

#include "OneWireFamilies.h"

#include "iBTMEXPW.h"

namespace {

// Ends a started TMEX session when the operation leaves, whichever way it leaves.
class TSessionEnd {
public:
    explicit TSessionEnd(int32_t session) : session_(session) {}
    ~TSessionEnd() { iBTMEXPW::Functions().TMEndSession(session_); }
    TSessionEnd(const TSessionEnd&) = delete;
    TSessionEnd& operator=(const TSessionEnd&) = delete;

private:
    int32_t session_;
};

// The search's position lives in the caller's buffer, owned for one session.
using TStateBuffer = std::vector<uint8_t>;
TStateBuffer NewState() { return TStateBuffer(TMEX_STATE_SIZE, 0); }

// Starts a search: every device with Family 0, else a search set up on that family (whose first
// result may still belong to another family).
int16_t FirstOfSearch(int32_t session, void* state, uint8_t family)
{
    const auto& tm = iBTMEXPW::Functions();
    if (family == 0) return tm.TMFirst(session, state);
    tm.TMFamilySearchSetup(session, state, family);
    return tm.TMNext(session, state);
}

TRomArray CurrentRom(int32_t session, void* state)
{
    TRomArray rom{};
    rom[0] = 0; // 0: read the current ROM (a non-zero family would write it)
    iBTMEXPW::Functions().TMRom(session, state, rom.data());
    return rom;
}

// Reset, Match ROM of Rom and what follows it (Command, then ReadCount bytes of 0xFF whose
// answers land in Replies), as one block: the adapter sends the bytes in one exchange. A block
// answers its length when a device was present.
bool SelectAnd(int32_t session, const TRomArray& rom, std::initializer_list<uint8_t> command,
               uint8_t* replies = nullptr, size_t readCount = 0)
{
    std::vector<uint8_t> block;
    block.reserve(9 + command.size() + readCount);
    block.push_back(0x55);
    for (const int16_t b : rom) block.push_back(static_cast<uint8_t>(b));
    block.insert(block.end(), command);
    block.insert(block.end(), readCount, 0xFF);
    const auto count = static_cast<int16_t>(block.size());
    if (iBTMEXPW::Functions().TMBlockIO(session, block.data(), count) != count) return false;
    if (replies) std::copy(block.end() - static_cast<std::ptrdiff_t>(readCount), block.end(), replies);
    return true;
}

} // namespace

bool TOneWireBase::OpenPort()
{
    if (!iBTMEXPW::Loaded()) return false;
    const auto& tm = iBTMEXPW::Functions();
    if (tm.TMReadDefaultPort(&PortNum, &PortType) < 1) return false;
    const int32_t session = tm.TMExtendedStartSession(PortNum, PortType, nullptr);
    if (session <= 0) return false;
    TSessionEnd end(session);
    // The set-up test: 0 and 1 mean the adapter answers and the line is usable.
    return static_cast<uint16_t>(tm.TMSetup(session)) < 2;
}

int32_t TOneWireBase::GetDevices(TOneWireDevices& Devices, uint8_t Family)
{
    return GetDevices(Devices, Family, nullptr);
}

int32_t TOneWireBase::GetDevices(TOneWireDevices& Devices, uint8_t Family, const TFoundDevice& OnFound)
{
    if (!iBTMEXPW::Loaded()) return -1;
    const auto& tm = iBTMEXPW::Functions();
    const int32_t session = tm.TMExtendedStartSession(PortNum, PortType, nullptr);
    if (session == 0) return -1;
    TSessionEnd end(session);

    TStateBuffer state = NewState();
    int32_t count = 0;
    // A device of another family is skipped, never the end of the walk: a family search may
    // start below the family and runs on over the rest of the bus.
    for (int16_t found = FirstOfSearch(session, state.data(), Family); found == 1;
         found = tm.TMNext(session, state.data())) {
        const TRomArray rom = CurrentRom(session, state.data());
        const uint8_t family = static_cast<uint8_t>(rom[0] & 0xFF);
        if (!FamilyPassesFilter(Family, family)) continue;

        TOneWireDevice device{};
        device.Family = family;
        ZULSetShortString(device.RomText, RomToText(rom).c_str()); // at most 16 characters
        Devices.push_back(device);
        ++count;
        if (OnFound) OnFound(session, device, rom);
    }
    return count;
}

bool TOneWireBase::FindDevice(int32_t Session, std::string_view RomText, uint8_t Family, void* State)
{
    (void)Family; // the ROM names its family; a directed pass needs no family search
    RomText = RomText.substr(0, ROM_TEXT_LENGTH);
    if (!iBTMEXPW::Loaded()) return false;
    const auto& tm = iBTMEXPW::Functions();
    const std::optional<TRomArray> wanted = TextToRom(RomText);
    // A family code of 0 is no device (and would make TMRom read instead of write).
    if (!wanted || (*wanted)[0] == 0) return false;

    // One directed search pass (AN187's verify): the search is set on the wanted ROM and comes
    // back with it if it is on the bus, with another device if not. On a match it stays the
    // current device of State for the caller's TMAccess.
    TRomArray rom = *wanted;
    tm.TMRom(Session, State, rom.data());
    if (tm.TMNext(Session, State) != 1) return false;
    return CurrentRom(Session, State) == *wanted;
}

std::optional<TPowerMode> TOneWireBase::ReadPowerMode(int32_t Session, const TRomArray& Rom)
{
    const auto& tm = iBTMEXPW::Functions();
    if (!SelectAnd(Session, Rom, {0xB4})) return std::nullopt;
    const int16_t slot = tm.TMTouchBit(Session, 1);
    if (slot < 0) return std::nullopt;
    return slot == 1 ? TPowerMode::External : TPowerMode::Parasite;
}

bool TOneWireBase::WaitForConversion(int32_t Session, TPowerMode Power, uint32_t LimitMs)
{
    const auto& tm = iBTMEXPW::Functions();
    // Elapsed time is the difference of two 32-bit tick readings, which stays right across a
    // wrap of the counter.
    const uint32_t start = Tick();
    if (Power == TPowerMode::External) {
        // Read slots answer 0 while the sensor converts and 1 once it is done.
        // The slot after the bound still counts: a sensor done right at its tCONV is done.
        for (;;) {
            const bool over = static_cast<uint32_t>(Tick() - start) >= LimitMs;
            if (tm.TMTouchBit(Session, 1) == 1) return true;
            if (over) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Parasite: the sensor draws its conversion current through the strong pull-up, so no slot
    // may pass until the whole conversion time is over.
    while (static_cast<uint32_t>(Tick() - start) < LimitMs) {
        tm.TMValidSession(Session);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    tm.TMOneWireLevel(Session, 1, 0, 0);
    return tm.TMTouchBit(Session, 1) == 1;
}

bool TOneWireBase::ReadScratchpad(int32_t Session, const TRomArray& Rom, TScratchpad& Scratchpad)
{
    // Reset, Match ROM, Read Scratchpad and nine 0xFF that clock its bytes out, in one block; the
    // ninth byte is the CRC-8 of the first eight, so the CRC over all nine is 0 when they arrived
    // intact.
    const auto& tm = iBTMEXPW::Functions();
    if (!SelectAnd(Session, Rom, {0xBE}, Scratchpad.data(), Scratchpad.size())) return false;
    uint16_t crc = 0;
    for (uint8_t& byte : Scratchpad) crc = tm.TMCRC(1, &byte, crc, 0) & 0xFF;
    return crc == 0;
}

namespace {
// The configuration register: R1 R0 in bits 6 and 5; the other bits read fixed values.
constexpr uint8_t kResolutionBits = 0x60;
constexpr uint8_t ConfigurationFor(int bits) { return static_cast<uint8_t>(((bits - 9) << 5) | 0x1F); }
constexpr int ResolutionOf(uint8_t configuration) { return ((configuration >> 5) & 3) + 9; }
} // namespace

int TOneWireBase::ApplyResolution(int32_t Session, const TRomArray& Rom, int Resolution, bool ToEeprom,
                                  TReadReport& Report)
{
    const auto& tm = iBTMEXPW::Functions();
    TScratchpad pad{};
    if (!ReadScratchpad(Session, Rom, pad)) return 0;
    const uint8_t wanted = ConfigurationFor(Resolution);
    if ((pad[4] & kResolutionBits) != (wanted & kResolutionBits)) {
        // Write Scratchpad takes TH, TL and the configuration, all three before the next reset:
        // the alarm bytes go back as they were.
        if (!SelectAnd(Session, Rom, {0x4E, pad[2], pad[3], wanted})) return 0;
        if (!ReadScratchpad(Session, Rom, pad)) return 0;
        // Some clones keep their register fixed at 12 bits whatever is written.
        if ((pad[4] & kResolutionBits) != (wanted & kResolutionBits)) {
            Report.ResolutionIgnored = true;
        } else if (ToEeprom) {
            // Copy Scratchpad: a parasite-powered sensor writes its EEPROM through the strong
            // pull-up, for at least 10 ms.
            if (!SelectAnd(Session, Rom, {})) return 0;
            const bool parasite = Report.Power == TPowerMode::Parasite;
            if (parasite) tm.TMOneWireLevel(Session, 1, 1, 2);
            tm.TMTouchByte(Session, 0x48);
            std::this_thread::sleep_for(std::chrono::milliseconds(12));
            if (parasite) tm.TMOneWireLevel(Session, 1, 0, 0);
        }
    }
    Report.ResolutionBits = ResolutionOf(pad[4]);
    return Report.ResolutionBits;
}

bool TOneWireBase::ConvertAll()
{
    if (!iBTMEXPW::Loaded()) return false;
    const auto& tm = iBTMEXPW::Functions();
    const int32_t session = tm.TMExtendedStartSession(PortNum, PortType, nullptr);
    if (session <= 0) return false;
    TSessionEnd end(session);
    // Reset, Skip ROM (every device listens), Convert T. The wired-AND of the read slots is 0
    // while any externally powered sensor still converts.
    if (tm.TMTouchReset(session) != 1) return false;
    tm.TMTouchByte(session, 0xCC);
    tm.TMTouchByte(session, 0x44);
    return WaitForConversion(session, TPowerMode::External, ConversionLimitMs(0));
}

bool TOneWireBase::ConvertAndReadScratchpad(std::string_view RomText, uint8_t Family,
                                            TScratchpad& Scratchpad, const TReadOptions& Options,
                                            TReadReport* Report)
{
    if (!iBTMEXPW::Loaded()) return false;
    const auto& tm = iBTMEXPW::Functions();
    const int32_t session = tm.TMExtendedStartSession(PortNum, PortType, nullptr);
    if (session == 0) return false;
    TSessionEnd end(session);

    TStateBuffer state = NewState();
    if (!FindDevice(session, RomText, Family, state.data())) return false;
    return ReadScratchpadOf(session, CurrentRom(session, state.data()), Family, Scratchpad, Options, Report);
}

bool TOneWireBase::ReadScratchpadOf(int32_t session, const TRomArray& rom, uint8_t Family,
                                    TScratchpad& Scratchpad, const TReadOptions& Options,
                                    TReadReport* Report)
{
    if (!iBTMEXPW::Loaded()) return false;
    const auto& tm = iBTMEXPW::Functions();
    TReadReport ownReport;
    TReadReport& report = Report ? *Report : ownReport;
    const TOneWireFamily* row = FindOneWireFamily(Family);
    const bool adjustable = row && row->AdjustableResolution;

    if (Options.BusWideConversion && adjustable) {
        // The bus-wide conversion reached only externally powered sensors; a scratchpad that
        // still holds the power-on value missed it (the sensor came on the bus afterwards).
        report.Power = ReadPowerMode(session, rom);
        if (report.Power == TPowerMode::External && ReadScratchpad(session, rom, Scratchpad) &&
            !(row->Temperature && row->Temperature(Scratchpad) == 85.0f)) {
            report.FromBusWideConversion = true;
            return true;
        }
    }

    // Recall E2: alarm bytes and configuration back from EEPROM into the scratchpad.
    if (!SelectAnd(session, rom, {0xB8})) return false;

    // The power mode decides how the conversion is waited for; it is the sensor's answer, never
    // a guess.
    if (!report.Power) report.Power = ReadPowerMode(session, rom);
    if (!report.Power) return false;
    const TPowerMode power = *report.Power;

    int bits = 0;
    if (adjustable && Options.Resolution >= 9 && Options.Resolution <= 12)
        bits = ApplyResolution(session, rom, Options.Resolution, Options.ResolutionToEeprom, report);

    // Reset, Match ROM again, then Convert T. A parasite-powered sensor draws its conversion
    // current from the data line, so the strong pull-up is armed to take over the line right
    // after the command byte, and no other traffic may pass until the conversion is done.
    if (!SelectAnd(session, rom, {})) return false;
    if (power == TPowerMode::Parasite) tm.TMOneWireLevel(session, 1, 1, 2);
    tm.TMTouchByte(session, 0x44);
    if (!WaitForConversion(session, power, ConversionLimitMs(bits))) return false;

    return ReadScratchpad(session, rom, Scratchpad);
}

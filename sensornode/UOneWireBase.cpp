#include "UOneWireBase.h"

#include <chrono>
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>
#include <thread>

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

bool TOneWireBase::ConvertAndReadScratchpad(std::string_view RomText, uint8_t Family,
                                            TScratchpad& Scratchpad)
{
    if (!iBTMEXPW::Loaded()) return false;
    const auto& tm = iBTMEXPW::Functions();
    const int32_t session = tm.TMExtendedStartSession(PortNum, PortType, nullptr);
    if (session == 0) return false;
    TSessionEnd end(session);

    TStateBuffer state = NewState();
    if (!FindDevice(session, RomText, Family, state.data())) return false;
    return ReadScratchpadOf(session, CurrentRom(session, state.data()), Scratchpad);
}

bool TOneWireBase::ReadScratchpadOf(int32_t session, const TRomArray& rom, TScratchpad& Scratchpad)
{
    if (!iBTMEXPW::Loaded()) return false;
    const auto& tm = iBTMEXPW::Functions();

    // Reset, Match ROM of the found device and what follows it, as one block: the adapter sends
    // the bytes in one exchange. A block answers its length when a device was present.
    const auto selected = [&](std::initializer_list<uint8_t> command, uint8_t* replies = nullptr,
                              size_t readCount = 0) {
        std::vector<uint8_t> block;
        block.push_back(0x55);
        for (const int16_t b : rom) block.push_back(static_cast<uint8_t>(b));
        block.insert(block.end(), command);
        block.insert(block.end(), readCount, 0xFF);
        const auto count = static_cast<int16_t>(block.size());
        if (tm.TMBlockIO(session, block.data(), count) != count) return false;
        if (replies) std::copy(block.end() - static_cast<std::ptrdiff_t>(readCount), block.end(), replies);
        return true;
    };

    // Recall E2: alarm bytes and configuration back from EEPROM into the scratchpad. (A search
    // pass is not taken as a selection: a w1 master's search walks the whole bus each time.)
    if (!selected({0xB8})) return false;

    // Reset, Match ROM again, then Convert T. A parasite-powered sensor draws its conversion
    // current from the data line, so the strong pull-up is armed to take over the line right
    // after the command byte, and no other traffic may pass until the conversion is done.
    if (!selected({})) return false;
    tm.TMOneWireLevel(session, 1, 1, 2);
    tm.TMTouchByte(session, 0x44);

    // A fixed 1000 ms, enough for every resolution. Elapsed time is the difference of two 32-bit
    // tick readings, which stays right across a wrap of the counter.
    const TTickSource tick = TickSource ? TickSource : ZULTickCount32;
    const uint32_t start = tick();
    while (static_cast<uint32_t>(tick() - start) < 1000) {
        tm.TMValidSession(session);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    tm.TMOneWireLevel(session, 1, 0, 0);

    // One read slot: an externally powered sensor answers 1 once the conversion is done.
    if (tm.TMTouchBit(session, 1) != 1) return false;

    // Reset, Match ROM, Read Scratchpad and nine 0xFF that clock its bytes out, in one block; the
    // ninth byte is the CRC-8 of the first eight, so the CRC over all nine is 0 when they arrived
    // intact.
    if (!selected({0xBE}, Scratchpad.data(), Scratchpad.size())) return false;
    uint16_t crc = 0;
    for (uint8_t& byte : Scratchpad) crc = tm.TMCRC(1, &byte, crc, 0) & 0xFF;
    return crc == 0;
}

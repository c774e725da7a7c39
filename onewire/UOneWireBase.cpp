#include "UOneWireBase.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <thread>
#include <vector>

#include "OneWireCommands.h"
#include "OneWireFamilies.h"
#include "iBTMEXPW.h"
#include "tmex_ext.h"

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

bool TOneWireBase::Fail(TReadingCause Cause, std::string Detail)
{
    FFault.Cause = Cause;
    FFault.Detail = std::move(Detail);
    return false;
}

bool TOneWireBase::FailFromDriver(TReadingCause Cause, const std::string& What, int32_t Result)
{
    std::string detail = What + " gave " + std::to_string(Result);
    if (const std::string words = iBTMEXPW::DriverErrorText(); !words.empty()) detail += ": " + words;
    return Fail(Cause, std::move(detail));
}

bool TOneWireBase::OpenPort(std::string_view Port)
{
    FFault = {};
    PortError.clear();
    // The driver's reason goes into PortError too, for the search's debug line.
    const auto failed = [&](bool) {
        PortError = FFault.Detail;
        return false;
    };
    if (!iBTMEXPW::Loaded()) return failed(Fail(TReadingCause::DriverMissing, iBTMEXPW::LastError()));
    const auto& tm = iBTMEXPW::Functions();
    const auto& ext = iBTMEXPW::Extensions();
    if (Port.empty()) {
        if (const int16_t found = tm.TMReadDefaultPort(&PortNum, &PortType); found < 1) {
            if (found == 0) return failed(Fail(TReadingCause::PortUnavailable, "no default port configured"));
            return failed(FailFromDriver(TReadingCause::PortUnavailable, "TMReadDefaultPort", found));
        }
    } else {
        if (!ext.TMExtAddPort)
            return failed(Fail(TReadingCause::PortUnavailable,
                               "the TMEX driver takes no port texts (port " + std::string(Port) + ")"));
        if (const int16_t added = ext.TMExtAddPort(std::string(Port).c_str(), &PortNum, &PortType); added < 1)
            return failed(FailFromDriver(TReadingCause::PortUnavailable, "port " + std::string(Port), added));
    }
    const int32_t session = tm.TMExtendedStartSession(PortNum, PortType, nullptr);
    if (session <= 0)
        return failed(FailFromDriver(TReadingCause::PortUnavailable, "no session on port " + std::to_string(PortNum),
                                     session));
    TSessionEnd end(session);
    // The set-up test: 0 and 1 mean the adapter answers and the line is usable.
    const int16_t setup = tm.TMSetup(session);
    if (static_cast<uint16_t>(setup) < 2) return true;
    return failed(FailFromDriver(TReadingCause::PortUnavailable, "set-up test of port " + std::to_string(PortNum), setup));
}

int32_t TOneWireBase::GetDevices(TOneWireDevices& Devices, uint8_t Family)
{
    FFault = {};
    if (!iBTMEXPW::Loaded()) {
        Fail(TReadingCause::DriverMissing, iBTMEXPW::LastError());
        return -1;
    }
    const auto& tm = iBTMEXPW::Functions();
    const int32_t session = tm.TMExtendedStartSession(PortNum, PortType, nullptr);
    if (session == 0) {
        FailFromDriver(TReadingCause::PortUnavailable, "no session on port " + std::to_string(PortNum), session);
        return -1;
    }
    TSessionEnd end(session);

    TStateBuffer state = NewState();
    int32_t count = 0;
    int16_t found = FirstOfSearch(session, state.data(), Family);
    // A device of another family is skipped, never the end of the walk: a family search may
    // start below the family and runs on over the rest of the bus.
    for (; found == 1; found = tm.TMNext(session, state.data())) {
        const TRomArray rom = CurrentRom(session, state.data());
        const uint8_t family = static_cast<uint8_t>(rom[0] & 0xFF);
        if (!FamilyPassesFilter(Family, family)) continue;

        TOneWireDevice device{};
        device.Family = family;
        ZULSetShortString(device.RomText, RomToText(rom).c_str()); // at most 16 characters
        Devices.push_back(device);
        ++count;
    }
    // 0 is the end of the walk; below 0 the search broke off, and the devices found so far stay.
    if (found < 0) FailFromDriver(TReadingCause::BusError, "the search", found);
    return count;
}

bool TOneWireBase::AlarmSearch(int32_t Session, std::vector<TRomArray>& Roms)
{
    FFault = {};
    if (!iBTMEXPW::Loaded()) return Fail(TReadingCause::DriverMissing, iBTMEXPW::LastError());
    const auto& tm = iBTMEXPW::Functions();
    TStateBuffer state = NewState();
    int16_t found = tm.TMFirstAlarm(Session, state.data());
    // Each device once: the walk of a bus that changed under it may come back to one it met.
    for (int passes = 0; found == 1 && passes < 1000; found = tm.TMNextAlarm(Session, state.data()), ++passes) {
        const TRomArray rom = CurrentRom(Session, state.data());
        if (std::find(Roms.begin(), Roms.end(), rom) == Roms.end()) Roms.push_back(rom);
    }
    if (found < 0) return FailFromDriver(TReadingCause::BusError, "the alarm search", found);
    return true;
}

int16_t TOneWireBase::SearchFor(int32_t Session, std::string_view RomText, uint8_t Family, void* State)
{
    (void)Family; // the ROM names its family; a directed pass needs no family search
    RomText = RomText.substr(0, ROM_TEXT_LENGTH);
    const auto& tm = iBTMEXPW::Functions();
    const std::optional<TRomArray> wanted = TextToRom(RomText);
    // A family code of 0 is no device (and would make TMRom read instead of write).
    if (!wanted || (*wanted)[0] == 0) return 0;

    // One directed search pass (AN187's verify): the search is set on the wanted ROM and comes
    // back with it if it is on the bus, with another device if not. On a match it stays the
    // current device of State for the caller's access.
    TRomArray rom = *wanted;
    tm.TMRom(Session, State, rom.data());
    const int16_t found = tm.TMNext(Session, State);
    if (found < 0) return found;
    if (found != 1) return 0;
    return CurrentRom(Session, State) == *wanted ? 1 : 0;
}

bool TOneWireBase::FindDevice(int32_t Session, std::string_view RomText, uint8_t Family, void* State)
{
    FFault = {};
    if (!iBTMEXPW::Loaded()) return Fail(TReadingCause::DriverMissing, iBTMEXPW::LastError());
    const int16_t found = SearchFor(Session, RomText, Family, State);
    if (found == 1) return true;
    // The end of the search (0) is a device that is not there; less than 0 a search that broke off.
    if (found == 0) return Fail(TReadingCause::DeviceNotFound, "not on the bus");
    return FailFromDriver(TReadingCause::BusError, "the search", found);
}

TOneWireBase::TDeviceSession::~TDeviceSession()
{
    if (Owned && Handle != 0 && iBTMEXPW::Loaded()) iBTMEXPW::Functions().TMEndSession(Handle);
}

bool TOneWireBase::OpenDevice(std::string_view RomText, uint8_t Family, TDeviceSession& Session)
{
    FFault = {};
    if (!iBTMEXPW::Loaded()) return Fail(TReadingCause::DriverMissing, iBTMEXPW::LastError());
    const auto& tm = iBTMEXPW::Functions();
    const int32_t session = tm.TMExtendedStartSession(PortNum, PortType, nullptr);
    if (session == 0)
        return FailFromDriver(TReadingCause::PortUnavailable, "no session on port " + std::to_string(PortNum), session);
    Session.Handle = session;
    Session.State = NewState();
    if (!FindDevice(Session.Handle, RomText, Family, Session.State.data())) return false;
    Session.Rom = CurrentRom(Session.Handle, Session.State.data());
    return true;
}

bool TOneWireBase::OpenKnownDevice(std::string_view RomText, TDeviceSession& Session)
{
    FFault = {};
    if (!iBTMEXPW::Loaded()) return Fail(TReadingCause::DriverMissing, iBTMEXPW::LastError());
    const std::optional<TRomArray> rom = TextToRom(RomText.substr(0, ROM_TEXT_LENGTH));
    if (!rom || (*rom)[0] == 0) return Fail(TReadingCause::DeviceNotFound, "not on the bus");
    const int32_t session = iBTMEXPW::Functions().TMExtendedStartSession(PortNum, PortType, nullptr);
    if (session == 0)
        return FailFromDriver(TReadingCause::PortUnavailable, "no session on port " + std::to_string(PortNum), session);
    Session.Handle = session;
    Session.Rom = *rom;
    return true;
}

bool TOneWireBase::AdoptDevice(int32_t Handle, const TRomArray& Rom, TDeviceSession& Session)
{
    FFault = {};
    Session.Owned = false;
    if (!iBTMEXPW::Loaded()) return Fail(TReadingCause::DriverMissing, iBTMEXPW::LastError());
    // The steps select the device by Match ROM; the search's state stays the caller's.
    Session.Handle = Handle;
    Session.Rom = Rom;
    return true;
}

bool TOneWireBase::SendSelected(int32_t Session, std::vector<uint8_t> Address, std::initializer_list<uint8_t> Command,
                                const char* Before, uint8_t* Replies, size_t ReadCount)
{
    // Reset, the ROM command and what follows it, as one block: the adapter sends the bytes in
    // one exchange. A block answers its length when a device was present.
    const char* rom = Address.front() == W1_SKIP_ROM ? "Skip ROM" : "Match ROM";
    std::vector<uint8_t>& block = Address;
    const auto commandAt = static_cast<std::ptrdiff_t>(block.size());
    block.insert(block.end(), Command);
    block.insert(block.end(), ReadCount, 0xFF);
    const auto count = static_cast<int16_t>(block.size());
    const int16_t result = iBTMEXPW::Functions().TMBlockIO(Session, block.data(), count);
    if (result == 0) return Fail(TReadingCause::DeviceNotFound, std::string("no answer to ") + rom + " before " + Before);
    if (result != count) return FailFromDriver(TReadingCause::BusError, std::string(rom) + " before " + Before, result);
    // The bytes written come back as written unless something pulled the line low meanwhile.
    if (!std::equal(Command.begin(), Command.end(), block.begin() + commandAt))
        return Fail(TReadingCause::BusError, std::string(Before) + " came back wrong");
    if (Replies) std::copy(block.end() - static_cast<std::ptrdiff_t>(ReadCount), block.end(), Replies);
    return true;
}

bool TOneWireBase::Select(TDeviceSession& Session, std::initializer_list<uint8_t> Command, const char* Before,
                          uint8_t* Replies, size_t ReadCount)
{
    std::vector<uint8_t> address;
    address.reserve(9 + Command.size() + ReadCount);
    address.push_back(W1_MATCH_ROM);
    for (const int16_t b : Session.Rom) address.push_back(static_cast<uint8_t>(b));
    return SendSelected(Session.Handle, std::move(address), Command, Before, Replies, ReadCount);
}

bool TOneWireBase::SelectAll(int32_t Session, std::initializer_list<uint8_t> Command, const char* Before)
{
    return SendSelected(Session, {W1_SKIP_ROM}, Command, Before, nullptr, 0);
}

bool TOneWireBase::RecallE2(TDeviceSession& Session)
{
    FFault = {};
    return Select(Session, {W1_RECALL_EEPROM}, "Recall E2");
}

std::optional<TPowerMode> TOneWireBase::ReadPowerMode(TDeviceSession& Session)
{
    FFault = {};
    if (!Select(Session, {W1_READ_PSUPPLY}, "Read Power Supply")) return std::nullopt;
    return PowerSupplySlot(Session.Handle);
}

std::optional<TPowerMode> TOneWireBase::PowerSupplySlot(int32_t Session)
{
    const int16_t slot = iBTMEXPW::Functions().TMTouchBit(Session, 1);
    if (slot < 0) {
        FailFromDriver(TReadingCause::BusError, "the power supply slot", slot);
        return std::nullopt;
    }
    return slot == 1 ? TPowerMode::External : TPowerMode::Parasite;
}

bool TOneWireBase::ArmStrongPullup(int32_t Session)
{
    // An adapter without a strong pull-up still serves externally powered sensors; a parasite
    // one then keeps the power-on value, which the reader does not trust (NoStrongPullup).
    const int16_t pullup = iBTMEXPW::Functions().TMOneWireLevel(Session, 1, 1, 2);
    FNoStrongPullup = pullup == TMEXT_ERR_NOT_SUPPORTED;
    if (pullup != 1 && !FNoStrongPullup) return FailFromDriver(TReadingCause::BusError, "the strong pull-up", pullup);
    return true;
}

bool TOneWireBase::Convert(TDeviceSession& Session, TPowerMode Power, uint32_t LimitMs, uint32_t FirstAskMs)
{
    FFault = {};
    // Reset, Match ROM, then Convert T.
    if (!Select(Session, {}, "Convert T")) return false;
    return ConvertSelected(Session.Handle, Power, LimitMs, FirstAskMs);
}

bool TOneWireBase::ConvertSelected(int32_t Session, TPowerMode Power, uint32_t LimitMs, uint32_t FirstAskMs)
{
    // A parasite-powered sensor draws its conversion current from the data line, so the strong
    // pull-up is armed to take over the line right after the command byte, and no other traffic
    // may pass until the conversion is done.
    const auto& tm = iBTMEXPW::Functions();
    FNoStrongPullup = false;
    const bool parasite = Power == TPowerMode::Parasite;
    if (parasite && !ArmStrongPullup(Session)) return false;
    if (const int16_t echo = tm.TMTouchByte(Session, W1_CONVERT_TEMP); echo != W1_CONVERT_TEMP) {
        if (parasite) tm.TMOneWireLevel(Session, 1, 0, 0);
        return FailFromDriver(TReadingCause::BusError, "Convert T echoed", echo);
    }
    return WaitForConversion(Session, Power, LimitMs, FirstAskMs);
}

namespace {
std::atomic<uint32_t (*)()> WaitTick{ZULTickCount32};
std::atomic<void (*)(uint32_t)> WaitSleep{nullptr};
} // namespace

void SetWaitClock(const TWaitClock& Clock)
{
    WaitTick = Clock.Tick ? Clock.Tick : ZULTickCount32;
    WaitSleep = Clock.Sleep;
}

uint32_t TOneWireBase::Tick()
{
    return WaitTick.load()();
}

void TOneWireBase::Pause(uint32_t Ms)
{
    if (const auto sleep = WaitSleep.load()) sleep(Ms);
    else std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

bool TOneWireBase::WaitForConversion(int32_t Session, TPowerMode Power, uint32_t LimitMs, uint32_t FirstAskMs)
{
    const auto& tm = iBTMEXPW::Functions();
    const auto notDone = [&] {
        return Fail(TReadingCause::ConversionNotDone, "the done bit read 0 after " + std::to_string(LimitMs) + " ms");
    };
    // Elapsed time is the difference of two 32-bit tick readings, which stays right across a
    // wrap of the counter.
    const uint32_t start = Tick();
    if (Power == TPowerMode::External) {
        // Read slots answer 0 while the sensor converts and 1 once it is done. A sensor takes most
        // of its conversion time, so the slots start at three quarters of the bound and then come
        // every PollMs: each is a round trip on a serial adapter, and a reading ends at most
        // PollMs after its sensor (or at three quarters of the bound, for one that is quicker). The slot after the bound still counts: a sensor done right at
        // its tCONV is done. A sensor whose conversion time is known is first asked after it.
        constexpr uint32_t PollMs = 20;
        const uint32_t quiet = FirstAskMs != 0 ? std::min(FirstAskMs, LimitMs) : LimitMs / 4 * 3;
        while (static_cast<uint32_t>(Tick() - start) < quiet)
            Pause(std::min<uint32_t>(PollMs, quiet));
        for (;;) {
            const bool over = static_cast<uint32_t>(Tick() - start) >= LimitMs;
            const int16_t done = tm.TMTouchBit(Session, 1);
            if (done == 1) return true;
            if (done != 0) return FailFromDriver(TReadingCause::BusError, "the done bit", done);
            if (over) return notDone();
            const uint32_t left = LimitMs - static_cast<uint32_t>(Tick() - start);
            Pause(std::clamp<uint32_t>(left, 1, PollMs));
        }
    }
    // Parasite: the sensor draws its conversion current through the strong pull-up, so no slot
    // may pass until the whole conversion time is over.
    while (static_cast<uint32_t>(Tick() - start) < LimitMs) {
        if (const int16_t valid = tm.TMValidSession(Session); valid != 1) {
            tm.TMOneWireLevel(Session, 1, 0, 0);
            return FailFromDriver(TReadingCause::PortUnavailable, "the session during the conversion", valid);
        }
        Pause(10);
    }
    if (const int16_t level = tm.TMOneWireLevel(Session, 1, 0, 0); level != 0 && !FNoStrongPullup)
        return FailFromDriver(TReadingCause::BusError, "the end of the strong pull-up", level);
    const int16_t done = tm.TMTouchBit(Session, 1);
    if (done == 1) return true;
    if (done == 0) return notDone();
    return FailFromDriver(TReadingCause::BusError, "the done bit", done);
}

bool TOneWireBase::ReadScratchpad(TDeviceSession& Session, TScratchpad& Scratchpad, bool& Intact)
{
    FFault = {};
    Intact = false;
    const auto& tm = iBTMEXPW::Functions();

    // Reset, Match ROM, Read Scratchpad and nine 0xFF that clock its bytes out, in one block; the
    // ninth byte is the CRC-8 of the first eight, so the CRC over all nine is 0 when they arrived
    // intact.
    if (!Select(Session, {W1_READ_SCRATCHPAD}, "Read Scratchpad", Scratchpad.data(), Scratchpad.size())) return false;
    uint16_t crc = 0;
    for (uint8_t& byte : Scratchpad) crc = tm.TMCRC(1, &byte, crc, 0) & 0xFF;
    Intact = crc == 0;
    return true;
}

bool TOneWireBase::WriteScratchpad(TDeviceSession& Session, uint8_t Th, uint8_t Tl, uint8_t Configuration)
{
    // TH, TL and the configuration, all three before the next reset.
    FFault = {};
    return Select(Session, {W1_WRITE_SCRATCHPAD, Th, Tl, Configuration}, "Write Scratchpad");
}

bool TOneWireBase::CopyScratchpad(TDeviceSession& Session, TPowerMode Power)
{
    FFault = {};
    FNoStrongPullup = false;
    const auto& tm = iBTMEXPW::Functions();
    const int32_t session = Session.Handle;
    if (!Select(Session, {}, "Copy Scratchpad")) return false;
    // A parasite-powered sensor writes its EEPROM through the strong pull-up, for at least 10 ms.
    const bool parasite = Power == TPowerMode::Parasite;
    if (parasite && !ArmStrongPullup(session)) return false;
    const int16_t echo = tm.TMTouchByte(session, W1_COPY_SCRATCHPAD);
    if (echo == W1_COPY_SCRATCHPAD) Pause(12);
    if (parasite) {
        const int16_t level = tm.TMOneWireLevel(session, 1, 0, 0);
        if (echo == W1_COPY_SCRATCHPAD && level != 0 && !FNoStrongPullup)
            return FailFromDriver(TReadingCause::BusError, "the end of the strong pull-up", level);
    }
    if (echo != W1_COPY_SCRATCHPAD) return FailFromDriver(TReadingCause::BusError, "Copy Scratchpad echoed", echo);
    return true;
}

bool TOneWireBase::ConvertAll(std::vector<TRomArray>* Alarms)
{
    FFault = {};
    if (!iBTMEXPW::Loaded()) return Fail(TReadingCause::DriverMissing, iBTMEXPW::LastError());
    const int32_t session = iBTMEXPW::Functions().TMExtendedStartSession(PortNum, PortType, nullptr);
    if (session <= 0)
        return FailFromDriver(TReadingCause::PortUnavailable, "no session on port " + std::to_string(PortNum), session);
    TSessionEnd end(session);
    if (!ConvertBus(session)) return false;
    // Right after the conversion, before any sensor is read: the flags are this conversion's. A
    // search that breaks off keeps the devices it met; the conversion itself stands.
    if (Alarms) AlarmSearch(session, *Alarms);
    return true;
}

TWholeBusConversion ConvertWholeBus(std::string_view Port, bool SearchAlarms)
{
    TWholeBusConversion result;
    TOneWireBase bus;
    if (!bus.OpenPort(Port) || !bus.ConvertAll(SearchAlarms ? &result.Alarms : nullptr)) return result;
    const uint32_t now = ZULTickCount32();
    result.ConvertedAt = now == 0 ? 1 : now; // 0 means "not converted"
    return result;
}

bool TOneWireBase::ConvertBus(int32_t Session)
{
    FFault = {};
    if (!iBTMEXPW::Loaded()) return Fail(TReadingCause::DriverMissing, iBTMEXPW::LastError());
    // The slot after Read Power Supply is the wired-AND of every sensor's answer: 0 when one of
    // them is parasite-powered.
    if (!SelectAll(Session, {W1_READ_PSUPPLY}, "Read Power Supply")) return false;
    const std::optional<TPowerMode> power = PowerSupplySlot(Session);
    if (!power) return false;
    if (!SelectAll(Session, {}, "Convert T")) return false;
    return ConvertSelected(Session, *power, LongestConversionMs());
}

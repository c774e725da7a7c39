// UOneWireBase: what the sensor plug-in does on the 1-Wire bus apart from reading a temperature:
// finding the TMEX port, listing the devices and positioning a search on one known device. The
// ROM id text (OneWireRomText.h) and the family table with its descriptions (OneWireFamilies.h)
// are the driver-free rules it builds on.
//
// A TOneWireBase object lives for one search or one reading and is used by one thread only (the
// searching instance's thread or a reader thread). It holds no lock: the bus is held through the
// arbiter's grant. Every operation that starts a TMEX session ends it before it returns, on every
// path. While the driver binding is not loaded every operation fails at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "OneWireFamilies.h"
#include "OneWireReading.h"
#include "OneWireRomText.h"
#include "SensorNode_Types.h"
#include "ZULTick.h"

// Found devices in the order the search met them.
using TOneWireDevices = std::vector<TOneWireDevice>;

// A millisecond tick count: 32 bits, wrapping.
using TTickSource = uint32_t (*)();

// Why a bus operation returned false.
struct TBusFault {
    TReadingCause Cause = TReadingCause::None;
    std::string Detail; // the driver's words, or what was wrong
};

class TOneWireBase {
public:
    // The default port, as OpenPort found it; every later session is started on it.
    int16_t PortNum = 0;
    int16_t PortType = 0;
    // Clock of the conversion wait, the interface's tick; replaceable so that a wrap of the counter
    // can be exercised.
    TTickSource TickSource = ZULTickCount32;

    // Finds the driver's default port and checks it with the set-up test in a short session of
    // its own. False when there is no default port, no session, or the test fails.
    bool OpenPort();

    // Appends the devices on the bus to Devices: all of them with Family 0, else those whose
    // family code equals Family in the low 7 bits. The number added, or -1 when the driver is not
    // loaded or no session opens.
    int32_t GetDevices(TOneWireDevices& Devices, uint8_t Family);

    // Makes the device named RomText (any letter case, at most 16 characters used) the current
    // device of State with one directed search pass on the caller's open session, so that a
    // following TMAccess selects it; false when it is not on the bus. Opens and ends no session.
    bool FindDevice(int32_t Session, std::string_view RomText, uint8_t Family, void* State);

    // Why the last OpenPort, FindDevice or read step that returned false failed; its Cause is
    // None after one that succeeded.
    const TBusFault& LastFault() const { return FFault; }

protected:
    // A reader's TMEX session on the stored port, with its search state; ended when destroyed.
    class TDeviceSession {
    public:
        TDeviceSession() = default;
        ~TDeviceSession();
        TDeviceSession(const TDeviceSession&) = delete;
        TDeviceSession& operator=(const TDeviceSession&) = delete;
        int32_t Handle = 0;
        std::vector<uint8_t> State;
        TRomArray Rom{}; // the found device's
    };

    // The readers' wire steps. Each checks every driver result it gets and, on false, says why
    // in LastFault.
    // Opens Session on the stored port and makes the device of family Family named RomText its
    // current device.
    bool OpenDevice(std::string_view RomText, uint8_t Family, TDeviceSession& Session);
    // Recall E2, then Convert T under strong pull-up, the fixed 1000 ms wait, the done bit.
    bool Convert(TDeviceSession& Session);
    // Whether the last Convert ran without a strong pull-up, which the port does not offer.
    bool NoStrongPullup() const { return FNoStrongPullup; }
    // Read Scratchpad: the nine bytes into Scratchpad; Intact tells whether their CRC checks.
    bool ReadScratchpad(TDeviceSession& Session, TScratchpad& Scratchpad, bool& Intact);

    // Reset, Match ROM of the session's device and Command, then ReadCount bytes into Replies, as
    // one block; Before names the command in the fault.
    bool Select(TDeviceSession& Session, std::initializer_list<uint8_t> Command, const char* Before,
                uint8_t* Replies = nullptr, size_t ReadCount = 0);

    bool Fail(TReadingCause Cause, std::string Detail);
    // Fail with the driver's own words after the call named What.
    bool FailFromDriver(TReadingCause Cause, const std::string& What, int32_t Result);

private:
    // Walks the search to the device named RomText: 1 found, 0 not on the bus, negative the
    // driver's error.
    int16_t SearchFor(int32_t Session, std::string_view RomText, uint8_t Family, void* State);

    TBusFault FFault;
    bool FNoStrongPullup = false;
};

// Whether a device of family code Family passes a search filter: Filter 0 passes every device,
// any other filter those equal to it in the low 7 bits (the top bit is ignored both ways).
constexpr bool FamilyPassesFilter(uint8_t Filter, uint8_t Family)
{
    return Filter == 0 || (Filter & 0x7F) == (Family & 0x7F);
}

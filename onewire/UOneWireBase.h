// UOneWireBase: the bus access of the 1-Wire layer apart from reading a temperature: finding the
// TMEX port, listing the devices, positioning a search on one known device, the bus-wide
// conversion, and the wire steps the readers (UOneWireReader.h) are made of. The ROM id text
// (OneWireRomText.h) and the family table with its descriptions (OneWireFamilies.h) are the
// driver-free rules it builds on.
//
// A TOneWireBase object lives for one search, one reading or one bus-wide conversion and is used
// by one thread only (the searching instance's thread, a reader thread, the arbiter's worker). It holds no lock: the bus is held through the
// arbiter's grant. Every operation that starts a TMEX session ends it before it returns, on every
// path. While the driver binding is not loaded every operation fails at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OneWireFamilies.h"
#include "OneWireReading.h"
#include "OneWireRomText.h"
#include "SensorNode_Types.h"
#include "ZULTick.h"

// Found devices in the order the search met them.
using TOneWireDevices = std::vector<TOneWireDevice>;

// The time base of the bus waits (a conversion, an EEPROM write): the interface's tick (32 bits,
// wrapping) and the thread's sleep. Tests replace it, process-wide, while no bus work runs: a tick
// near its wrap, or a virtual clock on which the driver's simulated buses run too
// (TMExtSetClock), so that a conversion passes without real time. [any thread]
struct TWaitClock {
    uint32_t (*Tick)() = ZULTickCount32;
    void (*Sleep)(uint32_t Ms) = nullptr; // nullptr: the thread sleeps
};
void SetWaitClock(const TWaitClock& Clock);

// How a sensor draws its power, as it answers Read Power Supply.
enum class TPowerMode { External, Parasite };

// What a good reading learned of its sensor, which the next readings take as known: they select
// it by Match ROM without a search, skip Recall E2 and Read Power Supply, and wait for the
// conversion time of the known resolution.
struct TKnownSensor {
    TPowerMode Power = TPowerMode::External;
    int ResolutionBits = 0; // what its register held; 0 for a family of one resolution
};

// What a reading does beyond the plain sequence.
struct TReadOptions {
    // 9 to 12 (the family row's range): the resolution written to the configuration register
    // before the conversion, when it differs; 0 leaves the sensor as it is. Families without the
    // register ignore it.
    int Resolution = 0;
    // Copy a written configuration (and written alarm thresholds) to the EEPROM too, so that it
    // survives a power-up.
    bool ResolutionToEeprom = false;
    // The alarm thresholds TH and TL in whole degrees (-55 to 125), written to the scratchpad
    // before the conversion when they differ, in the same Write Scratchpad as the resolution;
    // none leaves the device's byte as it is. Families without the bytes ignore them.
    std::optional<int> AlarmHigh;
    std::optional<int> AlarmLow;
    // A bus-wide conversion that reaches every sensor (ConvertBus) has just been done for this
    // reading: the sensor is read from it without a conversion of its own.
    bool BusWideConversion = false;
    // The sensor as an earlier reading found it; unset, the reading finds it out. A resolution
    // setting other than the known one is written by the full sequence.
    std::optional<TKnownSensor> Known;
};

// What a reading found out besides the temperature and its cause.
struct TReadReport {
    std::optional<TPowerMode> Power; // as the sensor answered, or as it was known
    int ResolutionBits = 0;          // the resolution converted at, from the register read back
    bool ResolutionIgnored = false;  // a resolution was written and did not stick
    bool FromBusWideConversion = false;
    bool FromKnown = false;   // the reading took the known sensor's sequence
    // TH and TL as the device's scratchpad held them at the end of the reading; none for a part
    // without them.
    std::optional<int> DeviceHigh;
    std::optional<int> DeviceLow;
    bool PowerOnSeen = false; // a scratchpad held the power-on value: the sensor may have restarted
};

// Why a bus operation returned false.
struct TBusFault {
    TReadingCause Cause = TReadingCause::None;
    std::string Detail; // the driver's words, or what was wrong
};

class TOneWireBase {
public:
    // The port as OpenPort found it; every later session is started on it.
    int16_t PortNum = 0;
    int16_t PortType = 0;
    // Finds the port and checks it with the set-up test in a short session of its own. Port is
    // the arbiter's port setting: a port number of the configuration or a port written out
    // ("sim:FILE", "w1:MASTER"); empty, the driver's default port. False when there is no such
    // port, no session, or the test fails; PortError then says why where the driver tells.
    bool OpenPort(std::string_view Port = {});
    std::string PortError;

    // Appends the devices on the bus to Devices: all of them with Family 0, else those whose
    // family code equals Family in the low 7 bits. The number added, or -1 when the driver is not
    // loaded or no session opens. A search that breaks off part-way (the driver's search call
    // fails) still returns the number added before it, and LastFault says why (BusError); a
    // search that ran to its end leaves LastFault's Cause None, so that "no more devices" and
    // "the search broke" are told apart.
    int32_t GetDevices(TOneWireDevices& Devices, uint8_t Family);

    // Makes the device named RomText (any letter case, at most 16 characters used) the current
    // device of State with one directed search pass on the caller's open session, so that a
    // following TMAccess selects it; false when it is not on the bus. Opens and ends no session.
    bool FindDevice(int32_t Session, std::string_view RomText, uint8_t Family, void* State);

    // ConvertBus in a session of its own; with Alarms, one AlarmSearch after it in the same
    // session, the devices in alarm into *Alarms.
    bool ConvertAll(std::vector<TRomArray>* Alarms = nullptr);
    // A bus-wide conversion on the caller's open session Session that reaches every sensor: the
    // bus is asked first whether any sensor is parasite-powered (Skip ROM, Read Power Supply: one
    // such sensor pulls the slot low). If one is, Convert T runs under the strong pull-up for the
    // whole of the longest conversion of the read families (LongestConversionMs); if none is, the
    // done bit is polled. True when the bus answered and the
    // conversion ended within the bound; else LastFault says why.
    bool ConvertBus(int32_t Session);

    // One walk of Alarm Search on the caller's open session Session: the ROMs of the devices in
    // alarm into Roms, each once in search order (a device that leaves mid-walk may let the walk
    // meet another again). False when the walk broke off; LastFault says why, and Roms keeps the
    // devices met before.
    bool AlarmSearch(int32_t Session, std::vector<TRomArray>& Roms);

    // Why the last OpenPort, FindDevice, ConvertAll or read step that returned false failed, or
    // why the last GetDevices did not walk the whole bus; its Cause is None after one that
    // succeeded.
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
        bool Owned = true; // false: the caller's session (a search's), which the caller ends
    };

    // The readers' wire steps. Each checks every driver result it gets and, on false (or no
    // value), says why in LastFault.
    // Opens Session on the stored port and makes the device of family Family named RomText its
    // current device.
    bool OpenDevice(std::string_view RomText, uint8_t Family, TDeviceSession& Session);
    // Opens Session on the stored port for the device named RomText without a search: the steps
    // select it by Match ROM, and a device that is not there reads as all ones.
    bool OpenKnownDevice(std::string_view RomText, TDeviceSession& Session);
    // Takes the device Rom on the caller's open session Handle as Session's device, with no
    // session and no search pass of its own (the steps select it by Match ROM); Session leaves
    // Handle open.
    bool AdoptDevice(int32_t Handle, const TRomArray& Rom, TDeviceSession& Session);
    // Recall E2: alarm bytes and configuration back from EEPROM into the scratchpad.
    bool RecallE2(TDeviceSession& Session);
    // Reset, Match ROM, Read Power Supply and one read slot: a parasite-powered sensor pulls it low.
    std::optional<TPowerMode> ReadPowerMode(TDeviceSession& Session);
    // Convert T (under strong pull-up when parasite-powered), then the wait for it, at most LimitMs.
    // FirstAskMs: when an externally powered sensor is first asked whether it is done (its known
    // conversion time, so that it is asked once); 0, at three quarters of LimitMs.
    bool Convert(TDeviceSession& Session, TPowerMode Power, uint32_t LimitMs, uint32_t FirstAskMs = 0);
    // Whether the last Convert or Copy Scratchpad of a parasite-powered sensor ran without a
    // strong pull-up, which the port does not offer.
    bool NoStrongPullup() const { return FNoStrongPullup; }
    // Read Scratchpad: the nine bytes into Scratchpad; Intact tells whether their CRC checks.
    bool ReadScratchpad(TDeviceSession& Session, TScratchpad& Scratchpad, bool& Intact);
    // Write Scratchpad of TH, TL and the configuration register.
    bool WriteScratchpad(TDeviceSession& Session, uint8_t Th, uint8_t Tl, uint8_t Configuration);
    // Copy Scratchpad to the EEPROM; a parasite-powered sensor writes it through the strong pull-up.
    bool CopyScratchpad(TDeviceSession& Session, TPowerMode Power);

    // Reset, Match ROM of the session's device and Command, then ReadCount bytes into Replies, as
    // one block; Before names the command in the fault.
    bool Select(TDeviceSession& Session, std::initializer_list<uint8_t> Command, const char* Before,
                uint8_t* Replies = nullptr, size_t ReadCount = 0);
    // Reset, Skip ROM and Command as one block: every device on the bus listens.
    bool SelectAll(int32_t Session, std::initializer_list<uint8_t> Command, const char* Before);

    bool Fail(TReadingCause Cause, std::string Detail);
    // Fail with the driver's own words after the call named What.
    bool FailFromDriver(TReadingCause Cause, const std::string& What, int32_t Result);

private:
    // Walks the search to the device named RomText: 1 found, 0 not on the bus, negative the
    // driver's error.
    int16_t SearchFor(int32_t Session, std::string_view RomText, uint8_t Family, void* State);
    // The block of Select and SelectAll: reset, then Address (Match ROM and a ROM, or Skip ROM),
    // Command and ReadCount bytes clocked out into Replies.
    bool SendSelected(int32_t Session, std::vector<uint8_t> Address, std::initializer_list<uint8_t> Command,
                      const char* Before, uint8_t* Replies, size_t ReadCount);
    // The read slot after Read Power Supply: 0 (Parasite) when a selected sensor pulls it low.
    std::optional<TPowerMode> PowerSupplySlot(int32_t Session);
    // Convert T to the selected devices (under strong pull-up when Power is Parasite), then the
    // wait for it, at most LimitMs.
    bool ConvertSelected(int32_t Session, TPowerMode Power, uint32_t LimitMs, uint32_t FirstAskMs = 0);
    // Waits for the conversion that the Convert T just sent started, at most LimitMs. Externally
    // powered: the done bit is polled, so the wait ends when the sensor is done. Parasite: the
    // strong pull-up (armed before Convert T) stays on for the whole LimitMs, then the line goes
    // back to normal and the done bit is read once. True when the sensor reports it done.
    bool WaitForConversion(int32_t Session, TPowerMode Power, uint32_t LimitMs, uint32_t FirstAskMs);
    // Arms the strong pull-up for the byte that follows; a port without one is noted, not failed.
    bool ArmStrongPullup(int32_t Session);
    static uint32_t Tick();
    static void Pause(uint32_t Ms);

    TBusFault FFault;
    bool FNoStrongPullup = false;
};

// What the arbiter's bus-wide conversion found.
struct TWholeBusConversion {
    // The tick count (ZULTickCount32) when the conversion ended, never 0; 0 when the port could
    // not be opened or the bus not converted.
    uint32_t ConvertedAt = 0;
    // The devices in alarm after it, by one Alarm Search in the conversion's session; empty when
    // none was asked for or the bus was not converted. A search that broke off keeps the devices
    // it met.
    std::vector<TRomArray> Alarms;
};

// [any thread] The arbiter's bus-wide conversion: OpenPort(Port), then ConvertAll (with the
// Alarm Search when SearchAlarms), on a TOneWireBase of its own.
TWholeBusConversion ConvertWholeBus(std::string_view Port, bool SearchAlarms = false);

// Whether a device of family code Family passes a search filter: Filter 0 passes every device,
// any other filter those equal to it in the low 7 bits (the top bit is ignored both ways).
constexpr bool FamilyPassesFilter(uint8_t Filter, uint8_t Family)
{
    return Filter == 0 || (Filter & 0x7F) == (Family & 0x7F);
}

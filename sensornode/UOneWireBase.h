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

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "OneWireFamilies.h"
#include "OneWireRomText.h"
#include "SensorNode_Types.h"
#include "ZULTick.h"

// Found devices in the order the search met them.
using TOneWireDevices = std::vector<TOneWireDevice>;

// Called in the search's session right after the pass that found Device, whose ROM is Rom; the
// callee may talk to it on Session (selecting it itself) before the walk goes on.
using TFoundDevice = std::function<void(int32_t Session, const TOneWireDevice& Device, const TRomArray& Rom)>;

// A millisecond tick count: 32 bits, wrapping.
using TTickSource = uint32_t (*)();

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
    // The same walk, with OnFound called for each device added.
    int32_t GetDevices(TOneWireDevices& Devices, uint8_t Family, const TFoundDevice& OnFound);

    // Makes the device named RomText (any letter case, at most 16 characters used) the current
    // device of State with one directed search pass on the caller's open session, so that a
    // following TMAccess selects it; false when it is not on the bus. Opens and ends no session.
    bool FindDevice(int32_t Session, std::string_view RomText, uint8_t Family, void* State);

protected:
    // The readers' wire sequence in a session of its own on the stored port: find the device of
    // family Family by RomText, Recall E2, Convert T under strong pull-up, wait 1000 ms, check the
    // done bit, Read Scratchpad under its CRC. True when Scratchpad holds an intact reading.
    bool ConvertAndReadScratchpad(std::string_view RomText, uint8_t Family, TScratchpad& Scratchpad);

    // The same sequence from Recall E2 on, in the caller's open session, on the device Rom that a
    // search of that session has just found: no second pass to find it again.
    bool ReadScratchpadOf(int32_t Session, const TRomArray& Rom, TScratchpad& Scratchpad);
};

// Whether a device of family code Family passes a search filter: Filter 0 passes every device,
// any other filter those equal to it in the low 7 bits (the top bit is ignored both ways).
constexpr bool FamilyPassesFilter(uint8_t Filter, uint8_t Family)
{
    return Filter == 0 || (Filter & 0x7F) == (Family & 0x7F);
}

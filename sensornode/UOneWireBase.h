// UOneWireBase: what the sensor plug-in does on the 1-Wire bus apart from reading a temperature:
// finding the TMEX port, listing the devices, positioning a search on one known device, writing a
// ROM as text and describing a family code.
//
// A TOneWireBase object lives for one search or one reading and is used by one thread only (the
// searching instance's thread or a reader thread). It holds no lock: the bus is held through the
// arbiter's grant. Every operation that starts a TMEX session ends it before it returns, on every
// path. While the driver binding is not loaded every operation fails at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "SensorNode_Types.h"

// A device's ROM in bus order, one byte per element, as TMRom delivers it: element 0 the family
// code, 1 to 6 the serial number, 7 the CRC.
using TRomArray = std::array<int16_t, 8>;

// Found devices in the order the search met them.
using TOneWireDevices = std::vector<TOneWireDevice>;

// The nine bytes Read Scratchpad returns, first byte first; byte 8 is the CRC-8 of bytes 0 to 7.
using TScratchpad = std::array<uint8_t, 9>;

// A millisecond tick count: 32 bits, wrapping.
using TTickSource = uint32_t (*)();

// The steady clock in milliseconds, truncated to 32 bits.
uint32_t SteadyTickCount();

class TOneWireBase {
public:
    // The default port, as OpenPort found it; every later session is started on it.
    int16_t PortNum = 0;
    int16_t PortType = 0;
    // Clock of the conversion wait; replaceable so that a wrap of the counter can be exercised.
    TTickSource TickSource = SteadyTickCount;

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

protected:
    // The readers' wire sequence in a session of its own on the stored port: find the device of
    // family Family by RomText, Recall E2, Convert T under strong pull-up, wait 1000 ms, check the
    // done bit, Read Scratchpad under its CRC. True when Scratchpad holds an intact reading.
    bool ConvertAndReadScratchpad(std::string_view RomText, uint8_t Family, TScratchpad& Scratchpad);
};

// The ROM id text: two upper-case hexadecimal digits per ROM byte, from element 7 down to 0
// (the CRC byte first, the family code last).
std::string RomToText(const TRomArray& Rom);

// The ROM a ROM id text names: exactly 16 hexadecimal digits, any letter case.
std::optional<TRomArray> TextToRom(std::string_view Text);

// Whether a device of family code Family passes a search filter: Filter 0 passes every device,
// any other filter those equal to it in the low 7 bits (the top bit is ignored both ways).
constexpr bool FamilyPassesFilter(uint8_t Filter, uint8_t Family)
{
    return Filter == 0 || (Filter & 0x7F) == (Family & 0x7F);
}

struct TFamilyDescription {
    uint8_t Family;
    const char* Description; // code page 1252, ™ is the byte 0x99
};

// The family description table, ascending by code.
std::span<const TFamilyDescription> FamilyDescriptions();

// The description of a family code in code page 1252; "Unknown 0x" and two upper-case
// hexadecimal digits for a code the table does not list.
std::string GetFamilyDescription(uint8_t Family);

// Decodes code page 1252 text to UTF-8 for display. Bytes the code page leaves undefined become
// U+FFFD.
std::string Cp1252ToUtf8(std::string_view Text);

// The text of a length-prefixed short string: a length byte, then at most Capacity characters.
std::string_view ShortStringText(const uint8_t* ShortString, size_t Capacity);

// The same for a short-string field such as TOneWireDevice::RomText or TOneWireConfig::DeviceID,
// whose capacity is its size less the length byte.
template <size_t N>
std::string_view ShortStringText(const uint8_t (&ShortString)[N])
{
    static_assert(N > 1);
    return ShortStringText(ShortString, N - 1);
}

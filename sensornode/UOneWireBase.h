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

// How a sensor draws its power, as it answers Read Power Supply.
enum class TPowerMode { External, Parasite };

// The upper bound of a conversion: a DS18B20's tCONV at a resolution of 9 to 12 bits (93.75,
// 187.5, 375, 750 ms), rounded up and one more tick, since a difference of two millisecond ticks
// may be up to one short of the time that passed; 1000 ms when the resolution is not known.
constexpr uint32_t ConversionLimitMs(int ResolutionBits)
{
    switch (ResolutionBits) {
    case 9: return 95;
    case 10: return 189;
    case 11: return 376;
    case 12: return 751;
    default: return 1000;
    }
}

// What a reading does beyond the plain sequence.
struct TReadOptions {
    // 9 to 12: the resolution written to the configuration register before the conversion,
    // when it differs; 0 leaves the sensor as it is. Families without the register ignore it.
    int Resolution = 0;
    // Copy a written configuration to the EEPROM too, so that it survives a power-up.
    bool ResolutionToEeprom = false;
    // A bus-wide Convert T has just been done for this reading: an externally powered sensor of a
    // family with the configuration register is then read without a conversion of its own.
    bool BusWideConversion = false;
};

// What a reading found out besides the temperature.
struct TReadReport {
    std::optional<TPowerMode> Power; // as the sensor answered, when asked
    int ResolutionBits = 0;          // the resolution converted at, when it was read back
    bool ResolutionIgnored = false;  // a resolution was written and did not stick
    bool FromBusWideConversion = false;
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
    // The same walk, with OnFound called for each device added.
    int32_t GetDevices(TOneWireDevices& Devices, uint8_t Family, const TFoundDevice& OnFound);

    // Makes the device named RomText (any letter case, at most 16 characters used) the current
    // device of State with one directed search pass on the caller's open session, so that a
    // following TMAccess selects it; false when it is not on the bus. Opens and ends no session.
    bool FindDevice(int32_t Session, std::string_view RomText, uint8_t Family, void* State);

    // A bus-wide conversion in a session of its own: reset, Skip ROM, Convert T, then the done
    // bit polled until every externally powered sensor is done, at most 1000 ms. No strong
    // pull-up: parasite-powered sensors are not powered for it and convert on their own later.
    // True when the bus answered and the conversion ended within the bound.
    bool ConvertAll();

    // Steps of the wire sequence on the caller's open session, each on the device of Rom.
    // Reset, Match ROM, Read Power Supply and one read slot: a parasite-powered sensor pulls it low.
    std::optional<TPowerMode> ReadPowerMode(int32_t Session, const TRomArray& Rom);
    // Waits for the conversion that the Convert T just sent started, at most LimitMs. Externally
    // powered: the done bit is polled, so the wait ends when the sensor is done. Parasite: the
    // strong pull-up (armed before Convert T) stays on for the whole LimitMs, then the line goes
    // back to normal and the done bit is read once. True when the sensor reports it done.
    bool WaitForConversion(int32_t Session, TPowerMode Power, uint32_t LimitMs);
    // Reset, Match ROM, Read Scratchpad: nine bytes under their CRC. True when intact.
    bool ReadScratchpad(int32_t Session, const TRomArray& Rom, TScratchpad& Scratchpad);

protected:
    // The readers' wire sequence in a session of its own on the stored port: find the device of
    // family Family by RomText, Recall E2, set the resolution if asked, read the power mode,
    // Convert T (under strong pull-up when parasite-powered), wait for it, Read Scratchpad under
    // its CRC. With a bus-wide conversion an externally powered DS18B20 is read without its own
    // Convert T, unless it still holds its power-on value. True when Scratchpad holds an intact
    // reading.
    bool ConvertAndReadScratchpad(std::string_view RomText, uint8_t Family, TScratchpad& Scratchpad,
                                  const TReadOptions& Options = {}, TReadReport* Report = nullptr);

    // The same sequence after the device is found, in the caller's open session, on the device
    // Rom of family Family that a search of that session has just found: no second pass.
    bool ReadScratchpadOf(int32_t Session, const TRomArray& Rom, uint8_t Family, TScratchpad& Scratchpad,
                          const TReadOptions& Options = {}, TReadReport* Report = nullptr);

private:
    // Writes Resolution to the configuration register if the scratchpad holds another, and reads
    // it back; the resolution the sensor then converts at, or 0 when the scratchpad cannot be read.
    int ApplyResolution(int32_t Session, const TRomArray& Rom, int Resolution, bool ToEeprom, TReadReport& Report);
    uint32_t Tick() const { return TickSource ? TickSource() : ZULTickCount32(); }
};

// Whether a device of family code Family passes a search filter: Filter 0 passes every device,
// any other filter those equal to it in the low 7 bits (the top bit is ignored both ways).
constexpr bool FamilyPassesFilter(uint8_t Filter, uint8_t Family)
{
    return Filter == 0 || (Filter & 0x7F) == (Family & 0x7F);
}

// The 1-Wire family table: the one place that says what a family is called, whether the sensor
// plug-in reads it, how its scratchpad becomes a temperature, and which host variables a reading
// feeds. One row per family, as in the Linux kernel's w1_therm family table; the conversions are
// small pure functions. Plain data and functions: neither the driver nor Qt, so that the bus
// access, the pages and build-time tools share it.
//
// Its other views: TFamilyDescription and FamilyDescriptions() (every family's name),
// TSupportedFamily and SupportedFamilies() (SupportedFamilies.h, what the page and device
// detection take), and the readers TOneWireF10 and TOneWireF28 (UOneWireF10.h, UOneWireF28.h),
// which read through their family's row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The nine bytes Read Scratchpad returns, first byte first; byte 8 is the CRC-8 of bytes 0 to 7.
using TScratchpad = std::array<uint8_t, 9>;

// Degrees Celsius from an intact scratchpad. Pure.
using TScratchpadConversion = float (*)(const TScratchpad& Scratchpad);

// What an intact scratchpad (its CRC checks) holds.
enum class TScratchpadVerdict : uint8_t {
    Reading,  // a temperature
    PowerOn,  // the register still holds the power-on 85 degC: maybe no conversion ran
    Invalid,  // a value no conversion gives
};
using TScratchpadCheck = TScratchpadVerdict (*)(const TScratchpad& Scratchpad);

// One host variable a family can feed.
struct TVariableSlot {
    const char* Caption; // the slot row's label on the configuration page
    uint8_t VarType;     // the host variable type the slot accepts (2: the float a reading stores)
    const char* Unit = ""; // the unit of the values, UTF-8 ("\xC2\xB0" "C"); "" for none
};

// Room for the slots of one family, of which the first SlotCount are defined.
constexpr size_t kMaxVariableSlots = 10;
using TVariableSlots = std::array<TVariableSlot, kMaxVariableSlots>;

struct TOneWireFamily {
    uint8_t Family;          // the family code: ROM byte 0, the last two digits of a ROM id text
    const char* Description; // what the family is called, in code page 1252 (™ is the byte 0x99)
    // How the scratchpad of a family the plug-in reads becomes degrees Celsius; null for a family
    // it does not read.
    TScratchpadConversion Temperature = nullptr;
    // Whether an intact scratchpad holds a reading; set with Temperature.
    TScratchpadCheck Check = nullptr;
    uint8_t SlotCount = 0;               // the host variables a reading feeds: usable slots
    const TVariableSlots* Slots = nullptr; // null when SlotCount is 0
    // The resolution is set in the configuration register (scratchpad byte 4, DS18B20): such a
    // family takes the Resolution setting and may be read from a bus-wide conversion. A DS18S20
    // converts on its own, since its extended resolution comes from its own conversion's counter.
    bool AdjustableResolution = false;

    // Whether the sensor plug-in reads devices of this family.
    constexpr bool Readable() const { return Temperature != nullptr; }

    // The usable slots; empty for a family that is not read.
    constexpr std::span<const TVariableSlot> VariableSlots() const
    {
        if (!Slots) return {};
        return {Slots->data(), SlotCount};
    }

    // The device name the family is known by: the last of the device names its description
    // starts with, without parentheses ("(DS1920), DS1820, DS18S20 Temperature with alarm trips"
    // gives "DS18S20"). Empty for a row without a description.
    constexpr std::string_view Model() const
    {
        if (!Description) return {};
        std::string_view rest = Description;
        std::string_view name;
        for (;;) {
            const size_t end = rest.find(' ');
            name = rest.substr(0, end);
            const bool more = name.ends_with(',');
            if (more) name.remove_suffix(1);
            if (!more || end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        if (name.size() >= 2 && name.front() == '(' && name.back() == ')') name = name.substr(1, name.size() - 2);
        return name;
    }
};

// Every family the system has a name for, ascending by code.
std::span<const TOneWireFamily> OneWireFamilies();

// The row of a family code, or null for a code the table does not list.
const TOneWireFamily* FindOneWireFamily(uint8_t Family);

// The row of a family the plug-in reads. Throws std::invalid_argument for any other code.
const TOneWireFamily& ReadableFamily(uint8_t Family);

// The family description table: the same rows, read for their Family and Description.
using TFamilyDescription = TOneWireFamily;
std::span<const TFamilyDescription> FamilyDescriptions();

// The description of a family code in code page 1252; "Unknown 0x" and two upper-case
// hexadecimal digits for a code the table does not list.
std::string GetFamilyDescription(uint8_t Family);

// Decodes code page 1252 text to UTF-8 for display. Bytes the code page leaves undefined become
// U+FFFD.
std::string Cp1252ToUtf8(std::string_view Text);

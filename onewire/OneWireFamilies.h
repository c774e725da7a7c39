// The 1-Wire family table: the one place that says what a family is. A row holds everything the
// system knows of a family: its name and models, whether the sensor plug-in reads it, how its
// scratchpad becomes a temperature, its power-on register and the bytes no conversion gives, its
// conversion time, how its resolution is set and read back, and which host variables a reading
// feeds. One row per family, as in the Linux kernel's w1_therm family table; the conversions are
// small pure functions. Plain data and functions: neither the driver nor Qt, so that the bus
// access, the pages and build-time tools share it. How a thermometer family is added: the steps
// at the top of the table in OneWireFamilies.cpp (and docs/onewire.md).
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
    Fault,    // the part reports a fault of what it measures (a thermocouple's open circuit)
};

// Scratchpad bytes a family's rule names: a value for each byte it names, kAnyByte for the others.
// A pattern that is not Defined matches no scratchpad.
inline constexpr int16_t kAnyByte = -1;
struct TScratchpadPattern {
    std::array<int16_t, 9> Bytes{kAnyByte, kAnyByte, kAnyByte, kAnyByte, kAnyByte,
                                 kAnyByte, kAnyByte, kAnyByte, kAnyByte};
    bool Defined = false;

    constexpr bool Matches(const TScratchpad& Scratchpad) const
    {
        if (!Defined) return false;
        for (size_t i = 0; i < Bytes.size(); ++i)
            if (Bytes[i] != kAnyByte && Bytes[i] != Scratchpad[i]) return false;
        return true;
    }
};
constexpr TScratchpadPattern ScratchpadBytes(std::array<int16_t, 9> Bytes) { return {Bytes, true}; }

// A resolution set in a configuration register of the scratchpad: the register byte, the bits
// that hold the resolution (R1 R0 on a DS18B20), the value of the register's other bits as they
// read, and the conversion's upper bound at each resolution from MinBits up.
struct TResolutionRegister {
    uint8_t Byte;      // the register's scratchpad byte; Write Scratchpad writes it after TH and TL
    uint8_t Mask;      // the resolution bits
    uint8_t Shift;     // the lowest resolution bit
    uint8_t OtherBits; // the register's other bits, written as they read
    int MinBits;
    int MaxBits;
    // tCONV at MinBits, MinBits + 1, ... rounded up and one more tick, since a difference of two
    // millisecond ticks may be up to one short of the time that passed.
    std::array<uint16_t, 4> ConversionMs;
    // Whether the part whose scratchpad this is has the register, for a family code shared by
    // parts with and without one (0x3B: a MAX31850 has none); null: every part has it.
    bool (*HeldBy)(const TScratchpad& Scratchpad) = nullptr;

    constexpr bool Takes(int Bits) const { return Bits >= MinBits && Bits <= MaxBits; }
    // The register that sets Bits.
    constexpr uint8_t Configuration(int Bits) const
    {
        return static_cast<uint8_t>(((Bits - MinBits) << Shift) | OtherBits);
    }
    // Whether the scratchpad's register holds the resolution Bits.
    constexpr bool Holds(const TScratchpad& Scratchpad, int Bits) const
    {
        return (Scratchpad[Byte] & Mask) == (Configuration(Bits) & Mask);
    }
    // The resolution the scratchpad's register holds; 0 for a part without the register.
    constexpr int Bits(const TScratchpad& Scratchpad) const
    {
        if (HeldBy && !HeldBy(Scratchpad)) return 0;
        return ((Scratchpad[Byte] & Mask) >> Shift) + MinBits;
    }
};

// The value of a slot other than the temperature, from an intact scratchpad of a good reading;
// false when the device gives none (a DS1825 has no cold junction). Pure.
using TSlotConversion = bool (*)(const TScratchpad& Scratchpad, float& Value);

// One host variable a family can feed.
struct TVariableSlot {
    const char* Caption; // the slot row's label on the configuration page
    uint8_t VarType;     // the host variable type the slot accepts (2: the float a reading stores)
    const char* Unit = ""; // the unit of the values, UTF-8 ("\xC2\xB0" "C"); "" for none
    // How the slot's value comes from the scratchpad; null: the reading's temperature.
    TSlotConversion Value = nullptr;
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
    // The register after power-on (85 degC on the thermometers): a conversion may not have run.
    TScratchpadPattern PowerOn{};
    // Bytes no conversion gives: the register of a part that never converted properly.
    TScratchpadPattern NoConversion{};
    uint8_t SlotCount = 0;               // the host variables a reading feeds: usable slots
    const TVariableSlots* Slots = nullptr; // null when SlotCount is 0
    // The conversion's upper bound when its resolution is not known.
    uint16_t ConversionMs = 1000;
    // How the resolution is set and read back; null for a family of one resolution. Such a family
    // takes the Resolution setting and may be read from a bus-wide conversion. A DS18S20 has none
    // and converts on its own, since its extended resolution comes from its own conversion's counter.
    const TResolutionRegister* Resolution = nullptr;
    // The fault an intact scratchpad reports ("thermocouple open circuit"), null for none; null
    // for a family that reports no faults.
    const char* (*Fault)(const TScratchpad& Scratchpad) = nullptr;
    // The model of the device whose scratchpad this is, for a family code several parts share
    // (0x3B: DS1825 or MAX31850); null when Model() names every device of the family.
    const char* (*Part)(const TScratchpad& Scratchpad) = nullptr;
    // The datasheet's accuracy in +-degC from -10 to +85 degC; 0 where the table gives none.
    float Accuracy = 0;
    // Whether the part whose scratchpad this is keeps the alarm thresholds TH and TL in bytes 2
    // and 3 (two's complement whole degrees, kept in its EEPROM, and what its Alarm Search
    // answers by); null for a family without them.
    bool (*AlarmBytes)(const TScratchpad& Scratchpad) = nullptr;

    constexpr bool HoldsAlarms(const TScratchpad& Scratchpad) const { return AlarmBytes && AlarmBytes(Scratchpad); }

    // Whether an intact scratchpad holds a reading.
    constexpr TScratchpadVerdict Check(const TScratchpad& Scratchpad) const
    {
        if (Fault && Fault(Scratchpad)) return TScratchpadVerdict::Fault;
        if (PowerOn.Matches(Scratchpad)) return TScratchpadVerdict::PowerOn;
        if (NoConversion.Matches(Scratchpad)) return TScratchpadVerdict::Invalid;
        return TScratchpadVerdict::Reading;
    }

    // The conversion's upper bound at a resolution of Bits; ConversionMs for a resolution the
    // family does not set (0: not known).
    constexpr uint32_t ConversionLimitMs(int Bits) const
    {
        if (!Resolution || !Resolution->Takes(Bits)) return ConversionMs;
        return Resolution->ConversionMs[static_cast<size_t>(Bits - Resolution->MinBits)];
    }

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

    // The model of the device whose intact scratchpad this is: its Part, or else Model().
    constexpr std::string_view Model(const TScratchpad& Scratchpad) const
    {
        return Part ? std::string_view(Part(Scratchpad)) : Model();
    }
};

// Every family the system has a name for, ascending by code.
std::span<const TOneWireFamily> OneWireFamilies();

// The row of a family code, or null for a code the table does not list.
const TOneWireFamily* FindOneWireFamily(uint8_t Family);

// The row of a family the plug-in reads. Throws std::invalid_argument for any other code.
const TOneWireFamily& ReadableFamily(uint8_t Family);

// The upper bound of a conversion of every read family at once, when no resolution is known:
// what a bus-wide Convert T waits at most.
uint32_t LongestConversionMs();

// The family description table: the same rows, read for their Family and Description.
using TFamilyDescription = TOneWireFamily;
std::span<const TFamilyDescription> FamilyDescriptions();

// The description of a family code in code page 1252; "Unknown 0x" and two upper-case
// hexadecimal digits for a code the table does not list.
std::string GetFamilyDescription(uint8_t Family);

// The device names a family's description gives, without the parenthesised ones (iButton forms),
// the name it is known by (Model) first: "DS18S20, DS1820" for family 0x10.
std::string FamilyModels(const TOneWireFamily& Row);

// The models of the families the plug-in reads, by Model, in the table's order, the last two
// joined by Conjunction: "DS18S20 and DS18B20".
std::string ReadFamilyModels(std::string_view Conjunction);

// Decodes code page 1252 text to UTF-8 for display. Bytes the code page leaves undefined become
// U+FFFD.
std::string Cp1252ToUtf8(std::string_view Text);

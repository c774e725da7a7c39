#include "OneWireFamilies.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "OneWireRomText.h"
#include "ZULTypes.h"

namespace {

// DS18S20, DS1820: the 9-bit register of byte 0 and bit 0 of byte 1 (half degrees), with the
// extended resolution of byte 6 COUNT_REMAIN and byte 7 COUNT_PER_C.
float DS18S20Temperature(const TScratchpad& Scratchpad)
{
    // Byte 1 holds nothing but sign bits.
    int raw = Scratchpad[0];
    if (Scratchpad[1] & 0x01) raw -= 0x100;
    // The register without its half-degree bit, rounded towards minus infinity.
    const int tempRead = raw >> 1;
    const int countRemain = Scratchpad[6];
    const int countPerC = Scratchpad[7];
    if (countPerC == 0) return static_cast<float>(tempRead);
    const double value =
        static_cast<double>(countPerC - countRemain) / countPerC + (tempRead - 0.25);
    return static_cast<float>(value);
}

// DS18B20: the 12-bit two's-complement register of byte 0 and the low five bits of byte 1, in
// 1/16 degree.
float DS18B20Temperature(const TScratchpad& Scratchpad)
{
    int raw = Scratchpad[0] | ((Scratchpad[1] & 0x0F) << 8);
    // Bit 4 of byte 1 is the sign; the chip repeats it in bits 12 to 15.
    if (Scratchpad[1] & 0x10) raw -= 0x1000;
    return static_cast<float>(raw) / 16.0f;
}

// 0x3B is two kinds of part, told apart by the configuration register (scratchpad byte 4): the
// DS1825's reads 0 in bit 7 (bit 7 0, R1 R0, bit 4 1, AD3..AD0: DS1825 datasheet, Configuration
// Register), the MAX31850/MAX31851's reads 1 in bits 7 to 4 ("reserved ... they return a 1 when
// read", AD3..AD0 below: MAX31850/MAX31851 datasheet, Configuration Register).
constexpr bool IsMAX31850(const TScratchpad& Scratchpad) { return (Scratchpad[4] & 0x80) != 0; }

// MAX31850: the cold-junction-compensated thermocouple temperature, 14-bit two's complement in
// bits 15 to 2 of bytes 1 and 0, in 0.25 degC; bit 0 of byte 0 is the fault flag.
float MAX31850Temperature(const TScratchpad& Scratchpad)
{
    const auto raw = static_cast<int16_t>(Scratchpad[0] | (Scratchpad[1] << 8));
    return static_cast<float>(raw >> 2) * 0.25f;
}

// 0x3B: the DS1825 converts as the DS18B20, the MAX31850 its thermocouple.
float Family3BTemperature(const TScratchpad& Scratchpad)
{
    return IsMAX31850(Scratchpad) ? MAX31850Temperature(Scratchpad) : DS18B20Temperature(Scratchpad);
}

// MAX31850: the internal (cold-junction) temperature, 12-bit two's complement in bits 15 to 4 of
// bytes 3 and 2, in 1/16 degC. A DS1825 has none.
bool MAX31850ColdJunction(const TScratchpad& Scratchpad, float& Value)
{
    if (!IsMAX31850(Scratchpad)) return false;
    const auto raw = static_cast<int16_t>(Scratchpad[2] | (Scratchpad[3] << 8));
    Value = static_cast<float>(raw >> 4) / 16.0f;
    return true;
}

// MAX31850: byte 2 bits 0 to 2 say what is wrong with the thermocouple (open circuit, short to
// GND, short to VDD); bit 0 of byte 0 sets whenever one of them does.
const char* MAX31850Fault(const TScratchpad& Scratchpad)
{
    if (!IsMAX31850(Scratchpad)) return nullptr;
    if (Scratchpad[2] & 0x01) return "thermocouple open circuit";
    if (Scratchpad[2] & 0x02) return "thermocouple shorted to GND";
    if (Scratchpad[2] & 0x04) return "thermocouple shorted to VDD";
    if (Scratchpad[0] & 0x01) return "thermocouple fault";
    return nullptr;
}

const char* Family3BPart(const TScratchpad& Scratchpad) { return IsMAX31850(Scratchpad) ? "MAX31850" : "DS1825"; }

// A temperature reading feeds one float variable, in degrees Celsius.
constexpr TVariableSlots kTemperatureSlots = {{{"Temperatur", VAR_TYPE_FLOAT, "\xC2\xB0" "C"}}};

// A thermocouple converter feeds its cold junction too, for a variable of the user's choice.
constexpr TVariableSlots kThermocoupleSlots = {{{"Temperatur", VAR_TYPE_FLOAT, "\xC2\xB0" "C"},
                                                {"Vergleichsstelle", VAR_TYPE_FLOAT, "\xC2\xB0" "C", MAX31850ColdJunction}}};

// DS18B20, DS1822: 50 05 in the register, reserved bytes 5 and 7 FF and 10 (byte 6 differs
// between parts).
constexpr TScratchpadPattern kDS18B20PowerOn =
    ScratchpadBytes({0x50, 0x05, kAnyByte, kAnyByte, kAnyByte, 0xFF, kAnyByte, 0x10, kAnyByte});
// Parts whose datasheet names only the register's power-on 50 05 (DS1825, DS28EA00). A MAX31850
// with 85.00 degC on its thermocouple reads the same; the second conversion confirms it.
constexpr TScratchpadPattern kRegisterPowerOn =
    ScratchpadBytes({0x50, 0x05, kAnyByte, kAnyByte, kAnyByte, kAnyByte, kAnyByte, kAnyByte, kAnyByte});
// 07 FF, 127.94 degC, lies above the 125 degC a conversion can give: the register of a part that
// never converted properly (seen on clones and on a brown-out).
constexpr TScratchpadPattern kDS18B20NoConversion =
    ScratchpadBytes({0xFF, 0x07, kAnyByte, kAnyByte, kAnyByte, kAnyByte, kAnyByte, kAnyByte, kAnyByte});

// DS18B20: R1 R0 in bits 6 and 5 of the configuration register (byte 4), the other bits read 0
// (bit 7) and 1 (bits 4 to 0); 9 to 12 bits in 93.75, 187.5, 375 and 750 ms.
constexpr TResolutionRegister kDS18B20Resolution = {
    .Byte = 4, .Mask = 0x60, .Shift = 5, .OtherBits = 0x1F, .MinBits = 9, .MaxBits = 12,
    .ConversionMs = {95, 189, 376, 751}};

// DS1825: the DS18B20's register (its address pins in bits 3 to 0 ignore writes); a MAX31850 of
// the same family code has none.
constexpr bool IsDS1825(const TScratchpad& Scratchpad) { return !IsMAX31850(Scratchpad); }
constexpr TResolutionRegister kDS1825Resolution = {
    .Byte = 4, .Mask = 0x60, .Shift = 5, .OtherBits = 0x1F, .MinBits = 9, .MaxBits = 12,
    .ConversionMs = {95, 189, 376, 751}, .HeldBy = IsDS1825};

// TH and TL in bytes 2 and 3: every thermometer part but the MAX31850, whose bytes 2 and 3 are
// its cold junction.
constexpr bool EveryPart(const TScratchpad&) { return true; }

// The table, ascending by code. The texts are code page 1252; "\x99" is the trademark sign.
//
// Adding a thermometer family the plug-in reads (docs/onewire.md tells the same):
//  1. its row here: Temperature (a pure conversion of the scratchpad, beside the others above),
//     PowerOn and NoConversion (from the datasheet), Slots (a TSlotConversion for each slot after
//     the temperature), ConversionMs, Resolution when the configuration register sets it (a
//     TResolutionRegister such as kDS18B20Resolution), Fault when the part reports faults, Part
//     when one code names several parts, Accuracy, and AlarmBytes when the part keeps TH and TL
//     in bytes 2 and 3; the datasheet of a rule in a comment;
//  2. its simulated model: a row of the simulator's family table (tmex/sim/SimDevice.cpp) with
//     its kind, in tmex/sim/SimThermometer.cpp whatever its scratchpad does differently, and its
//     family and properties in docs/bus-description.md;
//  3. tests: its row in the tables of onewire/tests/test_families.cpp, its scratchpads and values
//     in the conversion tables of onewire/tests/test_reader_conversion.cpp (the reader thread and
//     the road test read every read family of this table by themselves);
//  4. the documents that name the read families (README.md, docs/sensornode.md, docs/tmexctl.md).
// Nothing else changes: the readers, the page, device detection, tmexctl and the keys file
// (SensorNode.keys, written by tools/family-keys) take their families from this table.
constexpr TOneWireFamily kFamilies[] = {
    {0x01, "(DS1990A), (DS1990R), DS2401 1-Wire net address (serial number) only"},
    {0x02, "(DS1991), DS1425 Multikey iButton, 1152-bit secure memory"},
    {0x04, "(DS1994), DS2404 4k NV RAM memory and clock, timer, alarms"},
    {0x05, "DS2405 Single addressable switch"},
    {0x06, "(DS1993) 4k NV RAM memory"},
    {0x08, "(DS1992) 1k NV RAM memory"},
    {0x09, "(DS1982), DS2502 1k EPROM memory"},
    {0x0A, "(DS1995) 16k NV RAM memory"},
    {0x0B, "(DS1985), DS2505 16k EPROM memory"},
    {0x0C, "(DS1996), (DS1996x2), (DS1996x4) 64k to 256k NV RAM memory"},
    {0x0F, "(DS1986), DS2506 64k EPROM memory"},
    {.Family = 0x10,
     .Description = "(DS1920), DS1820, DS18S20 Temperature with alarm trips",
     .Temperature = DS18S20Temperature,
     // AA 00 in the register, the reserved bytes FF, COUNT_REMAIN 0x0C and COUNT_PER_C 0x10. A
     // real 85 degC conversion gives the same bytes, so only a second conversion tells them apart.
     .PowerOn = ScratchpadBytes({0xAA, 0x00, kAnyByte, kAnyByte, 0xFF, 0xFF, 0x0C, 0x10, kAnyByte}),
     .SlotCount = 1,
     .Slots = &kTemperatureSlots,
     .ConversionMs = 751, // 750 ms: one resolution, 9 bits and the counter
     .Accuracy = 0.5f,
     .AlarmBytes = EveryPart},
    {0x12, "DS2406, DS2407 1k EPROM memory, two channel addressable switch"},
    {0x14, "(DS1971), DS2430A 256-bit EEPROM memory and 64-bit OTP register"},
    {0x18, "(DS1963S) 4k NV RAM memory and SHA-1 engine"},
    {0x1A, "(DS1963L) 4k NV RAM memory with write cycle counters"},
    {0x1C, "(DS28E04-100) 4096-Bit Addressable 1-Wire EEPROM with PIO"},
    {0x1D, "DS2423 4k NV RAM memory with external counters"},
    {0x1F, "DS2409 2 channel addressable coupler for sub-netting"},
    {0x20, "DS2450 4 channel A/D"},
    {0x21, "(DS1921), (DS1921H), (DS1921Z) Thermochron" "\x99" " temperature logger"},
    {.Family = 0x22,
     .Description = "DS1822 Econotemperature",
     .Temperature = DS18B20Temperature,
     .PowerOn = kDS18B20PowerOn,
     .NoConversion = kDS18B20NoConversion,
     .SlotCount = 1,
     .Slots = &kTemperatureSlots,
     .Resolution = &kDS18B20Resolution,
     .Accuracy = 2.0f,
     .AlarmBytes = EveryPart},
    {0x23, "(DS1973), DS2433 4k EEPROM memory"},
    {0x24, "(DS1904), DS2415 Real-time clock (RTC)"},
    {0x26, "DS2438 Temperature, A/D"},
    {0x27, "DS2417 RTC with interrupt"},
    {.Family = 0x28,
     .Description = "DS18B20 Adjustable resolution temperature",
     .Temperature = DS18B20Temperature,
     .PowerOn = kDS18B20PowerOn,
     .NoConversion = kDS18B20NoConversion,
     .SlotCount = 1,
     .Slots = &kTemperatureSlots,
     .Resolution = &kDS18B20Resolution,
     .Accuracy = 0.5f,
     .AlarmBytes = EveryPart},
    {0x29, "DS2408 8-Channel Addressable Switch"},
    {0x2C, "DS2890 Single channel digital potentiometer"},
    {0x2D, "DS2431 1024-Bit 1-Wire EEPROM"},
    {0x30, "DS2760 Temperature, current, A/D"},
    {0x33, "(DS1961S), DS2432 1k EEPROM memory with SHA-1 engine"},
    {0x37, "(DS1977) Password-Protected 32kB EEPROM"},
    {0x3A, "(DS2413) Dual Channel Addressable Switch"},
    // The DS1825 is a DS18B20 with four address pins in its configuration register (which keeps
    // them whatever is written); the MAX31850/MAX31851 converts a thermocouple in at most 100 ms,
    // its faults in the scratchpad, and has no resolution to set (no Write Scratchpad). Accuracy: the MAX31850's +-2 degC (K type, -200 to
    // +700 degC), the worse of the two.
    {.Family = 0x3B,
     .Description = "DS1825, MAX31851, MAX31850 Temperature with address pins, thermocouple converter",
     .Temperature = Family3BTemperature,
     .PowerOn = kRegisterPowerOn,
     .NoConversion = kDS18B20NoConversion,
     .SlotCount = 2,
     .Slots = &kThermocoupleSlots,
     .Resolution = &kDS1825Resolution,
     .Fault = MAX31850Fault,
     .Part = Family3BPart,
     .Accuracy = 2.0f,
     .AlarmBytes = IsDS1825},
    {0x41, "(DS1922L), (DS1922T), (DS1923) High-Density Thermochron and Hygrochron (temperature and humidity) loggers."},
    // DS28EA00: the DS18B20's scratchpad and resolution; its PIO and chain functions are not read.
    {.Family = 0x42,
     .Description = "DS28EA00 Programmable resolution temperature with sequence detect and PIO",
     .Temperature = DS18B20Temperature,
     .PowerOn = kRegisterPowerOn,
     .NoConversion = kDS18B20NoConversion,
     .SlotCount = 1,
     .Slots = &kTemperatureSlots,
     .Resolution = &kDS18B20Resolution,
     .Accuracy = 0.5f,
     .AlarmBytes = EveryPart},
    {0x91, "(DS1981) 512-bit EPROM memory (Uniqueware only)"},
    {0x96, "(DS1955) Java" "\x99" "-powered cryptographic iButton (64kB ROM, 6kB NV RAM)"},
};

// Each code once and in order, since a lookup takes the first row of a code; a read family has
// the slots its reading feeds, and only a read family has slots.
constexpr bool WellFormed()
{
    for (size_t i = 0; i < std::size(kFamilies); ++i) {
        const TOneWireFamily& row = kFamilies[i];
        if (i > 0 && kFamilies[i - 1].Family >= row.Family) return false;
        if (!row.Description) return false;
        if (row.Readable() != (row.SlotCount > 0)) return false;
        if (row.Readable() != row.PowerOn.Defined) return false;
        if (!row.Readable() && (row.NoConversion.Defined || row.Resolution || row.Fault || row.Part)) return false;
        // The first slot is the reading's temperature.
        if (row.SlotCount > 0 && (*row.Slots)[0].Value) return false;
        if ((row.Slots != nullptr) != (row.SlotCount > 0) || row.SlotCount > kMaxVariableSlots) return false;
    }
    return true;
}
static_assert(WellFormed());

// Code page 1252 at 0x80..0x9F; 0 marks the five bytes it leaves undefined. Every other byte is
// the Latin-1 code point of the same value.
constexpr char32_t Cp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::span<const TOneWireFamily> OneWireFamilies() { return kFamilies; }

const TOneWireFamily* FindOneWireFamily(uint8_t Family)
{
    for (const TOneWireFamily& row : kFamilies)
        if (row.Family == Family) return &row;
    return nullptr;
}

const TOneWireFamily& ReadableFamily(uint8_t Family)
{
    const TOneWireFamily* row = FindOneWireFamily(Family);
    if (!row || !row->Readable())
        throw std::invalid_argument("the sensor plug-in does not read family 0x" + RomByteText(Family));
    return *row;
}

uint32_t LongestConversionMs()
{
    uint32_t longest = 0;
    for (const TOneWireFamily& row : kFamilies)
        if (row.Readable()) longest = std::max(longest, row.ConversionLimitMs(0));
    return longest;
}

std::span<const TFamilyDescription> FamilyDescriptions() { return kFamilies; }

std::string FamilyModels(const TOneWireFamily& Row)
{
    // The names lead the description, each but the last followed by a comma.
    std::string models(Row.Model());
    std::string_view rest = Row.Description ? Row.Description : "";
    for (bool more = true; more && !rest.empty();) {
        const size_t end = rest.find(' ');
        std::string_view name = rest.substr(0, end);
        more = name.ends_with(',');
        if (more) name.remove_suffix(1);
        if (!name.starts_with('(') && name != Row.Model()) models += ", " + std::string(name);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return models;
}

std::string ReadFamilyModels(std::string_view Conjunction)
{
    std::vector<std::string_view> models;
    for (const TOneWireFamily& row : kFamilies)
        if (row.Readable()) models.push_back(row.Model());
    std::string text;
    for (size_t i = 0; i < models.size(); ++i) {
        if (i > 0) text += i + 1 == models.size() ? " " + std::string(Conjunction) + " " : std::string(", ");
        text += models[i];
    }
    return text;
}

std::string GetFamilyDescription(uint8_t Family)
{
    if (const TOneWireFamily* row = FindOneWireFamily(Family)) return row->Description;
    return "Unknown 0x" + RomByteText(Family);
}

std::string Cp1252ToUtf8(std::string_view Text)
{
    std::string out;
    out.reserve(Text.size() + 8);
    for (const char ch : Text) {
        const auto byte = static_cast<unsigned char>(ch);
        char32_t c = byte;
        if (byte >= 0x80 && byte < 0xA0) c = Cp1252High[byte - 0x80] ? Cp1252High[byte - 0x80] : 0xFFFD;
        AppendUtf8(out, c);
    }
    return out;
}

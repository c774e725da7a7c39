// The families whose devices the sensor plug-in reads, with the host variables each one feeds.
// Kept as data: the configuration page labels its slot rows from it and device detection takes
// only devices whose family it lists.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// One host variable a family can feed.
struct TVariableSlot {
    const char* Caption; // the slot row's label on the configuration page
    uint8_t VarType;     // the host variable type the slot accepts (2: the float a reading stores)
};

// Room for the slots of one family, of which the first SlotCount are defined.
constexpr size_t kMaxVariableSlots = 10;
using TVariableSlots = std::array<TVariableSlot, kMaxVariableSlots>;

struct TSupportedFamily {
    uint8_t Family;             // family code
    uint8_t SlotCount;          // usable slots
    const TVariableSlots* Slots; // null when SlotCount is 0
};

// The table, in its fixed order: DS18S20/DS1820 (0x10), DS18B20 (0x28), and an empty row with
// family 0x00 that has no slots.
std::span<const TSupportedFamily> SupportedFamilies();

// The row whose Family equals `family`, or null.
const TSupportedFamily* FindSupportedFamily(uint8_t family);

// Whether device detection takes a device of this family: any family of the table, the 0x00 of
// the empty row included.
inline bool IsSupportedFamily(uint8_t family) { return FindSupportedFamily(family) != nullptr; }

// The number of usable slots of a family; 0 for a family outside the table.
uint8_t FamilySlotCount(uint8_t family);

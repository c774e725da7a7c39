// The families whose devices the sensor plug-in supports, with the host variables each one feeds:
// the configuration page labels its slot rows from it and device detection takes only devices
// whose family it lists. A view of the family table (OneWireFamilies.h): its read families, in
// the table's order, and then an empty row.
#pragma once

#include <cstdint>
#include <span>

#include "OneWireFamilies.h"

// A row of the view: the family table's row of a read family, or the empty row.
using TSupportedFamily = TOneWireFamily;

// The rows in their fixed order: DS18S20/DS1820 (0x10), DS18B20 (0x28), and an empty row with
// family 0x00 that has no slots.
std::span<const TSupportedFamily> SupportedFamilies();

// The row whose Family equals `family`, or null.
const TSupportedFamily* FindSupportedFamily(uint8_t family);

// Whether device detection takes a device of this family: any family of the view, the 0x00 of
// the empty row included.
inline bool IsSupportedFamily(uint8_t family) { return FindSupportedFamily(family) != nullptr; }

// The usable slots of a family; none for a family outside the view.
std::span<const TVariableSlot> FamilySlots(uint8_t family);

// The number of usable slots of a family; 0 for a family outside the view.
uint8_t FamilySlotCount(uint8_t family);

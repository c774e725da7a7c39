#include "SupportedFamilies.h"

#include <vector>

std::span<const TSupportedFamily> SupportedFamilies()
{
    static const std::vector<TSupportedFamily> rows = [] {
        std::vector<TSupportedFamily> view;
        for (const TOneWireFamily& row : OneWireFamilies())
            if (row.Readable()) view.push_back(row);
        // The empty row: family 0x00, neither a name nor slots. Detection takes a device whose
        // ROM names family 0x00 all the same.
        view.push_back(TSupportedFamily{0x00, nullptr});
        return view;
    }();
    return rows;
}

const TSupportedFamily* FindSupportedFamily(uint8_t family)
{
    for (const TSupportedFamily& row : SupportedFamilies())
        if (row.Family == family) return &row;
    return nullptr;
}

std::span<const TVariableSlot> FamilySlots(uint8_t family)
{
    const TSupportedFamily* row = FindSupportedFamily(family);
    return row ? row->VariableSlots() : std::span<const TVariableSlot>{};
}

uint8_t FamilySlotCount(uint8_t family) { return static_cast<uint8_t>(FamilySlots(family).size()); }

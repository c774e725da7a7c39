#include "SupportedFamilies.h"

#include "ZULTypes.h"

namespace {

constexpr TVariableSlots kTemperatureSlots = {{{"Temperatur", VAR_TYPE_FLOAT}}};

constexpr TSupportedFamily kSupportedFamilies[] = {
    {0x10, 1, &kTemperatureSlots},
    {0x28, 1, &kTemperatureSlots},
    {0x00, 0, nullptr},
};

} // namespace

std::span<const TSupportedFamily> SupportedFamilies() { return kSupportedFamilies; }

const TSupportedFamily* FindSupportedFamily(uint8_t family)
{
    for (const TSupportedFamily& row : kSupportedFamilies)
        if (row.Family == family) return &row;
    return nullptr;
}

uint8_t FamilySlotCount(uint8_t family)
{
    const TSupportedFamily* row = FindSupportedFamily(family);
    return row ? row->SlotCount : 0;
}

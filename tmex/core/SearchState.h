// The search position kept in the caller's TMEX state buffer (AN187 search state). The buffer
// belongs to the caller and may be unaligned, so the record is copied in and out.
#pragma once

#include "core/Rom.h"

#include <cstdint>
#include <cstring>

namespace tmex {

struct SearchState {
    static constexpr uint32_t Magic = 0x31584D54; // "TMX1"

    uint32_t magic = Magic;
    Rom rom{};                         // ROM_NO: the current (or the targeted) ROM
    uint8_t lastDiscrepancy = 0;       // bit number (1..64) of the last 0-branch taken
    uint8_t lastFamilyDiscrepancy = 0; // the same within the family code (bits 1..8)
    uint8_t lastDeviceFlag = 0;        // the last pass found the last device
    uint8_t hasCurrent = 0;            // rom names a device found (or set by TMRom)
};

// A buffer that does not start with the magic holds no search yet (never used, or foreign).
inline bool loadSearchState(const void* buffer, SearchState& state)
{
    SearchState read;
    std::memcpy(&read, buffer, sizeof read);
    if (read.magic != SearchState::Magic)
        return false;
    state = read;
    return true;
}

inline void storeSearchState(void* buffer, const SearchState& state)
{
    std::memcpy(buffer, &state, sizeof state);
}

} // namespace tmex

// The 1-Wire command bytes, named as the Linux kernel's w1 core names them (w1.h, and w1_therm.c
// for the thermometers' Recall E2). The readers, the driver core and the simulated devices all
// name their bytes here.
//
// Header-only and without a dependency, in the 1-Wire layer's protocol folder: the driver library
// below the layer includes it as well, so the bytes are written once and the layer does not
// depend on the driver for them.
#pragma once

#include <cstdint>

// ROM commands: after a reset, the first byte; every device on the bus listens.
inline constexpr uint8_t W1_READ_ROM = 0x33;     // the one device on the bus sends its ROM
inline constexpr uint8_t W1_MATCH_ROM = 0x55;    // the eight ROM bytes follow; that device listens on
inline constexpr uint8_t W1_SKIP_ROM = 0xCC;     // every device listens on to the next command
inline constexpr uint8_t W1_SEARCH = 0xF0;       // Search ROM: every device takes part
inline constexpr uint8_t W1_ALARM_SEARCH = 0xEC; // Alarm Search: only devices in an alarm state

// Function commands of the thermometers (DS18S20, DS18B20 and their kin), after a ROM command.
inline constexpr uint8_t W1_CONVERT_TEMP = 0x44;     // Convert T; read slots answer 0 until it is done
inline constexpr uint8_t W1_READ_SCRATCHPAD = 0xBE;  // the nine scratchpad bytes, the CRC last
inline constexpr uint8_t W1_WRITE_SCRATCHPAD = 0x4E; // TH, TL (and a configuration register) follow
inline constexpr uint8_t W1_COPY_SCRATCHPAD = 0x48;  // TH, TL, configuration into the EEPROM
inline constexpr uint8_t W1_RECALL_EEPROM = 0xB8;    // Recall E2: the EEPROM back into the scratchpad
inline constexpr uint8_t W1_READ_PSUPPLY = 0xB4;     // Read Power Supply; a parasite-powered device pulls the slot low

// The port of an arbiter instance: its setting `Port` under "Settings", read by the arbiter and
// by the sensors below it, so that both always agree on the bus. The value is a port number of
// the driver's configuration or a port written out ("sim:FILE", "ds2480b:DEVICE", "w1:MASTER");
// stored as text or as an integer (`zulkernel set ID Port 2 --integer`). Empty or missing: the
// driver's default port.
#pragma once

#include <cstdint>
#include <string>

#include "BusGate_Types.h"
#include "ZULTypes.h"

inline constexpr const char* kPortSettingKey = BUSGATE_KEY_PORT;

// [any thread] The setting as text with surrounding blanks removed; "" when there is none.
std::string ReadPortSetting(IZULSettings* settings, uint16_t arbiterID);

// [any thread] Stores the setting as text; an empty text removes it.
bool WritePortSetting(IZULSettings* settings, uint16_t arbiterID, const std::string& port);

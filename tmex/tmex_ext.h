// Calls of libibfs32.so beyond the TMEX set: for tools and tests on this platform. The plug-ins
// use only the TMEX calls of ibfs32.h.
#pragma once

#include <cstdint>

extern "C" {
// Registers a port written out ("sim:FILE" or "ds2480b:DEVICE") for this process and fills its
// number and type for TMExtendedStartSession. 1 on success; 0 with TMExtLastError() set.
int16_t TMExtAddPort(const char* spec, int16_t* portNum, int16_t* portType);

// Makes TMReadDefaultPort answer this port for the rest of the process (tools: --port). 1.
int16_t TMExtSetDefaultPort(int16_t portNum, int16_t portType);

// Reads the port configuration again (the file TMEX_PORTS names, or the user's default file) and
// forgets the buses loaded so far. 1 on success, 0 with TMExtLastError() set.
int16_t TMExtReloadConfiguration(void);

// Sessions started and ended on a port since its bus was loaded. 1 on success.
int16_t TMExtSessionCounts(int16_t portNum, int32_t* started, int32_t* ended);

// The last error of the calling thread as readable text ("" when none). Valid until the next call.
const char* TMExtLastError(void);

// Changes a device of a simulated bus while it runs: property is one of the keys of the bus
// description file ("temperature", "present", "fault", "power", ...). 1 on success.
int16_t TMExtSimSet(int16_t portNum, const char* romText, const char* property, const char* value);
}

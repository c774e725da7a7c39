// Calls of libibfs32.so beyond the TMEX set: for tools and tests on this platform. The plug-ins
// use only the TMEX calls of ibfs32.h.
#pragma once

#include <cstdint>

extern "C" {
// Registers a port written out ("sim:FILE" or "ds2480b:DEVICE") for this process and fills its
// number and type for TMExtendedStartSession. 1 on success; 0 with TMExtLastError() set.
int16_t TMExtAddPort(const char* address, int16_t* portNum, int16_t* portType);

// Makes TMReadDefaultPort answer this port for the rest of the process (tools: --port). 1.
int16_t TMExtSetDefaultPort(int16_t portNum, int16_t portType);

// Reads the port configuration again (the file TMEX_PORTS names, or the user's default file) and
// forgets the buses loaded so far. 1 on success, 0 with TMExtLastError() set.
int16_t TMExtReloadConfiguration(void);

// Sessions started and ended on a port since its bus was loaded. 1 on success.
int16_t TMExtSessionCounts(int16_t portNum, int32_t* started, int32_t* ended);

struct TMExtPortStatus;
// What the driver knows of a port, without touching its bus: for a program that shows a port's
// state beside the sessions others run on it. 1 with *status filled; 0 when there is no such
// port (any more), with TMExtLastError() set.
int16_t TMExtPortState(int16_t portNum, TMExtPortStatus* status);

// The last error of the calling thread as readable text ("" when none). Valid until the next call.
const char* TMExtLastError(void);

// Changes a device of a simulated bus while it runs: property is one of the keys of the bus
// description file ("temperature", "present", "fault", "power", ...). 1 on success.
int16_t TMExtSimSet(int16_t portNum, const char* romText, const char* property, const char* value);

// The clock of the simulated buses (their conversion times): the steady clock, or in its place the
// function given, in microseconds, never going back; nullptr restores the steady clock. For tests
// that step a bus's time on a virtual clock of their own; switched while no conversion runs,
// since the buses' time jumps. 1.
int16_t TMExtSetClock(int64_t (*nowMicroseconds)(void));

// The port text of a port number ("sim:/home/me/bus.txt"), configured or added, into `text`
// (`size` bytes with the terminator). 1; 0 when there is no such port; TMEXT_ERR_ARGUMENT when
// it does not fit. All with TMExtLastError() set on failure.
int16_t TMExtPortText(int16_t portNum, char* text, int16_t size);

// The adapters found on this machine, one line each: the port text, a tab, what it is
// ("ds2480b:/dev/serial/by-id/usb-FTDI_...\tUSB serial device"). Lines that start with a tab
// say what stood in the way of looking ("\tkernel 1-Wire core not loaded"). Writes at most
// `size` bytes with the terminator and returns the size the whole text needs.
int32_t TMExtFindAdapters(char* text, int32_t size);
}

// A port's state since its bus (or adapter) was loaded.
struct TMExtPortStatus {
    int32_t inSession;   // 1 while a session holds the port
    int32_t opened;      // 1: the last session start opened it; -1: it failed; 0: none tried
    int32_t started;     // sessions started and ended (as TMExtSessionCounts)
    int32_t ended;
    int32_t devicesSeen; // distinct devices that searches on the port have met
    char lastError[236]; // the last failure on the port since the last start, else what its adapter
                         // settled for ("... runs at 9600 baud"); "" when neither
};
static_assert(sizeof(TMExtPortStatus) == 256);

// Result codes of the TMEX calls and the port types. A failing call returns its own "no"
// (0 where the call has one: no session, no more devices, no presence) or one of these, and
// TMExtLastError() says what happened.
enum : int16_t {
    TMEXT_ERR_SESSION = -200,       // the session handle is not (or no longer) valid
    TMEXT_ERR_ARGUMENT = -201,      // a null pointer or a value out of range
    TMEXT_ERR_NO_DEVICE = -202,     // the state buffer holds no current device
    TMEXT_ERR_SHORT = -203,         // the 1-Wire bus is shorted
    TMEXT_ERR_BUS = -204,           // the adapter failed, or the bus gave corrupt data
    TMEXT_ERR_NOT_SUPPORTED = -205, // the operation is not available on this port
    TMEXT_ERR_CONFIGURATION = -206, // the port configuration file has errors
    TMEXT_ERR_INTERNAL = -207,      // an unexpected failure inside the driver
};

// TMSetup: 1 the port works; 2 the bus is shorted; 3 the adapter does not answer.
enum : int16_t { TMEXT_SETUP_OK = 1, TMEXT_SETUP_SHORTED = 2, TMEXT_SETUP_NO_ADAPTER = 3 };

// Port types (the second argument of TMExtendedStartSession; 0 there means "as configured").
enum : int16_t { TMEXT_PORT_TYPE_SIM = 1, TMEXT_PORT_TYPE_DS2480B = 5, TMEXT_PORT_TYPE_W1 = 6 };

// TMExtAddPort also takes a port number of the configuration written as text ("2"), so that a
// tool's --port accepts either form; it then fills that port's number and type.

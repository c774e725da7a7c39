// iBTMEXPW: the run-time binding of the TMEX driver library libibfs32.so, the one binding of every
// program and plug-in of the system.
//
// A plug-in never links the driver: it binds it with dlopen (the sensor plug-in when its library
// is loaded, the arbiter at its first use of the driver) and lets go of it when the plug-in is
// unloaded. The function table and the loaded flag are
// written by Load and Unload only, which run on the UI thread at library initialisation and
// finalisation; every other thread only reads them. While the flag is clear no bus operation may
// call into the table: each one fails at once.
#pragma once

#include <string>

#include "ibfs32.h"
#include "ibfs32_locate.h"
#include "tmex_ext.h"

namespace iBTMEXPW {

// The driver name looked for next to the plug-in.
inline constexpr const char* DriverFileName = tmexlocate::DriverFileName;
// Names another driver file instead of the one next to the plug-in.
inline constexpr const char* DriverEnvironmentVariable = tmexlocate::DriverEnvironmentVariable;

// The 17 TMEX calls the plug-ins make (the 14 of the first version, the block calls and the bare reset). The driver's other entry points are never called and are
// not looked up.
struct TFunctionTable {
#define TMEX_TABLE_ENTRY(ret, name, args) name##Fn name = nullptr;
    TMEX_CALLS(TMEX_TABLE_ENTRY)
#undef TMEX_TABLE_ENTRY
};

// The driver's extension calls the plug-ins make where the driver has them: a port written out
// ("sim:FILE", "2") made a port number, the reason of a failure, and for the arbiter's page a
// port's text and state and the adapters on the machine (UPortDriver.h). Optional: a driver
// without them serves the default port only.
struct TExtensionTable {
    int16_t (*TMExtAddPort)(const char* address, int16_t* portNum, int16_t* portType) = nullptr;
    const char* (*TMExtLastError)() = nullptr;
    int16_t (*TMExtPortText)(int16_t portNum, char* text, int16_t size) = nullptr;
    int16_t (*TMExtPortState)(int16_t portNum, TMExtPortStatus* status) = nullptr;
    int32_t (*TMExtFindAdapters)(char* text, int32_t size) = nullptr;
};

// [UI thread] Binds the driver. With an empty path: the file that ZUL_TMEX_LIBRARY names, or else
// libibfs32.so in the folder of the shared object that contains this binding (the plug-in, or the
// program it is linked into). A driver already bound is let go first. When the library cannot be
// opened or lacks one of the 17 calls, nothing stays bound, the flag stays clear and LastError
// says why. Never throws.
bool Load(const std::string& path = {});

// [UI thread] Binds the driver by Load's rule unless one is bound already: a plug-in that binds
// the driver at its first use. Whether a driver is bound.
bool Bind();

// [UI thread] Clears the flag and closes the driver. Harmless when nothing is bound.
void Unload();

// [any thread] Whether the driver is bound.
bool Loaded();

// [any thread] The bound calls. Valid only while Loaded() is true.
const TFunctionTable& Functions();

// [any thread] The driver's words for the last failed call on the calling thread, e.g. "the
// DS2480B on /dev/ttyUSB0 did not start up in 3 attempts: ...", "" when it gives none. The
// driver's extension TMExtLastError, looked up if present: not one of the 14 calls, and a driver
// without it is bound all the same.
std::string DriverErrorText();

// [any thread] The bound extension calls, each null where the driver lacks it. Valid only while
// Loaded() is true.
const TExtensionTable& Extensions();

// [UI thread] Why the last Load failed ("" after a successful one).
std::string LastError();

// [any thread] The file Load binds when given no path.
std::string DefaultLibraryPath();

// The binding's share of the plug-in library's lifetime: binds the driver when the library is
// initialised and lets go of it at finalisation. A failed bind is not an error here: the bus
// operations then fail one by one.
class TLibraryPart {
public:
    explicit TLibraryPart(const std::string& path = {}) { Load(path); }
    ~TLibraryPart() { Unload(); }
    TLibraryPart(const TLibraryPart&) = delete;
    TLibraryPart& operator=(const TLibraryPart&) = delete;
};

} // namespace iBTMEXPW

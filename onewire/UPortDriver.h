// UPortDriver: what the driver tells about ports, for the arbiter: which port a setting names,
// the configured ports and the adapters on the machine, and a port's state (open, devices met,
// last failure) from the sessions run on it. None of these calls starts a session; the arbiter's
// own bus work (the bus-wide conversion) goes through TOneWireBase.
//
// The calls go through the one driver binding (iBTMEXPW.h), which they bind at their first use
// when nothing has bound it yet; the plug-in lets go of it when its library is unloaded.
// [UI thread]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tmex_ext.h"

namespace PortDriver {

// Whether the driver is bound with the port calls; binds it when it is not. Why not: LoadError().
bool Available();
std::string LoadError();

// A port setting made a port number: "" the default port, else a configured number or a port
// written out. Nothing with `error` set when the driver knows no such port.
std::optional<int16_t> Resolve(const std::string& setting, std::string& error);

// The port text of a port number ("sim:/home/me/bus.txt"), "" when there is none.
std::string PortText(int16_t portNum);

// The port's state; nothing with `error` set when the driver no longer has the port.
std::optional<TMExtPortStatus> State(int16_t portNum, std::string& error);

// Choices for a port setting: the configured ports (by number) and the adapters found on the
// machine (by their port text), each with what it is.
struct TPortChoice {
    std::string Setting;
    std::string Description;
};
std::vector<TPortChoice> Choices();

} // namespace PortDriver

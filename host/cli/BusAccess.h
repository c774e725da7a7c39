// The store commands' own look at the buses: the driver library beside the plug-ins, bound
// through the 1-Wire layer's binding (onewire/, which is no plug-in's code), its bus search and
// the family table that says which families the sensor plug-in reads. Used by `zulkernel adopt`
// and to check a port setting; the host itself never opens a bus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zulhost {

struct FoundDevice {
    std::string rom;       // ROM id text: 16 digits, CRC first
    std::string kernelRom; // "28-0000045a1b2c"
    uint8_t family = 0;
    std::string model;     // "DS18B20"; the family's description when it is not read
    bool readable = false; // the sensor plug-in has a reader for its family
    std::string unit;      // the unit of the first value a reading gives ("°C")
    std::string name;      // what a bus description file calls it; "" when nothing does
};

class BusAccess {
public:
    // Binds the driver: ZUL_TMEX_LIBRARY, else libibfs32.so in pluginFolder. Let go when destroyed.
    explicit BusAccess(const std::string& pluginFolder);
    ~BusAccess();
    BusAccess(const BusAccess&) = delete;
    BusAccess& operator=(const BusAccess&) = delete;

    // Why the driver cannot be used; nothing when it can.
    const std::optional<std::string>& problem() const { return problem_; }

    // Why a port setting names no port the driver has; nothing when it does.
    std::optional<std::string> portProblem(const std::string& setting);
    // The driver's port number of a setting ("" the default port); nothing when there is none.
    std::optional<int16_t> portNumber(const std::string& setting);

    // Every device on the port of a setting; nothing with `error` set when the bus could not be
    // searched to its end.
    std::optional<std::vector<FoundDevice>> search(const std::string& setting, std::string& error);

private:
    std::optional<std::string> problem_;
};

} // namespace zulhost

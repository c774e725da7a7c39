// The store commands' own look at the buses: the driver library beside the plug-ins, bound
// through the 1-Wire layer's binding (onewire/, which is no plug-in's code), its bus search and
// the family table that says which families the sensor plug-in reads. Used by `zulkernel adopt`
// and to check a port setting; the host itself never opens a bus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "NewSensor.h"

namespace zulhost {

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

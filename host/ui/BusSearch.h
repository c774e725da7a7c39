// A search of the bus behind an arbiter from the window. A running host's arbiter owns its port,
// so the search goes through the arbiter as a sensor's own does: a temporary sensor instance under
// it asks for the bus and offers each device no other instance has. [UI thread]
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "NewSensor.h"

namespace zulhost {

class HostKernel;

// The devices on the bus of `arbiter` that no instance has. The event loop runs until the search
// ends; nothing and `error` set when the instance cannot be made or the bus does not answer
// within `timeout`. The temporary instance is gone when this returns.
std::optional<std::vector<FoundDevice>> searchBehindArbiter(HostKernel& kernel, uint16_t arbiter,
                                                            std::chrono::milliseconds timeout, std::string* error);

} // namespace zulhost

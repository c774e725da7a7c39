// A search of the bus behind an arbiter from the window. A running host's arbiter owns its port,
// so the search goes through the arbiter as a sensor's own does: a temporary sensor instance under
// it asks for the bus and offers each device no other instance has. [UI thread]
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zulhost {

class HostKernel;

// A device the search offered, as the family table describes it.
struct FoundSensor {
    std::string rom;       // ROM id text: 16 digits, CRC first
    std::string kernelRom; // "28-0000045a1b2c"
    uint8_t family = 0;
    std::string model;     // "DS18B20"; the family's description when it is not read
    bool readable = false; // the sensor plug-in has a reader for its family
    std::string unit;      // of the first value a reading gives ("°C")
};

// The devices on the bus of `arbiter` that no instance has. The event loop runs until the search
// ends; nothing and `error` set when the instance cannot be made or the bus does not answer
// within `timeout`. The temporary instance is gone when this returns.
std::optional<std::vector<FoundSensor>> searchBehindArbiter(HostKernel& kernel, uint16_t arbiter,
                                                            std::chrono::milliseconds timeout, std::string* error);

} // namespace zulhost

// A capability an adapter may offer beyond the bus: changing a simulated bus while it runs
// (TMExtSimSet). The driver asks the port's adapter for it (BusMaster::simControl()) and never
// names the simulator's classes; an adapter without a simulated bus offers none.
#pragma once

#include <string>
#include <string_view>

namespace tmex {

class SimControl {
public:
    // `target` is a ROM text for a device property, or empty / "bus" for a property of the
    // bus line. "" on success, else why not (a refused value changes nothing).
    virtual std::string set(std::string_view target, std::string_view key, std::string_view value) = 0;

protected:
    ~SimControl() = default;
};

} // namespace tmex

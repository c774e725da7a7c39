// A simulated 1-Wire bus: the devices of one bus description, the wired-AND line between them
// and the master, the strong pull-up, and a short that a test can put on the line. Not
// thread-safe: the driver holds the port's lock around every call.
#pragma once

#include "core/BusMaster.h"
#include "sim/SimClock.h"
#include "sim/SimDevice.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tmex {

class SimBus {
public:
    SimBus(std::vector<std::unique_ptr<SimDevice>> devices, bool shorted,
           std::shared_ptr<const SimClock> clock);

    // Reset pulse: Short on a shorted line, Presence when any present device answers.
    ResetResult reset();
    // One time slot; a 1 written is a read slot. A strong pull-up still on ends first, since a
    // slot needs the line released. A shorted line reads 0.
    bool slot(bool bit);
    void setStrongPullup(bool on);
    bool strongPullup() const { return strongPullup_; }

    bool shorted() const { return shorted_; }
    const std::vector<std::unique_ptr<SimDevice>>& devices() const { return devices_; }
    SimDevice* find(const Rom& rom) const;

    // Changes the bus while it runs: `target` is a ROM (see parseRomText) for a device
    // property, or empty / "bus" for a property of the bus line ("short"). "" on success,
    // else why not.
    std::string set(std::string_view target, std::string_view key, std::string_view value);
    std::string setBusProperty(std::string_view key, std::string_view value);

private:
    std::vector<std::unique_ptr<SimDevice>> devices_;
    bool shorted_ = false;
    bool strongPullup_ = false;
    std::shared_ptr<const SimClock> clock_;
};

} // namespace tmex

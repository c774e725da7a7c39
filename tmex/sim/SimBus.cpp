#include "sim/SimBus.h"

#include "sim/SimValues.h"

namespace tmex {

SimBus::SimBus(std::vector<std::unique_ptr<SimDevice>> devices, bool shorted,
               std::shared_ptr<const SimClock> clock)
    : devices_(std::move(devices)), shorted_(shorted), clock_(std::move(clock))
{
}

ResetResult SimBus::reset()
{
    if (strongPullup_)
        setStrongPullup(false);
    SimTime now = clock_->now();
    bool presence = false;
    for (auto& device : devices_)
        presence = device->reset(now) || presence;
    if (shorted_)
        return ResetResult::Short;
    return presence ? ResetResult::Presence : ResetResult::NoPresence;
}

bool SimBus::slot(bool bit)
{
    if (strongPullup_)
        setStrongPullup(false);
    SimTime now = clock_->now();
    bool level = bit && !shorted_;
    for (auto& device : devices_) {
        bool released = device->drive(now); // every device sees the slot
        level = level && released;
    }
    for (auto& device : devices_)
        device->sample(level, now);
    return level;
}

void SimBus::setStrongPullup(bool on)
{
    strongPullup_ = on;
    SimTime now = clock_->now();
    for (auto& device : devices_)
        device->strongPullup(on, now);
}

SimDevice* SimBus::find(const Rom& rom) const
{
    for (auto& device : devices_)
        if (device->rom() == rom)
            return device.get();
    return nullptr;
}

std::string SimBus::setBusProperty(std::string_view key, std::string_view value)
{
    if (key == "short") {
        auto shorted = parseYesNo(value);
        if (!shorted)
            return badValue(key, value, "yes or no");
        shorted_ = *shorted;
        return {};
    }
    return "unknown bus property '" + std::string(key) + "'";
}

std::string SimBus::set(std::string_view target, std::string_view key, std::string_view value)
{
    if (target.empty() || target == "bus")
        return setBusProperty(key, value);
    auto rom = parseRomText(target);
    if (!rom)
        return "bad ROM '" + std::string(target)
               + "' (16 hex digits of a ROM id, or family and serial as in the bus description)";
    // A ROM id text carries the CRC; family and serial get theirs computed, so they match too.
    SimDevice* device = find(*rom);
    if (!device)
        return "no device " + romIdText(*rom) + " on this bus";
    return device->set(key, value);
}

} // namespace tmex

// The `sim` port adapter: a simulated bus behind the adapter interface. It offers the
// primitives only, so bytes, triplets and the search are always composed by OneWireLine, and
// the simulator control capability (TMExtSimSet changes its bus).
#pragma once

#include "core/AdapterFactory.h"
#include "core/BusMaster.h"
#include "core/SimControl.h"
#include "sim/SimBus.h"

#include <memory>

namespace tmex {

class SimAdapter final : public BusMaster, public SimControl {
public:
    SimAdapter(std::string name, std::shared_ptr<SimBus> bus)
        : name_(std::move(name)), bus_(std::move(bus))
    {
    }

    std::string name() const override { return name_; }
    ResetResult reset() override { return bus_->reset(); }
    std::optional<bool> touchBit(bool bit, bool strongPullupAfter) override
    {
        bool level = bus_->slot(bit);
        if (strongPullupAfter)
            bus_->setStrongPullup(true);
        return level;
    }
    bool setStrongPullup(bool on) override
    {
        bus_->setStrongPullup(on);
        return true;
    }

    SimControl* simControl() override { return this; }
    std::string set(std::string_view target, std::string_view key, std::string_view value) override
    {
        return bus_->set(target, key, value);
    }

    SimBus& bus() { return *bus_; }

private:
    std::string name_;
    std::shared_ptr<SimBus> bus_;
};

// The factory of the `sim` row of the adapter table: the bus of the description file `file`
// on the driver's clock, named "sim:FILE"; nullptr with the loader's error ("FILE:LINE: what").
std::unique_ptr<BusMaster> makeSimAdapter(const std::string& file, const AdapterContext& context,
                                          std::string& error);

} // namespace tmex

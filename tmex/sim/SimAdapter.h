// The `sim` port adapter: a simulated bus behind the adapter interface. It offers the
// primitives only, so bytes, triplets and the search are always composed by OneWireLine.
#pragma once

#include "core/BusMaster.h"
#include "sim/SimBus.h"

#include <memory>

namespace tmex {

class SimAdapter final : public BusMaster {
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

    SimBus& bus() { return *bus_; }

private:
    std::string name_;
    std::shared_ptr<SimBus> bus_;
};

} // namespace tmex

// A simulated bus on a manual clock, with the 1-Wire transactions the tests need written out
// as a master would do them on the wire.
#pragma once

#include "core/OneWireLine.h"
#include "sim/BusDescription.h"
#include "sim/SimAdapter.h"
#include "sim/SimThermometer.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tmex::test {

using namespace std::chrono_literals;

class SimTestBus {
public:
    explicit SimTestBus(std::string_view description)
    {
        std::string error;
        std::shared_ptr<SimBus> bus = parseBusDescription(description, "test-bus.txt", clock, error);
        if (!bus)
            ADD_FAILURE() << error;
        else
            use(std::move(bus));
    }

    explicit SimTestBus(std::vector<std::unique_ptr<SimDevice>> devices)
    {
        use(std::make_shared<SimBus>(std::move(devices), false, clock));
    }

    SimBus& bus() { return *bus_; }
    OneWireLine& line() { return *line_; }
    SimThermometer& thermometer(size_t index)
    {
        return dynamic_cast<SimThermometer&>(*bus_->devices().at(index));
    }
    const Rom& rom(size_t index) { return bus_->devices().at(index)->rom(); }
    void set(size_t index, std::string_view key, std::string_view value)
    {
        ASSERT_EQ(bus_->devices().at(index)->set(key, value), "");
    }

    // Reset, Match ROM, then the function command; the device's presence as the reset saw it.
    bool selectAndSend(const Rom& rom, uint8_t command)
    {
        if (line_->select(rom) != ResetResult::Presence)
            return false;
        return line_->touchByte(command).has_value();
    }

    std::array<uint8_t, 9> readScratchpad(const Rom& rom)
    {
        std::array<uint8_t, 9> bytes{};
        EXPECT_TRUE(selectAndSend(rom, 0xBE));
        for (auto& b : bytes)
            b = line_->touchByte(0xFF).value_or(0);
        return bytes;
    }

    // Convert T on the device; with strongPullup it is armed to start right after the byte.
    void startConversion(const Rom& rom, bool strongPullup)
    {
        ASSERT_EQ(line_->select(rom), ResetResult::Presence);
        if (strongPullup) {
            ASSERT_TRUE(line_->setLevel(LineLevel::StrongPullup, Prime::AfterByte));
        }
        ASSERT_TRUE(line_->touchByte(0x44));
    }

    bool readSlot() { return line_->touchBit(true).value_or(false); }

    std::vector<Rom> searchAll(uint8_t command = W1_SEARCH)
    {
        std::vector<Rom> found;
        SearchState state;
        while (line_->search(state, command) == SearchOutcome::Found && found.size() < 1000)
            found.push_back(state.rom);
        return found;
    }

    std::shared_ptr<ManualSimClock> clock = std::make_shared<ManualSimClock>();

private:
    void use(std::shared_ptr<SimBus> bus)
    {
        bus_ = bus;
        adapter_ = std::make_unique<SimAdapter>("sim:test-bus.txt", bus);
        line_ = std::make_unique<OneWireLine>(*adapter_);
    }

    std::shared_ptr<SimBus> bus_;
    std::unique_ptr<SimAdapter> adapter_;
    std::unique_ptr<OneWireLine> line_;
};

inline std::vector<std::unique_ptr<SimDevice>> devicesWithSerials(uint8_t family,
                                                                  const std::vector<uint64_t>& serials)
{
    std::vector<std::unique_ptr<SimDevice>> devices;
    for (uint64_t serial : serials)
        devices.push_back(SimDevice::create(*findSimFamily(family), serial));
    return devices;
}

inline int16_t temperatureRaw(const std::array<uint8_t, 9>& scratchpad)
{
    return static_cast<int16_t>(scratchpad[0] | (scratchpad[1] << 8));
}

} // namespace tmex::test

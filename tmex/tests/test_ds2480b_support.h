// A DS2480B emulator on a pty in front of a simulated bus on a manual clock, for the adapter's
// tests: conversions finish when a test moves the clock, never by waiting.
#pragma once

#include "ds2480b/Ds2480bEmulator.h"
#include "sim/BusDescription.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tmex::test {

class EmulatedAdapter {
public:
    explicit EmulatedAdapter(std::string_view description, Ds2480bEmulatorOptions options = {})
    {
        std::string error;
        std::shared_ptr<SimBus> bus = parseBusDescription(description, "test-bus.txt", clock, error);
        if (!bus) {
            ADD_FAILURE() << error;
            return;
        }
        emulator = Ds2480bEmulator::start(std::move(bus), error, options);
        if (!emulator)
            ADD_FAILURE() << error;
    }

    const std::string& device() const { return emulator->slavePath(); }

    // Moves the bus's time on, under the emulator's lock.
    void advance(SimDuration d)
    {
        emulator->withBus([&](SimBus&, Ds2480bChip&) { clock->advance(d); });
    }

    std::string set(std::string_view target, std::string_view key, std::string_view value)
    {
        return emulator->withBus([&](SimBus& bus, Ds2480bChip&) { return bus.set(target, key, value); });
    }

    // Every test ends with this: a byte the chip did not understand is a fault of the client.
    void expectNoComplaints()
    {
        for (const std::string& complaint : emulator->complaints())
            ADD_FAILURE() << "the emulated DS2480B did not understand " << complaint;
    }

    std::shared_ptr<ManualSimClock> clock = std::make_shared<ManualSimClock>();
    std::unique_ptr<Ds2480bEmulator> emulator;
};

} // namespace tmex::test

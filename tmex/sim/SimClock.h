// The time base of a simulated bus: the driver's clock (core/Clock.h), on which conversions
// take real time; unit tests put a manual clock of their own in its place to step through a
// conversion without waiting.
#pragma once

#include "core/Clock.h"

namespace tmex {

// The simulator's names for it, as the sim code, its tests and the emulator's users
// (tools/ds2480b-emu, the sensor plug-in's tests) write them.
using SimClock = Clock;
using SimTime = Clock::TimePoint;
using SimDuration = Clock::Duration;
using SteadySimClock = SteadyClock;

// A clock that moves only when told to. Single-threaded use.
class ManualSimClock final : public SimClock {
public:
    SimTime now() const override { return now_; }
    void advance(SimDuration d) { now_ += d; }

private:
    SimTime now_{};
};

} // namespace tmex

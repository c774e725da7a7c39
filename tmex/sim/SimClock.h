// The time base of a simulated bus: conversions take real time on the steady clock; unit tests
// put a clock of their own in its place to step through a conversion without waiting.
#pragma once

#include <chrono>

namespace tmex {

using SimTime = std::chrono::steady_clock::time_point;
using SimDuration = std::chrono::steady_clock::duration;

class SimClock {
public:
    virtual ~SimClock() = default;
    virtual SimTime now() const = 0;
};

class SteadySimClock final : public SimClock {
public:
    SimTime now() const override { return std::chrono::steady_clock::now(); }
};

// A clock that moves only when told to. Single-threaded use.
class ManualSimClock final : public SimClock {
public:
    SimTime now() const override { return now_; }
    void advance(SimDuration d) { now_ += d; }

private:
    SimTime now_{};
};

} // namespace tmex

// The driver's time base: a steady clock the Driver hands to the adapters it makes. An adapter
// that models time (the simulated bus's conversions) reads it; unit tests put a manual clock in
// its place (sim/SimClock.h).
#pragma once

#include <chrono>

namespace tmex {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

class SteadyClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

} // namespace tmex

// The millisecond tick of host and plug-ins: a steady clock truncated to 32 bits. It wraps about
// every 49.7 days, so an interval is the unsigned difference of two readings. [any thread]
#pragma once

#include <chrono>
#include <cstdint>

inline uint32_t ZULTickCount32()
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

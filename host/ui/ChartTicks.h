// Where a chart's axes put their ticks: on round values (1, 2, 2.5 or 5 times a power of ten) and
// on round local times (whole minutes, hours, days), the range widened to the ticks around it.
// Pure functions. [any thread]
#pragma once

#include <cstdint>

namespace zulhost {

struct ValueTicks {
    double min = 0, max = 1, step = 1;
    int count = 2; // ticks from min to max, both ends included
};
// At most `maxTicks` ticks over a range that holds lo..hi (an empty range gets one around it).
ValueTicks roundValueTicks(double lo, double hi, int maxTicks = 8);

struct TimeTicks {
    int64_t from = 0, to = 0, step = 0; // ms since the epoch
    int count = 2;
};
// Ticks on round times of the local clock, `utcOffsetMs` ahead of UTC, over a range that holds
// from..to: at most `maxTicks` of them.
TimeTicks roundTimeTicks(int64_t from, int64_t to, int64_t utcOffsetMs, int maxTicks = 8);

} // namespace zulhost

#include "ChartTicks.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace zulhost {

ValueTicks roundValueTicks(double lo, double hi, int maxTicks)
{
    if (!(hi > lo)) {
        lo -= 0.5;
        hi += 0.5;
    }
    maxTicks = std::max(maxTicks, 2);
    const double rough = (hi - lo) / (maxTicks - 1);
    double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    for (;; magnitude *= 10)
        for (double factor : {1.0, 2.0, 2.5, 5.0}) {
            const double step = factor * magnitude;
            // Nudged so that a value a rounding error past a tick does not open another one.
            const double first = std::floor(lo / step + 1e-9), last = std::ceil(hi / step - 1e-9);
            if (last - first + 1 <= maxTicks) return {first * step, last * step, step, int(last - first) + 1};
        }
}

TimeTicks roundTimeTicks(int64_t from, int64_t to, int64_t utcOffsetMs, int maxTicks)
{
    constexpr int64_t minute = 60000, hour = 60 * minute, day = 24 * hour;
    static const int64_t steps[] = {minute,   2 * minute, 5 * minute, 10 * minute, 15 * minute, 30 * minute,
                                    hour,     2 * hour,   3 * hour,   4 * hour,    6 * hour,    12 * hour,
                                    day,      2 * day,    7 * day,    14 * day,    28 * day,    56 * day,
                                    91 * day, 182 * day,  364 * day};
    maxTicks = std::max(maxTicks, 2);
    if (to <= from) to = from + minute;
    // Whole local days: floor division of the local time.
    auto floorTo = [&](int64_t t, int64_t step) {
        const int64_t local = t + utcOffsetMs;
        return local / step * step - (local % step < 0 ? step : 0) - utcOffsetMs;
    };
    int64_t step = steps[std::size(steps) - 1];
    for (int64_t s : steps) {
        const int64_t first = floorTo(from, s), last = floorTo(to - 1, s) + s;
        if ((last - first) / s + 1 <= maxTicks) {
            step = s;
            break;
        }
    }
    const int64_t first = floorTo(from, step), last = floorTo(to - 1, step) + step;
    return {first, last, step, int((last - first) / step) + 1};
}

} // namespace zulhost

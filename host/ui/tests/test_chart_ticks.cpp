// The chart's ticks fall on round values and round local times.
#include <gtest/gtest.h>

#include "ChartTicks.h"

namespace zulhost::test {
namespace {

TEST(ChartTicks, ValuesOnRoundSteps)
{
    struct Case {
        double lo, hi;
        double min, max, step;
    } cases[] = {
        {-5.9, 24.6, -10, 25, 5},       // the odd ticks of an even split of -5.9..24.6
        {19.0625, 19.0625, 18.4, 19.6, 0.2}, // one value: a unit around it
        {0.1, 0.97, 0, 1, 0.2},
        {-2.0, 12.0, -2, 12, 2},        // ends on ticks stay there
        {1000, 4100, 1000, 4500, 500},
    };
    for (const Case& c : cases) {
        const ValueTicks t = roundValueTicks(c.lo, c.hi, 8);
        EXPECT_NEAR(t.min, c.min, 1e-9) << c.lo << ".." << c.hi;
        EXPECT_NEAR(t.max, c.max, 1e-9) << c.lo << ".." << c.hi;
        EXPECT_NEAR(t.step, c.step, 1e-9) << c.lo << ".." << c.hi;
        EXPECT_LE(t.count, 8);
        EXPECT_NEAR(t.min + (t.count - 1) * t.step, t.max, 1e-9);
    }
}

TEST(ChartTicks, TimesOnRoundLocalHours)
{
    constexpr int64_t minute = 60000, hour = 60 * minute, day = 24 * hour;
    const int64_t midnight = 20805 * day; // a UTC midnight
    struct Case {
        int64_t from, to, offset;
        int64_t first, last, step; // local times (ms after the local midnight)
    } cases[] = {
        {midnight - day + 48 * minute, midnight + 48 * minute, 0, -day, 4 * hour, 4 * hour}, // "last day" at 00:48
        {midnight + 3 * hour + 48 * minute, midnight + 4 * hour + 48 * minute, hour, 4 * hour + 40 * minute, 5 * hour + 50 * minute, 10 * minute},
        {midnight + 10 * hour + 2 * minute, midnight + 10 * hour + 17 * minute, 0, 10 * hour, 10 * hour + 20 * minute, 5 * minute},
        {midnight - 7 * day + 5 * hour, midnight + 5 * hour, -5 * hour, -7 * day, 0, day},
    };
    for (const Case& c : cases) {
        const TimeTicks t = roundTimeTicks(c.from, c.to, c.offset, 8);
        const int64_t localMidnight = midnight - c.offset;
        EXPECT_EQ(t.step, c.step) << (c.to - c.from) / minute << " min";
        EXPECT_EQ(t.from - localMidnight, c.first);
        EXPECT_EQ(t.to - localMidnight, c.last);
        EXPECT_LE(t.from, c.from);
        EXPECT_GE(t.to, c.to);
        EXPECT_LE(t.count, 8);
        EXPECT_EQ(t.from + (t.count - 1) * t.step, t.to);
    }
}

} // namespace
} // namespace zulhost::test

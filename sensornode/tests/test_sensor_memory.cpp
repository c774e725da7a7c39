// What the sensor instance keeps of its sensor between readings: known after a good full reading,
// found out again after a failure, a power-on value, or kRelearnEvery known readings.
#include <gtest/gtest.h>

#include "USensorMemory.h"

namespace {

TReadReport Full(TPowerMode power, int bits)
{
    TReadReport found;
    found.Power = power;
    found.ResolutionBits = bits;
    return found;
}

TReadReport Known(TPowerMode power, int bits)
{
    TReadReport found = Full(power, bits);
    found.FromKnown = true;
    return found;
}

TEST(SensorMemory, KnownUntilSomethingSaysOtherwise)
{
    TReadReport powerOn = Known(TPowerMode::External, 12);
    powerOn.PowerOnSeen = true;
    TReadReport busWide;
    busWide.FromBusWideConversion = true;
    const struct {
        const char* Name;
        bool Read;
        TReadReport Found;
        bool StaysKnown;
    } cases[] = {
        {"a known reading", true, Known(TPowerMode::Parasite, 10), true},
        {"a reading from the bus-wide conversion", true, busWide, true},
        {"a failed reading", false, Known(TPowerMode::Parasite, 10), false},
        {"a power-on value, then a good reading", true, powerOn, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSensorMemory memory;
        EXPECT_FALSE(memory.Known()) << "known before any reading";
        memory.Learn(true, Full(TPowerMode::Parasite, 10));
        ASSERT_TRUE(memory.Known());
        EXPECT_EQ(memory.Known()->Power, TPowerMode::Parasite);
        EXPECT_EQ(memory.Known()->ResolutionBits, 10);
        memory.Learn(c.Read, c.Found);
        EXPECT_EQ(memory.Known().has_value(), c.StaysKnown);
    }
}

TEST(SensorMemory, FoundOutAgainEveryFewReadings)
{
    TSensorMemory memory;
    memory.Learn(true, Full(TPowerMode::External, 12));
    for (int i = 0; i < TSensorMemory::kRelearnEvery; ++i) {
        ASSERT_TRUE(memory.Known()) << i;
        memory.Learn(true, Known(TPowerMode::External, 12));
    }
    EXPECT_FALSE(memory.Known()) << "never found out again";
    memory.Learn(true, Full(TPowerMode::External, 11)); // the full reading that follows
    ASSERT_TRUE(memory.Known());
    EXPECT_EQ(memory.Known()->ResolutionBits, 11);
}

} // namespace

#include "USensorMemory.h"

std::optional<TKnownSensor> TSensorMemory::Known() const
{
    if (FReadingsKnown >= kRelearnEvery) return std::nullopt;
    return FKnown;
}

void TSensorMemory::Learn(bool Read, const TReadReport& Found)
{
    if (!Read || Found.PowerOnSeen) {
        Forget();
        return;
    }
    if (Found.FromKnown) {
        ++FReadingsKnown;
        return;
    }
    // A reading from a bus-wide conversion asks nothing of the sensor: what was known stays.
    if (!Found.Power) return;
    FKnown = TKnownSensor{*Found.Power, Found.ResolutionBits};
    FReadingsKnown = 0;
}

void TSensorMemory::Forget()
{
    FKnown.reset();
    FReadingsKnown = 0;
}

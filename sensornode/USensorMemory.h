// USensorMemory: what a sensor instance keeps of its sensor between readings, so that a known
// sensor is read by the short sequence (TKnownSensor: Match ROM without a search, no Recall E2,
// no Read Power Supply, the wait of its resolution).
//
// A good reading that found the sensor out (power mode, resolution) makes it known. It is found
// out again after a failed reading, after a power-on value (the sensor may have restarted with
// another resolution from its EEPROM), when the configuration names another device or another
// resolution, and every kRelearnEvery readings, so that a change nobody reported is seen in time.
// [UI thread]
#pragma once

#include <optional>

#include "OneWireReading.h"
#include "UOneWireBase.h"

class TSensorMemory {
public:
    static constexpr int kRelearnEvery = 60;

    // What the next reading may take as known; unset: it finds the sensor out.
    std::optional<TKnownSensor> Known() const;
    // Records what a reading came to: Read, whether it got a value (a value the host refused
    // counts); Found, what it found out besides.
    void Learn(bool Read, const TReadReport& Found);
    void Forget();

private:
    std::optional<TKnownSensor> FKnown;
    int FReadingsKnown = 0; // readings taken as known since it was found out
};

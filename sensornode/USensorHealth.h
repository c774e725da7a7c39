// USensorHealth: how a sensor's readings have gone, kept across restarts in the instance's own
// settings under the path "Declared/Health": it is part of what the instance declares to the
// host (docs/declarations.md), which shows it without this plug-in's headers. Keys:
//
//   "State"       text       "ok", "failing" (its last reading failed) or "never read"
//   "LastGood"    date-time  the last good reading (absent: never)
//   "Failures"    integer    failed readings since the last good one (0: healthy)
//   "Readings"    integer    good readings, all told
//   "CrcErrors"   integer    scratchpads read with a bad CRC, all told
//   "Retries"     integer    scratchpads read again and conversions run again, all told
//   "LastCause"   text       why the last failed reading failed ("" when none has)
//   "LastFailure" date-time  when it failed (absent: never)
//
// Plain data and functions; the instance records every reading on the UI thread.
#pragma once

#include <cstdint>
#include <string>

#include "OneWireReading.h"
#include "ZULTypes.h"

struct TSensorHealth {
    double LastGood = 0;    // day count, local time; 0: never
    int32_t Failures = 0;
    int32_t Readings = 0;
    int32_t CrcErrors = 0;
    int32_t Retries = 0;
    std::string LastCause;
    double LastFailure = 0; // day count, local time; 0: never

    // What recording a reading changed, for the log: a sensor that starts failing, fails for
    // another cause, or reads again after failing. A reading like the one before is Steady.
    enum class TChange { Steady, StartedFailing, CauseChanged, Recovered };

    // Counts one reading taken at Now. The first failure after a start is StartedFailing even
    // when the stored figures say it was failing before.
    TChange Record(const TReadingReport& Report, double Now);

    // "ok", "failing" or "never read".
    const char* State() const;

    // Reads the keys (from the old path "Health" in a store made before the declarations); a
    // missing key keeps its figure. [any thread]
    void Load(IZULSettings* Settings, uint16_t Instance);
    // Writes every key that holds a value, the state last; the old path goes. [any thread]
    void Save(IZULSettings* Settings, uint16_t Instance);

private:
    TReadingCause FFailingCause = TReadingCause::None; // the cause logged last, this run
    bool FOldPath = false; // loaded from "Health": removed at the next save
};

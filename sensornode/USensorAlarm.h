// USensorAlarm: the sensor's alarm thresholds (the settings AlarmHigh and AlarmLow, whole degrees
// Celsius) and the alarm state its readings put it in, declared under "Declared/Alarm"
// (docs/declarations.md). Keys:
//
//   "State"  text       "none", "high" (a reading at or above AlarmHigh) or "low" (at or below
//                       AlarmLow)
//   "Value"  float      the reading that began the alarm (absent: none)
//   "Since"  date-time  when it began (absent: none)
//
// The user's settings judge each reading, whatever thresholds the device holds: a device whose
// bytes another program changed is still judged by them. Plain data and functions; the instance
// judges every good reading on the UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ZULTypes.h"

struct TSensorAlarm {
    // The range the device stores and converts in.
    static constexpr int kMin = -55;
    static constexpr int kMax = 125;

    std::optional<int> High; // none: no alarm above
    std::optional<int> Low;  // none: no alarm below

    enum class TState { None, High, Low };
    TState State = TState::None;
    double Value = 0; // the reading that began the alarm
    double Since = 0; // day count, local time; 0 when no alarm runs

    // A setting's text: empty for none, else whole degrees in the range; nullopt for a text that
    // is neither (Valid false).
    static std::optional<int> ParseThreshold(const std::string& Text, bool& Valid);
    static std::string ThresholdText(const std::optional<int>& Threshold);

    // What a reading did to the alarm, for the log: an alarm that ended (its state and start) and
    // one that began. A reading from high straight to low does both.
    struct TChange {
        bool Ended = false;
        TState EndedState = TState::None;
        double EndedSince = 0;
        bool Began = false;
    };
    // Judges the good reading Reading taken at Now; with both thresholds off an alarm that ran ends.
    TChange Judge(double Reading, double Now);

    static const char* StateText(TState State);
    const char* StateText() const { return StateText(State); }

    // Reads the declared alarm back, so that one that runs over a restart is not begun again and
    // its end counts from when it began. [any thread]
    void Load(IZULSettings* Settings, uint16_t Instance);
    // Writes the keys, the state last; Value and Since go when no alarm runs. Without thresholds
    // (and no alarm running) the path goes. [any thread]
    void Save(IZULSettings* Settings, uint16_t Instance) const;

private:
    TState Wanted(double Reading) const;
};

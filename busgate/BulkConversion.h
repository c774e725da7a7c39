// BulkConversion: the arbiter's bus-wide conversion cycle (setting "BulkConversion" 1).
//
// At a tick with waiting sensors the arbiter converts every sensor of the bus at once (reset,
// Skip ROM, Convert T; under the strong pull-up for the whole bound when the bus answers that a
// sensor is parasite-powered, else with the done bit polled: TOneWireBase::ConvertBus) and then
// grants the sensors that were waiting when the cycle began one after another, each as soon as
// the one before has handed the bus back. Each of these grants carries the conversion's tick
// count in the grant's otherwise unused extra argument; a sensor that understands it reads only
// its scratchpad, and one that does not (or whose register missed the conversion) converts on its
// own as before. Sensors that ask later belong to the next cycle, so a value is never older than
// its cycle. Asked to, one Alarm Search follows the conversion in its session; the owner appends
// the sensors it found and extends the cycle over them.
//
// The cycle owns no queue items: it only remembers which of them it covers (by sequence number)
// and when its conversion ended. [UI thread]
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QObject>

#include "OneWireRomText.h"

class BulkConversionCycle {
public:
    BulkConversionCycle() = default;
    ~BulkConversionCycle(); // Stop
    BulkConversionCycle(const BulkConversionCycle&) = delete;
    BulkConversionCycle& operator=(const BulkConversionCycle&) = delete;

    // Starts a cycle that covers the items up to lastSequence and converts the bus on a thread of
    // its own; returns at once. `converted` runs on this thread once the conversion has ended
    // (ticks that come in meanwhile must not start another cycle: see Converting); HintFor then
    // gives the conversion's tick count, never 0, or 0 when the bus could not be converted: the
    // cycle's grants then carry no hint and every sensor converts on its own. False when the
    // driver cannot be bound: nothing converts and `converted` is not called.
    // `port` is the arbiter's port setting (empty: the default port).
    // With searchAlarms, one Alarm Search follows the conversion in its session; Alarms then gives
    // the devices it found.
    bool Start(uint64_t lastSequence, const std::string& port, bool searchAlarms, std::function<void()> converted);
    // Waits for a conversion under way to end; its `converted` is then not called. For the
    // owner's shut-down: nothing runs on once the owner is gone.
    void Stop();

    // Whether the item `sequence` belongs to the running cycle.
    bool Covers(uint64_t sequence) const { return active_ && sequence <= lastSequence_; }
    // The hint for a grant of the item `sequence`: the conversion's tick count, or 0.
    int32_t HintFor(uint64_t sequence) const
    {
        return Covers(sequence) ? static_cast<int32_t>(convertedAt_) : 0;
    }
    // The cycle covers the items up to lastSequence too: those put in after its conversion.
    void Extend(uint64_t lastSequence) { lastSequence_ = std::max(lastSequence_, lastSequence); }
    // The devices in alarm after the conversion, once it has ended.
    const std::vector<TRomArray>& Alarms() const { return alarms_; }
    // Ends the cycle: its last item has had its grant, or the queue has moved past it.
    void Finish() { active_ = false; }

    bool Active() const { return active_; }
    bool Converting() const { return converting_; }

private:
    bool active_ = false;
    bool converting_ = false;
    uint64_t lastSequence_ = 0;
    uint32_t convertedAt_ = 0;
    std::vector<TRomArray> alarms_;
    QObject context_; // receives the conversion's end on the owner's thread
    std::thread worker_;
};

// BulkConversion: the arbiter's bus-wide conversion cycle (setting "BulkConversion" 1).
//
// At a tick with waiting sensors the arbiter converts every externally powered sensor of the bus
// at once (reset, Skip ROM, Convert T, the done bit polled) and then grants the sensors that were
// waiting when the cycle began one after another, without waiting for further ticks. Each of
// these grants carries the conversion's tick count in the grant's otherwise unused extra
// argument; a sensor that understands it reads only its scratchpad, and one that does not (or a
// parasite-powered one, or a DS18S20) converts on its own as before. Sensors that ask later
// belong to the next cycle, so a value is never older than its cycle.
//
// The cycle owns no queue items: it only remembers which of them it covers (by sequence number)
// and when its conversion ended. [UI thread]
#pragma once

#include <cstdint>

class BulkConversionCycle {
public:
    // Starts a cycle that covers the items up to lastSequence: converts the bus, pumping the event
    // loop meanwhile (a tick that comes in then must not start another cycle: see Converting).
    // The conversion's tick count, never 0, or 0 when the bus could not be converted: the cycle's
    // grants then carry no hint and every sensor converts on its own.
    uint32_t Start(uint64_t lastSequence);

    // Whether the item `sequence` belongs to the running cycle.
    bool Covers(uint64_t sequence) const { return active_ && sequence <= lastSequence_; }
    // The hint for a grant of the item `sequence`: the conversion's tick count, or 0.
    int32_t HintFor(uint64_t sequence) const
    {
        return Covers(sequence) ? static_cast<int32_t>(convertedAt_) : 0;
    }
    // Ends the cycle: its last item has had its grant, or the queue has moved past it.
    void Finish() { active_ = false; }

    bool Active() const { return active_; }
    bool Converting() const { return converting_; }

private:
    bool active_ = false;
    bool converting_ = false;
    uint64_t lastSequence_ = 0;
    uint32_t convertedAt_ = 0;
};

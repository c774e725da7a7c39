// A simulated 1-Wire bus: the devices of one bus description, the wired-AND line between them
// and the master, the strong pull-up, and a short that a test can put on the line. Not
// thread-safe: the driver holds the port's lock around every call.
//
// The master still works slot by slot. The ROM layer (the ROM command and Read, Match, Skip and
// Search ROM, Alarm Search) is answered for all devices at once: the devices taking part in a
// Match or Search ROM are a range of an index sorted by ROM bits in bus order, so a search step
// is a binary search within that range rather than a question to every device, and a whole
// search grows with the number of devices about as N log N. Only the selected devices, and the
// busy ones (a conversion running), see the slots.
#pragma once

#include "core/BusMaster.h"
#include "sim/SimClock.h"
#include "sim/SimDevice.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tmex {

class SimBus {
public:
    SimBus(std::vector<std::unique_ptr<SimDevice>> devices, bool shorted,
           std::shared_ptr<const SimClock> clock);

    // Reset pulse: Short on a shorted line, Presence when any present device answers.
    ResetResult reset();
    // One time slot; a 1 written is a read slot. A strong pull-up still on ends first, since a
    // slot needs the line released. A shorted line reads 0.
    bool slot(bool bit);
    void setStrongPullup(bool on);
    bool strongPullup() const { return strongPullup_; }

    bool shorted() const { return shorted_; }
    const std::vector<std::unique_ptr<SimDevice>>& devices() const { return devices_; }
    SimDevice* find(const Rom& rom) const;

    // Changes the bus while it runs: `target` is a ROM (see parseRomText) for a device
    // property, or empty / "bus" for a property of the bus line ("short", "broken-search"). ""
    // on success, else why not.
    std::string set(std::string_view target, std::string_view key, std::string_view value);
    std::string setBusProperty(std::string_view key, std::string_view value);

    // A device left or joined the bus (its "present" property).
    void presenceChanged();

private:
    enum class Phase { Idle, RomCommand, MatchRom, ReadRom, SearchRom, Function };

    // The event to every selected or busy device, then the busy list pruned.
    void notify(BusEvent event, SimTime now);
    void romCommand(uint8_t command);
    // Devices [first_, last_) of the index go on to the next ROM bit: those whose bit is `bit`.
    void narrow(bool bit);
    // Whether a device in [first_, last_) has ROM bit bit_ equal to `bit`.
    bool anyWithBit(bool bit) const;
    void select(std::span<SimDevice* const> devices);

    std::vector<std::unique_ptr<SimDevice>> devices_;
    bool shorted_ = false;
    bool strongPullup_ = false;
    std::shared_ptr<const SimClock> clock_;

    std::vector<SimDevice*> present_;   // sorted by ROM bits in bus order (bit 0 first)
    std::vector<SimDevice*> alarmed_;   // Alarm Search: the alarmed ones, in the same order
    const std::vector<SimDevice*>* taking_ = &present_; // the index the search runs on
    std::size_t first_ = 0, last_ = 0;  // the devices still taking part
    Rom readRom_{};                     // Read ROM: the wired-AND of every present ROM
    std::vector<SimDevice*> selected_;
    std::vector<SimDevice*> busy_;
    Phase phase_ = Phase::Idle;
    int bit_ = 0;          // bit counter within the phase
    int searchStep_ = 0;   // 0 id bit, 1 complement, 2 direction
    uint8_t command_ = 0;  // ROM command being received
    // The fault "broken-search": the search passes to come until the broken one (0: none), and
    // the ROM bit at which the current pass breaks off (-1: it does not).
    int brokenSearchIn_ = 0;
    int breakAtBit_ = -1;
};

} // namespace tmex

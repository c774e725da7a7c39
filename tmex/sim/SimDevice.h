// One simulated 1-Wire device at the bit level. The bus calls, for every time slot, drive() on
// each device (what it leaves on the line: false pulls low) and then sample() with the level
// the line took, the wired-AND of the master and all devices. This base class is the ROM
// layer every device shares (Read ROM, Match ROM, Skip ROM, Search ROM, Alarm Search); the
// function commands that follow a selection belong to the family's model.
#pragma once

#include "core/Rom.h"
#include "sim/SimClock.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tmex {

enum class SimFamilyKind {
    SerialNumber,          // DS2401: ROM only
    Thermometer9Bit,       // DS18S20 / DS1820: 9 bits + COUNT_REMAIN, 750 ms
    ThermometerAdjustable, // DS18B20 / DS1822: 9..12 bits
};

struct SimFamily {
    uint8_t code;
    const char* part;
    SimFamilyKind kind;
};

// The families the simulated bus models.
std::span<const SimFamily> simFamilies();
const SimFamily* findSimFamily(uint8_t code);

enum class BusEvent { Reset, Slot, StrongPullupOn, StrongPullupOff };

class SimDevice {
public:
    static std::unique_ptr<SimDevice> create(const SimFamily& family, uint64_t serial);
    virtual ~SimDevice() = default;
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    const Rom& rom() const { return rom_; }
    const SimFamily& family() const { return family_; }
    bool present() const { return present_; }

    // Reset pulse: true when the device answers with a presence pulse.
    bool reset(SimTime now);
    // The level this device leaves on the line during the coming slot.
    bool drive(SimTime now);
    // The level the line took in that slot.
    void sample(bool level, SimTime now);
    void strongPullup(bool on, SimTime now);

    // Sets one property as the bus description names it ("present", "temperature", ...).
    // "" on success, otherwise why not; a refused value changes nothing.
    virtual std::string set(std::string_view key, std::string_view value);

protected:
    SimDevice(const SimFamily& family, uint64_t serial);

    // Every reset, slot and pull-up change passes here first, also while the device is not
    // selected: a conversion runs on in the background.
    virtual void busEvent(BusEvent event, SimTime now) { (void)event, (void)now; }
    // A ROM command selected the device; the function command comes next.
    virtual void selected() {}
    // Slots after the selection, until the next reset.
    virtual bool functionDrive() { return true; }
    virtual void functionSample(bool level, SimTime now) { (void)level, (void)now; }
    // Takes part in Alarm Search.
    virtual bool alarmFlag() const { return false; }
    // The device came back on the bus: it starts from its power-on state.
    virtual void powerUp() {}

    std::string notApplicable(std::string_view key) const;

private:
    enum class Phase { Idle, RomCommand, MatchRom, ReadRom, SearchRom, Function };

    void romCommand(uint8_t command);

    const SimFamily& family_;
    Rom rom_;
    bool present_ = true;
    Phase phase_ = Phase::Idle;
    int bit_ = 0;          // bit counter within the phase
    int searchStep_ = 0;   // 0 id bit, 1 complement, 2 direction
    uint8_t command_ = 0;  // ROM command being received
};

} // namespace tmex

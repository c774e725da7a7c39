// One simulated 1-Wire device at the bit level, below the ROM layer: the bus (SimBus) answers
// the ROM commands for all its devices at once from their ROMs, and hands each device it
// selects the time slots that follow, until the next reset: drive() (what the device leaves on
// the line: false pulls low) and then sample() with the level the line took, the wired-AND of
// the master and every selected device. The function commands belong to the family's model.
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
    ThermometerAdjustable, // DS18B20 / DS1822 / DS28EA00: 9..12 bits
    ThermometerAddressed,  // family 0x3B: a DS1825 (as the DS18B20, with four address pins) or,
                           // with part=max31850, a MAX31850 thermocouple converter
};

struct SimFamily {
    uint8_t code;
    const char* part;
    SimFamilyKind kind;
};

// The families the simulated bus models.
std::span<const SimFamily> simFamilies();
const SimFamily* findSimFamily(uint8_t code);

class SimBus;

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

    // A reset, a slot or a pull-up change on the line. The bus passes every event to the
    // devices it has selected and to the busy ones, and to no other: an idle device has
    // nothing to do with a slot it takes no part in.
    void event(BusEvent event, SimTime now) { busEvent(event, now); }
    // Work that goes on while the device is not selected (a conversion), which needs to see
    // every event on the line.
    virtual bool busy() const { return false; }
    // A ROM command selected the device: the slots up to the next reset are its own.
    void select() { selected(); }
    // The level this selected device leaves on the line during the coming slot.
    bool drive() { return functionDrive(); }
    // The level the line took in that slot.
    void sample(bool level, SimTime now) { functionSample(level, now); }

    // Sets one property as the bus description names it ("present", "temperature", ...).
    // "" on success, otherwise why not; a refused value changes nothing.
    virtual std::string set(std::string_view key, std::string_view value);

protected:
    SimDevice(const SimFamily& family, uint64_t serial);

    // Every reset, slot and pull-up change passes here first while the device is selected or
    // busy(): a conversion runs on in the background.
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
    friend class SimBus; // the ROM layer: alarmFlag(), watched_, bus_


    const SimFamily& family_;
    Rom rom_;
    bool present_ = true;
    bool watched_ = false;   // on the bus's list of busy devices
    SimBus* bus_ = nullptr;  // told when the device leaves or joins the bus
};

} // namespace tmex

#include "sim/SimDevice.h"

#include "sim/SimThermometer.h"
#include "sim/SimValues.h"

namespace tmex {

namespace {

constexpr SimFamily Families[] = {
    {0x01, "DS2401", SimFamilyKind::SerialNumber},
    {0x10, "DS18S20", SimFamilyKind::Thermometer9Bit},
    {0x22, "DS1822", SimFamilyKind::ThermometerAdjustable},
    {0x28, "DS18B20", SimFamilyKind::ThermometerAdjustable},
};

// A device that has its ROM and nothing else.
class SimSerialNumber final : public SimDevice {
public:
    SimSerialNumber(const SimFamily& family, uint64_t serial) : SimDevice(family, serial) {}
};

constexpr uint8_t ReadRom = 0x33;
constexpr uint8_t MatchRom = 0x55;
constexpr uint8_t SkipRom = 0xCC;
constexpr uint8_t SearchRom = 0xF0;
constexpr uint8_t AlarmSearch = 0xEC;

} // namespace

std::span<const SimFamily> simFamilies()
{
    return Families;
}

const SimFamily* findSimFamily(uint8_t code)
{
    for (const SimFamily& family : Families)
        if (family.code == code)
            return &family;
    return nullptr;
}

std::unique_ptr<SimDevice> SimDevice::create(const SimFamily& family, uint64_t serial)
{
    if (family.kind == SimFamilyKind::SerialNumber)
        return std::make_unique<SimSerialNumber>(family, serial);
    return std::make_unique<SimThermometer>(family, serial);
}

SimDevice::SimDevice(const SimFamily& family, uint64_t serial)
    : family_(family), rom_(makeRom(family.code, serial))
{
}

bool SimDevice::reset(SimTime now)
{
    busEvent(BusEvent::Reset, now);
    if (!present_) {
        phase_ = Phase::Idle;
        return false;
    }
    phase_ = Phase::RomCommand;
    bit_ = 0;
    command_ = 0;
    return true;
}

bool SimDevice::drive(SimTime now)
{
    busEvent(BusEvent::Slot, now);
    if (!present_)
        return true;
    switch (phase_) {
    case Phase::ReadRom:
        return romBit(rom_, bit_);
    case Phase::SearchRom:
        if (searchStep_ == 0)
            return romBit(rom_, bit_);
        if (searchStep_ == 1)
            return !romBit(rom_, bit_);
        return true;
    case Phase::Function:
        return functionDrive();
    case Phase::Idle:
    case Phase::RomCommand:
    case Phase::MatchRom:
        return true;
    }
    return true;
}

void SimDevice::sample(bool level, SimTime now)
{
    if (!present_)
        return;
    switch (phase_) {
    case Phase::Idle:
        return;
    case Phase::RomCommand:
        command_ |= static_cast<uint8_t>(level) << bit_;
        if (++bit_ == 8)
            romCommand(command_);
        return;
    case Phase::MatchRom:
        if (level != romBit(rom_, bit_)) {
            phase_ = Phase::Idle; // not this device: wait for the next reset
        } else if (++bit_ == 64) {
            phase_ = Phase::Function;
            selected();
        }
        return;
    case Phase::ReadRom:
        if (++bit_ == 64) {
            phase_ = Phase::Function;
            selected();
        }
        return;
    case Phase::SearchRom:
        if (searchStep_ < 2) {
            ++searchStep_;
            return;
        }
        searchStep_ = 0;
        if (level != romBit(rom_, bit_)) {
            phase_ = Phase::Idle; // the master went down the other branch
        } else if (++bit_ == 64) {
            phase_ = Phase::Function;
            selected();
        }
        return;
    case Phase::Function:
        functionSample(level, now);
        return;
    }
}

void SimDevice::romCommand(uint8_t command)
{
    bit_ = 0;
    searchStep_ = 0;
    switch (command) {
    case ReadRom:
        phase_ = Phase::ReadRom;
        return;
    case MatchRom:
        phase_ = Phase::MatchRom;
        return;
    case SkipRom:
        phase_ = Phase::Function;
        selected();
        return;
    case SearchRom:
        phase_ = Phase::SearchRom;
        return;
    case AlarmSearch:
        phase_ = alarmFlag() ? Phase::SearchRom : Phase::Idle;
        return;
    default:
        phase_ = Phase::Idle;
        return;
    }
}

void SimDevice::strongPullup(bool on, SimTime now)
{
    busEvent(on ? BusEvent::StrongPullupOn : BusEvent::StrongPullupOff, now);
}

std::string SimDevice::notApplicable(std::string_view key) const
{
    return "property '" + std::string(key) + "' does not apply to a " + family_.part;
}

std::string SimDevice::set(std::string_view key, std::string_view value)
{
    if (key == "present") {
        auto present = parseYesNo(value);
        if (!present)
            return badValue(key, value, "yes or no");
        if (*present && !present_)
            powerUp();
        present_ = *present;
        if (!present_)
            phase_ = Phase::Idle;
        return {};
    }
    static constexpr std::string_view ThermometerKeys[] = {"temperature", "power", "resolution",
                                                            "fault", "th", "tl",
                                                            "fixed-resolution"};
    for (std::string_view known : ThermometerKeys)
        if (key == known)
            return notApplicable(key);
    return "unknown property '" + std::string(key) + "'";
}

} // namespace tmex

#include "sim/SimDevice.h"

#include "sim/SimBus.h"
#include "sim/SimThermometer.h"
#include "sim/SimValues.h"

namespace tmex {

namespace {

constexpr SimFamily Families[] = {
    {0x01, "DS2401", SimFamilyKind::SerialNumber},
    {0x10, "DS18S20", SimFamilyKind::Thermometer9Bit},
    {0x22, "DS1822", SimFamilyKind::ThermometerAdjustable},
    {0x28, "DS18B20", SimFamilyKind::ThermometerAdjustable},
    {0x3B, "DS1825", SimFamilyKind::ThermometerAddressed},
    {0x42, "DS28EA00", SimFamilyKind::ThermometerAdjustable},
};

// A device that has its ROM and nothing else.
class SimSerialNumber final : public SimDevice {
public:
    SimSerialNumber(const SimFamily& family, uint64_t serial) : SimDevice(family, serial) {}
};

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
        if (bus_)
            bus_->presenceChanged();
        return {};
    }
    static constexpr std::string_view ThermometerKeys[] = {"temperature", "power", "resolution",
                                                            "fault", "th", "tl",
                                                            "fixed-resolution", "crc-errors",
                                                            "lost-conversions", "part", "address",
                                                            "cold-junction"};
    for (std::string_view known : ThermometerKeys)
        if (key == known)
            return notApplicable(key);
    return "unknown property '" + std::string(key) + "'";
}

} // namespace tmex

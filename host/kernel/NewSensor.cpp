#include "NewSensor.h"

#include <algorithm>

#include "BusNames.h"
#include "Declarations.h"
#include "OneWireFamilies.h"
#include "OneWireRomId.h"
#include "SensorNode_Types.h"

namespace zulhost {

namespace {
std::string systemRom(const std::string& rom) { return onewire::NormalRomId(rom).value_or(rom); }
} // namespace

FoundDevice describeDevice(const std::string& romText, uint8_t family)
{
    FoundDevice f;
    f.rom = romText;
    f.kernelRom = onewire::KernelRomId(romText);
    f.family = family;
    if (const TOneWireFamily* row = FindOneWireFamily(family)) {
        f.readable = row->Readable();
        f.model = std::string(row->Model());
        if (row->SlotCount > 0 && row->Slots) f.unit = (*row->Slots)[0].Unit;
    }
    return f;
}

SensorsThereAre::SensorsThereAre(HostStore& store)
{
    for (const StoredInstance& i : store.instances()) {
        if (i.module != MODULE_GUID_SENSORNODE) continue;
        if (auto id = store.readSetting(i.id, SENSORNODE_SETTINGS_PATH, SENSORNODE_KEY_DEVICE_ID))
            known_.push_back(systemRom(id->text));
        if (auto v = store.readSetting(i.id, SENSORNODE_SETTINGS_PATH, SENSORNODE_KEY_VARIABLE1))
            fed_.insert(QString::fromStdString(v->text).toLower());
    }
}

bool SensorsThereAre::has(const std::string& rom) const
{
    return std::find(known_.begin(), known_.end(), systemRom(rom)) != known_.end();
}

std::string SensorsThereAre::defaultName(const std::string& model, const std::string& kernelRom)
{
    return model + " " + kernelRom;
}

SensorsThereAre::Names SensorsThereAre::names(const std::string& prefix, const std::string& model,
                                              const std::string& kernelRom, const std::string& given) const
{
    Names n;
    n.instance = given.empty() ? defaultName(model, kernelRom) : capitalised(given);
    const std::string identifier = nameIdentifier(given);
    n.variable = prefix + "." + (identifier.empty() ? kernelRom : identifier);
    if (feeds(n.variable)) n.variable = prefix + "." + kernelRom;
    return n;
}

void SensorsThereAre::take(const std::string& rom, const std::string& variable)
{
    known_.push_back(systemRom(rom));
    fed_.insert(QString::fromStdString(variable).toLower());
}

bool writeNewSensorSettings(HostStore& store, uint16_t id, const NewSensor& s)
{
    auto set = [&](const char* key, const SettingValue& value) {
        return store.writeSetting(id, SENSORNODE_SETTINGS_PATH, key, value);
    };
    return set(SENSORNODE_KEY_DEVICE_ID, SettingValue::ofString(systemRom(s.rom))) &&
           set(SENSORNODE_KEY_FAMILY, SettingValue::ofInteger(s.family)) &&
           set(SENSORNODE_KEY_INTERVAL, SettingValue::ofInteger(s.interval)) &&
           set(SENSORNODE_KEY_VARIABLE1, SettingValue::ofString(s.variable)) &&
           set(SENSORNODE_KEY_READ_AT_START, SettingValue::ofInteger(1)) &&
           (s.unit.empty() || store.writeSetting(id, kDeclaredUnitsPath, s.variable, SettingValue::ofString(s.unit)));
}

} // namespace zulhost

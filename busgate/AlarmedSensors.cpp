#include "AlarmedSensors.h"

#include "SensorNode_Types.h"
#include "ZULHeap.h"

TAlarmedSensors AlarmedSensors(IZULSettings* settings, IZULInstanceControl* instanceControl, uint16_t arbiter)
{
    TAlarmedSensors sensors;
    if (!settings || !instanceControl) return sensors;
    ZULHeapPtr<TZULModuleInstance*> list;
    int32_t count = 0;
    if (ZULFailed(instanceControl->GetInstanceList(MODULE_GUID_SENSORNODE, list.put(), &count)) || !list) return sensors;
    const char* const alarm[] = {"Declared", "Alarm"};
    const char* const device[] = {"Declared", "Device"};
    for (int32_t i = 0; i < count; ++i) {
        const TZULModuleInstance* record = list[i];
        if (!record || record->ParentID != arbiter) continue;
        ZULHeapPtr<char> state;
        if (ZULFailed(settings->ReadString(record->InstanceID, alarm, 1, "State", state.put())) || !state) continue;
        ZULHeapPtr<char> rom;
        if (ZULFailed(settings->ReadString(record->InstanceID, device, 1, "Rom", rom.put())) || !rom) continue;
        if (const auto bytes = TextToRom(rom.get())) sensors.emplace(*bytes, record->InstanceID);
    }
    return sensors;
}

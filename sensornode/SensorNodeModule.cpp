// The SensorNode plug-in library: its module description and its module class. Loading the
// library binds the 1-Wire driver; unloading it lets the driver go.
#include "ModuleEntry.h"
#include "SensorNode_Types.h"
#include "ZULOneWire.h"
#include "ZULRefCounted.h"
#include "iBTMEXPW.h"

#include "BusGate_Types.h"

namespace {

constexpr ZULGUID kParents[] = {MODULE_GUID_BUSGATE};

constexpr TZULModuleInfo kInfo = ModuleEntry::MakeModuleInfo({
    MODULE_GUID_SENSORNODE,
    MODULE_KIND_DEVICE,
    kParents,
    1,
    ModuleEntry::kVendor,
    ModuleEntry::kWebAddress,
    "OneWire",
    "Implements the OneWire Components",
    38418.3154441782, // 7 March 2005, 07:34:14
});
static_assert(kInfo.ModuleKind == MODULE_KIND_DEVICE);
static_assert(kInfo.ParentModules[0] == 0x15 && kInfo.ParentModules[3] == 0xCE); // {CED1D815-...}
static_assert(kInfo.ParentModules[16] == 0 && kInfo.ParentModules[82] == 0);
static_assert(kInfo.VersionValue == 0x00070100);

// Binds the driver for as long as the library is loaded.
iBTMEXPW::TLibraryPart driverBinding;

} // namespace

const TZULModuleInfo ModuleEntry::kModuleInfo = kInfo;

IZULModule* ModuleEntry::BuildModule(IZULKernel* kernel, uint16_t instanceID, const TZULModuleInfo* info)
{
    // The first reference is the caller's temporary one, which CreateInstance drops.
    return ZULMake<TZULOneWire>(kernel, instanceID, info).detach();
}

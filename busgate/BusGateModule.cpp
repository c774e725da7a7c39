// The BusGate plug-in library: the module description of the arbiter and the building of its
// instances. The entries themselves are the framework's (ModuleEntry).
#include "BusGate_Types.h"
#include "ModuleEntry.h"
#include "ZULRefCounted.h"
#include "ZULTMEX.h"
#include "iBTMEXPW.h"

constexpr TZULModuleInfo ModuleEntry::kModuleInfo = ModuleEntry::MakeModuleInfo({
    .moduleGUID = MODULE_GUID_BUSGATE,
    .moduleKind = MODULE_KIND_IO,
    .parents = nullptr,
    .parentCount = 0,
    .vendor = ModuleEntry::kVendor,
    .webAddress = ModuleEntry::kWebAddress,
    .name = "TMEX",
    .description = "Encapsulates the TMEX Drivers",
    .dateStamp = 38418.3153443866, // 7 March 2005, 07:34:05
});

static_assert(ModuleEntry::kModuleInfo.ModuleGUID == MODULE_GUID_BUSGATE);
static_assert(ModuleEntry::kModuleInfo.SecondGUID == MODULE_GUID_BUSGATE);
static_assert(ModuleEntry::kModuleInfo.ModuleKind == MODULE_KIND_IO);
static_assert(ModuleEntry::kModuleInfo.VersionValue == 0x00070100);
static_assert(ModuleEntry::kModuleInfo.DateStamp == 38418.3153443866);
static_assert([] {
    for (uint8_t b : ModuleEntry::kModuleInfo.ParentModules)
        if (b != 0) return false;
    return true;
}(), "BusGate names no parent modules");

IZULModule* ModuleEntry::BuildModule(IZULKernel* kernel, uint16_t instanceID, const TZULModuleInfo* info)
{
    return ZULMake<TZULTMEX>(kernel, instanceID, info).detach(); // the caller's temporary reference
}

namespace {
// The driver is bound at the arbiter's first use of it (its port's check, UPortDriver.h, or a
// bus-wide conversion); whatever was bound is let go when the library is unloaded.
struct TDriverRelease {
    ~TDriverRelease() { iBTMEXPW::Unload(); }
} driverRelease;
} // namespace

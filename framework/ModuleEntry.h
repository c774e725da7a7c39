// The entry of a plug-in library: the static module description and its three entries,
// Register, Unregister and CreateInstance. The code is the same in both libraries; each library
// supplies only its description values (MakeModuleInfo) and its module class (BuildModule).
#pragma once

#include "ZULTypes.h"

namespace ModuleEntry {

// [UI thread] The host hands in its kernel; the library keeps one counted reference to it.
ZULResult Register(IZULKernel* kernel);
// [UI thread] Logs "Unregister" and lets go of the kernel. The host's last call.
ZULResult Unregister();
// [UI thread] Builds one more instance of the module; 0 and the instance's IZULModule, or E_FAIL.
ZULResult CreateInstance(uint16_t instanceID, IZULModule** instance);

// The kernel reference the library holds, or null (not counted for the caller).
IZULKernel* Kernel();

// Provided by each plug-in library.
extern const TZULModuleInfo kModuleInfo;
// Builds the module object and returns its IZULModule with one reference for the caller (the
// temporary reference of CreateInstance), or null.
IZULModule* BuildModule(IZULKernel* kernel, uint16_t instanceID, const TZULModuleInfo* info);

struct Description {
    ZULGUID moduleGUID;
    uint8_t moduleKind;
    const ZULGUID* parents; // up to ZUL_MAX_PARENT_MODULES
    int parentCount;
    const char* vendor;
    const char* webAddress;
    const char* name;
    const char* description;
    double dateStamp;
};

constexpr void PutGUID(uint8_t* bytes, const ZULGUID& g)
{
    // Little-endian, as the GUID lies in memory on this platform.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(g.Data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) bytes[4 + i] = static_cast<uint8_t>(g.Data2 >> (8 * i));
    for (int i = 0; i < 2; ++i) bytes[6 + i] = static_cast<uint8_t>(g.Data3 >> (8 * i));
    for (int i = 0; i < 8; ++i) bytes[8 + i] = g.Data4[i];
}

// The description record of a module: both GUID fields carry the module GUID.
constexpr TZULModuleInfo MakeModuleInfo(const Description& d)
{
    TZULModuleInfo info{};
    info.ModuleGUID = d.moduleGUID;
    info.SecondGUID = d.moduleGUID;
    info.ModuleKind = d.moduleKind;
    for (int i = 0; i < d.parentCount && i < ZUL_MAX_PARENT_MODULES; ++i) PutGUID(info.ParentModules + 16 * i, d.parents[i]);
    info.Vendor = d.vendor;
    info.WebAddress = d.webAddress;
    info.Name = d.name;
    info.Description = d.description;
    info.VersionValue = ZUL_MODULE_VERSION;
    info.DateStamp = d.dateStamp;
    info.Register = &Register;
    info.Unregister = &Unregister;
    info.CreateInstance = &CreateInstance;
    info.Reserved = nullptr;
    return info;
}

constexpr const char* kVendor = "OneWire ZUL Project";
constexpr const char* kWebAddress = "https://onewire-zul.example.org";

} // namespace ModuleEntry

#define ZUL_EXPORT extern "C" __attribute__((visibility("default")))

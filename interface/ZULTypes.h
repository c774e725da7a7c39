// Host/plug-in binary interface: interfaces, records and constants shared by the host kernel and
// both plug-ins. Interfaces are structs of pure virtual functions in slot order (slot 0 is
// QueryInterface); the slot numbers are vtable indices and must never move. Records that cross
// the boundary carry their 64-bit layout in static_asserts right beside them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZULVersion.h"

// ---------------------------------------------------------------------------------------------
// Identities and result codes

struct ZULGUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(ZULGUID) == 16);

constexpr bool operator==(const ZULGUID& a, const ZULGUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

using ZULResult = int32_t;

constexpr ZULResult ZUL_OK = 0;
constexpr ZULResult ZUL_E_NOTIMPL = static_cast<int32_t>(0x80004001u);
constexpr ZULResult ZUL_E_NOINTERFACE = static_cast<int32_t>(0x80004002u);
constexpr ZULResult ZUL_E_FAIL = static_cast<int32_t>(0x80004005u);

// Callers test the top bit only.
constexpr bool ZULSucceeded(ZULResult r) { return r >= 0; }
constexpr bool ZULFailed(ZULResult r) { return r < 0; }

// ---------------------------------------------------------------------------------------------
// Constants of the host protocol

// Log kinds of IZULKernel::LogMessage.
constexpr int32_t LOG_INFO = 10021;
constexpr int32_t LOG_WARNING = 10022;
constexpr int32_t LOG_DEBUG = 10023;
constexpr int32_t LOG_ERROR = 10024;

// Module kinds. A target set is an 8-bit set of module kinds: bit n stands for kind n.
constexpr uint8_t MODULE_KIND_IO = 1;
constexpr uint8_t MODULE_KIND_SPLITTER = 2;
constexpr uint8_t MODULE_KIND_DEVICE = 3;

using ZULTargets = uint8_t;
constexpr ZULTargets TARGETS_UPSTREAM = 6;    // {I/O, splitter}
constexpr ZULTargets TARGETS_DOWNSTREAM = 12; // {splitter, device}

constexpr bool ZULTargetsContain(ZULTargets targets, uint8_t kind)
{
    return kind < 8 && (targets & (1u << kind)) != 0;
}

// Session protocol between sensor instances and the bus arbiter.
constexpr int32_t MSG_SESSION_REQUEST = 601;
constexpr int32_t MSG_SESSION_GRANT = 602;
constexpr int32_t MSG_SESSION_READY = 603;

// Host variable types. An allowed-types argument is an 8-bit set: bit n stands for type n.
constexpr uint8_t VAR_TYPE_BOOLEAN = 0;
constexpr uint8_t VAR_TYPE_INTEGER = 1;
constexpr uint8_t VAR_TYPE_FLOAT = 2;
constexpr uint8_t VAR_TYPE_STRING = 3;
constexpr uint8_t VAR_TYPE_DATETIME = 4;

// ---------------------------------------------------------------------------------------------
// Interface identities

constexpr ZULGUID IID_IZULUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr ZULGUID IID_IZULMessageSink = {0x4AB6071E, 0xF8D1, 0x4968, {0xA4, 0x32, 0x17, 0x75, 0x1D, 0x07, 0x1B, 0xF8}};
constexpr ZULGUID IID_IZULKernel = {0xBCB79E07, 0x1AA9, 0x42B1, {0xB1, 0x54, 0xED, 0xC5, 0xAF, 0xB5, 0x0D, 0x37}};
constexpr ZULGUID IID_IZULModule = {0x551860D7, 0x8E44, 0x430B, {0x8C, 0x44, 0xCB, 0xB5, 0xAA, 0x70, 0x84, 0x70}};
constexpr ZULGUID IID_IZULSettings = {0x2058C7E1, 0xD444, 0x4EB1, {0xB6, 0x7A, 0xFD, 0x48, 0xDB, 0xA7, 0xD0, 0x6F}};
constexpr ZULGUID IID_IZULInstanceControl = {0x0D8CEA36, 0xDFA4, 0x4576, {0xAC, 0xC8, 0x56, 0x75, 0x04, 0x2D, 0x75, 0x99}};
constexpr ZULGUID IID_IZULVariableManager = {0x5528E859, 0x0D7D, 0x41CE, {0x9E, 0x82, 0xD7, 0xCF, 0x50, 0x22, 0x8A, 0x5B}};

// ---------------------------------------------------------------------------------------------
// Interfaces. Every operation returns a ZULResult unless its comment says otherwise. Texts are
// zero-terminated UTF-8; passed-in texts live for the call, texts handed out are allocated with
// malloc and belong to the receiver, who frees them with free().
//
// Each operation names the thread that may call it: [UI thread] is the host's Qt main thread,
// where every library entry, instance change, form and timer runs; [any thread] includes the
// plug-ins' reader threads. A successful QueryInterface hands the caller a reference that it
// releases; a failed one writes null to *out.

struct IZULUnknown {
    virtual ZULResult QueryInterface(const ZULGUID& iid, void** out) = 0; // slot 0 [any thread] caller releases *out
    virtual uint32_t AddRef() = 0;                                        // slot 1 [any thread] the new count
    virtual uint32_t Release() = 0;                                       // slot 2 [any thread] the count left
};

struct IZULMessageSink : IZULUnknown {
    // [any thread] Unused by the system: every implementation answers E_FAIL.
    virtual ZULResult ReceiveMessage(int32_t argument) = 0; // slot 3
};

struct IZULModule;

// The record the kernel keeps for every instance. Kernel-owned and valid while the instance
// lives; Module is cleared when it is deleted. Readers take no lock, so only the UI thread
// changes it. Module is borrowed; a caller that keeps it takes its own reference.
struct TZULModuleInstance {
    uint16_t InstanceID;
    IZULModule* Module;
    ZULGUID ModuleGUID;
    uint16_t ParentID; // 0: no parent
    uint8_t ModuleKind;
    uint8_t Reserved;
    uint8_t Name[256]; // length byte, then the characters
};
static_assert(offsetof(TZULModuleInstance, InstanceID) == 0);
static_assert(offsetof(TZULModuleInstance, Module) == 8);
static_assert(offsetof(TZULModuleInstance, ModuleGUID) == 16);
static_assert(offsetof(TZULModuleInstance, ParentID) == 32);
static_assert(offsetof(TZULModuleInstance, ModuleKind) == 34);
static_assert(offsetof(TZULModuleInstance, Name) == 36);
static_assert(sizeof(TZULModuleInstance) == 296);

// An array of record pointers, allocated with malloc; the caller frees the array, not the records.
using TZULModuleInstances = TZULModuleInstance**;

// The kernel and its services serve until the host shuts down, whatever references remain.
struct IZULKernel : IZULMessageSink {
    virtual ZULResult GetVersion(uint32_t* version) = 0;                                     // 4 [any thread]
    // [any thread] The caller frees *folder with free().
    virtual ZULResult GetDataFolder(char** folder) = 0;                                      // 5
    // [any thread] The caller frees *folder with free().
    virtual ZULResult GetPluginFolder(char** folder) = 0;                                    // 6
    virtual ZULResult LogMessage(int32_t kind, const char* sender, const char* message) = 0; // 7 [any thread]
    virtual ZULResult GetInstanceCount(int32_t* count) = 0;                                  // 8 [any thread]
    virtual ZULResult GetModuleCount(int32_t* count) = 0;                                    // 9 [any thread]
    virtual ZULResult Reserved10() = 0;                                                      // 10 [any thread] E_NOTIMPL
    virtual ZULResult Reserved11() = 0;                                                      // 11 [any thread] E_NOTIMPL
};

// Settings are typed values per instance, addressed by a path (an array of texts, passed as its
// address and highest index) and a key. A failed read leaves the out value unchanged. The store
// sits behind one lock, so every operation may come from any thread.
struct IZULSettings : IZULMessageSink {
    using Path = const char* const*;
    virtual ZULResult KeyExists(uint16_t id, Path path, int32_t high, const char* key) = 0;               // 4 [any thread]
    virtual ZULResult DeleteKey(uint16_t id, Path path, int32_t high, const char* key) = 0;               // 5 [any thread]
    virtual ZULResult DeletePath(uint16_t id, Path path, int32_t high) = 0;                               // 6 [any thread]
    virtual ZULResult DeleteInstanceSettings(uint16_t id) = 0;                                            // 7 [any thread]
    virtual ZULResult GetKeyCount(uint16_t id, Path path, int32_t high, int32_t* count) = 0;              // 8 [any thread]
    virtual ZULResult WriteBoolean(uint16_t id, Path path, int32_t high, const char* key, bool v) = 0;    // 9 [any thread]
    virtual ZULResult WriteInteger(uint16_t id, Path path, int32_t high, const char* key, int32_t v) = 0; // 10 [any thread]
    virtual ZULResult WriteFloat(uint16_t id, Path path, int32_t high, const char* key, double v) = 0;    // 11 [any thread]
    virtual ZULResult WriteString(uint16_t id, Path path, int32_t high, const char* key, const char* v) = 0; // 12 [any thread]
    virtual ZULResult ReadBoolean(uint16_t id, Path path, int32_t high, const char* key, bool* v) = 0;    // 13 [any thread]
    virtual ZULResult ReadInteger(uint16_t id, Path path, int32_t high, const char* key, int32_t* v) = 0; // 14 [any thread]
    virtual ZULResult ReadFloat(uint16_t id, Path path, int32_t high, const char* key, double* v) = 0;    // 15 [any thread]
    // [any thread] The caller frees *v with free().
    virtual ZULResult ReadString(uint16_t id, Path path, int32_t high, const char* key, char** v) = 0;    // 16
    virtual ZULResult WriteInt64(uint16_t id, Path path, int32_t high, const char* key, int64_t v) = 0;   // 17 [any thread]
    virtual ZULResult ReadInt64(uint16_t id, Path path, int32_t high, const char* key, int64_t* v) = 0;   // 18 [any thread]
    virtual ZULResult WriteDateTime(uint16_t id, Path path, int32_t high, const char* key, double v) = 0; // 19 [any thread]
    virtual ZULResult ReadDateTime(uint16_t id, Path path, int32_t high, const char* key, double* v) = 0; // 20 [any thread]
    // 21 to 29 [any thread] answer E_NOTIMPL.
    virtual ZULResult Reserved21() = 0; // 21
    virtual ZULResult Reserved22() = 0; // 22
    virtual ZULResult Reserved23() = 0; // 23
    virtual ZULResult Reserved24() = 0; // 24
    virtual ZULResult Reserved25() = 0; // 25
    virtual ZULResult Reserved26() = 0; // 26
    virtual ZULResult Reserved27() = 0; // 27
    virtual ZULResult Reserved28() = 0; // 28
    virtual ZULResult Reserved29() = 0; // 29
};

// Records handed out stay the kernel's (see TZULModuleInstance); a list is an array that the
// caller frees with free(), not its records; none is a null array and 0. Create, delete and show
// fail off the UI thread; rename and connect are not refused there, but the records they change
// are read without a lock. Reserved slots answer E_NOTIMPL.
struct IZULInstanceControl : IZULMessageSink {
    // [UI thread] Creates an instance of the module; `reserved` is 0. The record stays the kernel's
    // and its Module carries no reference for the caller.
    virtual ZULResult CreateInstance(ZULGUID module, TZULModuleInstance** instance, int32_t reserved) = 0; // 4
    virtual ZULResult DeleteInstance(uint16_t id) = 0;                                                    // 5 [UI thread]
    virtual ZULResult RenameInstance(uint16_t id, const char* name) = 0;                                  // 6 [UI thread]
    virtual ZULResult ConnectInstance(uint16_t id, uint16_t parent) = 0;                                  // 7 [UI thread]
    virtual ZULResult DisconnectInstance(uint16_t id) = 0;                                                // 8 [UI thread]
    virtual ZULResult GetParentInstance(uint16_t id, uint16_t* parent) = 0;                               // 9 [any thread]
    // [any thread] A null GUID lists every instance. The caller frees *list.
    virtual ZULResult GetInstanceList(ZULGUID module, TZULModuleInstances* list, int32_t* count) = 0;     // 10
    virtual ZULResult GetInstance(uint16_t id, TZULModuleInstance** instance) = 0;                        // 11 [any thread]
    // [any thread] The caller frees *list.
    virtual ZULResult GetChildInstances(uint16_t id, TZULModuleInstances* list, int32_t* count) = 0;      // 12
    virtual ZULResult ShowInstancePage(uint16_t id) = 0;                                                  // 13 [UI thread]
    virtual ZULResult Reserved14() = 0;                                                                   // 14 [any thread]
    virtual ZULResult Reserved15() = 0;                                                                   // 15 [any thread]
};

// Host variables, in the store behind its lock: every operation may come from any thread (the
// readers' SetVariableFloat among them). A get of another type fails and leaves *value alone.
struct IZULVariableManager : IZULMessageSink {
    virtual ZULResult CreateVariable(const char* id, uint8_t type) = 0;      // 4 [any thread]
    virtual ZULResult DeleteVariable(const char* id) = 0;                    // 5 [any thread]
    virtual ZULResult VariableExists(const char* id) = 0;                    // 6 [any thread] 0 when it exists
    virtual ZULResult GetVariableType(const char* id, uint8_t* type) = 0;    // 7 [any thread]
    virtual ZULResult GetVariableChanged(const char* id, double* when) = 0;  // 8 [any thread]
    virtual ZULResult SetVariableBoolean(const char* id, bool value) = 0;    // 9 [any thread]
    virtual ZULResult SetVariableInteger(const char* id, int32_t value) = 0; // 10 [any thread]
    virtual ZULResult SetVariableFloat(const char* id, float value) = 0;     // 11 [any thread]
    virtual ZULResult SetVariableString(const char* id, const char* value) = 0; // 12 [any thread]
    virtual ZULResult SetVariableDateTime(const char* id, double value) = 0; // 13 [any thread]
    virtual ZULResult GetVariableBoolean(const char* id, bool* value) = 0;   // 14 [any thread]
    virtual ZULResult GetVariableInteger(const char* id, int32_t* value) = 0; // 15 [any thread]
    virtual ZULResult GetVariableFloat(const char* id, float* value) = 0;    // 16 [any thread]
    // [any thread] Any type, as text; the caller frees *value with free().
    virtual ZULResult GetVariableString(const char* id, char** value) = 0;   // 17
    virtual ZULResult GetVariableDateTime(const char* id, double* value) = 0; // 18 [any thread]
    virtual ZULResult GetVariableCount(int32_t* count) = 0;                  // 19 [any thread]
    virtual ZULResult Reserved20() = 0;                                      // 20 [any thread] E_NOTIMPL
};

// ---------------------------------------------------------------------------------------------
// Message handlers. A bound handler is a function and the object it is bound to; the function
// receives that object first.

// A message is delivered synchronously on the sender's thread, with no kernel lock held and the
// receiver kept alive for the call; a receiver may send, create or delete instances meanwhile.
using ZULMessageFunction = ZULResult (*)(void* object, uint16_t sender, ZULTargets targets,
                                         int32_t message, int32_t data, int32_t extra);

struct TZULMessageHandler {
    ZULMessageFunction Function;
    void* Object;
};

struct TZULMessageHandlers {
    TZULMessageHandler SendHandler;    // the kernel's send entry, filled in by the kernel [any thread]
    TZULMessageHandler ReceiveHandler; // the instance's receive entry; its module says on which thread
};
static_assert(offsetof(TZULMessageHandlers, SendHandler) == 0);
static_assert(offsetof(TZULMessageHandlers, ReceiveHandler) == 16);
static_assert(sizeof(TZULMessageHandlers) == 32);

// The kernel holds the one reference CreateInstance gave it, and hides the page before it drops it.
struct IZULModule : IZULMessageSink {
    // [UI thread] Once, right after CreateInstance: the module writes its receive entry into
    // *handlers and keeps a copy to send through; *handlers stays the kernel's.
    virtual ZULResult SetMessageHandlers(TZULMessageHandlers* handlers) = 0; // 4
    virtual ZULResult ShowPropertyPage() = 0;                               // 5 [UI thread] a shown page holds a reference
    virtual ZULResult HidePropertyPage() = 0;                               // 6 [UI thread] lets the page's reference go
    virtual ZULResult LoadSettings() = 0;                                   // 7 [UI thread]
    virtual ZULResult SaveSettings() = 0;                                   // 8 [UI thread]
};

// ---------------------------------------------------------------------------------------------
// Module description, the static record each plug-in library hands out through ZULModuleInfo.
// The kernel calls the entries one at a time.

// [UI thread] The library takes its own reference to the kernel and keeps it until Unregister.
using ZULRegisterEntry = ZULResult (*)(IZULKernel* kernel);
// [UI thread] The last call before unloading, after every instance of the module is released.
using ZULUnregisterEntry = ZULResult (*)();
// [UI thread] *instance receives the only reference, which the caller releases; null on failure.
using ZULCreateInstanceEntry = ZULResult (*)(uint16_t id, IZULModule** instance);

// The version of this build, 0x00MMmmpp, from the project version.
constexpr uint32_t ZUL_MODULE_VERSION = ZUL_PROJECT_VERSION;
constexpr int ZUL_MAX_PARENT_MODULES = 5;

// Constant data of the library, texts included: valid from load to unload, never freed by the host.
struct TZULModuleInfo {
    ZULGUID ModuleGUID;
    ZULGUID SecondGUID;
    uint8_t ModuleKind;
    uint8_t ParentModules[83]; // up to five GUIDs of 16 bytes, the rest zero
    const char* Vendor;
    const char* WebAddress;
    const char* Name;
    const char* Description;
    uint32_t VersionValue;
    double DateStamp; // days since 1899-12-30, local time
    ZULRegisterEntry Register;
    ZULUnregisterEntry Unregister;
    ZULCreateInstanceEntry CreateInstance;
    void* Reserved; // zero
};
static_assert(offsetof(TZULModuleInfo, ModuleGUID) == 0);
static_assert(offsetof(TZULModuleInfo, SecondGUID) == 16);
static_assert(offsetof(TZULModuleInfo, ModuleKind) == 32);
static_assert(offsetof(TZULModuleInfo, ParentModules) == 33);
static_assert(offsetof(TZULModuleInfo, Vendor) == 120);
static_assert(offsetof(TZULModuleInfo, WebAddress) == 128);
static_assert(offsetof(TZULModuleInfo, Name) == 136);
static_assert(offsetof(TZULModuleInfo, Description) == 144);
static_assert(offsetof(TZULModuleInfo, VersionValue) == 152);
static_assert(offsetof(TZULModuleInfo, DateStamp) == 160);
static_assert(offsetof(TZULModuleInfo, Register) == 168);
static_assert(offsetof(TZULModuleInfo, Unregister) == 176);
static_assert(offsetof(TZULModuleInfo, CreateInstance) == 184);
static_assert(offsetof(TZULModuleInfo, Reserved) == 192);
static_assert(sizeof(TZULModuleInfo) == 200);

// The one export of every plug-in library. [UI thread] *info receives the library's record, the
// same address at every call.
using ZULModuleInfoEntry = ZULResult (*)(TZULModuleInfo** info);
constexpr const char* ZUL_MODULE_INFO_EXPORT = "ZULModuleInfo";

// The parent module GUID at position i (0-based) of a description. [any thread]
inline ZULGUID ZULParentModule(const TZULModuleInfo& info, int i)
{
    ZULGUID g{};
    const uint8_t* src = info.ParentModules + 16 * i;
    uint8_t* dst = reinterpret_cast<uint8_t*>(&g);
    for (int k = 0; k < 16; ++k) dst[k] = src[k];
    return g;
}

// Short strings (length byte, then characters) used by records of the interface. [any thread]
// The data pointer points into the field itself and need not be zero-terminated.
template <size_t N>
inline void ZULSetShortString(uint8_t (&field)[N], const char* text)
{
    size_t n = 0;
    if (text)
        while (text[n] != '\0' && n < N - 1) ++n;
    field[0] = static_cast<uint8_t>(n);
    for (size_t i = 0; i < n; ++i) field[1 + i] = static_cast<uint8_t>(text[i]);
}

template <size_t N>
inline const char* ZULShortStringData(const uint8_t (&field)[N]) { return reinterpret_cast<const char*>(field + 1); }
template <size_t N>
inline size_t ZULShortStringLength(const uint8_t (&field)[N]) { return field[0] < N - 1 ? field[0] : N - 1; }

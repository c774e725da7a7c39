// Test doubles of the host services that answer every operation with a failure. A fake derives
// from the ones it needs and overrides only what its test looks at; QueryInterface finds nothing
// and the reference count is a no-op unless the fake says otherwise. One object may derive from
// several of them: its own QueryInterface, AddRef and Release then serve all.
#pragma once

#include "ZULTypes.h"

namespace nulls {

template <class Interface>
class Null : public Interface {
public:
    ZULResult QueryInterface(const ZULGUID&, void** out) override
    {
        if (out) *out = nullptr;
        return ZUL_E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    ZULResult ReceiveMessage(int32_t) override { return ZUL_E_FAIL; }
};

class Kernel : public Null<IZULKernel> {
public:
    ZULResult GetVersion(uint32_t*) override { return ZUL_E_NOTIMPL; }
    ZULResult GetDataFolder(char**) override { return ZUL_E_NOTIMPL; }
    ZULResult GetPluginFolder(char**) override { return ZUL_E_NOTIMPL; }
    ZULResult LogMessage(int32_t, const char*, const char*) override { return ZUL_OK; }
    ZULResult GetInstanceCount(int32_t*) override { return ZUL_E_NOTIMPL; }
    ZULResult GetModuleCount(int32_t*) override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved10() override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved11() override { return ZUL_E_NOTIMPL; }
};

class Settings : public Null<IZULSettings> {
public:
    ZULResult KeyExists(uint16_t, Path, int32_t, const char*) override { return ZUL_E_FAIL; }
    ZULResult DeleteKey(uint16_t, Path, int32_t, const char*) override { return ZUL_E_FAIL; }
    ZULResult DeletePath(uint16_t, Path, int32_t) override { return ZUL_E_FAIL; }
    ZULResult DeleteInstanceSettings(uint16_t) override { return ZUL_E_FAIL; }
    ZULResult GetKeyCount(uint16_t, Path, int32_t, int32_t*) override { return ZUL_E_FAIL; }
    ZULResult WriteBoolean(uint16_t, Path, int32_t, const char*, bool) override { return ZUL_E_FAIL; }
    ZULResult WriteInteger(uint16_t, Path, int32_t, const char*, int32_t) override { return ZUL_E_FAIL; }
    ZULResult WriteFloat(uint16_t, Path, int32_t, const char*, double) override { return ZUL_E_FAIL; }
    ZULResult WriteString(uint16_t, Path, int32_t, const char*, const char*) override { return ZUL_E_FAIL; }
    ZULResult ReadBoolean(uint16_t, Path, int32_t, const char*, bool*) override { return ZUL_E_FAIL; }
    ZULResult ReadInteger(uint16_t, Path, int32_t, const char*, int32_t*) override { return ZUL_E_FAIL; }
    ZULResult ReadFloat(uint16_t, Path, int32_t, const char*, double*) override { return ZUL_E_FAIL; }
    ZULResult ReadString(uint16_t, Path, int32_t, const char*, char**) override { return ZUL_E_FAIL; }
    ZULResult WriteInt64(uint16_t, Path, int32_t, const char*, int64_t) override { return ZUL_E_FAIL; }
    ZULResult ReadInt64(uint16_t, Path, int32_t, const char*, int64_t*) override { return ZUL_E_FAIL; }
    ZULResult WriteDateTime(uint16_t, Path, int32_t, const char*, double) override { return ZUL_E_FAIL; }
    ZULResult ReadDateTime(uint16_t, Path, int32_t, const char*, double*) override { return ZUL_E_FAIL; }
    ZULResult Reserved21() override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved22() override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved23() override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved24() override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved25() override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved26() override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved27() override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved28() override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved29() override { return ZUL_E_NOTIMPL; }
};

class InstanceControl : public Null<IZULInstanceControl> {
public:
    ZULResult CreateInstance(ZULGUID, TZULModuleInstance**, int32_t) override { return ZUL_E_NOTIMPL; }
    ZULResult DeleteInstance(uint16_t) override { return ZUL_E_NOTIMPL; }
    ZULResult RenameInstance(uint16_t, const char*) override { return ZUL_E_NOTIMPL; }
    ZULResult ConnectInstance(uint16_t, uint16_t) override { return ZUL_E_NOTIMPL; }
    ZULResult DisconnectInstance(uint16_t) override { return ZUL_E_NOTIMPL; }
    ZULResult GetParentInstance(uint16_t, uint16_t*) override { return ZUL_E_NOTIMPL; }
    ZULResult GetInstanceList(ZULGUID, TZULModuleInstances*, int32_t*) override { return ZUL_E_NOTIMPL; }
    ZULResult GetInstance(uint16_t, TZULModuleInstance**) override { return ZUL_E_FAIL; }
    ZULResult GetChildInstances(uint16_t, TZULModuleInstances*, int32_t*) override { return ZUL_E_NOTIMPL; }
    ZULResult ShowInstancePage(uint16_t) override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved14() override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved15() override { return ZUL_E_NOTIMPL; }
};

class VariableManager : public Null<IZULVariableManager> {
public:
    ZULResult CreateVariable(const char*, uint8_t) override { return ZUL_E_NOTIMPL; }
    ZULResult DeleteVariable(const char*) override { return ZUL_E_NOTIMPL; }
    ZULResult VariableExists(const char*) override { return ZUL_E_FAIL; }
    ZULResult GetVariableType(const char*, uint8_t*) override { return ZUL_E_NOTIMPL; }
    ZULResult GetVariableChanged(const char*, double*) override { return ZUL_E_NOTIMPL; }
    ZULResult SetVariableBoolean(const char*, bool) override { return ZUL_E_NOTIMPL; }
    ZULResult SetVariableInteger(const char*, int32_t) override { return ZUL_E_NOTIMPL; }
    ZULResult SetVariableFloat(const char*, float) override { return ZUL_E_NOTIMPL; }
    ZULResult SetVariableString(const char*, const char*) override { return ZUL_E_NOTIMPL; }
    ZULResult SetVariableDateTime(const char*, double) override { return ZUL_E_NOTIMPL; }
    ZULResult GetVariableBoolean(const char*, bool*) override { return ZUL_E_NOTIMPL; }
    ZULResult GetVariableInteger(const char*, int32_t*) override { return ZUL_E_NOTIMPL; }
    ZULResult GetVariableFloat(const char*, float*) override { return ZUL_E_NOTIMPL; }
    ZULResult GetVariableString(const char*, char**) override { return ZUL_E_NOTIMPL; }
    ZULResult GetVariableDateTime(const char*, double*) override { return ZUL_E_NOTIMPL; }
    ZULResult GetVariableCount(int32_t*) override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved20() override { return ZUL_E_NOTIMPL; }
};

} // namespace nulls

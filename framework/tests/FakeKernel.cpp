#include "FakeKernel.h"

#include <cstdlib>
#include <cstring>

#define RECORD() Record(__func__)

namespace fake {

int Journal::Find(const std::string& event, int from) const
{
    for (int i = from; i < static_cast<int>(events.size()); ++i)
        if (events[i] == event) return i;
    return -1;
}

int Journal::FindLast(const std::string& event) const
{
    for (int i = static_cast<int>(events.size()) - 1; i >= 0; --i)
        if (events[i] == event) return i;
    return -1;
}

namespace {

template <class Object>
ZULResult Answer(Object* self, const ZULGUID& iid, const ZULGUID& own, void** out)
{
    if (!out) return ZUL_E_FAIL;
    if (iid == own || iid == IID_IZULMessageSink || iid == IID_IZULUnknown) {
        self->AddRef();
        *out = self;
        return ZUL_OK;
    }
    *out = nullptr;
    return ZUL_E_NOINTERFACE;
}

} // namespace

// ---------------------------------------------------------------------------------------------

ZULResult FakeSettings::QueryInterface(const ZULGUID& iid, void** out)
{
    RECORD();
    return Answer(this, iid, IID_IZULSettings, out);
}

FakeSettings::Key FakeSettings::MakeKey(uint16_t id, Path path, int32_t high, const char* key)
{
    std::string joined;
    for (int32_t i = 0; path && i <= high; ++i) {
        if (i) joined += '/';
        joined += path[i] ? path[i] : "";
    }
    return {id, joined, key ? key : ""};
}

ZULResult FakeSettings::KeyExists(uint16_t, Path, int32_t, const char*) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeSettings::DeleteKey(uint16_t, Path, int32_t, const char*) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeSettings::DeletePath(uint16_t, Path, int32_t) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeSettings::DeleteInstanceSettings(uint16_t) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeSettings::GetKeyCount(uint16_t, Path, int32_t, int32_t*) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeSettings::WriteBoolean(uint16_t, Path, int32_t, const char*, bool) { RECORD(); return ZUL_E_NOTIMPL; }

ZULResult FakeSettings::WriteInteger(uint16_t id, Path path, int32_t high, const char* key, int32_t v)
{
    RECORD();
    Note(std::string("WriteInteger ") + (key ? key : ""));
    integers[MakeKey(id, path, high, key)] = v;
    return ZUL_OK;
}

ZULResult FakeSettings::WriteFloat(uint16_t, Path, int32_t, const char*, double) { RECORD(); return ZUL_E_NOTIMPL; }

ZULResult FakeSettings::WriteString(uint16_t id, Path path, int32_t high, const char* key, const char* v)
{
    RECORD();
    Note(std::string("WriteString ") + (key ? key : ""));
    strings[MakeKey(id, path, high, key)] = v ? v : "";
    return ZUL_OK;
}

ZULResult FakeSettings::ReadBoolean(uint16_t, Path, int32_t, const char*, bool*) { RECORD(); return ZUL_E_NOTIMPL; }

ZULResult FakeSettings::ReadInteger(uint16_t id, Path path, int32_t high, const char* key, int32_t* v)
{
    RECORD();
    Note(std::string("ReadInteger ") + (key ? key : ""));
    const auto it = integers.find(MakeKey(id, path, high, key));
    if (it == integers.end()) return ZUL_E_FAIL;
    *v = it->second;
    return ZUL_OK;
}

ZULResult FakeSettings::ReadFloat(uint16_t, Path, int32_t, const char*, double*) { RECORD(); return ZUL_E_NOTIMPL; }

ZULResult FakeSettings::ReadString(uint16_t id, Path path, int32_t high, const char* key, char** v)
{
    RECORD();
    Note(std::string("ReadString ") + (key ? key : ""));
    const auto it = strings.find(MakeKey(id, path, high, key));
    if (it == strings.end()) return ZUL_E_FAIL;
    *v = strdup(it->second.c_str()); // handed out: the caller frees it
    return ZUL_OK;
}

ZULResult FakeSettings::WriteInt64(uint16_t, Path, int32_t, const char*, int64_t) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeSettings::ReadInt64(uint16_t, Path, int32_t, const char*, int64_t*) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeSettings::WriteDateTime(uint16_t, Path, int32_t, const char*, double) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeSettings::ReadDateTime(uint16_t, Path, int32_t, const char*, double*) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeSettings::Reserved21() { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeSettings::Reserved22() { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeSettings::Reserved23() { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeSettings::Reserved24() { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeSettings::Reserved25() { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeSettings::Reserved26() { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeSettings::Reserved27() { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeSettings::Reserved28() { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeSettings::Reserved29() { RECORD(); return ZUL_E_NOTIMPL; }

// ---------------------------------------------------------------------------------------------

ZULResult FakeInstanceControl::QueryInterface(const ZULGUID& iid, void** out)
{
    RECORD();
    return Answer(this, iid, IID_IZULInstanceControl, out);
}

void FakeInstanceControl::AddInstance(uint16_t id, const char* name, const ZULGUID& module)
{
    TZULModuleInstance record{};
    record.InstanceID = id;
    record.ModuleGUID = module;
    ZULSetShortString(record.Name, name);
    instances[id] = record;
}

ZULResult FakeInstanceControl::CreateInstance(ZULGUID, TZULModuleInstance**, int32_t) { RECORD(); return ZUL_E_NOTIMPL; }

ZULResult FakeInstanceControl::DeleteInstance(uint16_t id)
{
    RECORD();
    deleted = id;
    return ZUL_OK;
}

ZULResult FakeInstanceControl::RenameInstance(uint16_t, const char*) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeInstanceControl::ConnectInstance(uint16_t, uint16_t) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeInstanceControl::DisconnectInstance(uint16_t) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeInstanceControl::GetParentInstance(uint16_t, uint16_t*) { RECORD(); return ZUL_E_NOTIMPL; }

ZULResult FakeInstanceControl::GetInstanceList(ZULGUID module, TZULModuleInstances* list, int32_t* count)
{
    RECORD();
    std::vector<TZULModuleInstance*> found;
    for (auto& [id, record] : instances)
        if (record.ModuleGUID == module) found.push_back(&record);
    auto* array = static_cast<TZULModuleInstance**>(std::calloc(found.size() + 1, sizeof(TZULModuleInstance*)));
    for (size_t i = 0; i < found.size(); ++i) array[i] = found[i];
    *list = array;
    *count = static_cast<int32_t>(found.size());
    return ZUL_OK;
}

ZULResult FakeInstanceControl::GetInstance(uint16_t id, TZULModuleInstance** instance)
{
    RECORD();
    Note("GetInstance");
    const auto it = instances.find(id);
    if (it == instances.end()) return ZUL_E_FAIL;
    *instance = &it->second;
    return ZUL_OK;
}

ZULResult FakeInstanceControl::GetChildInstances(uint16_t, TZULModuleInstances*, int32_t*) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeInstanceControl::ShowInstancePage(uint16_t) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeInstanceControl::Reserved14() { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeInstanceControl::Reserved15() { RECORD(); return ZUL_E_NOTIMPL; }

// ---------------------------------------------------------------------------------------------

ZULResult FakeVariableManager::QueryInterface(const ZULGUID& iid, void** out)
{
    RECORD();
    return Answer(this, iid, IID_IZULVariableManager, out);
}

ZULResult FakeVariableManager::CreateVariable(const char*, uint8_t) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeVariableManager::DeleteVariable(const char*) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeVariableManager::VariableExists(const char*) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeVariableManager::GetVariableType(const char*, uint8_t*) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeVariableManager::GetVariableChanged(const char*, double*) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeVariableManager::SetVariableBoolean(const char*, bool) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeVariableManager::SetVariableInteger(const char*, int32_t) { RECORD(); return ZUL_E_NOTIMPL; }

ZULResult FakeVariableManager::SetVariableFloat(const char* id, float value)
{
    RECORD();
    floats[id ? id : ""] = value;
    return ZUL_OK;
}

ZULResult FakeVariableManager::SetVariableString(const char*, const char*) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeVariableManager::SetVariableDateTime(const char*, double) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeVariableManager::GetVariableBoolean(const char*, bool*) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeVariableManager::GetVariableInteger(const char*, int32_t*) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeVariableManager::GetVariableFloat(const char*, float*) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeVariableManager::GetVariableString(const char*, char**) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeVariableManager::GetVariableDateTime(const char*, double*) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeVariableManager::GetVariableCount(int32_t*) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeVariableManager::Reserved20() { RECORD(); return ZUL_E_NOTIMPL; }

// ---------------------------------------------------------------------------------------------

FakeKernel::FakeKernel() : Counted("IZULKernel", &journal) {}

ZULResult FakeKernel::QueryInterface(const ZULGUID& iid, void** out)
{
    RECORD();
    if (!out) return ZUL_E_FAIL;
    *out = nullptr;
    struct Service {
        const ZULGUID* iid;
        IZULUnknown* object;
        bool refused;
        const char* name;
    };
    const Service services[] = {
        {&IID_IZULSettings, &settings, refuseSettings, "IZULSettings"},
        {&IID_IZULInstanceControl, &instanceControl, refuseInstanceControl, "IZULInstanceControl"},
        {&IID_IZULVariableManager, &variables, refuseVariables, "IZULVariableManager"},
    };
    for (const Service& s : services) {
        if (iid != *s.iid) continue;
        journal.Add(std::string("Query ") + s.name);
        if (s.refused) return ZUL_E_NOINTERFACE;
        s.object->AddRef();
        *out = s.object;
        return ZUL_OK;
    }
    if (iid == IID_IZULKernel || iid == IID_IZULMessageSink || iid == IID_IZULUnknown) {
        AddRef();
        *out = static_cast<IZULKernel*>(this);
        return ZUL_OK;
    }
    return ZUL_E_NOINTERFACE;
}

ZULResult FakeKernel::GetVersion(uint32_t* version)
{
    RECORD();
    *version = ZUL_MODULE_VERSION;
    return ZUL_OK;
}

ZULResult FakeKernel::GetDataFolder(char**) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeKernel::GetPluginFolder(char**) { RECORD(); return ZUL_E_NOTIMPL; }

ZULResult FakeKernel::LogMessage(int32_t kind, const char* sender, const char* message)
{
    RECORD();
    log.push_back({kind, sender ? sender : "", message ? message : ""});
    journal.Add(std::string("Log ") + (message ? message : ""));
    return ZUL_OK;
}

ZULResult FakeKernel::GetInstanceCount(int32_t*) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeKernel::GetModuleCount(int32_t*) { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeKernel::Reserved10() { RECORD(); return ZUL_E_NOTIMPL; }
ZULResult FakeKernel::Reserved11() { RECORD(); return ZUL_E_NOTIMPL; }

int FakeKernel::CountLog(const std::string& sender, const std::string& message) const
{
    int n = 0;
    for (const LogLine& line : log)
        if (line.sender == sender && line.message == message) ++n;
    return n;
}

bool FakeKernel::HasLog(int32_t kind, const std::string& sender, const std::string& message) const
{
    for (const LogLine& line : log)
        if (line.kind == kind && line.sender == sender && line.message == message) return true;
    return false;
}

} // namespace fake

#include "FakeKernel.h"

#include <cstdlib>

#include "ZULHeap.h"

#define RECORD() Record(__func__)

namespace fake {

FakeSettings::Key FakeSettings::MakeKey(uint16_t id, Path path, int32_t high, const char* key)
{
    std::string joined;
    for (int32_t i = 0; path && i <= high; ++i) {
        if (i) joined += '/';
        joined += path[i] ? path[i] : "";
    }
    return {id, joined, key ? key : ""};
}

ZULResult FakeSettings::WriteInteger(uint16_t id, Path path, int32_t high, const char* key, int32_t v)
{
    RECORD();
    Note(std::string("WriteInteger ") + (key ? key : ""));
    integers[MakeKey(id, path, high, key)] = v;
    return ZUL_OK;
}

ZULResult FakeSettings::WriteString(uint16_t id, Path path, int32_t high, const char* key, const char* v)
{
    RECORD();
    Note(std::string("WriteString ") + (key ? key : ""));
    strings[MakeKey(id, path, high, key)] = v ? v : "";
    return ZUL_OK;
}

ZULResult FakeSettings::ReadInteger(uint16_t id, Path path, int32_t high, const char* key, int32_t* v)
{
    RECORD();
    Note(std::string("ReadInteger ") + (key ? key : ""));
    const auto it = integers.find(MakeKey(id, path, high, key));
    if (it == integers.end() || !v) return ZUL_E_FAIL;
    *v = it->second;
    return ZUL_OK;
}

ZULResult FakeSettings::ReadString(uint16_t id, Path path, int32_t high, const char* key, char** v)
{
    RECORD();
    Note(std::string("ReadString ") + (key ? key : ""));
    const auto it = strings.find(MakeKey(id, path, high, key));
    if (it == strings.end() || !v) return ZUL_E_FAIL;
    *v = ZULHeapText(it->second); // handed out: the caller frees it
    return ZUL_OK;
}

// ---------------------------------------------------------------------------------------------

void FakeInstanceControl::AddInstance(uint16_t id, const char* name, const ZULGUID& module, uint16_t parent)
{
    TZULModuleInstance record{};
    record.InstanceID = id;
    record.ModuleGUID = module;
    record.ParentID = parent;
    ZULSetShortString(record.Name, name);
    std::lock_guard lock(mutex_);
    instances_[id] = record;
}

void FakeInstanceControl::RemoveInstance(uint16_t id)
{
    std::lock_guard lock(mutex_);
    instances_.erase(id);
}

ZULResult FakeInstanceControl::CreateInstance(ZULGUID, TZULModuleInstance**, int32_t)
{
    RECORD();
    return ZUL_E_NOTIMPL;
}

ZULResult FakeInstanceControl::DeleteInstance(uint16_t id)
{
    RECORD();
    deleted = id;
    return ZUL_OK;
}

ZULResult FakeInstanceControl::GetInstanceList(ZULGUID module, TZULModuleInstances* list, int32_t* count)
{
    RECORD();
    if (!list || !count) return ZUL_E_FAIL;
    std::vector<TZULModuleInstance*> found;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, record] : instances_)
            if (record.ModuleGUID == module) found.push_back(&record);
    }
    bool ok = true;
    *list = ZULHeapArray(found, &ok);
    *count = static_cast<int32_t>(found.size());
    return ok ? ZUL_OK : ZUL_E_FAIL;
}

ZULResult FakeInstanceControl::GetInstance(uint16_t id, TZULModuleInstance** instance)
{
    RECORD();
    Note("GetInstance");
    ++getInstanceCalls_;
    if (onGetInstance) onGetInstance(id);
    if (!instance) return ZUL_E_FAIL;
    std::lock_guard lock(mutex_);
    const auto it = instances_.find(id);
    if (it == instances_.end()) return ZUL_E_FAIL;
    *instance = &it->second;
    return ZUL_OK;
}

// ---------------------------------------------------------------------------------------------

ZULResult FakeVariableManager::SetVariableFloat(const char* id, float value)
{
    RECORD();
    floats[id ? id : ""] = value;
    return ZUL_OK;
}

// ---------------------------------------------------------------------------------------------

ZULResult FakeKernel::QueryInterface(const ZULGUID& iid, void** out)
{
    RECORD();
    if (!out) return ZUL_E_FAIL;
    *out = nullptr;
    struct Entry {
        const ZULGUID* iid;
        IZULUnknown* object;
        bool refused;
        const char* name;
    };
    const Entry services[] = {
        {&IID_IZULSettings, &settings, refuseSettings, settings.name()},
        {&IID_IZULInstanceControl, &instanceControl, refuseInstanceControl, instanceControl.name()},
        {&IID_IZULVariableManager, &variables, refuseVariables, variables.name()},
    };
    for (const Entry& s : services) {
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
    if (!version) return ZUL_E_FAIL;
    *version = ZUL_MODULE_VERSION;
    return ZUL_OK;
}

ZULResult FakeKernel::LogMessage(int32_t kind, const char* sender, const char* message)
{
    RECORD();
    {
        std::lock_guard lock(mutex_);
        log_.push_back({kind, sender ? sender : "", message ? message : ""});
    }
    journal.Add(std::string("Log ") + (message ? message : ""));
    return ZUL_OK;
}

std::vector<LogLine> FakeKernel::Logs() const
{
    std::lock_guard lock(mutex_);
    return log_;
}

void FakeKernel::ClearLog()
{
    std::lock_guard lock(mutex_);
    log_.clear();
}

int FakeKernel::CountLog(const std::string& sender, const std::string& message) const
{
    int n = 0;
    for (const LogLine& line : Logs())
        if (line.sender == sender && line.message == message) ++n;
    return n;
}

bool FakeKernel::HasLog(int32_t kind, const std::string& sender, const std::string& message) const
{
    for (const LogLine& line : Logs())
        if (line.kind == kind && line.sender == sender && line.message == message) return true;
    return false;
}

TZULMessageHandler FakeKernel::Connect(IZULModule* module)
{
    TZULMessageHandlers handlers{};
    handlers.SendHandler = TZULMessageHandler{&FakeKernel::SendEntry, this};
    module->SetMessageHandlers(&handlers);
    return handlers.ReceiveHandler;
}

ZULResult FakeKernel::Deliver(const TZULMessageHandler& receiver, uint16_t sender, ZULTargets targets,
                              int32_t message, int32_t data, int32_t extra)
{
    return receiver.Function(receiver.Object, sender, targets, message, data, extra);
}

ZULResult FakeKernel::SendEntry(void* object, uint16_t sender, ZULTargets targets, int32_t message,
                                int32_t data, int32_t extra)
{
    auto* self = static_cast<FakeKernel*>(object);
    const Message m{sender, targets, message, data, extra};
    {
        std::lock_guard lock(self->mutex_);
        self->sent_.push_back(m);
    }
    if (self->onSend) self->onSend(m);
    return ZUL_OK;
}

std::vector<Message> FakeKernel::Sent() const
{
    std::lock_guard lock(mutex_);
    return sent_;
}

void FakeKernel::ClearSent()
{
    std::lock_guard lock(mutex_);
    sent_.clear();
}

} // namespace fake

#include "FakeKernel.h"

ZULResult FakeKernel::QueryInterface(const ZULGUID& iid, void** out)
{
    if (!out) return ZUL_E_FAIL;
    *out = nullptr;
    if (iid == IID_IZULUnknown || iid == IID_IZULMessageSink || iid == IID_IZULKernel)
        *out = static_cast<IZULKernel*>(this);
    else if (iid == IID_IZULSettings && !refuseSettings)
        *out = static_cast<IZULSettings*>(this);
    else if (iid == IID_IZULInstanceControl && !refuseInstanceControl)
        *out = static_cast<IZULInstanceControl*>(this);
    if (!*out) return ZUL_E_NOINTERFACE;
    AddRef();
    return ZUL_OK;
}

ZULResult FakeKernel::GetVersion(uint32_t* version)
{
    if (!version) return ZUL_E_FAIL;
    *version = ZUL_MODULE_VERSION;
    return ZUL_OK;
}

ZULResult FakeKernel::LogMessage(int32_t kind, const char* sender, const char* message)
{
    std::lock_guard lock(mutex_);
    logs_.push_back({kind, sender ? sender : "", message ? message : ""});
    return ZUL_OK;
}

void FakeKernel::AddInstance(uint16_t id, const char* name)
{
    TZULModuleInstance record{};
    record.InstanceID = id;
    ZULSetShortString(record.Name, name);
    std::lock_guard lock(mutex_);
    instances_[id] = record;
}

void FakeKernel::RemoveInstance(uint16_t id)
{
    std::lock_guard lock(mutex_);
    instances_.erase(id);
}

ZULResult FakeKernel::GetInstance(uint16_t id, TZULModuleInstance** instance)
{
    ++getInstanceCalls_;
    if (onGetInstance) onGetInstance(id);
    if (!instance) return ZUL_E_FAIL;
    std::lock_guard lock(mutex_);
    const auto it = instances_.find(id);
    if (it == instances_.end()) return ZUL_E_FAIL;
    *instance = &it->second;
    return ZUL_OK;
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

std::vector<FakeKernel::Message> FakeKernel::Sent() const
{
    std::lock_guard lock(mutex_);
    return sent_;
}

void FakeKernel::ClearSent()
{
    std::lock_guard lock(mutex_);
    sent_.clear();
}

std::vector<FakeKernel::LogEntry> FakeKernel::Logs() const
{
    std::lock_guard lock(mutex_);
    return logs_;
}

bool FakeKernel::HasLog(int32_t kind, const std::string& sender, const std::string& message) const
{
    std::lock_guard lock(mutex_);
    for (const LogEntry& e : logs_)
        if (e.kind == kind && e.sender == sender && e.message == message) return true;
    return false;
}

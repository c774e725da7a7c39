// A small in-process host kernel for the tests of the framework and the plug-ins: IZULKernel and
// its three services on the null services, each counting its references and recording which of
// its operations ran, with one journal of the events in order. It captures the log, stores the
// integer and text settings, knows a table of instances, stores float variables, and records
// every message sent through its send entry (delivering it on, if a test wires that up).
//
// The fakes are owned by the test and never free themselves: their counts show what a plug-in
// still holds. Logging, sending, the instance look-up and the counts may be used from any thread;
// the tables a test fills in are filled before the plug-in runs.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "CallRecorder.h"
#include "Journal.h"
#include "NullServices.h"
#include "ZULTypes.h"

namespace fake {

// A null service that counts its references (the object stays alive whatever the count says),
// answers QueryInterface for its own identity and journals AddRef and Release under its name.
template <class Null>
class Service : public Null, public CallRecorder {
public:
    Service(const char* name, const ZULGUID& iid, Journal* journal) : name_(name), iid_(iid), journal_(journal) {}
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    ZULResult QueryInterface(const ZULGUID& iid, void** out) override
    {
        Record("QueryInterface");
        if (!out) return ZUL_E_FAIL;
        if (iid == iid_ || iid == IID_IZULMessageSink || iid == IID_IZULUnknown) {
            AddRef();
            *out = static_cast<IZULUnknown*>(this);
            return ZUL_OK;
        }
        *out = nullptr;
        return ZUL_E_NOINTERFACE;
    }
    uint32_t AddRef() override
    {
        Note(std::string("AddRef ") + name_);
        return static_cast<uint32_t>(++refs_);
    }
    uint32_t Release() override
    {
        Note(std::string("Release ") + name_);
        return static_cast<uint32_t>(--refs_);
    }
    ZULResult ReceiveMessage(int32_t) override
    {
        Record("ReceiveMessage");
        return ZUL_E_FAIL;
    }

    int refs() const { return refs_.load(); }
    const char* name() const { return name_; }

protected:
    void Note(std::string event) { journal_->Add(std::move(event)); }

private:
    const char* name_;
    ZULGUID iid_;
    Journal* journal_;
    std::atomic<int> refs_{0};
};

class FakeSettings : public Service<nulls::Settings> {
public:
    explicit FakeSettings(Journal* journal) : Service("IZULSettings", IID_IZULSettings, journal) {}

    ZULResult WriteInteger(uint16_t id, Path path, int32_t high, const char* key, int32_t v) override;
    ZULResult WriteString(uint16_t id, Path path, int32_t high, const char* key, const char* v) override;
    ZULResult ReadInteger(uint16_t id, Path path, int32_t high, const char* key, int32_t* v) override;
    ZULResult ReadString(uint16_t id, Path path, int32_t high, const char* key, char** v) override;

    // Stored values, keyed by instance ID, the path joined with "/" and the key.
    using Key = std::tuple<uint16_t, std::string, std::string>;
    std::map<Key, int32_t> integers;
    std::map<Key, std::string> strings;
    static Key MakeKey(uint16_t id, Path path, int32_t high, const char* key);
};

class FakeInstanceControl : public Service<nulls::InstanceControl> {
public:
    explicit FakeInstanceControl(Journal* journal) : Service("IZULInstanceControl", IID_IZULInstanceControl, journal) {}

    ZULResult CreateInstance(ZULGUID module, TZULModuleInstance** instance, int32_t reserved) override;
    ZULResult DeleteInstance(uint16_t id) override;
    ZULResult GetInstanceList(ZULGUID module, TZULModuleInstances* list, int32_t* count) override;
    ZULResult GetInstance(uint16_t id, TZULModuleInstance** instance) override;

    // The instances the host knows; GetInstance fails for any other ID. GetParentInstance is not
    // offered (E_NOTIMPL): the parent is found in the record only.
    void AddInstance(uint16_t id, const char* name, const ZULGUID& module = {}, uint16_t parent = 0);
    void RemoveInstance(uint16_t id);
    int GetInstanceCalls() const { return getInstanceCalls_.load(); }
    // Called at the start of every GetInstance, on the caller's thread.
    std::function<void(uint16_t id)> onGetInstance;
    int deleted = -1; // the ID of the last DeleteInstance call

private:
    std::mutex mutex_;
    std::map<uint16_t, TZULModuleInstance> instances_; // records keep their address
    std::atomic<int> getInstanceCalls_{0};
};

class FakeVariableManager : public Service<nulls::VariableManager> {
public:
    explicit FakeVariableManager(Journal* journal) : Service("IZULVariableManager", IID_IZULVariableManager, journal) {}

    ZULResult SetVariableFloat(const char* id, float value) override;

    std::map<std::string, float> floats;
};

struct LogLine {
    int32_t kind;
    std::string sender;
    std::string message;
};

// A message that went through the kernel's send entry.
struct Message {
    uint16_t sender;
    ZULTargets targets;
    int32_t message;
    int32_t data;
    int32_t extra;
};

class FakeKernel : public Service<nulls::Kernel> {
public:
    FakeKernel() : Service("IZULKernel", IID_IZULKernel, &journal) {}

    ZULResult QueryInterface(const ZULGUID& iid, void** out) override;
    ZULResult GetVersion(uint32_t* version) override;
    ZULResult LogMessage(int32_t kind, const char* sender, const char* message) override;

    // Services that QueryInterface refuses.
    bool refuseSettings = false;
    bool refuseInstanceControl = false;
    bool refuseVariables = false;

    Journal journal;
    FakeSettings settings{&journal};
    FakeInstanceControl instanceControl{&journal};
    FakeVariableManager variables{&journal};

    // The log lines so far.
    std::vector<LogLine> Logs() const;
    void ClearLog();
    // The log lines with this sender and message.
    int CountLog(const std::string& sender, const std::string& message) const;
    bool HasLog(int32_t kind, const std::string& sender, const std::string& message) const;

    // SetMessageHandlers with this kernel's send entry; returns the instance's receive entry.
    TZULMessageHandler Connect(IZULModule* module);
    static ZULResult Deliver(const TZULMessageHandler& receiver, uint16_t sender, ZULTargets targets,
                             int32_t message, int32_t data = 0, int32_t extra = 0);
    // Called for every send, after it has been recorded, on the sending thread.
    std::function<void(const Message&)> onSend;
    std::vector<Message> Sent() const;
    void ClearSent();

    // References held on the kernel and all its services together.
    int AllRefs() const { return refs() + settings.refs() + instanceControl.refs() + variables.refs(); }

private:
    static ZULResult SendEntry(void* object, uint16_t sender, ZULTargets targets, int32_t message,
                               int32_t data, int32_t extra);

    mutable std::mutex mutex_; // guards log_ and sent_
    std::vector<LogLine> log_;
    std::vector<Message> sent_;
};

} // namespace fake

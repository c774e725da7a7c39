// A small host kernel for the framework tests: IZULKernel and its services, each recording which
// operation ran, the log lines written to it and its reference count. The fakes are owned by the
// test (they never free themselves); their counts show what a plug-in still holds.
#pragma once

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ZULTypes.h"

namespace fake {

// Shared, ordered record of the events a test wants to see in sequence ("Query IZULSettings",
// "Release IZULSettings", "Log Interface Destroy", ...).
struct Journal {
    std::vector<std::string> events;
    void Add(std::string event) { events.push_back(std::move(event)); }
    // Index of the first event equal to `event` at or after `from`, or -1.
    int Find(const std::string& event, int from = 0) const;
    // Index of the last event equal to `event`, or -1.
    int FindLast(const std::string& event) const;
};

// Reference counting that only counts: the object stays alive whatever the count says.
template <class Interface>
class Counted : public Interface {
public:
    Counted(const char* name, Journal* journal) : name_(name), journal_(journal) {}
    uint32_t AddRef() override
    {
        if (journal_) journal_->Add(std::string("AddRef ") + name_);
        return static_cast<uint32_t>(++refs_);
    }
    uint32_t Release() override
    {
        if (journal_) journal_->Add(std::string("Release ") + name_);
        return static_cast<uint32_t>(--refs_);
    }
    ZULResult ReceiveMessage(int32_t) override { Record("ReceiveMessage"); return ZUL_E_FAIL; }

    int refs() const { return refs_; }
    const char* name() const { return name_; }

    // Names of the operations that ran, in order (AddRef and Release are counted, not listed).
    std::vector<std::string> calls;
    const std::string& LastCall() const { static const std::string none; return calls.empty() ? none : calls.back(); }

protected:
    void Record(const char* operation) { calls.emplace_back(operation); }
    void Note(std::string event) { if (journal_) journal_->Add(std::move(event)); }

private:
    const char* name_;
    Journal* journal_;
    int refs_ = 0;
};

class FakeSettings : public Counted<IZULSettings> {
public:
    explicit FakeSettings(Journal* journal) : Counted("IZULSettings", journal) {}
    ZULResult QueryInterface(const ZULGUID& iid, void** out) override;

    ZULResult KeyExists(uint16_t, Path, int32_t, const char*) override;
    ZULResult DeleteKey(uint16_t, Path, int32_t, const char*) override;
    ZULResult DeletePath(uint16_t, Path, int32_t) override;
    ZULResult DeleteInstanceSettings(uint16_t) override;
    ZULResult GetKeyCount(uint16_t, Path, int32_t, int32_t*) override;
    ZULResult WriteBoolean(uint16_t, Path, int32_t, const char*, bool) override;
    ZULResult WriteInteger(uint16_t id, Path path, int32_t high, const char* key, int32_t v) override;
    ZULResult WriteFloat(uint16_t, Path, int32_t, const char*, double) override;
    ZULResult WriteString(uint16_t id, Path path, int32_t high, const char* key, const char* v) override;
    ZULResult ReadBoolean(uint16_t, Path, int32_t, const char*, bool*) override;
    ZULResult ReadInteger(uint16_t id, Path path, int32_t high, const char* key, int32_t* v) override;
    ZULResult ReadFloat(uint16_t, Path, int32_t, const char*, double*) override;
    ZULResult ReadString(uint16_t id, Path path, int32_t high, const char* key, char** v) override;
    ZULResult WriteInt64(uint16_t, Path, int32_t, const char*, int64_t) override;
    ZULResult ReadInt64(uint16_t, Path, int32_t, const char*, int64_t*) override;
    ZULResult WriteDateTime(uint16_t, Path, int32_t, const char*, double) override;
    ZULResult ReadDateTime(uint16_t, Path, int32_t, const char*, double*) override;
    ZULResult Reserved21() override;
    ZULResult Reserved22() override;
    ZULResult Reserved23() override;
    ZULResult Reserved24() override;
    ZULResult Reserved25() override;
    ZULResult Reserved26() override;
    ZULResult Reserved27() override;
    ZULResult Reserved28() override;
    ZULResult Reserved29() override;

    // Stored values, keyed by instance ID, the path joined with "/" and the key.
    using Key = std::tuple<uint16_t, std::string, std::string>;
    std::map<Key, int32_t> integers;
    std::map<Key, std::string> strings;
    static Key MakeKey(uint16_t id, Path path, int32_t high, const char* key);
};

class FakeInstanceControl : public Counted<IZULInstanceControl> {
public:
    explicit FakeInstanceControl(Journal* journal) : Counted("IZULInstanceControl", journal) {}
    ZULResult QueryInterface(const ZULGUID& iid, void** out) override;

    ZULResult CreateInstance(ZULGUID module, TZULModuleInstance** instance, int32_t reserved) override;
    ZULResult DeleteInstance(uint16_t id) override;
    ZULResult RenameInstance(uint16_t, const char*) override;
    ZULResult ConnectInstance(uint16_t, uint16_t) override;
    ZULResult DisconnectInstance(uint16_t) override;
    ZULResult GetParentInstance(uint16_t, uint16_t*) override;
    ZULResult GetInstanceList(ZULGUID module, TZULModuleInstances* list, int32_t* count) override;
    ZULResult GetInstance(uint16_t id, TZULModuleInstance** instance) override;
    ZULResult GetChildInstances(uint16_t, TZULModuleInstances*, int32_t*) override;
    ZULResult ShowInstancePage(uint16_t) override;
    ZULResult Reserved14() override;
    ZULResult Reserved15() override;

    // The instances the host knows; GetInstance fails for any other ID.
    void AddInstance(uint16_t id, const char* name, const ZULGUID& module = {});
    std::map<uint16_t, TZULModuleInstance> instances;
    int deleted = -1; // the ID of the last DeleteInstance call
};

class FakeVariableManager : public Counted<IZULVariableManager> {
public:
    explicit FakeVariableManager(Journal* journal) : Counted("IZULVariableManager", journal) {}
    ZULResult QueryInterface(const ZULGUID& iid, void** out) override;

    ZULResult CreateVariable(const char*, uint8_t) override;
    ZULResult DeleteVariable(const char*) override;
    ZULResult VariableExists(const char*) override;
    ZULResult GetVariableType(const char*, uint8_t*) override;
    ZULResult GetVariableChanged(const char*, double*) override;
    ZULResult SetVariableBoolean(const char*, bool) override;
    ZULResult SetVariableInteger(const char*, int32_t) override;
    ZULResult SetVariableFloat(const char* id, float value) override;
    ZULResult SetVariableString(const char*, const char*) override;
    ZULResult SetVariableDateTime(const char*, double) override;
    ZULResult GetVariableBoolean(const char*, bool*) override;
    ZULResult GetVariableInteger(const char*, int32_t*) override;
    ZULResult GetVariableFloat(const char*, float*) override;
    ZULResult GetVariableString(const char*, char**) override;
    ZULResult GetVariableDateTime(const char*, double*) override;
    ZULResult GetVariableCount(int32_t*) override;
    ZULResult Reserved20() override;

    std::map<std::string, float> floats;
};

struct LogLine {
    int32_t kind;
    std::string sender;
    std::string message;
};

class FakeKernel : public Counted<IZULKernel> {
public:
    FakeKernel();
    ZULResult QueryInterface(const ZULGUID& iid, void** out) override;

    ZULResult GetVersion(uint32_t* version) override;
    ZULResult GetDataFolder(char** folder) override;
    ZULResult GetPluginFolder(char** folder) override;
    ZULResult LogMessage(int32_t kind, const char* sender, const char* message) override;
    ZULResult GetInstanceCount(int32_t* count) override;
    ZULResult GetModuleCount(int32_t* count) override;
    ZULResult Reserved10() override;
    ZULResult Reserved11() override;

    // Services that QueryInterface refuses.
    bool refuseSettings = false;
    bool refuseInstanceControl = false;
    bool refuseVariables = false;

    Journal journal;
    FakeSettings settings{&journal};
    FakeInstanceControl instanceControl{&journal};
    FakeVariableManager variables{&journal};
    std::vector<LogLine> log;

    // The log lines with this sender and message.
    int CountLog(const std::string& sender, const std::string& message) const;
    bool HasLog(int32_t kind, const std::string& sender, const std::string& message) const;
    // References held on the kernel and all its services together.
    int AllRefs() const { return refs() + settings.refs() + instanceControl.refs() + variables.refs(); }
};

} // namespace fake

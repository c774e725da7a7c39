// A small in-process kernel for the arbiter's tests: logging, instance control with a table of
// known instances, a settings service that stores nothing, and a send entry that records every
// message and can deliver it synchronously to whoever the test wires up.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ZULTypes.h"

class FakeKernel final : public IZULKernel, public IZULSettings, public IZULInstanceControl {
public:
    struct LogEntry {
        int32_t kind;
        std::string sender;
        std::string message;
    };
    struct Message {
        uint16_t sender;
        ZULTargets targets;
        int32_t message;
        int32_t data;
        int32_t extra;
    };

    FakeKernel() = default;
    FakeKernel(const FakeKernel&) = delete;
    FakeKernel& operator=(const FakeKernel&) = delete;

    bool refuseSettings = false;
    bool refuseInstanceControl = false;

    // Called for every send, after it has been recorded, on the sending thread.
    std::function<void(const Message&)> onSend;
    // Called at the start of every GetInstance.
    std::function<void(uint16_t id)> onGetInstance;

    void AddInstance(uint16_t id, const char* name);
    void RemoveInstance(uint16_t id);
    int GetInstanceCalls() const { return getInstanceCalls_.load(); }

    // SetMessageHandlers with this kernel's send entry; returns the instance's receive entry.
    TZULMessageHandler Connect(IZULModule* module);
    static ZULResult Deliver(const TZULMessageHandler& receiver, uint16_t sender, ZULTargets targets,
                             int32_t message, int32_t data = 0, int32_t extra = 0);

    std::vector<Message> Sent() const;
    void ClearSent();
    std::vector<LogEntry> Logs() const;
    bool HasLog(int32_t kind, const std::string& sender, const std::string& message) const;
    uint32_t References() const { return refs_.load(); }

    // IZULUnknown, IZULMessageSink (one implementation for all three interfaces)
    ZULResult QueryInterface(const ZULGUID& iid, void** out) override;
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override { return --refs_; }
    ZULResult ReceiveMessage(int32_t) override { return ZUL_E_FAIL; }

    // IZULKernel
    ZULResult GetVersion(uint32_t* version) override;
    ZULResult GetDataFolder(char**) override { return ZUL_E_NOTIMPL; }
    ZULResult GetPluginFolder(char**) override { return ZUL_E_NOTIMPL; }
    ZULResult LogMessage(int32_t kind, const char* sender, const char* message) override;
    ZULResult GetInstanceCount(int32_t*) override { return ZUL_E_NOTIMPL; }
    ZULResult GetModuleCount(int32_t*) override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved10() override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved11() override { return ZUL_E_NOTIMPL; }

    // IZULSettings: the arbiter keeps no settings; every call fails.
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

    // IZULInstanceControl: only the look-up is served.
    ZULResult CreateInstance(ZULGUID, TZULModuleInstance**, int32_t) override { return ZUL_E_NOTIMPL; }
    ZULResult DeleteInstance(uint16_t) override { return ZUL_E_NOTIMPL; }
    ZULResult RenameInstance(uint16_t, const char*) override { return ZUL_E_NOTIMPL; }
    ZULResult ConnectInstance(uint16_t, uint16_t) override { return ZUL_E_NOTIMPL; }
    ZULResult DisconnectInstance(uint16_t) override { return ZUL_E_NOTIMPL; }
    ZULResult GetParentInstance(uint16_t, uint16_t*) override { return ZUL_E_NOTIMPL; }
    ZULResult GetInstanceList(ZULGUID, TZULModuleInstances*, int32_t*) override { return ZUL_E_NOTIMPL; }
    ZULResult GetInstance(uint16_t id, TZULModuleInstance** instance) override;
    ZULResult GetChildInstances(uint16_t, TZULModuleInstances*, int32_t*) override { return ZUL_E_NOTIMPL; }
    ZULResult ShowInstancePage(uint16_t) override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved14() override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved15() override { return ZUL_E_NOTIMPL; }

private:
    static ZULResult SendEntry(void* object, uint16_t sender, ZULTargets targets, int32_t message,
                               int32_t data, int32_t extra);

    mutable std::mutex mutex_;
    std::atomic<uint32_t> refs_{0};
    std::atomic<int> getInstanceCalls_{0};
    std::map<uint16_t, TZULModuleInstance> instances_;
    std::vector<Message> sent_;
    std::vector<LogEntry> logs_;
};

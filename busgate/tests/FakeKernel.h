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

#include "NullServices.h"
#include "ZULTypes.h"

class FakeKernel final : public nulls::Kernel, public nulls::Settings, public nulls::InstanceControl {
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
    ZULResult LogMessage(int32_t kind, const char* sender, const char* message) override;

    // IZULSettings: the arbiter keeps no settings; every call fails (the null service).

    // IZULInstanceControl: only the look-up is served.
    ZULResult GetInstance(uint16_t id, TZULModuleInstance** instance) override;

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

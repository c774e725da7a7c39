// One arbiter instance on the fake kernel, built by the library's own BuildModule and connected
// as the host connects it; the tests drive its receive entry and its grant tick directly.
#pragma once

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BusGate_Types.h"
#include "FakeKernel.h"
#include "ModuleEntry.h"
#include "ZULTMEX.h"

class ArbiterHarness {
public:
    static constexpr uint16_t kArbiterID = 100;

    // prepare: runs on the kernel before the arbiter is built (stored settings).
    explicit ArbiterHarness(std::initializer_list<uint16_t> knownInstances = {1, 2, 3},
                            bool withInstanceControl = true, uint16_t arbiterID = kArbiterID,
                            const std::function<void(fake::FakeKernel&)>& prepare = {})
    {
        if (prepare) prepare(kernel);
        kernel.refuseInstanceControl = !withInstanceControl;
        kernel.instanceControl.AddInstance(arbiterID, "Port 1");
        for (uint16_t id : knownInstances) kernel.instanceControl.AddInstance(id, "Sensor");
        module = ZULPtr<IZULModule>::adopt(ModuleEntry::BuildModule(&kernel, arbiterID, &ModuleEntry::kModuleInfo));
        arbiter = static_cast<TZULTMEX*>(module.get());
        receive = kernel.Connect(module.get());
    }

    ZULResult Deliver(uint16_t sender, int32_t message, ZULTargets targets = TARGETS_UPSTREAM,
                      int32_t data = 0, int32_t extra = 0)
    {
        return fake::FakeKernel::Deliver(receive, sender, targets, message, data, extra);
    }
    void Request(uint16_t sender) { Deliver(sender, MSG_SESSION_REQUEST); }
    void Ready(uint16_t sender) { Deliver(sender, MSG_SESSION_READY); }
    void Tick() { arbiter->GrantTick(); }

    std::vector<TQueueItem> Queue()
    {
        TQueueItems items = nullptr;
        int32_t count = -1;
        EXPECT_EQ(arbiter->TMEXInterface()->GetQueue(&items, &count), ZUL_OK);
        std::vector<TQueueItem> copy;
        if (items) copy.assign(items, items + count);
        std::free(items);
        return copy;
    }

    // The queue as "1R 1W 2W": instance ID, then R for Running, W for Waiting.
    std::string QueueText()
    {
        std::string text;
        for (const TQueueItem& item : Queue()) {
            if (!text.empty()) text += ' ';
            text += std::to_string(item.InstanceID);
            text += item.Status == QUEUE_STATUS_RUNNING ? 'R' : item.Status == QUEUE_STATUS_WAITING ? 'W' : '?';
        }
        return text;
    }

    // The instances granted since the last call. Every message the arbiter sends must be a grant
    // from itself to the device side, naming the instance zero-extended in data.
    std::vector<uint16_t> TakeGrants()
    {
        std::vector<uint16_t> granted;
        for (const fake::Message& m : kernel.Sent()) {
            EXPECT_EQ(m.sender, arbiter->InstanceID());
            EXPECT_EQ(m.targets, TARGETS_DOWNSTREAM);
            EXPECT_EQ(m.message, MSG_SESSION_GRANT);
            EXPECT_EQ(m.extra, 0);
            EXPECT_GE(m.data, 0);
            EXPECT_LE(m.data, 0xFFFF);
            granted.push_back(static_cast<uint16_t>(m.data));
        }
        kernel.ClearSent();
        return granted;
    }

    fake::FakeKernel kernel;
    ZULPtr<IZULModule> module;
    TZULTMEX* arbiter = nullptr;
    TZULMessageHandler receive{};
};

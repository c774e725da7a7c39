// The arbiter as a module instance: start-up and shut-down, interface identities and slots,
// the property page's reference, the grant timer.
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "ArbiterHarness.h"
#include "FPropertyPage.h"

namespace {

TEST(BusGateModule, StartUpCreatesTimerAndDebugWindowAndLogs)
{
    fake::FakeKernel kernel;
    kernel.instanceControl.AddInstance(4711, "Port 1");
    auto module = ZULPtr<IZULModule>::adopt(ModuleEntry::BuildModule(&kernel, 4711, &ModuleEntry::kModuleInfo));
    auto* arbiter = static_cast<TZULTMEX*>(module.get());
    const auto logs = kernel.Logs();
    ASSERT_EQ(logs.size(), 1u); // both services were given
    EXPECT_EQ(logs[0].kind, LOG_INFO);
    EXPECT_EQ(logs[0].sender, "TMEX #4711");
    EXPECT_EQ(logs[0].message, "Interface Create");
    ASSERT_NE(arbiter->GrantTimer(), nullptr);
    EXPECT_TRUE(arbiter->GrantTimer()->isActive());
    EXPECT_EQ(arbiter->GrantTimer()->interval(), 1000);
    ASSERT_NE(arbiter->DebugWindow(), nullptr);
    EXPECT_FALSE(arbiter->DebugWindow()->isVisible());
    EXPECT_TRUE(arbiter->DebugWindow()->windowTitle().endsWith(" - #4711 - Port 1"));
    EXPECT_EQ(arbiter->PropertyPage(), nullptr);
}

TEST(BusGateModule, ReleasingTheLastReferenceShutsDown)
{
    fake::FakeKernel kernel;
    QPointer<QTimer> timer;
    QPointer<QWidget> debugWindow;
    QPointer<QWidget> page;
    {
        auto module = ZULPtr<IZULModule>::adopt(ModuleEntry::BuildModule(&kernel, 4711, &ModuleEntry::kModuleInfo));
        auto* arbiter = static_cast<TZULTMEX*>(module.get());
        timer = arbiter->GrantTimer();
        debugWindow = arbiter->DebugWindow();
        EXPECT_EQ(module->ShowPropertyPage(), ZUL_OK);
        page = arbiter->PropertyPage();
        ASSERT_TRUE(page);
        EXPECT_EQ(module->HidePropertyPage(), ZUL_OK); // as the host does before its last release
        EXPECT_FALSE(page);
    }
    EXPECT_TRUE(kernel.HasLog(LOG_INFO, "TMEX #4711", "Interface Destroy"));
    EXPECT_FALSE(timer) << "the grant timer outlived its instance";
    EXPECT_FALSE(debugWindow);
    EXPECT_EQ(kernel.AllRefs(), 0);
}

TEST(BusGateModule, RefusedServicesAreLoggedAndTheQueueStillWorks)
{
    fake::FakeKernel kernel;
    kernel.refuseSettings = true;
    kernel.refuseInstanceControl = true;
    auto module = ZULPtr<IZULModule>::adopt(ModuleEntry::BuildModule(&kernel, 12345, &ModuleEntry::kModuleInfo));
    const auto logs = kernel.Logs();
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(logs[0].kind, LOG_ERROR);
    EXPECT_EQ(logs[0].message, ">Couldn't obtain Settings Object");
    EXPECT_EQ(logs[1].kind, LOG_ERROR);
    EXPECT_EQ(logs[1].message, ">Couldn't obtain InstanceControl Object");
    EXPECT_EQ(logs[2].message, "Interface Create");
    for (const auto& e : logs) EXPECT_EQ(e.sender, "TMEX #12345");

    const TZULMessageHandler receive = kernel.Connect(module.get());
    fake::FakeKernel::Deliver(receive, 3, TARGETS_UPSTREAM, MSG_SESSION_REQUEST);
    static_cast<TZULTMEX*>(module.get())->GrantTick();
    ASSERT_EQ(kernel.Sent().size(), 1u);
    EXPECT_EQ(kernel.Sent()[0].data, 3);
}

TEST(BusGateModule, MessageHandlersAreExchanged)
{
    fake::FakeKernel kernel;
    auto module = ZULPtr<IZULModule>::adopt(ModuleEntry::BuildModule(&kernel, 5, &ModuleEntry::kModuleInfo));
    TZULMessageHandlers handlers{};
    handlers.SendHandler = TZULMessageHandler{reinterpret_cast<ZULMessageFunction>(0x1234), &kernel};
    EXPECT_EQ(module->SetMessageHandlers(&handlers), ZUL_OK);
    EXPECT_EQ(handlers.SendHandler.Function, reinterpret_cast<ZULMessageFunction>(0x1234));
    EXPECT_EQ(handlers.SendHandler.Object, &kernel);
    ASSERT_NE(handlers.ReceiveHandler.Function, nullptr);
    EXPECT_EQ(handlers.ReceiveHandler.Object, static_cast<void*>(static_cast<TZULInstanceBase*>(static_cast<TZULTMEX*>(module.get()))));
    EXPECT_EQ(module->LoadSettings(), ZUL_OK);
    EXPECT_EQ(module->SaveSettings(), ZUL_OK);
    EXPECT_EQ(module->ReceiveMessage(0), ZUL_E_FAIL);
}

struct QueryCase {
    const char* name;
    ZULGUID iid;
    ZULResult throughTMEX;
    ZULResult throughModule;
};

TEST(BusGateModule, InterfaceQueriesFollowTheirInterface)
{
    const QueryCase cases[] = {
        {"IZULModule", IID_IZULModule, ZUL_OK, ZUL_OK},
        {"module GUID", MODULE_GUID_BUSGATE, ZUL_E_FAIL, ZUL_E_NOINTERFACE},
        {"IZULTMEX", IID_IZULTMEX, ZUL_E_NOINTERFACE, ZUL_OK},
        {"IZULMessageSink", IID_IZULMessageSink, ZUL_E_NOINTERFACE, ZUL_OK},
        {"IZULKernel", IID_IZULKernel, ZUL_E_NOINTERFACE, ZUL_E_NOINTERFACE},
    };
    ArbiterHarness h;
    void* out = nullptr;
    ASSERT_EQ(h.module->QueryInterface(IID_IZULTMEX, &out), ZUL_OK);
    auto tmex = ZULPtr<IZULTMEX>::adopt(static_cast<IZULTMEX*>(out));
    EXPECT_EQ(tmex.get(), h.arbiter->TMEXInterface());
    EXPECT_NE(static_cast<void*>(tmex.get()), static_cast<void*>(h.module.get())); // a vtable of its own

    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.name);
        out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(tmex->QueryInterface(c.iid, &out), c.throughTMEX);
        if (ZULSucceeded(c.throughTMEX)) {
            EXPECT_NE(out, nullptr);
            static_cast<IZULUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(out, nullptr);
        }
        out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(h.module->QueryInterface(c.iid, &out), c.throughModule);
        if (ZULSucceeded(c.throughModule)) {
            EXPECT_NE(out, nullptr);
            static_cast<IZULUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
}

// The host calls IZULTMEX by slot number; the slots are vtable indices.
TEST(BusGateModule, TMEXSlotsByIndex)
{
    ArbiterHarness h;
    IZULTMEX* tmex = h.arbiter->TMEXInterface();
    void** vtable = *reinterpret_cast<void***>(tmex);
    using Reserved = ZULResult (*)(IZULTMEX*, int32_t);
    using GetQueue = ZULResult (*)(IZULTMEX*, TQueueItems*, int32_t*);
    using NoArgs = ZULResult (*)(IZULTMEX*);
    using AddRefFn = uint32_t (*)(IZULTMEX*);
    using ReleaseFn = uint32_t (*)(IZULTMEX*);

    const uint32_t count = reinterpret_cast<AddRefFn>(vtable[1])(tmex);
    EXPECT_EQ(reinterpret_cast<ReleaseFn>(vtable[2])(tmex), count - 1);
    EXPECT_EQ(reinterpret_cast<Reserved>(vtable[9])(tmex, 42), ZUL_OK);
    EXPECT_EQ(reinterpret_cast<Reserved>(vtable[10])(tmex, -1), ZUL_OK);

    h.Request(2);
    TQueueItems items = nullptr;
    int32_t n = 0;
    EXPECT_EQ(reinterpret_cast<GetQueue>(vtable[11])(tmex, &items, &n), ZUL_OK);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(items[0].InstanceID, 2);
    std::free(items);

    EXPECT_FALSE(h.arbiter->DebugWindow()->isVisible());
    EXPECT_EQ(reinterpret_cast<NoArgs>(vtable[12])(tmex), ZUL_OK);
    EXPECT_TRUE(h.arbiter->DebugWindow()->isVisible());

    EXPECT_EQ(reinterpret_cast<NoArgs>(vtable[5])(tmex), ZUL_OK); // ShowPropertyPage
    EXPECT_NE(h.arbiter->PropertyPage(), nullptr);
    EXPECT_EQ(reinterpret_cast<NoArgs>(vtable[6])(tmex), ZUL_OK); // HidePropertyPage
    EXPECT_EQ(h.arbiter->PropertyPage(), nullptr);
}

TEST(BusGateModule, ShownPageHoldsOneReferenceUntilHidden)
{
    ArbiterHarness h;
    auto count = [&] {
        h.module->AddRef();
        return h.module->Release();
    };
    const uint32_t alone = count();
    EXPECT_EQ(h.module->ShowPropertyPage(), ZUL_OK);
    QWidget* page = h.arbiter->PropertyPage();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(count(), alone + 1);
    EXPECT_EQ(h.module->ShowPropertyPage(), ZUL_OK); // the same page again
    EXPECT_EQ(h.arbiter->PropertyPage(), page);
    EXPECT_EQ(count(), alone + 1);
    EXPECT_EQ(static_cast<TfrmPropertyPage*>(page)->Arbiter(), h.arbiter->TMEXInterface());

    EXPECT_EQ(h.module->HidePropertyPage(), ZUL_OK);
    EXPECT_EQ(h.arbiter->PropertyPage(), nullptr);
    EXPECT_EQ(count(), alone);
    EXPECT_EQ(h.module->HidePropertyPage(), ZUL_OK); // no page: nothing happens
}

TEST(BusGateModule, GrantTimerSendsTheGrant)
{
    ArbiterHarness h;
    h.Request(2);
    // The first tick is due 1000 ms after creation; allow plenty.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !h.kernel.Sent().empty(); }, 10000));
    EXPECT_EQ(h.TakeGrants(), std::vector<uint16_t>{2});
}

} // namespace

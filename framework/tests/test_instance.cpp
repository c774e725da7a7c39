// Instances of the test plug-in: CreateInstance, start-up and shut-down, the message handler
// exchange, the query rules of a module-specific interface, the property page and the debug
// window, all through the interfaces and slots the host uses.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>

#include <cstring>

#include "FakeKernel.h"
#include "TestModule_Types.h"
#include "CallSlot.h"
#include "TestSupport.h"
#include "ZULPtr.h"

namespace {

const std::string kModulePath = FRAMEWORK_TEST_MODULE;
const char* const kSettingsPath[] = {"Settings"};

// What the host's send entry saw.
struct SentMessage {
    void* object;
    uint16_t sender;
    ZULTargets targets;
    int32_t message, data, extra;
};
// Global because HostSend is a plain function with no fixture to write to. SetUp empties it, so
// counts start at zero in each test.
std::vector<SentMessage> sent;

// Stands in for the host's end of the send path: it records the arguments unchanged and in order,
// and reports success.
ZULResult HostSend(void* object, uint16_t sender, ZULTargets targets, int32_t message, int32_t data, int32_t extra)
{
    sent.push_back({object, sender, targets, message, data, extra});
    return ZUL_OK;
}

// Loads the real plug-in library, registers it with a fake kernel and drives instances through
// their public interfaces. What an instance did is then read from the kernel's journal and log,
// from `sent`, and from the probe interface.
class FrameworkInstance : public testing::Test {
protected:
    // Each step needs the one before: the entry point comes from the library, the module info from
    // the entry point, and registration from the module info. A failed ASSERT here stops the test
    // body from running.
    void SetUp() override
    {
        sent.clear();
        ASSERT_TRUE(library) << library.error();
        auto entry = reinterpret_cast<ZULModuleInfoEntry>(library.symbol(ZUL_MODULE_INFO_EXPORT));
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry(&info), ZUL_OK);
        // ID 7 is the one the host knows, under the name "Kitchen"; instances made with other IDs
        // show "Unknown".
        kernel.instanceControl.AddInstance(7, "Kitchen", MODULE_GUID_TESTMODULE);
        ASSERT_EQ(info->Register(&kernel), ZUL_OK);
    }

    void TearDown() override
    {
        // No module info means SetUp stopped early, so there is nothing to unregister.
        if (!info) return;
        // Unregistering comes before unloading, since it runs code in the library. References are
        // counted last, when nobody has a right to hold one.
        EXPECT_EQ(info->Unregister(), ZUL_OK);
        EXPECT_TRUE(library.Unload());
        EXPECT_EQ(kernel.AllRefs(), 0) << "references left on the kernel or its services";
        EXPECT_TRUE(test::TopLevelWidgets("frmDebug").isEmpty());
        EXPECT_TRUE(test::TopLevelWidgets("frmTestPage").isEmpty());
    }

    // A new instance; the host's reference is the returned holder's.
    ZULPtr<IZULModule> Create(uint16_t id)
    {
        IZULModule* module = nullptr;
        EXPECT_EQ(info->CreateInstance(id, &module), ZUL_OK);
        return ZULPtr<IZULModule>::adopt(module);
    }

    // The returned holder has a reference of its own. Used as a temporary it is released at the
    // end of the expression, so the checks on exact counts are not disturbed.
    static ZULPtr<ITestProbe> Probe(const ZULPtr<IZULModule>& module)
    {
        return ZULPtr<ITestProbe>::query(module.get(), IID_ITestProbe);
    }

    // Takes a snapshot: later changes in the instance need another call. Filling in DebugWindow
    // makes the window if there is none yet, so anything that must be seen before the window
    // exists has to be checked before the first call.
    static TTestProbe State(const ZULPtr<IZULModule>& module)
    {
        TTestProbe p{};
        EXPECT_EQ(Probe(module)->GetProbe(&p), ZUL_OK);
        return p;
    }

    static QWidget* DebugWindowOf(const ZULPtr<IZULModule>& module)
    {
        // The probe carries the window's address as an integer. The pointer is borrowed; the
        // instance owns the window and takes it down with itself.
        return reinterpret_cast<QWidget*>(static_cast<uintptr_t>(State(module).DebugWindow));
    }

    static QString DebugText(QWidget* window)
    {
        auto* memo = window ? window->findChild<QPlainTextEdit*>(QStringLiteral("mmDebug")) : nullptr;
        return memo ? memo->toPlainText() : QString();
    }

    fake::FakeKernel kernel;
    test::Library library{kModulePath};
    TZULModuleInfo* info = nullptr;
};

} // namespace

TEST_F(FrameworkInstance, CreateInstanceBuildsAnInstanceTheHostHoldsAlone)
{
    ZULPtr<IZULModule> module = Create(4711);
    ASSERT_TRUE(module);
    // The first line is logged under the plain module name, as the instance does not exist yet;
    // the second already carries its ID.
    EXPECT_TRUE(kernel.HasLog(LOG_INFO, "OneWire", "Creating new Instance..."));
    EXPECT_TRUE(kernel.HasLog(LOG_INFO, "OneWire #4711", "Interface Create"));
    EXPECT_LT(kernel.journal.Find("Log Creating new Instance..."), kernel.journal.Find("Log Interface Create"));

    // AddRef returns the new count, so 2 means there was exactly one reference before. The Release
    // on the next line undoes it.
    EXPECT_EQ(module->AddRef(), 2u) << "the host must hold the only reference";
    EXPECT_EQ(module->Release(), 1u);

    module.reset();
    EXPECT_TRUE(kernel.HasLog(LOG_INFO, "OneWire #4711", "Interface Destroy"));
    EXPECT_EQ(kernel.refs(), 1) << "only the library's own kernel reference is left";
}

// The debug window is made when it is first asked for: a new instance adds no top-level window,
// and the window then made has the caption and header it always had.
TEST_F(FrameworkInstance, DebugWindowIsMadeOnFirstUse)
{
    // Counted relative to the start, because the test process may have other top-level windows.
    const qsizetype windowsBefore = QApplication::topLevelWidgets().size();
    ZULPtr<IZULModule> module = Create(4712);
    ASSERT_TRUE(module);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore) << "a window was made with the instance";

    QWidget* window = DebugWindowOf(module);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore + 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Debug Window - #4712 - Unknown"));
    EXPECT_EQ(DebugWindowOf(module), window) << "one window per instance";
    // QPointer turns null when the widget is destroyed, so it can be tested afterwards, where the
    // raw pointer would dangle.
    QPointer<QWidget> alive(window);
    module.reset();
    EXPECT_FALSE(alive) << "the window outlived its instance";
}

TEST_F(FrameworkInstance, InstanceIdIsWrittenInFullDecimal)
{
    // The ends of the 16-bit range: 65535 must not turn into -1 through a signed type, and 0 must
    // count as an ID like the others.
    for (uint16_t id : {uint16_t(65535), uint16_t(1), uint16_t(0)}) {
        ZULPtr<IZULModule> module = Create(id);
        ASSERT_TRUE(module);
        const std::string sender = "OneWire #" + std::to_string(id);
        EXPECT_TRUE(kernel.HasLog(LOG_INFO, sender, "Interface Create")) << sender;
        EXPECT_EQ(State(module).InstanceID, id);
        EXPECT_EQ(DebugWindowOf(module)->windowTitle(), QStringLiteral("Debug Window - #%1 - Unknown").arg(id));
        module.reset();
        EXPECT_TRUE(kernel.HasLog(LOG_INFO, sender, "Interface Destroy")) << sender;
    }
}

// Nothing may be looked up by ID alone: two instances numbered 7 must keep separate windows,
// message entries, counters and lifetimes.
TEST_F(FrameworkInstance, TwoInstancesWithOneIdAreIndependent)
{
    ZULPtr<IZULModule> a = Create(7);
    ZULPtr<IZULModule> b = Create(7);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(DebugWindowOf(a), DebugWindowOf(b));
    EXPECT_EQ(kernel.CountLog("OneWire #7", "Interface Create"), 2);

    TZULMessageHandlers ha{{&HostSend, nullptr}, {}}, hb{{&HostSend, nullptr}, {}};
    a->SetMessageHandlers(&ha);
    b->SetMessageHandlers(&hb);
    EXPECT_NE(ha.ReceiveHandler.Object, hb.ReceiveHandler.Object);
    // The object handed back with the entry decides who receives the message, so calling a's entry
    // must leave b's counter at 0.
    ha.ReceiveHandler.Function(ha.ReceiveHandler.Object, 3, TARGETS_DOWNSTREAM, MSG_SESSION_GRANT, 7, 0);
    EXPECT_EQ(State(a).ReceiveCount, 1);
    EXPECT_EQ(State(b).ReceiveCount, 0);

    // Fetched while both instances live, so that the check after a's end can tell whose window is
    // left.
    QWidget* windowOfB = DebugWindowOf(b);
    a.reset();
    EXPECT_EQ(kernel.CountLog("OneWire #7", "Interface Destroy"), 1);
    EXPECT_EQ(test::TopLevelWidgets("frmDebug"), QWidgetList{windowOfB});
    EXPECT_EQ(State(b).InstanceID, 7); // b still answers
    // Shutting an instance down saves its settings; the save for a must not have been carried out
    // on b, though both use the same ID.
    EXPECT_EQ(State(b).SaveCount, 0);
}

TEST_F(FrameworkInstance, BuildFailureAnswersEFailWithoutAnInstance)
{
    for (uint16_t id : {TEST_ID_BUILD_THROWS, TEST_ID_BUILD_NULL}) {
        // A pointer that is plainly not null, so the check below proves that the failing call
        // cleared the caller's variable and did not just leave it alone.
        IZULModule* module = reinterpret_cast<IZULModule*>(0x1234);
        EXPECT_EQ(info->CreateInstance(id, &module), ZUL_E_FAIL) << id;
        EXPECT_EQ(module, nullptr) << id;
    }
    // Back to the library's own reference: a failed build leaves no hold on the kernel behind.
    EXPECT_EQ(kernel.refs(), 1);
}

TEST_F(FrameworkInstance, StartUpOrder)
{
    // The values must be in place before Create, because the settings are loaded during start-up.
    kernel.settings.integers[{7, "Settings", TEST_KEY_COUNTER}] = 41;
    kernel.settings.strings[{7, "Settings", TEST_KEY_LABEL}] = "Kitchen sensor";
    ZULPtr<IZULModule> module = Create(7);
    const fake::Journal& j = kernel.journal;
    const int settings = j.Find("Query IZULSettings");
    const int control = j.Find("Query IZULInstanceControl");
    const int variables = j.Find("Query IZULVariableManager");
    const int load = j.Find("ReadInteger Counter");
    const int created = j.Find("Log Interface Create");
    // Find answers -1 for an entry that is missing, so the chain of strict comparisons also proves
    // that each step happened: the first must be at least 0 and the others larger still.
    EXPECT_TRUE(0 <= settings && settings < control && control < variables && variables < load && load < created)
        << settings << " " << control << " " << variables << " " << load << " " << created;
    // The debug window, and the name lookup of its header, wait until the window is asked for.
    EXPECT_EQ(j.Find("GetInstance"), -1);

    const TTestProbe p = State(module);
    EXPECT_TRUE(p.HasSettings && p.HasInstanceControl && p.HasVariables);
    EXPECT_EQ(p.LoadCount, 1);
    EXPECT_EQ(p.Counter, 41);
    EXPECT_STREQ(p.Label, "Kitchen sensor");
    EXPECT_EQ(DebugWindowOf(module)->windowTitle(), QStringLiteral("Debug Window - #7 - Kitchen"));
    EXPECT_FALSE(DebugWindowOf(module)->isVisible());
}

// Refuses one service at a time. The instance must still be built, log exactly one error, hold the
// other two services and go through its settings load.
TEST_F(FrameworkInstance, RefusedServiceIsLoggedAndStartUpGoesOn)
{
    // Pointers to members let one loop body serve the three services: `refuse` picks the switch in
    // the fake kernel and `held` the matching flag in the probe.
    struct Case {
        bool fake::FakeKernel::*refuse;
        const char* message;
        bool TTestProbe::*held;
    };
    const Case cases[] = {
        {&fake::FakeKernel::refuseSettings, ">Couldn't obtain Settings Object", &TTestProbe::HasSettings},
        {&fake::FakeKernel::refuseInstanceControl, ">Couldn't obtain InstanceControl Object", &TTestProbe::HasInstanceControl},
        {&fake::FakeKernel::refuseVariables, ">Couldn't obtain VariableManager Object", &TTestProbe::HasVariables},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Log lines from the previous round would otherwise be counted among this round's errors.
        kernel.ClearLog();
        kernel.*c.refuse = true;
        ZULPtr<IZULModule> module = Create(7);
        ASSERT_TRUE(module);
        EXPECT_TRUE(kernel.HasLog(LOG_ERROR, "OneWire #7", c.message));
        int errors = 0;
        for (const fake::LogLine& line : kernel.Logs()) errors += line.kind == LOG_ERROR;
        EXPECT_EQ(errors, 1);
        EXPECT_TRUE(kernel.HasLog(LOG_INFO, "OneWire #7", "Interface Create"));
        const TTestProbe p = State(module);
        EXPECT_FALSE(p.*c.held);
        // The flags add up as 0 or 1 each: three services less the refused one makes 2.
        EXPECT_EQ(p.HasSettings + p.HasInstanceControl + p.HasVariables, 2);
        EXPECT_EQ(p.LoadCount, 1);
        // Without instance control the debug window cannot look the name up.
        EXPECT_EQ(DebugWindowOf(module)->windowTitle(),
                  c.refuse == &fake::FakeKernel::refuseInstanceControl ? QStringLiteral("Debug Window - #7 - Unknown")
                                                                       : QStringLiteral("Debug Window - #7 - Kitchen"));
        module.reset();
        EXPECT_TRUE(kernel.HasLog(LOG_INFO, "OneWire #7", "Interface Destroy"));
        // Switched back so that the next round refuses its own service and no other.
        kernel.*c.refuse = false;
    }
}

TEST_F(FrameworkInstance, ShutDownOrder)
{
    ZULPtr<IZULModule> module = Create(7);
    // The window is made on demand, so without this call its kernel reference would not exist and
    // the order below could not be seen.
    Probe(module)->ShowDebug();
    ASSERT_EQ(module->ShowPropertyPage(), ZUL_OK);
    ASSERT_EQ(module->HidePropertyPage(), ZUL_OK);
    // From here the journal holds the shut-down alone, which is why "Interface Destroy" is
    // expected at index 0.
    kernel.journal.Clear();
    module.reset();

    const fake::Journal& j = kernel.journal;
    const int destroy = j.Find("Log Interface Destroy");
    // The kernel is released more than once. The first release after the destroy entry is taken
    // for the window, and FindLast below takes the final one for the instance.
    const int windowGone = j.Find("Release IZULKernel", destroy); // the debug window's reference
    const int save = j.Find("WriteInteger Counter");
    const int variables = j.Find("Release IZULVariableManager");
    const int control = j.Find("Release IZULInstanceControl", variables);
    const int settings = j.Find("Release IZULSettings", control);
    const int kernelLast = j.FindLast("Release IZULKernel");
    // Settings are written while the services are still held, then the services go in the reverse
    // of the order in which they were obtained: variables, instance control, settings.
    EXPECT_TRUE(destroy == 0 && destroy < windowGone && windowGone < save && save < variables && variables < control &&
                control < settings && settings < kernelLast)
        << destroy << " " << windowGone << " " << save << " " << variables << " " << control << " " << settings << " " << kernelLast;
    EXPECT_EQ(kernelLast, j.Size() - 1) << "the kernel is released last";
    EXPECT_TRUE(test::TopLevelWidgets("frmDebug").isEmpty());
    EXPECT_EQ((kernel.settings.integers[{7, "Settings", TEST_KEY_COUNTER}]), 1);
    EXPECT_EQ(kernel.refs(), 1);
}

// IZULModule slots 3-8 and the module-specific interface's slots 3-12, by their numbers.
TEST_F(FrameworkInstance, ModuleSlotsByIndex)
{
    kernel.settings.integers[{7, "Settings", TEST_KEY_COUNTER}] = 10;
    ZULPtr<IZULModule> module = Create(7);
    ZULPtr<ITestProbe> face = Probe(module);
    ASSERT_TRUE(face);

    // Both interfaces must reach the same instance through the same slot numbers, so the whole
    // round runs once for each pointer.
    for (IZULModule* m : {module.get(), static_cast<IZULModule*>(face.get())}) {
        SCOPED_TRACE(m == module.get() ? "IZULModule" : "ITestProbe");
        // The counters carry on from one round to the next, so each round measures from its own
        // start. Start-up has loaded once, so the first round expects 2 loads and the second 3;
        // saves go from 0 to 1 to 2.
        const int loads = State(module).LoadCount;
        const int saves = State(module).SaveCount;
        EXPECT_EQ(zultest::CallSlot(m, 3, &IZULModule::ReceiveMessage, 0), ZUL_E_FAIL);

        TZULMessageHandlers handlers{{&HostSend, this}, {}};
        EXPECT_EQ(zultest::CallSlot(m, 4, &IZULModule::SetMessageHandlers, &handlers), ZUL_OK);
        EXPECT_NE(handlers.ReceiveHandler.Function, nullptr);

        EXPECT_EQ(zultest::CallSlot(m, 5, &IZULModule::ShowPropertyPage), ZUL_OK);
        EXPECT_NE(State(module).PropertyPage, 0u);
        EXPECT_EQ(test::TopLevelWidgets("frmTestPage").size(), 1);
        EXPECT_EQ(zultest::CallSlot(m, 6, &IZULModule::HidePropertyPage), ZUL_OK);
        EXPECT_EQ(State(module).PropertyPage, 0u);

        EXPECT_EQ(zultest::CallSlot(m, 7, &IZULModule::LoadSettings), ZUL_OK);
        EXPECT_EQ(State(module).LoadCount, loads + 1);
        EXPECT_EQ(zultest::CallSlot(m, 8, &IZULModule::SaveSettings), ZUL_OK);
        EXPECT_EQ(State(module).SaveCount, saves + 1);
    }

    TTestProbe p{};
    EXPECT_EQ(zultest::CallSlot(face.get(), 9, &ITestProbe::GetProbe, &p), ZUL_OK);
    EXPECT_EQ(p.InstanceID, 7);
    EXPECT_EQ(zultest::CallSlot(face.get(), 10, &ITestProbe::SendTest, uint8_t(TARGETS_UPSTREAM), MSG_SESSION_READY, 1, 2), ZUL_OK);
    EXPECT_EQ(sent.size(), 1u);
    // Slot 12 is called before slot 11, because a debug line is dropped unless the window is
    // visible.
    EXPECT_EQ(zultest::CallSlot(face.get(), 12, &ITestProbe::ShowDebug), ZUL_OK);
    EXPECT_TRUE(DebugWindowOf(module)->isVisible());
    EXPECT_EQ(zultest::CallSlot(face.get(), 11, &ITestProbe::AddDebugLine, "Got Session!"), ZUL_OK);
    EXPECT_TRUE(DebugText(DebugWindowOf(module)).endsWith(QStringLiteral("] Got Session!")));
}

// The instance hands back its own receive entry in bytes 16-31, leaves the host's send entry as it
// was, and sends through the send entry it copied, with its own ID as sender.
TEST_F(FrameworkInstance, MessageHandlerExchange)
{
    ZULPtr<IZULModule> module = Create(7);
    ZULPtr<ITestProbe> face = Probe(module);

    face->SendTest(TARGETS_UPSTREAM, MSG_SESSION_REQUEST, 0, 0); // before any handlers: goes nowhere
    EXPECT_TRUE(sent.empty());

    // Its value does not matter; its address is a mark that must come back with the sent message.
    int hostObject = 0;
    TZULMessageHandlers handlers{{&HostSend, &hostObject}, {nullptr, nullptr}};
    ASSERT_EQ(module->SetMessageHandlers(&handlers), ZUL_OK);
    EXPECT_EQ(handlers.SendHandler.Function, &HostSend);
    EXPECT_EQ(handlers.SendHandler.Object, &hostObject);
    ASSERT_NE(handlers.ReceiveHandler.Function, nullptr);
    ASSERT_NE(handlers.ReceiveHandler.Object, nullptr);

    // Called the way the host would, with nothing but the function and object it was given. The -1
    // checks that the last argument keeps its sign.
    EXPECT_EQ(handlers.ReceiveHandler.Function(handlers.ReceiveHandler.Object, 3, TARGETS_DOWNSTREAM, MSG_SESSION_GRANT, 7, -1), ZUL_OK);
    TTestProbe p = State(module);
    EXPECT_EQ(p.ReceiveCount, 1);
    EXPECT_EQ(p.LastSender, 3);
    EXPECT_EQ(p.LastTargets, TARGETS_DOWNSTREAM);
    EXPECT_EQ(p.LastMessage, MSG_SESSION_GRANT);
    EXPECT_EQ(p.LastData, 7);
    EXPECT_EQ(p.LastExtra, -1);

    // With the caller's structure emptied, a message can reach HostSend through nothing but a copy
    // made during the exchange.
    handlers.SendHandler = {nullptr, nullptr}; // the instance works with its own copy
    face->SendTest(TARGETS_UPSTREAM, MSG_SESSION_READY, 11, 22);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].object, &hostObject);
    EXPECT_EQ(sent[0].sender, 7);
    EXPECT_EQ(sent[0].targets, TARGETS_UPSTREAM);
    EXPECT_EQ(sent[0].message, MSG_SESSION_READY);
    EXPECT_EQ(sent[0].data, 11);
    EXPECT_EQ(sent[0].extra, 22);
}

TEST_F(FrameworkInstance, QueryRules)
{
    ZULPtr<IZULModule> module = Create(7);
    void* out = nullptr;

    // Through IZULModule: the standard lookup over everything the instance implements.
    for (const ZULGUID* iid : {&IID_IZULUnknown, &IID_IZULMessageSink, &IID_IZULModule}) {
        ASSERT_EQ(module->QueryInterface(*iid, &out), ZUL_OK);
        EXPECT_EQ(out, module.get());
        // Each successful query adds a reference, which has to be given back or the counts at the
        // end of the test would be off.
        static_cast<IZULUnknown*>(out)->Release();
    }
    ASSERT_EQ(module->QueryInterface(IID_ITestProbe, &out), ZUL_OK);
    ZULPtr<ITestProbe> face = ZULPtr<ITestProbe>::adopt(static_cast<ITestProbe*>(out));
    // The two interfaces number their slots differently beyond the shared ones and answer queries
    // by different rules, so they cannot be one pointer.
    EXPECT_NE(static_cast<void*>(face.get()), static_cast<void*>(module.get())) << "the face needs a vtable of its own";
    // Any non-null value will do: a refused query must set the result to null, which shows just
    // when it was not null before.
    out = &out;
    EXPECT_EQ(module->QueryInterface(IID_IZULKernel, &out), ZUL_E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    // Through the module-specific interface (its slot 0): only IZULModule and the module GUID.
    out = nullptr;
    EXPECT_EQ(zultest::CallSlot(face.get(), 0, &IZULUnknown::QueryInterface, IID_IZULModule, &out), ZUL_OK);
    EXPECT_EQ(out, module.get());
    if (out) static_cast<IZULUnknown*>(out)->Release();

    struct Case {
        const ZULGUID* iid;
        ZULResult result;
    };
    // The module's own GUID is recognised but answered with ZUL_E_FAIL, while the others count as
    // unknown interfaces. Even the interface being asked refuses its own ID.
    const Case refused[] = {{&MODULE_GUID_TESTMODULE, ZUL_E_FAIL}, {&IID_ITestProbe, ZUL_E_NOINTERFACE},
                            {&IID_IZULMessageSink, ZUL_E_NOINTERFACE}, {&IID_IZULUnknown, ZUL_E_NOINTERFACE},
                            {&IID_IZULKernel, ZUL_E_NOINTERFACE}};
    for (const Case& c : refused) {
        out = &out;
        EXPECT_EQ(zultest::CallSlot(face.get(), 0, &IZULUnknown::QueryInterface, *c.iid, &out), c.result);
        EXPECT_EQ(out, nullptr);
    }

    // The face counts on the instance: nothing taken above is still held.
    EXPECT_EQ(zultest::CallSlot(face.get(), 1, &IZULUnknown::AddRef), 3u);
    EXPECT_EQ(zultest::CallSlot(face.get(), 2, &IZULUnknown::Release), 2u);
}

TEST_F(FrameworkInstance, PropertyPageShownOnceAndHiddenSafely)
{
    ZULPtr<IZULModule> module = Create(7);
    EXPECT_EQ(module->HidePropertyPage(), ZUL_OK); // no page: nothing happens
    EXPECT_EQ(module->ShowPropertyPage(), ZUL_OK);
    // Kept as a number to compare with the value after the second call, which must show the same
    // page and not build another.
    const uint64_t page = State(module).PropertyPage;
    EXPECT_EQ(module->ShowPropertyPage(), ZUL_OK);
    EXPECT_EQ(State(module).PropertyPage, page);
    QWidgetList pages = test::TopLevelWidgets("frmTestPage");
    ASSERT_EQ(pages.size(), 1);
    EXPECT_TRUE(pages[0]->isVisible());
    // The host's reference, the page's and the one just added make 3. After hiding, the same check
    // gives 2, so the page has returned its own.
    EXPECT_EQ(module->AddRef(), 3u) << "a shown page holds a reference to its instance";
    module->Release();
    EXPECT_EQ(module->HidePropertyPage(), ZUL_OK);
    EXPECT_TRUE(test::TopLevelWidgets("frmTestPage").isEmpty());
    EXPECT_EQ(module->AddRef(), 2u);
    module->Release();
}

// The host dropped its reference while the page was shown; the page's own reference keeps the
// instance until the page goes, and hiding it then shuts the instance down cleanly.
TEST_F(FrameworkInstance, HidingThePageThatHoldsTheLastReference)
{
    ZULPtr<IZULModule> module = Create(7);
    ZULPtr<ITestProbe> face = Probe(module);
    ASSERT_EQ(module->ShowPropertyPage(), ZUL_OK);
    // A plain pointer without a reference, so that the page is the sole owner once both holders
    // are reset. It stays valid just as long as the page is shown.
    ITestProbe* borrowed = face.get();
    face.reset();
    module.reset();
    EXPECT_EQ(kernel.CountLog("OneWire #7", "Interface Destroy"), 0);

    // The instance is destroyed in the course of its own method, so HidePropertyPage must not
    // touch its members after the page has let go. `borrowed` dangles from here on.
    EXPECT_EQ(borrowed->HidePropertyPage(), ZUL_OK); // as the page's close would
    EXPECT_EQ(kernel.CountLog("OneWire #7", "Interface Destroy"), 1);
    EXPECT_TRUE(test::TopLevelWidgets("frmTestPage").isEmpty());
}

TEST_F(FrameworkInstance, DebugLinesOnlyWhileTheWindowIsVisible)
{
    ZULPtr<IZULModule> module = Create(7);
    ZULPtr<ITestProbe> face = Probe(module);
    QWidget* window = DebugWindowOf(module);
    // Taken while the window is hidden and has no entries, as the base for the comparisons below.
    const QString header = DebugText(window);

    face->AddDebugLine("Requesting Session...");
    EXPECT_EQ(DebugText(window), header);
    face->ShowDebug();
    EXPECT_TRUE(window->isVisible());
    face->AddDebugLine("Got Session!");
    EXPECT_TRUE(DebugText(window).startsWith(header + QLatin1Char('\n')));
    // A line added while the window was hidden is dropped for good; it is not kept back and shown
    // later.
    EXPECT_FALSE(DebugText(window).contains(QStringLiteral("Requesting Session...")));
    EXPECT_EQ(DebugText(window).count(QStringLiteral("Got Session!")), 1);
    window->close(); // the close box hides; the log stays
    EXPECT_FALSE(window->isVisible());
    face->ShowDebug();
    // Showing again brings back the same window with its old text, so hiding stops new lines but
    // does not lose earlier ones.
    EXPECT_TRUE(DebugText(window).contains(QStringLiteral("Got Session!")));
}

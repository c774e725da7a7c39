// Instance lifecycle: IDs, parents, persistence, the order of the module calls at creation and
// shut-down, and what the loader skips.
#include <algorithm>
#include <cstdlib>

#include "HostTestSupport.h"
#include "HostUtil.h"

namespace zulhost::test {
namespace {

using HostLifecycle = KernelFixture;

static std::vector<std::string> whatOf(const std::vector<TestEvent>& events, uint16_t id)
{
    std::vector<std::string> out;
    for (auto& e : events)
        if (e.instance == id) out.push_back(e.what);
    return out;
}

static size_t indexOf(const std::vector<TestEvent>& events, const std::string& what, uint16_t id,
                      const std::string& module = {})
{
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i].what == what && events[i].instance == id && (module.empty() || events[i].module == module)) return i;
    return SIZE_MAX;
}

TEST_F(HostLifecycle, IdsAreUniqueNeverZeroAndNotReusedAfterDelete)
{
    std::vector<uint16_t> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(create(kTestIOGuid));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0), 0);
    std::vector<uint16_t> unique = ids;
    std::sort(unique.begin(), unique.end());
    EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end());

    ASSERT_EQ(host_->deleteInstance(ids.back()), ZUL_OK);
    const uint16_t next = create(kTestIOGuid);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), next), 0) << "a deleted ID comes back only after 65535";

    restart();
    const uint16_t afterRestart = create(kTestIOGuid);
    EXPECT_GT(afterRestart, next);
}

TEST_F(HostLifecycle, IdAllocationWrapsToTheLowestFreeId)
{
    // A store whose counter has reached the top: the next ID is the lowest one nobody holds.
    const uint16_t first = create(kTestIOGuid);
    ASSERT_TRUE(host_->store().insertInstance({65535, kTestIOGuid, "last", 0}));
    const uint16_t wrapped = host_->store().allocateId({first, 2});
    EXPECT_EQ(wrapped, 3);
}

TEST_F(HostLifecycle, InstancesNamesAndConnectionsComeBackAfterRestart)
{
    // The device is made before its port and connected afterwards: at the next start the port
    // must still be created first.
    const uint16_t dev = create(kTestDeviceGuid, "Kitchen");
    const uint16_t io = create(kTestIOGuid, "USB port");
    ASSERT_EQ(host_->connectInstance(dev, io), ZUL_OK);
    ASSERT_EQ(host_->renameInstance(io, "Cellar port"), ZUL_OK);

    plugins_.clear();
    restart();
    auto d = host_->instance(dev);
    auto p = host_->instance(io);
    ASSERT_TRUE(d && p);
    EXPECT_EQ(d->name, "Kitchen");
    EXPECT_EQ(p->name, "Cellar port");
    EXPECT_EQ(d->parent, io);
    const auto events = plugins_.events();
    EXPECT_LT(indexOf(events, "Create", io), indexOf(events, "Create", dev));
    // Message entries are exchanged right after creation, before anything else.
    for (uint16_t id : {io, dev}) {
        size_t c = indexOf(events, "Create", id);
        ASSERT_LT(c + 1, events.size());
        EXPECT_EQ(events[c + 1].what, "SetMessageHandlers");
        EXPECT_EQ(events[c + 1].instance, id);
    }
}

TEST_F(HostLifecycle, ParentMustBeOfAModuleTheChildNames)
{
    const uint16_t io = create(kTestIOGuid);
    const uint16_t split = create(kTestSplitterGuid, "s", io);
    const uint16_t dev = create(kTestDeviceGuid, "d", split);
    struct Case {
        ZULGUID module;
        uint16_t parent;
        bool allowed;
    };
    const Case cases[] = {
        {kTestDeviceGuid, io, true},     {kTestDeviceGuid, split, true},  {kTestDeviceGuid, dev, false},
        {kTestSplitterGuid, io, true},   {kTestSplitterGuid, dev, false}, {kTestIOGuid, io, false},
        {kTestDeviceGuid, 4711, false},
    };
    for (const Case& c : cases) {
        std::string error;
        ZULResult r = host_->createInstance(c.module, "x", c.parent, nullptr, &error);
        EXPECT_EQ(ZULSucceeded(r), c.allowed) << guidToString(c.module) << " below #" << c.parent << ": " << error;
        if (!c.allowed) {
            EXPECT_FALSE(error.empty());
        }
    }
    EXPECT_EQ(control()->ConnectInstance(dev, dev), ZUL_E_FAIL);
    EXPECT_EQ(control()->ConnectInstance(io, dev), ZUL_E_FAIL);
    uint16_t parent = 0;
    ASSERT_EQ(control()->GetParentInstance(dev, &parent), ZUL_OK);
    EXPECT_EQ(parent, split);
}

TEST_F(HostLifecycle, DeleteRemovesTheInstanceAndItsSettingsAndKeepsItsChildrenUnconnected)
{
    const uint16_t io = create(kTestIOGuid);
    const uint16_t dev = create(kTestDeviceGuid, "d", io);
    const char* path[] = {"Settings"};
    ASSERT_EQ(settings()->WriteString(io, path, 0, "Port", "ds2480b:/dev/ttyUSB0"), ZUL_OK);
    ASSERT_EQ(control()->DeleteInstance(io), ZUL_OK);
    EXPECT_EQ(control()->DeleteInstance(io), ZUL_E_FAIL);

    EXPECT_FALSE(host_->instance(io));
    EXPECT_FALSE(host_->store().instance(io));
    EXPECT_TRUE(host_->store().settings(io).empty()) << "not even what the instance saved while going away";
    EXPECT_EQ(host_->instance(dev)->parent, 0);
    EXPECT_EQ(host_->store().instance(dev)->parent, 0);
    // A late write for the deleted ID fails instead of leaving orphans behind.
    EXPECT_EQ(settings()->WriteInteger(io, path, 0, "Late", 1), ZUL_E_FAIL);
}

TEST_F(HostLifecycle, PageIsHiddenBeforeTheLastReleaseOnDeleteAndOnShutdown)
{
    const uint16_t a = create(kTestIOGuid);
    const uint16_t b = create(kTestIOGuid);
    ASSERT_EQ(control()->ShowInstancePage(a), ZUL_OK);
    ASSERT_EQ(host_->showPropertyPage(b), ZUL_OK);

    ASSERT_EQ(host_->deleteInstance(a), ZUL_OK);
    auto destroyed = plugins_.events("Destroy");
    ASSERT_EQ(destroyed.size(), 1u) << "a shown page holds a reference: without HidePropertyPage nothing dies";
    EXPECT_FALSE(destroyed[0].pageShown);
    EXPECT_EQ(whatOf(plugins_.events(), a).back(), "SaveSettings");

    stopKernel();
    destroyed = plugins_.events("Destroy");
    ASSERT_EQ(destroyed.size(), 2u);
    EXPECT_EQ(destroyed[1].instance, b);
    EXPECT_FALSE(destroyed[1].pageShown);
}

TEST_F(HostLifecycle, ShutdownReleasesDevicesFirstAndUnregistersLast)
{
    const uint16_t io = create(kTestIOGuid);
    const uint16_t split = create(kTestSplitterGuid, "s", io);
    const uint16_t dev = create(kTestDeviceGuid, "d", split);
    plugins_.clear();
    stopKernel();

    const auto events = plugins_.events();
    EXPECT_LT(indexOf(events, "Destroy", dev), indexOf(events, "Destroy", split));
    EXPECT_LT(indexOf(events, "Destroy", split), indexOf(events, "Destroy", io));
    size_t lastDestroy = 0, firstUnregister = SIZE_MAX;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].what == "Destroy") lastDestroy = i;
        if (events[i].what == "Unregister") firstUnregister = std::min(firstUnregister, i);
    }
    EXPECT_LT(lastDestroy, firstUnregister);
    EXPECT_EQ(plugins_.events("Unregister").size(), 3u);
    for (TestPluginApi* api : {&plugins_.io(), &plugins_.splitter(), &plugins_.device()}) {
        EXPECT_EQ(api->kernelHeld.load(), 0);
        EXPECT_EQ(api->liveInstances.load(), 0);
    }
    // Every instance saved its settings on the way out.
    auto store = HostStore::open(host_.DataFolder().file("zulkernel.db"));
    for (uint16_t id : {io, split, dev}) EXPECT_TRUE(store->readSetting(id, "Settings", "Saved")) << id;
}

TEST_F(HostLifecycle, LoaderSkipsWhatIsNoValidPluginAndRunsTheOthers)
{
    const std::string log = readFile(host_.DataFolder().file("zulkernel.log"));
    EXPECT_NE(log.find("INFO  [Loader] NotAPlugin.so: not a plug-in"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR [Loader] BadInfo.so: invalid module description"), std::string::npos);
    EXPECT_NE(log.find("ERROR [Loader] " + testPluginFolder() + "/ZDupIO.so: module ZDupIO has the GUID"),
              std::string::npos);
    std::vector<std::string> names;
    for (const ModuleLibrary* m : host_->modules()) names.push_back(m->name());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"PickList", "TestDevice", "TestIO", "TestSplitter"}));
    EXPECT_EQ(plugins_.events("Register").size(), 3u);
    EXPECT_NE(log.find("INFO  [TestIO] Register"), std::string::npos);
}

TEST_F(HostLifecycle, FailedCreationStoresNothing)
{
    plugins_.io().failCreate = true;
    std::string error;
    EXPECT_EQ(host_->createInstance(kTestIOGuid, "x", 0, nullptr, &error), ZUL_E_FAIL);
    plugins_.io().failCreate = false;
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(host_->instances().empty());
    EXPECT_TRUE(host_->store().instances().empty());
}

// The settings a caller gives a new instance are there when its module builds it (the test
// plug-in reads "Saved" then and writes it plus one when it saves); a temporary one is not stored
// and leaves no setting behind.
TEST_F(HostLifecycle, NewInstanceFindsTheSettingsGivenAndATemporaryOneLeavesNothing)
{
    auto saved = [&](int value) {
        NewInstance how;
        how.settings = [&, value](uint16_t id) {
            return host_->store().writeSetting(id, "Settings", "Saved", SettingValue::ofInteger(value));
        };
        return how;
    };
    TZULModuleInstance* record = nullptr;
    ASSERT_EQ(host_->createInstance(kTestIOGuid, "kept", 0, &record, nullptr, saved(41)), ZUL_OK);
    const uint16_t kept = record->InstanceID;
    restart(); // saved on the way down: what it read at its start, plus one
    EXPECT_EQ(host_->store().readSetting(kept, "Settings", "Saved")->integer, 42);

    NewInstance refused;
    refused.settings = [](uint16_t) { return false; };
    std::string error;
    EXPECT_EQ(host_->createInstance(kTestIOGuid, "refused", 0, nullptr, &error, refused), ZUL_E_FAIL);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(host_->store().instances().size(), 1u);

    NewInstance temporary = saved(7);
    temporary.temporary = true;
    ASSERT_EQ(host_->createInstance(kTestIOGuid, "temporary", 0, &record, nullptr, temporary), ZUL_OK);
    const uint16_t id = record->InstanceID;
    EXPECT_TRUE(host_->instance(id)->temporary);
    EXPECT_FALSE(host_->store().instance(id));
    ASSERT_EQ(host_->deleteInstance(id), ZUL_OK);
    EXPECT_FALSE(host_->store().readSetting(id, "Settings", "Saved"));
    EXPECT_EQ(host_->store().instances().size(), 1u);
}

TEST_F(HostLifecycle, StoredInstanceOfAMissingModuleStaysStoredAndKeepsItsId)
{
    const ZULGUID gone = {0x0BADF00D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    ASSERT_TRUE(host_->store().insertInstance({40, gone, "from a removed plug-in", 0}));
    restart();
    EXPECT_FALSE(host_->instance(40));
    EXPECT_TRUE(host_->store().instance(40));
    EXPECT_NE(readFile(host_.DataFolder().file("zulkernel.log")).find("instance #40 \"from a removed plug-in\""), std::string::npos);
    EXPECT_GT(create(kTestIOGuid), 40);
}

TEST_F(HostLifecycle, InstanceListAndLookup)
{
    const uint16_t io = create(kTestIOGuid, "port");
    const uint16_t d1 = create(kTestDeviceGuid, "one", io);
    const uint16_t d2 = create(kTestDeviceGuid, "two", io);
    IZULInstanceControl* c = control();

    TZULModuleInstance* record = nullptr;
    ASSERT_EQ(c->GetInstance(d1, &record), ZUL_OK);
    TZULModuleInstance* const first = record;
    EXPECT_EQ(record->InstanceID, d1);
    EXPECT_EQ(record->ModuleGUID, kTestDeviceGuid);
    EXPECT_EQ(record->ParentID, io);
    EXPECT_EQ(record->ModuleKind, MODULE_KIND_DEVICE);
    EXPECT_EQ(std::string(ZULShortStringData(record->Name), ZULShortStringLength(record->Name)), "one");
    ASSERT_NE(record->Module, nullptr);
    ZULPtr<IZULModule> viaRecord = ZULPtr<IZULModule>::query(record->Module, IID_IZULModule);
    EXPECT_TRUE(viaRecord);
    viaRecord.reset();

    TZULModuleInstance* untouched = reinterpret_cast<TZULModuleInstance*>(0x1234);
    EXPECT_EQ(c->GetInstance(999, &untouched), ZUL_E_FAIL);
    EXPECT_EQ(untouched, reinterpret_cast<TZULModuleInstance*>(0x1234));

    TZULModuleInstances list = nullptr;
    int32_t count = -1;
    ASSERT_EQ(c->GetInstanceList(kTestDeviceGuid, &list, &count), ZUL_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0]->InstanceID, d1);
    EXPECT_EQ(list[1]->InstanceID, d2);
    std::free(list);

    ASSERT_EQ(c->GetInstanceList(ZULGUID{0x12345678, 0, 0, {}}, &list, &count), ZUL_OK);
    EXPECT_EQ(count, 0);
    std::free(list);

    ASSERT_EQ(c->GetChildInstances(io, &list, &count), ZUL_OK);
    EXPECT_EQ(count, 2);
    std::free(list);

    // Records keep their address while other instances come and go.
    create(kTestIOGuid);
    ASSERT_EQ(c->DeleteInstance(d2), ZUL_OK);
    ASSERT_EQ(c->GetInstance(d1, &record), ZUL_OK);
    EXPECT_EQ(record, first);

    int32_t n = 0;
    ASSERT_EQ(host_->kernel()->GetInstanceCount(&n), ZUL_OK);
    EXPECT_EQ(n, 3);
    char* folder = nullptr;
    ASSERT_EQ(host_->kernel()->GetDataFolder(&folder), ZUL_OK);
    EXPECT_EQ(std::string(folder), host_.DataFolder().path());
    std::free(folder);
}

TEST_F(HostLifecycle, KernelAnswersItsServicesAndNothingElse)
{
    IZULKernel* k = host_->kernel();
    for (const ZULGUID& iid : {IID_IZULKernel, IID_IZULSettings, IID_IZULInstanceControl, IID_IZULVariableManager}) {
        void* out = nullptr;
        EXPECT_EQ(k->QueryInterface(iid, &out), ZUL_OK);
        ASSERT_NE(out, nullptr);
        static_cast<IZULUnknown*>(out)->Release();
    }
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(k->QueryInterface(IID_IZULModule, &out), ZUL_E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

} // namespace
} // namespace zulhost::test

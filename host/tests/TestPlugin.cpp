// A small plug-in for the host's tests, built several times with another module name, kind,
// GUID and parents (TEST_MODULE_*). It behaves like the real plug-ins where the host can tell:
// Register and Unregister log and hold the kernel, an instance obtains the services, loads and
// saves its settings, and a shown page holds a reference to its instance.
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "TestPluginApi.h"
#include "ZULPtr.h"

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

TestPluginApi g_api;
ZULPtr<IZULKernel> g_kernel;

const char* const kName = TEST_MODULE_NAME;

void record(TestEvent e)
{
    e.module = kName;
    if (g_api.record) g_api.record(e);
}

class TestInstance;
std::mutex g_instancesMutex;
std::map<uint16_t, TestInstance*> g_instances;

ZULResult receiveEntry(void* object, uint16_t sender, ZULTargets targets, int32_t message, int32_t data, int32_t extra);

class TestInstance final : public IZULModule {
public:
    explicit TestInstance(uint16_t id) : id_(id), sender_(std::string(kName) + " #" + std::to_string(id))
    {
        ++g_api.liveInstances;
        settings_ = ZULPtr<IZULSettings>::query(g_kernel.get(), IID_IZULSettings);
        control_ = ZULPtr<IZULInstanceControl>::query(g_kernel.get(), IID_IZULInstanceControl);
        variables_ = ZULPtr<IZULVariableManager>::query(g_kernel.get(), IID_IZULVariableManager);
        LoadSettings();
        {
            std::lock_guard lock(g_instancesMutex);
            g_instances[id_] = this;
        }
        g_kernel->LogMessage(LOG_INFO, sender_.c_str(), "Interface Create");
        TestEvent e;
        e.what = "Create";
        e.instance = id_;
        record(e);
    }
    ~TestInstance()
    {
        g_kernel->LogMessage(LOG_INFO, sender_.c_str(), "Interface Destroy");
        TestEvent e;
        e.what = "Destroy";
        e.instance = id_;
        e.pageShown = pageShown_;
        record(e);
        SaveSettings();
        {
            std::lock_guard lock(g_instancesMutex);
            g_instances.erase(id_);
        }
        --g_api.liveInstances;
    }

    ZULResult QueryInterface(const ZULGUID& iid, void** out) override
    {
        if (iid == IID_IZULModule || iid == IID_IZULMessageSink || iid == IID_IZULUnknown) {
            *out = static_cast<IZULModule*>(this);
            AddRef();
            return ZUL_OK;
        }
        *out = nullptr;
        return ZUL_E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override
    {
        uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    ZULResult ReceiveMessage(int32_t) override { return ZUL_E_FAIL; }

    ZULResult SetMessageHandlers(TZULMessageHandlers* handlers) override
    {
        handlers->ReceiveHandler = g_api.noReceiveHandler ? TZULMessageHandler{} : TZULMessageHandler{&receiveEntry, this};
        handlers_ = *handlers;
        TestEvent e;
        e.what = "SetMessageHandlers";
        e.instance = id_;
        record(e);
        return ZUL_OK;
    }
    // Like a real page: a shown page holds a reference to its instance.
    ZULResult ShowPropertyPage() override
    {
        if (!pageShown_) {
            pageShown_ = true;
            AddRef();
        }
        TestEvent e;
        e.what = "ShowPropertyPage";
        e.instance = id_;
        record(e);
        return ZUL_OK;
    }
    ZULResult HidePropertyPage() override
    {
        TestEvent e;
        e.what = "HidePropertyPage";
        e.instance = id_;
        record(e);
        if (pageShown_) {
            pageShown_ = false;
            Release(); // may be the last reference
        }
        return ZUL_OK;
    }
    ZULResult LoadSettings() override
    {
        if (settings_) settings_->ReadInteger(id_, kPath, 0, "Saved", &saved_);
        return ZUL_OK;
    }
    ZULResult SaveSettings() override
    {
        ++saved_;
        if (settings_) settings_->WriteInteger(id_, kPath, 0, "Saved", saved_);
        TestEvent e;
        e.what = "SaveSettings";
        e.instance = id_;
        record(e);
        return ZUL_OK;
    }

    ZULResult receive(uint16_t sender, ZULTargets targets, int32_t message, int32_t data)
    {
        TestEvent e;
        e.what = "Receive";
        e.instance = id_;
        e.sender = sender;
        e.targets = targets;
        e.message = message;
        e.data = data;
        record(e);
        if (g_api.onReceive) g_api.onReceive(id_, sender, message, data);
        return ZUL_OK;
    }
    ZULResult send(ZULTargets targets, int32_t message, int32_t data, int32_t extra)
    {
        if (!handlers_.SendHandler.Function) return ZUL_E_FAIL;
        return handlers_.SendHandler.Function(handlers_.SendHandler.Object, id_, targets, message, data, extra);
    }
    int references() const { return static_cast<int>(refs_.load()); }

private:
    static constexpr const char* kSettingsPath[] = {"Settings"};
    static constexpr IZULSettings::Path kPath = kSettingsPath;

    std::atomic<uint32_t> refs_{1};
    uint16_t id_;
    std::string sender_;
    ZULPtr<IZULSettings> settings_;
    ZULPtr<IZULInstanceControl> control_;
    ZULPtr<IZULVariableManager> variables_;
    TZULMessageHandlers handlers_{};
    bool pageShown_ = false;
    int32_t saved_ = 0;
};

ZULResult receiveEntry(void* object, uint16_t sender, ZULTargets targets, int32_t message, int32_t data, int32_t)
{
    return static_cast<TestInstance*>(object)->receive(sender, targets, message, data);
}

TestInstance* findInstance(uint16_t id)
{
    std::lock_guard lock(g_instancesMutex);
    auto it = g_instances.find(id);
    return it == g_instances.end() ? nullptr : it->second;
}

ZULResult sendFrom(uint16_t from, ZULTargets targets, int32_t message, int32_t data, int32_t extra)
{
    TestInstance* i = findInstance(from);
    return i ? i->send(targets, message, data, extra) : ZUL_E_FAIL;
}

int referencesOf(uint16_t id)
{
    TestInstance* i = findInstance(id);
    return i ? i->references() : -1;
}

ZULResult registerEntry(IZULKernel* kernel)
{
    g_kernel = ZULPtr<IZULKernel>::share(kernel);
    g_api.kernelHeld = 1;
    g_kernel->LogMessage(LOG_INFO, kName, "Register");
    TestEvent e;
    e.what = "Register";
    record(e);
    return ZUL_OK;
}

ZULResult unregisterEntry()
{
    TestEvent e;
    e.what = "Unregister";
    record(e);
    if (g_kernel) g_kernel->LogMessage(LOG_INFO, kName, "Unregister");
    g_kernel.reset();
    g_api.kernelHeld = 0;
    return ZUL_OK;
}

ZULResult createEntry(uint16_t id, IZULModule** instance)
{
    if (g_api.failCreate) return ZUL_E_FAIL;
    *instance = new TestInstance(id);
    return ZUL_OK;
}

TZULModuleInfo makeInfo()
{
    TZULModuleInfo info{};
    info.ModuleGUID = TEST_MODULE_GUID;
    info.SecondGUID = TEST_MODULE_GUID;
    info.ModuleKind = TEST_MODULE_KIND;
    const ZULGUID parents[] = {TEST_MODULE_PARENTS};
    int n = 0;
    for (const ZULGUID& p : parents) {
        if (p == ZULGUID{}) continue;
        const uint8_t* src = reinterpret_cast<const uint8_t*>(&p);
        for (int k = 0; k < 16; ++k) info.ParentModules[16 * n + k] = src[k];
        ++n;
    }
    info.Vendor = "zulkernel tests";
    info.WebAddress = "";
    info.Name = TEST_MODULE_INFO_NAME;
    info.Description = "A module for the host's tests";
    info.VersionValue = ZUL_MODULE_VERSION;
    info.DateStamp = 46000.5;
    info.Register = &registerEntry;
    info.Unregister = &unregisterEntry;
    info.CreateInstance = &createEntry;
    return info;
}

[[maybe_unused]] TZULModuleInfo g_info = makeInfo();

} // namespace

#ifndef TEST_NO_MODULE_INFO
TEST_EXPORT ZULResult ZULModuleInfo(TZULModuleInfo** info)
{
    *info = &g_info;
    return ZUL_OK;
}
#endif

TEST_EXPORT TestPluginApi* TestPluginControl()
{
    g_api.send = &sendFrom;
    g_api.references = &referencesOf;
    return &g_api;
}

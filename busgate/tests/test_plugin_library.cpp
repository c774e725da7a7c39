// BusGate.so as the host sees it: the one export, the description record and the three entries.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "BusGate_Types.h"
#include "FakeKernel.h"
#include "ZULPtr.h"

namespace {

std::string PluginPath()
{
    // The test environment names the plug-in folder; the build's own is the fallback.
    const char* dir = std::getenv("ZUL_PLUGIN_DIR");
    return std::string(dir && *dir ? dir : BUSGATE_PLUGIN_DIR) + "/BusGate.so";
}

class BusGateLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        handle_ = dlopen(PluginPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        entry_ = reinterpret_cast<ZULModuleInfoEntry>(dlsym(handle_, ZUL_MODULE_INFO_EXPORT));
        ASSERT_NE(entry_, nullptr);
    }
    void TearDown() override
    {
        if (handle_) {
            EXPECT_EQ(dlclose(handle_), 0);
        }
    }

    void* handle_ = nullptr;
    ZULModuleInfoEntry entry_ = nullptr;
};

TEST_F(BusGateLibrary, DescriptionRecord)
{
    TZULModuleInfo* info = nullptr;
    TZULModuleInfo* again = nullptr;
    ASSERT_EQ(entry_(&info), ZUL_OK);
    ASSERT_EQ(entry_(&again), ZUL_OK);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info, again);

    EXPECT_TRUE(info->ModuleGUID == MODULE_GUID_BUSGATE);
    EXPECT_TRUE(info->SecondGUID == MODULE_GUID_BUSGATE);
    const uint8_t guidBytes[16] = {0x15, 0xD8, 0xD1, 0xCE, 0x77, 0x24, 0x05, 0x4B,
                                   0x8F, 0x65, 0x0E, 0x44, 0x75, 0x91, 0x30, 0x63};
    EXPECT_EQ(std::memcmp(&info->ModuleGUID, guidBytes, 16), 0);
    EXPECT_EQ(info->ModuleKind, 1);
    for (uint8_t b : info->ParentModules) EXPECT_EQ(b, 0);
    EXPECT_STREQ(info->Name, "TMEX");
    EXPECT_STREQ(info->Description, "Encapsulates the TMEX Drivers");
    ASSERT_NE(info->Vendor, nullptr);
    ASSERT_NE(info->WebAddress, nullptr);
    EXPECT_EQ(info->VersionValue, 0x00070100u);
    EXPECT_DOUBLE_EQ(info->DateStamp, 38418.3153443866);
    EXPECT_NE(info->Register, nullptr);
    EXPECT_NE(info->Unregister, nullptr);
    EXPECT_NE(info->CreateInstance, nullptr);
    EXPECT_EQ(info->Reserved, nullptr);
}

TEST_F(BusGateLibrary, ExportsNothingButTheDescription)
{
    EXPECT_EQ(dlsym(handle_, "_ZN8TZULTMEX9GrantTickEv"), nullptr);
    EXPECT_EQ(dlsym(handle_, "_ZN11ModuleEntry11kModuleInfoE"), nullptr);
}

TEST_F(BusGateLibrary, RegisterCreateReleaseUnregister)
{
    TZULModuleInfo* info = nullptr;
    ASSERT_EQ(entry_(&info), ZUL_OK);
    fake::FakeKernel kernel;
    ASSERT_EQ(info->Register(&kernel), ZUL_OK);
    EXPECT_TRUE(kernel.HasLog(LOG_INFO, "TMEX", "Register"));

    IZULModule* raw = nullptr;
    ASSERT_EQ(info->CreateInstance(65535, &raw), ZUL_OK);
    ASSERT_NE(raw, nullptr);
    auto module = ZULPtr<IZULModule>::adopt(raw);
    EXPECT_TRUE(kernel.HasLog(LOG_INFO, "TMEX", "Creating new Instance..."));
    EXPECT_TRUE(kernel.HasLog(LOG_INFO, "TMEX #65535", "Interface Create"));

    // The host's only reference: releasing it shuts the instance down.
    const TZULMessageHandler receive = kernel.Connect(module.get());
    fake::FakeKernel::Deliver(receive, 7, TARGETS_UPSTREAM, MSG_SESSION_REQUEST);
    ZULPtr<IZULTMEX> tmex = ZULPtr<IZULTMEX>::query(module.get(), IID_IZULTMEX);
    ASSERT_TRUE(tmex);
    TQueueItems items = nullptr;
    int32_t count = 0;
    EXPECT_EQ(tmex->GetQueue(&items, &count), ZUL_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(items[0].InstanceID, 7);
    std::free(items);
    EXPECT_EQ(tmex->ShowPropertyPage(), ZUL_OK);
    EXPECT_EQ(tmex->HidePropertyPage(), ZUL_OK);
    tmex.reset();
    module.reset();
    EXPECT_TRUE(kernel.HasLog(LOG_INFO, "TMEX #65535", "Interface Destroy"));

    ASSERT_EQ(info->Unregister(), ZUL_OK);
    EXPECT_TRUE(kernel.HasLog(LOG_INFO, "TMEX", "Unregister"));
    EXPECT_EQ(kernel.AllRefs(), 0);
}

} // namespace

// The entry of a plug-in library, driven through the test plug-in FrameworkTestModule.so as the
// host drives BusGate and SensorNode: the exported description, Register, Unregister, unload.
#include <gtest/gtest.h>

#include <algorithm>

#include "FakeKernel.h"
#include "TestModule_Types.h"
#include "TestSupport.h"

namespace {

const std::string kModulePath = FRAMEWORK_TEST_MODULE;

class FrameworkEntry : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(library) << library.error();
        moduleInfo = reinterpret_cast<ZULModuleInfoEntry>(library.symbol(ZUL_MODULE_INFO_EXPORT));
        ASSERT_NE(moduleInfo, nullptr);
        ASSERT_EQ(moduleInfo(&info), ZUL_OK);
        ASSERT_NE(info, nullptr);
    }

    fake::FakeKernel kernel;
    test::Library library{kModulePath};
    ZULModuleInfoEntry moduleInfo = nullptr;
    TZULModuleInfo* info = nullptr;
};

} // namespace

TEST_F(FrameworkEntry, ModuleInfoAlwaysYieldsTheSameStaticRecord)
{
    TZULModuleInfo* again = nullptr;
    EXPECT_EQ(moduleInfo(&again), ZUL_OK);
    EXPECT_EQ(again, info);
    ASSERT_EQ(info->Register(&kernel), ZUL_OK); // any time, also once registered
    EXPECT_EQ(moduleInfo(&again), ZUL_OK);
    EXPECT_EQ(again, info);
    info->Unregister();
}

TEST_F(FrameworkEntry, DescriptionBytes)
{
    test::ExpectDescriptionBytes(info,
                                 {"{5E1F0C2A-7B3D-4C11-9A02-316E44D05817}",
                                  3,
                                  {"{11223344-5566-7788-99AA-BBCCDDEEFF01}", "{01020304-0506-0708-090A-0B0C0D0E0F10}"},
                                  "OneWire",
                                  "Module framework test module",
                                  38418.3154441782},
                                 kModulePath);
}

TEST_F(FrameworkEntry, ExportsZULModuleInfoAndNothingElse)
{
    EXPECT_EQ(test::DefinedDynamicSymbols(kModulePath), std::vector<std::string>{"ZULModuleInfo"});
}

TEST_F(FrameworkEntry, RegisterKeepsOneKernelReferenceUnregisterReleasesIt)
{
    ASSERT_EQ(info->Register(&kernel), ZUL_OK);
    EXPECT_EQ(kernel.refs(), 1);
    ASSERT_EQ(kernel.Logs().size(), 1u);
    EXPECT_TRUE(kernel.HasLog(LOG_INFO, "OneWire", "Register"));

    ASSERT_EQ(info->Unregister(), ZUL_OK);
    EXPECT_EQ(kernel.refs(), 0);
    // "Unregister" goes out through the kept kernel before it is let go.
    EXPECT_TRUE(kernel.HasLog(LOG_INFO, "OneWire", "Unregister"));
    EXPECT_LT(kernel.journal.Find("Log Unregister"), kernel.journal.FindLast("Release IZULKernel"));

    EXPECT_TRUE(library.Unload());
    EXPECT_EQ(kernel.refs(), 0);
}

TEST_F(FrameworkEntry, UnloadWithoutUnregisterReleasesTheKernel)
{
    ASSERT_EQ(info->Register(&kernel), ZUL_OK);
    EXPECT_EQ(kernel.refs(), 1);
    EXPECT_TRUE(library.Unload()) << "the library must really unload";
    EXPECT_EQ(kernel.refs(), 0);
    EXPECT_EQ(kernel.CountLog("OneWire", "Unregister"), 0);
}

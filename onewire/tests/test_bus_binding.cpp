// The driver binding: which file it opens, what a failed bind leaves, and that nothing touches
// the driver while it is not bound.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>
#include <climits>
#include <cstdlib>

#include "UOneWireBase.h"
#include "UOneWireF10.h"
#include "UOneWireF28.h"
#include "iBTMEXPW.h"
#include "tmex_ext.h"
#include "test_bus_support.h"

namespace {

// Every test leaves the driver bound as the test program's main bound it.
class DriverBinding : public testing::Test {
protected:
    void TearDown() override
    {
        unsetenv(iBTMEXPW::DriverEnvironmentVariable);
        ASSERT_TRUE(iBTMEXPW::Load(TestDriverPath())) << iBTMEXPW::LastError();
    }
};

std::string OwnFolder()
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string exe(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    return exe.substr(0, exe.rfind('/'));
}

TEST_F(DriverBinding, DefaultFileIsNextToTheObjectHoldingTheBindingUnlessTheEnvironmentNamesOne)
{
    unsetenv(iBTMEXPW::DriverEnvironmentVariable);
    // Linked into this program, the binding looks beside the program.
    EXPECT_EQ(iBTMEXPW::DefaultLibraryPath(), OwnFolder() + "/libibfs32.so");

    setenv(iBTMEXPW::DriverEnvironmentVariable, TestDriverPath().c_str(), 1);
    EXPECT_EQ(iBTMEXPW::DefaultLibraryPath(), TestDriverPath());
    EXPECT_TRUE(iBTMEXPW::Load()) << iBTMEXPW::LastError();
    EXPECT_TRUE(iBTMEXPW::Loaded());
}

TEST_F(DriverBinding, AFailedBindLeavesNothingBound)
{
    const struct {
        const char* Name;
        std::string File;
        const char* Reason; // part of LastError
    } cases[] = {
        {"missing file", "/nonexistent/libibfs32.so", "/nonexistent/libibfs32.so"},
        // A real library without the TMEX calls.
        {"not the driver", "libm.so.6", "TMReadDefaultPort"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(iBTMEXPW::Load(TestDriverPath()));
        EXPECT_FALSE(iBTMEXPW::Load(c.File));
        EXPECT_FALSE(iBTMEXPW::Loaded());
        EXPECT_NE(iBTMEXPW::LastError().find(c.Reason), std::string::npos) << iBTMEXPW::LastError();
        EXPECT_EQ(iBTMEXPW::Functions().TMFirst, nullptr);
    }
}

// Binding at the first use keeps a driver already bound (the sensor plug-in's, a test's) and
// binds the default file only when none is.
TEST_F(DriverBinding, BindKeepsABoundDriverAndElseBindsTheDefaultFile)
{
    setenv(iBTMEXPW::DriverEnvironmentVariable, "/nonexistent/libibfs32.so", 1);
    ASSERT_TRUE(iBTMEXPW::Loaded());
    const auto first = iBTMEXPW::Functions().TMFirst;
    EXPECT_TRUE(iBTMEXPW::Bind());
    EXPECT_EQ(iBTMEXPW::Functions().TMFirst, first);

    iBTMEXPW::Unload();
    EXPECT_FALSE(iBTMEXPW::Bind());
    EXPECT_NE(iBTMEXPW::LastError().find("/nonexistent/libibfs32.so"), std::string::npos) << iBTMEXPW::LastError();

    setenv(iBTMEXPW::DriverEnvironmentVariable, TestDriverPath().c_str(), 1);
    EXPECT_TRUE(iBTMEXPW::Bind()) << iBTMEXPW::LastError();
}

// Why a port failed reaches the plug-in in the driver's words, on the thread that called; nothing
// is said while the driver is not bound.
TEST_F(DriverBinding, TheDriversLastErrorIsGivenOnTheCallingThread)
{
    int16_t portNum = 0, portType = 0;
    ASSERT_EQ(TMExtAddPort("ds2480b:/nonexistent/ttyDS", &portNum, &portType), 1);
    std::string onOtherThread = "not run";
    std::thread([&] {
        TOneWireF28 reader;
        reader.PortNum = portNum;
        reader.PortType = portType;
        float value = 0;
        EXPECT_FALSE(reader.ReadTemperature("840000045A1B2C28", value));
        onOtherThread = iBTMEXPW::DriverErrorText();
    }).join();
    EXPECT_NE(onOtherThread.find("cannot open /nonexistent/ttyDS"), std::string::npos) << onOtherThread;

    iBTMEXPW::Unload();
    EXPECT_EQ(iBTMEXPW::DriverErrorText(), "");
}

TEST_F(DriverBinding, EveryOperationFailsAtOnceWhileTheDriverIsNotBound)
{
    TSimBus bus("device 28 0000045A1B2C temperature=21.5\ndevice 10 000801B2C3D4\n");
    const std::string b20 = SimRomText(0x28, 0x0000045A1B2C);
    const std::string s20 = SimRomText(0x10, 0x000801B2C3D4);
    // Port numbers as a successful OpenPort would leave them.
    TOneWireBase found;
    ASSERT_TRUE(found.OpenPort());
    const auto before = bus.SessionCounts();

    iBTMEXPW::Unload();
    ASSERT_FALSE(iBTMEXPW::Loaded());

    TOneWireBase base;
    EXPECT_FALSE(base.OpenPort());
    base.PortNum = found.PortNum;
    base.PortType = found.PortType;
    TOneWireDevices devices;
    EXPECT_EQ(base.GetDevices(devices, 0), -1);
    EXPECT_TRUE(devices.empty());
    std::vector<uint8_t> state(TMEX_STATE_SIZE, 0);
    EXPECT_FALSE(base.FindDevice(1, b20, 0, state.data()));

    float value = -99.0f;
    TOneWireF28 f28;
    f28.PortNum = found.PortNum;
    f28.PortType = found.PortType;
    EXPECT_FALSE(f28.ReadTemperature(b20, value));
    TOneWireF10 f10;
    f10.PortNum = found.PortNum;
    f10.PortType = found.PortType;
    EXPECT_FALSE(f10.ReadTemperature(s20, value));
    EXPECT_EQ(value, -99.0f);

    const auto after = bus.SessionCounts();
    EXPECT_EQ(after.Started, before.Started);
    EXPECT_EQ(after.Ended, before.Ended);
}

} // namespace

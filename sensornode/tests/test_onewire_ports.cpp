// Arbiters on ports of their own, through the real host kernel and both plug-ins: each sensor
// reads, and detection searches, the port of its arbiter; two buses work at the same time; and
// what is wrong with a port setting reaches the log and the arbiter's page.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "BusGate_Types.h"
#include "SensorNode_Types.h"
#include "OneWireRomText.h"
#include "UZULTypes.h"
#include "test_bus_support.h"
#include "test_host_support.h"
#include "tmex_ext.h"

namespace {

const char* const kSettingsPath[] = {"Settings"};

class OneWirePortsTest : public testing::Test {
protected:
    void SetPort(uint16_t arbiter, const std::string& port)
    {
        ASSERT_EQ(host_.Settings()->WriteString(arbiter, kSettingsPath, 0, "Port", port.c_str()), ZUL_OK);
    }

    uint16_t AddSensor(uint16_t arbiter, uint8_t family, const std::string& rom, const std::string& variable)
    {
        EXPECT_EQ(host_->variables().create(variable, VAR_TYPE_FLOAT), ZUL_OK);
        const uint16_t id = host_.AddInstance(MODULE_GUID_SENSORNODE, variable, arbiter);
        auto oneWire = host_.InterfaceOf<IZULOneWire>(id, IID_IZULOneWire);
        EXPECT_TRUE(oneWire);
        if (!oneWire) return id;
        TOneWireConfig config{};
        oneWire->GetConfiguration(&config);
        config.DeviceFamily = family;
        ZULSetShortString(config.DeviceID, rom.c_str());
        AssignText(config.Variable1, variable.c_str());
        oneWire->SetConfiguration(config);
        return id;
    }

    // Whether some line of the sender's log holds `text`, waiting up to `seconds` for it.
    bool LogShows(const std::string& sender, const std::string& text, int seconds = 5)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            for (const std::string& line : host_.LogOf(sender))
                if (line.find(text) != std::string::npos) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            QTest::qWait(50);
        }
    }

    std::string PageState(uint16_t arbiter)
    {
        QWidget* page = host_.ShowPage(arbiter);
        auto* label = page ? page->findChild<QLabel*>("lblPortState") : nullptr;
        const std::string text = label ? label->text().toStdString() : "(no page)";
        host_.Host().hidePropertyPage(arbiter);
        return text;
    }

    TTestHost host_;
};

struct Open {
    int32_t Started = 0, Ended = 0;
    bool Now() const { return Started > Ended; }
};

Open SessionsOn(int16_t port)
{
    Open open;
    TMExtSessionCounts(port, &open.Started, &open.Ended);
    return open;
}

TEST_F(OneWirePortsTest, TwoArbitersOnTwoBusesReadAtTheSameTime)
{
    TSimBus bus(SimDeviceLine(0x28, 0xA1, "temperature=21.5 resolution=12"));
    const auto second = bus.Folder() / "second.txt";
    std::ofstream(second) << SimDeviceLine(0x28, 0xB2, "temperature=12.25 resolution=12");
    int16_t secondPort = 0, type = 0;
    ASSERT_EQ(TMExtAddPort(("sim:" + second.string()).c_str(), &secondPort, &type), 1) << TMExtLastError();

    // Both grant timers start together, so each bus is granted while the other's conversion
    // session (three quarters of a second at 12 bits) is open: no margin of the test's own timing.
    const uint16_t first = host_.AddInstance(MODULE_GUID_BUSGATE, "First bus");
    const uint16_t other = host_.AddInstance(MODULE_GUID_BUSGATE, "Second bus");
    SetPort(other, "sim:" + second.string());
    const uint16_t a = AddSensor(first, 0x28, SimRomText(0x28, 0xA1), "Ports.A");
    const uint16_t b = AddSensor(other, 0x28, SimRomText(0x28, 0xB2), "Ports.B");
    host_->send(a, TARGETS_UPSTREAM, MSG_SESSION_REQUEST, 0, 0);
    host_->send(b, TARGETS_UPSTREAM, MSG_SESSION_REQUEST, 0, 0);

    // Sessions are exclusive per port only: both buses hold a session at the same moment.
    bool overlapped = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (SessionsOn(TSimBus::Port).Now() && SessionsOn(secondPort).Now()) overlapped = true;
    });
    watch.start(5);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (host_.Variable("Ports.A") != 21.5f || host_.Variable("Ports.B") != 12.25f) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "readings missing";
        QTest::qWait(20);
    }
    watch.stop();
    EXPECT_TRUE(overlapped);
    for (int16_t port : {TSimBus::Port, secondPort}) {
        const Open sessions = SessionsOn(port);
        EXPECT_GE(sessions.Started, 2) << "port " << port;
        EXPECT_EQ(sessions.Ended, sessions.Started) << "port " << port;
    }
    EXPECT_FALSE(LogShows("TMEX #" + std::to_string(other), "port", 0));
    EXPECT_NE(PageState(other).find("open, 1 device seen"), std::string::npos) << PageState(other);
}

TEST_F(OneWirePortsTest, DetectionSearchesThePortOfItsArbiter)
{
    TSimBus bus(SimDeviceLine(0x28, 0xA1));
    std::ofstream(bus.Folder() / "second.txt") << SimDeviceLine(0x10, 0xC3);
    std::ofstream(bus.Folder() / "ports.conf") << "default = 1\nport 1 = sim:bus.txt\nport 2 = sim:second.txt\n";
    ASSERT_EQ(TMExtReloadConfiguration(), 1) << TMExtLastError();
    const uint16_t arbiter = host_.AddInstance(MODULE_GUID_BUSGATE, "Second bus");
    SetPort(arbiter, "2");
    const uint16_t id = host_.AddInstance(MODULE_GUID_SENSORNODE, "New", arbiter);
    auto oneWire = host_.InterfaceOf<IZULOneWire>(id, IID_IZULOneWire);
    ASSERT_TRUE(oneWire);

    struct Found {
        std::vector<std::string> roms;
        bool finished = false;
    } found;
    TDeviceFoundCallback onFound{[](void* context, const TOneWireDevice* device, bool*) {
                                     static_cast<Found*>(context)->roms.emplace_back(ShortStringText(device->RomText));
                                 },
                                 &found};
    TSearchFinishedCallback onFinished{[](void* context) { static_cast<Found*>(context)->finished = true; }, &found};
    oneWire->StartSearch(onFound, onFinished);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!found.finished) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the search did not end";
        QTest::qWait(20);
    }
    EXPECT_EQ(found.roms, std::vector<std::string>{SimRomText(0x10, 0xC3)});
}

// Each error of a port setting: the arbiter's log line and its page say what is wrong.
TEST_F(OneWirePortsTest, PortSettingErrorsReachTheLogAndThePage)
{
    TSimBus bus(SimDeviceLine(0x28, 0xA1, "temperature=20"));
    std::ofstream(bus.Folder() / "second.txt") << SimDeviceLine(0x28, 0xB2, "temperature=12.25");
    const auto ports = bus.Folder() / "ports.conf";
    std::ofstream(ports) << "default = 1\nport 1 = sim:bus.txt\nport 2 = sim:second.txt\n";
    ASSERT_EQ(TMExtReloadConfiguration(), 1) << TMExtLastError();

    // Unknown: a port number the configuration does not have.
    const uint16_t unknown = host_.AddInstance(MODULE_GUID_BUSGATE, "Unknown");
    SetPort(unknown, "7");
    const std::string unknownSender = "TMEX #" + std::to_string(unknown);
    EXPECT_TRUE(LogShows(unknownSender, "Port 7: unknown port: port 7 is not configured in " + ports.string()));
    EXPECT_NE(PageState(unknown).find("unknown port: port 7 is not configured"), std::string::npos) << PageState(unknown);

    // Used by another arbiter: the default port written out as its number.
    const uint16_t first = host_.AddInstance(MODULE_GUID_BUSGATE, "Default");
    const uint16_t same = host_.AddInstance(MODULE_GUID_BUSGATE, "Same");
    SetPort(same, "1");
    EXPECT_TRUE(LogShows("TMEX #" + std::to_string(same),
                         "already used by another arbiter, TMEX #" + std::to_string(first) + " \"Default\""));
    EXPECT_TRUE(LogShows("TMEX #" + std::to_string(first),
                         "already used by another arbiter, TMEX #" + std::to_string(same) + " \"Same\""));
    EXPECT_NE(PageState(same).find("already used by another arbiter"), std::string::npos) << PageState(same);

    // Vanishes: a working port 2 leaves the configuration.
    const uint16_t second = host_.AddInstance(MODULE_GUID_BUSGATE, "Second");
    SetPort(second, "2");
    const uint16_t sensor = AddSensor(second, 0x28, SimRomText(0x28, 0xB2), "Ports.Second");
    host_->send(sensor, TARGETS_UPSTREAM, MSG_SESSION_REQUEST, 0, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (host_.Variable("Ports.Second") != 12.25f) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no reading on port 2";
        QTest::qWait(20);
    }
    const std::string secondSender = "TMEX #" + std::to_string(second);
    EXPECT_FALSE(LogShows(secondSender, "port 2", 0));
    std::ofstream(ports) << "default = 1\nport 1 = sim:bus.txt\n";
    EXPECT_TRUE(LogShows(secondSender, "port 2 (sim:" + (bus.Folder() / "second.txt").string() +
                                           "): the port is gone: port 2 is not configured in " + ports.string()));
    // Looked at afresh, the setting now names no port.
    EXPECT_NE(PageState(second).find("port 2 is not configured"), std::string::npos) << PageState(second);
}

} // namespace

// The sensor instance on the real host kernel's services and the simulated bus. The instance under
// test is built in this process (so its timer and search flag can be looked at) and fed grants by
// hand; the other instances it meets are the host's own, made by the SensorNode plug-in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BusGate_Types.h"
#include "FakeKernel.h"
#include "Declarations.h"
#include "FDebugWindow.h"
#include "HostStore.h"
#include "ModuleKeys.h"
#include "NullServices.h"
#include "SensorNode_Types.h"
#include "UZULTypes.h"
#include "ZULOneWire.h"
#include "iBTMEXPW.h"
#include "test_bus_support.h"
#include "test_host_support.h"
#include "tmex_ext.h"

namespace {

constexpr uint16_t kArbiterID = 39999; // far from the IDs the host hands out in these tests

const char* const kPath[] = {"Settings"};

const TZULModuleInfo kTestInfo = [] {
    TZULModuleInfo info{};
    info.ModuleGUID = MODULE_GUID_SENSORNODE;
    info.SecondGUID = MODULE_GUID_SENSORNODE;
    info.ModuleKind = MODULE_KIND_DEVICE;
    info.Name = "OneWire";
    return info;
}();

// What the instance under test sends through its send entry.
struct SentMessage {
    uint16_t sender;
    ZULTargets targets;
    int32_t message;
    int32_t data;
};

class OneWireInstanceTest : public testing::Test {
protected:
    OneWireInstanceTest()
    {
        // The instance under test borrows the ID of a host instance that keeps no settings of its
        // own (an arbiter), so that the host's settings service takes its keys.
        kOwnID = host_.AddInstance(MODULE_GUID_BUSGATE, "Placeholder");
    }

    ~OneWireInstanceTest() override { instance_.reset(); }

    IZULKernel* kernel() { return host_.Kernel(); }

    ZULPtr<IZULSettings> settings()
    {
        return ZULPtr<IZULSettings>::query(kernel(), IID_IZULSettings);
    }

    // Builds the instance under test on `kernel` (the host's by default) and connects it.
    TZULOneWire& Create(IZULKernel* onKernel = nullptr)
    {
        auto* object = new TZULOneWire(onKernel ? onKernel : kernel(), kOwnID, &kTestInfo);
        instance_ = ZULPtr<IZULModule>::share(object);
        TZULMessageHandlers handlers{};
        handlers.SendHandler = {&OneWireInstanceTest::Record, this};
        object->SetMessageHandlers(&handlers);
        receive_ = handlers.ReceiveHandler;
        return *object;
    }

    ZULPtr<IZULOneWire> OneWireOf(IZULModule* module)
    {
        return ZULPtr<IZULOneWire>::query(module, IID_IZULOneWire);
    }

    // Delivers a grant as the arbiter sends it, naming `granted`.
    void Grant(uint16_t granted)
    {
        receive_.Function(receive_.Object, kArbiterID, TARGETS_DOWNSTREAM, MSG_SESSION_GRANT, granted, 0);
    }

    // Runs the event loop until the instance has sent `total` ready messages in all; false when
    // 10 s pass first. The instance's send ends the wait.
    bool AwaitReady(int total)
    {
        QEventLoop wait;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &wait, &QEventLoop::quit);
        deadline.start(10000);
        readyWait_ = &wait;
        while (Count(MSG_SESSION_READY) < total && deadline.isActive()) wait.exec();
        readyWait_ = nullptr;
        return Count(MSG_SESSION_READY) >= total;
    }

    // A grant naming this instance, worked on to its ready message.
    void GrantAndAwaitReady()
    {
        const int before = Count(MSG_SESSION_READY);
        Grant(kOwnID);
        ASSERT_TRUE(AwaitReady(before + 1)) << "no ready message";
    }

    int Count(int32_t message) const
    {
        int n = 0;
        for (const SentMessage& m : sent_) n += m.message == message;
        return n;
    }

    // A sensor instance of the host, configured for a device.
    uint16_t HostSensor(const std::string& romText, uint8_t family)
    {
        const uint16_t id = host_.AddInstance(MODULE_GUID_SENSORNODE, "Sensor " + romText);
        auto oneWire = OneWireOf(host_.ModuleOf(id).get());
        TOneWireConfig config{};
        oneWire->GetConfiguration(&config);
        config.DeviceFamily = family;
        ZULSetShortString(config.DeviceID, romText.c_str());
        oneWire->SetConfiguration(config);
        return id;
    }

    void Configure(TZULOneWire& instance, const std::string& romText, uint8_t family, const char* variable1)
    {
        TOneWireConfig config{};
        instance.GetConfiguration(&config);
        config.DeviceFamily = family;
        ZULSetShortString(config.DeviceID, romText.c_str());
        if (variable1) AssignText(config.Variable1, variable1);
        instance.SetConfiguration(config);
    }

    float Variable(const char* identifier) { return host_.Variable(identifier); }

    TTestHost host_; // first: it outlives the instance under test
    std::vector<SentMessage> sent_;
    uint16_t kOwnID = 0;
    ZULPtr<IZULModule> instance_;

private:
    static ZULResult Record(void* self, uint16_t sender, ZULTargets targets, int32_t message, int32_t data, int32_t)
    {
        auto* test = static_cast<OneWireInstanceTest*>(self);
        test->sent_.push_back({sender, targets, message, data});
        if (message == MSG_SESSION_READY && test->readyWait_) test->readyWait_->quit();
        return ZUL_OK;
    }

    TZULMessageHandler receive_{};
    QEventLoop* readyWait_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Settings and the update timer

TEST_F(OneWireInstanceTest, IntervalSetsTheUpdatePeriod)
{
    struct Case {
        int32_t interval;
        bool active;
        int period;
    } cases[] = {
        {0, false, 0},
        {1, true, 60000},
        {32000, true, 32000 * 60000},
        // Values the page never writes, read back from a store: kept, but never a wrapped or
        // negative period.
        {40000, true, 32000 * 60000},
        {-5, false, 0},
    };
    TZULOneWire& instance = Create();
    for (const Case& c : cases) {
        TOneWireConfig config{};
        instance.GetConfiguration(&config);
        config.Interval = c.interval;
        instance.SetConfiguration(config);
        EXPECT_EQ(instance.UpdateTimer().isActive(), c.active) << c.interval;
        if (c.active) {
            EXPECT_EQ(instance.UpdateTimer().interval(), c.period) << c.interval;
        }
        instance.GetConfiguration(&config);
        EXPECT_EQ(config.Interval, c.interval);
    }
}

// ReadAtStart 1 asks for the bus as soon as the instance has loaded its settings (its creation,
// every host start), once; without it the first request waits for the timer's full interval.
TEST_F(OneWireInstanceTest, ReadAtStartAsksForTheBusAtOnce)
{
    const struct {
        const char* name;
        int readAtStart; // -1: not set
        const char* device;
        int requests;
    } cases[] = {
        {"set", 1, "840000045A1B2C28", 1},
        {"0", 0, "840000045A1B2C28", 0},
        {"not set", -1, "840000045A1B2C28", 0},
        {"no device to read", 1, "", 0},
    };
    for (const auto& c : cases) {
        auto store = settings();
        ASSERT_EQ(store->WriteString(kOwnID, kPath, 0, "DeviceID", c.device), ZUL_OK);
        ASSERT_EQ(store->WriteInteger(kOwnID, kPath, 0, "DeviceFamily", 0x28), ZUL_OK);
        ASSERT_EQ(store->WriteInteger(kOwnID, kPath, 0, "Interval", 5), ZUL_OK);
        if (c.readAtStart < 0) store->DeleteKey(kOwnID, kPath, 0, SENSORNODE_KEY_READ_AT_START);
        else ASSERT_EQ(store->WriteInteger(kOwnID, kPath, 0, SENSORNODE_KEY_READ_AT_START, c.readAtStart), ZUL_OK);
        sent_.clear();
        TZULOneWire& instance = Create(); // loads its settings
        EXPECT_EQ(Count(MSG_SESSION_REQUEST), 0) << c.name << ": not before the event loop runs";
        QTest::qWait(50);
        EXPECT_EQ(Count(MSG_SESSION_REQUEST), c.requests) << c.name;
        EXPECT_TRUE(instance.UpdateTimer().isActive()) << c.name << ": the interval runs as ever";
        instance_.reset();
    }
}

TEST_F(OneWireInstanceTest, UnchangedPeriodKeepsCountingAndAChangedOneRestarts)
{
    TZULOneWire& instance = Create();
    TOneWireConfig config{};
    instance.GetConfiguration(&config);
    config.Interval = 1;
    instance.SetConfiguration(config);
    QTest::qWait(150);
    const int before = instance.UpdateTimer().remainingTime();
    EXPECT_LE(before, 60000 - 100);
    instance.SetConfiguration(config);
    EXPECT_LE(instance.UpdateTimer().remainingTime(), before);

    config.Interval = 2;
    instance.SetConfiguration(config);
    EXPECT_GT(instance.UpdateTimer().remainingTime(), 60000);
}

TEST_F(OneWireInstanceTest, NewInstanceReadsDefaultsAndSavesItsKeys)
{
    {
        TZULOneWire& instance = Create();
        TOneWireConfig config{};
        instance.GetConfiguration(&config);
        EXPECT_EQ(config.DeviceID[0], 0);
        EXPECT_EQ(config.DeviceFamily, 0);
        EXPECT_EQ(config.Interval, 0);
        EXPECT_EQ(config.Variable1, nullptr);
        EXPECT_EQ(config.Variable4, nullptr);
        EXPECT_FALSE(instance.UpdateTimer().isActive());
        instance_.reset(); // shut down: saves
    }
    auto store = settings();
    char* text = nullptr;
    ASSERT_EQ(store->ReadString(kOwnID, kPath, 0, "DeviceID", &text), ZUL_OK);
    EXPECT_STREQ(text, "");
    std::free(text);
    int32_t value = -1;
    ASSERT_EQ(store->ReadInteger(kOwnID, kPath, 0, "DeviceFamily", &value), ZUL_OK);
    EXPECT_EQ(value, 0);
    ASSERT_EQ(store->ReadInteger(kOwnID, kPath, 0, "Interval", &value), ZUL_OK);
    EXPECT_EQ(value, 0);
    for (const char* key : {"Variable1", "Variable2", "Variable3", "Variable4"}) {
        char* variable = nullptr;
        EXPECT_TRUE(ZULFailed(store->ReadString(kOwnID, kPath, 0, key, &variable))) << key;
    }
}

// A DeviceID stored in another form users bring is the system's ROM id text to the instance; a
// text that is no ROM id stays as it is, for the reading to name.
TEST_F(OneWireInstanceTest, AStoredRomIdInAnyFormIsReadAsTheRomIdText)
{
    const struct {
        const char* Stored;
        const char* Loaded;
    } cases[] = {
        {"28-0000045a1b2c", "840000045A1B2C28"},
        {"282c1b5a04000084", "840000045A1B2C28"},
        {"28.2C1B5A040000.84", "840000045A1B2C28"},
        {"840000045a1b2c28", "840000045A1B2C28"},
        {"850000045A1B2C28", "850000045A1B2C28"},
        {"living room", "living room"},
    };
    auto store = settings();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Stored);
        store->WriteString(kOwnID, kPath, 0, "DeviceID", c.Stored);
        TZULOneWire& instance = Create();
        TOneWireConfig config{};
        instance.GetConfiguration(&config);
        EXPECT_EQ(std::string(ShortStringText(config.DeviceID)), c.Loaded);
        instance_.reset();
    }
}

TEST_F(OneWireInstanceTest, StoredSettingsAreLoadedAndWrittenBack)
{
    auto store = settings();
    store->WriteString(kOwnID, kPath, 0, "DeviceID", "0123456789abcdef0123");
    store->WriteInteger(kOwnID, kPath, 0, "DeviceFamily", 0x128); // only the low 8 bits count
    store->WriteInteger(kOwnID, kPath, 0, "Interval", 5);
    store->WriteString(kOwnID, kPath, 0, "Variable1", "Kitchen.Temp");
    store->WriteString(kOwnID, kPath, 0, "Variable3", "");
    {
        TZULOneWire& instance = Create();
        TOneWireConfig config{};
        instance.GetConfiguration(&config);
        EXPECT_EQ(std::string(ShortStringText(config.DeviceID)), "0123456789abcdef");
        EXPECT_EQ(config.DeviceFamily, 0x28);
        EXPECT_EQ(config.Interval, 5);
        EXPECT_STREQ(config.Variable1, "Kitchen.Temp");
        EXPECT_EQ(config.Variable2, nullptr);
        ASSERT_NE(config.Variable3, nullptr);
        EXPECT_STREQ(config.Variable3, "");
        EXPECT_EQ(instance.UpdateTimer().interval(), 5 * 60000);
        instance_.reset();
    }
    char* text = nullptr;
    ASSERT_EQ(store->ReadString(kOwnID, kPath, 0, "DeviceID", &text), ZUL_OK);
    EXPECT_STREQ(text, "0123456789abcdef");
    std::free(text);
    int32_t family = 0;
    store->ReadInteger(kOwnID, kPath, 0, "DeviceFamily", &family);
    EXPECT_EQ(family, 0x28);
    char* variable3 = nullptr;
    ASSERT_EQ(store->ReadString(kOwnID, kPath, 0, "Variable3", &variable3), ZUL_OK);
    EXPECT_STREQ(variable3, "");
    std::free(variable3);
}

// ---------------------------------------------------------------------------------------------
// Grants

TEST_F(OneWireInstanceTest, GrantForAnotherInstanceDoesNothing)
{
    TSimBus bus(SimDeviceLine(0x28, 0x11, "temperature=20.5"));
    TZULOneWire& instance = Create();
    instance.DebugWindow()->show();
    const auto before = bus.SessionCounts();
    Grant(kOwnID + 1);
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(bus.SessionCounts().Started, before.Started);
    EXPECT_EQ(instance.DebugWindow()->findChild<QPlainTextEdit*>("mmDebug")->toPlainText().count('\n'), 2);
}

TEST_F(OneWireInstanceTest, UnrequestedGrantReadsTheDeviceAndHandsTheBusBack)
{
    const std::string rom = SimRomText(0x28, 0x21);
    TSimBus bus(SimDeviceLine(0x28, 0x21, "temperature=-10.125"));
    ASSERT_EQ(host_->variables().create("Cellar.Temp", VAR_TYPE_FLOAT), ZUL_OK);
    TZULOneWire& instance = Create();
    Configure(instance, rom, 0x28, "Cellar.Temp");
    instance.DebugWindow()->show();

    GrantAndAwaitReady();

    EXPECT_FLOAT_EQ(Variable("Cellar.Temp"), -10.125f);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].message, MSG_SESSION_READY);
    EXPECT_EQ(sent_[0].sender, kOwnID);
    EXPECT_EQ(sent_[0].targets, TARGETS_UPSTREAM);
    const QString log = instance.DebugWindow()->findChild<QPlainTextEdit*>("mmDebug")->toPlainText();
    EXPECT_TRUE(log.contains("] Got Session!\n"));
    EXPECT_TRUE(log.endsWith("] Send Ready Signal!"));
    EXPECT_FALSE(log.contains("An Error occoured!"));
}

// The lines a sensor logs about its readings.
std::vector<std::string> ReadingLines(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const std::string& line : lines)
        if (line.find("Reading of") != std::string::npos) out.push_back(line);
    return out;
}

TEST_F(OneWireInstanceTest, AFailingSensorIsLoggedOnceItsRecoveryOnceAndItsHealthOutlivesARestart)
{
    const std::string rom = SimRomText(0x28, 0x31);
    TSimBus bus(SimDeviceLine(0x28, 0x31, "temperature=20.5"));
    ASSERT_EQ(host_->variables().create("Hall.Temp", VAR_TYPE_FLOAT), ZUL_OK);
    TZULOneWire& instance = Create();
    Configure(instance, rom, 0x28, "Hall.Temp");
    const std::string sender = "OneWire #" + std::to_string(kOwnID);

    // The device vanishes: one warning naming the instance, its ROM id and the cause, however
    // many readings fail.
    bus.Set(rom, "present", "no");
    GrantAndAwaitReady();
    GrantAndAwaitReady();
    auto lines = ReadingLines(host_.LogOf(sender));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"Placeholder\" (ROM " + rom + ") failed: device not found"), std::string::npos) << lines[0];
    const auto all = host_.LogLines();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [&](const std::string& l) { return l.find("WARN") != std::string::npos && l.find(rom) != std::string::npos; }),
              1);
    EXPECT_EQ(instance.Health().Failures, 2);
    EXPECT_EQ(instance.Health().LastGood, 0.0);
    EXPECT_EQ(Variable("Hall.Temp"), 0.0f);

    // Back, with one transient CRC error: one recovery line with the count, a good reading, one
    // retry counted.
    bus.Set(rom, "present", "yes");
    bus.Set(rom, "crc-errors", "1");
    GrantAndAwaitReady();
    lines = ReadingLines(host_.LogOf(sender));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("recovered after 2 failed readings (device not found"), std::string::npos) << lines[1];
    EXPECT_FLOAT_EQ(Variable("Hall.Temp"), 20.5f);
    GrantAndAwaitReady();
    EXPECT_EQ(ReadingLines(host_.LogOf(sender)).size(), 2u);

    const TSensorHealth before = instance.Health();
    EXPECT_EQ(before.Failures, 0);
    EXPECT_EQ(before.Readings, 2);
    EXPECT_EQ(before.CrcErrors, 1);
    EXPECT_EQ(before.Retries, 1);
    EXPECT_NE(before.LastGood, 0.0);
    EXPECT_EQ(before.LastCause.rfind("device not found", 0), 0u) << before.LastCause;

    // The unit of the variable it feeds, declared for the host.
    const char* const units[] = {TZULOneWire::kDeclaredPath, "Units"};
    char* unit = nullptr;
    ASSERT_EQ(settings()->ReadString(kOwnID, units, 1, "Hall.Temp", &unit), ZUL_OK);
    EXPECT_STREQ(unit, "\xC2\xB0" "C");
    free(unit);

    instance_.reset();
    host_.Restart();
    const TSensorHealth& after = Create().Health();
    EXPECT_EQ(after.Failures, before.Failures);
    EXPECT_EQ(after.Readings, before.Readings);
    EXPECT_EQ(after.CrcErrors, before.CrcErrors);
    EXPECT_EQ(after.Retries, before.Retries);
    EXPECT_DOUBLE_EQ(after.LastGood, before.LastGood);
    EXPECT_DOUBLE_EQ(after.LastFailure, before.LastFailure);
    EXPECT_EQ(after.LastCause, before.LastCause);
}

// The user's thresholds judge each reading, whatever the device holds: an alarm is logged once
// when it begins and once when it ends (with its duration), and declared with its value and start.
// A threshold out of the range is refused; with both off no reading is an alarm.
TEST_F(OneWireInstanceTest, AnAlarmIsLoggedOnceWhenItBeginsAndOnceWhenItEnds)
{
    const std::string rom = SimRomText(0x28, 0x32);
    TSimBus bus(SimDeviceLine(0x28, 0x32, "temperature=20.5 th=100 tl=-50"));
    ASSERT_EQ(host_->variables().create("Freezer.Temp", VAR_TYPE_FLOAT), ZUL_OK);
    ASSERT_EQ(settings()->WriteString(kOwnID, kPath, 0, "AlarmHigh", "30"), ZUL_OK);
    ASSERT_EQ(settings()->WriteString(kOwnID, kPath, 0, "AlarmLow", "-56"), ZUL_OK); // out of range: off
    TZULOneWire& instance = Create();
    EXPECT_EQ(instance.Alarm().High, 30);
    EXPECT_EQ(instance.Alarm().Low, std::nullopt);
    Configure(instance, rom, 0x28, "Freezer.Temp");
    const std::string sender = "OneWire #" + std::to_string(kOwnID);
    const auto alarmLines = [&] {
        std::vector<std::string> lines;
        for (const std::string& l : host_.LogOf(sender))
            if (l.find("Alarm ") != std::string::npos) lines.push_back(l);
        return lines;
    };
    const char* const alarmPath[] = {TZULOneWire::kDeclaredPath, "Alarm"};
    const auto declaredState = [&] {
        char* text = nullptr;
        std::string state = ZULSucceeded(settings()->ReadString(kOwnID, alarmPath, 1, "State", &text)) && text ? text : "?";
        free(text);
        return state;
    };

    GrantAndAwaitReady();
    EXPECT_EQ(declaredState(), "none");
    EXPECT_TRUE(alarmLines().empty());

    bus.Set(rom, "temperature", "31.25");
    GrantAndAwaitReady();
    GrantAndAwaitReady();
    auto lines = alarmLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Alarm high of \"Placeholder\" (ROM " + rom + "): 31.25"), std::string::npos) << lines[0];
    EXPECT_EQ(declaredState(), "high");
    double value = 0;
    EXPECT_EQ(settings()->ReadFloat(kOwnID, alarmPath, 1, "Value", &value), ZUL_OK);
    EXPECT_DOUBLE_EQ(value, 31.25);
    double since = 0;
    EXPECT_EQ(settings()->ReadDateTime(kOwnID, alarmPath, 1, "Since", &since), ZUL_OK);
    EXPECT_NE(since, 0.0);
    // The thresholds were written to the device's scratchpad, so it says nothing of other bytes.
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("holds") != std::string::npos; }));

    // A restart goes on with the alarm that runs: no second beginning.
    instance_.reset();
    host_.Restart();
    TZULOneWire& again = Create();
    EXPECT_EQ(again.Alarm().State, TSensorAlarm::TState::High);
    GrantAndAwaitReady();
    EXPECT_EQ(alarmLines().size(), 1u);

    bus.Set(rom, "temperature", "29.5");
    GrantAndAwaitReady();
    GrantAndAwaitReady();
    lines = alarmLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("Alarm high of \"Placeholder\" (ROM " + rom + ") ended at 29.50"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" s"), std::string::npos) << lines[1];
    EXPECT_EQ(declaredState(), "none");
    EXPECT_TRUE(ZULFailed(settings()->KeyExists(kOwnID, alarmPath, 1, "Since")));

    // Off: the device's own bytes do not make an alarm, and a sensor without thresholds declares
    // none at all.
    again.SetAlarms(std::nullopt, std::nullopt);
    bus.Set(rom, "temperature", "120");
    GrantAndAwaitReady();
    EXPECT_EQ(alarmLines().size(), 2u);
    EXPECT_EQ(declaredState(), "?");
}

// A port whose adapter never starts: the warning carries the driver's own account of it, not
// only a failed set-up. A pty nobody answers on is a DS2480B that does not answer.
TEST_F(OneWireInstanceTest, TheDriversWordsOnAFailedPortReachTheWarning)
{
    TSimBus bus("# nothing\n");
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string tty = ::ptsname(master);
    std::ofstream(bus.Folder() / "ports.conf") << "default = 1\nport 1 = ds2480b:" << tty << "\n";
    ASSERT_EQ(TMExtReloadConfiguration(), 1) << TMExtLastError();

    const std::string rom = SimRomText(0x28, 0x32);
    ASSERT_EQ(host_->variables().create("Cellar.Temp", VAR_TYPE_FLOAT), ZUL_OK);
    TZULOneWire& instance = Create();
    Configure(instance, rom, 0x28, "Cellar.Temp");
    GrantAndAwaitReady();
    ::close(master);

    const auto lines = ReadingLines(host_.LogOf("OneWire #" + std::to_string(kOwnID)));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("failed: port busy or failing"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("the DS2480B on " + tty + " did not start up in 3 attempts"), std::string::npos) << lines[0];
}

// ---------------------------------------------------------------------------------------------
// A reading under way: the grant handler has returned, the reader runs on its own thread.

TEST_F(OneWireInstanceTest, SetConfigurationDuringAReadingDoesNotDisturbTheReader)
{
    const std::string rom = SimRomText(0x10, 0x31);
    TSimBus bus(SimDeviceLine(0x10, 0x31, "temperature=25.3125"));
    ASSERT_EQ(host_->variables().create("Old.Temp", VAR_TYPE_FLOAT), ZUL_OK);
    ASSERT_EQ(host_->variables().create("New.Temp", VAR_TYPE_FLOAT), ZUL_OK);
    TZULOneWire& instance = Create();
    Configure(instance, rom, 0x10, "Old.Temp");

    Grant(kOwnID);
    ASSERT_TRUE(instance.Working());
    EXPECT_EQ(Count(MSG_SESSION_READY), 0) << "the bus went back before the reading ended";
    // The user applies another variable and device, as the page does: the instance's own text
    // block is resized in place and handed back.
    TOneWireConfig copy{};
    instance.GetConfiguration(&copy);
    AssignText(copy.Variable1, "New.Temp with a much longer identifier than before");
    ZULSetShortString(copy.DeviceID, "0000000000000000");
    instance.SetConfiguration(copy);
    ASSERT_TRUE(AwaitReady(1));

    EXPECT_FALSE(instance.Working());
    EXPECT_FLOAT_EQ(Variable("Old.Temp"), 25.3125f);
    EXPECT_EQ(Variable("New.Temp"), 0.0f); // untouched since it was created
    EXPECT_EQ(Count(MSG_SESSION_READY), 1);
}

// A second grant that comes while the first one's reading runs waits for it: one reading after
// the other, each answered by its own ready message, in the debug window's order.
TEST_F(OneWireInstanceTest, AGrantWhileAReadingRunsIsWorkedOnAfterIt)
{
    const std::string rom = SimRomText(0x28, 0x35);
    TSimBus bus(SimDeviceLine(0x28, 0x35, "temperature=18.5"));
    ASSERT_EQ(host_->variables().create("Attic.Temp", VAR_TYPE_FLOAT), ZUL_OK);
    TZULOneWire& instance = Create();
    Configure(instance, rom, 0x28, "Attic.Temp");
    instance.DebugWindow()->show();

    Grant(kOwnID);
    Grant(kOwnID);
    EXPECT_EQ(Count(MSG_SESSION_READY), 0);
    ASSERT_TRUE(AwaitReady(1));
    EXPECT_TRUE(instance.Working()) << "the second grant's reading does not follow the first";
    ASSERT_TRUE(AwaitReady(2));
    EXPECT_EQ(Count(MSG_SESSION_READY), 2);
    EXPECT_EQ(instance.Health().Readings, 2);
    EXPECT_FLOAT_EQ(Variable("Attic.Temp"), 18.5f);

    QStringList lines;
    for (const QString& line : instance.DebugWindow()->findChild<QPlainTextEdit*>("mmDebug")->toPlainText().split('\n'))
        if (line.contains("] ")) lines << line.section("] ", 1);
    EXPECT_EQ(lines, QStringList({"Got Session!", "Got Session!", "Send Ready Signal!", "Send Ready Signal!"}));
    const auto sessions = bus.SessionCounts();
    EXPECT_EQ(sessions.Ended, sessions.Started);
}

// The instance going away while its reader runs: the reader is joined, the reading kept, and the
// bus handed back for its grant and for the one waiting behind it; nothing calls back later.
TEST_F(OneWireInstanceTest, DestroyedWhileAReadingRunsJoinsTheReaderAndHandsTheBusBack)
{
    const std::string rom = SimRomText(0x28, 0x36);
    TSimBus bus(SimDeviceLine(0x28, 0x36, "temperature=-3.5"));
    ASSERT_EQ(host_->variables().create("Porch.Temp", VAR_TYPE_FLOAT), ZUL_OK);
    TZULOneWire& instance = Create();
    Configure(instance, rom, 0x28, "Porch.Temp");
    Grant(kOwnID);
    Grant(kOwnID);
    ASSERT_TRUE(instance.Working());

    instance_.reset();
    EXPECT_EQ(Count(MSG_SESSION_READY), 2);
    EXPECT_FLOAT_EQ(Variable("Porch.Temp"), -3.5f);
    const auto sessions = bus.SessionCounts();
    EXPECT_EQ(sessions.Ended, sessions.Started);
    QCoreApplication::sendPostedEvents(); // the reader's queued end, had it survived, would run now
    EXPECT_EQ(Count(MSG_SESSION_READY), 2);
}

// A kernel without GetParentInstance: the sensor finds its arbiter in its own instance record and
// reads the arbiter's port. The same ROM id sits on both buses, so the value tells which was read.
// Without any arbiter it reads the default port, and says so in the log once.
TEST_F(OneWireInstanceTest, WithoutGetParentInstanceTheRecordLeadsToTheArbitersPort)
{
    const std::string rom = SimRomText(0x28, 0x37);
    TSimBus bus(SimDeviceLine(0x28, 0x37, "temperature=20"));
    std::ofstream(bus.Folder() / "second.txt") << SimDeviceLine(0x28, 0x37, "temperature=12.25");
    std::ofstream(bus.Folder() / "ports.conf") << "default = 1\nport 1 = sim:bus.txt\nport 2 = sim:second.txt\n";
    ASSERT_EQ(TMExtReloadConfiguration(), 1) << TMExtLastError();

    fake::FakeKernel kernel;
    kernel.instanceControl.AddInstance(kArbiterID, "Second bus", MODULE_GUID_BUSGATE);
    kernel.instanceControl.AddInstance(kOwnID, "Cellar", MODULE_GUID_SENSORNODE, kArbiterID);
    kernel.settings.strings[{kArbiterID, "Settings", "Port"}] = "2";
    TZULOneWire& instance = Create(&kernel);
    Configure(instance, rom, 0x28, "Cellar.Temp");
    const std::string sender = "OneWire #" + std::to_string(kOwnID);
    const std::string noArbiter = "Found no arbiter above \"Cellar\" (ROM " + rom + "): it reads and searches the default port";

    GrantAndAwaitReady();
    EXPECT_FLOAT_EQ(kernel.variables.floats["Cellar.Temp"], 12.25f);
    EXPECT_EQ(kernel.CountLog(sender, noArbiter), 0);

    kernel.instanceControl.AddInstance(kOwnID, "Cellar", MODULE_GUID_SENSORNODE, 0); // disconnected
    GrantAndAwaitReady();
    GrantAndAwaitReady();
    EXPECT_FLOAT_EQ(kernel.variables.floats["Cellar.Temp"], 20.0f);
    EXPECT_TRUE(kernel.HasLog(LOG_ERROR, sender, noArbiter));
    EXPECT_EQ(kernel.CountLog(sender, noArbiter), 1) << "said at every reading";
    instance_.reset();
}

// ---------------------------------------------------------------------------------------------
// Device search

struct SearchRecord {
    std::vector<std::string> offered;
    int finished = 0;
    int stopAfter = 0; // clear the flag at this offer (1-based); 0: never
};

void RecordFound(void* context, const TOneWireDevice* device, bool* searching)
{
    auto* record = static_cast<SearchRecord*>(context);
    record->offered.emplace_back(ShortStringText(device->RomText));
    if (record->stopAfter && int(record->offered.size()) == record->stopAfter) *searching = false;
}

void RecordFinished(void* context) { ++static_cast<SearchRecord*>(context)->finished; }

TEST_F(OneWireInstanceTest, SearchOffersOnlyDevicesNotConfiguredElsewhere)
{
    const std::string a = SimRomText(0x28, 0xA1), b = SimRomText(0x10, 0xB2), c = SimRomText(0x28, 0xC3);
    TSimBus bus(SimDeviceLine(0x28, 0xA1) + SimDeviceLine(0x10, 0xB2) + SimDeviceLine(0x28, 0xC3));
    std::string lowerA = a;
    for (char& ch : lowerA) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    HostSensor(lowerA, 0x28); // same device, other letter case: configured elsewhere
    HostSensor(b, 0x28);      // same ROM text, other family: not the same device
    TZULOneWire& instance = Create();
    Configure(instance, c, 0x28, nullptr); // its own device is offered all the same

    struct Case {
        const char* name;
        int stopAfter;
        bool withFound;
        std::vector<std::string> offered;
        int finished;
    } cases[] = {
        {"walks all", 0, true, {b, c}, 1},
        {"stopped at the first", 1, true, {b}, 0},
        {"no device callback", 0, false, {}, 1},
    };
    for (const Case& cs : cases) {
        SearchRecord record;
        record.stopAfter = cs.stopAfter;
        sent_.clear();
        instance.StartSearch(cs.withFound ? TDeviceFoundCallback{&RecordFound, &record} : TDeviceFoundCallback{},
                             TSearchFinishedCallback{&RecordFinished, &record});
        EXPECT_TRUE(instance.Searching());
        Grant(kOwnID);
        EXPECT_EQ(record.offered, cs.offered) << cs.name;
        EXPECT_EQ(record.finished, cs.finished) << cs.name;
        EXPECT_FALSE(instance.Searching()) << cs.name;
        EXPECT_EQ(Count(MSG_SESSION_REQUEST), 1) << cs.name;
        EXPECT_EQ(Count(MSG_SESSION_READY), 1) << cs.name;
    }
}

// An instance stands in the arbiter's queue once at most: while its request waits it does not ask
// again (the waiting request's grant serves the search too), and once granted it asks anew.
TEST_F(OneWireInstanceTest, AsksAgainOnlyOnceItsRequestIsGranted)
{
    TSimBus bus(SimDeviceLine(0x28, 0xA1));
    TZULOneWire& instance = Create();
    Configure(instance, SimRomText(0x28, 0xA1), 0x28, nullptr);
    instance.StartSearch({}, {});
    instance.StartSearch({}, {});
    EXPECT_EQ(Count(MSG_SESSION_REQUEST), 1) << "asked while its request waited";
    Grant(kOwnID);
    EXPECT_EQ(Count(MSG_SESSION_READY), 1);
    instance.StartSearch({}, {});
    EXPECT_EQ(Count(MSG_SESSION_REQUEST), 2) << "no request after the grant";
    instance.StopSearch();
    GrantAndAwaitReady(); // the waiting request's grant reads the device
    instance.StartSearch({}, {});
    EXPECT_EQ(Count(MSG_SESSION_REQUEST), 3);
}

TEST_F(OneWireInstanceTest, PortThatCannotBeOpenedEndsTheSearchAsFoundNothing)
{
    TSimBus bus(SimDeviceLine(0x28, 0xA1) + "bus short=yes\n");
    TZULOneWire& instance = Create();
    instance.DebugWindow()->show();
    SearchRecord record;
    instance.StartSearch({&RecordFound, &record}, {&RecordFinished, &record});
    Grant(kOwnID);
    EXPECT_TRUE(record.offered.empty());
    EXPECT_EQ(record.finished, 1);
    EXPECT_TRUE(instance.DebugWindow()->findChild<QPlainTextEdit*>("mmDebug")->toPlainText().contains("] Error opening Port!"));
    EXPECT_EQ(Count(MSG_SESSION_READY), 1);
}

TEST_F(OneWireInstanceTest, StopSearchBeforeTheGrantReadsTheDeviceInstead)
{
    const std::string rom = SimRomText(0x28, 0x44);
    TSimBus bus(SimDeviceLine(0x28, 0x44, "temperature=19.0625"));
    ASSERT_EQ(host_->variables().create("Hall.Temp", VAR_TYPE_FLOAT), ZUL_OK);
    TZULOneWire& instance = Create();
    Configure(instance, rom, 0x28, "Hall.Temp");
    SearchRecord record;
    instance.StartSearch({&RecordFound, &record}, {&RecordFinished, &record});
    instance.StopSearch();
    GrantAndAwaitReady();
    EXPECT_TRUE(record.offered.empty());
    EXPECT_EQ(record.finished, 0);
    EXPECT_FLOAT_EQ(Variable("Hall.Temp"), 19.0625f);
}

TEST_F(OneWireInstanceTest, DestroyingAnInstanceWithAnArmedSearchStopsItAndSaves)
{
    TSimBus bus(SimDeviceLine(0x28, 0x55));
    SearchRecord record;
    {
        TZULOneWire& instance = Create();
        Configure(instance, SimRomText(0x28, 0x55), 0x28, "X");
        instance.StartSearch({&RecordFound, &record}, {&RecordFinished, &record});
        instance_.reset();
    }
    EXPECT_TRUE(record.offered.empty());
    EXPECT_EQ(record.finished, 0);
    char* text = nullptr;
    ASSERT_EQ(settings()->ReadString(kOwnID, kPath, 0, "Variable1", &text), ZUL_OK);
    EXPECT_STREQ(text, "X");
    std::free(text);
}

// An instance control whose list holds an entry that is no sensor instance: the search ends, the
// bus is handed back, and the instance is ready for the next grant.
class ForeignListKernel final : public nulls::Kernel, public nulls::InstanceControl {
public:
    TZULModuleInstance entry{};
    ZULPtr<IZULModule> foreign;

    ZULResult QueryInterface(const ZULGUID& iid, void** out) override
    {
        *out = iid == IID_IZULInstanceControl ? static_cast<IZULInstanceControl*>(this) : nullptr;
        return *out ? ZUL_OK : ZUL_E_NOINTERFACE;
    }
    ZULResult GetInstanceList(ZULGUID, TZULModuleInstances* out, int32_t* count) override
    {
        *out = static_cast<TZULModuleInstances>(std::malloc(sizeof(TZULModuleInstance*)));
        (*out)[0] = &entry;
        *count = 1;
        return ZUL_OK;
    }
};

TEST_F(OneWireInstanceTest, ListEntryThatIsNoSensorEndsTheSearchAndStillHandsTheBusBack)
{
    TSimBus bus(SimDeviceLine(0x28, 0x66));
    // A module object that answers IZULModule but not IZULOneWire.
    struct Foreign final : TZULModuleObject<IZULModule> {};
    ForeignListKernel fake;
    fake.foreign = ZULPtr<IZULModule>::share(new Foreign);
    fake.entry.InstanceID = 7;
    fake.entry.Module = fake.foreign.get();

    TZULOneWire& instance = Create(&fake);
    instance.DebugWindow()->show();
    SearchRecord record;
    instance.StartSearch({&RecordFound, &record}, {&RecordFinished, &record});
    Grant(kOwnID);

    EXPECT_TRUE(record.offered.empty());
    EXPECT_EQ(Count(MSG_SESSION_READY), 1);
    EXPECT_FALSE(instance.Searching());
    const QString log = instance.DebugWindow()->findChild<QPlainTextEdit*>("mmDebug")->toPlainText();
    EXPECT_FALSE(log.contains("Send Ready Signal!"));
    instance_.reset();
}

// SensorNode.keys, beside the plug-in, tells the host's store commands which keys the instance
// reads and of which kind: it must name exactly what the plug-in saves, all slots set.
TEST(OneWireDeclaredKeys, KeysFileNamesWhatTheInstanceSaves)
{
    const char* plugins = std::getenv("ZUL_PLUGIN_DIR");
    ASSERT_NE(plugins, nullptr);
    std::string error;
    const auto declared = zulhost::ModuleKeys::forLibrary(std::string(plugins) + "/SensorNode.so", error);
    ASSERT_TRUE(declared) << (error.empty() ? "no SensorNode.keys beside the plug-in" : error);

    TTestHost host;
    const uint16_t id = host.AddInstance(MODULE_GUID_SENSORNODE, "Kitchen");
    for (const char* key : {"Variable1", "Variable2", "Variable3", "Variable4"})
        ASSERT_EQ(host.Settings()->WriteString(id, kPath, 0, key, "Some.Variable"), ZUL_OK);
    // The resolution keys are saved once they are used.
    ASSERT_EQ(host.Settings()->WriteInteger(id, kPath, 0, "Resolution", 12), ZUL_OK);
    ASSERT_EQ(host.Settings()->WriteInteger(id, kPath, 0, "ResolutionToEeprom", 0), ZUL_OK);
    // Read only, and kept as whoever made the instance set it.
    ASSERT_EQ(host.Settings()->WriteInteger(id, kPath, 0, SENSORNODE_KEY_READ_AT_START, 1), ZUL_OK);
    // So are the alarm thresholds.
    ASSERT_EQ(host.Settings()->WriteString(id, kPath, 0, "AlarmHigh", "30"), ZUL_OK);
    host.Restart(); // the instance loads the four slots, and saves everything when it goes
    host.Stop();

    auto store = zulhost::HostStore::open(host.DataFolder().file("zulkernel.db"));
    std::vector<std::string> saved, expected;
    // What it declares to the host (Declared/...) is no key it reads.
    for (const auto& s : store->settings(id))
        if (!s.path.starts_with("Declared"))
            saved.push_back(s.path + "/" + s.key + " " + zulhost::settingKindName(s.value.kind));
    for (const auto& k : declared->keys())
        expected.push_back(k.path + "/" + k.key + " " + zulhost::settingKindName(k.kind));
    std::sort(saved.begin(), saved.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(saved, expected);
}

// What a sensor tells the host, as the host's listeners and readers see it: made when it is
// configured, changed with its configuration, gone with the instance.
// zulkernel set takes a threshold in the range the part stores, or empty for none, and warns of
// any other value.
TEST(OneWireDeclaredKeys, AlarmThresholdsInTheRangeThePartStores)
{
    const char* plugins = std::getenv("ZUL_PLUGIN_DIR");
    ASSERT_NE(plugins, nullptr);
    std::string error;
    const auto declared = zulhost::ModuleKeys::forLibrary(std::string(plugins) + "/SensorNode.so", error);
    ASSERT_TRUE(declared) << error;
    for (const char* key : {"AlarmHigh", "AlarmLow"}) {
        const zulhost::ModuleKey* k = declared->find("Settings", key);
        ASSERT_NE(k, nullptr) << key;
        for (const char* good : {"", "-55", "-9", "0", "7", "99", "125"})
            EXPECT_FALSE(zulhost::valueProblem(*k, zulhost::SettingValue::ofString(good), {})) << key << " " << good;
        for (const char* bad : {"-56", "126", "200", "1.5", "x", "+5", "-"})
            EXPECT_TRUE(zulhost::valueProblem(*k, zulhost::SettingValue::ofString(bad), {})) << key << " " << bad;
    }
}

TEST(OneWireDeclaration, MadeChangedAndDeletedWithItsInstance)
{
    TTestHost host;
    const uint16_t bus = host.AddInstance(MODULE_GUID_BUSGATE, "Bus");
    const uint16_t id = host.AddInstance(MODULE_GUID_SENSORNODE, "Kitchen", bus);
    for (const char* v : {"Kitchen.Temp", "Hall.Temp"}) ASSERT_EQ(host->variables().create(v, VAR_TYPE_FLOAT), ZUL_OK);
    std::mutex mutex;
    std::vector<std::string> heard; // "path key" of the sensor's declaration
    const int listener = host->settingListeners().add([&](const zulhost::SettingChange& c) {
        if (c.instance != id || !zulhost::isDeclarationPath(c.path)) return;
        std::lock_guard lock(mutex);
        heard.push_back(c.path + " " + c.key);
    });
    const std::shared_ptr<void> unlisten(nullptr, [&](void*) { host->settingListeners().remove(listener); });
    auto heardOf = [&](const std::string& what) {
        std::lock_guard lock(mutex);
        return std::count(heard.begin(), heard.end(), what);
    };
    // The plug-in's own way in: its configuration interface, then its save.
    auto configure = [&](const char* variable) {
        auto face = host.InterfaceOf<IZULOneWire>(id, IID_IZULOneWire);
        ASSERT_TRUE(face);
        TOneWireConfig config{};
        config.DeviceFamily = 0x28;
        ZULSetShortString(config.DeviceID, "840000045a1b2c28");
        config.Variable1 = strdup(variable);
        config.Interval = 5;
        ASSERT_EQ(face->SetConfiguration(config), ZUL_OK);
        ASSERT_EQ(host.ModuleOf(id)->SaveSettings(), ZUL_OK);
    };

    configure("Kitchen.Temp");
    EXPECT_EQ(heardOf("Declared/Device Rom"), 1);
    EXPECT_EQ(heardOf("Declared/Units Kitchen.Temp"), 1);
    zulhost::Declaration d = zulhost::declarationOf(host->store(), id);
    EXPECT_EQ(d.rom, "840000045A1B2C28");
    EXPECT_EQ(d.family, 0x28);
    EXPECT_EQ(d.model, "DS18B20");
    EXPECT_EQ(d.bus, bus);
    EXPECT_EQ(d.period, 300);
    ASSERT_EQ(d.variables.size(), 1u);
    EXPECT_EQ(d.variables[0].identifier, "Kitchen.Temp");
    EXPECT_EQ(d.variables[0].unit, "\xC2\xB0" "C");
    EXPECT_EQ(d.variables[0].kind, "temperature");
    // Its arbiter declares the port once it has looked at it, at the first request.
    host->send(id, TARGETS_UPSTREAM, MSG_SESSION_REQUEST, 0, 0);
    std::optional<zulhost::DeclaredPort> port;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !(port = zulhost::declarationOf(host->store(), bus).port) && std::chrono::steady_clock::now() < until;)
        QTest::qWait(20);
    ASSERT_TRUE(port);
    EXPECT_FALSE(port->name.empty());
    EXPECT_TRUE(port->state == "ok" || port->state == "failing" || port->state == "unknown") << port->state;

    // Saved again unchanged: nothing is declared again. Another variable: the old one goes.
    const size_t before = heard.size();
    ASSERT_EQ(host.ModuleOf(id)->SaveSettings(), ZUL_OK);
    EXPECT_EQ(heard.size(), before);
    configure("Hall.Temp");
    EXPECT_EQ(heardOf("Declared/Units Hall.Temp"), 1);
    d = zulhost::declarationOf(host->store(), id);
    ASSERT_EQ(d.variables.size(), 1u);
    EXPECT_EQ(d.variables[0].identifier, "Hall.Temp");
    configure("hall.temp"); // the same variable: its keys stay
    d = zulhost::declarationOf(host->store(), id);
    ASSERT_EQ(d.variables.size(), 1u);
    EXPECT_EQ(d.variables[0].unit, "\xC2\xB0" "C");

    ASSERT_EQ(host->deleteInstance(id), ZUL_OK);
    EXPECT_EQ(heardOf(" "), 1) << "every setting of the instance gone";
    EXPECT_FALSE(zulhost::declarationOf(host->store(), id).device());
}

// A store of an earlier version keeps the health under "Health": it is read from there and moved
// under the declaration at the next save.
TEST(OneWireDeclaration, HealthOfAnOldStoreMovesUnderTheDeclaration)
{
    TTestHost host;
    const uint16_t id = host.AddInstance(MODULE_GUID_BUSGATE, "Keeps no health of its own");
    IZULSettings* settings = host.Settings();
    const char* const old[] = {"Health"};
    ASSERT_EQ(settings->WriteInteger(id, old, 0, "Readings", 5), ZUL_OK);
    ASSERT_EQ(settings->WriteInteger(id, old, 0, "Failures", 2), ZUL_OK);
    ASSERT_EQ(settings->WriteString(id, old, 0, "LastCause", "no presence pulse"), ZUL_OK);

    TSensorHealth health;
    health.Load(settings, id);
    EXPECT_EQ(health.Readings, 5);
    EXPECT_EQ(health.Failures, 2);
    EXPECT_EQ(health.LastCause, "no presence pulse");
    health.Save(settings, id);
    EXPECT_EQ(settings->KeyExists(id, old, 0, "Readings"), ZUL_E_FAIL);
    const zulhost::Declaration d = zulhost::declarationOf(host->store(), id);
    ASSERT_TRUE(d.health);
    EXPECT_EQ(d.health->state, "failing");
    EXPECT_EQ(d.health->readings, 5);
    EXPECT_EQ(d.health->lastCause, "no presence pulse");

    TSensorHealth again; // from the declaration now
    again.Load(settings, id);
    EXPECT_EQ(again.Readings, 5);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    // The instance under test is built into this program, so it binds the driver itself.
    if (!GTEST_FLAG_GET(list_tests) && !iBTMEXPW::Load(TestDriverPath())) {
        std::fprintf(stderr, "cannot bind the driver: %s\n", iBTMEXPW::LastError().c_str());
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    iBTMEXPW::Unload();
    return result;
}

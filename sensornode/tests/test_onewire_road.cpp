// The whole road through the real host kernel and both plug-ins: request, grant, reader thread,
// variable, ready — several sensor instances of every read family behind one arbiter on one simulated bus, reached
// through the simulated port or through the DS2480B serial adapter and an emulated chip.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "BusGate_Types.h"
#include "OneWireFamilies.h"
#include "SensorNode_Types.h"
#include "UZULTypes.h"
#include "test_bus_support.h"
#include "test_host_support.h"
#include "tmex_ext.h"

#include "ds2480b/Ds2480bEmulator.h"
#include "sim/BusDescription.h"

namespace {

struct Sensor {
    uint16_t id;
    std::string variable;
    float expected;
};

enum class Adapter { Sim, Ds2480b };

struct RoadCase {
    int sensors;
    Adapter adapter;
};

void PrintTo(const RoadCase& c, std::ostream* out)
{
    *out << c.sensors << " sensors through the " << (c.adapter == Adapter::Sim ? "simulated port" : "DS2480B adapter");
}

// Port 1 through the DS2480B serial adapter: an emulated chip on a pty in front of the test's
// bus file, converting in real time.
class TEmulatedDs2480b {
public:
    explicit TEmulatedDs2480b(const TSimBus& bus)
    {
        std::string error;
        auto sim = tmex::loadBusDescription((bus.Folder() / "bus.txt").string(),
                                            std::make_shared<tmex::SteadySimClock>(), error);
        if (sim) emulator_ = tmex::Ds2480bEmulator::start(std::move(sim), error);
        if (!emulator_) throw std::runtime_error("no DS2480B emulator: " + error);
        std::ofstream(bus.Folder() / "ports.conf") << "default = 1\nport 1 = ds2480b:" << emulator_->slavePath() << "\n";
        if (TMExtReloadConfiguration() != 1) throw std::runtime_error(TMExtLastError());
    }
    // What the chip did not understand: a wrong byte of the adapter shows here.
    std::vector<std::string> Complaints() { return emulator_->complaints(); }

private:
    std::unique_ptr<tmex::Ds2480bEmulator> emulator_;
};

class OneWireRoadTest : public testing::TestWithParam<RoadCase> {
protected:
    TTestHost host_;
};

TEST_P(OneWireRoadTest, SensorsBehindOneArbiterAreReadOneAtATimeInArrivalOrder)
{
    const int count = GetParam().sensors;
    std::string description;
    std::vector<std::pair<std::string, uint8_t>> devices;
    std::vector<float> temperatures;
    std::vector<std::string> models; // as each sensor declares its device once it has read it
    // Every family the table reads, in turn; family 0x3B as a DS1825 and as a MAX31850.
    std::vector<uint8_t> families;
    for (const TOneWireFamily& row : OneWireFamilies())
        if (row.Readable()) families.push_back(row.Family);
    for (int i = 0; i < count; ++i) {
        const uint8_t family = families[static_cast<size_t>(i) % families.size()];
        const float temperature = 10.0f + 1.5f * i;
        const bool thermocouple = family == 0x3B && (i / families.size()) % 2 == 0;
        description += SimDeviceLine(family, 0x1000 + i, std::string(thermocouple ? "part=max31850 " : "") +
                                                             "temperature=" + std::to_string(temperature));
        devices.emplace_back(SimRomText(family, 0x1000 + i), family);
        temperatures.push_back(temperature);
        models.push_back(family == 0x3B ? (thermocouple ? "MAX31850" : "DS1825") : std::string(FindOneWireFamily(family)->Model()));
    }
    TSimBus bus(description);
    std::unique_ptr<TEmulatedDs2480b> serial;
    if (GetParam().adapter == Adapter::Ds2480b) serial = std::make_unique<TEmulatedDs2480b>(bus);

    const uint16_t arbiter = host_.AddInstance(MODULE_GUID_BUSGATE, "Bus", 0);
    std::vector<Sensor> sensors;
    for (int i = 0; i < count; ++i) {
        const std::string variable = "Road.T" + std::to_string(i + 1);
        ASSERT_EQ(host_->variables().create(variable, VAR_TYPE_FLOAT), ZUL_OK);
        const uint16_t id = host_.AddInstance(MODULE_GUID_SENSORNODE, "Sensor " + std::to_string(i + 1), arbiter);
        auto oneWire = ZULPtr<IZULOneWire>::query(host_.ModuleOf(id).get(), IID_IZULOneWire);
        ASSERT_TRUE(oneWire);
        TOneWireConfig config{};
        oneWire->GetConfiguration(&config);
        config.DeviceFamily = devices[i].second;
        ZULSetShortString(config.DeviceID, devices[i].first.c_str());
        AssignText(config.Variable1, variable.c_str());
        oneWire->SetConfiguration(config);
        sensors.push_back({id, variable, temperatures[i]});
    }

    // The order in which the readings arrive, recorded on the reader threads.
    std::mutex mutex;
    std::vector<std::string> order;
    const int listener = host_->variables().listeners().add([&](const zulhost::VariableChange& c) {
        std::lock_guard lock(mutex);
        order.push_back(c.identifier);
    });
    const std::shared_ptr<void> unlisten(nullptr, [&](void*) { host_->variables().listeners().remove(listener); });

    // Every sensor asks for the bus, as its update tick does.
    for (const Sensor& s : sensors) host_->send(s.id, TARGETS_UPSTREAM, MSG_SESSION_REQUEST, 0, 0);

    // The queue is looked at by a timer, since a grant is worked on inside the arbiter's tick
    // with the event loop running in the sensor's wait.
    auto tmex = ZULPtr<IZULTMEX>::query(host_.ModuleOf(arbiter).get(), IID_IZULTMEX);
    ASSERT_TRUE(tmex);
    int mostRunning = 0;
    int32_t queued = count;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        TQueueItems items = nullptr;
        tmex->GetQueue(&items, &queued);
        int running = 0;
        for (int32_t i = 0; i < queued; ++i) running += items[i].Status == QUEUE_STATUS_RUNNING;
        std::free(items);
        mostRunning = std::max(mostRunning, running);
    });
    watch.start(20);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4 * count + 10);
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (queued == 0 && order.size() == sensors.size()) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "readings missing";
        QTest::qWait(20);
    }
    watch.stop();

    EXPECT_EQ(mostRunning, 1);
    std::vector<std::string> expectedOrder;
    for (const Sensor& s : sensors) expectedOrder.push_back(s.variable);
    EXPECT_EQ(order, expectedOrder);
    auto variables = ZULPtr<IZULVariableManager>::query(host_.Kernel(), IID_IZULVariableManager);
    for (const Sensor& s : sensors) {
        float value = 0;
        ASSERT_EQ(variables->GetVariableFloat(s.variable.c_str(), &value), ZUL_OK);
        EXPECT_NEAR(value, s.expected, 1.0f / 16) << s.variable;
    }
    for (size_t i = 0; i < sensors.size(); ++i) {
        const auto model = host_->store().readSetting(sensors[i].id, "Declared/Device", "Model");
        ASSERT_TRUE(model) << sensors[i].variable;
        EXPECT_EQ(model->text, models[i]) << sensors[i].variable;
    }
    // Two sessions per reading, each ended; two sessions at once would have failed a reading.
    const auto sessions = bus.SessionCounts();
    EXPECT_EQ(sessions.Started, 2 * count);
    EXPECT_EQ(sessions.Ended, 2 * count);
    if (serial) {
        EXPECT_TRUE(serial->Complaints().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Sensors, OneWireRoadTest,
                         testing::Values(RoadCase{2, Adapter::Sim}, RoadCase{10, Adapter::Sim},
                                         RoadCase{4, Adapter::Ds2480b}),
                         [](const testing::TestParamInfo<RoadCase>& info) {
                             return std::to_string(info.param.sensors) +
                                    (info.param.adapter == Adapter::Sim ? "_sim" : "_ds2480b");
                         });

// Sensors whose update ticks come far faster than the arbiter grants (one grant a second, an
// interval of 50 ms here) ask once and wait: the queue never holds more entries than there are
// sensors, however long it runs, and every sensor is read in turn.
TEST(OneWireRoadQueue, NeverLongerThanTheSensors)
{
    TTestHost host;
    constexpr int count = 4;
    std::string description;
    for (int i = 0; i < count; ++i) description += SimDeviceLine(0x28, 0x2000 + i, "temperature=20");
    TSimBus bus(description);
    const uint16_t arbiter = host.AddInstance(MODULE_GUID_BUSGATE, "Bus", 0);
    for (int i = 0; i < count; ++i) {
        const uint16_t id = host.AddInstance(MODULE_GUID_SENSORNODE, "Sensor " + std::to_string(i + 1), arbiter);
        auto oneWire = ZULPtr<IZULOneWire>::query(host.ModuleOf(id).get(), IID_IZULOneWire);
        ASSERT_TRUE(oneWire);
        TOneWireConfig config{};
        oneWire->GetConfiguration(&config);
        config.DeviceFamily = 0x28;
        ZULSetShortString(config.DeviceID, SimRomText(0x28, 0x2000 + i).c_str());
        config.Interval = 1; // one interval unit: 50 ms in this program
        oneWire->SetConfiguration(config);
    }
    auto tmex = ZULPtr<IZULTMEX>::query(host.ModuleOf(arbiter).get(), IID_IZULTMEX);
    ASSERT_TRUE(tmex);
    int32_t longest = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
    while (std::chrono::steady_clock::now() < end) {
        TQueueItems items = nullptr;
        int32_t queued = 0;
        tmex->GetQueue(&items, &queued);
        std::free(items);
        longest = std::max(longest, queued);
        QTest::qWait(10);
    }
    EXPECT_GE(longest, 1);
    EXPECT_LE(longest, count);
}

// With BulkConversion on, the Alarm Search after the cycle's conversion brings in the sensors
// whose devices are in alarm and that judge alarms, though they did not ask: they read from the
// conversion and declare their alarm. A device in alarm by its factory thresholds (TH 75, TL 70)
// whose sensor has no thresholds costs no reading; nor does the asking sensor's own device alarm
// bring it in twice. With the setting off only the asking sensor is read.
TEST(OneWireRoadAlarmSearch, BringsInTheSensorsInAlarmThatDidNotAsk)
{
    for (const bool bulk : {true, false}) {
        SCOPED_TRACE(bulk ? "BulkConversion on" : "BulkConversion off");
        // The asking sensor, one above and one below its thresholds, one under the factory's.
        const std::vector<std::pair<uint64_t, std::string>> devices = {
            {0x3001, "temperature=20"},
            {0x3002, "temperature=40 th=30 tl=10"},
            {0x3003, "temperature=5 th=30 tl=10"},
            {0x3004, "temperature=20"},
        };
        std::string description;
        for (const auto& [serial, properties] : devices) description += SimDeviceLine(0x28, serial, properties);
        TSimBus bus(description);
        TTestHost host;
        const char* const path[] = {"Settings"};
        const uint16_t arbiter = host.AddInstance(MODULE_GUID_BUSGATE, "Bus", 0);
        host.Settings()->WriteInteger(arbiter, path, 0, "BulkConversion", bulk ? 1 : 0);
        host.ModuleOf(arbiter)->LoadSettings();
        std::vector<uint16_t> ids;
        for (size_t i = 0; i < devices.size(); ++i) {
            const std::string variable = "Alarm.T" + std::to_string(i + 1);
            ASSERT_EQ(host->variables().create(variable, VAR_TYPE_FLOAT), ZUL_OK);
            const uint16_t id = host.AddInstance(MODULE_GUID_SENSORNODE, "Sensor " + std::to_string(i + 1), arbiter);
            auto oneWire = host.InterfaceOf<IZULOneWire>(id, IID_IZULOneWire);
            ASSERT_TRUE(oneWire);
            TOneWireConfig config{};
            oneWire->GetConfiguration(&config);
            config.DeviceFamily = 0x28;
            ZULSetShortString(config.DeviceID, SimRomText(0x28, devices[i].first).c_str());
            AssignText(config.Variable1, variable.c_str());
            oneWire->SetConfiguration(config);
            // Thresholds set after the sensor first declared itself, as on its page.
            if (i < 3) {
                host.ModuleOf(id)->SaveSettings();
                ASSERT_EQ(host.Settings()->WriteString(id, path, 0, "AlarmHigh", "30"), ZUL_OK);
                ASSERT_EQ(host.Settings()->WriteString(id, path, 0, "AlarmLow", "10"), ZUL_OK);
                host.ModuleOf(id)->LoadSettings();
            }
            ids.push_back(id);
        }

        std::mutex mutex;
        std::vector<std::string> order;
        const int listener = host->variables().listeners().add([&](const zulhost::VariableChange& c) {
            std::lock_guard lock(mutex);
            order.push_back(c.identifier);
        });
        const std::shared_ptr<void> unlisten(nullptr, [&](void*) { host->variables().listeners().remove(listener); });
        auto tmex = host.InterfaceOf<IZULTMEX>(arbiter, IID_IZULTMEX);
        ASSERT_TRUE(tmex);
        std::set<uint16_t> broughtIn; // queue items the alarm search put in
        int32_t queued = 1;
        const auto look = [&] {
            TQueueItems items = nullptr;
            tmex->GetQueue(&items, &queued);
            for (int32_t i = 0; i < queued; ++i)
                if (items[i].Origin == QUEUE_ORIGIN_ALARM) broughtIn.insert(items[i].InstanceID);
            std::free(items);
        };

        host->send(ids[0], TARGETS_UPSTREAM, MSG_SESSION_REQUEST, 0, 0);
        const size_t expected = bulk ? 3 : 1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            look();
            {
                std::lock_guard lock(mutex);
                if (queued == 0 && order.size() >= expected) break;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "readings missing: " << order.size() << " read, " << queued << " queued, " << broughtIn.size() << " brought in";
            QTest::qWait(5);
        }
        if (!bulk) QTest::qWait(2500); // two more grant ticks, which must find nobody
        look();
        EXPECT_EQ(queued, 0);

        std::lock_guard lock(mutex);
        if (bulk) {
            EXPECT_EQ(order, (std::vector<std::string>{"Alarm.T1", "Alarm.T2", "Alarm.T3"}));
            EXPECT_EQ(broughtIn, (std::set<uint16_t>{ids[1], ids[2]}));
        } else {
            EXPECT_EQ(order, std::vector<std::string>{"Alarm.T1"});
            EXPECT_TRUE(broughtIn.empty());
        }
        const auto state = [&](uint16_t id) {
            const auto value = host->store().readSetting(id, "Declared/Alarm", "State");
            return value ? value->text : std::string("(none)");
        };
        EXPECT_EQ(state(ids[0]), "none");
        EXPECT_EQ(state(ids[1]), bulk ? "high" : "none");
        EXPECT_EQ(state(ids[2]), bulk ? "low" : "none");
        EXPECT_EQ(state(ids[3]), "(none)") << "a sensor without thresholds declares no alarm";
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The update interval's unit, for the sensors that tick (OneWireRoadQueue); the other tests
    // here send their requests by hand.
    ::setenv("ZUL_INTERVAL_UNIT_MS", "50", 1);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The host's side of a reading, with MQTT off and on side by side: a headless kernel with the real
// plug-ins, one TMEX arbiter and N OneWire sensors made from the store (each declares itself when
// it starts; no timer runs, nothing touches a bus), and a reading done as a sensor does it after
// its conversion: its health written through the settings service (the seven keys of
// Declared/Health) and its temperature through the variable service. With MQTT on, the publisher
// is connected to a real mosquitto broker on loopback (started here) with discovery on.
//   Reading/mqtt:M/sensors:N   process CPU per reading (every thread of the host: the caller, the
//                              history writer, the MQTT publisher), round robin over the sensors
//   BulkCycle/mqtt:M           one bulk cycle of 200 sensors: 200 readings, and with MQTT on until
//                              the broker has handed the last value to a subscriber
// ZUL_BENCH_PLUGINS names the plug-in folder (build/lib/zulkernel/plugins).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>

#include <benchmark/benchmark.h>

#include "BusGate_Types.h"
#include "HostKernel.h"
#include "MqttPublisher.h"
#include "MqttTestBroker.h"
#include "SensorNode_Types.h"
#include "ZULDateTime.h"
#include "ZULPtr.h"

using namespace zulhost;
using namespace std::chrono_literals;

namespace {

std::string pluginFolder()
{
    const char* folder = std::getenv("ZUL_BENCH_PLUGINS");
    return std::filesystem::absolute(folder ? folder : "build/lib/zulkernel/plugins").string();
}

// One host with its sensors, kept while the benchmarks ask for the same shape.
struct House {
    House(int sensors, bool mqtt)
        : folder(std::filesystem::temp_directory_path() / ("zul-host-bench-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "data");
        {
            auto store = HostStore::open((folder / "data" / "zulkernel.db").string());
            store->transaction([&] {
                StoredInstance bus{store->allocateId({}), MODULE_GUID_BUSGATE, "Bus", 0};
                store->insertInstance(bus);
                for (int n = 1; n <= sensors; ++n) {
                    char rom[17];
                    std::snprintf(rom, sizeof rom, "%02X%012X28", n & 0xFF, 0x100000 + n * 7919);
                    const std::string variable = "House.T" + std::to_string(n);
                    StoredInstance s{store->allocateId({}), MODULE_GUID_SENSORNODE, "Sensor " + std::to_string(n),
                                     bus.id};
                    store->insertInstance(s);
                    auto set = [&](const char* key, const SettingValue& v) {
                        store->writeSetting(s.id, SENSORNODE_SETTINGS_PATH, key, v);
                    };
                    set(SENSORNODE_KEY_DEVICE_ID, SettingValue::ofString(rom));
                    set(SENSORNODE_KEY_FAMILY, SettingValue::ofInteger(0x28));
                    set(SENSORNODE_KEY_VARIABLE1, SettingValue::ofString(variable));
                    store->createVariable(variable, VAR_TYPE_FLOAT, 0);
                    ids.push_back(s.id);
                    variables.push_back(variable);
                }
                return true;
            });
        }
        KernelConfig config;
        config.dataFolder = (folder / "data").string();
        config.pluginFolder = pluginFolder();
        config.headless = true;
        config.logToStandardError = false;
        config.logToFile = false;
        kernel = std::make_unique<HostKernel>(config);
        kernel->start();
        settings = ZULPtr<IZULSettings>::query(kernel->kernel(), IID_IZULSettings);
        values = ZULPtr<IZULVariableManager>::query(kernel->kernel(), IID_IZULVariableManager);
        if (!mqtt) return;
        std::filesystem::create_directories(folder / "broker");
        broker = std::make_unique<test::MqttTestBroker>((folder / "broker").string());
        subscriber = std::make_unique<test::MqttTestSubscriber>(broker->port(), "bench/variables/#");
        publisher = std::make_unique<MqttPublisher>(*kernel);
        MqttSettings s;
        s.enabled = true;
        s.host = "127.0.0.1";
        s.port = broker->port();
        s.topicPrefix = "bench";
        publisher->apply(s);
        for (auto until = std::chrono::steady_clock::now() + 10s;
             publisher->state() != MqttPublisher::State::Connected && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(10ms);
        reading(0, 1.0); // the connect's republish is behind this one
        waitFor(0, 1.0);
    }
    ~House()
    {
        publisher.reset();
        settings = {};
        values = {};
        kernel.reset();
        std::filesystem::remove_all(folder);
    }

    // A reading of sensor `n`, as the plug-in records it.
    void reading(size_t n, double value)
    {
        const uint16_t id = ids[n];
        const char* const health[] = {"Declared", "Health"};
        settings->WriteDateTime(id, health, 1, "LastGood", ZULNow());
        settings->WriteInteger(id, health, 1, "Failures", 0);
        settings->WriteInteger(id, health, 1, "Readings", ++readings);
        settings->WriteInteger(id, health, 1, "CrcErrors", 0);
        settings->WriteInteger(id, health, 1, "Retries", 0);
        settings->WriteString(id, health, 1, "LastCause", "");
        settings->WriteString(id, health, 1, "State", "ok");
        values->SetVariableFloat(variables[n].c_str(), static_cast<float>(value));
    }
    // Until the subscriber has sensor n's value.
    bool waitFor(size_t n, double value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%g", static_cast<float>(value));
        return subscriber->waitFor("bench/variables/" + variables[n], std::string(text), 30s, seen).has_value() &&
               (seen = subscriber->count(), true);
    }

    std::filesystem::path folder;
    std::vector<uint16_t> ids;
    std::vector<std::string> variables;
    std::unique_ptr<HostKernel> kernel;
    ZULPtr<IZULSettings> settings;
    ZULPtr<IZULVariableManager> values;
    std::unique_ptr<test::MqttTestBroker> broker;
    std::unique_ptr<test::MqttTestSubscriber> subscriber;
    std::unique_ptr<MqttPublisher> publisher;
    int32_t readings = 0;
    size_t seen = 0;
};

std::unique_ptr<House> house;
int houseSensors = 0;
bool houseMqtt = false;

House& houseOf(int sensors, bool mqtt)
{
    if (!house || houseSensors != sensors || houseMqtt != mqtt) {
        house.reset();
        house = std::make_unique<House>(sensors, mqtt);
        houseSensors = sensors;
        houseMqtt = mqtt;
    }
    return *house;
}

void Reading(benchmark::State& state)
{
    House& h = houseOf(int(state.range(1)), state.range(0) != 0);
    size_t n = 0;
    double value = 10;
    for (auto _ : state) {
        h.reading(n, value);
        if (++n == h.ids.size()) n = 0, value += 0.0625;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Reading)
    ->ArgNames({"mqtt", "sensors"})
    ->ArgsProduct({{0, 1}, {50, 200, 1000}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

void BulkCycle(benchmark::State& state)
{
    const bool mqtt = state.range(0) != 0;
    House& h = houseOf(200, mqtt);
    double value = 30;
    for (auto _ : state) {
        value += 0.0625;
        for (size_t n = 0; n < h.ids.size(); ++n) h.reading(n, value);
        if (mqtt && !h.waitFor(h.ids.size() - 1, value)) state.SkipWithError("the broker never had the last value");
    }
}
BENCHMARK(BulkCycle)
    ->ArgName("mqtt")
    ->Arg(0)
    ->Arg(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    house.reset();
    benchmark::Shutdown();
    return 0;
}

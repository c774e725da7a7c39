// The bus-wide cycle through the real host kernel and both plug-ins: one arbiter with
// BulkConversion 1 and N DS18B20 sensor instances on a simulated bus, every sensor asking at
// once, as their update ticks do. A cycle is timed from the requests to the last reading in its
// host variable, the wait for the arbiter's next grant tick (up to 1 s) included. Counters: the
// cycle's seconds, the readings a minute the bus so carries, and the longest the arbiter's queue
// was (sampled every 20 ms).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <memory>
#include <vector>

#include "BusGate_Types.h"
#include "SensorNode_Types.h"
#include "TestHost.h"
#include "UZULTypes.h"
#include "ZULHeap.h"
#include "test_bus_support.h"
#include "tmex_ext.h"

namespace {

namespace fs = std::filesystem;

void BM_HostBulkCycle(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const fs::path folder = fs::temp_directory_path() / ("host-bus-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    {
        std::ofstream bus(folder / "bus.txt");
        for (int i = 1; i <= count; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "device 28 %012X temperature=21.5\n", i * 7919);
            bus << line;
        }
    }
    std::ofstream(folder / "ports.conf") << "default = 1\nport 1 = sim:" << (folder / "bus.txt").string() << "\n";
    ::setenv("TMEX_PORTS", (folder / "ports.conf").c_str(), 1);
    TMExtReloadConfiguration();

    zultest::TestHost host;
    const uint16_t arbiter = host.AddInstance(MODULE_GUID_BUSGATE, "Bus", 0);
    const char* const path[] = {"Settings"};
    host.Settings()->WriteInteger(arbiter, path, 0, "BulkConversion", 1);
    host.ModuleOf(arbiter)->LoadSettings();
    auto tmex = host.InterfaceOf<IZULTMEX>(arbiter, IID_IZULTMEX);

    std::vector<uint16_t> sensors;
    for (int i = 1; i <= count; ++i) {
        const std::string variable = "Bench.T" + std::to_string(i);
        host->variables().create(variable, VAR_TYPE_FLOAT);
        const uint16_t id = host.AddInstance(MODULE_GUID_SENSORNODE, "Sensor " + std::to_string(i), arbiter);
        auto oneWire = host.InterfaceOf<IZULOneWire>(id, IID_IZULOneWire);
        TOneWireConfig config{};
        oneWire->GetConfiguration(&config);
        config.DeviceFamily = 0x28;
        ZULSetShortString(config.DeviceID, SimRomText(0x28, static_cast<uint64_t>(i) * 7919).c_str());
        AssignText(config.Variable1, variable.c_str());
        oneWire->SetConfiguration(config);
        sensors.push_back(id);
    }

    std::atomic<int> readings{0};
    const int listener = host->variables().listeners().add([&](const zulhost::VariableChange&) { ++readings; });
    const std::shared_ptr<void> unlisten(nullptr, [&](void*) { host->variables().listeners().remove(listener); });
    int32_t longestQueue = 0;
    const auto cycle = [&] {
        readings = 0;
        for (const uint16_t id : sensors) host->send(id, TARGETS_UPSTREAM, MSG_SESSION_REQUEST, 0, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            TQueueItems items = nullptr;
            int32_t queued = 0;
            tmex->GetQueue(&items, &queued);
            std::free(items);
            longestQueue = std::max(longestQueue, queued);
            if (queued == 0 && readings.load() >= count) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            QTest::qWait(20);
        }
    };
    if (!cycle()) state.SkipWithError("the first cycle did not end"); // every sensor learned once

    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!cycle()) state.SkipWithError("a cycle did not end");
        spent += std::chrono::steady_clock::now() - start;
    }
    const double seconds = std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations());
    state.counters["sensors"] = count;
    state.counters["cycle_s"] = seconds;
    state.counters["readings_per_minute"] = count * 60.0 / seconds;
    state.counters["longest_queue"] = longestQueue;
}
BENCHMARK(BM_HostBulkCycle)->Arg(250)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

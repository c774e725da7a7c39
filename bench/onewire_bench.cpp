// Bus benchmarks on the simulated bus: the search over 1 to 1000 devices, one reading of an
// externally powered DS18B20, and the arbiter's queue under load. Run by `make bench`.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "OneWireRomText.h"
#include "SessionQueue.h"
#include "UOneWireF28.h"
#include "iBTMEXPW.h"
#include "tmex_ext.h"

namespace {

namespace fs = std::filesystem;

// Writes a bus of `count` DS18B20s and makes it the default port.
void UseBus(int count)
{
    const fs::path folder = fs::temp_directory_path() / ("onewire-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream bus(folder / "bus.txt");
    for (int i = 1; i <= count; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "device 28 %012X temperature=21.5\n", i * 7919);
        bus << line;
    }
    bus.close();
    std::ofstream ports(folder / "ports.conf");
    ports << "default = 1\nport 1 = sim:" << (folder / "bus.txt").string() << "\n";
    ports.close();
    ::setenv("TMEX_PORTS", (folder / "ports.conf").c_str(), 1);
    TMExtReloadConfiguration();
}

void BM_Search(benchmark::State& state)
{
    UseBus(static_cast<int>(state.range(0)));
    TOneWireBase bus;
    if (!bus.OpenPort()) state.SkipWithError("no port");
    for (auto _ : state) {
        TOneWireDevices devices;
        benchmark::DoNotOptimize(bus.GetDevices(devices, 0));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Search)->RangeMultiplier(10)->Range(1, 1000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_OneReading(benchmark::State& state)
{
    UseBus(1);
    TOneWireF28 reader;
    if (!reader.OpenPort()) state.SkipWithError("no port");
    std::string rom;
    TOneWireDevices devices;
    reader.GetDevices(devices, 0);
    if (!devices.empty()) rom = std::string(ShortStringText(devices[0].RomText));
    for (auto _ : state) {
        float value = 0;
        if (!reader.ReadTemperature(rom, value)) state.SkipWithError("no reading");
    }
}
BENCHMARK(BM_OneReading)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_QueueUnderLoad(benchmark::State& state)
{
    SessionQueue queue;
    const int depth = static_cast<int>(state.range(0));
    for (int i = 0; i < depth; ++i) queue.Append(static_cast<uint16_t>(i), 0.0);
    uint16_t next = 0;
    for (auto _ : state) {
        // One request in, one grant and one ready out: the queue stays at its depth.
        queue.Append(next++, 0.0);
        const auto head = queue.GrantHead();
        if (head) queue.RemoveHeadIf(head->Item.InstanceID);
    }
}
BENCHMARK(BM_QueueUnderLoad)->Arg(10)->Arg(1000)->Arg(10000);

} // namespace

int main(int argc, char** argv)
{
    if (!iBTMEXPW::Load()) {
        std::fprintf(stderr, "cannot bind the driver: %s\n", iBTMEXPW::LastError().c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    iBTMEXPW::Unload();
    return 0;
}

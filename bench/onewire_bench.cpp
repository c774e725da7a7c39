// Bus benchmarks on the simulated bus: the search over 1 to 1000 devices, one reading of an
// externally powered DS18B20, and the arbiter's queue under load; the scratchpad read and one
// reading on the simulated port and on the w1 adapter side by side. Run by `make bench`.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>
#include <string>

#include "OneWireCommands.h"
#include "OneWireRomText.h"
#include "SessionQueue.h"
#include "UOneWireF28.h"
#include "iBTMEXPW.h"
#include "sim/BusDescription.h"
#include "sim/SimClock.h"
#include "tmex_ext.h"
#include "w1/W1Emulator.h"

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

// The same bus behind the simulated port (Arg 0) and behind the w1 adapter talking to an
// emulator of the kernel's w1 core on a datagram socket (Arg 1), in this process; CPU is the
// benchmark thread's, the client's share (the emulator's thread stands in for the kernel).
struct TPortUnderTest {
    std::unique_ptr<tmex::W1Emulator> Emulator;
    const char* Label = "sim";
};

TPortUnderTest UsePort(bool W1)
{
    UseBus(1);
    TPortUnderTest port;
    if (!W1) return port;
    const fs::path folder = fs::path(std::getenv("TMEX_PORTS")).parent_path();
    std::string error;
    std::shared_ptr<tmex::SimBus> bus =
        tmex::loadBusDescription((folder / "bus.txt").string(), std::make_shared<tmex::SteadySimClock>(), error);
    if (bus) port.Emulator = tmex::W1Emulator::start(bus, (folder / "w1.sock").string(), error);
    if (!port.Emulator) return port;
    std::ofstream ports(folder / "ports.conf");
    ports << "default = 1\nport 1 = " << port.Emulator->portText() << "\n";
    ports.close();
    TMExtReloadConfiguration();
    port.Label = "w1";
    return port;
}

void CountDatagrams(benchmark::State& state, const TPortUnderTest& port, uint64_t Before)
{
    if (!port.Emulator) return;
    const uint64_t now = port.Emulator->datagramsIn() + port.Emulator->datagramsOut();
    state.counters["datagrams"] = benchmark::Counter(static_cast<double>(now - Before), benchmark::Counter::kAvgIterations);
}

uint64_t Datagrams(const TPortUnderTest& port)
{
    return port.Emulator ? port.Emulator->datagramsIn() + port.Emulator->datagramsOut() : 0;
}

// Reset, Match ROM and the scratchpad read, as the readers send them: one block.
void BM_ScratchpadRead(benchmark::State& state)
{
    const TPortUnderTest port = UsePort(state.range(0) == 1);
    state.SetLabel(port.Label);
    const auto& tm = iBTMEXPW::Functions();
    const int32_t session = tm.TMExtendedStartSession(1, 0, nullptr);
    std::vector<uint8_t> search(TMEX_STATE_SIZE);
    int16_t rom[8] = {};
    if (session <= 0 || tm.TMFirst(session, search.data()) != 1) {
        state.SkipWithError("no device");
        return;
    }
    tm.TMRom(session, search.data(), rom);
    const uint64_t before = Datagrams(port);
    for (auto _ : state) {
        std::vector<uint8_t> block{W1_MATCH_ROM};
        for (const int16_t b : rom) block.push_back(static_cast<uint8_t>(b));
        block.push_back(W1_READ_SCRATCHPAD);
        block.resize(block.size() + 9, 0xFF);
        if (tm.TMBlockIO(session, block.data(), static_cast<int16_t>(block.size())) != static_cast<int16_t>(block.size()))
            state.SkipWithError("block failed");
    }
    CountDatagrams(state, port, before);
    tm.TMEndSession(session);
}
BENCHMARK(BM_ScratchpadRead)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One whole reading of a powered DS18B20 (search, power mode, Recall E2, conversion, scratchpad).
void BM_ReadingByPort(benchmark::State& state)
{
    const TPortUnderTest port = UsePort(state.range(0) == 1);
    state.SetLabel(port.Label);
    TOneWireF28 reader;
    if (!reader.OpenPort()) state.SkipWithError("no port");
    TOneWireDevices devices;
    reader.GetDevices(devices, 0);
    const std::string rom = devices.empty() ? std::string() : std::string(ShortStringText(devices[0].RomText));
    const uint64_t before = Datagrams(port);
    for (auto _ : state) {
        float value = 0;
        if (!reader.ReadTemperature(rom, value)) state.SkipWithError("no reading");
    }
    CountDatagrams(state, port, before);
}
BENCHMARK(BM_ReadingByPort)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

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

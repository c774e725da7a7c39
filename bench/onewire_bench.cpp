// Bus benchmarks: on the simulated bus the search over 1 to 1000 devices, one reading of an
// externally powered DS18B20, and a bus-wide cycle as the arbiter and its sensors run it; through
// the paced DS2480B emulator (ds2480b-emu --paced, 9600 baud) one reading of a known sensor and a
// bus-wide cycle, with the bytes on the serial line; the arbiter's queue under load; the scratchpad
// read and one reading on the simulated port and on the w1 adapter side by side. Run by
// `make bench`.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "OneWireCommands.h"
#include "OneWireRomText.h"
#include "SessionQueue.h"
#include "UOneWireF28.h"
#include "UReaderThread.h"
#include "USensorMemory.h"
#include "iBTMEXPW.h"
#include "sim/BusDescription.h"
#include "sim/SimClock.h"
#include "tmex_ext.h"
#include "w1/W1Emulator.h"

namespace {

namespace fs = std::filesystem;

fs::path BenchFolder()
{
    const fs::path folder = fs::temp_directory_path() / ("onewire-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    return folder;
}

// Writes a bus file of `count` externally powered DS18B20s.
void WriteBus(const fs::path& file, int count)
{
    std::ofstream bus(file);
    for (int i = 1; i <= count; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "device 28 %012X temperature=21.5\n", i * 7919);
        bus << line;
    }
}

// Makes `port` the default port.
void UsePort(const std::string& port)
{
    const fs::path conf = BenchFolder() / "ports.conf";
    std::ofstream ports(conf);
    ports << "default = 1\nport 1 = " << port << "\n";
    ports.close();
    ::setenv("TMEX_PORTS", conf.c_str(), 1);
    TMExtReloadConfiguration();
}

// Writes a bus of `count` DS18B20s and makes it the default port.
void UseBus(int count)
{
    const fs::path file = BenchFolder() / "bus.txt";
    WriteBus(file, count);
    UsePort("sim:" + file.string());
}

// The ROM id texts of the default port's devices, as the search finds them.
std::vector<std::string> DevicesOnPort()
{
    TOneWireBase bus;
    std::vector<std::string> roms;
    TOneWireDevices devices;
    if (!bus.OpenPort()) return roms;
    bus.GetDevices(devices, 0);
    for (const auto& d : devices) roms.emplace_back(ShortStringText(d.RomText));
    return roms;
}

// One sensor as its instance reads it: a reader thread with what the instance knows of it, and
// the hint of a bus-wide conversion. The value goes nowhere (no variable).
struct TBenchSensor {
    TOneWireConfig Config{};
    TSensorMemory Memory;
    bool Read(bool busWide)
    {
        TReadOptions options;
        options.BusWideConversion = busWide;
        options.Known = Memory.Known();
        TReaderThread reader(Config, nullptr, options);
        reader.Join();
        const bool read = reader.Success() && reader.Report().Cause == TReadingCause::NoVariable;
        Memory.Learn(read, reader.Found());
        return read;
    }
};

// The sensors of the default port, each read once, so that each is known as after its first
// reading.
std::vector<TBenchSensor> KnownSensors()
{
    const std::vector<std::string> roms = DevicesOnPort();
    std::vector<TBenchSensor> sensors(roms.size());
    for (size_t i = 0; i < roms.size(); ++i) {
        sensors[i].Config.DeviceFamily = 0x28;
        ZULSetShortString(sensors[i].Config.DeviceID, roms[i].c_str());
        sensors[i].Read(false);
    }
    return sensors;
}

// A bus-wide cycle as the arbiter runs it with BulkConversion on: one conversion of the whole
// bus, then every sensor read in turn from it. Counters: the cycle's seconds and the readings a
// minute a bus so read carries, conversion included; the milliseconds per sensor after the
// conversion, and the readings a minute that rate alone would give.
void RunBulkCycles(benchmark::State& state, std::vector<TBenchSensor>& sensors)
{
    std::chrono::steady_clock::duration spent{}, reading{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (ConvertWholeBus({}).ConvertedAt == 0) state.SkipWithError("no bus-wide conversion");
        const auto converted = std::chrono::steady_clock::now();
        for (auto& sensor : sensors)
            if (!sensor.Read(true)) state.SkipWithError("a sensor was not read");
        const auto end = std::chrono::steady_clock::now();
        spent += end - start;
        reading += end - converted;
    }
    const auto n = static_cast<double>(state.iterations());
    const double cycleSeconds = std::chrono::duration<double>(spent).count() / n;
    const double sensorMs =
        std::chrono::duration<double, std::milli>(reading).count() / n / static_cast<double>(sensors.size());
    state.counters["sensors"] = static_cast<double>(sensors.size());
    state.counters["cycle_s"] = cycleSeconds;
    state.counters["readings_per_minute"] = static_cast<double>(sensors.size()) * 60.0 / cycleSeconds;
    state.counters["sensor_ms"] = sensorMs;
    state.counters["sensor_readings_per_minute"] = 60000.0 / sensorMs;
}

// The paced DS2480B emulator on a pty over a bus file, with its line counts.
class TPacedEmulator {
public:
    TPacedEmulator(const fs::path& busFile)
    {
        const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "ds2480b-emu";
        counts_ = BenchFolder() / "counts";
        const fs::path out = BenchFolder() / "emu.out";
        fs::remove(out);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!std::freopen(out.c_str(), "w", stdout)) ::_exit(127);
            ::execl(exe.c_str(), exe.c_str(), "--paced", "--counts", counts_.c_str(), busFile.c_str(), nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 200 && (!fs::exists(out) || fs::file_size(out) == 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(out);
        std::getline(in, pty_);
    }
    ~TPacedEmulator()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Pty() const { return pty_; }
    // The serial line so far: bytes both ways, and the host's writes the chip answered.
    struct TCounts {
        long Bytes = 0;
        long RoundTrips = 0;
    };
    TCounts Counts() const
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the counts file follows every 20 ms
        std::ifstream in(counts_);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        long bytesIn = 0, bytesOut = 0, roundTrips = 0;
        std::sscanf(text.c_str(), "bytes_in=%ld bytes_out=%ld round_trips=%ld", &bytesIn, &bytesOut, &roundTrips);
        return {bytesIn + bytesOut, roundTrips};
    }

private:
    pid_t pid_ = -1;
    fs::path counts_;
    std::string pty_;
};

// One reading of an externally powered DS18B20 through the paced DS2480B, with the bytes it puts
// on the serial line: Arg 1 a known sensor (a sensor instance's reading after its first), Arg 0
// the full sequence (search, Recall E2, Read Power Supply) of a sensor not known yet.
void BM_Ds2480bReading(benchmark::State& state)
{
    const bool known = state.range(0) != 0;
    const fs::path file = BenchFolder() / "ds2480b-bus.txt";
    WriteBus(file, 1);
    TPacedEmulator emulator(file);
    UsePort("ds2480b:" + emulator.Pty());
    std::vector<TBenchSensor> sensors = KnownSensors();
    if (sensors.empty() || !sensors[0].Memory.Known()) {
        state.SkipWithError("no sensor read through the emulator");
        return;
    }
    const auto before = emulator.Counts();
    for (auto _ : state) {
        if (!known) sensors[0].Memory.Forget();
        if (!sensors[0].Read(false)) state.SkipWithError("not read");
    }
    const auto after = emulator.Counts();
    const auto n = static_cast<double>(state.iterations());
    state.counters["bytes_per_reading"] = static_cast<double>(after.Bytes - before.Bytes) / n;
    state.counters["round_trips_per_reading"] = static_cast<double>(after.RoundTrips - before.RoundTrips) / n;
}
BENCHMARK(BM_Ds2480bReading)->ArgName("known")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A bus-wide cycle of 40 DS18B20s through the paced DS2480B, at 9600 baud and at the 115200 baud
// the adapter switches the chip to when the port text asks for it.
void BM_Ds2480bBulkCycle(benchmark::State& state)
{
    const fs::path file = BenchFolder() / "ds2480b-bus.txt";
    WriteBus(file, static_cast<int>(state.range(0)));
    TPacedEmulator emulator(file);
    const long baud = state.range(1);
    UsePort("ds2480b:" + emulator.Pty() + (baud == 9600 ? std::string() : "?baud=" + std::to_string(baud)));
    std::vector<TBenchSensor> sensors = KnownSensors();
    if (sensors.size() != static_cast<size_t>(state.range(0))) {
        state.SkipWithError("not every sensor found through the emulator");
        return;
    }
    const auto before = emulator.Counts();
    RunBulkCycles(state, sensors);
    const auto after = emulator.Counts();
    const auto n = static_cast<double>(sensors.size() * state.iterations());
    state.counters["bytes_per_sensor"] = static_cast<double>(after.Bytes - before.Bytes) / n;
    state.counters["round_trips_per_sensor"] = static_cast<double>(after.RoundTrips - before.RoundTrips) / n;
}
BENCHMARK(BM_Ds2480bBulkCycle)->ArgNames({"sensors", "baud"})->Args({40, 9600})->Args({40, 115200})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A bus-wide cycle of 250 DS18B20s on the simulated bus.
void BM_SimBulkCycle(benchmark::State& state)
{
    UseBus(static_cast<int>(state.range(0)));
    std::vector<TBenchSensor> sensors = KnownSensors();
    RunBulkCycles(state, sensors);
}
BENCHMARK(BM_SimBulkCycle)->Arg(250)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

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

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    // The host benchmark runs the real host kernel, headless, on the plug-ins of this build.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const fs::path plugins = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "lib/zulkernel/plugins";
    ::setenv("ZUL_PLUGIN_DIR", plugins.c_str(), 0);
    QApplication app(argc, argv);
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

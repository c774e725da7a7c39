// Searching, selecting, reading sensors and the line level through the exported calls.
#include "ApiTestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <set>
#include <thread>

namespace tmex::apitest {
namespace {

using namespace std::chrono_literals;
using TmexApiBus = TmexApiTest;

const char* HouseBus = R"(
device 28 0000045A1B2C  temperature=21.5    resolution=9
device 28 000004B7E9D1  temperature=19.0625 resolution=9
device 10 000801B2C3D4  temperature=-4.5    power=parasite
device 10 0008027F5A16  temperature=23.25
device 22 00000A3C61E8  temperature=12.75
device 01 00000F00BA11
)";

// What the sensor plug-in's readers do: find the device with a family search, recall,
// convert under a strong pull-up, wait, check the done bit, read the scratchpad under its CRC.
struct Reading {
    bool ok = false;
    std::array<uint8_t, 9> scratchpad{};
};

Reading readSensor(int32_t session, const std::string& romText, int16_t family,
                   std::chrono::milliseconds wait)
{
    Reading reading;
    State state(TMEX_STATE_SIZE);
    TMFamilySearchSetup(session, state.data(), family);
    bool found = false;
    for (int16_t r = TMNext(session, state.data()); r == 1 && !found; ) {
        RomWords rom{};
        TMRom(session, state.data(), rom.data());
        found = TmexApiTest::romText(rom) == romText;
        if (!found)
            r = TMNext(session, state.data());
    }
    if (!found || TMAccess(session, state.data()) != 1)
        return reading;
    TMTouchByte(session, 0xB8);
    if (TMAccess(session, state.data()) != 1)
        return reading;
    TMOneWireLevel(session, 1, 1, 2);
    TMTouchByte(session, 0x44);
    auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
        TMValidSession(session);
        std::this_thread::sleep_for(10ms);
    }
    TMOneWireLevel(session, 1, 0, 0);
    if (TMTouchBit(session, 1) != 1 || TMAccess(session, state.data()) != 1)
        return reading;
    TMTouchByte(session, 0xBE);
    uint16_t crc = 0;
    for (auto& b : reading.scratchpad) {
        b = static_cast<uint8_t>(TMTouchByte(session, 0xFF));
        crc = TMCRC(1, &b, crc, 0) & 0xFF;
    }
    reading.ok = crc == 0;
    return reading;
}

double ds18b20(const Reading& r)
{
    return static_cast<int16_t>(r.scratchpad[0] | (r.scratchpad[1] << 8)) / 16.0;
}

double ds18s20(const Reading& r)
{
    int16_t raw = static_cast<int16_t>(r.scratchpad[0] | (r.scratchpad[1] << 8));
    return (raw >> 1) - 0.25 + (r.scratchpad[7] - r.scratchpad[6]) / double(r.scratchpad[7]);
}

std::string romOf(int32_t session, uint8_t family, int index)
{
    int n = 0;
    for (const RomWords& rom : TmexApiTest::listDevices(session))
        if (rom[0] == family && n++ == index)
            return TmexApiTest::romText(rom);
    return "";
}

TEST_F(TmexApiBus, SearchListsEveryDeviceOnce)
{
    useBus(HouseBus);
    int32_t session = start();
    ASSERT_EQ(TMSetup(session), TMEXT_SETUP_OK);
    std::vector<RomWords> roms = listDevices(session);
    ASSERT_EQ(roms.size(), 6u);
    std::set<std::string> texts;
    std::multiset<int> families;
    for (const RomWords& rom : roms) {
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<uint8_t>(rom[i]);
        EXPECT_EQ(crcOf(bytes, 8), 0) << romText(rom);
        texts.insert(romText(rom));
        families.insert(rom[0]);
    }
    EXPECT_EQ(texts.size(), 6u);
    EXPECT_EQ(families, (std::multiset<int>{0x01, 0x10, 0x10, 0x22, 0x28, 0x28}));
    EXPECT_TRUE(texts.count("C4000801B2C3D410"));

    // A buffer that never saw a search starts at the first device.
    State fresh(TMEX_STATE_SIZE);
    EXPECT_EQ(TMNext(session, fresh.data()), 1);
    EXPECT_EQ(currentRom(session, fresh), roms.front());
    TMEndSession(session);
}

TEST_F(TmexApiBus, FamilySearchStartsAtTheFamily)
{
    useBus(HouseBus);
    int32_t session = start();
    State state(TMEX_STATE_SIZE);
    for (int16_t family : {0x10, 0x28, 0x22, 0x01}) {
        ASSERT_EQ(TMFamilySearchSetup(session, state.data(), family), 1);
        ASSERT_EQ(TMNext(session, state.data()), 1);
        EXPECT_EQ(currentRom(session, state)[0], family);
    }
    ASSERT_EQ(TMFamilySearchSetup(session, state.data(), 0x26), 1);
    ASSERT_EQ(TMNext(session, state.data()), 1);
    EXPECT_NE(currentRom(session, state)[0], 0x26) << "no DS2438 here: the caller must check";
    TMEndSession(session);
}

TEST_F(TmexApiBus, ReaderSequenceOnEachThermometerFamily)
{
    useBus(HouseBus);
    int32_t session = start();
    // 9-bit DS18B20s convert in 94 ms; the DS18S20s take their 750 ms.
    Reading b20 = readSensor(session, romOf(session, 0x28, 0), 0x28, 120ms);
    ASSERT_TRUE(b20.ok);
    EXPECT_EQ(ds18b20(b20), 21.5);
    Reading parasite = readSensor(session, "C4000801B2C3D410", 0x10, 800ms);
    ASSERT_TRUE(parasite.ok);
    EXPECT_EQ(ds18s20(parasite), -4.5);
    EXPECT_FALSE(readSensor(session, romOf(session, 0x22, 0), 0x22, 120ms).ok)
        << "a 12-bit DS1822 needs 750 ms: the done bit is still 0";
    EXPECT_FALSE(readSensor(session, "0000000000000000", 0x28, 0ms).ok);
    TMEndSession(session);
}

TEST_F(TmexApiBus, SimSetAndStateKeptAcrossSessions)
{
    useBus("device 28 0000045A1B2C temperature=21.5 resolution=9\n");
    int32_t session = start();
    std::string rom = romOf(session, 0x28, 0);
    ASSERT_EQ(TMExtSimSet(1, rom.c_str(), "temperature", "-10.5"), 1) << TMExtLastError();
    Reading r = readSensor(session, rom, 0x28, 120ms);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(ds18b20(r), -10.5);
    TMEndSession(session);

    // A new session finds the converted value still in the scratchpad.
    session = start();
    State state(TMEX_STATE_SIZE);
    ASSERT_EQ(TMFirst(session, state.data()), 1);
    std::array<uint8_t, 9> bytes{};
    ASSERT_TRUE(readScratchpad(session, state, bytes));
    EXPECT_EQ(bytes, r.scratchpad);

    // Faults switched on at run time.
    ASSERT_EQ(TMExtSimSet(1, rom.c_str(), "fault", "crc"), 1);
    ASSERT_TRUE(readScratchpad(session, state, bytes));
    EXPECT_NE(crcOf(bytes.data(), 9), 0);
    EXPECT_FALSE(readSensor(session, rom, 0x28, 0ms).ok);
    ASSERT_EQ(TMExtSimSet(1, rom.c_str(), "fault", "no-conversion"), 1);
    EXPECT_FALSE(readSensor(session, rom, 0x28, 120ms).ok) << "the done bit stays 0";
    ASSERT_EQ(TMExtSimSet(1, rom.c_str(), "present", "no"), 1);
    EXPECT_EQ(TMAccess(session, state.data()), 0) << "no presence pulse";
    EXPECT_EQ(TMFirst(session, state.data()), 0);

    EXPECT_EQ(TMExtSimSet(1, rom.c_str(), "temperature", "200"), 0);
    EXPECT_EQ(std::string(TMExtLastError()),
              "sim:" + (dir / "bus.txt").string() + ": bad temperature '200' (a number from -55 to 125)");
    EXPECT_EQ(TMExtSimSet(1, "28 0000045A1B2D", "present", "yes"), 0);
    EXPECT_EQ(TMExtSimSet(1, rom.c_str(), nullptr, "yes"), 0);
    TMEndSession(session);
}

// With a test's clock in place of the steady one, a conversion is over when that clock says so:
// no real time passes, and a read slot before the end still sees the sensor busy.
std::atomic<int64_t> givenMicroseconds{0};
int64_t givenNow() { return givenMicroseconds.load(); }

TEST_F(TmexApiBus, ConversionsRunOnTheClockGiven)
{
    givenMicroseconds = 1'000'000'000;
    ASSERT_EQ(TMExtSetClock(givenNow), 1);
    struct SteadyAgain {
        ~SteadyAgain() { TMExtSetClock(nullptr); }
    } steadyAgain;
    useBus("device 28 0000045A1B2C temperature=-10.5\n");
    int32_t session = start();
    State state(TMEX_STATE_SIZE);
    ASSERT_EQ(TMFirst(session, state.data()), 1);
    ASSERT_EQ(TMAccess(session, state.data()), 1);
    TMTouchByte(session, 0x44);
    EXPECT_EQ(TMTouchBit(session, 1), 0);
    givenMicroseconds += 749'999;
    EXPECT_EQ(TMTouchBit(session, 1), 0) << "a 12-bit conversion takes 750 ms";
    givenMicroseconds += 1;
    EXPECT_EQ(TMTouchBit(session, 1), 1);
    std::array<uint8_t, 9> bytes{};
    ASSERT_TRUE(readScratchpad(session, state, bytes));
    EXPECT_EQ(static_cast<int16_t>(bytes[0] | (bytes[1] << 8)) / 16.0, -10.5);
    TMEndSession(session);
}

TEST_F(TmexApiBus, RomWrittenByTheCallerIsSelected)
{
    useBus("device 28 0000045A1B2C temperature=21.5\ndevice 28 000004B7E9D1 temperature=19.0625\n");
    int32_t session = start();
    State state(TMEX_STATE_SIZE);
    // 28 000004B7E9D1 in bus order; TMRom computes nothing, so the CRC is part of the ROM.
    uint8_t bytes[8] = {0x28, 0xD1, 0xE9, 0xB7, 0x04, 0x00, 0x00, 0};
    bytes[7] = crcOf(bytes, 7);
    RomWords rom{};
    for (int i = 0; i < 8; ++i)
        rom[i] = bytes[i];
    ASSERT_EQ(TMRom(session, state.data(), rom.data()), 1);
    RomWords readBack{};
    ASSERT_EQ(TMRom(session, state.data(), readBack.data()), 1);
    EXPECT_EQ(readBack, rom);
    // Selected alone, the device answers Read Power Supply with a 1 (externally powered) and
    // its scratchpad arrives intact.
    std::array<uint8_t, 9> scratchpad{};
    ASSERT_TRUE(readScratchpad(session, state, scratchpad));
    EXPECT_EQ(crcOf(scratchpad.data(), 9), 0);
    TMEndSession(session);
}

TEST_F(TmexApiBus, LineLevelAndPrimedPullup)
{
    useBus("device 28 0000045A1B2C\n");
    int32_t session = start();
    EXPECT_EQ(TMOneWireLevel(session, 0, 0, 0), 0);
    EXPECT_EQ(TMOneWireLevel(session, 1, 1, 2), 1);
    EXPECT_EQ(TMOneWireLevel(session, 0, 0, 0), 0) << "armed, not yet on";
    EXPECT_EQ(TMTouchBit(session, 1), 1);
    EXPECT_EQ(TMOneWireLevel(session, 0, 0, 0), 0) << "a bit does not fire a byte prime";
    EXPECT_EQ(TMTouchByte(session, 0xFF), 0xFF);
    EXPECT_EQ(TMOneWireLevel(session, 0, 0, 0), 1) << "on after the byte";
    EXPECT_EQ(TMOneWireLevel(session, 1, 0, 0), 0);
    EXPECT_EQ(TMOneWireLevel(session, 0, 0, 0), 0);

    EXPECT_EQ(TMOneWireLevel(session, 1, 1, 0), 1);
    EXPECT_EQ(TMOneWireLevel(session, 0, 0, 0), 1) << "at once";
    TMEndSession(session);
    session = start();
    EXPECT_EQ(TMOneWireLevel(session, 0, 0, 0), 0) << "a session's pull-up ends with it";

    EXPECT_EQ(TMOneWireLevel(session, 1, 2, 0), TMEXT_ERR_NOT_SUPPORTED);
    EXPECT_EQ(TMOneWireLevel(session, 1, 1, 7), TMEXT_ERR_ARGUMENT);
    EXPECT_EQ(TMOneWireLevel(session, 4, 0, 0), TMEXT_ERR_ARGUMENT);
    TMEndSession(session);
}

TEST(TmexApiCrc, KnownAnswers)
{
    const std::vector<std::pair<std::vector<uint8_t>, uint8_t>> vectors = {
        {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xA1},
        {{0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00}, 0xA2},
        {{0x12, 0x12, 0xA2, 0x14, 0x5F, 0x12, 0xAA, 0x12}, 0x6D},
        {{0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}, 0x1C},
        {{0xAA, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}, 0x87},
    };
    for (auto [data, expected] : vectors) {
        // Byte by byte, carried over as the readers do, and in one call.
        uint16_t crc = 0;
        for (uint8_t& b : data)
            crc = TMCRC(1, &b, crc, 0);
        EXPECT_EQ(crc, expected);
        EXPECT_EQ(TMCRC(static_cast<int16_t>(data.size()), data.data(), 0, 0), expected);
    }
    uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(TMCRC(9, check, 0, 1), 0xBB3D);
    EXPECT_EQ(TMCRC(0, nullptr, 0x1234, 0), 0x1234);
}

TEST(TmexLibrary, ExportsExactlyTheDriverCalls)
{
    std::string path = TMEX_LIBRARY_FILE;
    EXPECT_EQ(fs::path(path).filename(), "libibfs32.so");
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    std::set<std::string> expected = {"TMExtAddPort", "TMExtSetDefaultPort", "TMExtReloadConfiguration",
                                      "TMExtSessionCounts", "TMExtLastError", "TMExtSimSet",
                                      "TMExtPortText", "TMExtFindAdapters", "TMExtPortState", "TMExtSetClock"};
#define TMEX_NAME(ret, name, args) expected.insert(#name);
    TMEX_CALLS(TMEX_NAME)
#undef TMEX_NAME
    EXPECT_EQ(expected.size(), 29u);
    for (const std::string& name : expected)
        EXPECT_NE(::dlsym(library, name.c_str()), nullptr) << name;
    ::dlclose(library);

    std::string command = "nm -D --defined-only '" + path + "'";
    FILE* nm = ::popen(command.c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, nm)) {
        std::string text(line);
        std::string name = text.substr(text.find_last_of(' ') + 1);
        name.erase(name.find_last_not_of("\n") + 1);
        exported.insert(name.substr(0, name.find('@')));
    }
    ASSERT_EQ(::pclose(nm), 0);
    EXPECT_EQ(exported, expected);
}

} // namespace
} // namespace tmex::apitest

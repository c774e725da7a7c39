// The TMEX calls on a ds2480b port whose serial device is the emulated chip on a pty: what a
// TMEX user sees with a DS9097U on the serial line.
#include "ApiTestSupport.h"
#include "test_ds2480b_support.h"

#include "ds2480b/Ds2480bEmulator.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tmex::test {
namespace {

using apitest::RomWords;
using apitest::State;
namespace fs = std::filesystem;

class TmexDs2480bApi : public apitest::TmexApiTest {
protected:
    void TearDown() override
    {
        if (emulated)
            emulated->expectNoComplaints();
        TmexApiTest::TearDown();
    }

    // Port 1 is the emulated adapter over a bus of this description, with the port's options.
    void useEmulator(std::string_view description, const std::string& portOptions = "",
                     Ds2480bEmulatorOptions options = {})
    {
        emulated = std::make_unique<EmulatedAdapter>(description, options);
        usePorts("default = 1\nport 1 = ds2480b:" + emulated->device() + portOptions + "\n");
    }

    int32_t startDs2480b()
    {
        int32_t session = TMExtendedStartSession(1, TMEXT_PORT_TYPE_DS2480B, nullptr);
        EXPECT_GT(session, 0) << TMExtLastError();
        return session;
    }

    static RomWords words(const Rom& rom)
    {
        RomWords w{};
        for (int i = 0; i < 8; ++i)
            w[i] = rom[i];
        return w;
    }

    // A reading as the sensor plug-in does it: Convert T with the strong pull-up after the
    // byte, the conversion time (the emulator's clock moved on), normal level, the done bit,
    // then the scratchpad.
    std::array<uint8_t, 9> convertAndRead(int32_t session, const Rom& rom)
    {
        State state(TMEX_STATE_SIZE);
        RomWords w = words(rom);
        EXPECT_EQ(TMRom(session, state.data(), w.data()), 1);
        EXPECT_EQ(TMAccess(session, state.data()), 1) << TMExtLastError();
        EXPECT_EQ(TMOneWireLevel(session, 1, 1, 2), 1);
        EXPECT_EQ(TMTouchByte(session, 0x44), 0x44) << TMExtLastError();
        EXPECT_EQ(TMOneWireLevel(session, 0, 0, 0), 1); // pulled up now
        emulated->advance(std::chrono::milliseconds(800));
        EXPECT_EQ(TMOneWireLevel(session, 1, 0, 0), 0) << TMExtLastError();
        EXPECT_EQ(TMTouchBit(session, 1), 1);
        std::array<uint8_t, 9> pad{};
        EXPECT_TRUE(readScratchpad(session, state, pad)) << TMExtLastError();
        return pad;
    }

    std::unique_ptr<EmulatedAdapter> emulated;
};

const char* HouseBus = R"(
device 28 0000045A1B2C temperature=21.5
device 28 000004B7E9D1 temperature=-10.125 power=parasite
device 10 000801B2C3D4 temperature=-4.5 power=parasite
device 10 0008027F5A16 temperature=23.25
device 01 00000F00BA11
)";

TEST_F(TmexDs2480bApi, SearchGivesTheSimulatedPortsList)
{
    write("house.txt", HouseBus);
    usePorts("port 2 = sim:house.txt\n");
    int32_t sim = TMExtendedStartSession(2, TMEXT_PORT_TYPE_SIM, nullptr);
    ASSERT_GT(sim, 0) << TMExtLastError();
    std::vector<RomWords> expected = listDevices(sim);
    TMEndSession(sim);
    ASSERT_EQ(expected.size(), 5u);

    useEmulator(HouseBus);
    int16_t port = 0, type = 0;
    ASSERT_EQ(TMReadDefaultPort(&port, &type), 1);
    EXPECT_EQ(type, TMEXT_PORT_TYPE_DS2480B);
    int32_t session = startDs2480b();
    EXPECT_EQ(TMSetup(session), TMEXT_SETUP_OK) << TMExtLastError();
    EXPECT_EQ(listDevices(session), expected);

    // Family search, then the DS18S20s only.
    State state(TMEX_STATE_SIZE);
    ASSERT_EQ(TMFamilySearchSetup(session, state.data(), 0x10), 1);
    ASSERT_EQ(TMNext(session, state.data()), 1) << TMExtLastError();
    EXPECT_EQ(currentRom(session, state)[0], 0x10);
    EXPECT_EQ(TMEndSession(session), 1);
}

TEST_F(TmexDs2480bApi, ReadingsWithTheStrongPullup)
{
    useEmulator(HouseBus);
    int32_t session = startDs2480b();
    ASSERT_EQ(TMSetup(session), TMEXT_SETUP_OK) << TMExtLastError();

    struct Reading {
        Rom rom;
        int16_t raw;
    };
    for (const Reading& r : {Reading{makeRom(0x28, 0x0000045A1B2C), 0x0158},   // 21.5
                             Reading{makeRom(0x28, 0x000004B7E9D1), -162},     // -10.125, parasite
                             Reading{makeRom(0x10, 0x000801B2C3D4), -9},       // -4.5, parasite
                             Reading{makeRom(0x10, 0x0008027F5A16), 0x002F}}) { // 23.5 (+ count)
        std::array<uint8_t, 9> pad = convertAndRead(session, r.rom);
        EXPECT_EQ(crcOf(pad.data(), 9), 0) << romIdText(r.rom);
        EXPECT_EQ(static_cast<int16_t>(pad[0] | (pad[1] << 8)), r.raw) << romIdText(r.rom);
        if (r.rom[0] == 0x10 && r.raw == 0x002F) {
            // DS18S20 extended resolution: 23 - 0.25 + (16 - COUNT_REMAIN) / 16 = 23.25
            EXPECT_EQ(pad[7], 16);
            EXPECT_DOUBLE_EQ((r.raw >> 1) - 0.25 + (16 - pad[6]) / 16.0, 23.25);
        }
    }
    // A session that ends during a pull-up leaves the line normal.
    EXPECT_EQ(TMOneWireLevel(session, 1, 1, 0), 1);
    EXPECT_EQ(TMEndSession(session), 1);
    EXPECT_FALSE(emulated->emulator->withBus([](SimBus& bus, Ds2480bChip&) { return bus.strongPullup(); }));
}

TEST_F(TmexDs2480bApi, MatchRomAndScratchpadOverE3Bytes)
{
    useEmulator("device 28 0000E30000E3 temperature=14.1875\n");
    int32_t session = startDs2480b();
    ASSERT_EQ(TMSetup(session), TMEXT_SETUP_OK);
    std::vector<RomWords> roms = listDevices(session);
    ASSERT_EQ(roms.size(), 1u);
    EXPECT_EQ(roms[0], words(makeRom(0x28, 0x0000E30000E3)));
    std::array<uint8_t, 9> pad = convertAndRead(session, makeRom(0x28, 0x0000E30000E3));
    EXPECT_EQ(pad[0], 0xE3);
    EXPECT_EQ(crcOf(pad.data(), 9), 0);
    TMEndSession(session);
}

TEST_F(TmexDs2480bApi, ShortedBus)
{
    useEmulator("device 28 0000045A1B2C\nbus short=yes\n");
    int32_t session = startDs2480b();
    EXPECT_EQ(TMSetup(session), TMEXT_SETUP_SHORTED);
    EXPECT_NE(std::string(TMExtLastError()).find("shorted"), std::string::npos) << TMExtLastError();
    State state(TMEX_STATE_SIZE);
    EXPECT_EQ(TMFirst(session, state.data()), TMEXT_ERR_SHORT);
    ASSERT_EQ(emulated->set("bus", "short", "no"), "");
    EXPECT_EQ(TMSetup(session), TMEXT_SETUP_OK);
    TMEndSession(session);
}

TEST_F(TmexDs2480bApi, NoChipAnswersWithinABound)
{
    std::string tty, error;
    int master = openRawPty(tty, error);
    ASSERT_GE(master, 0) << error;
    usePorts("port 1 = ds2480b:" + tty + "\n");
    int32_t session = startDs2480b();
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(TMSetup(session), TMEXT_SETUP_NO_ADAPTER);
    std::string text = TMExtLastError();
    EXPECT_NE(text.find(tty), std::string::npos) << text;
    EXPECT_NE(text.find("does not answer"), std::string::npos) << text;
    State state(TMEX_STATE_SIZE);
    EXPECT_EQ(TMFirst(session, state.data()), TMEXT_ERR_BUS);
    EXPECT_EQ(TMTouchByte(session, 0xFF), TMEXT_ERR_BUS);
    EXPECT_EQ(TMOneWireLevel(session, 1, 1, 0), TMEXT_ERR_BUS);
    EXPECT_EQ(TMEndSession(session), 1);
    // Generous: proves that nothing waits for a reply that never comes.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    ::close(master);
}

// Each reading of the sensor plug-in is a session of its own: the tty is closed and opened
// again at once, with the chip last left in Data Mode.
TEST_F(TmexDs2480bApi, SessionsBackToBack)
{
    useEmulator("device 28 0000045A1B2C temperature=21.5\n");
    for (int i = 0; i < 5; ++i) {
        int32_t session = startDs2480b();
        ASSERT_EQ(TMSetup(session), TMEXT_SETUP_OK) << i << ": " << TMExtLastError();
        ASSERT_EQ(listDevices(session).size(), 1u) << i;
        EXPECT_EQ(TMTouchByte(session, 0xFF), 0xFF);
        EXPECT_EQ(TMEndSession(session), 1);
    }
}

TEST_F(TmexDs2480bApi, TheTtyIsHeldExclusively)
{
    useEmulator("device 01 00000F00BA11\n");
    int32_t session = startDs2480b();
    ASSERT_EQ(TMSetup(session), TMEXT_SETUP_OK);
    // The same port again, and the same device under another port: both refused at once.
    EXPECT_EQ(TMExtendedStartSession(1, 0, nullptr), 0);
    int16_t other = 0, type = 0;
    ASSERT_EQ(TMExtAddPort(("ds2480b:" + emulated->device()).c_str(), &other, &type), 1);
    EXPECT_EQ(other, 1);
    // Another program holding the tty keeps a session out.
    TMEndSession(session);
    int fd = ::open(emulated->device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(TMExtendedStartSession(1, 0, nullptr), 0);
    EXPECT_NE(std::string(TMExtLastError()).find("in use"), std::string::npos) << TMExtLastError();
    ::close(fd);
    // Released: the next session gets the chip started up again.
    session = startDs2480b();
    EXPECT_EQ(TMSetup(session), TMEXT_SETUP_OK) << TMExtLastError();
    EXPECT_EQ(listDevices(session).size(), 1u);
    TMEndSession(session);
}

// Held between sessions: one open and one start-up, and a cheap check at each session start.
TEST_F(TmexDs2480bApi, SessionsShareOneOpenAndOneStartUp)
{
    useEmulator(HouseBus);
    for (int i = 0; i < 5; ++i) {
        int32_t session = startDs2480b();
        EXPECT_EQ(TMSetup(session), TMEXT_SETUP_OK) << TMExtLastError();
        EXPECT_EQ(TMEndSession(session), 1);
    }
    Ds2480bLineCounts counts = emulated->emulator->counts();
    EXPECT_EQ(counts.opens, 1u);
    std::vector<uint8_t> sent = emulated->emulator->received();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), uint8_t{0x17}), 1) << "one detect sequence";
    // Between sessions another program can lock the device.
    int other = ::open(emulated->device().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(TMExtendedStartSession(1, TMEXT_PORT_TYPE_DS2480B, nullptr), 0);
    ::close(other);
}

// An adapter unplugged and plugged back (the emulator gone, a new one behind the same name):
// the next session opens the device afresh and starts the chip up by itself.
TEST_F(TmexDs2480bApi, ReopensAfterThePortWentAway)
{
    emulated = std::make_unique<EmulatedAdapter>(HouseBus);
    fs::path ttyLink = dir / "ttyDS";
    fs::create_symlink(emulated->device(), ttyLink);
    usePorts("default = 1\nport 1 = ds2480b:" + ttyLink.string() + "\n");
    int32_t session = startDs2480b();
    ASSERT_EQ(TMSetup(session), TMEXT_SETUP_OK) << TMExtLastError();
    TMEndSession(session);

    emulated = std::make_unique<EmulatedAdapter>(HouseBus);
    fs::remove(ttyLink);
    fs::create_symlink(emulated->device(), ttyLink);
    session = startDs2480b();
    EXPECT_EQ(TMSetup(session), TMEXT_SETUP_OK) << TMExtLastError();
    State state(TMEX_STATE_SIZE);
    EXPECT_EQ(TMFirst(session, state.data()), 1) << TMExtLastError();
    EXPECT_EQ(TMEndSession(session), 1);
}

// A chip that forgot its set-up between sessions (power glitch) fails the session check and is
// started up again within the session's first call.
TEST_F(TmexDs2480bApi, SessionCheckCatchesAChipThatWasReset)
{
    useEmulator(HouseBus);
    int32_t session = startDs2480b();
    ASSERT_EQ(TMSetup(session), TMEXT_SETUP_OK);
    TMEndSession(session);
    emulated->emulator->withBus([](SimBus&, Ds2480bChip& chip) { chip.masterReset(); });
    session = startDs2480b();
    State state(TMEX_STATE_SIZE);
    EXPECT_EQ(TMFirst(session, state.data()), 1) << TMExtLastError();
    EXPECT_EQ(TMEndSession(session), 1);
}

// The chip's flexible rate where the port asks for it; a chip or cable that fails at it runs at
// 9600, and the port's state says so. Paced, the emulator hears only a client whose line runs
// at the chip's rate.
TEST_F(TmexDs2480bApi, HigherBaudRateWhereAskedAndBackTo9600WhereItFails)
{
    struct Case {
        const char* options;
        int maxBaud;
        uint8_t rateCode; // the chip's RBR after the sessions
        const char* notice;
    };
    const Case cases[] = {
        {"?baud=115200", 115200, 3, ""},
        {"?baud=19200", 115200, 1, ""},
        {"", 115200, 0, ""},
        {"?baud=115200", 9600, 0, "does not work at 115200 baud (the DS2480B does not answer: 0 of 1 reply bytes to "
                                  "the baud rate check within 265 ms (got nothing)); it runs at 9600 baud"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " max " + std::to_string(c.maxBaud));
        Ds2480bEmulatorOptions options;
        options.paced = true;
        options.breakLength = std::chrono::milliseconds(0);
        options.maxBaud = c.maxBaud;
        useEmulator(HouseBus, c.options, options);
        for (int session = 0; session < 2; ++session) { // the second one on the held chip
            int32_t handle = startDs2480b();
            EXPECT_EQ(listDevices(handle).size(), 5u) << TMExtLastError();
            EXPECT_EQ(TMEndSession(handle), 1);
        }
        EXPECT_EQ(emulated->emulator->withBus([](SimBus&, Ds2480bChip& chip) { return chip.parameter(ds2480b::BaudRate); }),
                  c.rateCode);
        TMExtPortStatus status{};
        ASSERT_EQ(TMExtPortState(1, &status), 1);
        const std::string notice = status.lastError;
        if (*c.notice)
            EXPECT_NE(notice.find(c.notice), std::string::npos) << notice;
        else
            EXPECT_EQ(notice, "");
        emulated->expectNoComplaints();
        emulated.reset();
    }
}

TEST_F(TmexDs2480bApi, ARateTheChipDoesNotHaveIsRefused)
{
    usePorts("default = 1\nport 1 = ds2480b:/dev/null?baud=1200\n");
    EXPECT_EQ(TMExtendedStartSession(1, TMEXT_PORT_TYPE_DS2480B, nullptr), 0);
    EXPECT_EQ(std::string(TMExtLastError()),
              "ds2480b:/dev/null?baud=1200: the DS2480B runs at 9600, 19200, 57600 or 115200 baud");
}

// A late reply byte garbles the first detect reply: the second attempt starts the chip up.
TEST_F(TmexDs2480bApi, StartUpIsTriedAgainAfterAGarbledReply)
{
    useEmulator(HouseBus);
    emulated->emulator->sendBeforeNextReply({0x00});
    int32_t session = startDs2480b();
    EXPECT_EQ(TMSetup(session), TMEXT_SETUP_OK) << TMExtLastError();
    std::vector<uint8_t> sent = emulated->emulator->received();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), uint8_t{0x17}), 2) << "two detect sequences";
    EXPECT_EQ(TMEndSession(session), 1);
}

// TMBlockIO: a reset, then the bytes in one exchange, each replaced by what came back;
// TMBlockStream the same without the reset.
TEST_F(TmexDs2480bApi, BlockCallsExchangeMatchRomAndScratchpadAtOnce)
{
    useEmulator("device 28 0000E30000E3 temperature=14.1875\n");
    Rom rom = makeRom(0x28, 0x0000E30000E3);
    int32_t session = startDs2480b();
    ASSERT_EQ(TMSetup(session), TMEXT_SETUP_OK);

    std::array<uint8_t, 10> block{};
    block[0] = 0x55;
    std::copy(rom.begin(), rom.end(), block.begin() + 1);
    block[9] = 0xBE;
    size_t before = emulated->emulator->counts().roundTrips;
    ASSERT_EQ(TMBlockIO(session, block.data(), static_cast<int16_t>(block.size())), 10)
        << TMExtLastError();
    EXPECT_EQ(block[0], 0x55);
    EXPECT_EQ(block[9], 0xBE);
    std::array<uint8_t, 9> pad;
    pad.fill(0xFF);
    ASSERT_EQ(TMBlockStream(session, pad.data(), 9), 9) << TMExtLastError();
    EXPECT_EQ(crcOf(pad.data(), 9), 0);
    EXPECT_EQ(emulated->emulator->counts().roundTrips - before, 2u);

    uint8_t none[1] = {0xFF};
    EXPECT_EQ(TMBlockStream(session, none, 0), 0);
    EXPECT_EQ(TMBlockIO(session, nullptr, 3), TMEXT_ERR_ARGUMENT);
    EXPECT_EQ(TMBlockIO(session, none, -1), TMEXT_ERR_ARGUMENT);
    EXPECT_EQ(TMBlockIO(0, none, 1), TMEXT_ERR_SESSION);
    TMEndSession(session);
}

// TMRom with a ROM sets the search on it: the next TMNext is one directed pass that finds it
// wherever it stands in the walk, and finds another device when it is absent.
TEST_F(TmexDs2480bApi, VerifyPassFindsTheTargetWithOnePass)
{
    useEmulator(HouseBus);
    int32_t session = startDs2480b();
    ASSERT_EQ(TMSetup(session), TMEXT_SETUP_OK);
    std::vector<RomWords> walk = listDevices(session);
    ASSERT_EQ(walk.size(), 5u);
    RomWords absent = words(makeRom(0x28, 0x0000045A1B2D));
    const struct {
        const char* name;
        RomWords rom;
        bool found;
    } cases[] = {{"first", walk.front(), true}, {"last", walk.back(), true}, {"absent", absent, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        State state(TMEX_STATE_SIZE);
        RomWords target = c.rom;
        ASSERT_EQ(TMRom(session, state.data(), target.data()), 1);
        size_t before = emulated->emulator->counts().roundTrips;
        ASSERT_EQ(TMNext(session, state.data()), 1) << TMExtLastError();
        EXPECT_EQ(emulated->emulator->counts().roundTrips - before, 1u) << "one pass";
        EXPECT_EQ(currentRom(session, state) == c.rom, c.found);
    }
    TMEndSession(session);
}

} // namespace
} // namespace tmex::test

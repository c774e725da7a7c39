// Sessions, handles, TMSetup and the session counters of libibfs32.so.
#include "ApiTestSupport.h"

#include <atomic>
#include <fcntl.h>
#include <thread>

namespace tmex::apitest {
namespace {

using TmexApiSession = TmexApiTest;

// A port carries one session at a time, and a start on a busy port returns 0 at once instead of
// waiting for the holder.
TEST_F(TmexApiSession, ExclusivePerPortAndNeverBlocking)
{
    write("other.txt", "device 01 00000F00BA11\n");
    write("bus.txt", "device 28 0000045A1B2C\n");
    usePorts("default = 1\nport 1 = sim:bus.txt\nport 2 = sim:other.txt\n");

    int32_t first = start(1);
    EXPECT_EQ(TMExtendedStartSession(1, TMEXT_PORT_TYPE_SIM, nullptr), 0);
    EXPECT_NE(std::string(TMExtLastError()).find("is in use by session"), std::string::npos);
    // The -1 can only become 0 through the call itself. The thread is joined at once while this
    // one still holds the session, so a start that waited for the port would hang the test here.
    int32_t fromOtherThread = -1;
    std::thread([&] { fromOtherThread = TMExtendedStartSession(1, TMEXT_PORT_TYPE_SIM, nullptr); }).join();
    EXPECT_EQ(fromOtherThread, 0);

    // Another port is free meanwhile, and its handle is a different one.
    int32_t other = start(2);
    EXPECT_NE(other, first);
    EXPECT_EQ(TMValidSession(first), 1);
    EXPECT_EQ(TMEndSession(first), 1);
    EXPECT_EQ(TMValidSession(first), 0);

    // Ending the session frees the port, but the new handle must differ from the ended one, so a
    // caller that kept the old number can't reach the new session.
    int32_t again = start(1);
    EXPECT_NE(again, first) << "handles are not reused";
    EXPECT_NE(again, other);
    TMEndSession(again);
    TMEndSession(other);
}

// Runs the calls with handles that were never given out and with one that was valid until it was
// ended, since an ended handle has to fail like an unknown one.
TEST_F(TmexApiSession, EveryCallOnAnInvalidHandleFails)
{
    useBus("device 28 0000045A1B2C\n");
    int32_t ended = start();
    ASSERT_EQ(TMEndSession(ended), 1);
    State state(TMEX_STATE_SIZE);
    RomWords rom{};
    for (int32_t handle : {0, -1, 1, 99999, ended}) {
        SCOPED_TRACE(handle);
        // TMSetup reports failure in its result word rather than as TMEXT_ERR_SESSION. The cast
        // makes a negative result large, -1 becoming 65535, so negative values and codes from 2 up
        // both count as failure.
        EXPECT_GE(static_cast<uint16_t>(TMSetup(handle)), 2);
        EXPECT_EQ(TMEndSession(handle), 0);
        EXPECT_EQ(TMValidSession(handle), 0);
        EXPECT_EQ(TMFirst(handle, state.data()), TMEXT_ERR_SESSION);
        EXPECT_EQ(TMNext(handle, state.data()), TMEXT_ERR_SESSION);
        EXPECT_EQ(TMFamilySearchSetup(handle, state.data(), 0x28), TMEXT_ERR_SESSION);
        EXPECT_EQ(TMRom(handle, state.data(), rom.data()), TMEXT_ERR_SESSION);
        EXPECT_EQ(TMAccess(handle, state.data()), TMEXT_ERR_SESSION);
        EXPECT_EQ(TMTouchByte(handle, 0xFF), TMEXT_ERR_SESSION);
        EXPECT_EQ(TMTouchBit(handle, 1), TMEXT_ERR_SESSION);
        EXPECT_EQ(TMOneWireLevel(handle, 1, 1, 2), TMEXT_ERR_SESSION);
        EXPECT_STRNE(TMExtLastError(), "");
    }
    // Null buffers on a good handle are refused too.
    int32_t session = start();
    // The order matters: these calls run before any search on this session, so the null checks are
    // seen to come before the check for a found device.
    EXPECT_EQ(TMFirst(session, nullptr), TMEXT_ERR_ARGUMENT);
    EXPECT_EQ(TMRom(session, state.data(), nullptr), TMEXT_ERR_ARGUMENT);
    // The zero-filled rom asks for the device found last. A rom that holds an address would select
    // that device instead.
    EXPECT_EQ(TMRom(session, state.data(), rom.data()), TMEXT_ERR_NO_DEVICE) << "no search yet";
    EXPECT_EQ(TMAccess(session, state.data()), TMEXT_ERR_NO_DEVICE);
    TMEndSession(session);
}

// The short is a state of the bus, not of the session: it makes setup and search fail, and once it
// is lifted the same session works without a new start.
TEST_F(TmexApiSession, SetupReportsAShortedBus)
{
    useBus("device 28 0000045A1B2C\nbus short=yes\n");
    int32_t session = start();
    EXPECT_EQ(TMSetup(session), TMEXT_SETUP_SHORTED);
    EXPECT_NE(std::string(TMExtLastError()).find("1-Wire bus shorted"), std::string::npos);
    State state(TMEX_STATE_SIZE);
    EXPECT_EQ(TMFirst(session, state.data()), TMEXT_ERR_SHORT);
    ASSERT_EQ(TMExtSimSet(1, "bus", "short", "no"), 1) << TMExtLastError();
    EXPECT_EQ(TMSetup(session), TMEXT_SETUP_OK);
    EXPECT_EQ(TMFirst(session, state.data()), 1);
    TMEndSession(session);

    // An empty bus still works.
    useBus("# nothing\n");
    session = start();
    EXPECT_EQ(TMSetup(session), TMEXT_SETUP_OK);
    // 0 means that the search found no device, which is a normal result and not one of the error
    // codes.
    EXPECT_EQ(TMFirst(session, state.data()), 0);
    TMEndSession(session);
}

// The test holds the master side of a pseudo-terminal and never answers, so the port has a real
// tty to open but no chip behind it.
TEST_F(TmexApiSession, Ds2480bPortOpensItsTtyAndFailsSetup)
{
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // grantpt and unlockpt must both succeed before the other side of the pty can be opened by its
    // name.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    std::string tty = ::ptsname(master);
    usePorts("default = 3\nport 3 = ds2480b:" + tty + "\nport 4 = ds2480b:" + (dir / "none").string() + "\n");

    // Starting a session only needs the tty to open. The missing chip shows up in TMSetup.
    int32_t session = TMExtendedStartSession(3, TMEXT_PORT_TYPE_DS2480B, nullptr);
    ASSERT_GT(session, 0) << TMExtLastError();
    // The text is compared with rfind at position 0, which matches only at the start, so further
    // detail may follow the quoted part.
    EXPECT_EQ(TMSetup(session), TMEXT_SETUP_NO_ADAPTER);
    // Nobody answers on the pty: no chip at the other end, after every start-up attempt.
    EXPECT_EQ(std::string(TMExtLastError())
                  .rfind("ds2480b:" + tty + ": the DS2480B on " + tty
                             + " did not start up in 3 attempts: the DS2480B does not answer",
                         0),
              0u)
        << TMExtLastError();
    State state(TMEX_STATE_SIZE);
    // After the failed setup the session remains valid: bus calls return an error, and
    // TMEndSession still succeeds.
    EXPECT_EQ(TMFirst(session, state.data()), TMEXT_ERR_BUS);
    EXPECT_EQ(TMTouchByte(session, 0xFF), TMEXT_ERR_BUS);
    EXPECT_EQ(TMEndSession(session), 1);
    ::close(master);

    // Here the path does not exist, so the start itself fails and no handle is given out.
    EXPECT_EQ(TMExtendedStartSession(4, TMEXT_PORT_TYPE_DS2480B, nullptr), 0);
    EXPECT_EQ(std::string(TMExtLastError()),
              "ds2480b:" + (dir / "none").string() + ": cannot open " + (dir / "none").string()
                  + ": No such file or directory");
    EXPECT_EQ(TMExtSimSet(3, "", "short", "yes"), 0) << "not a simulated bus";
}

TEST_F(TmexApiSession, BrokenBusDescriptionLoadsNothingUntilFixed)
{
    useBus("device 28 0000045A1B2C\ndevice 10 000801B2C3D4\ndevice 99 000000000001\n");
    EXPECT_EQ(TMExtendedStartSession(1, TMEXT_PORT_TYPE_SIM, nullptr), 0);
    EXPECT_EQ(std::string(TMExtLastError()), (dir / "bus.txt").string() + ":3: unknown family 0x99 "
              "(known: 01 DS2401, 10 DS18S20, 22 DS1822, 28 DS18B20, 3B DS1825, 42 DS28EA00)");
    EXPECT_EQ(TMExtSimSet(1, "28 0000045A1B2C", "temperature", "20"), 0);

    write("bus.txt", "device 28 0000045A1B2C\ndevice 10 000801B2C3D4\n");
    int32_t session = start();
    EXPECT_EQ(listDevices(session).size(), 2u);
    TMEndSession(session);
}

TEST_F(TmexApiSession, CountersProveEverySessionEnded)
{
    useBus("device 28 0000045A1B2C\n");
    // Starting from -1 shows that the call really writes the zeros expected below.
    int32_t started = -1, ended = -1;
    ASSERT_EQ(TMExtSessionCounts(1, &started, &ended), 1);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(ended, 0);
    for (int i = 0; i < 3; ++i) {
        int32_t session = start();
        EXPECT_EQ(TMExtendedStartSession(1, TMEXT_PORT_TYPE_SIM, nullptr), 0); // not counted
        TMEndSession(session);
        TMEndSession(session); // a second end is not counted either
    }
    int32_t open = start();
    // Three rounds in the loop give 3 started and 3 ended, and the session still open makes it 4
    // and 3. Counting refused starts or repeated ends would break these numbers.
    ASSERT_EQ(TMExtSessionCounts(1, &started, &ended), 1);
    EXPECT_EQ(started, 4);
    EXPECT_EQ(ended, 3);
    TMEndSession(open);
    EXPECT_EQ(TMExtSessionCounts(9, &started, &ended), 0) << "no port 9";
}

// The state a program shows beside the sessions others run: open, devices met, the last error.
TEST_F(TmexApiSession, PortStateFollowsTheSessionsOnThePort)
{
    write("bus.txt", "device 28 0000045A1B2C\ndevice 10 000801B2C3D4\n");
    usePorts("default = 1\nport 1 = sim:bus.txt\nport 2 = sim:missing.txt\n");
    TMExtPortStatus status{};
    // A value the call would not report, so the 0 below must have been written by it. In this test
    // opened is 0 before first use, 1 after a successful open and -1 after a failed one.
    status.opened = 7;
    ASSERT_EQ(TMExtPortState(1, &status), 1);
    EXPECT_EQ(status.opened, 0) << "not used yet";
    EXPECT_EQ(status.devicesSeen, 0);

    int32_t session = start(1);
    ASSERT_EQ(TMExtPortState(1, &status), 1);
    EXPECT_EQ(status.inSession, 1);
    EXPECT_EQ(listDevices(session).size(), 2u);
    listDevices(session); // the same devices again count once
    // This refused start leaves started at 1 but records its error, which is still there after the
    // running session has ended. Type 0 gets as far as the in-use check.
    EXPECT_EQ(TMExtendedStartSession(1, 0, nullptr), 0);
    TMEndSession(session);
    ASSERT_EQ(TMExtPortState(1, &status), 1);
    EXPECT_EQ(status.inSession, 0);
    EXPECT_EQ(status.opened, 1);
    EXPECT_EQ(status.started, 1);
    EXPECT_EQ(status.ended, 1);
    // Two walks over two devices give 2, not 4, because devices are told apart and not just added
    // up.
    EXPECT_EQ(status.devicesSeen, 2);
    EXPECT_NE(std::string(status.lastError).find("is in use by session"), std::string::npos)
        << status.lastError;

    // A successful start clears the last error; a failure inside a session sets it.
    session = start(1);
    ASSERT_EQ(TMExtSimSet(1, "bus", "short", "yes"), 1) << TMExtLastError();
    EXPECT_EQ(TMSetup(session), TMEXT_SETUP_SHORTED);
    TMEndSession(session);
    ASSERT_EQ(TMExtPortState(1, &status), 1);
    EXPECT_NE(std::string(status.lastError).find("shorted"), std::string::npos) << status.lastError;

    // The description file of port 2 was never written, so the first use fails and the state keeps
    // the reason.
    EXPECT_EQ(TMExtendedStartSession(2, 0, nullptr), 0);
    ASSERT_EQ(TMExtPortState(2, &status), 1);
    EXPECT_EQ(status.opened, -1);
    EXPECT_NE(std::string(status.lastError).find("missing.txt"), std::string::npos) << status.lastError;

    // A port that leaves the configuration has no state any more.
    usePorts("default = 1\nport 1 = sim:bus.txt\n");
    EXPECT_EQ(TMExtPortState(2, &status), 0);
    EXPECT_NE(std::string(TMExtLastError()).find("port 2 is not configured"), std::string::npos) << TMExtLastError();
}

TEST_F(TmexApiSession, ManyThreadsShareThePortsSafely)
{
    write("other.txt", "device 01 00000F00BA11\n");
    write("bus.txt", "device 28 0000045A1B2C\ndevice 28 000004B7E9D1\n");
    usePorts("default = 1\nport 1 = sim:bus.txt\nport 2 = sim:other.txt\n");

    // Readers contend for port 1; whoever gets it must see the whole bus. Meanwhile another
    // thread changes the bus and uses port 2.
    std::atomic<int> sessions{0};
    // Counted in an atomic by the reader threads and checked once after they have been joined.
    std::atomic<int> wrongCounts{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    // Four threads with 50 tries each make at most 200 sessions. A refused try is used up, not
    // repeated, so the real number varies from run to run.
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                int32_t session = TMExtendedStartSession(1, TMEXT_PORT_TYPE_SIM, nullptr);
                if (session <= 0)
                    continue;
                ++sessions;
                if (listDevices(session).size() != 2)
                    ++wrongCounts;
                TMEndSession(session);
            }
        });
    std::thread changer([&] {
        for (int i = 0; !stop; ++i) {
            // Changes port 1 without holding a session there, possibly in the middle of a reader's
            // search. Only the temperature changes, so a search must still find two devices.
            TMExtSimSet(1, "28 0000045A1B2C", "temperature", i % 2 ? "20" : "21");
            int32_t session = TMExtendedStartSession(2, TMEXT_PORT_TYPE_SIM, nullptr);
            if (session > 0) {
                EXPECT_EQ(listDevices(session).size(), 1u);
                TMEndSession(session);
            }
        }
    });
    for (auto& reader : readers)
        reader.join();
    // Set only after the readers are done, so that changes go on during their whole run. Without
    // it the changer would loop for ever and the join would hang.
    stop = true;
    changer.join();

    // Guards the next check: with no session at all, wrongCounts would be 0 without having tested
    // anything.
    EXPECT_GT(sessions.load(), 0);
    EXPECT_EQ(wrongCounts.load(), 0);
    int32_t started = 0, ended = 0;
    ASSERT_EQ(TMExtSessionCounts(1, &started, &ended), 1);
    // The changer takes its sessions on port 2, so port 1 must count exactly the starts that the
    // readers won.
    EXPECT_EQ(started, sessions.load());
    EXPECT_EQ(ended, started);
}

} // namespace
} // namespace tmex::apitest

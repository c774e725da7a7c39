// The w1 adapter and the kernel side it talks to: the netlink messages as a table of requests
// and the answers the 1-Wire core gives (errors and a master that disappears among them), the
// datagrams' encoding, and the driver running a w1 port over the emulator on a unix socket,
// finding what the simulated bus of the same description holds.
#include "adapters.h"
#include "core/Crc.h"
#include "core/LastError.h"
#include "driver/Driver.h"
#include "ds2480b/Ds2480bAdapter.h"
#include "ibfs32.h"
#include "sim/BusDescription.h"
#include "sim/SimBus.h"
#include "sim/SimClock.h"
#include "tmex_ext.h"
#include "w1/W1Adapter.h"
#include "w1/W1Emulator.h"
#include "w1/W1KernelSide.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tmex {
namespace {

using namespace w1;

constexpr const char* Bus = "device 28 0000045A1B2C temperature=21.5\n"
                            "device 28 000004B7E9D1 temperature=19.0625\n"
                            "device 01 00000F00BA11\n";

std::shared_ptr<SimBus> makeBus(std::string_view text)
{
    std::string error;
    std::shared_ptr<SimBus> bus = parseBusDescription(text, "bus.txt", std::make_shared<ManualSimClock>(), error);
    EXPECT_TRUE(bus) << error;
    return bus;
}

std::vector<uint8_t> ids(std::initializer_list<const char*> romTexts)
{
    std::vector<uint8_t> out;
    for (const char* text : romTexts) {
        auto rom = parseRomText(text);
        EXPECT_TRUE(rom) << text;
        out.insert(out.end(), rom->begin(), rom->end());
    }
    return out;
}

Message masterAnswer(uint8_t status, uint8_t code, std::vector<uint8_t> data = {})
{
    Message m = masterCommand(1, {Command{code, std::move(data)}});
    m.status = status;
    return m;
}

Message refused(uint8_t type, uint32_t master, uint8_t status)
{
    Message m;
    m.type = type;
    m.setMasterId(master);
    m.status = status;
    m.commands.clear();
    return m;
}

struct Exchange {
    const char* what;
    std::vector<Message> request;
    uint16_t flags = 0;
    // Each answer: the message and whether it is a data answer (ack = seq + 1) or a status.
    std::vector<std::pair<Message, bool>> answers;
};

TEST(TmexW1KernelSide, AnswersRequestsAsTheCoreDoes)
{
    Message list = listMastersRequest();
    Message masters;
    masters.type = ListMasters;
    masters.hasCommands = false;
    masters.data = {1, 0, 0, 0};
    Message empty;
    empty.type = MasterCommand;
    empty.setMasterId(1);
    empty.commands.clear();

    const std::vector<Exchange> table = {
        {"list masters", {list}, 0, {{masters, true}}},
        {"reset with devices", {masterCommand(1, {{Reset, {}}})}, 0, {{masterAnswer(0, Reset), false}}},
        {"touch: Skip ROM, Read Power Supply answered by the read slots",
         {masterCommand(1, {{Reset, {}}, {Touch, {0xCC, 0xB4, 0xFF}}})}, 0,
         {{masterAnswer(0, Reset), false}, {masterAnswer(0, Touch, {0xCC, 0xB4, 0xFF}), true},
          {masterAnswer(0, Touch), false}}},
        {"write has a status only", {masterCommand(1, {{Write, {0xCC}}})}, 0, {{masterAnswer(0, Write), false}}},
        {"search finds every device in search order",
         {masterCommand(1, {{Search, {}}})}, 0,
         {{masterAnswer(0, Search, ids({"840000045A1B2C28", "4D000004B7E9D128", "FC00000F00BA1101"})), true},
          {masterAnswer(0, Search), false}}},
        {"alarm search with nobody alarming", {masterCommand(1, {{AlarmSearch, {}}})}, 0,
         {{masterAnswer(0, AlarmSearch), true}, {masterAnswer(0, AlarmSearch), false}}},
        {"unknown command", {masterCommand(1, {{42, {}}})}, 0, {{masterAnswer(EINVAL, 42), false}}},
        {"no such master", {masterCommand(7, {{Reset, {}}})}, 0, {{refused(MasterCommand, 7, ENODEV), false}}},
        {"a message without commands", {empty}, 0, {{refused(MasterCommand, 1, EPROTO), false}}},
        {"an unknown connector flag", {masterCommand(1, {{Reset, {}}})}, 4,
         {{refused(MasterCommand, 1, EINVAL), false}}},
    };
    for (const Exchange& e : table) {
        SCOPED_TRACE(e.what);
        W1KernelSide kernel;
        kernel.addMaster(1, makeBus(Bus));
        Packet request;
        request.seq = 77;
        request.ack = 5;
        request.flags = e.flags;
        request.messages = e.request;
        // Through the wire form, as the emulator gets it.
        std::string error;
        auto decoded = decode(encode(request), error);
        ASSERT_TRUE(decoded) << error;
        ASSERT_EQ(decoded->size(), 1u);
        EXPECT_EQ(decoded->front(), request);

        std::vector<Packet> answers = kernel.answer(decoded->front());
        ASSERT_EQ(answers.size(), e.answers.size());
        for (size_t i = 0; i < answers.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(answers[i].seq, 77u);
            EXPECT_EQ(answers[i].ack, e.answers[i].second ? 78u : 5u);
            ASSERT_EQ(answers[i].messages.size(), 1u);
            EXPECT_EQ(answers[i].messages[0], e.answers[i].first);
        }
    }
}

TEST(TmexW1KernelSide, ResetWithNobodyAndAMasterThatDisappearsAndARefusal)
{
    W1KernelSide kernel;
    kernel.addMaster(1, makeBus("bus short=no\n"));
    Packet reset;
    reset.seq = 1;
    reset.messages = {masterCommand(1, {{Reset, {}}})};
    auto answers = kernel.answer(reset);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].messages[0].status, 0xFF); // the master's "1, nobody" sent as -1

    kernel.removeMaster(1);
    answers = kernel.answer(reset);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].messages[0], refused(MasterCommand, 1, ENODEV));

    kernel.refuseWith(EPERM);
    Packet list;
    list.messages = {listMastersRequest()};
    answers = kernel.answer(list);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].messages[0].status, EPERM);
}

TEST(TmexW1Protocol, DatagramsWhoseLengthsDoNotAddUpAreRefused)
{
    Packet p;
    p.seq = 9;
    p.messages = {masterCommand(3, {{Touch, {1, 2, 3}}})};
    std::vector<uint8_t> good = encode(p);
    // nlmsghdr 16 + cn_msg 20 + w1_netlink_msg 12 + w1_netlink_cmd 4 + 3 data, padded to 4.
    EXPECT_EQ(good.size(), 56u);
    EXPECT_EQ(good[16], ConnectorW1Index);
    EXPECT_EQ(good[20], ConnectorW1Value);

    struct Cut {
        const char* what;
        size_t offset;
        uint8_t value;
        const char* error;
    };
    const std::vector<Cut> cuts = {
        {"netlink length", 0, 200, "netlink message of 200 bytes in a datagram of 56"},
        {"connector length", 32, 60, "connector message says 60 bytes, 19 follow"},
        {"message length", 38, 30, "w1 message says 30 bytes, 7 follow"},
        {"command length", 50, 9, "w1 command says 9 bytes, 3 follow"},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        bad[c.offset] = c.value;
        std::string error;
        EXPECT_FALSE(decode(bad, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(TmexW1Adapter, AddressesAndWhatStandsInTheWay)
{
    std::string error;
    AdapterContext context;
    EXPECT_TRUE(makeW1Adapter("w1_bus_master2", context, error));
    auto emulated = makeW1Adapter("w1_bus_master1@/run/w1.sock", context, error);
    ASSERT_TRUE(emulated);
    EXPECT_EQ(emulated->name(), "w1:w1_bus_master1@/run/w1.sock");
    EXPECT_FALSE(makeW1Adapter("master1", context, error));
    EXPECT_EQ(error, "w1:master1: 'master1' is not a bus master's name (w1_bus_master1, as in /sys/bus/w1/devices)");
    EXPECT_FALSE(makeW1Adapter("w1_bus_master1@w1.sock", context, error));
    EXPECT_EQ(error, "w1:w1_bus_master1@w1.sock: the emulator's socket must be an absolute path");

    EXPECT_EQ(connectorFailure("socket", EPROTONOSUPPORT),
              "the kernel has no netlink connector (Protocol not supported): it needs CONFIG_CONNECTOR "
              "and CONFIG_W1_CON, and the 1-Wire core loaded (modprobe wire)");
    EXPECT_EQ(connectorFailure("send", EPERM),
              "the kernel refuses its 1-Wire netlink connector to this user (Operation not permitted): "
              "run as root, or give the program CAP_NET_ADMIN");
}

TEST(TmexW1Adapter, ASearchPassWalksTheListAsAn187Would)
{
    auto roms = [](std::initializer_list<const char*> texts) {
        std::vector<Rom> out;
        for (const char* t : texts)
            out.push_back(*parseRomText(t));
        return out;
    };
    // Two devices that differ in ROM bit 0 only (families 0x28 and 0x29, same serial).
    std::vector<Rom> pair = roms({"840000045A1B2C28", "B20000045A1B2C29"});
    SearchPassResult zero = searchPassOver(pair, Rom{});
    EXPECT_EQ(zero.rom, pair[0]);
    EXPECT_EQ(zero.discrepancies & 0xFF, 1u);
    Rom preferOne{};
    preferOne[0] = 1;
    EXPECT_EQ(searchPassOver(pair, preferOne).rom, pair[1]);
    // Nobody: every bit a 1 with a discrepancy, as an accelerator reports it.
    SearchPassResult nobody = searchPassOver({}, Rom{});
    EXPECT_EQ(nobody.discrepancies, ~uint64_t(0));
}

// A driver whose port 1 is a w1 master on the emulator, and port 2 the simulated bus of the
// same description.
class TmexW1Driver : public ::testing::Test {
protected:
    std::filesystem::path folder;
    std::unique_ptr<W1Emulator> emulator;
    std::unique_ptr<Driver> driver;

    void SetUp() override
    {
        std::string pattern = std::filesystem::temp_directory_path() / "tmex-w1-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        folder = pattern;
        std::ofstream(folder / "bus.txt") << Bus;
        std::string error;
        emulator = W1Emulator::start(makeBus(Bus), (folder / "w1.sock").string(), error);
        ASSERT_TRUE(emulator) << error;
        std::ofstream(folder / "ports.conf") << "default = 1\nport 1 = " << emulator->portText()
                                             << "\nport 2 = sim:bus.txt\n";
        ::setenv("TMEX_PORTS", (folder / "ports.conf").c_str(), 1);
        driver = std::make_unique<Driver>(std::make_shared<ManualSimClock>(), adapterTable());
    }
    void TearDown() override
    {
        driver.reset();
        emulator.reset();
        ::unsetenv("TMEX_PORTS");
        std::filesystem::remove_all(folder);
    }

    std::vector<std::string> search(int16_t port)
    {
        std::vector<std::string> found;
        int32_t session = driver->startSession(port, 0);
        EXPECT_GT(session, 0) << lastError();
        std::vector<uint8_t> state(TMEX_STATE_SIZE);
        for (int16_t r = driver->first(session, state.data()); r == 1; r = driver->next(session, state.data())) {
            int16_t rom[8] = {};
            driver->rom(session, state.data(), rom);
            Rom bytes{};
            for (int i = 0; i < 8; ++i)
                bytes[i] = static_cast<uint8_t>(rom[i]);
            found.push_back(romIdText(bytes));
        }
        driver->endSession(session);
        return found;
    }
};

TEST_F(TmexW1Driver, FindsWhatTheSimulatedBusHolds)
{
    std::vector<std::string> viaW1 = search(1);
    EXPECT_EQ(viaW1.size(), 3u);
    EXPECT_EQ(viaW1, search(2));
}

TEST_F(TmexW1Driver, ReadsAScratchpadButOffersNoStrongPullup)
{
    int32_t session = driver->startSession(1, TMEXT_PORT_TYPE_W1);
    ASSERT_GT(session, 0) << lastError();
    EXPECT_EQ(driver->setup(session), TMEXT_SETUP_OK);
    std::vector<uint8_t> state(TMEX_STATE_SIZE);
    ASSERT_EQ(driver->first(session, state.data()), 1);
    EXPECT_EQ(driver->oneWireLevel(session, 1, 1, 2), TMEXT_ERR_NOT_SUPPORTED);
    EXPECT_EQ(std::string(lastError()),
              emulator->portText() + " offers no strong pull-up: parasite-powered devices need external power on this adapter");
    // Read Power Supply on the first device (the DS2401 answers nothing: a read slot reads 1).
    ASSERT_EQ(driver->access(session, state.data()), 1);
    EXPECT_EQ(driver->touchByte(session, 0xB4), 0xB4);
    EXPECT_EQ(driver->touchBit(session, 1), 1);
    EXPECT_EQ(driver->touchBit(session, 0), TMEXT_ERR_BUS);
    driver->endSession(session);
}

TEST_F(TmexW1Driver, AMasterThatDisappearsFailsTheCallsAndTheNextSession)
{
    int32_t session = driver->startSession(1, 0);
    ASSERT_GT(session, 0) << lastError();
    emulator->withKernel([](W1KernelSide& kernel) { kernel.removeMaster(1); });
    EXPECT_EQ(driver->setup(session), TMEXT_SETUP_NO_ADAPTER);
    EXPECT_EQ(std::string(lastError()), emulator->portText() + ": the bus master is gone (No such device)");
    driver->endSession(session);
    EXPECT_EQ(driver->startSession(1, 0), 0);
    EXPECT_EQ(std::string(lastError()).find("no bus master w1_bus_master1 (the kernel drives none)") != std::string::npos, true)
        << lastError();

    emulator.reset(); // the emulator stops: nobody on the socket
    EXPECT_EQ(driver->startSession(1, 0), 0);
    EXPECT_NE(std::string(lastError()).find("(is w1-emu running?)"), std::string::npos) << lastError();
}

TEST_F(TmexW1Driver, ARefusedConnectorSaysWhatTheUserCanDo)
{
    emulator->withKernel([](W1KernelSide& kernel) { kernel.refuseWith(EPERM); });
    EXPECT_EQ(driver->startSession(1, 0), 0);
    EXPECT_NE(std::string(lastError()).find("run as root, or give the program CAP_NET_ADMIN"), std::string::npos)
        << lastError();
}

TEST_F(TmexW1Driver, ABlockIsOneMessageOutAndItsBundledAnswersOneBack)
{
    // Reset, Match ROM and the scratchpad read of the first device, on the w1 port and on the
    // simulated port of the same bus: the same bytes, one datagram each way on w1.
    auto scratchpadRead = [&](int16_t port, std::vector<uint8_t>& block) {
        int32_t session = driver->startSession(port, 0);
        ASSERT_GT(session, 0) << lastError();
        std::vector<uint8_t> state(TMEX_STATE_SIZE);
        ASSERT_EQ(driver->first(session, state.data()), 1);
        int16_t rom[8] = {};
        driver->rom(session, state.data(), rom);
        block = {0x55};
        for (int16_t b : rom)
            block.push_back(static_cast<uint8_t>(b));
        block.push_back(0xBE);
        block.resize(block.size() + 9, 0xFF);
        uint64_t in = emulator->datagramsIn(), out = emulator->datagramsOut();
        EXPECT_EQ(driver->blockIO(session, block.data(), static_cast<int16_t>(block.size())),
                  static_cast<int16_t>(block.size()))
            << lastError();
        if (port == 1) {
            EXPECT_EQ(emulator->datagramsIn() - in, 1u);
            EXPECT_EQ(emulator->datagramsOut() - out, 1u);
        }
        driver->endSession(session);
    };
    std::vector<uint8_t> viaW1, viaSim;
    scratchpadRead(1, viaW1);
    scratchpadRead(2, viaSim);
    EXPECT_EQ(viaW1, viaSim);
    EXPECT_EQ(crc8(std::span(viaW1).last(9)), 0) << "the scratchpad with its CRC";
}

TEST(TmexW1Protocol, BundlesAnswersUpToTheConnectorsMessageSize)
{
    // 40 touches of 500 bytes: 80 answers of about 0.5 KiB, more than one connector message.
    std::vector<Command> commands(40, Command{Touch, std::vector<uint8_t>(500, 0xFF)});
    W1KernelSide kernel;
    kernel.addMaster(1, makeBus(Bus));
    Packet request;
    request.seq = 3;
    request.flags = BundleFlag;
    request.messages = {masterCommand(1, commands)};
    std::vector<Packet> answers = kernel.answer(request);
    ASSERT_EQ(answers.size(), 80u);
    size_t packets = 0;
    for (const auto& datagram : encodeAnswers(answers, true)) {
        EXPECT_LE(datagram.size(), MaxBundleSize + NetlinkHeaderSize);
        std::string error;
        auto decoded = decode(datagram, error);
        ASSERT_TRUE(decoded) << error;
        for (const Packet& p : *decoded)
            EXPECT_EQ(p, answers[packets++]);
    }
    EXPECT_EQ(packets, answers.size());
    EXPECT_EQ(encodeAnswers(answers, true).size(), 2u); // 40 × 572 bytes
    EXPECT_EQ(encodeAnswers(answers, false).size(), 80u);
}

// A peer on the emulator's kind of socket that answers every request with datagrams without
// end, until the test is over.
class HostilePeer {
public:
    using Answer = std::function<Packet(const Packet& request, uint32_t n)>;
    HostilePeer(const std::string& path, Answer answer) : path_(path), answer_(std::move(answer))
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un local{};
        local.sun_family = AF_UNIX;
        std::memcpy(local.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        thread_ = std::thread([this] { run(); });
    }
    ~HostilePeer()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
        ::unlink(path_.c_str());
    }

private:
    void run()
    {
        std::vector<uint8_t> buffer(65536);
        sockaddr_storage from{};
        socklen_t fromLength = 0;
        std::optional<Packet> request;
        uint32_t n = 0;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, request ? 0 : 10) > 0) {
                fromLength = sizeof from;
                ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                         &fromLength);
                std::string error;
                if (auto packets = decode(std::span(buffer.data(), static_cast<size_t>(std::max<ssize_t>(got, 0))), error);
                    packets && !packets->empty())
                    request = packets->front();
            }
            if (!request)
                continue;
            std::vector<uint8_t> datagram = encode(answer_(*request, n++));
            if (::sendto(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                         fromLength) < 0)
                std::this_thread::yield(); // the client's queue is full, or it has gone
        }
    }

    std::string path_;
    Answer answer_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(TmexW1Connection, APeerThatFloodsOrNeverStopsAnsweringEndsTheCommand)
{
    std::string pattern = std::filesystem::temp_directory_path() / "tmex-w1-peer-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    const std::string socket = pattern + "/peer.sock";
    auto answerTo = [](const Packet& request, uint32_t seq, uint32_t ack, Command command) {
        Packet p;
        p.seq = seq;
        p.ack = ack;
        p.messages = {masterCommand(request.messages.front().masterId(), {std::move(command)})};
        return p;
    };
    struct Case {
        const char* what;
        Command command;
        HostilePeer::Answer answer;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"answers of another sequence, without end: the deadline holds from the start", Command{Reset, {}},
         [&](const Packet& r, uint32_t n) { return answerTo(r, r.seq + 1 + n, 0, Command{Reset, {}}); },
         "no answer from the w1 emulator on " + socket + " in time"},
        {"data answers to a reset, without end", Command{Reset, {}},
         [&](const Packet& r, uint32_t) { return answerTo(r, r.seq, r.seq + 1, Command{Reset, {0x00}}); },
         "more data from the w1 emulator on " + socket + " than command 5 asked for (0 bytes)"},
        {"data answers to a touch of two bytes, without end", Command{Touch, {0xFF, 0xFF}},
         [&](const Packet& r, uint32_t) { return answerTo(r, r.seq, r.seq + 1, Command{Touch, {0x12}}); },
         "more data from the w1 emulator on " + socket + " than command 4 asked for (2 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostilePeer peer(socket, c.answer);
        Connection connection;
        ASSERT_TRUE(connection.open(socket)) << connection.error();
        auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(connection.masterCommand(1, {c.command}, std::chrono::milliseconds(200)));
        EXPECT_EQ(connection.error(), c.error);
        // Generous against a slow machine; a deadline restarted per datagram never ends.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    }
    std::filesystem::remove_all(pattern);
}

TEST(TmexSerialDiscovery, ListsTheStableNamesOfSerialDevices)
{
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("by-id-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "tty0");
    std::filesystem::create_symlink(folder / "tty0", folder / "usb-FTDI_FT232R_A1-if00-port0");
    std::vector<std::string> notes;
    auto found = findSerialDevicesIn(folder, notes);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].address, (folder / "usb-FTDI_FT232R_A1-if00-port0").string());
    EXPECT_EQ(found[1].description, "serial device " + (folder / "tty0").string());
    EXPECT_TRUE(findSerialDevicesIn(folder / "none", notes).empty());
    EXPECT_TRUE(notes.empty());
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace tmex

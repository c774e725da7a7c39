// tmexctl as a user runs it: on simulated buses named by a port configuration or on the command
// line, with its output and exit code checked.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Where tmexctl is: ZUL_BIN_DIR, or else the folder of this test program, built beside it.
std::string ProgramFolder()
{
    if (const char* bin = std::getenv("ZUL_BIN_DIR"); bin && *bin) return bin;
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    const std::string exe(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    return exe.substr(0, exe.rfind('/'));
}

// A folder of its own per test, removed afterwards. It doubles as XDG_CONFIG_HOME, so that the
// user's own port configuration never takes part.
class SensorBusTmexctl : public testing::Test {
protected:
    fs::path Folder;

    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tmexctl-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Folder = pattern;
        // Devices: a DS18B20, a DS18S20 below zero, a DS2401 without a reader, and a DS18B20
        // whose scratchpad arrives corrupted on a second bus; a third bus is shorted.
        Write("bus.txt",
              "device 28 0000045A1B2C temperature=21.5\n"
              "device 10 000801B2C3D4 temperature=-3.25 power=parasite\n"
              "device 01 00000F00BA11\n");
        Write("faulty.txt", "device 28 0000045A1B2D temperature=20 fault=crc\n");
        Write("short.txt", "device 28 0000045A1B2C\nbus short=yes\n");
        Write("ports.conf", "default = 2\nport 2 = sim:bus.txt\nport 3 = sim:faulty.txt\nport 4 = sim:short.txt\n");
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(Folder, ignored);
    }

    void Write(const std::string& name, const std::string& text) { std::ofstream(Folder / name) << text; }

    struct TRun {
        int Exit = -1;
        std::string Out;
        std::string Err;
    };

    // Runs tmexctl with the arguments; withPorts: TMEX_PORTS names the test configuration.
    TRun Run(const std::string& arguments, bool withPorts = true)
    {
        const std::string bin = ProgramFolder();
        const fs::path err = Folder / "stderr.txt";
        std::string command = "env -u TMEX_PORTS XDG_CONFIG_HOME='" + Folder.string() + "' ";
        if (withPorts) command += "TMEX_PORTS='" + (Folder / "ports.conf").string() + "' ";
        command += "'" + bin + "/tmexctl' " + arguments + " 2>'" + err.string() + "'";
        TRun run;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return run;
        char buffer[512];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) run.Out.append(buffer, n);
        const int status = pclose(pipe);
        run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in(err);
        std::stringstream text;
        text << in.rdbuf();
        run.Err = text.str();
        return run;
    }
};

constexpr const char* B20 = "840000045A1B2C28";
constexpr const char* S20 = "C4000801B2C3D410";
constexpr const char* Serial = "FC00000F00BA1101";

TEST_F(SensorBusTmexctl, ListShowsEveryDeviceWithItsFamily)
{
    const TRun run = Run("list");
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_NE(run.Out.find(std::string(B20) + "  28-0000045a1b2c  0x28  DS18B20 Adjustable resolution temperature\n"),
              std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find(std::string(S20) + "  10-000801b2c3d4  0x10  (DS1920), DS1820, DS18S20 Temperature with alarm trips\n"),
              std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find(std::string(Serial) + "  01-00000f00ba11  0x01  (DS1990A)"), std::string::npos) << run.Out;
}

TEST_F(SensorBusTmexctl, ReadReadsEverySensorAndSkipsOtherFamilies)
{
    const TRun run = Run("read");
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_NE(run.Out.find(std::string(B20) + "  28-0000045a1b2c  DS18B20  21.50 \xC2\xB0" "C  TH 75 TL 70\n"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find(std::string(S20) + "  10-000801b2c3d4  DS18S20  -3.25 \xC2\xB0" "C  TH 75 TL 70\n"), std::string::npos) << run.Out;
    EXPECT_EQ(run.Out.find(Serial), std::string::npos) << run.Out;
}

// Every form of the ROM id a user brings names the same device, shown in the system's text.
// Two of five sensors outside their thresholds (one above TH, one at TL): alarms lists exactly
// those two with their values and thresholds; a bus with none in alarm lists nothing; without a
// conversion the flags of power-up (none) count. read shows every sensor's TH and TL.
TEST_F(SensorBusTmexctl, AlarmsListsExactlyTheSensorsInAlarm)
{
    Write("alarms.txt",
          "device 28 0000045A1B2C temperature=21.5  th=30 tl=10\n"
          "device 28 000004B7E9D1 temperature=31.25 th=30 tl=10\n"
          "device 10 000801B2C3D4 temperature=-4.5  th=30 tl=-5 power=parasite\n"
          "device 10 0008027F5A16 temperature=23.25 th=30 tl=10\n"
          "device 22 00000A3C61E8 temperature=12.75 th=30 tl=10\n");
    const std::string port = "--port 'sim:" + (Folder / "alarms.txt").string() + "' ";
    const TRun alarms = Run(port + "alarms");
    EXPECT_EQ(alarms.Exit, 0) << alarms.Err;
    EXPECT_EQ(alarms.Out, "C4000801B2C3D410  10-000801b2c3d4  DS18S20  -4.50 \xC2\xB0" "C  TH 30 TL -5\n"
                          "4D000004B7E9D128  28-000004b7e9d1  DS18B20  31.25 \xC2\xB0" "C  TH 30 TL 10\n");

    Write("calm.txt", "device 28 0000045A1B2C temperature=21.5 th=30 tl=10\n");
    const TRun none = Run("--port 'sim:" + (Folder / "calm.txt").string() + "' alarms");
    EXPECT_EQ(none.Exit, 0) << none.Err;
    EXPECT_EQ(none.Out, "");
    EXPECT_NE(none.Err.find("no device in alarm"), std::string::npos) << none.Err;
    EXPECT_EQ(Run(port + "alarms --no-convert").Out, "");

    const TRun read = Run(port + "read 840000045A1B2C28");
    EXPECT_EQ(read.Out, "840000045A1B2C28  28-0000045a1b2c  DS18B20  21.50 \xC2\xB0" "C  TH 30 TL 10\n");
    EXPECT_EQ(Run("read --no-convert").Exit, 2);
}

TEST_F(SensorBusTmexctl, ReadOneDeviceByItsRomIdInAnyFormAndCase)
{
    for (const char* rom : {"840000045a1b2c28", "282C1B5A04000084", "28.2c1b5a040000", "28.2C1B5A040000.84",
                            "28-0000045a1b2c", "28-0000045A1B2C"}) {
        SCOPED_TRACE(rom);
        const TRun run = Run(std::string("read ") + rom);
        EXPECT_EQ(run.Exit, 0) << run.Err;
        EXPECT_EQ(run.Out, std::string(B20) + "  28-0000045a1b2c  DS18B20  21.50 \xC2\xB0" "C  TH 75 TL 70\n");
    }
}

// Named sensors are read without a search: ROM ids on the command line, or a device list such as
// the output of list, whose devices without a reader are passed over. One that is not on the bus
// gets its line and a failing exit code; the others are still read.
TEST_F(SensorBusTmexctl, ReadNamedDevicesFromTheCommandLineOrADeviceList)
{
    const TRun list = Run("list");
    ASSERT_EQ(list.Exit, 0) << list.Err;
    Write("devices.txt", "# saved by tmexctl list\n" + list.Out + "\n  28-0000000000ff   # the garage, unplugged\n");
    const std::string readings = std::string(S20) + "  10-000801b2c3d4  DS18S20  -3.25 \xC2\xB0" "C  TH 75 TL 70\n" + B20 +
                                 "  28-0000045a1b2c  DS18B20  21.50 \xC2\xB0" "C  TH 75 TL 70\n";
    const std::string missing = "480000000000FF28  28-0000000000ff  DS18B20  no reading: device not found (no answer to Read Scratchpad)\n";
    const struct {
        const char* Name;
        std::string Arguments;
        std::string Out;
    } cases[] = {
        {"ROM ids", std::string("read ") + S20 + " " + B20 + " 28.FF0000000000", readings + missing},
        {"device list", "read --devices '" + (Folder / "devices.txt").string() + "'", readings + missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRun run = Run(c.Arguments);
        EXPECT_EQ(run.Exit, 1) << run.Err;
        EXPECT_EQ(run.Out, c.Out);
    }

    Write("bad.txt", std::string(B20) + "\nliving room\n");
    const TRun bad = Run("read --devices '" + (Folder / "bad.txt").string() + "'");
    EXPECT_EQ(bad.Exit, 1);
    EXPECT_NE(bad.Err.find("bad.txt line 2: 'living' is no ROM id"), std::string::npos) << bad.Err;
    const TRun none = Run("read --devices /dev/null");
    EXPECT_EQ(none.Exit, 1);
    EXPECT_NE(none.Err.find("/dev/null"), std::string::npos) << none.Err;
}

// The lines of a text that hold one of the words.
std::string LinesWithAny(const std::string& text, const std::vector<std::string>& words)
{
    std::string kept;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        for (const std::string& word : words)
            if (line.find(word) != std::string::npos) {
                kept += line + "\n";
                break;
            }
    return kept;
}

// A search broken at each of its passes: list and read print what was found before the break,
// then that the search failed, and exit with 1; a search that is not broken works as before.
TEST_F(SensorBusTmexctl, BrokenSearchPrintsWhatWasFoundThenFails)
{
    const TRun list = Run("list");
    const TRun read = Run("read");
    ASSERT_EQ(list.Exit, 0) << list.Err;
    ASSERT_EQ(read.Exit, 0) << read.Err;
    std::vector<std::string> order; // the ROM ids in search order
    std::istringstream in(list.Out);
    for (std::string line; std::getline(in, line);) order.push_back(line.substr(0, 16));
    ASSERT_EQ(order.size(), 3u);

    std::ifstream bus(Folder / "bus.txt");
    const std::string devices((std::istreambuf_iterator<char>(bus)), std::istreambuf_iterator<char>());
    for (size_t pass = 1; pass <= order.size() + 1; ++pass) {
        SCOPED_TRACE("broken at pass " + std::to_string(pass));
        Write("broken.txt", devices + "bus broken-search=" + std::to_string(pass) + "\n");
        const bool breaks = pass <= order.size();
        const std::vector<std::string> found(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(pass - 1));
        const std::string says = "the search of the default port 5 broke off after " + std::to_string(found.size());
        for (const char* command : {"list", "read"}) {
            SCOPED_TRACE(command);
            Write("ports.conf", "default = 5\nport 5 = sim:broken.txt\n");
            const TRun run = Run(command);
            const TRun& whole = std::string(command) == "list" ? list : read;
            EXPECT_EQ(run.Out, breaks ? LinesWithAny(whole.Out, found) : whole.Out);
            EXPECT_EQ(run.Exit, breaks ? 1 : 0) << run.Err;
            if (!breaks) continue;
            EXPECT_NE(run.Err.find(says), std::string::npos) << run.Err;
            EXPECT_NE(run.Err.find("stopped answering at ROM bit 32"), std::string::npos) << run.Err;
            EXPECT_EQ(run.Err.find("no devices"), std::string::npos) << run.Err;
            EXPECT_EQ(run.Err.find("no DS18"), std::string::npos) << run.Err;
        }
    }
}

TEST_F(SensorBusTmexctl, PortByNumberAndWrittenOut)
{
    const std::string faulty = "sim:'" + (Folder / "faulty.txt").string() + "'";
    const struct {
        const char* Name;
        std::string Arguments;
        bool WithPorts;
    } cases[] = {
        {"number of the configuration", "--port 3 read", true},
        {"written out, no configuration at all", "--port " + faulty + " read", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRun run = Run(c.Arguments, c.WithPorts);
        // The corrupted scratchpad gives a clear line and a failing exit code: read as the search
        // finds it, it still gets its re-reads and names its cause.
        EXPECT_EQ(run.Exit, 1) << run.Err;
        EXPECT_NE(run.Out.find("B30000045A1B2D28  28-0000045a1b2d  DS18B20  no reading: CRC error after retries (3 reads)  "
                               "(3 CRC errors, 2 retries)"),
                  std::string::npos)
            << run.Out;
    }
}

TEST_F(SensorBusTmexctl, FailuresAndUsageErrors)
{
    const std::string conf = (Folder / "ports.conf").string();
    const std::string places = "the service reads /etc/zulkernel/tmex-ports.conf, a user ~/.config/tmex/ports.conf";
    const struct {
        const char* Name;
        std::string Arguments;
        bool WithPorts;
        int Exit;
        std::vector<std::string> Says; // parts of stderr
        const char* Configuration = nullptr; // the configuration's text instead of the fixture's
    } cases[] = {
        {"no configuration at all", "list", false, 1,
         {"no default port: no port configuration file " + (Folder / "tmex/ports.conf").string(), places}},
        {"a configuration without a default port", "list", true, 1,
         {"no default port: " + conf + " has no 'default = N' line", "name a port with --port", places},
         "port 2 = sim:bus.txt\n"},
        {"port not in the configuration", "--port 9 list", true, 1, {"port 9"}},
        {"shorted bus", "--port 4 read", true, 1, {"port 4 is not usable: the bus is shorted"}},
        {"bus description missing", "--port sim:/nonexistent/bus.txt list", true, 1,
         {"cannot open a session on sim:/nonexistent/bus.txt: /nonexistent/bus.txt: cannot open"}},
        {"adapter device missing: the port said once", "--port ds2480b:/nonexistent/ttyUSB9 list", true, 1,
         {"tmexctl: cannot open a session on ds2480b:/nonexistent/ttyUSB9: cannot open /nonexistent/ttyUSB9"}},
        {"no command", "", true, 2, {"no command"}},
        {"unknown command", "scan", true, 2, {"unknown command scan"}},
        {"not a ROM id", "read 840000045A1B2C2", true, 2, {"'840000045A1B2C2' is no ROM id"}},
        {"a CRC that holds in neither order", "read 850000045A1B2C28", true, 2,
         {"its CRC holds in neither order; accepted: 840000045A1B2C28 (CRC first), 282C1B5A04000084 (family first)"}},
        {"a device list with list", "--devices x.txt list", true, 2, {"--devices goes with read"}},
        {"not a port", "--port twelve list", true, 2, {"not a port"}},
        {"a port of no known kind", "--port SIM:x list", true, 2, {"port SIM:x: unknown port kind 'SIM'"}},
        {"unknown option", "--verbose list", true, 2, {"unknown option --verbose"}},
    };
    std::ifstream original(conf);
    const std::string fixture((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Write("ports.conf", c.Configuration ? c.Configuration : fixture);
        const TRun run = Run(c.Arguments, c.WithPorts);
        EXPECT_EQ(run.Exit, c.Exit);
        for (const std::string& part : c.Says) EXPECT_NE(run.Err.find(part), std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find("ttyUSB9: ds2480b:"), std::string::npos) << run.Err;
    }
}

// Named devices are each read or told why not, the good reading among the failed ones.
TEST_F(SensorBusTmexctl, ReadOfAGoodAndABadDevicePrintsBoth)
{
    const TRun run = Run(std::string("read ") + B20 + " " + Serial);
    EXPECT_EQ(run.Exit, 1) << run.Err;
    EXPECT_NE(run.Out.find(std::string(B20) + "  28-0000045a1b2c  DS18B20  21.50 \u00B0C"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find(std::string(Serial) + "  01-00000f00ba11  -  no reading: family 0x01 ("), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find(") has no temperature reader"), std::string::npos) << run.Out;
}

// w1-emu as a user starts it: its first line is the port text; stopped with SIGTERM.
class TW1Emulator {
public:
    explicit TW1Emulator(const std::string& busFile, const std::string& socket)
    {
        int out[2];
        if (pipe(out) != 0) return;
        Pid = fork();
        if (Pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            const std::string program = ProgramFolder() + "/w1-emu";
            execl(program.c_str(), "w1-emu", "--socket", socket.c_str(), busFile.c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        char line[512] = {};
        if (in && fgets(line, sizeof line, in)) Port = std::string(line, strcspn(line, "\n"));
        if (in) fclose(in);
    }
    ~TW1Emulator()
    {
        if (Pid <= 0) return;
        kill(Pid, SIGTERM);
        waitpid(Pid, nullptr, 0);
    }
    pid_t Pid = -1;
    std::string Port;
};

TEST_F(SensorBusTmexctl, AW1PortOverTheEmulatorReadsWhatTheSimulatedBusHolds)
{
    // Externally powered sensors only: the kernel's w1 commands have no strong pull-up.
    Write("powered.txt", "device 28 0000045A1B2C temperature=21.5\n"
                         "device 10 0008027F5A16 temperature=23.25\n"
                         "device 01 00000F00BA11\n");
    const std::string bus = (Folder / "powered.txt").string();
    TW1Emulator emulator(bus, (Folder / "w1.sock").string());
    ASSERT_EQ(emulator.Port, "w1:w1_bus_master1@" + (Folder / "w1.sock").string());
    for (const char* command : {"list", "read"}) {
        SCOPED_TRACE(command);
        const TRun viaW1 = Run("--port '" + emulator.Port + "' " + command, false);
        const TRun viaSim = Run("--port 'sim:" + bus + "' " + command, false);
        EXPECT_EQ(viaW1.Exit, 0) << viaW1.Err;
        EXPECT_EQ(viaSim.Exit, 0) << viaSim.Err;
        EXPECT_EQ(viaW1.Out, viaSim.Out);
        EXPECT_NE(viaW1.Out.find("840000045A1B2C28"), std::string::npos) << viaW1.Out;
    }
    // The reader says once why a parasite-powered sensor would not convert on this port.
    const TRun read = Run("--port '" + emulator.Port + "' read", false);
    EXPECT_NE(read.Err.find("offers no strong pull-up: parasite-powered devices need external power on this adapter"),
              std::string::npos) << read.Err;
}

TEST_F(SensorBusTmexctl, PortsNamesTheConfiguredPortsAndWhatTheMachineHas)
{
    const TRun run = Run("ports");
    EXPECT_EQ(run.Exit, 0) << run.Err;
    // Whatever this machine has, it is named, or the absence is said.
    EXPECT_TRUE(run.Out.find("Adapters found on this machine:\n") != std::string::npos ||
                run.Out.find("No adapters found on this machine") != std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("Configured ports:\n"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("2   sim:" + (Folder / "bus.txt").string() + "  (default)\n"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("4   sim:" + (Folder / "short.txt").string() + "\n"), std::string::npos) << run.Out;

    const TRun none = Run("ports", false);
    EXPECT_NE(none.Out.find("No configured ports"), std::string::npos) << none.Out;
    EXPECT_EQ(Run("--port 2 ports").Exit, 2);
}

TEST_F(SensorBusTmexctl, HelpNamesTheCommands)
{
    const TRun run = Run("--help", false);
    EXPECT_EQ(run.Exit, 0);
    EXPECT_NE(run.Out.find("tmexctl [--port PORT] COMMAND"), std::string::npos);
    EXPECT_NE(run.Out.find("read [ROMID...]"), std::string::npos);
}

} // namespace

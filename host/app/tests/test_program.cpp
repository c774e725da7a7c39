// The program zulkernel as a user starts it: headless until SIGTERM or SIGINT, with its window,
// on a damaged database, twice on one data folder, and with the real plug-ins when they exist.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "HostTestSupport.h"

extern char** environ;

namespace zulhost::test {
namespace {

static std::string program() { return HOST_ZULKERNEL; }

class Process {
public:
    // Starts zulkernel with `args`; `unset` names environment variables it does not get.
    Process(const std::vector<std::string>& args, const std::string& output, const std::vector<std::string>& unset = {},
            const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            bool drop = false;
            for (auto& u : unset)
                if (kv.rfind(u + "=", 0) == 0) drop = true;
            if (!drop) env.push_back(kv);
        }
        for (auto& e : extra) env.push_back(e);
        std::string p = program();
        std::vector<char*> argv{p.data()};
        std::vector<std::string> a = args;
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (posix_spawn(&pid_, p.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    void signal(int s) { ::kill(pid_, s); }
    // The exit code, or -1 when it did not end in time (a generous bound: proves "no hang").
    int wait(int seconds = 60)
    {
        if (pid_ <= 0) return -1;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

static bool waitForText(const std::string& file, const std::string& text, int seconds = 60)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (readFile(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

static size_t position(const std::string& text, const std::string& part)
{
    size_t p = text.find(part);
    return p == std::string::npos ? SIZE_MAX : p;
}

static size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

static int runToEnd(const std::vector<std::string>& args, const std::string& output)
{
    Process p(args, output);
    return p.wait();
}

// A display that cannot be reached ends the host with a word about --headless, not an abort.
TEST(HostProgram, UnreachableDisplayNamesHeadless)
{
    TempFolder folder;
    const std::string out = folder.file("output.txt");
    Process host({"--data", folder.path(), "--plugins", testPluginFolder()}, out,
                 {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}, {"DISPLAY=:64999"});
    ASSERT_TRUE(host.started());
    EXPECT_EQ(host.wait(), 1) << readFile(out);
    const std::string text = readFile(out);
    EXPECT_NE(text.find("zulkernel: cannot open the window: no display can be reached at :64999; run "
                        "\"zulkernel --headless\""),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Reinstalling"), std::string::npos) << text;
    // Ours first; Qt's lines of the attempt after it.
    EXPECT_EQ(text.find("zulkernel: cannot open the window"), 0u) << text;
}

TEST(HostProgram, HeadlessRunStopsCleanlyOnSignal)
{
    for (int sig : {SIGTERM, SIGINT}) {
        TempFolder folder;
        const std::string out = folder.file("output.txt");
        const std::vector<std::string> common = {"--data", folder.path(), "--plugins", testPluginFolder()};
        auto with = [&](std::vector<std::string> words) {
            words.insert(words.end(), common.begin(), common.end());
            return words;
        };
        ASSERT_EQ(runToEnd(with({"add", "TestIO", "Port"}), out), 0) << readFile(out);
        ASSERT_EQ(runToEnd(with({"add", "TestDevice", "Kitchen", "--parent", "1"}), out), 0) << readFile(out);

        Process host(with({"--headless"}), out);
        ASSERT_TRUE(host.started());
        ASSERT_TRUE(waitForText(folder.file("zulkernel.log"), "running headless")) << readFile(out);
        host.signal(sig);
        EXPECT_EQ(host.wait(), 0) << readFile(out);

        const std::string log = readFile(folder.file("zulkernel.log"));
        const std::string err = readFile(out);
        for (size_t from = 0, to; (to = log.find('\n', from)) != std::string::npos; from = to + 1)
            EXPECT_NE(err.find(log.substr(from, to - from + 1)), std::string::npos) << "standard error has every log line";
        EXPECT_LT(position(log, "INFO  [TestIO] Register"), position(log, "INFO  [TestIO #1] Interface Create"));
        EXPECT_LT(position(log, "[TestIO #1] Interface Create"), position(log, "[TestDevice #2] Interface Create"));
        EXPECT_LT(position(log, "[TestDevice #2] Interface Destroy"), position(log, "[TestIO #1] Interface Destroy"));
        EXPECT_LT(position(log, "[TestIO #1] Interface Destroy"), position(log, "INFO  [TestIO] Unregister"));
        EXPECT_NE(position(log, "INFO  [Kernel] stopped"), SIZE_MAX);
        // Both instances saved their settings on the way out.
        ASSERT_EQ(runToEnd(with({"get", "2", "Saved"}), out), 0);
        EXPECT_EQ(readFile(out), "1\n") << "signal " << sig;
    }
}

// The store holds the MQTT password: its files are the owner's only, whatever folder they are
// made in, and a folder or password file that others can read is named once.
TEST(HostProgram, FilesOfAFirstStartAreTheOwnersOnly)
{
    TempFolder folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const std::string out = folder.file("output.txt");
    const std::string passwordFile = folder.file("password");
    writeFile(passwordFile, "secret\n");
    ASSERT_EQ(::chmod(passwordFile.c_str(), 0644), 0);
    const std::vector<std::string> common = {"--data", folder.path(), "--plugins", testPluginFolder()};
    auto with = [&](std::vector<std::string> words) {
        words.insert(words.end(), common.begin(), common.end());
        return words;
    };
    ASSERT_EQ(runToEnd(with({"mqtt", "127.0.0.1:1", "--user", "u", "--password-file", passwordFile}), out), 0)
        << readFile(out);
    EXPECT_NE(readFile(out).find("warning: the password file " + passwordFile + " can be read by other users (mode 0644)"),
              std::string::npos)
        << readFile(out);

    Process host(with({"--headless"}), out);
    ASSERT_TRUE(host.started());
    const std::string logFile = folder.file("zulkernel.log");
    ASSERT_TRUE(waitForText(logFile, "running headless")) << readFile(out);
    ASSERT_TRUE(waitForText(logFile, "the MQTT password file")) << readFile(logFile);
    for (const char* name : {"zulkernel.db", "zulkernel.db-wal", "zulkernel.db-shm", "zulkernel.log", "zulkernel.lock"}) {
        struct stat st{};
        ASSERT_EQ(::stat(folder.file(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(), 0) << readFile(out);
    const std::string log = readFile(logFile);
    EXPECT_EQ(count(log, "the data folder " + folder.path() + " can be read by other users (mode 0755)"), 1u) << log;
    EXPECT_EQ(count(log, "the MQTT password file " + passwordFile + " can be read by other users"), 1u) << log;
}

TEST(HostProgram, KilledHostLeavesAStoreTheNextStartAccepts)
{
    TempFolder folder;
    const std::string out = folder.file("output.txt");
    const std::vector<std::string> at = {"--data", folder.path(), "--plugins", testPluginFolder()};
    auto with = [&](std::vector<std::string> words) {
        words.insert(words.end(), at.begin(), at.end());
        return words;
    };
    ASSERT_EQ(runToEnd(with({"add", "TestIO", "Port"}), out), 0);
    ASSERT_EQ(runToEnd(with({"add-variable", "Kitchen.Temp", "float"}), out), 0);
    {
        Process host(with({"--headless"}), out);
        ASSERT_TRUE(waitForText(folder.file("zulkernel.log"), "running headless")) << readFile(out);
        host.signal(SIGKILL);
        EXPECT_EQ(host.wait(), 128 + SIGKILL);
    }
    // Nothing was saved at the kill, but nothing committed before it is lost, and neither the
    // database nor the lock stands in the way of the next start.
    ASSERT_EQ(runToEnd(with({"instances"}), out), 0) << readFile(out);
    EXPECT_NE(readFile(out).find("Port"), std::string::npos);
    Process again(with({"--headless"}), out);
    ASSERT_TRUE(waitForText(out, "running headless")) << readFile(out);
    again.signal(SIGTERM);
    EXPECT_EQ(again.wait(), 0) << readFile(out);
    ASSERT_EQ(runToEnd(with({"variables"}), out), 0);
    EXPECT_NE(readFile(out).find("Kitchen.Temp"), std::string::npos);
}

TEST(HostProgram, WithoutADisplayItRunsHeadlessByItself)
{
    TempFolder folder;
    const std::string out = folder.file("output.txt");
    Process host({"--data", folder.path(), "--plugins", testPluginFolder()}, out,
                 {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    ASSERT_TRUE(waitForText(folder.file("zulkernel.log"), "running headless")) << readFile(out);
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(), 0) << readFile(out);
}

// Run by systemd, standard error is the journal (JOURNAL_STREAM names it): the journal keeps
// the log, and no log file grows beside it.
TEST(HostProgram, UnderTheJournalItWritesNoLogFile)
{
    TempFolder folder;
    const std::string out = folder.file("output.txt");
    { std::ofstream touch(out); }
    struct stat st{};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    Process host({"--headless", "--data", folder.path(), "--plugins", testPluginFolder()}, out, {"JOURNAL_STREAM"},
                 {"JOURNAL_STREAM=" + stream});
    ASSERT_TRUE(waitForText(out, "running headless")) << readFile(out);
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(), 0) << readFile(out);
    EXPECT_FALSE(std::filesystem::exists(folder.file("zulkernel.log")));
}

TEST(HostProgram, WindowRunSavesAPictureAndEnds)
{
    TempFolder folder;
    const std::string out = folder.file("output.txt");
    const std::string png = folder.file("window.png");
    ASSERT_EQ(runToEnd({"add", "TestIO", "Port", "--data", folder.path(), "--plugins", testPluginFolder()}, out), 0);
    // As a service user or over ssh: no XDG_RUNTIME_DIR, and no word of Qt about it.
    Process host({"--data", folder.path(), "--plugins", testPluginFolder(), "--screenshot", png}, out,
                 {"XDG_RUNTIME_DIR"}, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(host.wait(), 0) << readFile(out);
    EXPECT_TRUE(std::filesystem::exists(png));
    EXPECT_EQ(readFile(out).find("XDG_RUNTIME_DIR"), std::string::npos) << readFile(out);
    EXPECT_NE(readFile(out).find("[TestIO #1] Interface Destroy"), std::string::npos);
}

// The demo in its window after its first round, as a picture (an interval unit of half a second).
TEST(HostProgram, PictureOfTheDemoAfterItsFirstRound)
{
    TempFolder folder;
    const std::string out = folder.file("output.txt");
    std::filesystem::create_directories(HOST_SCREENSHOT_DIR);
    const std::string png = std::string(HOST_SCREENSHOT_DIR) + "/demo-main-window.png";
    std::filesystem::remove(png);
    Process host({"--demo", "--data", folder.path(), "--screenshot", png}, out, {"ZUL_INTERVAL_UNIT_MS"},
                 {"QT_QPA_PLATFORM=offscreen", "ZUL_INTERVAL_UNIT_MS=500"});
    EXPECT_EQ(host.wait(), 0) << readFile(out);
    EXPECT_TRUE(std::filesystem::exists(png));
    // The readings are logged, and so in the window's log pane too.
    EXPECT_NE(readFile(out).find("[Variables] Demo.LivingRoom = 21.5"), std::string::npos) << readFile(out);
}

TEST(HostProgram, DamagedDatabaseEndsWithAClearErrorAndIsKept)
{
    TempFolder folder;
    const std::string out = folder.file("output.txt");
    const std::string db = folder.file("zulkernel.db");
    writeFile(db, "this is my shopping list, not a database");
    Process host({"--headless", "--data", folder.path(), "--plugins", testPluginFolder()}, out);
    EXPECT_EQ(host.wait(), 1);
    EXPECT_NE(readFile(out).find("zulkernel: \"" + db + "\" is not a zulkernel database"), std::string::npos)
        << readFile(out);
    EXPECT_EQ(readFile(db), "this is my shopping list, not a database");
}

TEST(HostProgram, TheStartChecksTheWholeStore)
{
    TempFolder folder;
    const std::string out = folder.file("output.txt");
    const std::string db = folder.file("zulkernel.db");
    makeStoreDamagedInside(db);
    const std::string before = readFile(db);
    Process host({"--headless", "--data", folder.path(), "--plugins", testPluginFolder()}, out);
    EXPECT_EQ(host.wait(), 1);
    EXPECT_NE(readFile(out).find("zulkernel: the database \"" + db + "\" is damaged ("), std::string::npos)
        << readFile(out);
    EXPECT_EQ(readFile(db), before);
}

TEST(HostProgram, SecondHostOnTheSameDataFolderIsRefused)
{
    TempFolder folder;
    const std::string out = folder.file("output.txt");
    const std::string out2 = folder.file("output2.txt");
    Process first({"--headless", "--data", folder.path(), "--plugins", testPluginFolder()}, out);
    ASSERT_TRUE(waitForText(folder.file("zulkernel.log"), "running headless")) << readFile(out);
    Process second({"--headless", "--data", folder.path(), "--plugins", testPluginFolder()}, out2);
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(readFile(out2).find("another zulkernel is running on the data folder"), std::string::npos) << readFile(out2);
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0);
}

TEST(HostProgram, HelpExplainsTheCommands)
{
    TempFolder folder;
    const std::string out = folder.file("output.txt");
    for (const char* help : {"--help", "help"}) {
        ASSERT_EQ(runToEnd({help}, out), 0);
        const std::string text = readFile(out);
        for (const char* part : {"--headless", "--data DIR", "--plugins DIR", "add MODULE NAME [--parent ID]",
                                 "add-variable IDENT TYPE", "set ID KEY VALUE", "~/.local/share/zulkernel"})
            EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(runToEnd({"--nonsense"}, out), 2);
    EXPECT_NE(readFile(out).find("unknown option --nonsense"), std::string::npos);
}

// The plug-ins of the framework work, when they have been built: both register, headless and
// with the window.
TEST(HostProgram, LoadsTheRealPlugins)
{
    const std::string plugins = HOST_PLUGIN_DIR;
    if (!std::filesystem::exists(plugins + "/BusGate.so") || !std::filesystem::exists(plugins + "/SensorNode.so"))
        GTEST_SKIP() << "BusGate.so and SensorNode.so are not built in " << plugins;
    for (bool headless : {true, false}) {
        TempFolder folder;
        const std::string out = folder.file("output.txt");
        ASSERT_EQ(runToEnd({"add", "TMEX", "Port", "--data", folder.path(), "--plugins", plugins}, out), 0) << readFile(out);
        ASSERT_EQ(runToEnd({"add", "OneWire", "Kitchen", "--parent", "1", "--data", folder.path(), "--plugins", plugins}, out), 0)
            << readFile(out);
        std::vector<std::string> args = {"--data", folder.path(), "--plugins", plugins};
        if (headless) args.push_back("--headless");
        Process host(args, out, {}, {"QT_QPA_PLATFORM=offscreen", "TMEX_PORTS=/nonexistent"});
        ASSERT_TRUE(waitForText(folder.file("zulkernel.log"), "[OneWire #2] Interface Create")) << readFile(out);
        host.signal(SIGTERM);
        EXPECT_EQ(host.wait(), 0) << readFile(out);
        const std::string log = readFile(folder.file("zulkernel.log"));
        EXPECT_NE(log.find("INFO  [TMEX] Register"), std::string::npos) << log;
        EXPECT_NE(log.find("INFO  [OneWire] Register"), std::string::npos) << log;
        EXPECT_NE(log.find("[TMEX #1] Interface Create"), std::string::npos) << log;
        EXPECT_NE(log.find("INFO  [OneWire] Unregister"), std::string::npos) << log;
    }
}

// From a bus to readings in one step: adopt makes a sensor and a float variable for each readable
// device of a bus that no instance stands for yet (the bus file's names where it gives them), and
// a host started on them has every value within seconds, since adopt sets ReadAtStart.
TEST(HostProgram, AdoptTakesEveryReadableDeviceOfTheBus)
{
    const std::string plugins = HOST_PLUGIN_DIR;
    if (!std::filesystem::exists(plugins + "/BusGate.so") || !std::filesystem::exists(plugins + "/SensorNode.so"))
        GTEST_SKIP() << "BusGate.so and SensorNode.so are not built in " << plugins;
    TempFolder folder;
    const std::string data = folder.file("data");
    writeFile(folder.file("house.txt"), "device 28 0000045A1B2C temperature=21.5   # living room\n"
                                        "device 28 000004B7E9D1 temperature=19.0625\n"
                                        "device 10 000801B2C3D4 temperature=-4.5   # outside, north wall\n"
                                        "device 22 00000A3C61E8 temperature=12.75  # cellar\n"
                                        "device 3B 00000C0FFEE1 temperature=100.25 # oven\n"
                                        "device 01 00000F00BA11                    # door\n"
                                        "device 28 000004C0FFEE temperature=20     # cellar\n");
    writeFile(folder.file("garage.txt"), "device 28 0000001A2B3C temperature=8.5 # garage\n");
    writeFile(folder.file("ports.conf"), "default = 1\nport 1 = sim:house.txt\nport 2 = sim:garage.txt\n");
    const std::vector<std::string> env = {"TMEX_PORTS=" + folder.file("ports.conf"), "QT_QPA_PLATFORM=offscreen"};
    const std::string out = folder.file("output.txt");
    auto zulkernel = [&](std::vector<std::string> words) {
        words.insert(words.end(), {"--data", data, "--plugins", plugins});
        Process p(words, out, {"ZUL_TMEX_LIBRARY"}, env);
        const int code = p.wait();
        return std::make_pair(code, readFile(out));
    };

    auto [dryCode, dry] = zulkernel({"adopt", "--dry-run"});
    ASSERT_EQ(dryCode, 0) << dry;
    EXPECT_EQ(count(dry, "would make sensor"), 6u) << dry;
    EXPECT_NE(dry.find("would make arbiter \"Default bus\" for the default port"), std::string::npos) << dry;
    EXPECT_FALSE(std::filesystem::exists(data + "/zulkernel.db")) << "a dry run stores nothing";

    auto [code, made] = zulkernel({"adopt", "--interval", "10"});
    ASSERT_EQ(code, 0) << made;
    EXPECT_EQ(count(made, "made sensor"), 6u) << made;
    for (const char* part : {"made arbiter 1 \"Default bus\" for the default port",
                             "\"Living room\" (28-0000045a1b2c, DS18B20) with the variable OneWire.LivingRoom",
                             "\"DS18B20 28-000004b7e9d1\" (28-000004b7e9d1, DS18B20) with the variable OneWire.28-000004b7e9d1",
                             "with the variable OneWire.OutsideNorthWall", "with the variable OneWire.Oven",
                             // Two of one name, in search order: the second gets its ROM id's variable.
                             "\"Cellar\" (28-000004c0ffee, DS18B20) with the variable OneWire.Cellar\n",
                             "\"Cellar\" (22-00000a3c61e8, DS1822) with the variable OneWire.22-00000a3c61e8\n",
                             "left 01-00000f00ba11 (DS2401) alone: OneWire reads no device of its family"})
        EXPECT_NE(made.find(part), std::string::npos) << part << "\n" << made;
    EXPECT_EQ(zulkernel({"get", "2", "Interval"}).second, "10\n");
    EXPECT_EQ(zulkernel({"get", "2", "ReadAtStart"}).second, "1\n");

    auto [againCode, again] = zulkernel({"adopt"});
    EXPECT_EQ(againCode, 0) << again;
    EXPECT_EQ(count(again, "made sensor"), 0u) << again;
    EXPECT_NE(again.find("no new sensor on the bus"), std::string::npos) << again;

    // A port no arbiter has gets one; a port the driver does not have is refused.
    auto [garageCode, garage] = zulkernel({"adopt", "--port", "2", "--prefix", "Garage"});
    EXPECT_EQ(garageCode, 0) << garage;
    EXPECT_NE(garage.find("made arbiter 8 \"Bus 2\" for port 2"), std::string::npos) << garage;
    EXPECT_NE(garage.find("made sensor 9 \"Garage\" (28-0000001a2b3c, DS18B20) with the variable Garage.Garage"),
              std::string::npos) << garage;
    auto [missingCode, missing] = zulkernel({"adopt", "--port", "9"});
    EXPECT_EQ(missingCode, 1) << missing;
    EXPECT_NE(missing.find("port 9 is not configured in "), std::string::npos) << missing;

    // The host reads each sensor at its start, not one interval (10 min) later.
    {
        Process host({"--headless", "--data", data, "--plugins", plugins}, folder.file("host.txt"), {"ZUL_TMEX_LIBRARY"}, env);
        ASSERT_TRUE(host.started());
        const auto start = std::chrono::steady_clock::now();
        std::string variables;
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            variables = zulkernel({"variables"}).second;
            if (count(variables, "never set") == 0 && count(variables, "°C") == 7) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_EQ(count(variables, "never set"), 0u) << variables << readFile(folder.file("host.txt"));
        EXPECT_NE(variables.find("OneWire.LivingRoom        float     21.5 °C"), std::string::npos) << variables;
        // The running host has the bus: not even a dry run searches it meanwhile.
        auto [busyCode, busy] = zulkernel({"adopt", "--dry-run"});
        EXPECT_EQ(busyCode, 1);
        EXPECT_NE(busy.find("a zulkernel host is running on the data folder"), std::string::npos) << busy;
        host.signal(SIGTERM);
        EXPECT_EQ(host.wait(), 0);
    }
}

// What the real plug-ins cannot use, `set` refuses with exit 1 and stores nothing; a sensor is
// added only below an arbiter.
TEST(HostProgram, SetRefusesWhatTheRealPluginsCannotUse)
{
    const std::string plugins = HOST_PLUGIN_DIR;
    if (!std::filesystem::exists(plugins + "/BusGate.so") || !std::filesystem::exists(plugins + "/SensorNode.so"))
        GTEST_SKIP() << "BusGate.so and SensorNode.so are not built in " << plugins;
    TempFolder folder;
    writeFile(folder.file("house.txt"), "device 28 0000045A1B2C temperature=21.5\n");
    writeFile(folder.file("ports.conf"), "default = 1\nport 1 = sim:house.txt\nport 2 = sim:house.txt\n");
    const std::vector<std::string> env = {"TMEX_PORTS=" + folder.file("ports.conf")};
    const std::string out = folder.file("output.txt");
    auto zulkernel = [&](std::vector<std::string> words) {
        words.insert(words.end(), {"--data", folder.file("data"), "--plugins", plugins});
        Process p(words, out, {"ZUL_TMEX_LIBRARY"}, env);
        const int code = p.wait();
        return std::make_pair(code, readFile(out));
    };
    ASSERT_EQ(zulkernel({"add", "TMEX", "Port"}).first, 0);
    auto loose = zulkernel({"add", "OneWire", "Kitchen"});
    EXPECT_EQ(loose.first, 1);
    EXPECT_NE(loose.second.find("a OneWire instance works only below a parent; give --parent with one of the TMEX instances 1 (Port)"),
              std::string::npos) << loose.second;
    ASSERT_EQ(zulkernel({"add", "OneWire", "Kitchen", "--parent", "1"}).first, 0);
    ASSERT_EQ(zulkernel({"add-variable", "Kitchen.Temp", "float"}).first, 0);
    const struct {
        const char* id;
        const char* key;
        const char* value;
        int code;
        const char* message;
    } cases[] = {
        {"1", "Port", "2", 0, ""},
        {"1", "Port", "sim:house.txt", 0, ""},
        {"1", "Port", "", 0, ""},
        {"1", "Port", "16", 1, "TMEX cannot use Port 16: port 16 is not configured in "},
        {"1", "Port", "usb", 1, "bad port 'usb'"},
        {"1", "BulkConversion", "1", 0, ""},
        {"1", "BulkConversion", "2", 1, "cannot use BulkConversion 2"},
        {"2", "DeviceID", "28-0000045a1b2c", 0, ""},
        {"2", "DeviceID", "12345", 1, "cannot use DeviceID 12345"},
        {"2", "DeviceFamily", "0x01", 1, "cannot use DeviceFamily 0x01"},
        {"2", "Interval", "-1", 1, "cannot use Interval -1: it takes 0 to 32000"},
        {"2", "Variable1", "Kitchen.Tmp", 1, "there is no variable \"Kitchen.Tmp\""},
        {"2", "Resolution", "13", 1, "cannot use Resolution 13"},
        {"2", "ReadAtStart", "2", 1, "cannot use ReadAtStart 2"},
        {"2", "ReadAtStart", "1", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        const std::string before = zulkernel({"get", c.id, c.key}).second;
        auto [code, text] = zulkernel({"set", c.id, c.key, c.value});
        EXPECT_EQ(code, c.code) << text;
        if (*c.message) {
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        }
        if (c.code) {
            EXPECT_EQ(zulkernel({"get", c.id, c.key}).second, before) << "nothing stored";
        }
    }
}

} // namespace
} // namespace zulhost::test

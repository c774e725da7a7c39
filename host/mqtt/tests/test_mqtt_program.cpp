// The demo as a user runs it with a broker configured: zulkernel --demo publishes the readings of
// the simulated bus, and when the host dies the broker tells the subscribers through its last will.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

#include "HostCli.h"
#include "HostOptions.h"
#include "HostTestSupport.h"
#include "MqttTestBroker.h"

extern char** environ;

namespace zulhost::test {
namespace {

using namespace std::chrono_literals;

TEST(MqttProgram, TheDemoPublishesItsReadingsAndAKilledHostGoesOffline)
{
    TempFolder folder;
    const std::string data = folder.file("demo");
    std::filesystem::create_directory(folder.file("broker"));
    MqttTestBroker broker(folder.file("broker"));
    ASSERT_TRUE(broker.running());
    {
        std::vector<std::string> args = {"zulkernel", "--data", data, "mqtt", "127.0.0.1:" + std::to_string(broker.port()),
                                         "--prefix", "demohost"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        std::string error;
        auto o = parseOptions(int(argv.size()), argv.data(), error);
        ASSERT_TRUE(o) << error;
        resolveFolders(*o);
        std::ostringstream out, err;
        ASSERT_EQ(runCommand(*o, out, err), 0) << err.str();
    }
    MqttTestSubscriber sub(broker.port());
    ASSERT_TRUE(sub.connected());

    std::string program = HOST_ZULKERNEL;
    std::vector<std::string> args = {program, "--demo", "--headless", "--data", data};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = folder.file("zulkernel.out");
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    struct Reaper {
        pid_t pid;
        ~Reaper() { reap(); }
        void reap()
        {
            if (pid <= 0) return; // never kill(-1, ...): that is every process
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = 0;
        }
    } reaper{pid};

    EXPECT_TRUE(sub.waitFor("demohost/availability", "online", 30s)) << readFile(output);
    EXPECT_TRUE(sub.waitFor("homeassistant/sensor/demohost/840000045A1B2C28_temperature/config",
                            [](const std::string& p) { return p.find("\"name\":\"Demo.LivingRoom\"") != std::string::npos; }));
    // The sensors are read once a minute on the demo bus.
    EXPECT_TRUE(sub.waitFor("demohost/variables/Demo.LivingRoom", "21.5", 120s)) << readFile(output);
    EXPECT_TRUE(sub.waitFor("demohost/variables/Demo.OutsideNorthWall", "-4.5", 30s));

    const size_t mark = sub.count();
    reaper.reap();
    EXPECT_TRUE(sub.waitFor("demohost/availability", "offline", 60s, mark));
}

} // namespace
} // namespace zulhost::test

#include "adapters.h"
#include "driver/PortConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tmex {
namespace {

TEST(TmexPortConfig, ParsesPortsAndDefault)
{
    std::string error;
    auto config = parsePortConfig(R"(# my ports
default = 2

port 1 = sim:/opt/buses/bench.txt
  port 2=sim:buses/house.txt
port 15 = ds2480b:/dev/ttyUSB0
)",
                                  "/home/me/.config/tmex/ports.conf", "/home/me/.config/tmex",
                                  adapterTable(), error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->defaultPort, 2);
    ASSERT_EQ(config->ports.size(), 3u);
    EXPECT_EQ(config->ports.at(1).text(), "sim:/opt/buses/bench.txt");
    EXPECT_EQ(config->ports.at(2).text(), "sim:/home/me/.config/tmex/buses/house.txt");
    EXPECT_EQ(config->ports.at(15).kind->name, "ds2480b");
    EXPECT_EQ(config->ports.at(1).kind->portType, 1);
    EXPECT_EQ(config->ports.at(15).kind->portType, 5);

    auto empty = parsePortConfig("# nothing yet\n", "p.conf", "/", adapterTable(), error);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->defaultPort, 0);
}

// "#" after white space starts a comment, as in bus description files; inside a word or in
// double quotes it is part of the path.
TEST(TmexPortConfig, CommentsAfterWhiteSpaceAndQuotedPaths)
{
    const struct {
        const char* line;
        const char* port;
    } cases[] = {
        {"port 1 = sim:buses/house.txt   # relative to this file's folder", "sim:/etc/tmex/buses/house.txt"},
        {"port 1 = ds2480b:/dev/ttyUSB0\t# the USB adapter", "ds2480b:/dev/ttyUSB0"},
        {"port 1 = sim:/srv/bus#2.txt", "sim:/srv/bus#2.txt"},
        {"port 1 = ds2480b:/dev/ttyUSB0?baud=115200", "ds2480b:/dev/ttyUSB0?baud=115200"},
        {"port 1 = sim:/srv/what?.txt", "sim:/srv/what?.txt"}, // a kind without options: part of the path
        {"port 1 = sim:\"/srv/hall #2.txt\"  # quoted", "sim:/srv/hall #2.txt"},
        {"port 1 = sim:\"/srv/hall #2.txt\"", "sim:/srv/hall #2.txt"},
        {"  # an indented comment\nport 1 = sim:a.txt", "sim:/etc/tmex/a.txt"},
    };
    for (const auto& c : cases) {
        std::string error;
        const std::string text = std::string(c.line) + "\ndefault = 1 # the only port\n";
        auto config = parsePortConfig(text, "p.conf", "/etc/tmex", adapterTable(), error);
        ASSERT_TRUE(config) << c.line << ": " << error;
        EXPECT_EQ(config->defaultPort, 1);
        EXPECT_EQ(config->ports.at(1).text(), c.port) << c.line;
    }
}

TEST(TmexPortConfig, ErrorsNameFileAndLine)
{
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"default = 1\nport 1 = sim:a.txt\nport 1 = sim:b.txt\n", "p.conf:3: port 1 is defined twice (first on line 2)"},
        {"port 16 = sim:a.txt\n", "p.conf:1: bad port number '16' (1 to 15)"},
        {"port 0 = sim:a.txt\n", "p.conf:1: bad port number '0' (1 to 15)"},
        {"port x = sim:a.txt\n", "p.conf:1: bad port number 'x' (1 to 15)"},
        {"port 1 = usb:/dev/x\n", "p.conf:1: unknown port kind 'usb' (sim, ds2480b or w1)"},
        {"port 1 = sim:\n", "p.conf:1: port 'sim:' names no bus description file"},
        {"port 1 = ds2480b:/dev/ttyUSB0?speed=fast\n", "p.conf:1: port 'ds2480b:/dev/ttyUSB0?speed=fast': unknown option 'speed' (baud)"},
        {"port 1 = ds2480b:/dev/ttyUSB0?baud\n", "p.conf:1: port 'ds2480b:/dev/ttyUSB0?baud': option 'baud' without a value (baud=VALUE)"},
        {"port 1 = ds2480b:/dev/ttyUSB0?baud=9600&baud=19200\n", "p.conf:1: port 'ds2480b:/dev/ttyUSB0?baud=9600&baud=19200': option 'baud' given twice"},
        {"port 1 = ds2480b:?baud=9600\n", "p.conf:1: port 'ds2480b:?baud=9600' names no serial device"},
        {"port 1 = /dev/ttyUSB0\n", "p.conf:1: bad port '/dev/ttyUSB0' (sim:FILE, ds2480b:DEVICE or w1:MASTER)"},
        {"\n\ndefault = 3\nport 1 = sim:a.txt\n", "p.conf:3: default port 3 has no 'port 3 = ...' line"},
        {"default = 1\ndefault = 1\nport 1 = sim:a.txt\n", "p.conf:2: a second 'default' line (the first is line 1)"},
        {"default = one\n", "p.conf:1: bad default port 'one' (a port number from 1 to 15)"},
        {"speed = fast\n", "p.conf:1: unknown setting 'speed' (default or port N)"},
        {"port 1 sim:a.txt\n", "p.conf:1: expected 'default = N' or 'port N = PORT', found 'port 1 sim:a.txt'"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parsePortConfig(c.text, "p.conf", "/etc", adapterTable(), error)) << c.text;
        EXPECT_EQ(error, c.message);
    }
}

TEST(TmexPortConfig, LocationFromTheEnvironment)
{
    ::setenv("HOME", "/home/me", 1);
    ::unsetenv("TMEX_PORTS");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(portConfigLocation().file, "/home/me/.config/tmex/ports.conf");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(portConfigLocation().file, "/home/me/.config/tmex/ports.conf");
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(portConfigLocation().file, "/cfg/tmex/ports.conf");
    EXPECT_FALSE(portConfigLocation().explicitFile);
    ::setenv("TMEX_PORTS", "/tmp/test-ports.conf", 1);
    EXPECT_EQ(portConfigLocation().file, "/tmp/test-ports.conf");
    EXPECT_TRUE(portConfigLocation().explicitFile);
    ::setenv("TMEX_PORTS", "", 1);
    EXPECT_EQ(portConfigLocation().file, "/cfg/tmex/ports.conf");
}

} // namespace
} // namespace tmex

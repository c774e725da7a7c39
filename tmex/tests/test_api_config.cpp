// The port configuration as TMReadDefaultPort, TMExtendedStartSession and TMExtAddPort see it.
#include "ApiTestSupport.h"

namespace tmex::apitest {
namespace {

using TmexApiConfig = TmexApiTest;

TEST_F(TmexApiConfig, NoConfigurationFileMeansNoDefaultPort)
{
    int16_t port = -1, type = -1;
    EXPECT_EQ(TMReadDefaultPort(&port, &type), 0);
    EXPECT_EQ(std::string(TMExtLastError()),
              "no default port: no port configuration file " + (dir / "xdg/tmex/ports.conf").string());
    EXPECT_EQ(TMExtendedStartSession(1, TMEXT_PORT_TYPE_SIM, nullptr), 0);

    write("xdg/tmex/ports.conf", "# only ports\nport 3 = ds2480b:/dev/ttyUSB0\n");
    EXPECT_EQ(TMReadDefaultPort(&port, &type), 0) << "no 'default' line";
}

TEST_F(TmexApiConfig, UserFileAndTmexPortsOverride)
{
    // The user's file; the bus file lies beside it and is named relative to it.
    write("xdg/tmex/house.txt", "device 28 0000045A1B2C\n");
    write("xdg/tmex/ports.conf", "default = 4\nport 4 = sim:house.txt\nport 5 = ds2480b:/dev/ttyUSB0\n");
    int16_t port = 0, type = 0;
    ASSERT_EQ(TMReadDefaultPort(&port, &type), 1) << TMExtLastError();
    EXPECT_EQ(port, 4);
    EXPECT_EQ(type, TMEXT_PORT_TYPE_SIM);
    int32_t session = start(4);
    EXPECT_EQ(listDevices(session).size(), 1u);
    TMEndSession(session);

    // TMEX_PORTS wins over the user's file entirely.
    ::setenv("TMEX_PORTS", write("other/ports.conf", "default = 2\nport 2 = ds2480b:/dev/ttyS0\n").c_str(), 1);
    ASSERT_EQ(TMReadDefaultPort(&port, &type), 1) << TMExtLastError();
    EXPECT_EQ(port, 2);
    EXPECT_EQ(type, TMEXT_PORT_TYPE_DS2480B);
    EXPECT_EQ(TMExtendedStartSession(4, 0, nullptr), 0);
    EXPECT_NE(std::string(TMExtLastError()).find("port 4 is not configured"), std::string::npos)
        << TMExtLastError();

    // A TMEX_PORTS that names a missing file is an error, not "no default".
    ::setenv("TMEX_PORTS", (dir / "missing.conf").c_str(), 1);
    EXPECT_LT(TMReadDefaultPort(&port, &type), 0);
    EXPECT_EQ(std::string(TMExtLastError()),
              (dir / "missing.conf").string() + " (named by TMEX_PORTS): No such file or directory");
}

TEST_F(TmexApiConfig, ErrorsGiveANegativeResultWithFileAndLine)
{
    write("bus.txt", "device 28 0000045A1B2C\n");
    fs::path conf = write("ports.conf", "default = 1\nport 1 = sim:bus.txt\nport 1 = sim:bus.txt\n");
    ::setenv("TMEX_PORTS", conf.c_str(), 1);
    std::string expected = conf.string() + ":3: port 1 is defined twice (first on line 2)";

    EXPECT_EQ(TMExtReloadConfiguration(), 0);
    EXPECT_EQ(std::string(TMExtLastError()), expected);
    int16_t port = 0, type = 0;
    EXPECT_EQ(TMReadDefaultPort(&port, &type), TMEXT_ERR_CONFIGURATION);
    EXPECT_EQ(std::string(TMExtLastError()), expected);
    // Nothing of a broken file is used, not even its good lines.
    EXPECT_EQ(TMExtendedStartSession(1, TMEXT_PORT_TYPE_SIM, nullptr), 0);
    EXPECT_NE(std::string(TMExtLastError()).find(expected), std::string::npos) << TMExtLastError();
}

TEST_F(TmexApiConfig, ChangedFileIsReadAgain)
{
    write("bus.txt", "device 28 0000045A1B2C temperature=21.5\n");
    usePorts("default = 1\nport 1 = sim:bus.txt\n");
    int16_t port = 0, type = 0;
    ASSERT_EQ(TMReadDefaultPort(&port, &type), 1);
    EXPECT_EQ(port, 1);

    // An unchanged port keeps its bus (and what was set on it) across the re-read.
    ASSERT_EQ(TMExtSimSet(1, "28 0000045A1B2C", "present", "no"), 1) << TMExtLastError();
    write("ports.conf", "default = 7\nport 1 = sim:bus.txt\nport 7 = sim:bus.txt\n");
    ASSERT_EQ(TMReadDefaultPort(&port, &type), 1);
    EXPECT_EQ(port, 7);
    int32_t session = start(1);
    EXPECT_TRUE(listDevices(session).empty()) << "the absent device stayed absent";
    EXPECT_EQ(TMExtendedStartSession(7, 0, nullptr), 0) << "ports 1 and 7 name the same bus";
    TMEndSession(session);

    // TMExtReloadConfiguration forgets the buses: the file's state again.
    ASSERT_EQ(TMExtReloadConfiguration(), 1);
    session = start(7);
    EXPECT_EQ(listDevices(session).size(), 1u);
    TMEndSession(session);
}

TEST_F(TmexApiConfig, AddPortAndDefaultOverride)
{
    write("bus.txt", "device 28 0000045A1B2C\n");
    usePorts("default = 1\nport 1 = sim:bus.txt\n");
    int16_t port = 0, type = 0;

    // The configuration's own port, by number or written out, keeps its number.
    ASSERT_EQ(TMExtAddPort("1", &port, &type), 1) << TMExtLastError();
    EXPECT_EQ(port, 1);
    EXPECT_EQ(type, TMEXT_PORT_TYPE_SIM);
    ASSERT_EQ(TMExtAddPort(("sim:" + (dir / "bus.txt").string()).c_str(), &port, &type), 1);
    EXPECT_EQ(port, 1);

    // A new port gets a number of its own above the configured range, the same each time.
    write("second.txt", "device 10 000801B2C3D4\ndevice 01 00000F00BA11\n");
    ASSERT_EQ(TMExtAddPort(("sim:" + (dir / "second.txt").string()).c_str(), &port, &type), 1);
    int16_t added = port;
    EXPECT_GT(added, 15);
    ASSERT_EQ(TMExtAddPort(("sim:" + (dir / "." / "second.txt").string()).c_str(), &port, &type), 1);
    EXPECT_EQ(port, added);
    int32_t session = start(added);
    EXPECT_EQ(listDevices(session).size(), 2u);
    TMEndSession(session);

    EXPECT_EQ(TMExtAddPort("2", &port, &type), 0);
    EXPECT_EQ(TMExtAddPort("usb:/dev/x", &port, &type), 0);
    EXPECT_EQ(std::string(TMExtLastError()), "unknown port kind 'usb' (sim, ds2480b or w1)");
    ASSERT_EQ(TMExtAddPort("ds2480b:/dev/ttyUSB7", &port, &type), 1);
    EXPECT_EQ(type, TMEXT_PORT_TYPE_DS2480B);

    // The override answers TMReadDefaultPort until it is cleared with port 0.
    EXPECT_EQ(TMExtSetDefaultPort(added, TMEXT_PORT_TYPE_SIM), 1);
    ASSERT_EQ(TMReadDefaultPort(&port, &type), 1);
    EXPECT_EQ(port, added);
    EXPECT_EQ(TMExtSetDefaultPort(0, 0), 1);
    ASSERT_EQ(TMReadDefaultPort(&port, &type), 1);
    EXPECT_EQ(port, 1);

    // A port type that does not match the port is refused; 0 means "as configured".
    EXPECT_EQ(TMExtendedStartSession(1, TMEXT_PORT_TYPE_DS2480B, nullptr), 0);
    EXPECT_NE(std::string(TMExtLastError()).find("is a sim port of type 1, not type 5"), std::string::npos);
    session = TMExtendedStartSession(1, 0, nullptr);
    EXPECT_GT(session, 0);
    TMEndSession(session);
}

} // namespace
} // namespace tmex::apitest

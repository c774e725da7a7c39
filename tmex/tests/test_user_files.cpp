// Files a user names that are not what they seem: a FIFO without a writer, endless devices, a
// folder, a file that is too large, a file whose read fails. Each loader refuses them at once
// with the file's name; none blocks, grows without bound or takes a failed read for an empty file.
#include "adapters.h"
#include "UserFile.h"
#include "driver/PortConfig.h"
#include "sim/BusDescription.h"
#include "sim/SimClock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace tmex {
namespace {

namespace fs = std::filesystem;

class TmexUserFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "tmex-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
        // Sparse: larger than any limit without using the disk.
        { std::ofstream(dir / "huge"); }
        fs::resize_file(dir / "huge", 64u << 20);
        fs::create_directory(dir / "folder");
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

struct Hostile {
    std::string path;
    std::string why; // the end of the message
};

std::vector<Hostile> hostileFiles(const fs::path& dir)
{
    return {
        {(dir / "fifo").string(), "it is a FIFO"},
        {"/dev/zero", "it is a device"},
        {"/dev/tty", ""}, // a device, or no terminal at all: refused either way
        {(dir / "folder").string(), "it is a folder"},
        {(dir / "huge").string(), "it is larger than"},
        {"/proc/self/mem", "Input/output error"},
        {(dir / "missing").string(), "No such file or directory"},
    };
}

TEST_F(TmexUserFiles, EveryLoaderRefusesWhatIsNoReadableRegularFile)
{
    const std::vector<std::pair<std::string, std::function<bool(const std::string&, std::string&)>>> loaders = {
        {"bus description",
         [](const std::string& path, std::string& error) {
             return loadBusDescription(path, std::make_shared<ManualSimClock>(), error) != nullptr;
         }},
        {"port configuration",
         [](const std::string& path, std::string& error) {
             return loadPortConfig(path, adapterTable(), error).has_value();
         }},
    };
    for (const auto& [what, load] : loaders)
        for (const Hostile& file : hostileFiles(dir)) {
            SCOPED_TRACE(what + " from " + file.path);
            std::string error;
            EXPECT_FALSE(load(file.path, error));
            EXPECT_TRUE(error.rfind(file.path + ": cannot open the " + what + ": ", 0) == 0 ||
                        error.rfind(file.path + ": cannot read the " + what + ": ", 0) == 0)
                << error;
            EXPECT_NE(error.find(file.why), std::string::npos) << error;
        }
}

TEST_F(TmexUserFiles, ReadsUpToTheLimitAndNotOneByteMore)
{
    const std::string path = (dir / "limit").string();
    std::ofstream(path, std::ios::binary) << std::string(1000, 'x');
    std::string error;
    auto exact = zul::readUserFile(path, "test file", 1000, error);
    ASSERT_TRUE(exact) << error;
    EXPECT_EQ(exact->size(), 1000u);
    EXPECT_FALSE(zul::readUserFile(path, "test file", 999, error));
    EXPECT_EQ(error, path + ": cannot read the test file: it is larger than 999 bytes");

    // An empty file is an empty text, not an error.
    std::ofstream(dir / "empty");
    auto empty = zul::readUserFile((dir / "empty").string(), "test file", 10, error);
    ASSERT_TRUE(empty) << error;
    EXPECT_TRUE(empty->empty());
}

TEST_F(TmexUserFiles, SizeIsCheckedWhileReadingNotOnlyFromStat)
{
    // /proc files report size 0 whatever they hold.
    std::string error;
    auto maps = zul::readUserFile("/proc/self/maps", "test file", 1 << 20, error);
    ASSERT_TRUE(maps) << error;
    ASSERT_GT(maps->size(), 16u);
    EXPECT_FALSE(zul::readUserFile("/proc/self/maps", "test file", 16, error));
    EXPECT_NE(error.find("larger than 16 bytes"), std::string::npos) << error;
}

TEST_F(TmexUserFiles, PortConfigurationPortsAreRelativeToItsFolder)
{
    fs::create_directories(dir / "conf");
    std::ofstream(dir / "conf" / "ports.conf") << "default = 1\nport 1 = sim:bus.txt\n";
    std::string error;
    auto config = loadPortConfig(dir / "conf" / "ports.conf", adapterTable(), error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->ports.at(1).text(), "sim:" + (dir / "conf" / "bus.txt").string());
}

} // namespace
} // namespace tmex

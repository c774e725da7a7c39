// The host's log file: capped in size, rotated into numbered old files, oldest dropped.
#include <filesystem>
#include <fstream>

#include "HostLog.h"
#include "HostTestSupport.h"

namespace zulhost::test {
namespace {

std::vector<std::string> linesOf(const std::string& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(HostLogFile, RotatesAtItsCapAndKeepsTheNewestOldFiles)
{
    TempFolder folder;
    const std::string file = folder.file("zulkernel.log");
    {
        std::ofstream(file) << "an earlier run\n"; // counted against the cap
    }
    HostLog log;
    log.setStandardError(false);
    ASSERT_TRUE(log.openFile(file, LogRotation{200, 2}));
    for (int i = 1; i <= 20; ++i) log.info("Test", "entry " + std::to_string(i));
    log.closeFile();

    std::vector<std::string> all;
    for (const std::string& f : {file + ".2", file + ".1", file}) {
        ASSERT_TRUE(std::filesystem::exists(f)) << f;
        EXPECT_LE(std::filesystem::file_size(f), 200u) << f;
        for (auto& l : linesOf(f)) all.push_back(l.substr(l.find("] ") + 2));
    }
    EXPECT_FALSE(std::filesystem::exists(file + ".3"));
    // Oldest to newest across the files, without a gap; what no longer fits is gone.
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "entry 20");
    EXPECT_LT(all.size(), 21u);
    const int first = std::stoi(all.front().substr(6));
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], "entry " + std::to_string(first + int(i)));
}

} // namespace
} // namespace zulhost::test

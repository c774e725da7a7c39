// The host on a disk that fills up while it runs: every reading is still taken (the plug-in told
// it was set), kept in memory, read back and given to the listeners (the window, MQTT, the
// history); the store's failure is logged once per cause with a count; the history and the
// store take everything when space returns. On a small tmpfs in a child process.
#include <algorithm>
#include <filesystem>
#include <limits>
#include <mutex>

#include <sqlite3.h>

#include "History.h"
#include "HistoryWriter.h"
#include "HostTestSupport.h"
#include "Variables.h"

namespace zulhost::test {
namespace {

namespace fs = std::filesystem;

size_t countHaving(const std::vector<std::string>& lines, const std::string& part)
{
    return size_t(std::count_if(lines.begin(), lines.end(), [&](auto& l) { return l.find(part) != std::string::npos; }));
}

TEST(HostDiskFull, ReadingsAreKeptPublishedAndWrittenWhenSpaceReturns)
{
    onSmallDisk(6 << 20, [](const std::string& folder) {
        KernelConfig config = testConfig(folder, true);
        config.logToFile = false;
        HostKernel kernel(config);
        kernel.start();
        std::mutex mutex;
        std::vector<std::string> lines;
        kernel.log().addListener([&](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
        size_t told = 0;
        kernel.variables().listeners().add([&](const VariableChange&) {
            std::lock_guard lock(mutex);
            ++told;
        });
        ZULPtr<IZULVariableManager> service;
        ASSERT_EQ(kernel.kernel()->QueryInterface(IID_IZULVariableManager, service.putVoid()), ZUL_OK);
        constexpr int kSensors = 40, kRounds = 30;
        auto name = [](int i) { return "K.B4T" + std::to_string(i); };
        for (int i = 0; i < kSensors; ++i) ASSERT_EQ(service->CreateVariable(name(i).c_str(), VAR_TYPE_FLOAT), ZUL_OK);
        kernel.historyWriter().flush();

        fillDisk(folder);
        for (int round = 0; round < kRounds; ++round)
            for (int i = 0; i < kSensors; ++i)
                ASSERT_EQ(service->SetVariableFloat(name(i).c_str(), float(round + i) / 4), ZUL_OK) << name(i);
        kernel.historyWriter().flush();

        EXPECT_EQ(told, size_t(kSensors * kRounds));
        for (int i = 0; i < kSensors; ++i) {
            float value = 0;
            ASSERT_EQ(service->GetVariableFloat(name(i).c_str(), &value), ZUL_OK);
            EXPECT_EQ(value, float(kRounds - 1 + i) / 4) << name(i);
        }
        const auto problem = kernel.store().writeProblem();
        ASSERT_TRUE(problem.has_value()) << "the store never failed: the disk was not full";
        EXPECT_NE(problem->find("the disk is full since "), std::string::npos) << *problem;
        {
            std::lock_guard lock(mutex);
            // The store's connection and the history's each say it once, and nothing says the
            // variables are missing.
            EXPECT_GE(countHaving(lines, "the disk is full"), 1u);
            EXPECT_LE(countHaving(lines, "the disk is full"), 2u);
            EXPECT_EQ(countHaving(lines, "unknown variable"), 0u);
            lines.clear();
        }

        EXPECT_NE(runCli(folder, {"status"}).out.find("the store cannot be written: the disk is full"),
                  std::string::npos);

        fs::remove(folder + "/filler");
        ASSERT_EQ(service->SetVariableFloat(name(0).c_str(), 99.5f), ZUL_OK);
        kernel.historyWriter().flush();
        EXPECT_FALSE(kernel.store().writeProblem().has_value());
        {
            std::lock_guard lock(mutex);
            // The store's line and the history's, each with the count of the failures folded.
            EXPECT_GE(countHaving(lines, "more since"), 1u) << ::testing::PrintToString(lines);
            EXPECT_LE(countHaving(lines, "it can be written again"), 2u) << ::testing::PrintToString(lines);
            EXPECT_EQ(countHaving(lines, "it can be written again"), lines.size()) << ::testing::PrintToString(lines);
        }
        for (int i = 0; i < kSensors; ++i)
            EXPECT_EQ(kernel.history().values(name(i), 0, std::numeric_limits<int64_t>::max()).size(),
                      size_t(kRounds + (i == 0 ? 1 : 0)))
                << name(i);
        // What was kept in memory is in the file now.
        auto again = HostStore::open(folder + "/zulkernel.db");
        EXPECT_EQ(again->variable(name(0))->value.real, 99.5);
        EXPECT_EQ(again->variable(name(kSensors - 1))->value.real, double(float(kRounds - 1 + kSensors - 1) / 4));
        service.reset();
        kernel.shutdown();
    });
}

TEST(HostDiskFull, HistoryQueueIsBoundedAndTellsWhatItDropped)
{
    onSmallDisk(4 << 20, [](const std::string& folder) {
        const std::string file = folder + "/zulkernel.db";
        { auto store = HostStore::open(file); }
        std::mutex mutex;
        std::vector<std::string> lines;
        HistoryWriter writer(
            file,
            [&](const std::string& line) {
                std::lock_guard lock(mutex);
                lines.push_back(line);
            },
            std::chrono::milliseconds(1), 10, std::chrono::hours(1));
        auto record = [&](int from, int to) {
            for (int i = from; i < to; ++i) {
                VariableValue v;
                v.real = i;
                writer.record({"Hall.Temp", VAR_TYPE_FLOAT, v, 1000 + i});
            }
        };
        // The writer's start-up retention done and the WAL cut to nothing, so that no commit
        // below finds room in WAL frames written before the disk filled up.
        writer.runRetention();
        {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        fillDisk(folder);
        record(0, 5);
        writer.flush(); // refused, kept
        record(5, 25);
        writer.flush();
        EXPECT_EQ(writer.committed(), 0u);
        fs::remove(folder + "/filler");
        writer.flush();
        EXPECT_EQ(writer.committed(), 10u);
        auto history = HistoryStore::open(file);
        const auto rows = history->values("Hall.Temp", 0, 1 << 20);
        ASSERT_EQ(rows.size(), 10u);
        EXPECT_EQ(rows.front().time, 1015); // the newest ten
        std::lock_guard lock(mutex);
        EXPECT_EQ(countHaving(lines, "its queue is full (10 values)"), 1u) << ::testing::PrintToString(lines);
        EXPECT_EQ(countHaving(lines, "15 values were dropped"), 1u) << ::testing::PrintToString(lines);
    });
}

} // namespace
} // namespace zulhost::test

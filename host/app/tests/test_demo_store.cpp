// The demo's first start makes its store in one transaction: a start that fails half-way leaves
// no instance behind, so the next start makes the whole demo.
#include <spawn.h>
#include <sys/wait.h>

#include <sqlite3.h>

#include "HostStore.h"
#include "HostTestSupport.h"

extern char** environ;

namespace zulhost::test {
namespace {

int run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    std::vector<std::string> a = args;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int count(const std::string& file, const char* table)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + std::string(table)).c_str(), -1, &s, nullptr);
    const int n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}

TEST(HostDemoStore, AFailureHalfWayLeavesNoPartOfTheDemo)
{
    TempFolder folder;
    const std::string file = folder.file("zulkernel.db");
    HostStore::open(file).reset();
    // The fourth instance cannot be stored: the demo stops after three, as a host killed then would.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER stop_demo BEFORE INSERT ON instances WHEN (SELECT count(*) FROM instances) >= 3"
                           " BEGIN SELECT RAISE(ABORT, 'stopped half-way'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    EXPECT_EQ(run({HOST_ZULKERNEL, "--demo", "--headless", "--data", folder.path(), "--plugins", folder.path()}), 1);
    EXPECT_EQ(count(file, "instances"), 0);
    EXPECT_EQ(count(file, "settings"), 0);
    EXPECT_EQ(count(file, "variables"), 0);
}

} // namespace
} // namespace zulhost::test

// The store on a disk that is read-only, full, not ours or held by another host: each error says
// its cause and its advice fits it, nothing stored is lost, and the WAL does not fill a small
// disk. The file-system cases run in a child process with a private mount namespace and a small
// tmpfs (as root, or as an ordinary user through a user namespace); where neither is allowed
// they are skipped with the reason.
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include "HostOptions.h"
#include "HostStore.h"
#include "HostTestSupport.h"

namespace zulhost::test {
namespace {

namespace fs = std::filesystem;

std::string openError(const std::string& file)
{
    try {
        HostStore::open(file);
    } catch (const StoreError& e) {
        return e.what();
    }
    return "(opened)";
}

void expectNotCalledDamaged(const std::string& message)
{
    EXPECT_EQ(message.find("damaged"), std::string::npos) << message;
    EXPECT_EQ(message.find("backup"), std::string::npos) << message;
}

void storeSomething(const std::string& file)
{
    auto store = HostStore::open(file);
    StoredInstance i;
    i.id = 1;
    i.name = "Port";
    ASSERT_TRUE(store->insertInstance(i));
    ASSERT_TRUE(store->writeSetting(1, "Settings", "Port", SettingValue::ofString("ds2480b:/dev/ttyUSB0")));
}

TEST(HostStoreFaults, ReadOnlyFolderIsNamedSoAndNothingIsTouched)
{
    onSmallDisk(4 << 20, [](const std::string& folder) {
        const std::string file = folder + "/zulkernel.db";
        storeSomething(file);
        const std::string before = readFile(file);
        ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);

        const std::string message = openError(file);
        EXPECT_NE(message.find("read-only"), std::string::npos) << message;
        EXPECT_NE(message.find(file), std::string::npos) << message;
        expectNotCalledDamaged(message);
        EXPECT_EQ(readFile(file), before);

        // Nor is a lock file that cannot be made taken for a running host.
        DataFolderLock lock(folder);
        EXPECT_FALSE(lock.held());
        EXPECT_FALSE(lock.heldByAnother());
        EXPECT_NE(lock.problem().find("Read-only file system"), std::string::npos) << lock.problem();
        EXPECT_EQ(lock.problem().find("running"), std::string::npos) << lock.problem();
    });
}

TEST(HostStoreFaults, FullDiskIsNamedSoAndCommittedDataStays)
{
    onSmallDisk(2 << 20, [](const std::string& folder) {
        const std::string file = folder + "/zulkernel.db";
        storeSomething(file);
        auto store = HostStore::open(file);
        std::vector<std::string> errors;
        store->setErrorHandler([&](const std::string& text) { errors.push_back(text); });
        fillDisk(folder);

        bool refused = false;
        for (int i = 0; i < 100 && !refused; ++i)
            refused = !store->writeSetting(1, "Settings", "Big" + std::to_string(i),
                                           SettingValue::ofString(std::string(60000, 'v')));
        ASSERT_TRUE(refused);
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors.back().find("the disk is full"), std::string::npos) << errors.back();
        EXPECT_EQ(store->readSetting(1, "Settings", "Port")->text, "ds2480b:/dev/ttyUSB0");

        const std::string message = openError(folder + "/another.db");
        EXPECT_NE(message.find("is full"), std::string::npos) << message;
        expectNotCalledDamaged(message);

        store.reset();
        fs::remove(folder + "/filler");
        auto again = HostStore::open(file);
        EXPECT_EQ(again->readSetting(1, "Settings", "Port")->text, "ds2480b:/dev/ttyUSB0");
    });
}

TEST(HostStoreFaults, WalStaysSmallAndShutdownSavesFitADiskWithRoomForTheStoreOnly)
{
    onSmallDisk(3 << 20, [](const std::string& folder) {
        const std::string file = folder + "/zulkernel.db";
        auto store = HostStore::open(file);
        const char* const names[] = {"Demo.LivingRoom", "Demo.Bedroom", "Demo.OutsideNorthWall", "Demo.BoilerRoom"};
        for (const char* name : names) ASSERT_TRUE(store->createVariable(name, VAR_TYPE_FLOAT, 0));
        // Far more reading rounds than a WAL that is never checkpointed would fit on this disk.
        for (int round = 0; round < 2000; ++round)
            for (const char* name : names) {
                VariableValue v;
                v.real = round * 0.0625;
                ASSERT_TRUE(store->setVariable(name, VAR_TYPE_FLOAT, v, round)) << "round " << round;
            }
        EXPECT_LE(fs::file_size(file + "-wal"), 2u << 20);

        // What the host does at shutdown, on a disk that is full but for the store's own space.
        fillDisk(folder);
        EXPECT_TRUE(store->checkpoint());
        for (int i = 0; i < 20; ++i)
            EXPECT_TRUE(store->writeSetting(1, "Settings", "Key" + std::to_string(i), SettingValue::ofInteger(i)))
                << "setting " << i;
        store.reset();
        fs::remove(folder + "/filler");
        auto again = HostStore::open(file);
        EXPECT_EQ(again->keyCount(1, "Settings"), 20);
        EXPECT_EQ(again->variable("Demo.BoilerRoom")->value.real, 1999 * 0.0625);
    });
}

TEST(HostStoreFaults, NoPermissionIsNamedSo)
{
    TempFolder folder;
    const std::string file = folder.file("zulkernel.db");
    storeSomething(file);
    std::fflush(stdout);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root reads every file: as root the child becomes nobody, for whom the store is not open.
        if (::geteuid() == 0) {
            ::chmod(folder.path().c_str(), 0700);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(kSkipped);
        } else {
            ::chmod(file.c_str(), 0);
        }
        const std::string message = openError(file);
        EXPECT_NE(message.find("no permission"), std::string::npos) << message;
        expectNotCalledDamaged(message);
        std::fflush(stdout);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kSkipped) GTEST_SKIP() << "cannot change to an unprivileged user";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::chmod(file.c_str(), 0600);
    EXPECT_EQ(HostStore::open(file)->readSetting(1, "Settings", "Port")->text, "ds2480b:/dev/ttyUSB0");
}

TEST(HostStoreFaults, StoreLockedByARunningHostNamesIt)
{
    TempFolder folder;
    const std::string file = folder.file("zulkernel.db");
    storeSomething(file);
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    std::fflush(stdout);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A host: the folder's lock, and the database held exclusively.
        ::close(done[1]);
        DataFolderLock lock(folder.path());
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM instances;", nullptr,
                     nullptr, nullptr);
        char c = lock.held() ? '1' : '0';
        if (::write(ready[1], &c, 1) != 1) ::_exit(1);
        if (::read(done[0], &c, 1) < 0) ::_exit(1);
        sqlite3_close(db);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, '1');
    const std::string message = openError(file);
    EXPECT_NE(message.find("locked by another program (zulkernel, process " + std::to_string(child)),
              std::string::npos)
        << message;
    expectNotCalledDamaged(message);
    ::close(done[1]);
    ::waitpid(child, nullptr, 0);
    for (int fd : {ready[0], ready[1], done[0]}) ::close(fd);
}

TEST(HostStoreFaults, DamagedOnlyWhenItIs)
{
    TempFolder folder;
    const std::string file = folder.file("zulkernel.db");
    storeSomething(file);
    std::string bytes = readFile(file);
    // Scribble over the second page (a table's root): a real damage.
    for (size_t i = 4096; i < 8192 && i < bytes.size(); ++i) bytes[i] = '\x5A';
    writeFile(file, bytes);
    const std::string message = openError(file);
    EXPECT_NE(message.find("is damaged"), std::string::npos) << message;
    EXPECT_NE(message.find("restore it from a backup"), std::string::npos) << message;
}

TEST(HostStoreFaults, ADamageInsideIsFoundByTheWholeCheckOnly)
{
    TempFolder folder;
    const std::string file = folder.file("zulkernel.db");
    makeStoreDamagedInside(file);
    const std::string before = readFile(file);
    // The host's start reads the whole file.
    const std::string message = openError(file);
    EXPECT_NE(message.find("is damaged"), std::string::npos) << message;
    EXPECT_NE(message.find("restore it from a backup"), std::string::npos) << message;
    // A command opens without it, and checks when asked.
    auto store = HostStore::open(file, HostStore::Check::Skip);
    EXPECT_EQ(store->instances().size(), 1u);
    try {
        store->check();
        ADD_FAILURE() << "the check found nothing";
    } catch (const StoreError& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
    store.reset();
    EXPECT_EQ(readFile(file), before);
}

} // namespace
} // namespace zulhost::test

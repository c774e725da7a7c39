// The database: a file that is not ours, or damaged, is refused with an error naming it and is
// never touched; a new one is marked as ours.
#include <filesystem>
#include <sqlite3.h>

#include "HostTestSupport.h"

namespace zulhost::test {
namespace {

static std::string openError(const std::string& file)
{
    try {
        HostStore::open(file);
    } catch (const StoreError& e) {
        return e.what();
    }
    return {};
}

static void makeForeignDatabase(const std::string& file, int applicationId)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    std::string sql = "PRAGMA application_id=" + std::to_string(applicationId) +
                      "; CREATE TABLE recipes(name TEXT); INSERT INTO recipes VALUES('bread');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// A real store of ours with enough data to span many pages, closed cleanly.
static void makeFullStore(const std::string& file)
{
    auto store = HostStore::open(file);
    for (uint16_t id = 1; id <= 40; ++id) {
        ASSERT_TRUE(store->insertInstance({id, kTestIOGuid, "instance " + std::to_string(id), 0}));
        for (int k = 0; k < 5; ++k)
            ASSERT_TRUE(store->writeSetting(id, "Settings", "Key" + std::to_string(k),
                                            SettingValue::ofString(std::string(600, char('a' + k)))));
    }
}

TEST(HostStoreDamage, RefusedFilesAreNamedAndLeftUntouched)
{
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"garbage", [](const std::string& f) { writeFile(f, std::string(4096, '\x5A') + "not a database"); },
         "is not a zulkernel database (it is not an SQLite database at all)"},
        {"empty file", [](const std::string& f) { writeFile(f, ""); }, "it is not an SQLite database at all"},
        {"another application's SQLite file", [](const std::string& f) { makeForeignDatabase(f, 0); },
         "is an SQLite database of another application (application id 0x00000000)"},
        {"another application id", [](const std::string& f) { makeForeignDatabase(f, 0x12345678); },
         "application id 0x12345678"},
        {"truncated", [](const std::string& f) {
             makeFullStore(f);
             const std::string bytes = readFile(f);
             ASSERT_GT(bytes.size(), 16384u);
             writeFile(f, bytes.substr(0, bytes.size() / 2));
         },
         "is damaged"},
        {"a page overwritten", [](const std::string& f) {
             makeFullStore(f);
             std::string bytes = readFile(f);
             for (size_t i = 4096 * 3; i < 4096 * 5; ++i) bytes[i] = '\xFF';
             writeFile(f, bytes);
         },
         "is damaged"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const std::string file = folder.file("zulkernel.db");
        c.make(file);
        if (::testing::Test::HasFatalFailure()) return;
        const std::string before = readFile(file);
        const std::string error = openError(file);
        EXPECT_NE(error.find("\"" + file + "\""), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(readFile(file), before) << c.what << ": the file was changed";
        EXPECT_FALSE(std::filesystem::exists(file + ".new")) << c.what;
        // The kernel refuses to start on it the same way.
        EXPECT_THROW(HostKernel(testConfig(folder.path())), StoreError) << c.what;
        EXPECT_EQ(readFile(file), before) << c.what;
    }
}

// The schema version is ours only as this program writes it; a store of a newer one is refused as
// such. Whatever is refused stays as it was, byte for byte.
TEST(HostStoreDamage, SchemaVersionIsReadStrictly)
{
    const std::string known = std::to_string(HostStore::kSchemaVersion);
    const std::string above = std::to_string(HostStore::kSchemaVersion + 1);
    const char* const notOurs = "is not a zulkernel database (its schema version";
    const struct {
        std::string Text;
        const char* Expected; // in the error; null: the store opens
    } cases[] = {
        {known, nullptr},
        {above, "was written by a newer zulkernel (schema " },
        {"2147483647", "was written by a newer zulkernel (schema 2147483647)"},
        {"3abc", notOurs},
        {"2147483648", notOurs},
        {"99999999999", notOurs},
        {"1e3", notOurs},
        {" 3", notOurs},
        {"3 ", notOurs},
        {"", notOurs},
        {"-1", notOurs},
        {"+3", notOurs},
        {"0", notOurs},
        {"03", notOurs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("schema version '" + c.Text + "'");
        TempFolder folder;
        const std::string file = folder.file("zulkernel.db");
        HostStore::open(file);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* set = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE meta SET value=? WHERE key='schema_version'", -1, &set, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(set, 1, c.Text.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(set), SQLITE_DONE);
        sqlite3_finalize(set);
        sqlite3_close(db);

        const std::string before = readFile(file);
        const std::string error = openError(file);
        if (!c.Expected) {
            EXPECT_EQ(error, "");
            continue;
        }
        EXPECT_NE(error.find(c.Expected), std::string::npos) << error;
        EXPECT_NE(error.find("left untouched"), std::string::npos) << error;
        EXPECT_EQ(readFile(file), before) << "the file was changed";
    }
}

TEST(HostStore, NewDatabaseIsMarkedAsOursAndReopens)
{
    TempFolder folder;
    const std::string file = folder.file("zulkernel.db");
    {
        auto store = HostStore::open(file);
        ASSERT_TRUE(store->insertInstance({7, kTestIOGuid, "port", 0}));
        ASSERT_TRUE(store->writeSetting(7, "Settings", "Minutes", SettingValue::ofInteger(5)));
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA application_id", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), HostStore::kApplicationId);
    sqlite3_finalize(s);
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
    sqlite3_finalize(s);
    sqlite3_close(db);

    auto again = HostStore::open(file);
    ASSERT_TRUE(again->instance(7));
    EXPECT_EQ(again->readSetting(7, "Settings", "Minutes")->integer, 5);
    EXPECT_FALSE(std::filesystem::exists(file + ".new"));
}

TEST(HostStore, DeleteInstanceIsOneTransaction)
{
    TempFolder folder;
    auto store = HostStore::open(folder.file("zulkernel.db"));
    ASSERT_TRUE(store->insertInstance({1, kTestIOGuid, "port", 0}));
    ASSERT_TRUE(store->insertInstance({2, kTestDeviceGuid, "sensor", 1}));
    ASSERT_TRUE(store->writeSetting(1, "Settings", "A", SettingValue::ofInteger(1)));
    // A second connection holds the write lock: the delete must fail as a whole.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(folder.file("zulkernel.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::vector<std::string> errors;
    store->setErrorHandler([&](const std::string& e) { errors.push_back(e); });
    store->setBusyTimeout(50);
    EXPECT_FALSE(store->deleteInstance(1)) << "waits for the lock up to its busy time-out, then gives up";
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_FALSE(errors.empty());
    EXPECT_TRUE(store->instance(1));
    EXPECT_EQ(store->instance(2)->parent, 1);
    EXPECT_TRUE(store->readSetting(1, "Settings", "A"));
    ASSERT_TRUE(store->deleteInstance(1));
    EXPECT_FALSE(store->instance(1));
    EXPECT_EQ(store->instance(2)->parent, 0);
    EXPECT_FALSE(store->readSetting(1, "Settings", "A"));
}

} // namespace
} // namespace zulhost::test

#include "HostStore.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <sqlite3.h>

#include "HostOptions.h"
#include "HostRules.h"
#include "HostUtil.h"
#include "SqlConnection.h"
#include "SqlStatement.h"
#include "ZULDateTime.h"

namespace zulhost {

// ---------------------------------------------------------------------------------------------
// Value texts

static const char* const kKindNames[] = {"", "integer", "string", "boolean", "float", "int64", "datetime"};

const char* settingKindName(SettingKind kind)
{
    int k = static_cast<int>(kind);
    return k >= 1 && k <= 6 ? kKindNames[k] : "?";
}

std::optional<SettingKind> settingKindFromName(const std::string& name)
{
    for (int k = 1; k <= 6; ++k)
        if (name == kKindNames[k]) return static_cast<SettingKind>(k);
    if (name == "int") return SettingKind::Integer;
    if (name == "bool") return SettingKind::Boolean;
    return std::nullopt;
}

std::string SettingValue::toText() const
{
    switch (kind) {
    case SettingKind::Integer:
    case SettingKind::Int64: return std::to_string(integer);
    case SettingKind::Boolean: return integer ? "true" : "false";
    case SettingKind::Float: return formatDouble(real);
    case SettingKind::DateTime: return ZULTimeStampText(real).toStdString();
    case SettingKind::String: return text;
    }
    return {};
}

std::string StoredVariable::valueText() const
{
    switch (type) {
    case VAR_TYPE_BOOLEAN: return value.boolean ? "true" : "false";
    case VAR_TYPE_INTEGER: return std::to_string(value.integer);
    case VAR_TYPE_FLOAT: return formatFloat(static_cast<float>(value.real));
    case VAR_TYPE_STRING: return value.text;
    case VAR_TYPE_DATETIME: return ZULTimeStampText(value.real).toStdString();
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Statements and transactions

class HostStore::Statement : public SqlStatement {
public:
    using SqlStatement::SqlStatement;
};

// BEGIN IMMEDIATE ... COMMIT, or a savepoint inside an open transaction; rolls back unless
// committed.
class HostStore::Transaction {
public:
    explicit Transaction(HostStore& s) : store_(s)
    {
        begun_ = store_.exec(store_.depth_ == 0 ? "BEGIN IMMEDIATE" : "SAVEPOINT nested");
        if (begun_) ++store_.depth_;
    }
    ~Transaction()
    {
        if (begun_ && !done_) end(false);
    }
    bool begun() const { return begun_; }
    bool commit()
    {
        if (!begun_ || done_) return false;
        return end(true);
    }

private:
    bool end(bool keep)
    {
        done_ = true;
        const bool outermost = --store_.depth_ == 0;
        if (keep && store_.exec(outermost ? "COMMIT" : "RELEASE nested")) {
            if (outermost) store_.sql_->wrote();
            return true;
        }
        // A failed COMMIT (a full disk) may leave the transaction open: end it, nothing kept.
        if (outermost) {
            if (!sqlite3_get_autocommit(store_.sql_->db())) sqlite3_exec(store_.sql_->db(), "ROLLBACK", nullptr, nullptr, nullptr);
        } else {
            sqlite3_exec(store_.sql_->db(), "ROLLBACK TO nested; RELEASE nested", nullptr, nullptr, nullptr);
        }
        return false;
    }

    HostStore& store_;
    bool begun_ = false;
    bool done_ = false;
};

// ---------------------------------------------------------------------------------------------
// Opening

static const char* const kSchema =
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE instances(id INTEGER PRIMARY KEY CHECK(id BETWEEN 1 AND 65535), module TEXT NOT NULL,"
    " name TEXT NOT NULL, parent INTEGER);"
    "CREATE TABLE settings(instance INTEGER NOT NULL, path TEXT NOT NULL COLLATE NOCASE,"
    " key TEXT NOT NULL COLLATE NOCASE, kind INTEGER NOT NULL, value, PRIMARY KEY(instance, path, key)) WITHOUT ROWID;"
    "CREATE TABLE variables(identifier TEXT PRIMARY KEY COLLATE NOCASE, type INTEGER NOT NULL, value,"
    " changed REAL NOT NULL);";

// The tables of the history (its retention in meta), added at schema 2.
static const char* const kHistorySchema =
    "CREATE TABLE history_series(id INTEGER PRIMARY KEY, identifier TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " type INTEGER NOT NULL, unit TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE history_values(series INTEGER NOT NULL, t INTEGER NOT NULL, value,"
    " PRIMARY KEY(series, t)) WITHOUT ROWID;"
    "CREATE TABLE history_hours(series INTEGER NOT NULL, t INTEGER NOT NULL, min REAL, mean REAL, max REAL,"
    " count INTEGER NOT NULL, PRIMARY KEY(series, t)) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO meta(key, value) VALUES('history_raw_days', '30'), ('history_summary_days', '1825');";

// What brings a store of schema N - 2 (index) to N - 1; a new store is made at schema 1 and
// brought forward by the same steps as an old one.
static const char* const* migrations()
{
    static const char* const steps[] = {kHistorySchema, "REINDEX NOCASE;"};
    static_assert(std::size(steps) == HostStore::kSchemaVersion - 1);
    return steps;
}

static std::string quoted(const std::string& file) { return "\"" + file + "\""; }

static std::string folderOf(const std::string& file)
{
    const auto slash = file.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

using Cause = SqlCause;

// The error of a store that cannot be opened, with the advice that fits its cause: only a damaged
// store is one to restore from a backup.
static StoreError openError(const std::string& file, Cause cause, const std::string& detail)
{
    const std::string f = quoted(file);
    switch (cause) {
    case Cause::ReadOnly:
        return StoreError("the database " + f + " cannot be written: its file system is read-only. The database "
                          "was left untouched; make its folder writable, or start with another --data folder.");
    case Cause::DiskFull:
        return StoreError("the disk that holds the database " + f + " is full. Nothing stored was lost; free some "
                          "space on it and start again.");
    case Cause::NoPermission:
        return StoreError("no permission to read and write the database " + f + " and its folder. The database was "
                          "left untouched; give the user who runs zulkernel access, or start with another --data "
                          "folder.");
    case Cause::Locked: {
        const long host = DataFolderLock::runningHost(folderOf(file));
        return StoreError("the database " + f + " is locked by another program" +
                          (host ? " (zulkernel, process " + std::to_string(host) + ", runs on this data folder)"
                                : std::string()) +
                          ". Stop it first, or start with another --data folder.");
    }
    case Cause::Damaged:
        return StoreError("the database " + f + " is damaged (" + detail +
                          "). It was left untouched; restore it from a backup or move it away.");
    case Cause::Other: break;
    }
    return StoreError("cannot open the database " + f + ": " + detail);
}

// A connection to `file`; one that cannot be opened is the StoreError of the store `name`.
static std::unique_ptr<SqlConnection> connect(const std::string& file, const std::string& name, bool create,
                                              const std::string& detail)
{
    try {
        return std::make_unique<SqlConnection>(file, "database " + name, create);
    } catch (const SqlOpenError& e) {
        throw openError(name, e.cause, detail + e.message);
    }
}

// Names, paths, keys and identifiers compare by the host's one folding rule.
static int foldedCollation(void*, int lengthA, const void* a, int lengthB, const void* b)
{
    return compareFolded(std::string_view(static_cast<const char*>(a), static_cast<size_t>(lengthA)),
                         std::string_view(static_cast<const char*>(b), static_cast<size_t>(lengthB)));
}

static bool useFoldedCollation(sqlite3* db)
{
    return sqlite3_create_collation_v2(db, "NOCASE", SQLITE_UTF8, nullptr, foldedCollation, nullptr) == SQLITE_OK;
}

static void syncFolderOf(const std::string& file)
{
    const std::string dir = folderOf(file);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Builds a new database beside the final name and renames it into place, so that a crash while
// creating never leaves a half-made file under the real name.
static void createDatabase(const std::string& file)
{
    const std::string temp = file + ".new";
    ::unlink(temp.c_str());
    ::unlink((temp + "-journal").c_str());
    // Owner-only from the start (it holds the MQTT password); SQLite gives its WAL and journal
    // the mode of the database. An empty file is a new database to SQLite.
    if (const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
    auto db = connect(temp, file, true, "cannot create it: ");
    std::string sql = "PRAGMA synchronous=FULL; PRAGMA application_id=" + std::to_string(HostStore::kApplicationId) +
                      "; BEGIN; " + kSchema +
                      "INSERT INTO meta VALUES('schema_version','1'); INSERT INTO meta VALUES('last_id','0'); COMMIT;";
    char* err = nullptr;
    int rc = sqlite3_exec(db->db(), sql.c_str(), nullptr, nullptr, &err);
    std::string msg = err ? err : "";
    const Cause cause = rc == SQLITE_OK ? Cause::Other : db->cause();
    sqlite3_free(err);
    db.reset();
    if (rc != SQLITE_OK) {
        ::unlink(temp.c_str());
        ::unlink((temp + "-journal").c_str());
        throw openError(file, cause == Cause::Damaged ? Cause::Other : cause, "cannot create it: " + msg);
    }
    if (::link(temp.c_str(), file.c_str()) != 0) {
        // Someone else created the file meanwhile: leave theirs alone.
        int e = errno;
        ::unlink(temp.c_str());
        if (e != EEXIST) throw openError(file, sqlCauseOfErrno(e), std::string("cannot create it: ") + std::strerror(e));
    } else {
        ::unlink(temp.c_str());
    }
    syncFolderOf(file);
}

// A file that is not a store of this program, with why: refused and left alone.
static StoreError notOurs(const std::string& file, const std::string& why)
{
    return StoreError(quoted(file) + " is not a zulkernel database (" + why +
                      "). It was left untouched; move it away or start with another --data folder.");
}

// The schema version as this program writes it: a plain decimal number from 1 up, with no sign,
// blank, leading zero or anything after it, that fits an int. nullopt for any other text.
static std::optional<int> parseSchemaVersion(const std::string& text)
{
    if (text.empty() || text.front() < '1' || text.front() > '9') return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

namespace {

// PRAGMA quick_check: its first line when that is not "ok"; `failed` makes the error of a check
// that could not run.
template <class Failed>
std::optional<std::string> quickCheck(SqlConnection& connection, Failed failed)
{
    SqlStatement check(connection.db(), "PRAGMA quick_check");
    std::string result;
    while (check.row())
        if (result.empty()) result = check.text(0);
    if (!check.ok()) throw failed("checking it failed");
    if (result != "ok") return result;
    return std::nullopt;
}

} // namespace

std::unique_ptr<HostStore> HostStore::open(const std::string& file, Check check)
{
    auto systemError = [&](int e) { return openError(file, sqlCauseOfErrno(e), std::strerror(e)); };
    // The WAL and its index are made beside the database: the folder must be writable too.
    const std::string folder = folderOf(file);
    struct statvfs fs{};
    if (::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY)) throw systemError(EROFS);
    if (::access(folder.c_str(), W_OK | X_OK) != 0 && (errno == EACCES || errno == EROFS)) throw systemError(errno);

    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno != ENOENT) throw systemError(errno);
        createDatabase(file);
        if (::stat(file.c_str(), &st) != 0) throw systemError(errno);
    }
    if (!S_ISREG(st.st_mode)) throw StoreError(quoted(file) + " is not a file; zulkernel keeps its database there");
    if (::access(file.c_str(), R_OK | W_OK) != 0) throw systemError(errno);

    // Look at the header ourselves before SQLite may write anything to the file.
    unsigned char header[100] = {};
    {
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw systemError(errno);
        ssize_t n = ::read(fd, header, sizeof header);
        const int readErrno = errno;
        ::close(fd);
        if (n < 0) throw systemError(readErrno);
        if (n < static_cast<ssize_t>(sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0)
            throw notOurs(file, "it is not an SQLite database at all");
    }
    const uint32_t appId = (uint32_t(header[68]) << 24) | (uint32_t(header[69]) << 16) | (uint32_t(header[70]) << 8) | header[71];
    if (appId != static_cast<uint32_t>(kApplicationId)) {
        char id[16];
        std::snprintf(id, sizeof id, "0x%08X", appId);
        throw StoreError(quoted(file) + " is an SQLite database of another application (application id " + id +
                         "), not a zulkernel database. It was left untouched; move it away or start with another "
                         "--data folder.");
    }

    // Every refusal below closes the connection as it goes.
    auto connection = connect(file, file, false, "");
    sqlite3* db = connection->db();
    auto damaged = [&](const std::string& detail) { return openError(file, Cause::Damaged, detail); };
    // A statement that failed: damaged only when SQLite says so, otherwise what happened.
    auto failed = [&](const char* otherwise) {
        const Cause cause = connection->cause();
        return openError(file, cause,
                         cause == Cause::Damaged || cause == Cause::Other ? connection->message() : otherwise);
    };
    int v = 0;
    int schema = 0;
    {
        Statement version(db, "SELECT value FROM meta WHERE key='schema_version'");
        if (!version.row()) {
            if (!version.ok()) throw failed("reading it failed");
            throw damaged("no schema version");
        }
        const std::string text = version.text(0);
        const std::optional<int> parsed = parseSchemaVersion(text);
        if (!parsed) throw notOurs(file, "its schema version " + quoted(text) + " is no version zulkernel writes");
        v = *parsed;
        if (v > kSchemaVersion)
            throw StoreError("the database " + quoted(file) + " was written by a newer zulkernel (schema " +
                             std::to_string(v) + "); it was left untouched.");
        schema = v;
    }
    // A store before version 3 was indexed with SQLite's own NOCASE: checked with that, then
    // reindexed by its migration.
    if (v >= 3 && !useFoldedCollation(db)) throw failed("cannot set up its collation");
    if (check == Check::Full)
        if (auto problem = quickCheck(*connection, failed)) throw damaged(*problem);
    for (const char* table : {"instances", "settings", "variables"}) {
        Statement t(db, "SELECT count(*) FROM sqlite_schema WHERE type='table' AND name=?");
        t.bind(1, std::string(table));
        if (!t.row() || t.integer(0) != 1) throw damaged(std::string("table ") + table + " is missing");
    }
    // Checked: from here on the file is ours to write.
    char* err = nullptr;
    // The WAL is checkpointed every kWalCheckpointPages pages and cut back to a size it reuses.
    const std::string setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA wal_autocheckpoint=" +
                              std::to_string(kWalCheckpointPages) + "; PRAGMA journal_size_limit=" +
                              std::to_string(4 * kWalCheckpointPages * 4096) + ";";
    if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        sqlite3_free(err);
        throw failed("setting it up failed");
    }
    if (v < 3 && !useFoldedCollation(db)) throw failed("cannot set up its collation");
    for (; schema < kSchemaVersion; ++schema) {
        const std::string step = std::string("BEGIN IMMEDIATE; ") + migrations()[schema - 1] +
                                 "UPDATE meta SET value='" + std::to_string(schema + 1) +
                                 "' WHERE key='schema_version'; COMMIT;";
        if (sqlite3_exec(db, step.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : "";
            sqlite3_free(err);
            if ((sqlite3_extended_errcode(db) & 0xFF) == SQLITE_CONSTRAINT)
                throw StoreError("the database " + quoted(file) + " holds two names that differ only in case (" + msg +
                                 "); this zulkernel tells them apart by Unicode rules and cannot use it. It was "
                                 "left untouched.");
            // Closing the connection rolls the step back.
            throw failed(("bringing it to schema " + std::to_string(schema + 1) + " failed").c_str());
        }
    }
    return std::unique_ptr<HostStore>(new HostStore(std::move(connection)));
}

HostStore::HostStore(std::unique_ptr<SqlConnection> connection) : sql_(std::move(connection)) {}

void HostStore::check()
{
    std::lock_guard lock(mutex_);
    const std::string& file = sql_->file();
    auto failed = [&](const char* what) {
        return openError(file, sql_->cause(), sql_->cause() == Cause::Damaged ? sql_->message() : what);
    };
    if (auto problem = quickCheck(*sql_, failed)) throw openError(file, Cause::Damaged, *problem);
}

HostStore::~HostStore() = default;

const std::string& HostStore::file() const { return sql_->file(); }

void HostStore::setErrorHandler(std::function<void(const std::string&)> handler)
{
    std::lock_guard lock(mutex_);
    sql_->setErrorHandler(std::move(handler));
}

void HostStore::setBusyTimeout(int milliseconds)
{
    std::lock_guard lock(mutex_);
    sql_->setBusyTimeout(milliseconds);
}

bool HostStore::exec(const char* sql) { return sql_->exec(sql); }

bool HostStore::transaction(const std::function<bool()>& work)
{
    std::lock_guard lock(mutex_);
    Transaction t(*this);
    if (!t.begun()) return false;
    if (!work()) return false;
    return t.commit();
}

std::optional<std::string> HostStore::writeProblem()
{
    std::lock_guard lock(mutex_);
    return sql_->problem();
}

std::optional<std::string> HostStore::folderWriteProblem(const std::string& folder)
{
    // Less room than a few pages of the store and its WAL take is no room for a write.
    constexpr unsigned long long kRoomForAWrite = 64 * 1024;
    struct statvfs fs{};
    if (::statvfs(folder.c_str(), &fs) != 0) return std::string(std::strerror(errno));
    if (fs.f_flag & ST_RDONLY) return sqlCauseText(Cause::ReadOnly, {});
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return sqlCauseText(sqlCauseOfErrno(errno), std::strerror(errno));
    const unsigned long long room = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    if (room < kRoomForAWrite) return sqlCauseText(Cause::DiskFull, {}) + " (" + std::to_string(room) + " bytes left)";
    return std::nullopt;
}

bool HostStore::checkpoint()
{
    std::lock_guard lock(mutex_);
    int walFrames = 0, copied = 0;
    if (sqlite3_wal_checkpoint_v2(sql_->db(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &walFrames, &copied) != SQLITE_OK) {
        fail("checkpointing the WAL");
        return false;
    }
    return walFrames == copied;
}

void HostStore::fail(const char* what) { sql_->fail(what); }

// ---------------------------------------------------------------------------------------------
// Instances

static StoredInstance readInstance(auto& s)
{
    StoredInstance i;
    i.id = static_cast<uint16_t>(s.integer(0));
    i.module = guidFromString(s.text(1)).value_or(ZULGUID{});
    i.name = s.text(2);
    i.parent = s.isNull(3) ? 0 : static_cast<uint16_t>(s.integer(3));
    return i;
}

std::vector<StoredInstance> HostStore::instances()
{
    std::lock_guard lock(mutex_);
    std::vector<StoredInstance> out;
    Statement s(sql_->db(), "SELECT id, module, name, parent FROM instances ORDER BY id");
    while (s.row()) out.push_back(readInstance(s));
    if (!s.ok()) fail("reading instances");
    return out;
}

std::optional<StoredInstance> HostStore::instance(uint16_t id)
{
    std::lock_guard lock(mutex_);
    Statement s(sql_->db(), "SELECT id, module, name, parent FROM instances WHERE id=?");
    s.bind(1, int64_t(id));
    if (s.row()) return readInstance(s);
    if (!s.ok()) fail("reading an instance");
    return std::nullopt;
}

bool HostStore::insertInstance(const StoredInstance& i)
{
    std::lock_guard lock(mutex_);
    Statement s(sql_->db(), "INSERT INTO instances(id, module, name, parent) VALUES(?,?,?,?)");
    s.bind(1, int64_t(i.id)).bind(2, guidToString(i.module)).bind(3, i.name);
    if (i.parent) s.bind(4, int64_t(i.parent)); else s.bindNull(4);
    if (!s.run()) { fail("adding an instance"); return false; }
    return true;
}

bool HostStore::deleteInstance(uint16_t id)
{
    std::lock_guard lock(mutex_);
    Transaction t(*this);
    if (!t.begun()) return false;
    Statement a(sql_->db(), "DELETE FROM settings WHERE instance=?");
    Statement b(sql_->db(), "UPDATE instances SET parent=NULL WHERE parent=?");
    Statement c(sql_->db(), "DELETE FROM instances WHERE id=?");
    if (!a.bind(1, int64_t(id)).run() || !b.bind(1, int64_t(id)).run() || !c.bind(1, int64_t(id)).run()) {
        fail("deleting an instance");
        return false;
    }
    bool existed = sqlite3_changes(sql_->db()) > 0;
    return t.commit() && existed;
}

bool HostStore::renameInstance(uint16_t id, const std::string& name)
{
    std::lock_guard lock(mutex_);
    Statement s(sql_->db(), "UPDATE instances SET name=? WHERE id=?");
    if (!s.bind(1, name).bind(2, int64_t(id)).run()) { fail("renaming an instance"); return false; }
    return sqlite3_changes(sql_->db()) > 0;
}

bool HostStore::setParent(uint16_t id, uint16_t parent)
{
    std::lock_guard lock(mutex_);
    Statement s(sql_->db(), "UPDATE instances SET parent=? WHERE id=?");
    if (parent) s.bind(1, int64_t(parent)); else s.bindNull(1);
    if (!s.bind(2, int64_t(id)).run()) { fail("connecting an instance"); return false; }
    return sqlite3_changes(sql_->db()) > 0;
}

uint16_t HostStore::allocateId(const std::set<uint16_t>& inUse)
{
    std::lock_guard lock(mutex_);
    Transaction t(*this);
    if (!t.begun()) return 0;
    int64_t last = 0;
    {
        Statement s(sql_->db(), "SELECT value FROM meta WHERE key='last_id'");
        if (s.row()) last = std::atoll(s.text(0).c_str());
    }
    std::set<uint16_t> used = inUse;
    {
        Statement s(sql_->db(), "SELECT id FROM instances");
        while (s.row()) used.insert(static_cast<uint16_t>(s.integer(0)));
        if (!s.ok()) { fail("allocating an ID"); return 0; }
    }
    if (!used.empty()) last = std::max<int64_t>(last, *used.rbegin());
    int64_t id = 0;
    if (last < 65535) {
        id = last + 1;
    } else {
        for (int64_t c = 1; c <= 65535; ++c)
            if (!used.count(static_cast<uint16_t>(c))) { id = c; break; }
        if (id == 0) return 0;
    }
    Statement s(sql_->db(), "INSERT OR REPLACE INTO meta(key, value) VALUES('last_id', ?)");
    if (!s.bind(1, std::to_string(id)).run()) { fail("allocating an ID"); return 0; }
    if (!t.commit()) return 0;
    return static_cast<uint16_t>(id);
}

// ---------------------------------------------------------------------------------------------
// Settings

std::optional<SettingValue> HostStore::readLocked(uint16_t id, const std::string& path, const std::string& key)
{
    Statement s(sql_->db(), "SELECT kind, value FROM settings WHERE instance=? AND path=? AND key=?");
    s.bind(1, int64_t(id)).bind(2, path).bind(3, key);
    if (!s.row()) {
        if (!s.ok()) fail("reading a setting");
        return std::nullopt;
    }
    SettingValue v;
    v.kind = static_cast<SettingKind>(s.integer(0));
    switch (v.kind) {
    case SettingKind::Integer:
    case SettingKind::Int64:
    case SettingKind::Boolean: v.integer = s.integer(1); break;
    case SettingKind::Float:
    case SettingKind::DateTime: v.real = s.real(1); break;
    case SettingKind::String: v.text = s.text(1); break;
    default: return std::nullopt;
    }
    return v;
}

std::optional<SettingValue> HostStore::readSetting(uint16_t id, const std::string& path, const std::string& key)
{
    std::lock_guard lock(mutex_);
    return readLocked(id, path, key);
}

bool HostStore::writeSetting(uint16_t id, const std::string& path, const std::string& key, const SettingValue& v)
{
    std::lock_guard lock(mutex_);
    Statement s(sql_->db(), "INSERT OR REPLACE INTO settings(instance, path, key, kind, value) VALUES(?,?,?,?,?)");
    s.bind(1, int64_t(id)).bind(2, path).bind(3, key).bind(4, int64_t(static_cast<int>(v.kind)));
    switch (v.kind) {
    case SettingKind::Integer:
    case SettingKind::Int64:
    case SettingKind::Boolean: s.bind(5, v.integer); break;
    case SettingKind::Float:
    case SettingKind::DateTime: s.bind(5, v.real); break;
    case SettingKind::String: s.bind(5, v.text); break;
    }
    if (!s.run()) { fail("writing a setting"); return false; }
    sql_->wrote();
    return true;
}

bool HostStore::deleteSetting(uint16_t id, const std::string& path, const std::string& key)
{
    std::lock_guard lock(mutex_);
    Statement s(sql_->db(), "DELETE FROM settings WHERE instance=? AND path=? AND key=?");
    if (!s.bind(1, int64_t(id)).bind(2, path).bind(3, key).run()) { fail("deleting a setting"); return false; }
    return sqlite3_changes(sql_->db()) > 0;
}

bool HostStore::deletePath(uint16_t id, const std::string& path)
{
    std::lock_guard lock(mutex_);
    Statement s(sql_->db(), "DELETE FROM settings WHERE instance=?1 AND (path=?2 OR ?2='' OR (length(path) > length(?2)"
                     " AND substr(path, 1, length(?2) + 1) = ?2 || '/' COLLATE NOCASE))");
    if (!s.bind(1, int64_t(id)).bind(2, path).run()) { fail("deleting settings"); return false; }
    return true;
}

bool HostStore::deleteInstanceSettings(uint16_t id)
{
    std::lock_guard lock(mutex_);
    Statement s(sql_->db(), "DELETE FROM settings WHERE instance=?");
    if (!s.bind(1, int64_t(id)).run()) { fail("deleting settings"); return false; }
    return true;
}

int HostStore::keyCount(uint16_t id, const std::string& path)
{
    std::lock_guard lock(mutex_);
    Statement s(sql_->db(), "SELECT count(*) FROM settings WHERE instance=? AND path=?");
    s.bind(1, int64_t(id)).bind(2, path);
    if (!s.row()) { fail("counting settings"); return -1; }
    return static_cast<int>(s.integer(0));
}

std::vector<StoredSetting> HostStore::settings(uint16_t id)
{
    std::vector<std::pair<std::string, std::string>> keys;
    std::lock_guard lock(mutex_);
    {
        Statement s(sql_->db(), "SELECT path, key FROM settings WHERE instance=? ORDER BY path, key");
        s.bind(1, int64_t(id));
        while (s.row()) keys.emplace_back(s.text(0), s.text(1));
        if (!s.ok()) fail("listing settings");
    }
    std::vector<StoredSetting> out;
    for (auto& [path, key] : keys)
        if (auto v = readLocked(id, path, key)) out.push_back({path, key, *v});
    return out;
}

// ---------------------------------------------------------------------------------------------
// Variables

static StoredVariable readVariable(auto& s)
{
    StoredVariable v;
    v.identifier = s.text(0);
    v.type = static_cast<uint8_t>(s.integer(1));
    switch (v.type) {
    case VAR_TYPE_BOOLEAN: v.value.boolean = s.integer(2) != 0; break;
    case VAR_TYPE_INTEGER: v.value.integer = s.integer(2); break;
    case VAR_TYPE_FLOAT:
    case VAR_TYPE_DATETIME: v.value.real = s.real(2); break;
    case VAR_TYPE_STRING: v.value.text = s.text(2); break;
    }
    v.isSet = !s.isNull(2);
    v.changed = s.real(3);
    return v;
}

std::vector<StoredVariable> HostStore::variables()
{
    std::lock_guard lock(mutex_);
    std::vector<StoredVariable> out;
    Statement s(sql_->db(), "SELECT identifier, type, value, changed FROM variables ORDER BY identifier COLLATE NOCASE");
    while (s.row()) {
        out.push_back(readVariable(s));
        overlayUnsaved(out.back());
    }
    if (!s.ok()) fail("listing variables");
    return out;
}

std::optional<StoredVariable> HostStore::variable(const std::string& identifier)
{
    std::lock_guard lock(mutex_);
    Statement s(sql_->db(), "SELECT identifier, type, value, changed FROM variables WHERE identifier=?");
    s.bind(1, identifier);
    if (s.row()) {
        StoredVariable v = readVariable(s);
        overlayUnsaved(v);
        return v;
    }
    if (!s.ok()) fail("reading a variable");
    return std::nullopt;
}

static void bindVariableValue(auto& s, int i, uint8_t type, const VariableValue& v)
{
    switch (type) {
    case VAR_TYPE_BOOLEAN: s.bind(i, int64_t(v.boolean ? 1 : 0)); break;
    case VAR_TYPE_INTEGER: s.bind(i, v.integer); break;
    case VAR_TYPE_FLOAT:
    case VAR_TYPE_DATETIME: s.bind(i, v.real); break;
    default: s.bind(i, v.text); break;
    }
}

bool HostStore::createVariable(const std::string& identifier, uint8_t type, double changed)
{
    std::lock_guard lock(mutex_);
    {
        Statement e(sql_->db(), "SELECT 1 FROM variables WHERE identifier=?");
        e.bind(1, identifier);
        if (e.row() || !e.ok()) return false;
    }
    Statement s(sql_->db(), "INSERT INTO variables(identifier, type, value, changed) VALUES(?,?,?,?)");
    s.bind(1, identifier).bind(2, int64_t(type)).bindNull(3).bind(4, changed);
    if (!s.run()) { fail("creating a variable"); return false; }
    sql_->wrote();
    return true;
}

bool HostStore::deleteVariable(const std::string& identifier)
{
    std::lock_guard lock(mutex_);
    Statement s(sql_->db(), "DELETE FROM variables WHERE identifier=?");
    if (!s.bind(1, identifier).run()) { fail("deleting a variable"); return false; }
    unsaved_.erase(foldCase(identifier));
    return sqlite3_changes(sql_->db()) > 0;
}

void HostStore::overlayUnsaved(StoredVariable& v) const
{
    if (unsaved_.empty()) return;
    auto it = unsaved_.find(foldCase(v.identifier));
    if (it == unsaved_.end() || it->second.type != v.type) return;
    v.value = it->second.value;
    v.changed = it->second.changed;
    v.isSet = true;
}

// False when the statement failed (told to the handler); true also when no such variable exists.
bool HostStore::writeValueLocked(const StoredVariable& v)
{
    Statement s(sql_->db(), "UPDATE variables SET value=?, changed=? WHERE identifier=? AND type=?");
    bindVariableValue(s, 1, v.type, v.value);
    s.bind(2, v.changed).bind(3, v.identifier).bind(4, int64_t(v.type));
    if (!s.run()) {
        fail("setting a variable");
        return false;
    }
    return true;
}

bool HostStore::saveUnsavedLocked()
{
    while (!unsaved_.empty()) {
        if (!writeValueLocked(unsaved_.begin()->second)) return false;
        unsaved_.erase(unsaved_.begin());
    }
    return true;
}

bool HostStore::saveUnsaved()
{
    std::lock_guard lock(mutex_);
    return saveUnsavedLocked();
}

bool HostStore::setVariable(const std::string& identifier, uint8_t type, const VariableValue& value, double changed)
{
    std::lock_guard lock(mutex_);
    StoredVariable v;
    v.identifier = identifier;
    v.type = type;
    v.value = value;
    v.isSet = true;
    v.changed = changed;
    const std::string key = foldCase(identifier);
    if (writeValueLocked(v)) {
        if (sqlite3_changes(sql_->db()) == 0) return false;
        sql_->wrote();
        unsaved_.erase(key);
        saveUnsavedLocked();
        return true;
    }
    // The store cannot take it now: a variable of that type keeps the value in memory.
    Statement e(sql_->db(), "SELECT identifier FROM variables WHERE identifier=? AND type=?");
    e.bind(1, identifier).bind(2, int64_t(type));
    if (!e.row()) return false;
    v.identifier = e.text(0);
    unsaved_[key] = std::move(v);
    return true;
}

int HostStore::variableCount()
{
    std::lock_guard lock(mutex_);
    Statement s(sql_->db(), "SELECT count(*) FROM variables");
    if (!s.row()) { fail("counting variables"); return 0; }
    return static_cast<int>(s.integer(0));
}

} // namespace zulhost

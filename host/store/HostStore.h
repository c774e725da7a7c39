// The host's store: one SQLite database per data folder holding the instances (ID, module,
// name, parent), the instances' settings and the host variables.
//
// The file is marked as ours (application_id and a schema version in table meta) and is checked
// before anything is written: a file that is not SQLite, belongs to another application or is
// damaged is refused with an error naming it and is never touched. Every error says its cause
// (read-only, disk full, no permission, locked, damaged) with advice that fits it. Every change
// runs in its own transaction, journal in WAL mode with synchronous=FULL, so a crash or a power
// loss loses no committed change; the WAL is checkpointed while the host runs and kept small, so
// that it does not fill a small disk. A value set while the store cannot be written (a full disk)
// is kept in memory, read back as the variable's value and written with the next write that goes
// through. Names, paths, keys and identifiers compare by the host's
// case folding (HostRules.h), registered as the collation NOCASE.
// [any thread: one connection behind one mutex]
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZULTypes.h"

namespace zulhost {

class SqlConnection;

// A database that cannot be used; what() is a sentence a user can act on.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SettingKind : int { Integer = 1, String = 2, Boolean = 3, Float = 4, Int64 = 5, DateTime = 6 };
const char* settingKindName(SettingKind kind);
std::optional<SettingKind> settingKindFromName(const std::string& name);

struct SettingValue {
    SettingKind kind = SettingKind::String;
    int64_t integer = 0; // Integer, Int64, Boolean
    double real = 0;     // Float, DateTime
    std::string text;    // String

    static SettingValue ofInteger(int32_t v) { SettingValue s; s.kind = SettingKind::Integer; s.integer = v; return s; }
    static SettingValue ofInt64(int64_t v) { SettingValue s; s.kind = SettingKind::Int64; s.integer = v; return s; }
    static SettingValue ofBoolean(bool v) { SettingValue s; s.kind = SettingKind::Boolean; s.integer = v; return s; }
    static SettingValue ofFloat(double v) { SettingValue s; s.kind = SettingKind::Float; s.real = v; return s; }
    static SettingValue ofDateTime(double v) { SettingValue s; s.kind = SettingKind::DateTime; s.real = v; return s; }
    static SettingValue ofString(std::string v) { SettingValue s; s.kind = SettingKind::String; s.text = std::move(v); return s; }
    std::string toText() const; // as the command line shows it
};

struct StoredSetting {
    std::string path;
    std::string key;
    SettingValue value;
};

struct StoredInstance {
    uint16_t id = 0;
    ZULGUID module{};
    std::string name;
    uint16_t parent = 0; // 0: none
};

struct VariableValue {
    bool boolean = false;
    int64_t integer = 0;
    double real = 0; // float and datetime
    std::string text;
};

struct StoredVariable {
    std::string identifier;
    uint8_t type = 0;
    VariableValue value;
    bool isSet = false; // false until the first set: value holds the type's zero, changed the creation
    double changed = 0; // day count, local time
    std::string valueText() const;
};

class HostStore {
public:
    static constexpr int32_t kApplicationId = 0x5A554C4B; // "ZULK"
    // 2: the history. 3: NOCASE is the host's Unicode case folding (before: SQLite's ASCII-only
    // one); an older store is reindexed on open.
    static constexpr int kSchemaVersion = 3;
    // The WAL is checkpointed when it reaches this many pages.
    static constexpr int kWalCheckpointPages = 100;

    // Whether opening reads the whole file through SQLite's quick_check: the host does at its
    // start; a command of the command line, which must be quick, does not (store --check does).
    enum class Check { Full, Skip };

    // Opens the database, creating it when the file does not exist. Throws StoreError.
    static std::unique_ptr<HostStore> open(const std::string& file, Check check = Check::Full);
    // SQLite's quick_check over the whole file, as open does with Check::Full: throws the
    // StoreError of a damaged store (or of a check that cannot run), else returns.
    void check();
    ~HostStore();
    HostStore(const HostStore&) = delete;
    HostStore& operator=(const HostStore&) = delete;

    const std::string& file() const;
    // Called with a readable text when a statement fails after the database was opened.
    void setErrorHandler(std::function<void(const std::string&)> handler);
    // How long a statement waits for another process's write lock (default 5 s).
    void setBusyTimeout(int milliseconds);
    // Runs `work` (calls of this store) as one transaction: everything it wrote stays when it
    // returns true, nothing when it returns false. Nests. Other threads wait meanwhile.
    bool transaction(const std::function<bool()>& work);
    // Why the store cannot be written, since when; none once a write went through again.
    std::optional<std::string> writeProblem();
    // Why a store in `folder` could not be written now (its file system read-only, no room left
    // on it, no permission), seen from outside the host that runs on it.
    static std::optional<std::string> folderWriteProblem(const std::string& folder);
    // Copies the WAL into the database so that the next writes reuse its space instead of
    // growing it (a PASSIVE checkpoint). False when it could not finish.
    bool checkpoint();

    // Instances
    std::vector<StoredInstance> instances();
    std::optional<StoredInstance> instance(uint16_t id);
    bool insertInstance(const StoredInstance& instance);
    // Removes the instance and its settings and disconnects its children, in one transaction.
    bool deleteInstance(uint16_t id);
    bool renameInstance(uint16_t id, const std::string& name);
    bool setParent(uint16_t id, uint16_t parent);
    // A new ID: one above the highest ever handed out in this store; after 65535 the lowest ID that
    // is neither stored nor in `inUse`. 0 when all are taken.
    uint16_t allocateId(const std::set<uint16_t>& inUse);

    // Settings
    std::optional<SettingValue> readSetting(uint16_t id, const std::string& path, const std::string& key);
    bool writeSetting(uint16_t id, const std::string& path, const std::string& key, const SettingValue& value);
    bool deleteSetting(uint16_t id, const std::string& path, const std::string& key);
    bool deletePath(uint16_t id, const std::string& path); // the path and everything below it
    bool deleteInstanceSettings(uint16_t id);
    int keyCount(uint16_t id, const std::string& path);
    std::vector<StoredSetting> settings(uint16_t id);

    // Variables
    std::vector<StoredVariable> variables();
    std::optional<StoredVariable> variable(const std::string& identifier);
    // A new variable holds no value (NULL in the store) until it is first set.
    bool createVariable(const std::string& identifier, uint8_t type, double changed);
    bool deleteVariable(const std::string& identifier);
    // Sets the value when the variable exists with that type; false otherwise (no error logged).
    // A value the store cannot take now is kept in memory (one per variable) and true returned.
    bool setVariable(const std::string& identifier, uint8_t type, const VariableValue& value, double changed);
    // Writes the values kept in memory; false while some are left.
    bool saveUnsaved();
    int variableCount();

private:
    explicit HostStore(std::unique_ptr<SqlConnection> connection);
    class Statement;
    class Transaction;
    bool exec(const char* sql);
    void fail(const char* what);
    int depth_ = 0; // open transactions, outermost first
    std::optional<SettingValue> readLocked(uint16_t id, const std::string& path, const std::string& key);
    bool writeValueLocked(const StoredVariable& v);
    bool saveUnsavedLocked();
    void overlayUnsaved(StoredVariable& v) const;

    std::unique_ptr<SqlConnection> sql_;
    std::recursive_mutex mutex_;
    std::map<std::string, StoredVariable> unsaved_; // folded identifier -> value set, not yet stored
};

} // namespace zulhost

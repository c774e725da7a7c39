// One connection to the host's SQLite file, the store's and the history's: opened read-write with
// the host's busy timeout and closed when it goes; a statement that fails is told to one error
// handler with what was being done and its cause in a few words. A cause that repeats is told
// once and then counted: a line with the count every kRepeatLine while it lasts, and one when a
// write succeeds again. Its owner guards it with its lock. [one thread at a time]
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct sqlite3;

namespace zulhost {

// Why the file could not be used, from SQLite's result code and the system's error number.
enum class SqlCause { ReadOnly, DiskFull, NoPermission, Locked, Damaged, Other };

SqlCause sqlCauseOfErrno(int e);
// The cause in a few words ("the disk is full"); `otherwise` for Other.
std::string sqlCauseText(SqlCause cause, const std::string& otherwise);

// A file that could not be opened: the cause and SQLite's words.
struct SqlOpenError {
    SqlCause cause;
    std::string message;
};

class SqlConnection {
public:
    static constexpr int kBusyTimeoutMs = 5000;
    static constexpr std::chrono::minutes kRepeatLine{10};

    // Opens `file` read-write, made when `create`; `subject` ("database F") starts every failure
    // told to the handler. Throws SqlOpenError.
    SqlConnection(const std::string& file, std::string subject, bool create = false);
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    sqlite3* db() const { return db_; }
    const std::string& file() const { return file_; }
    // The cause and SQLite's words of the last failure.
    SqlCause cause() const;
    std::string message() const;

    // Called with a readable text when a statement fails.
    void setErrorHandler(std::function<void(const std::string&)> handler) { onError_ = std::move(handler); }
    // How long a statement waits for another connection's write lock.
    void setBusyTimeout(int milliseconds);
    // Runs `sql`; a failure is told to the handler.
    bool exec(const char* sql);
    // Tells the handler that `what` failed, with the cause; a repeat of the cause is counted.
    void fail(const char* what);
    // A write went through: a failure told before has ended (the count of its repeats is told).
    void wrote();
    // The cause of the failure not yet ended by a write, and since when ("the disk is full since
    // 03:10:04").
    std::optional<std::string> problem() const;

private:
    struct Fault {
        std::string cause;  // in a few words
        std::string began;  // the local time of its first failure
        std::string since;  // the local time of its last line
        std::chrono::steady_clock::time_point lastLine;
        uint64_t more = 0;  // repeats since the last line
    };
    void tell(const std::string& text) const;
    std::string repeats() const; // "212 more since 03:10:04"

    std::optional<Fault> fault_;
    std::string file_;
    std::string subject_;
    sqlite3* db_ = nullptr;
    std::function<void(const std::string&)> onError_;
};

} // namespace zulhost

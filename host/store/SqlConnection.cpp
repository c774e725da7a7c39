#include "SqlConnection.h"

#include <cerrno>
#include <ctime>

#include <sqlite3.h>

namespace zulhost {

SqlCause sqlCauseOfErrno(int e)
{
    switch (e) {
    case EROFS: return SqlCause::ReadOnly;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return SqlCause::DiskFull;
    case EACCES:
    case EPERM: return SqlCause::NoPermission;
    default: return SqlCause::Other;
    }
}

static SqlCause causeOf(int rc, int systemErrno)
{
    switch (rc & 0xFF) {
    case SQLITE_READONLY: return SqlCause::ReadOnly;
    case SQLITE_FULL: return SqlCause::DiskFull;
    case SQLITE_PERM:
    case SQLITE_AUTH: return SqlCause::NoPermission;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return SqlCause::Locked;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return SqlCause::Damaged;
    default: return sqlCauseOfErrno(systemErrno);
    }
}

std::string sqlCauseText(SqlCause cause, const std::string& otherwise)
{
    switch (cause) {
    case SqlCause::ReadOnly: return "the file system is read-only";
    case SqlCause::DiskFull: return "the disk is full";
    case SqlCause::NoPermission: return "no permission";
    case SqlCause::Locked: return "locked by another program";
    case SqlCause::Damaged: return "the database is damaged";
    case SqlCause::Other: break;
    }
    return otherwise;
}

SqlConnection::SqlConnection(const std::string& file, std::string subject, bool create)
    : file_(file), subject_(std::move(subject))
{
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        SqlOpenError error{db_ ? cause() : SqlCause::Other, db_ ? message() : "out of memory"};
        sqlite3_close_v2(db_);
        throw error;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

SqlConnection::~SqlConnection() { sqlite3_close_v2(db_); }

SqlCause SqlConnection::cause() const { return causeOf(sqlite3_extended_errcode(db_), sqlite3_system_errno(db_)); }

std::string SqlConnection::message() const { return sqlite3_errmsg(db_); }

void SqlConnection::setBusyTimeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

bool SqlConnection::exec(const char* sql)
{
    const bool ok = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) fail(sql);
    return ok;
}

static std::string localTimeNow()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &tm);
    return text;
}

void SqlConnection::tell(const std::string& text) const
{
    if (onError_) onError_(text);
}

std::string SqlConnection::repeats() const
{
    return std::to_string(fault_->more) + " more since " + fault_->since;
}

void SqlConnection::fail(const char* what)
{
    const std::string causeText = sqlCauseText(cause(), message());
    const auto now = std::chrono::steady_clock::now();
    if (fault_ && fault_->cause == causeText) {
        ++fault_->more;
        if (now - fault_->lastLine < kRepeatLine) return;
        tell(subject_ + ": " + causeText + ": " + repeats());
    } else {
        if (fault_ && fault_->more) tell(subject_ + ": " + fault_->cause + ": " + repeats());
        tell(subject_ + ": " + what + ": " + causeText + " (repeats are counted, not logged one by one)");
        fault_ = Fault{causeText, localTimeNow(), {}, {}, 0};
    }
    fault_->since = localTimeNow();
    fault_->lastLine = now;
    fault_->more = 0;
}

void SqlConnection::wrote()
{
    if (!fault_) return;
    tell(subject_ + ": " + fault_->cause + (fault_->more ? ": " + repeats() : std::string()) +
         "; it can be written again");
    fault_.reset();
}

std::optional<std::string> SqlConnection::problem() const
{
    if (!fault_) return std::nullopt;
    return fault_->cause + " since " + fault_->began;
}

} // namespace zulhost

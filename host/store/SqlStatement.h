// One prepared SQLite statement, the store's and the history's: binds that chain, a row loop, and
// an ok() that stays false after the first failure, so a caller checks once at the end.
// Finalized when it goes. Used under its connection's lock. [one thread at a time]
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include <sqlite3.h>

namespace zulhost {

class SqlStatement {
public:
    SqlStatement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
    SqlStatement(sqlite3* db, const std::string& sql) : SqlStatement(db, sql.c_str()) {}
    ~SqlStatement() { sqlite3_finalize(stmt_); }
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    SqlStatement& bind(int i, int64_t v) { if (ok_) ok_ = sqlite3_bind_int64(stmt_, i, v) == SQLITE_OK; return *this; }
    SqlStatement& bind(int i, double v) { if (ok_) ok_ = sqlite3_bind_double(stmt_, i, v) == SQLITE_OK; return *this; }
    SqlStatement& bind(int i, const std::string& v)
    {
        if (ok_) ok_ = sqlite3_bind_text(stmt_, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
        return *this;
    }
    SqlStatement& bindNull(int i) { if (ok_) ok_ = sqlite3_bind_null(stmt_, i) == SQLITE_OK; return *this; }

    // true while there is a row; check ok() afterwards for errors.
    bool row()
    {
        if (!ok_) return false;
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) ok_ = false;
        return false;
    }
    bool run() { row(); return ok_; }
    // Ready to run again with new bindings.
    void reset() { sqlite3_reset(stmt_); sqlite3_clear_bindings(stmt_); }
    bool ok() const { return ok_; }

    int64_t integer(int c) { return sqlite3_column_int64(stmt_, c); }
    double real(int c) { return sqlite3_column_double(stmt_, c); }
    // A NULL column as NaN: a missing value, not a 0.
    double realOrNaN(int c) { return isNull(c) ? std::nan("") : real(c); }
    std::string text(int c)
    {
        const unsigned char* t = sqlite3_column_text(stmt_, c);
        return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(stmt_, c)))
                 : std::string();
    }
    bool isNull(int c) { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_ = false;
};

} // namespace zulhost

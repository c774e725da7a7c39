// The history of the host variables, in the host's store: every value written, with its time,
// for the raw period of the retention, and beyond it one summary per hour (minimum, mean,
// maximum, count) for the summary period.
//
// Times are milliseconds since 1970-01-01 UTC, so that a history reads the same in every time
// zone and across changes of daylight saving time; hours are whole UTC hours. A history is kept
// per identifier (case-insensitive, as the variables are), so it outlives a deleted variable
// when the user keeps it, and a variable made again under that name continues it.
//
// Each HistoryStore has a connection of its own to the store's file: in WAL mode a reader
// (the chart, the command line) never waits for the writer, and the writer never waits for
// the host store's single-value changes longer than the busy timeout.
// [any thread: one connection behind one mutex]
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HostStore.h"

namespace zulhost {

class SqlConnection;

// One value as the writer queues it.
struct HistoryValue {
    std::string identifier;
    uint8_t type = 0;
    VariableValue value;
    int64_t time = 0; // ms since the epoch, UTC
};

// One stored raw value.
struct HistoryRow {
    int64_t time = 0;
    VariableValue value;
};

// The summary of one hour. min, mean and max are NaN for a string variable.
struct HistoryHour {
    int64_t time = 0; // start of the hour
    double min = 0, mean = 0, max = 0;
    int64_t count = 0;
};

// What a chart draws at one place of its time axis: the values (or hourly summaries) that
// fall into one bucket of the range.
struct HistoryBucket {
    int64_t first = 0, last = 0; // times of the first and the last value inside
    double min = 0, mean = 0, max = 0;
    int64_t count = 0;
    bool summary = false; // made (partly) of hourly summaries: the raw values are gone
};

// The longest time between two buckets that a chart still joins with a line: twice the usual
// interval (an hour when it is not known), and at least a bucket's width, since a narrower gap
// cannot be seen anyway. A longer one is a gap: values are missing there.
inline int64_t historyGap(int64_t usualInterval, int64_t from, int64_t to, int buckets)
{
    const int64_t usual = usualInterval ? usualInterval : 3'600'000;
    return std::max<int64_t>(2 * usual, (to - from) / std::max(buckets, 1));
}

struct HistorySeries {
    std::string identifier;
    uint8_t type = 0;
    int64_t values = 0, hours = 0;
};

struct HistoryRetention {
    int rawDays = 30;
    int summaryDays = 5 * 365;
};

struct HistoryStats {
    int64_t fileBytes = 0; // the database with its WAL
    int64_t usedBytes = 0; // without free pages
    int64_t values = 0, hours = 0, series = 0;
};

class HistoryStore {
public:
    static constexpr int64_t kHour = 3'600'000;
    static constexpr int64_t kDay = 24 * kHour;

    // Opens a connection to a store that HostStore::open has already checked and migrated.
    // Throws StoreError.
    static std::unique_ptr<HistoryStore> open(const std::string& file);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    void setErrorHandler(std::function<void(const std::string&)> handler);

    // Stores a batch in one transaction. A value at the same millisecond as a stored one of
    // the same variable replaces it.
    bool append(const std::vector<HistoryValue>& batch);

    // Raw values and hourly summaries in [from, to), oldest first. hours() holds the stored
    // summaries and, for hours whose raw values are still there, summaries made of them.
    std::vector<HistoryRow> values(const std::string& identifier, int64_t from, int64_t to);
    std::vector<HistoryHour> hours(const std::string& identifier, int64_t from, int64_t to);
    // The numeric values of [from, to) in at most `count` equal buckets, min and max per
    // bucket computed by the database, so a year of minute values costs a chart one row per
    // pixel. Empty buckets are left out.
    std::vector<HistoryBucket> buckets(const std::string& identifier, int64_t from, int64_t to, int count);
    // The time of the oldest raw value, if any: before it the history is hourly summaries.
    std::optional<int64_t> oldestValue(const std::string& identifier);
    // The interval at which the variable is usually written (median of its recent intervals),
    // 0 when it is not known yet.
    int64_t usualInterval(const std::string& identifier);

    std::optional<HistorySeries> series(const std::string& identifier);
    std::vector<HistorySeries> allSeries();
    bool remove(const std::string& identifier); // the whole history of one identifier


    HistoryRetention retention();
    bool setRetention(const HistoryRetention& retention);
    // One bounded step of retention at time `now`: folds at most one day of raw values older
    // than the raw period of one variable into hourly summaries and drops summaries older than
    // the summary period. Short, so the host store's writes never wait long. Returns true while
    // there is more to do.
    bool retentionStep(int64_t now);
    void applyRetention(int64_t now); // every step

    HistoryStats stats();

private:
    explicit HistoryStore(std::unique_ptr<SqlConnection> connection);
    bool exec(const char* sql);
    // COMMIT; one that fails (a full disk) may leave the transaction open: it is rolled back.
    bool commit();
    void fail(const char* what);
    int64_t seriesId(const std::string& identifier); // 0: none
    int64_t seriesIdFor(const std::string& identifier, uint8_t type); // made when missing

    std::unique_ptr<SqlConnection> sql_;
    std::mutex mutex_;
    size_t retentionCursor_ = 0; // which series the next retention step looks at
};

} // namespace zulhost

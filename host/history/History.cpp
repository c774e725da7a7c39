#include "History.h"

#include "SqlConnection.h"
#include "SqlStatement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <sys/stat.h>

#include <sqlite3.h>

namespace zulhost {

namespace {


// Numbers only: a string variable has a count but no minimum, mean or maximum.
constexpr const char* kNumber = "CASE WHEN typeof(value) IN ('integer', 'real') THEN value END";

using Statement = SqlStatement;

void bindValue(Statement& s, int i, uint8_t type, const VariableValue& v)
{
    switch (type) {
    case VAR_TYPE_BOOLEAN: s.bind(i, int64_t(v.boolean ? 1 : 0)); break;
    case VAR_TYPE_INTEGER: s.bind(i, v.integer); break;
    case VAR_TYPE_FLOAT:
    case VAR_TYPE_DATETIME: s.bind(i, v.real); break;
    default: s.bind(i, v.text); break;
    }
}

VariableValue readValue(Statement& s, int c, uint8_t type)
{
    VariableValue v;
    switch (type) {
    case VAR_TYPE_BOOLEAN: v.boolean = s.integer(c) != 0; break;
    case VAR_TYPE_INTEGER: v.integer = s.integer(c); break;
    case VAR_TYPE_FLOAT:
    case VAR_TYPE_DATETIME: v.real = s.realOrNaN(c); break;
    default: v.text = s.text(c); break;
    }
    return v;
}

int64_t floorHour(int64_t t) { return t >= 0 ? t / HistoryStore::kHour * HistoryStore::kHour : -((-t + HistoryStore::kHour - 1) / HistoryStore::kHour) * HistoryStore::kHour; }

} // namespace

std::unique_ptr<HistoryStore> HistoryStore::open(const std::string& file)
{
    const std::string failure = "cannot open the history in \"" + file + "\": ";
    std::unique_ptr<SqlConnection> sql;
    try {
        sql = std::make_unique<SqlConnection>(file, "history in " + file);
    } catch (const SqlOpenError& e) {
        throw StoreError(failure + e.message);
    }
    // The host store has set WAL mode on the file; synchronous=FULL makes each batch durable
    // when its commit returns.
    char* err = nullptr;
    if (sqlite3_exec(sql->db(), "PRAGMA synchronous=FULL; SELECT count(*) FROM history_series;", nullptr, nullptr,
                     &err) != SQLITE_OK) {
        std::string msg = err ? err : "";
        sqlite3_free(err);
        throw StoreError(failure + msg);
    }
    return std::unique_ptr<HistoryStore>(new HistoryStore(std::move(sql)));
}

HistoryStore::HistoryStore(std::unique_ptr<SqlConnection> connection) : sql_(std::move(connection)) {}

HistoryStore::~HistoryStore() = default;

void HistoryStore::setErrorHandler(std::function<void(const std::string&)> handler)
{
    std::lock_guard lock(mutex_);
    sql_->setErrorHandler(std::move(handler));
}

bool HistoryStore::exec(const char* sql) { return sql_->exec(sql); }

void HistoryStore::fail(const char* what) { sql_->fail(what); }

int64_t HistoryStore::seriesId(const std::string& identifier)
{
    Statement s(sql_->db(), "SELECT id FROM history_series WHERE identifier=?");
    s.bind(1, identifier);
    return s.row() ? s.integer(0) : 0;
}

int64_t HistoryStore::seriesIdFor(const std::string& identifier, uint8_t type)
{
    Statement s(sql_->db(), "INSERT INTO history_series(identifier, type) VALUES(?1, ?2)"
                     " ON CONFLICT(identifier) DO UPDATE SET type=excluded.type RETURNING id");
    s.bind(1, identifier).bind(2, int64_t(type));
    return s.row() ? s.integer(0) : 0;
}

bool HistoryStore::commit()
{
    if (!exec("COMMIT")) {
        if (!sqlite3_get_autocommit(sql_->db())) sqlite3_exec(sql_->db(), "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    sql_->wrote();
    return true;
}

bool HistoryStore::append(const std::vector<HistoryValue>& batch)
{
    if (batch.empty()) return true;
    std::lock_guard lock(mutex_);
    if (!exec("BEGIN IMMEDIATE")) return false;
    std::map<std::string, int64_t> ids; // identifier as given -> series
    Statement insert(sql_->db(), "INSERT OR REPLACE INTO history_values(series, t, value) VALUES(?,?,?)");
    bool ok = insert.ok();
    for (const HistoryValue& v : batch) {
        if (!ok) break;
        auto it = ids.find(v.identifier);
        if (it == ids.end()) it = ids.emplace(v.identifier, seriesIdFor(v.identifier, v.type)).first;
        if (!it->second) { ok = false; break; }
        insert.bind(1, it->second).bind(2, v.time);
        bindValue(insert, 3, v.type, v.value);
        ok = insert.run();
        insert.reset();
    }
    if (!ok) {
        fail("storing values");
        exec("ROLLBACK");
        return false;
    }
    return commit(); // a batch that fails is kept by the caller, not half here
}

std::vector<HistoryRow> HistoryStore::values(const std::string& identifier, int64_t from, int64_t to)
{
    std::lock_guard lock(mutex_);
    std::vector<HistoryRow> out;
    Statement s(sql_->db(), "SELECT v.t, v.value, h.type FROM history_series h JOIN history_values v ON v.series=h.id"
                     " WHERE h.identifier=? AND v.t>=? AND v.t<? ORDER BY v.t");
    s.bind(1, identifier).bind(2, from).bind(3, to);
    while (s.row()) out.push_back({s.integer(0), readValue(s, 1, uint8_t(s.integer(2)))});
    if (!s.ok()) fail("reading values");
    return out;
}

std::vector<HistoryHour> HistoryStore::hours(const std::string& identifier, int64_t from, int64_t to)
{
    std::lock_guard lock(mutex_);
    std::vector<HistoryHour> out;
    const int64_t id = seriesId(identifier);
    if (!id) return out;
    // Stored summaries, then the raw values still kept, summed up the same way.
    Statement s(sql_->db(), std::string("SELECT t, min, mean, max, count FROM history_hours WHERE series=?1 AND t>=?2 AND t<?3"
                                 " UNION ALL SELECT (t/3600000)*3600000 AS hour, min(n), avg(n), max(n), count(*)"
                                 " FROM (SELECT t, ") + kNumber + " AS n FROM history_values"
                                 " WHERE series=?1 AND t>=?2 AND t<?3) GROUP BY hour ORDER BY 1");
    s.bind(1, id).bind(2, floorHour(from)).bind(3, to);
    while (s.row()) {
        HistoryHour h{s.integer(0), s.realOrNaN(1), s.realOrNaN(2), s.realOrNaN(3), s.integer(4)};
        // An hour cut by the retention can have a stored part and a raw part.
        if (!out.empty() && out.back().time == h.time) {
            HistoryHour& a = out.back();
            const int64_t n = a.count + h.count;
            a.mean = (a.mean * double(a.count) + h.mean * double(h.count)) / double(n);
            a.min = std::fmin(a.min, h.min);
            a.max = std::fmax(a.max, h.max);
            a.count = n;
        } else {
            out.push_back(h);
        }
    }
    if (!s.ok()) fail("reading hourly summaries");
    return out;
}

std::vector<HistoryBucket> HistoryStore::buckets(const std::string& identifier, int64_t from, int64_t to, int count)
{
    std::vector<HistoryBucket> out;
    if (to <= from || count < 1) return out;
    std::lock_guard lock(mutex_);
    const int64_t id = seriesId(identifier);
    if (!id) return out;
    // Bucket b covers [from + b*(to-from)/count, ...): both tables grouped in the database.
    Statement s(sql_->db(), std::string("SELECT b, min(first), max(last), min(lo), sum(mean*n)/sum(n), max(hi), sum(c), max(summary)"
                                 " FROM ("
                                 "  SELECT (t-?2)*?4/(?3-?2) AS b, min(t) AS first, max(t) AS last, min(x) AS lo,"
                                 "   avg(x) AS mean, max(x) AS hi, count(x) AS n, count(*) AS c, 0 AS summary"
                                 "  FROM (SELECT t, ") + kNumber + " AS x FROM history_values"
                                 "   WHERE series=?1 AND t>=?2 AND t<?3) GROUP BY b"
                                 "  UNION ALL"
                                 "  SELECT (t-?2)*?4/(?3-?2) AS b, min(t), max(t)+3599999, min(min), sum(mean*count)/sum(count),"
                                 "   max(max), sum(count), sum(count), 1"
                                 "  FROM history_hours WHERE series=?1 AND t>=?2 AND t<?3 AND mean IS NOT NULL GROUP BY b)"
                                 " GROUP BY b HAVING sum(n) > 0 ORDER BY b");
    s.bind(1, id).bind(2, from).bind(3, to).bind(4, int64_t(count));
    while (s.row()) {
        HistoryBucket b;
        b.first = s.integer(1);
        b.last = std::min(s.integer(2), to - 1);
        b.min = s.realOrNaN(3);
        b.mean = s.realOrNaN(4);
        b.max = s.realOrNaN(5);
        b.count = s.integer(6);
        b.summary = s.integer(7) != 0;
        out.push_back(b);
    }
    if (!s.ok()) fail("reading a chart");
    return out;
}

std::optional<int64_t> HistoryStore::oldestValue(const std::string& identifier)
{
    std::lock_guard lock(mutex_);
    Statement s(sql_->db(), "SELECT min(v.t) FROM history_series h JOIN history_values v ON v.series=h.id WHERE h.identifier=?");
    s.bind(1, identifier);
    if (s.row() && !s.isNull(0)) return s.integer(0);
    return std::nullopt;
}

int64_t HistoryStore::usualInterval(const std::string& identifier)
{
    std::lock_guard lock(mutex_);
    const int64_t id = seriesId(identifier);
    if (!id) return 0;
    std::vector<int64_t> gaps;
    {
        Statement s(sql_->db(), "SELECT t - lag(t) OVER (ORDER BY t) FROM"
                         " (SELECT t FROM history_values WHERE series=? ORDER BY t DESC LIMIT 1001)");
        s.bind(1, id);
        while (s.row())
            if (!s.isNull(0)) gaps.push_back(s.integer(0));
    }
    if (gaps.empty()) {
        // Only summaries left: an hour's count tells the interval.
        Statement s(sql_->db(), "SELECT count FROM history_hours WHERE series=? ORDER BY t DESC LIMIT 100");
        s.bind(1, id);
        while (s.row())
            if (s.integer(0) > 0) gaps.push_back(kHour / s.integer(0));
    }
    if (gaps.empty()) return 0;
    std::nth_element(gaps.begin(), gaps.begin() + long(gaps.size() / 2), gaps.end());
    return gaps[gaps.size() / 2];
}

static const char* const kSeriesSql =
    "SELECT identifier, type,"
    " (SELECT count(*) FROM history_values WHERE series=h.id),"
    " (SELECT count(*) FROM history_hours WHERE series=h.id)"
    " FROM history_series h";

std::optional<HistorySeries> HistoryStore::series(const std::string& identifier)
{
    std::lock_guard lock(mutex_);
    Statement s(sql_->db(), std::string(kSeriesSql) + " WHERE identifier=?");
    s.bind(1, identifier);
    if (s.row()) return HistorySeries{s.text(0), uint8_t(s.integer(1)), s.integer(2), s.integer(3)};
    if (!s.ok()) fail("reading a history");
    return std::nullopt;
}

std::vector<HistorySeries> HistoryStore::allSeries()
{
    std::lock_guard lock(mutex_);
    std::vector<HistorySeries> out;
    Statement s(sql_->db(), std::string(kSeriesSql) + " ORDER BY identifier COLLATE NOCASE");
    while (s.row()) out.push_back({s.text(0), uint8_t(s.integer(1)), s.integer(2), s.integer(3)});
    if (!s.ok()) fail("listing histories");
    return out;
}

bool HistoryStore::remove(const std::string& identifier)
{
    std::lock_guard lock(mutex_);
    const int64_t id = seriesId(identifier);
    if (!id) return false;
    if (!exec("BEGIN IMMEDIATE")) return false;
    Statement a(sql_->db(), "DELETE FROM history_values WHERE series=?");
    Statement b(sql_->db(), "DELETE FROM history_hours WHERE series=?");
    Statement c(sql_->db(), "DELETE FROM history_series WHERE id=?");
    if (!a.bind(1, id).run() || !b.bind(1, id).run() || !c.bind(1, id).run()) {
        fail("deleting a history");
        exec("ROLLBACK");
        return false;
    }
    return commit();
}

HistoryRetention HistoryStore::retention()
{
    std::lock_guard lock(mutex_);
    HistoryRetention r;
    Statement s(sql_->db(), "SELECT key, value FROM meta WHERE key IN ('history_raw_days', 'history_summary_days')");
    while (s.row()) {
        const int days = std::atoi(s.text(1).c_str());
        if (days < 1) continue;
        (s.text(0) == "history_raw_days" ? r.rawDays : r.summaryDays) = days;
    }
    return r;
}

bool HistoryStore::setRetention(const HistoryRetention& r)
{
    if (r.rawDays < 1 || r.summaryDays < 1) return false;
    std::lock_guard lock(mutex_);
    Statement s(sql_->db(), "INSERT OR REPLACE INTO meta(key, value) VALUES('history_raw_days', ?), ('history_summary_days', ?)");
    if (!s.bind(1, std::to_string(r.rawDays)).bind(2, std::to_string(r.summaryDays)).run()) {
        fail("setting the retention");
        return false;
    }
    return true;
}

bool HistoryStore::retentionStep(int64_t now)
{
    const HistoryRetention r = retention();
    std::lock_guard lock(mutex_);
    std::vector<int64_t> ids;
    {
        Statement s(sql_->db(), "SELECT id FROM history_series ORDER BY id");
        while (s.row()) ids.push_back(s.integer(0));
    }
    if (ids.empty()) return false;
    // Only whole hours are summed up: an hour is never half raw, half summary.
    const int64_t rawCut = floorHour(now - int64_t(r.rawDays) * kDay);
    const int64_t summaryCut = floorHour(now - int64_t(r.summaryDays) * kDay);
    for (size_t tried = 0; tried < ids.size(); ++tried) {
        const int64_t id = ids[retentionCursor_++ % ids.size()];
        int64_t oldest = 0;
        {
            Statement s(sql_->db(), "SELECT min(t) FROM history_values WHERE series=?");
            s.bind(1, id);
            if (!s.row() || s.isNull(0)) oldest = rawCut;
            else oldest = s.integer(0);
        }
        bool oldSummaries = false;
        {
            Statement s(sql_->db(), "SELECT 1 FROM history_hours WHERE series=? AND t<? LIMIT 1");
            s.bind(1, id).bind(2, summaryCut);
            oldSummaries = s.row();
        }
        if (oldest >= rawCut && !oldSummaries) continue;
        const int64_t upTo = std::min(rawCut, floorHour(oldest) + kDay);
        if (!exec("BEGIN IMMEDIATE")) return true;
        Statement fold(sql_->db(), std::string("INSERT INTO history_hours(series, t, min, mean, max, count)"
                                        " SELECT ?1, (t/3600000)*3600000 AS hour, min(x), avg(x), max(x), count(*)"
                                        " FROM (SELECT t, ") + kNumber + " AS x FROM history_values"
                                        " WHERE series=?1 AND t<?2) WHERE true GROUP BY hour"
                                        " ON CONFLICT(series, t) DO UPDATE SET"
                                        " mean=(mean*count + excluded.mean*excluded.count)/(count + excluded.count),"
                                        " min=coalesce(min(min, excluded.min), min, excluded.min),"
                                        " max=coalesce(max(max, excluded.max), max, excluded.max),"
                                        " count=count + excluded.count");
        Statement drop(sql_->db(), "DELETE FROM history_values WHERE series=? AND t<?");
        Statement expire(sql_->db(), "DELETE FROM history_hours WHERE series=? AND t<?");
        if (!fold.bind(1, id).bind(2, upTo).run() || !drop.bind(1, id).bind(2, upTo).run() ||
            !expire.bind(1, id).bind(2, summaryCut).run()) {
            fail("summing up old values");
            exec("ROLLBACK");
            return false;
        }
        // A step that cannot be committed ends the run; the next one tries again.
        return commit();
    }
    return false;
}

void HistoryStore::applyRetention(int64_t now)
{
    while (retentionStep(now)) {
    }
}

HistoryStats HistoryStore::stats()
{
    std::lock_guard lock(mutex_);
    HistoryStats st;
    struct stat info{};
    for (const char* suffix : {"", "-wal"})
        if (::stat((sql_->file() + suffix).c_str(), &info) == 0) st.fileBytes += int64_t(info.st_size);
    auto number = [&](const char* sql) {
        Statement s(sql_->db(), sql);
        return s.row() ? s.integer(0) : 0;
    };
    st.usedBytes = (number("PRAGMA page_count") - number("PRAGMA freelist_count")) * number("PRAGMA page_size");
    st.values = number("SELECT count(*) FROM history_values");
    st.hours = number("SELECT count(*) FROM history_hours");
    st.series = number("SELECT count(*) FROM history_series");
    return st;
}

} // namespace zulhost

// The history in the store: summaries against the raw values they replace, retention while
// values keep coming, a writer killed in the middle of its batches, an old store brought
// forward, and the commands that show and change it.
#include <atomic>
#include <cmath>
#include <csignal>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <QDateTime>
#include <QTimeZone>
#include <sqlite3.h>

#include "History.h"
#include "HistoryTime.h"
#include "HistoryWriter.h"
#include "HostCli.h"
#include "HostTestSupport.h"

namespace zulhost::test {
namespace {

constexpr int64_t kHour = HistoryStore::kHour;
constexpr int64_t kDay = HistoryStore::kDay;
constexpr int64_t kMinute = 60'000;
// 2020-03-01T00:00:00Z, a whole hour, long before any test machine's clock.
constexpr int64_t kStart = 1'583'020'800'000;

HistoryValue real(const char* id, int64_t t, double v)
{
    HistoryValue h{id, VAR_TYPE_FLOAT, {}, t};
    h.value.real = v;
    return h;
}

class HistoryOnStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostStore_ = HostStore::open(folder_.file("zulkernel.db"));
        history_ = HistoryStore::open(hostStore_->file());
    }
    TempFolder folder_;
    std::unique_ptr<HostStore> hostStore_;
    std::unique_ptr<HistoryStore> history_;
};

TEST_F(HistoryOnStore, SummariesMatchTheRawValuesTheyReplace)
{
    // Hour 0: 1..60 every minute; hour 1: none (a failed sensor); hour 2: a sawtooth of
    // negatives every 30 s; hour 3 on: every minute, kept raw.
    std::vector<HistoryValue> batch;
    for (int m = 0; m < 60; ++m) batch.push_back(real("North.Wall", kStart + m * kMinute, m + 1));
    for (int s = 0; s < 120; ++s) batch.push_back(real("North.Wall", kStart + 2 * kHour + s * 30'000, -(s % 7) - 0.25));
    for (int m = 0; m < 180; ++m) batch.push_back(real("North.Wall", kStart + 3 * kHour + m * kMinute, 5));
    HistoryValue flag{"Heating.On", VAR_TYPE_BOOLEAN, {}, 0};
    for (int m = 0; m < 60; ++m) {
        flag.time = kStart + m * kMinute;
        flag.value.boolean = m < 15; // on a quarter of the hour
        batch.push_back(flag);
    }
    HistoryValue text{"Door.State", VAR_TYPE_STRING, {}, kStart};
    text.value.text = "open";
    batch.push_back(text);
    ASSERT_TRUE(history_->append(batch));

    const auto before = history_->hours("North.Wall", kStart, kStart + 6 * kHour);
    ASSERT_EQ(before.size(), 5u); // hours 0, 2, 3, 4, 5
    EXPECT_EQ(before[0].min, 1);
    EXPECT_EQ(before[0].max, 60);
    EXPECT_DOUBLE_EQ(before[0].mean, 30.5);
    EXPECT_EQ(before[0].count, 60);
    EXPECT_EQ(before[1].time, kStart + 2 * kHour);
    EXPECT_EQ(before[1].count, 120);

    // Raw values kept one day: at start + 1 day + 3.5 h the hours 0 to 2 are summed up.
    ASSERT_TRUE(history_->setRetention({1, 3650}));
    history_->applyRetention(kStart + kDay + 3 * kHour + 30 * kMinute);

    const auto after = history_->hours("North.Wall", kStart, kStart + 6 * kHour);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(after[i].time, before[i].time);
        EXPECT_DOUBLE_EQ(after[i].min, before[i].min);
        EXPECT_NEAR(after[i].mean, before[i].mean, 1e-9);
        EXPECT_DOUBLE_EQ(after[i].max, before[i].max);
        EXPECT_EQ(after[i].count, before[i].count);
    }
    auto raw = history_->values("North.Wall", 0, INT64_MAX);
    ASSERT_EQ(raw.size(), 180u); // hour 3 on, every one of them
    EXPECT_EQ(raw.front().time, kStart + 3 * kHour);
    EXPECT_EQ(history_->oldestValue("north.wall"), kStart + 3 * kHour);

    const auto duty = history_->hours("Heating.On", kStart, kStart + kHour);
    ASSERT_EQ(duty.size(), 1u);
    EXPECT_DOUBLE_EQ(duty[0].mean, 0.25);
    const auto door = history_->hours("Door.State", kStart, kStart + kHour);
    ASSERT_EQ(door.size(), 1u);
    EXPECT_EQ(door[0].count, 1);
    EXPECT_TRUE(std::isnan(door[0].mean));

    // A late value in an hour already summed up joins its summary.
    ASSERT_TRUE(history_->append({real("North.Wall", kStart + 30 * kMinute + 1, 100)}));
    history_->applyRetention(kStart + kDay + 3 * kHour + 30 * kMinute);
    const auto merged = history_->hours("North.Wall", kStart, kStart + kHour);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].count, 61);
    EXPECT_EQ(merged[0].max, 100);
    EXPECT_EQ(merged[0].min, 1);
    EXPECT_NEAR(merged[0].mean, (60 * 30.5 + 100) / 61, 1e-9);

    // Summaries older than their period go.
    ASSERT_TRUE(history_->setRetention({1, 1}));
    history_->applyRetention(kStart + kDay + 2 * kHour + 30 * kMinute);
    const auto left = history_->hours("North.Wall", kStart, kStart + 6 * kHour);
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.front().time, kStart + 2 * kHour);
}

TEST_F(HistoryOnStore, ChartBucketsHoldMinAndMaxAndLeaveGapsEmpty)
{
    std::vector<HistoryValue> batch;
    for (int m = 0; m < 120; ++m)
        if (m < 40 || m >= 80) batch.push_back(real("T", kStart + m * kMinute, m % 2 ? 10 : -10));
    ASSERT_TRUE(history_->append(batch));
    const auto b = history_->buckets("T", kStart, kStart + 2 * kHour, 12); // 10 minutes each
    ASSERT_EQ(b.size(), 8u); // buckets 4 to 7 had no value
    for (auto& x : b) {
        EXPECT_EQ(x.min, -10);
        EXPECT_EQ(x.max, 10);
        EXPECT_EQ(x.count, 10);
        EXPECT_FALSE(x.summary);
    }
    EXPECT_EQ(b[3].last, kStart + 39 * kMinute);
    EXPECT_EQ(b[4].first, kStart + 80 * kMinute);
    EXPECT_EQ(history_->usualInterval("T"), kMinute);
    // Where only summaries are left, the buckets say so.
    ASSERT_TRUE(history_->setRetention({1, 3650}));
    history_->applyRetention(kStart + kDay + 3 * kHour);
    const auto s = history_->buckets("T", kStart, kStart + 2 * kHour, 2);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_TRUE(s[0].summary);
    EXPECT_EQ(s[0].count + s[1].count, 80);
    EXPECT_EQ(s[0].min, -10);
}

TEST(HistoryStoreSchema, AStoreOfSchemaOneGainsTheHistory)
{
    TempFolder folder;
    const std::string file = folder.file("zulkernel.db");
    {
        auto store = HostStore::open(file);
        ASSERT_TRUE(store->createVariable("Kitchen.Temp", VAR_TYPE_FLOAT, 46000));
    }
    // Make it the store an older zulkernel wrote.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE history_series; DROP TABLE history_values; DROP TABLE history_hours;"
                               "DELETE FROM meta WHERE key LIKE 'history%';"
                               "UPDATE meta SET value='1' WHERE key='schema_version';", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    auto store = HostStore::open(file);
    EXPECT_TRUE(store->variable("Kitchen.Temp"));
    auto history = HistoryStore::open(file);
    EXPECT_EQ(history->retention().rawDays, 30);
    EXPECT_EQ(history->retention().summaryDays, 1825);
    EXPECT_TRUE(history->append({real("Kitchen.Temp", kStart, 21.5)}));
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key='schema_version'", -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))),
              std::to_string(HostStore::kSchemaVersion));
    sqlite3_finalize(s);
    sqlite3_close(db);
}

// A writer process killed with SIGKILL while it commits batch after batch: the store opens,
// and every value it had reported committed is there, in order, with nothing in between lost.
TEST(HistoryWriterKill, KilledWriterLeavesEveryCommittedValue)
{
    TempFolder folder;
    const std::string file = folder.file("zulkernel.db");
    HostStore::open(file).reset();
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        try {
            HistoryWriter writer(file, {}, std::chrono::milliseconds(20));
            writer.setCommitHook([&](uint64_t n) {
                if (::write(pipeFds[1], &n, sizeof n) != sizeof n) ::_exit(3);
            });
            // Recent times: the writer's own retention run must leave them raw.
            const int64_t base = HistoryWriter::now();
            for (int64_t i = 0;; ++i) {
                writer.record(real("Boiler.Room", base + i, double(i)));
                if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        } catch (...) {
            ::_exit(2);
        }
    }
    ::close(pipeFds[1]);
    uint64_t committed = 0, n = 0;
    int reports = 0;
    while (reports < 20 && ::read(pipeFds[0], &n, sizeof n) == sizeof n) {
        committed = n;
        ++reports;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeFds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself, status " << status;
    ASSERT_GT(committed, 0u);

    auto store = HostStore::open(file); // checked, not damaged
    auto history = HistoryStore::open(file);
    const auto rows = history->values("Boiler.Room", 0, INT64_MAX);
    ASSERT_GE(rows.size(), committed);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].time != rows[0].time + int64_t(i) || rows[i].value.real != double(i)) {
            ADD_FAILURE() << "value " << i << " is wrong or missing";
            break;
        }
}

// The kernel records every value through its listener; a retention run meanwhile neither
// makes a write fail nor loses a value of the kept period.
class HistoryKernel : public KernelFixture {};

TEST_F(HistoryKernel, RetentionWhileValuesArriveLosesNothingKept)
{
    ASSERT_EQ(host_->variables().create("Kitchen.Temp", VAR_TYPE_FLOAT), ZUL_OK);
    const int64_t now = HistoryWriter::now();
    // Three days of minute values before now, raw values kept one day.
    std::vector<HistoryValue> old;
    for (int64_t t = now - 3 * kDay; t < now - kMinute; t += kMinute) old.push_back(real("Kitchen.Temp", t, double(t % 97)));
    ASSERT_TRUE(host_->history().append(old));
    ASSERT_TRUE(host_->history().setRetention({1, 30}));
    const auto before = host_->history().hours("Kitchen.Temp", 0, INT64_MAX);

    std::thread retention([&] { host_->historyWriter().runRetention(); });
    int failed = 0;
    for (int i = 0; i < 300; ++i) {
        VariableValue v;
        v.real = 1000 + i;
        if (ZULFailed(host_->variables().set("Kitchen.Temp", VAR_TYPE_FLOAT, v))) ++failed;
    }
    retention.join();
    host_->historyWriter().flush();
    EXPECT_EQ(failed, 0);

    const int64_t cut = (now - kDay) / kHour * kHour;
    const auto raw = host_->history().values("Kitchen.Temp", 0, INT64_MAX);
    size_t keptOld = 0, fresh = 0;
    for (auto& r : raw) {
        if (r.value.real >= 1000) ++fresh;
        else ++keptOld;
        EXPECT_GE(r.time, cut - kHour); // the retention ran, give or take the hour it ran in
    }
    EXPECT_EQ(fresh, 300u);
    size_t expectedOld = 0;
    for (auto& v : old)
        if (v.time >= cut) ++expectedOld;
    EXPECT_GE(keptOld, expectedOld);
    // The hours of the old values are the same, summed up or not.
    auto after = host_->history().hours("Kitchen.Temp", 0, INT64_MAX);
    ASSERT_GE(after.size(), before.size());
    for (size_t i = 0; i + 1 < before.size(); ++i) {
        EXPECT_EQ(after[i].time, before[i].time);
        EXPECT_EQ(after[i].count, before[i].count);
        EXPECT_DOUBLE_EQ(after[i].max, before[i].max);
    }
}

TEST_F(HistoryKernel, DeletingAVariableKeepsOrDeletesItsHistory)
{
    for (const char* id : {"Keep.Me", "Drop.Me"}) {
        ASSERT_EQ(host_->variables().create(id, VAR_TYPE_INTEGER), ZUL_OK);
        VariableValue v;
        v.integer = 7;
        ASSERT_EQ(host_->variables().set(id, VAR_TYPE_INTEGER, v), ZUL_OK);
    }
    ASSERT_EQ(host_->variables().remove("Keep.Me"), ZUL_OK);
    ASSERT_EQ(host_->variables().remove("Drop.Me", true), ZUL_OK);
    host_->historyWriter().flush();
    const auto kept = host_->history().values("Keep.Me", 0, INT64_MAX);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].value.integer, 7);
    EXPECT_FALSE(host_->history().series("Drop.Me"));
}

// The commands over a store with a known history; times printed with their offset from UTC
// are read back as instants, so the machine's time zone does not matter.
class HistoryCli : public ::testing::Test {
protected:
    using Result = CliResult;
    Result run(const std::vector<std::string>& words) { return runCli(folder_.path(), words); }
    static std::vector<std::string> lines(const std::string& text)
    {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    static int64_t instant(const std::string& text)
    {
        return QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs).toMSecsSinceEpoch();
    }
    TempFolder folder_;
};

TEST_F(HistoryCli, ListsValuesAndSummariesAsTextAndCsv)
{
    ASSERT_EQ(run({"add-variable", "Demo.LivingRoom", "float"}).code, 0);
    {
        auto history = HistoryStore::open(folder_.file("zulkernel.db"));
        ASSERT_TRUE(history->append({real("Demo.LivingRoom", kStart, 21.5), real("Demo.LivingRoom", kStart + kMinute, 21.25),
                                     real("Demo.LivingRoom", kStart + kHour, -4.5)}));
    }
    auto text = run({"history", "demo.livingroom"});
    ASSERT_EQ(text.code, 0) << text.err;
    auto t = lines(text.out);
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].rfind("TIME", 0), 0u);
    EXPECT_EQ(instant(t[1].substr(0, t[1].find(' '))), kStart);
    EXPECT_EQ(t[1].substr(t[1].find_last_of(' ') + 1), "21.5");

    auto csv = run({"history", "Demo.LivingRoom", "--csv"});
    ASSERT_EQ(csv.code, 0) << csv.err;
    auto c = lines(csv.out);
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0], "time,value");
    EXPECT_EQ(c[2].substr(c[2].find(',') + 1), "21.25");
    EXPECT_EQ(instant(c[2].substr(0, c[2].find(','))), kStart + kMinute);
    EXPECT_EQ(c[3].substr(c[3].find(',') + 1), "-4.5");

    // --since and --until: an instant in any offset, a day, a duration back from now.
    const std::string since = QDateTime::fromMSecsSinceEpoch(kStart + 1, QTimeZone(3600)).toString(Qt::ISODateWithMs).toStdString();
    struct Case {
        std::vector<std::string> args;
        size_t rows;
    } cases[] = {
        {{"--since", since}, 2},
        {{"--until", "2020-03-01T00:30:00Z"}, 2},
        {{"--since", "2020-03-01T00:00:30Z", "--until", "2020-03-01T00:30:00Z"}, 1},
        {{"--since", "1h"}, 0},
    };
    for (auto& k : cases) {
        std::vector<std::string> w = {"history", "Demo.LivingRoom", "--csv"};
        w.insert(w.end(), k.args.begin(), k.args.end());
        auto r = run(w);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(lines(r.out).size(), k.rows + 1) << k.args.front() << " " << k.args.back();
    }

    auto hours = run({"history", "Demo.LivingRoom", "--summaries", "--csv"});
    ASSERT_EQ(hours.code, 0) << hours.err;
    auto h = lines(hours.out);
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0], "time,min,mean,max,count");
    EXPECT_EQ(h[1].substr(h[1].find(',') + 1), "21.25,21.375,21.5,2");

    EXPECT_EQ(run({"history", "Demo.LivingRoom", "--since", "yesterday"}).code, 2);
    EXPECT_EQ(run({"history", "No.Such"}).code, 1);
}

TEST_F(HistoryCli, StoreShowsSizeAndRetentionWhichCanBeSet)
{
    auto shown = run({"store"});
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_NE(shown.out.find("every value for 30 days, hourly summaries for 1825 days"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("size"), std::string::npos);
    ASSERT_EQ(run({"set-retention", "--raw-days", "7"}).code, 0);
    EXPECT_NE(run({"store"}).out.find("every value for 7 days, hourly summaries for 1825 days"), std::string::npos);
    EXPECT_EQ(run({"set-retention", "--summary-days", "0"}).code, 2);
    EXPECT_EQ(run({"set-retention"}).code, 2);

    // delete-variable keeps the history unless asked.
    ASSERT_EQ(run({"add-variable", "A", "integer"}).code, 0);
    ASSERT_EQ(run({"add-variable", "B", "integer"}).code, 0);
    {
        auto history = HistoryStore::open(folder_.file("zulkernel.db"));
        HistoryValue v{"A", VAR_TYPE_INTEGER, {}, kStart};
        ASSERT_TRUE(history->append({v}));
        v.identifier = "B";
        ASSERT_TRUE(history->append({v}));
    }
    ASSERT_EQ(run({"delete-variable", "A"}).code, 0);
    ASSERT_EQ(run({"delete-variable", "B", "--delete-history"}).code, 0);
    EXPECT_EQ(lines(run({"history", "A", "--csv"}).out).size(), 2u);
    EXPECT_EQ(run({"history", "B"}).code, 1);
    EXPECT_EQ(run({"delete-history", "A"}).code, 0);
    EXPECT_EQ(run({"history", "A"}).code, 1);
}

TEST(HistoryTime, ParsesWhatAUserTypes)
{
    const int64_t now = kStart + 12 * kHour;
    struct Case {
        const char* text;
        std::optional<int64_t> ms;
    } cases[] = {
        {"now", now},
        {"90s", now - 90'000},
        {"30m", now - 30 * kMinute},
        {"6h", now - 6 * kHour},
        {"7d", now - 7 * kDay},
        {"2w", now - 14 * kDay},
        {"2020-03-01T00:00:00Z", kStart},
        {"2020-03-01 02:00:00+02:00", kStart},
        {"2020-03-01T00:00:01.500Z", kStart + 1500},
        {"5y", std::nullopt},
        {"-3h", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(parseHistoryTime(c.text, now), c.ms) << c.text;
    // Printed with its offset, a time reads back as the same instant.
    EXPECT_EQ(parseHistoryTime(historyTimeText(kStart + 1234), now), kStart + 1234);
}

// The times written out by hand read as Qt writes them, in zones with and without summer time,
// across their transitions and far from 1970.
TEST(HistoryTime, PrintedAsQtPrintsThemInEveryZone)
{
    const int64_t instants[] = {0, 1234, -1, 951'782'400'000 /* 2000-02-29 */, 1'711'846'799'999, 1'711'846'800'000,
                                1'729'990'800'000, 1'729'990'799'999, 4'102'444'800'000 /* 2100 */, 1'583'020'800'123};
    for (const char* id : {"UTC", "Europe/Berlin", "America/St_Johns", "Asia/Kathmandu", "Australia/Lord_Howe"}) {
        const QTimeZone zone(id);
        if (!zone.isValid()) continue; // a machine without that zone in its database
        ZoneOffsets offsets(zone);
        for (int64_t ms : instants) {
            const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, zone);
            const std::string qt = at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODateWithMs).toStdString();
            EXPECT_EQ(historyTimeText(ms, offsets), qt) << id << " " << ms;
        }
    }
}

} // namespace
} // namespace zulhost::test

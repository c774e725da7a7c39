// Records the values of the host variables into the history on a thread of its own: a value
// is queued and the call returns, so the history costs a reading no disk time. The queue is
// committed in one transaction at the latest `commitInterval` after its first value, so a host
// killed with SIGKILL loses at most that much history and never the store. Between batches
// the writer runs the retention in short steps, at start and every hour. A batch the history
// cannot take (a full disk) stays queued and is tried again every `retryInterval`; the queue
// holds at most `maxQueued` values, the oldest dropped beyond that, and the writer tells how
// many it dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "History.h"

namespace zulhost {

class HistoryWriter {
public:
    using Clock = std::function<int64_t()>; // ms since the epoch, UTC

    // Opens a connection of its own to `file`. Throws StoreError.
    static constexpr size_t kMaxQueued = 100000; // 8 hours of 200 sensors read once a minute

    explicit HistoryWriter(const std::string& file, std::function<void(const std::string&)> onError = {},
                           std::chrono::milliseconds commitInterval = std::chrono::seconds(1),
                           size_t maxQueued = kMaxQueued,
                           std::chrono::milliseconds retryInterval = std::chrono::seconds(10));
    // Commits what is queued (one try when the history cannot be written), then stops the thread.
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    // Queues a value; one at or before the variable's last time is moved just after it.
    // [any thread; never waits for the disk]
    void record(HistoryValue value);
    // Returns when everything recorded before the call is committed, dropped, or a try to write
    // it failed. [any thread]
    void flush();
    // Runs the retention now, in steps between batches, and returns when it is done. [any thread]
    void runRetention();
    // The number of values committed so far, and a hook told of it after every commit (on the
    // writer's thread).
    uint64_t committed() const;
    void setCommitHook(std::function<void(uint64_t committed)> hook);

    static int64_t now(); // the system clock, ms since the epoch

private:
    void run();
    void commitQueue(std::unique_lock<std::mutex>& lock);
    void dropBeyondBound(std::vector<std::string>& told);
    uint64_t settled() const { return committed_ + dropped_; }

    std::unique_ptr<HistoryStore> store_;
    const std::chrono::milliseconds interval_;
    const size_t maxQueued_;
    const std::chrono::milliseconds retryInterval_;
    std::function<void(const std::string&)> onError_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;   // the writer: values, a flush, a stop
    std::condition_variable done_;   // the waiters: a commit, a retention run ended
    std::deque<HistoryValue> queue_;
    uint64_t recorded_ = 0, committed_ = 0, dropped_ = 0;
    uint64_t failures_ = 0;          // batches the history refused
    uint64_t droppedUntold_ = 0;     // dropped since the history last took a batch
    std::optional<std::chrono::steady_clock::time_point> retryAt_; // set while a batch is refused
    uint64_t flushWanted_ = 0;       // commit up to here without waiting for the interval
    uint64_t retentionWanted_ = 0, retentionDone_ = 0;
    std::map<std::string, int64_t> lastTime_; // lower-case identifier -> time of its last value
    bool stop_ = false;
    std::function<void(uint64_t)> onCommit_;
    std::thread thread_;
};

} // namespace zulhost

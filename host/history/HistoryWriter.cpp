#include "HistoryWriter.h"

#include <algorithm>
#include <iterator>

#include <QString>

namespace zulhost {

HistoryWriter::HistoryWriter(const std::string& file, std::function<void(const std::string&)> onError,
                             std::chrono::milliseconds commitInterval, size_t maxQueued,
                             std::chrono::milliseconds retryInterval)
    : store_(HistoryStore::open(file)), interval_(commitInterval), maxQueued_(std::max<size_t>(maxQueued, 1)),
      retryInterval_(retryInterval), onError_(std::move(onError))
{
    store_->setErrorHandler(onError_);
    retentionWanted_ = 1; // once at start
    thread_ = std::thread([this] { run(); });
}

HistoryWriter::~HistoryWriter()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

int64_t HistoryWriter::now()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Drops the oldest values beyond the bound; the first drop since the history last took a batch
// is told. [mutex_ held]
void HistoryWriter::dropBeyondBound(std::vector<std::string>& told)
{
    if (queue_.size() <= maxQueued_) return;
    const size_t n = queue_.size() - maxQueued_;
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    if (droppedUntold_ == 0)
        told.push_back("the history cannot be written and its queue is full (" + std::to_string(maxQueued_) +
                       " values): the oldest are dropped until it can be written again");
    dropped_ += n;
    droppedUntold_ += n;
    done_.notify_all();
}

void HistoryWriter::record(HistoryValue value)
{
    bool first = false;
    std::vector<std::string> told;
    {
        std::lock_guard lock(mutex_);
        // Two values within one millisecond: the later one a millisecond on, so that both are
        // kept and in their order.
        int64_t& last = lastTime_[QString::fromStdString(value.identifier).toLower().toStdString()];
        if (value.time <= last) value.time = last + 1;
        last = value.time;
        first = queue_.empty();
        queue_.push_back(std::move(value));
        ++recorded_;
        dropBeyondBound(told);
    }
    for (auto& line : told)
        if (onError_) onError_(line);
    if (first) wake_.notify_all();
}

void HistoryWriter::flush()
{
    std::unique_lock lock(mutex_);
    const uint64_t target = recorded_;
    const uint64_t failures = failures_;
    flushWanted_ = std::max(flushWanted_, target);
    wake_.notify_all();
    done_.wait(lock, [&] {
        return settled() >= target || failures_ > failures || thread_.get_id() == std::this_thread::get_id();
    });
}

void HistoryWriter::runRetention()
{
    std::unique_lock lock(mutex_);
    const uint64_t target = ++retentionWanted_;
    wake_.notify_all();
    done_.wait(lock, [&] { return retentionDone_ >= target; });
}

uint64_t HistoryWriter::committed() const
{
    std::lock_guard lock(mutex_);
    return committed_;
}

void HistoryWriter::setCommitHook(std::function<void(uint64_t)> hook)
{
    std::lock_guard lock(mutex_);
    onCommit_ = std::move(hook);
}

// Takes the queue as one batch and writes it; a batch the history refuses goes back to the front
// of the queue, to be tried again. [mutex_ held, released while writing]
void HistoryWriter::commitQueue(std::unique_lock<std::mutex>& lock)
{
    std::vector<HistoryValue> batch(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    lock.unlock();
    const bool ok = store_->append(batch);
    lock.lock();
    std::vector<std::string> told;
    if (ok) {
        committed_ += batch.size();
        retryAt_.reset();
        if (droppedUntold_)
            told.push_back("the history can be written again; " + std::to_string(droppedUntold_) +
                           " values were dropped while it could not");
        droppedUntold_ = 0;
        if (onCommit_) onCommit_(committed_);
    } else {
        queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
        dropBeyondBound(told);
        ++failures_;
        flushWanted_ = settled(); // a waiter was answered by this try
        retryAt_ = std::chrono::steady_clock::now() + retryInterval_;
    }
    done_.notify_all();
    if (told.empty()) return;
    lock.unlock();
    for (auto& line : told)
        if (onError_) onError_(line);
    lock.lock();
}

void HistoryWriter::run()
{
    using Steady = std::chrono::steady_clock;
    auto nextRetention = Steady::now();
    bool retaining = false; // a retention run is under way
    std::unique_lock lock(mutex_);
    for (;;) {
        auto until = retaining ? Steady::now() : nextRetention;
        if (retryAt_ && !queue_.empty()) until = std::min(until, *retryAt_);
        // A refused batch waits for its retry time, unless someone waits for it or the writer stops.
        auto due = [&] {
            return !queue_.empty() && (!retryAt_ || Steady::now() >= *retryAt_ || flushWanted_ > settled() || stop_);
        };
        wake_.wait_until(lock, until, [&] { return stop_ || due() || retentionWanted_ > retentionDone_; });
        if (due()) {
            // Let a batch gather for one interval from its first value, unless someone waits.
            if (!retryAt_) {
                const auto deadline = Steady::now() + interval_;
                wake_.wait_until(lock, deadline, [&] { return stop_ || flushWanted_ > settled(); });
            }
            commitQueue(lock);
        }
        if (stop_ && !queue_.empty() && retryAt_) {
            if (onError_)
                onError_("the history cannot be written: " + std::to_string(queue_.size()) +
                         " values queued for it are lost at shutdown");
            break;
        }
        if (stop_ && queue_.empty()) break;
        if (retentionWanted_ > retentionDone_ || Steady::now() >= nextRetention) retaining = true;
        if (retaining) {
            const uint64_t wanted = retentionWanted_;
            lock.unlock();
            const bool more = store_->retentionStep(now());
            lock.lock();
            if (!more) {
                retaining = false;
                retentionDone_ = wanted;
                nextRetention = Steady::now() + std::chrono::hours(1);
                done_.notify_all();
            }
        }
    }
    retentionDone_ = retentionWanted_;
    done_.notify_all();
}

} // namespace zulhost

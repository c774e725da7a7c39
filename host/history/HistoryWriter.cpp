#include "HistoryWriter.h"

#include <QString>

namespace zulhost {

HistoryWriter::HistoryWriter(const std::string& file, std::function<void(const std::string&)> onError,
                             std::chrono::milliseconds commitInterval)
    : store_(HistoryStore::open(file)), interval_(commitInterval)
{
    store_->setErrorHandler(std::move(onError));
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

void HistoryWriter::record(HistoryValue value)
{
    bool first = false;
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
    }
    if (first) wake_.notify_all();
}

void HistoryWriter::flush()
{
    std::unique_lock lock(mutex_);
    const uint64_t target = recorded_;
    flushWanted_ = std::max(flushWanted_, target);
    wake_.notify_all();
    done_.wait(lock, [&] { return committed_ >= target || thread_.get_id() == std::this_thread::get_id(); });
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

void HistoryWriter::run()
{
    using Steady = std::chrono::steady_clock;
    auto nextRetention = Steady::now();
    bool retaining = false; // a retention run is under way
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait_until(lock, retaining ? Steady::now() : nextRetention, [&] {
            return stop_ || !queue_.empty() || retentionWanted_ > retentionDone_;
        });
        if (!queue_.empty()) {
            // Let a batch gather for one interval from its first value, unless someone waits.
            const auto deadline = Steady::now() + interval_;
            wake_.wait_until(lock, deadline, [&] { return stop_ || flushWanted_ > committed_; });
            std::vector<HistoryValue> batch;
            batch.swap(queue_);
            lock.unlock();
            store_->append(batch);
            lock.lock();
            committed_ += batch.size();
            if (onCommit_) onCommit_(committed_);
            done_.notify_all();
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

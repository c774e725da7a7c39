#include "SessionQueue.h"

uint64_t SessionQueue::Append(uint16_t instanceID, double queued, uint8_t origin)
{
    TQueueItem item{};
    item.InstanceID = instanceID;
    item.Queued = queued;
    item.Status = QUEUE_STATUS_WAITING;
    item.Origin = origin;
    std::lock_guard lock(mutex_);
    const uint64_t sequence = nextSequence_++;
    items_.push_back(Entry{sequence, item});
    return sequence;
}

bool SessionQueue::RemoveHeadIf(uint16_t sender)
{
    std::lock_guard lock(mutex_);
    if (items_.empty() || items_.front().Item.InstanceID != sender) return false;
    items_.pop_front();
    return true;
}

std::optional<SessionQueue::Head> SessionQueue::GrantHeadLocked()
{
    if (items_.empty() || items_.front().Item.Status != QUEUE_STATUS_WAITING) return std::nullopt;
    Entry& head = items_.front();
    head.Item.Status = QUEUE_STATUS_RUNNING;
    return Head{head.Sequence, head.Item};
}

std::optional<SessionQueue::Head> SessionQueue::GrantHead()
{
    std::lock_guard lock(mutex_);
    return GrantHeadLocked();
}

std::optional<SessionQueue::Head> SessionQueue::GrantHeadIf(uint64_t sequence)
{
    std::lock_guard lock(mutex_);
    if (items_.empty() || items_.front().Sequence != sequence) return std::nullopt;
    return GrantHeadLocked();
}

std::optional<SessionQueue::Head> SessionQueue::PeekHead() const
{
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    return Head{items_.front().Sequence, items_.front().Item};
}

bool SessionQueue::DropHeadIf(uint64_t sequence)
{
    std::lock_guard lock(mutex_);
    if (items_.empty() || items_.front().Sequence != sequence) return false;
    items_.pop_front();
    return true;
}

std::vector<TQueueItem> SessionQueue::Snapshot() const
{
    std::vector<TQueueItem> copy;
    std::lock_guard lock(mutex_);
    copy.reserve(items_.size());
    for (const Entry& e : items_) copy.push_back(e.Item);
    return copy;
}

bool SessionQueue::Contains(uint16_t instanceID) const
{
    std::lock_guard lock(mutex_);
    for (const Entry& e : items_)
        if (e.Item.InstanceID == instanceID) return true;
    return false;
}

uint64_t SessionQueue::LastSequence() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.empty() ? 0 : items_.back().Sequence;
}

size_t SessionQueue::Size() const
{
    std::lock_guard lock(mutex_);
    return items_.size();
}

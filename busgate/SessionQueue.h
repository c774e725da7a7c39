// SessionQueue: the arbiter's first-come queue of session requests with its own lock.
//
// Every operation takes the lock, works on the list and releases it; none calls out while holding
// it, so a caller may send a grant or ask the kernel about an instance in between without ever
// blocking a ready message that arrives on another thread meanwhile. Each item carries a sequence
// number of its own (never reused within one queue), so that a decision taken outside the lock can
// be applied later to exactly the item it was taken for. [any thread]
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "BusGate_Types.h"

class SessionQueue {
public:
    // The head as seen at one moment: its sequence number identifies the item afterwards.
    struct Head {
        uint64_t Sequence;
        TQueueItem Item;
    };

    SessionQueue() = default;
    SessionQueue(const SessionQueue&) = delete;
    SessionQueue& operator=(const SessionQueue&) = delete;

    // Appends a Waiting request of `instanceID` at the tail; the same instance may stand in the
    // queue any number of times. Returns the new item's sequence number.
    uint64_t Append(uint16_t instanceID, double queued, uint8_t origin = QUEUE_ORIGIN_REQUEST);
    // Whether `instanceID` stands in the queue, waiting or holding the bus.
    bool Contains(uint16_t instanceID) const;

    // The ready message: removes the head, whatever its status, if it belongs to `sender`.
    bool RemoveHeadIf(uint16_t sender);

    // The grant: if the head is Waiting it becomes Running and is returned; otherwise (empty
    // queue, head already Running) nothing changes.
    std::optional<Head> GrantHead();
    // As GrantHead, but only if the head is still the item `sequence`.
    std::optional<Head> GrantHeadIf(uint64_t sequence);

    std::optional<Head> PeekHead() const;

    // Removes the head only if it is still the item `sequence`.
    bool DropHeadIf(uint64_t sequence);

    // The sequence number of the tail, 0 for an empty queue.
    uint64_t LastSequence() const;

    // A copy of every item, head first.
    std::vector<TQueueItem> Snapshot() const;
    size_t Size() const;

private:
    struct Entry {
        uint64_t Sequence;
        TQueueItem Item;
    };

    std::optional<Head> GrantHeadLocked();

    mutable std::mutex mutex_;
    std::deque<Entry> items_; // oldest first; only the head may be Running
    uint64_t nextSequence_ = 1;
};

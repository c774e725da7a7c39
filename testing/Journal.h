// An ordered record of the events a test wants to see in sequence ("Query IZULSettings",
// "Release IZULSettings", "Log Interface Destroy", ...), shared by the objects of one fake.
// [any thread]
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace fake {

class Journal {
public:
    void Add(std::string event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    std::vector<std::string> Events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    int Size() const
    {
        std::lock_guard lock(mutex_);
        return static_cast<int>(events_.size());
    }
    // Index of the first event equal to `event` at or after `from`, or -1.
    int Find(const std::string& event, int from = 0) const
    {
        std::lock_guard lock(mutex_);
        for (int i = from; i < static_cast<int>(events_.size()); ++i)
            if (events_[i] == event) return i;
        return -1;
    }
    // Index of the last event equal to `event`, or -1.
    int FindLast(const std::string& event) const
    {
        std::lock_guard lock(mutex_);
        for (int i = static_cast<int>(events_.size()) - 1; i >= 0; --i)
            if (events_[i] == event) return i;
        return -1;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

} // namespace fake

// Who wants to know of every value written to a host variable: the history, a publisher.
// A listener is told after the value is stored, on the thread that wrote it, and must not
// block: queue the value and return. [any thread]
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>

#include "HostStore.h"

namespace zulhost {

struct VariableChange {
    const std::string& identifier;
    uint8_t type;
    const VariableValue& value;
    int64_t time; // ms since the epoch, UTC
};

class VariableListeners {
public:
    using Listener = std::function<void(const VariableChange&)>;

    // Returns a handle for remove().
    int add(Listener listener)
    {
        std::unique_lock lock(mutex_);
        listeners_.emplace(++last_, std::move(listener));
        return last_;
    }
    void remove(int handle)
    {
        std::unique_lock lock(mutex_);
        listeners_.erase(handle);
    }
    void notify(const VariableChange& change) const
    {
        std::shared_lock lock(mutex_);
        for (auto& [handle, listener] : listeners_) listener(change);
    }

private:
    mutable std::shared_mutex mutex_;
    std::map<int, Listener> listeners_;
    int last_ = 0;
};

} // namespace zulhost

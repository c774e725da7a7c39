// A list of callbacks told of one kind of change: the history and the MQTT publisher follow the
// variables and the settings through these. A listener is called on the thread that made the
// change, after it is stored, and must not block. Once remove() returns, the listener is not
// running and is not called again. [any thread]
#pragma once

#include <functional>
#include <map>
#include <shared_mutex>

namespace zulhost {

template <class Change>
class Listeners {
public:
    using Listener = std::function<void(const Change&)>;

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
    void notify(const Change& change) const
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

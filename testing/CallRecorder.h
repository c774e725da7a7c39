// The names of the operations that ran on one test double, in order: a test that calls a slot by
// its number sees which operation answered.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace fake {

class CallRecorder {
public:
    // Read and cleared by the test while no other thread calls the double.
    std::vector<std::string> calls;

    const std::string& LastCall() const
    {
        static const std::string none;
        return calls.empty() ? none : calls.back();
    }

protected:
    void Record(const char* operation) // [any thread]
    {
        std::lock_guard lock(mutex_);
        calls.emplace_back(operation);
    }

private:
    std::mutex mutex_;
};

} // namespace fake

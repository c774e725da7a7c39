// The host's log: one line per entry, "2026-12-18 10:15:02 INFO  [TMEX #3] Interface Create",
// written to standard error, to the log file of the data folder and to every listener (the main
// window's log view). [any thread]
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zulhost {

class HostLog {
public:
    using Listener = std::function<void(const std::string& line)>;

    HostLog() = default;
    ~HostLog();
    HostLog(const HostLog&) = delete;
    HostLog& operator=(const HostLog&) = delete;

    // Appends to `file` from now on; false when it cannot be opened (the log goes on without it).
    bool openFile(const std::string& file);
    void closeFile();
    void setStandardError(bool on);

    // Listeners are called on the logging thread, outside the log's lock. Returns a handle.
    int addListener(Listener listener);
    void removeListener(int handle);

    // kind: LOG_INFO, LOG_WARNING, LOG_DEBUG, LOG_ERROR.
    void write(int32_t kind, const std::string& sender, const std::string& message);
    void info(const std::string& sender, const std::string& message);
    void warning(const std::string& sender, const std::string& message);
    void error(const std::string& sender, const std::string& message);

    static std::string formatLine(int32_t kind, const std::string& sender, const std::string& message);

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    bool stderr_ = true;
    int nextHandle_ = 1;
    std::vector<std::pair<int, Listener>> listeners_;
};

} // namespace zulhost

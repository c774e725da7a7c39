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

// A log file never grows past maxBytes: it then becomes FILE.1 (FILE.1 becomes FILE.2, and so
// on), the oldest of `oldFiles` goes, and a new FILE begins.
struct LogRotation {
    uint64_t maxBytes = 1024 * 1024;
    int oldFiles = 3;
};

class HostLog {
public:
    using Listener = std::function<void(const std::string& line)>;

    HostLog() = default;
    ~HostLog();
    HostLog(const HostLog&) = delete;
    HostLog& operator=(const HostLog&) = delete;

    // Appends to `file` from now on; false when it cannot be opened (the log goes on without it).
    bool openFile(const std::string& file, LogRotation rotation = {});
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
    void rotateLocked();

    std::FILE* file_ = nullptr;
    std::string fileName_;
    LogRotation rotation_;
    uint64_t fileSize_ = 0;
    bool stderr_ = true;
    int nextHandle_ = 1;
    std::vector<std::pair<int, Listener>> listeners_;
};

} // namespace zulhost

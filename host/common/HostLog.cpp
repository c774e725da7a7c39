#include "HostLog.h"

#include <ctime>

#include "HostUtil.h"
#include "ZULTypes.h"

namespace zulhost {

HostLog::~HostLog() { closeFile(); }

bool HostLog::openFile(const std::string& file, LogRotation rotation)
{
    std::lock_guard lock(mutex_);
    if (file_) std::fclose(file_);
    fileName_ = file;
    rotation_ = rotation;
    file_ = openPrivateForAppend(file);
    fileSize_ = 0;
    if (file_ && std::fseek(file_, 0, SEEK_END) == 0) {
        const long at = std::ftell(file_);
        fileSize_ = at > 0 ? static_cast<uint64_t>(at) : 0;
    }
    return file_ != nullptr;
}

void HostLog::rotateLocked()
{
    std::fclose(file_);
    const auto old = [this](int n) { return fileName_ + "." + std::to_string(n); };
    if (rotation_.oldFiles > 0) {
        std::remove(old(rotation_.oldFiles).c_str());
        for (int n = rotation_.oldFiles - 1; n >= 1; --n) std::rename(old(n).c_str(), old(n + 1).c_str());
        std::rename(fileName_.c_str(), old(1).c_str());
    } else {
        std::remove(fileName_.c_str());
    }
    file_ = openPrivateForAppend(fileName_);
    fileSize_ = 0;
}

void HostLog::closeFile()
{
    std::lock_guard lock(mutex_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
    fileName_.clear();
}

void HostLog::setStandardError(bool on)
{
    std::lock_guard lock(mutex_);
    stderr_ = on;
}

int HostLog::addListener(Listener listener)
{
    std::lock_guard lock(mutex_);
    listeners_.emplace_back(nextHandle_, std::move(listener));
    return nextHandle_++;
}

void HostLog::removeListener(int handle)
{
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const auto& l) { return l.first == handle; });
}

static const char* kindName(int32_t kind)
{
    switch (kind) {
    case LOG_INFO: return "INFO ";
    case LOG_WARNING: return "WARN ";
    case LOG_DEBUG: return "DEBUG";
    case LOG_ERROR: return "ERROR";
    default: return "LOG  ";
    }
}

std::string HostLog::formatLine(int32_t kind, const std::string& sender, const std::string& message)
{
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line = stamp;
    line += ' ';
    line += kindName(kind);
    line += " [";
    line += sender;
    line += "] ";
    // One entry is one line: a message with line breaks would look like several entries.
    for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
    return line;
}

void HostLog::write(int32_t kind, const std::string& sender, const std::string& message)
{
    const std::string line = formatLine(kind, sender, message);
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(mutex_);
        if (stderr_) {
            std::fputs(line.c_str(), stderr);
            std::fputc('\n', stderr);
        }
        if (file_ && fileSize_ > 0 && fileSize_ + line.size() + 1 > rotation_.maxBytes) rotateLocked();
        if (file_) {
            fileSize_ += line.size() + 1;
            std::fputs(line.c_str(), file_);
            std::fputc('\n', file_);
            std::fflush(file_);
        }
        for (auto& l : listeners_) listeners.push_back(l.second);
    }
    for (auto& l : listeners) l(line);
}

void HostLog::info(const std::string& sender, const std::string& message) { write(LOG_INFO, sender, message); }
void HostLog::warning(const std::string& sender, const std::string& message) { write(LOG_WARNING, sender, message); }
void HostLog::error(const std::string& sender, const std::string& message) { write(LOG_ERROR, sender, message); }

} // namespace zulhost

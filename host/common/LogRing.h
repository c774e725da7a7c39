// The last lines of the host's log, numbered, for a window that opens after the host has
// started and then follows the new lines by their numbers. [any thread]
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>

#include <QString>
#include <QStringList>

namespace zulhost {

class LogRing {
public:
    explicit LogRing(size_t capacity) : capacity_(capacity) {}

    // Keeps `line` and returns its number (1 for the first line).
    qint64 add(const QString& line);
    // The lines kept, oldest first, and the number of the last one.
    QStringList lines(qint64* lastSequence) const;

private:
    const size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<QString> lines_;
    qint64 sequence_ = 0;
};

} // namespace zulhost

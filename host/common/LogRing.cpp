#include "LogRing.h"

namespace zulhost {

qint64 LogRing::add(const QString& line)
{
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
    if (lines_.size() > capacity_) lines_.pop_front();
    return ++sequence_;
}

QStringList LogRing::lines(qint64* lastSequence) const
{
    std::lock_guard lock(mutex_);
    if (lastSequence) *lastSequence = sequence_;
    return QStringList(lines_.begin(), lines_.end());
}

} // namespace zulhost

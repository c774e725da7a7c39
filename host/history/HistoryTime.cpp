#include "HistoryTime.h"

#include <charconv>

#include <QDateTime>
#include <QTimeZone>

namespace zulhost {

std::string historyTimeText(int64_t ms)
{
    // The system's zone read once, from the zone database: Qt's local time asks the C library,
    // which looks at /etc/localtime again for every conversion, and a listing converts each row.
    static const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, zone);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs).toStdString();
}

std::optional<int64_t> parseHistoryTime(const std::string& text, int64_t now)
{
    if (text == "now") return now;
    if (!text.empty()) {
        int64_t count = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), count);
        if (r.ec == std::errc() && count >= 0 && r.ptr + 1 == text.data() + text.size()) {
            static const std::pair<char, int64_t> units[] = {
                {'s', 1000}, {'m', 60'000}, {'h', 3'600'000}, {'d', 86'400'000}, {'w', 7 * 86'400'000LL}};
            for (auto [unit, ms] : units)
                if (*r.ptr == unit) return now - count * ms;
            return std::nullopt;
        }
    }
    QString t = QString::fromStdString(text).trimmed();
    if (t.size() > 10 && t[10] == QLatin1Char(' ')) t[10] = QLatin1Char('T');
    QDateTime when = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!when.isValid() && t.size() == 10) {
        const QDate day = QDate::fromString(t, Qt::ISODate);
        if (day.isValid()) when = day.startOfDay();
    }
    if (!when.isValid()) return std::nullopt;
    return when.toMSecsSinceEpoch();
}

} // namespace zulhost

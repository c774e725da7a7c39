#include "HistoryTime.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>

#include <QDateTime>
#include <QTimeZone>

namespace zulhost {

namespace {

int64_t floorDiv(int64_t a, int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

} // namespace

ZoneOffsets::ZoneOffsets(QTimeZone zone) : zone_(std::move(zone)) {}

int ZoneOffsets::at(int64_t ms)
{
    if (ms >= from_ && ms < until_) return offset_;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    offset_ = zone_.offsetFromUtc(at);
    from_ = INT64_MIN;
    until_ = INT64_MAX;
    if (zone_.hasTransitions()) {
        const QTimeZone::OffsetData before = zone_.previousTransition(at.addMSecs(1));
        const QTimeZone::OffsetData after = zone_.nextTransition(at);
        if (before.atUtc.isValid()) from_ = before.atUtc.toMSecsSinceEpoch();
        if (after.atUtc.isValid()) until_ = after.atUtc.toMSecsSinceEpoch();
    }
    return offset_;
}

std::string historyTimeText(int64_t ms)
{
    // The system's zone read once, from the zone database: Qt's local time asks the C library,
    // which looks at /etc/localtime again for every conversion.
    thread_local ZoneOffsets system(QTimeZone::systemTimeZone());
    return historyTimeText(ms, system);
}

std::string historyTimeText(int64_t ms, ZoneOffsets& zone)
{
    // Written out by hand: a listing prints one per row, and Qt's formatting costs more than the
    // query. The same text as Qt's ISODateWithMs with the offset ("Z" for UTC).
    const int offset = zone.at(ms);
    const int64_t local = ms + int64_t(offset) * 1000;
    const int64_t days = floorDiv(local, 86'400'000);
    const int64_t inDay = local - days * 86'400'000;
    // Days since 1970-01-01 to the civil date (proleptic Gregorian).
    const int64_t z = days + 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const int64_t year = yoe + era * 400 + (month <= 2);
    char text[48];
    int n = std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%03d", static_cast<long long>(year),
                          month, day, int(inDay / 3'600'000), int(inDay / 60'000 % 60), int(inDay / 1000 % 60),
                          int(inDay % 1000));
    if (offset == 0) {
        text[n++] = 'Z';
    } else {
        const int a = offset < 0 ? -offset : offset;
        n += std::snprintf(text + n, sizeof text - size_t(n), "%c%02d:%02d", offset < 0 ? '-' : '+', a / 3600,
                           a / 60 % 60);
    }
    return std::string(text, size_t(n));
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

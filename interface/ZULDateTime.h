// Date-times of the interface: a double counting days since 1899-12-30, local time, the fraction
// being the time of day. One conversion and one text for every window and command of host and
// plug-ins, so that one instant always reads the same. [any thread]
#pragma once

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace zuldatetime_detail {
inline const QDate& epoch()
{
    static const QDate day(1899, 12, 30);
    return day;
}
constexpr double kMsPerDay = 86400000.0;
} // namespace zuldatetime_detail

inline double ZULDateTimeFromQt(const QDateTime& when)
{
    const QDateTime local = when.toLocalTime();
    return double(zuldatetime_detail::epoch().daysTo(local.date())) +
           double(local.time().msecsSinceStartOfDay()) / zuldatetime_detail::kMsPerDay;
}

// An invalid QDateTime for a value that is not a finite number.
inline QDateTime ZULDateTimeToQt(double days)
{
    if (!std::isfinite(days)) return {};
    const double whole = std::floor(days);
    const qint64 ms = std::llround((days - whole) * zuldatetime_detail::kMsPerDay);
    const QDate date = zuldatetime_detail::epoch().addDays(static_cast<qint64>(whole));
    const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(std::clamp<qint64>(ms, 0, 86399999)));
    return QDateTime(date, time);
}

inline double ZULNow() { return ZULDateTimeFromQt(QDateTime::currentDateTime()); }

// The locale's short date.
inline QString ZULShortDateText(const QDateTime& when, const QLocale& locale = QLocale::system())
{
    return locale.toString(when.date(), QLocale::ShortFormat);
}

// The locale's long time without its time-zone part: the unquoted 't' letters go, and with them
// the brackets some locales put around the zone ("H.mm:ss (t)"). Users see local times.
inline QString ZULLongTimeText(const QDateTime& when, const QLocale& locale = QLocale::system())
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString withoutZone;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\'')) quoted = !quoted;
        if (!quoted && c == QLatin1Char('t')) continue;
        withoutZone += c;
    }
    withoutZone.remove(QStringLiteral("()"));
    return locale.toString(when.time(), withoutZone.trimmed());
}

// Short date, a blank, long time; empty for a value that is not a date-time.
inline QString ZULDateTimeText(double days, const QLocale& locale = QLocale::system())
{
    const QDateTime when = ZULDateTimeToQt(days);
    if (!when.isValid()) return {};
    return ZULShortDateText(when, locale) + QLatin1Char(' ') + ZULLongTimeText(when, locale);
}

// What the commands print: ISO 8601, local time with milliseconds and its offset from UTC
// ("2026-12-18T10:17:29.000+01:00", "Z" at UTC), so that a printed time means one instant wherever
// it is read and can be given back to them; empty for a value that is not a date-time.
inline QString ZULTimeStampText(double days)
{
    const QDateTime when = ZULDateTimeToQt(days);
    if (!when.isValid()) return {};
    return when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

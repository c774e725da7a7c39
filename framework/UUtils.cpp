#include "UUtils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QLocale>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <thread>

bool WaitPumping(int32_t ms)
{
    if (ms <= 0) return true;
    if (!QCoreApplication::instance()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    }
    // A nested event loop that a precise single-shot timer ends: the thread sleeps in the
    // dispatcher until an event arrives or the deadline is reached.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(ms);
    loop.exec(QEventLoop::AllEvents);
    if (!deadline.isActive()) return true;
    // The loop ended before its deadline: the application is quitting, which ends every event
    // loop of the thread and keeps new ones from running. The rest of the time is slept, so
    // that a caller waiting in a loop does not spin, and the caller learns that nothing it waits
    // for will be dispatched any more.
    const int remaining = deadline.remainingTime();
    if (remaining > 0) std::this_thread::sleep_for(std::chrono::milliseconds(remaining));
    return false;
}

uint32_t TickCount32()
{
    using namespace std::chrono;
    const auto now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(now));
}

namespace {
const QDate kEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;
}

double DateTimeFromQt(const QDateTime& when)
{
    const QDateTime local = when.toLocalTime();
    const double days = static_cast<double>(kEpoch.daysTo(local.date()));
    return days + local.time().msecsSinceStartOfDay() / kMsPerDay;
}

double NowAsDateTime() { return DateTimeFromQt(QDateTime::currentDateTime()); }

QDateTime DateTimeToQt(double days)
{
    const double whole = std::floor(days);
    const QDate date = kEpoch.addDays(static_cast<qint64>(whole));
    const int ms = static_cast<int>(std::llround((days - whole) * kMsPerDay));
    return QDateTime(date, QTime(0, 0)).addMSecs(ms);
}

QString ShortDateText(const QDateTime& when)
{
    return QLocale::system().toString(when.date(), QLocale::ShortFormat);
}

QString LongTimeText(const QDateTime& when) { return LongTimeText(when, QLocale::system()); }

QString LongTimeText(const QDateTime& when, const QLocale& locale)
{
    // The locale's long time format without its time-zone part: the unquoted 't' letters go, and
    // with them the brackets some locales put around the zone ("H.mm:ss (t)").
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

QString DateTimeText(double days)
{
    const QDateTime when = DateTimeToQt(days);
    return ShortDateText(when) + QLatin1Char(' ') + LongTimeText(when);
}

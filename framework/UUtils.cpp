#include "UUtils.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <thread>

#include "ZULDateTime.h"
#include "ZULTick.h"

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

// The interface package holds the one rule for the tick and the date-times; these are the names
// the plug-ins call them by.
uint32_t TickCount32() { return ZULTickCount32(); }

double NowAsDateTime() { return ZULNow(); }
double DateTimeFromQt(const QDateTime& when) { return ZULDateTimeFromQt(when); }
QDateTime DateTimeToQt(double days) { return ZULDateTimeToQt(days); }

QString ShortDateText(const QDateTime& when) { return ZULShortDateText(when); }
QString LongTimeText(const QDateTime& when) { return ZULLongTimeText(when); }
QString LongTimeText(const QDateTime& when, const QLocale& locale) { return ZULLongTimeText(when, locale); }
QString DateTimeText(double days) { return ZULDateTimeText(days); }

// WaitPumping, the tick count and the date-time values of the host interface.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QTimer>

#include <cmath>

#include "UUtils.h"

namespace {

// CPU time of the calling thread, in milliseconds.
double ThreadCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// A call queued on the event loop; `ran` tells whether the loop has run it.
struct QueuedCall {
    bool ran = false;
    QueuedCall() { QMetaObject::invokeMethod(qApp, [this] { ran = true; }, Qt::QueuedConnection); }
    ~QueuedCall() { QCoreApplication::processEvents(); } // leave no call behind that points here
};

} // namespace

TEST(FrameworkWaitPumping, ZeroOrNegativeReturnsAtOnceWithoutProcessing)
{
    for (int32_t ms : {0, -1, -100000, INT32_MIN}) {
        QueuedCall call;
        QElapsedTimer clock;
        clock.start();
        WaitPumping(ms);
        EXPECT_LT(clock.elapsed(), 50) << ms;
        EXPECT_FALSE(call.ran) << ms;
    }
}

TEST(FrameworkWaitPumping, ProcessesEventsWhileWaiting)
{
    QueuedCall queued;
    bool timerRan = false;
    QTimer::singleShot(20, qApp, [&] { timerRan = true; });
    WaitPumping(200);
    EXPECT_TRUE(queued.ran);
    EXPECT_TRUE(timerRan);
}

// The thread sleeps in the wait: a poll loop would use about as much CPU time as wall time.
TEST(FrameworkWaitPumping, SleepsWhileNothingHappens)
{
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = ThreadCpuMs();
    WaitPumping(300);
    const double cpu = ThreadCpuMs() - cpuBefore;
    const qint64 wall = clock.elapsed();
    EXPECT_GE(wall, 299);
    EXPECT_LT(wall, 3000);
    EXPECT_LT(cpu, 0.3 * double(wall)) << "cpu " << cpu << " ms over " << wall << " ms";
}

// The deadline is fixed at the call: events arriving all the time do not push it back.
TEST(FrameworkWaitPumping, SteadyEventsDoNotStretchTheWait)
{
    int ticks = 0;
    QTimer stream;
    stream.setTimerType(Qt::PreciseTimer);
    QObject::connect(&stream, &QTimer::timeout, [&] { ++ticks; });
    stream.start(5);
    QElapsedTimer clock;
    clock.start();
    WaitPumping(100);
    const qint64 wall = clock.elapsed();
    stream.stop();
    EXPECT_GE(wall, 99);
    EXPECT_LT(wall, 1000);
    EXPECT_GE(ticks, 2) << "the events were not processed during the wait";
}

// A call made from inside a wait (a timer that waits itself) returns, and so does the outer one.
TEST(FrameworkWaitPumping, NestedWaitsBothReturn)
{
    bool innerDone = false;
    QTimer::singleShot(10, qApp, [&] {
        WaitPumping(30);
        innerDone = true;
    });
    QElapsedTimer clock;
    clock.start();
    WaitPumping(100);
    EXPECT_TRUE(innerDone);
    EXPECT_GE(clock.elapsed(), 99);
    EXPECT_LT(clock.elapsed(), 1000);
}

TEST(FrameworkDateTime, DayCountsSince18991230)
{
    struct Case {
        QDateTime when;
        double days;
    };
    const Case cases[] = {
        {QDateTime(QDate(1899, 12, 30), QTime(0, 0)), 0.0},
        {QDateTime(QDate(1900, 1, 1), QTime(12, 0)), 2.5},
        {QDateTime(QDate(2005, 3, 7), QTime(7, 34, 5)), 38418.315335648},
        {QDateTime(QDate(2024, 2, 29), QTime(18, 0)), 45351.75},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(DateTimeFromQt(c.when), c.days, 1e-8) << c.when.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(DateTimeToQt(c.days), c.when) << c.when.toString(Qt::ISODate).toStdString();
    }
    const double now = NowAsDateTime();
    EXPECT_NEAR(now, DateTimeFromQt(QDateTime::currentDateTime()), 1.0 / 86400);
}

TEST(FrameworkDateTime, LongTimeHasHoursMinutesSecondsAndNoZone)
{
    const QDateTime when(QDate(2005, 3, 7), QTime(14, 3, 7));
    EXPECT_EQ(LongTimeText(when), QStringLiteral("14:03:07")); // the C locale of the test run
    EXPECT_EQ(DateTimeText(DateTimeFromQt(when)), ShortDateText(when) + QStringLiteral(" 14:03:07"));

    // Every locale: seconds present, no zone and nothing left of it ("(t)" in nds_DE, " t" at the end).
    const QString zone = when.timeZoneAbbreviation();
    for (const QLocale& locale : QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory)) {
        const QString text = LongTimeText(when, locale);
        EXPECT_TRUE(text.contains(locale.toString(when.time(), QStringLiteral("s")))) << locale.name().toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("()"))) << locale.name().toStdString();
        EXPECT_EQ(text, text.trimmed()) << locale.name().toStdString();
        if (!zone.isEmpty()) {
            EXPECT_FALSE(text.contains(zone)) << locale.name().toStdString() << " " << text.toStdString();
        }
    }
}

TEST(FrameworkTickCount, FollowsTheSteadyClock)
{
    const uint32_t before = TickCount32();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20) {}
    const uint32_t elapsed = TickCount32() - before; // unsigned difference: right across a wrap
    EXPECT_GE(elapsed, 19u);
    EXPECT_LT(elapsed, 1000u);
}

// A host that is being stopped ends every event loop and runs no new one. A caller that waits in
// a loop for an event (a grant, a closed form) must neither spin nor wait for ever: each wait
// still lasts its time, without the loop, and says so.
TEST(FrameworkWaitPumping, QuittingApplicationEndsTheWaitWithoutSpinning)
{
    // As in the host: the application's loop runs a handler that waits; the host is told to quit
    // while it waits.
    bool firstWait = false, quitSeen = true;
    qint64 wall = 0;
    double cpu = 0;
    QTimer::singleShot(0, qApp, [&] {
        QTimer::singleShot(20, qApp, &QCoreApplication::quit);
        firstWait = WaitPumping(1); // not quitting yet
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = ThreadCpuMs();
        for (int i = 0; i < 5; ++i) quitSeen = WaitPumping(60) && quitSeen;
        wall = clock.elapsed();
        cpu = ThreadCpuMs() - cpuBefore;
    });
    QCoreApplication::exec();

    EXPECT_TRUE(firstWait);
    EXPECT_FALSE(quitSeen);
    EXPECT_GE(wall, 5 * 60 - 1);
    EXPECT_LT(cpu, 0.3 * double(wall)) << "cpu " << cpu << " ms over " << wall << " ms";
    EXPECT_TRUE(WaitPumping(10)); // the application's loop has ended: waits work again
}

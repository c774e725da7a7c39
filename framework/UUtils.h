// Small helpers shared by both plug-ins: waiting with a live user interface, the millisecond tick,
// and the date-time values of the host interface.
#pragma once

#include <cstdint>

class QDateTime;
class QLocale;
class QString;

// Returns after `ms` milliseconds, running the calling thread's event loop meanwhile, so windows,
// timers and host calls keep being served. Sleeps in the event dispatcher until an event or the
// deadline arrives; the deadline is fixed at the call, so a steady stream of events does not
// stretch the wait. 0 or a negative time returns at once without processing any event.
// Returns false when the thread's event loop is quitting (the application is being stopped):
// the time has then passed without events, and a caller waiting for an event should give up.
// [UI thread, or any thread with a Qt event loop]
bool WaitPumping(int32_t ms);

// Milliseconds of a steady clock, truncated to 32 bits: wraps about every 49.7 days, so intervals
// are taken as the unsigned difference of two readings.
uint32_t TickCount32();

// Date-times of the host interface: days since 1899-12-30, local time, fraction = time of day.
double NowAsDateTime();
double DateTimeFromQt(const QDateTime& when);
QDateTime DateTimeToQt(double days);

// "Short date" and "long time" (hours, minutes and seconds in the locale's order, no time zone)
// of the user's locale.
QString ShortDateText(const QDateTime& when);
QString LongTimeText(const QDateTime& when);
QString LongTimeText(const QDateTime& when, const QLocale& locale);
QString DateTimeText(double days); // short date, a blank, long time

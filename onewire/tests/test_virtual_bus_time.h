// Bus time that passes only while a reader waits: the readers' waits (SetWaitClock) and the
// driver's simulated buses (TMExtSetClock) on one virtual clock, so that a conversion takes no
// real time while the reader waits for it step by step as on the wall clock. For tests that are
// not about timing; made before the test's bus, the steady clock is back when it ends.
#pragma once

class TVirtualBusTime {
public:
    TVirtualBusTime();
    ~TVirtualBusTime();
    TVirtualBusTime(const TVirtualBusTime&) = delete;
    TVirtualBusTime& operator=(const TVirtualBusTime&) = delete;
};

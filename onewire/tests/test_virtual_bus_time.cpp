#include "test_virtual_bus_time.h"

#include <atomic>
#include <chrono>
#include <cstdint>

#include "UOneWireBase.h"
#include "tmex_ext.h"

namespace {

// Microseconds; starts at the steady clock so that the buses' time never goes back.
std::atomic<int64_t> VirtualMicroseconds{0};

int64_t VirtualNow()
{
    return VirtualMicroseconds.load();
}

uint32_t VirtualTick()
{
    return static_cast<uint32_t>(static_cast<uint64_t>(VirtualMicroseconds.load() / 1000));
}

void VirtualSleep(uint32_t Ms)
{
    VirtualMicroseconds += static_cast<int64_t>(Ms) * 1000;
}

} // namespace

TVirtualBusTime::TVirtualBusTime()
{
    using namespace std::chrono;
    VirtualMicroseconds = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    TMExtSetClock(VirtualNow);
    SetWaitClock({VirtualTick, VirtualSleep});
}

TVirtualBusTime::~TVirtualBusTime()
{
    SetWaitClock({});
    TMExtSetClock(nullptr);
}

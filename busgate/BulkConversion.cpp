#include "BulkConversion.h"

#include <atomic>
#include <thread>

#include "UOneWireBase.h"
#include "UUtils.h"
#include "ZULTick.h"
#include "iBTMEXPW.h"

uint32_t BulkConversionCycle::Start(uint64_t lastSequence)
{
    active_ = true;
    lastSequence_ = lastSequence;
    convertedAt_ = 0;

    // The driver is bound on first use, so that an arbiter without bus-wide conversion loads
    // nothing; the plug-in lets go of it when it is unloaded.
    if (!iBTMEXPW::Loaded()) iBTMEXPW::Load();
    if (!iBTMEXPW::Loaded()) return 0;

    // The bus work runs on a thread of its own while the user interface and the timers go on.
    converting_ = true;
    std::atomic<bool> done{false};
    std::atomic<uint32_t> at{0};
    std::thread worker([&] {
        TOneWireBase bus;
        if (bus.OpenPort() && bus.ConvertAll()) {
            const uint32_t now = ZULTickCount32();
            at.store(now == 0 ? 1 : now, std::memory_order_relaxed); // 0 means "no hint"
        }
        done.store(true, std::memory_order_release);
    });
    while (!done.load(std::memory_order_acquire)) WaitPumping(10);
    worker.join();
    converting_ = false;
    convertedAt_ = at.load(std::memory_order_relaxed);
    return convertedAt_;
}

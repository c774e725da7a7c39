#include "BulkConversion.h"

#include <atomic>
#include <thread>

#include "UOneWireBase.h"
#include "UUtils.h"
#include "iBTMEXPW.h"

uint32_t BulkConversionCycle::Start(uint64_t lastSequence, const std::string& port)
{
    active_ = true;
    lastSequence_ = lastSequence;
    convertedAt_ = 0;

    // The driver is bound on first use, so that an arbiter without bus-wide conversion loads
    // nothing; the plug-in lets go of it when it is unloaded.
    if (!iBTMEXPW::Bind()) return 0;

    // The bus work runs on a thread of its own while the user interface and the timers go on.
    converting_ = true;
    std::atomic<bool> done{false};
    std::atomic<uint32_t> at{0};
    std::thread worker([&] {
        at.store(ConvertWholeBus(port), std::memory_order_relaxed); // 0 means "no hint"
        done.store(true, std::memory_order_release);
    });
    while (!done.load(std::memory_order_acquire)) WaitPumping(10);
    worker.join();
    converting_ = false;
    convertedAt_ = at.load(std::memory_order_relaxed);
    return convertedAt_;
}

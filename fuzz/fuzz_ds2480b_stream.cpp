// The byte stream on a DS2480B serial line: any bytes sent to the chip in front of a simulated
// bus give replies (or complaints), never a crash, and never more than a few replies a byte.
#include "ds2480b/Ds2480bChip.h"
#include "sim/BusDescription.h"
#include "sim/SimClock.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const kBus =
        "device 28 0000045A1B2C temperature=21.5\n"
        "device 10 000801B2C3D4 power=parasite\n"
        "device 01 00000F00BA11\n";
    std::string error;
    auto clock = std::make_shared<tmex::ManualSimClock>();
    auto bus = tmex::parseBusDescription(kBus, "fuzz-bus.txt", clock, error);
    if (!bus) std::abort();
    // A timed pull-up passes on the bus's clock, not in real time.
    tmex::Ds2480bChip chip(*bus, [&](std::chrono::microseconds d) { clock->advance(d); });
    std::vector<uint8_t> replies;
    for (size_t i = 0; i < size; ++i) {
        const size_t before = replies.size();
        chip.receive(data[i], replies);
        if (replies.size() - before > 2) std::abort();
        clock->advance(std::chrono::milliseconds(1));
    }
    return 0;
}

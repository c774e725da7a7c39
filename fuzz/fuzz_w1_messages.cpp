// Datagrams of the w1 netlink protocol, from either side: any bytes decode or are refused with a
// reason, never a crash; what decodes encodes back to the same packets; the kernel side answers
// every decoded request over a simulated bus in datagrams that decode again.
#include "sim/BusDescription.h"
#include "sim/SimClock.h"
#include "w1/W1KernelSide.h"
#include "w1/W1Protocol.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const kBus = "device 28 0000045A1B2C temperature=21.5\n"
                                    "device 01 00000F00BA11\n";
    std::string error;
    auto packets = tmex::w1::decode(std::span(data, size), error);
    if (!packets) {
        if (error.empty()) std::abort();
        return 0;
    }
    auto again = tmex::w1::decode(tmex::w1::encode(std::span<const tmex::w1::Packet>(*packets)), error);
    if (!again || *again != *packets) std::abort();

    auto bus = tmex::parseBusDescription(kBus, "fuzz-bus.txt", std::make_shared<tmex::ManualSimClock>(), error);
    if (!bus) std::abort();
    tmex::W1KernelSide kernel;
    kernel.addMaster(1, std::shared_ptr<tmex::SimBus>(std::move(bus)));
    for (const tmex::w1::Packet& request : *packets)
        for (const auto& datagram :
             tmex::w1::encodeAnswers(kernel.answer(request), request.flags & tmex::w1::BundleFlag))
            if (!tmex::w1::decode(datagram, error)) std::abort();
    return 0;
}

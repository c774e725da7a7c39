// A bus description file: any bytes give a bus or an error naming a line, never a crash.
#include "sim/BusDescription.h"
#include "sim/SimClock.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    auto bus = tmex::parseBusDescription(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.txt",
                                         std::make_shared<tmex::ManualSimClock>(), error);
    if (!bus && error.rfind("fuzz.txt:", 0) != 0) std::abort();
    return 0;
}

// A port configuration file and a written-out port: any bytes give a configuration or an error.
#include "adapters.h"
#include "driver/PortConfig.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto config = tmex::parsePortConfig(text, "ports.conf", "/etc/tmex", tmex::adapterTable(), error);
    if (config) {
        if (config->defaultPort && !config->ports.count(config->defaultPort)) std::abort();
    } else if (error.rfind("ports.conf:", 0) != 0) {
        std::abort();
    }
    tmex::parsePortAddress(text, "/etc/tmex", tmex::adapterTable(), error);
    return 0;
}

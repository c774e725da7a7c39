/*
 * Builds the simulated port by loading the description into a bus and wrapping it in a SimAdapter;
 * a load failure passes through as nullptr.
 */
#include "sim/SimAdapter.h"

#include "sim/BusDescription.h"

namespace tmex {

std::unique_ptr<BusMaster> makeSimAdapter(const std::string& file, const AdapterContext& context,
                                          std::string& error)
{
    std::shared_ptr<SimBus> bus = loadBusDescription(file, context.clock, error);
    if (!bus)
        return nullptr;
    return std::make_unique<SimAdapter>("sim:" + file, std::move(bus));
}

} // namespace tmex

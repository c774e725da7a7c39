// How the driver makes a port's adapter. Each adapter folder offers one factory of this type;
// the driver's adapter table (adapters.cpp) names it next to the adapter's kind.
#pragma once

#include "core/BusMaster.h"
#include "core/Clock.h"

#include <memory>
#include <string>

namespace tmex {

// What a factory gets from the driver besides the port's address.
struct AdapterContext {
    std::shared_ptr<const Clock> clock; // the driver's clock
};

// `address` is what follows "KIND:" in the port text, a path made absolute ("/dev/ttyUSB0").
// The adapter, or nullptr with `error` set when none can be made for that address (a bus
// description with errors). Nothing is opened here: a session opens the adapter.
using AdapterFactory = std::unique_ptr<BusMaster> (*)(const std::string& address,
                                                      const AdapterContext& context,
                                                      std::string& error);

} // namespace tmex

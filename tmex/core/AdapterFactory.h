// How the driver makes a port's adapter. Each adapter folder offers one factory of this type;
// the driver's adapter table (adapters.cpp) names it next to the adapter's kind.
#pragma once

#include "core/BusMaster.h"
#include "core/Clock.h"

#include <memory>
#include <string>
#include <vector>

namespace tmex {

// What a factory gets from the driver besides the port's address.
struct AdapterContext {
    std::shared_ptr<const Clock> clock; // the driver's clock
    std::string options;                // the port text's options, "baud=115200" (names checked)
};

// `address` is what follows "KIND:" in the port text, a path made absolute ("/dev/ttyUSB0").
// The adapter, or nullptr with `error` set when none can be made for that address (a bus
// description with errors). Nothing is opened here: a session opens the adapter.
using AdapterFactory = std::unique_ptr<BusMaster> (*)(const std::string& address,
                                                      const AdapterContext& context,
                                                      std::string& error);

// An adapter of this kind found on the machine: its address (the text after "KIND:") and what
// it is, for a user choosing a port ("USB serial FT232R", "kernel w1 master, ds2490 driver").
struct FoundAdapter {
    std::string address;
    std::string description;
};

// Looks for adapters of one kind on this machine; what stood in the way of looking (no w1
// support in the kernel) goes to `notes`, one line each. Never opens an adapter.
using AdapterDiscovery = std::vector<FoundAdapter> (*)(std::vector<std::string>& notes);

} // namespace tmex

// Who wants to know of every value written to a host variable: the history, the MQTT publisher.
// A listener is told after the value is stored, on the thread that wrote it, and must not
// block: queue the value and return. [any thread]
#pragma once

#include <cstdint>
#include <string>

#include "HostStore.h"
#include "Listeners.h"

namespace zulhost {

struct VariableChange {
    const std::string& identifier;
    uint8_t type;
    const VariableValue& value;
    int64_t time; // ms since the epoch, UTC
};

using VariableListeners = Listeners<VariableChange>;

} // namespace zulhost

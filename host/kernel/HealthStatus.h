// `zulkernel status`: the health of every instance that declares one ("Declared/Health",
// Declarations.h), read from the store.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Declarations.h"
#include "HostStore.h"

namespace zulhost {

struct InstanceHealth {
    StoredInstance instance;
    DeclaredHealth health;
    std::string device; // the declared device as users know it: "28-0000045a1b2c DS18B20"; "" for none
    std::optional<DeclaredAlarm> alarm; // none: the sensor declares no alarm
};

// The instances that declare their health, by ID.
std::vector<InstanceHealth> instanceHealth(HostStore& store);

// Prints the table; `moduleName` names an instance's module. `now` is a day count.
void printHealth(const std::vector<InstanceHealth>& health, const std::function<std::string(const ZULGUID&)>& moduleName,
                 double now, std::ostream& out);

} // namespace zulhost

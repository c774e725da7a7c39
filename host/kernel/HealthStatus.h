// `zulkernel status`: the health of every instance that keeps one, read from the store. An
// instance keeps its health in its own settings under the path "Health" (the sensor plug-in:
// LastGood, Failures, Readings, CrcErrors, Retries, LastCause, LastFailure); the host knows
// these keys, not the plug-in.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "HostStore.h"

namespace zulhost {

inline constexpr const char* kHealthPath = "Health";

struct InstanceHealth {
    StoredInstance instance;
    std::optional<double> lastGood;
    int64_t failures = 0;
    int64_t readings = 0;
    int64_t crcErrors = 0;
    int64_t retries = 0;
    std::string lastCause;
    std::optional<double> lastFailure;

    // Its last reading failed: it has not read since.
    bool failing() const { return failures > 0; }
    // "ok", "failing" or "no reading yet".
    std::string state() const;
};

// The instances with a "Health" path, by ID.
std::vector<InstanceHealth> instanceHealth(HostStore& store);
// The health of one instance; nullopt when it keeps none.
std::optional<InstanceHealth> instanceHealth(HostStore& store, const StoredInstance& instance);

// Prints the table; `moduleName` names an instance's module. `now` is a day count.
void printHealth(const std::vector<InstanceHealth>& health, const std::function<std::string(const ZULGUID&)>& moduleName,
                 double now, std::ostream& out);

} // namespace zulhost

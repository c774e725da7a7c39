// How a host variable is shown, in the window and by `zulkernel variables`: its value with the
// unit where one is known, "never set" for a variable no one has set yet, and the age of the value.
//
// Units live in the store as settings, so that no interface call is needed to declare one: an
// instance declares the unit of a variable it feeds under its settings path "Units", with the
// variable's identifier as the key and the unit as a text ("Units/Kitchen.Temp" = "°C"). Whoever
// makes such a variable (the sensor plug-in, the demo) writes it. When several instances declare
// one variable, the lowest instance ID wins.
#pragma once

#include <map>
#include <string>

#include <QString>

#include "HostStore.h"

namespace zulhost {

inline constexpr const char* kUnitsPath = "Units";

class VariableUnits {
public:
    // The units every instance in the store declares.
    static VariableUnits of(HostStore& store);
    // The unit of a variable (identifiers without regard to letter case); "" when none is known.
    std::string unitOf(const std::string& identifier) const;

private:
    std::map<QString, std::string> units_; // by lower-case identifier
};

// "21.5 °C", "true", "never set".
std::string variableDisplayText(const StoredVariable& variable, const std::string& unit);

// How old a value changed at `changed` is at `now` (both day counts): "12 s", "5 min", "3 h 4 min",
// "2 d 3 h"; "" for a variable never set. A value from the future (clock set back) is "0 s".
std::string variableAgeText(const StoredVariable& variable, double now);

} // namespace zulhost
